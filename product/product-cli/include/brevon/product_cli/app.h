#pragma once

// The app directory of the signed-in identity: Home publishes its app ids, and everything
// else reads them, enriched from the cloud registry, through the control method
// `brevon.apps.list`, which the `apps` command asks the running application for.

#include <velmora/control_runtime/outcome.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::control_commands {
class Transport;
}

namespace brevon::product_cli::app {

struct AppEntry {
    std::string app_id;
    std::string name;
    std::optional<std::string> description;
    bool operator==(AppEntry const&) const = default;
};

// {"appId", "name", "description"?} in this order; an absent description is left out.
velmora::json::Value to_json(AppEntry const& entry);
// An object (other keys ignored; a null description is absent) or a three-element array.
std::expected<AppEntry, std::string> entry_from_json(velmora::json::Value const& value);

// A snapshot of the signed-in identity; `is_current` tells whether that identity is still the
// one signed in, with no switch under way.
struct IdentityScope {
    std::function<bool()> is_current;
};

// What the cloud client tells the directory about the identity signed in for the Home app:
// its scope, or the scope error's text ("No identity is signed in." and the like).
class IdentitySource {
public:
    virtual ~IdentitySource() = default;
    virtual std::expected<IdentityScope, std::string> home_identity(std::string const& home_app_id) = 0;
};

// One app's record in the cloud registry.
struct RegistryRecord {
    std::optional<std::string> name;
    std::optional<std::string> description;
};

// The registry query of one app; none for no record and for every failure, which a listing
// never reports. Called from several threads at once.
class AppRegistry {
public:
    virtual ~AppRegistry() = default;
    virtual std::optional<RegistryRecord> info(std::string const& app_id) = 0;
};

// The cloud client installs both at its start; until then registration fails with
// "Cloud is not initialized." and listings name every app by its id.
void install_identity_source(std::shared_ptr<IdentitySource> source);
void install_app_registry(std::shared_ptr<AppRegistry> registry);

struct Directory {
    IdentityScope scope;
    std::vector<std::string> apps;
};

// The most registry queries one listing has in flight.
inline constexpr std::size_t MAX_QUERIES_IN_FLIGHT = 8;

inline constexpr std::string_view NOT_READY
    = "(unavailable): App directory is not ready for the current identity. Wait for Home to finish loading, then retry.";

// Stores the ids (trimmed, first occurrence kept) as the current identity's directory.
std::expected<void, std::string> register_directory(std::vector<std::string> const& ids);
// The stored directory while its identity is current; a stale one is discarded.
std::expected<Directory, std::string> snapshot();
// The configured Home app first, then the ids without it.
std::vector<std::string> include_home(std::vector<std::string> const& ids);
// One registry query per id, at most MAX_QUERIES_IN_FLIGHT at a time, in the order of the ids.
std::expected<std::vector<AppEntry>, std::string> enrich_apps(std::vector<std::string> const& ids);
std::expected<std::vector<AppEntry>, std::string> list_apps(Directory const& directory);

// The handler of the control namespace `brevon`.
velmora::control_runtime::HandlerOutcome handle_command(std::string_view method, velmora::control_runtime::OptionalValue params);
// Registers it.
void install_host_api();

// Forgets the stored directory and the installed cloud seams, for tests.
void reset_for_testing();

// The `apps` command: the arguments after the word "apps"; the exit status.
int run(velmora::control_commands::Transport& transport, std::vector<std::string> const& args);

// The text with every run of white space turned into one space, trimmed.
std::string entry_line(std::string_view text);

}
