#pragma once

// The host's side of the cloud registry, the authority on whether a mini-app may run. It
// decides whether an app may be opened, keeps the last registry answer per app in the
// metadata database's registry table, and tells the user interface when a record changed or
// an open was refused. Only a "maintain" or "suspended" status refuses an open: a registry
// that cannot be reached, answers too slowly or fails lets the open go on. Without a registry
// provider nothing is gated and nothing is fetched.

#include <velmora/base/threads/host_executor.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/provider/provider.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::nyapp::registry {

inline constexpr std::int64_t OPEN_STATUS_MAX_AGE_SECS = 900;
inline constexpr std::int64_t LISTING_MAX_AGE_SECS = 86400;
inline constexpr std::int64_t REFRESH_SPACING_SECS = 60;
inline constexpr std::chrono::milliseconds OPEN_CHECK_TIMEOUT { 3000 };
// A background refresh gives up waiting for the registry after this long.
inline constexpr std::chrono::minutes REFRESH_TIMEOUT { 5 };
inline constexpr std::int64_t STALE_PART_SECS = 3600;

// Whole seconds since the UNIX epoch; 0 before it.
std::int64_t now_secs();
// A stamp in the future, or older than `max_age` seconds.
bool stamp_is_expired(std::int64_t stamp, std::int64_t max_age, std::int64_t now);
bool stamp_is_expired(std::int64_t stamp, std::int64_t max_age);

// The refusal: host error "3000", "nyapp {app} is {status} and cannot be opened", details
// {"bizCode": 3000, "code": status word, "appId": app}.
NyAppError unavailable_error(std::string_view app_id, provider::NyAppStatus status);
// Maintain or suspended when `error` is such a refusal (read from its details), else none.
std::optional<provider::NyAppStatus> registry_unavailable_status(NyAppError const& error);
// Hands a refusal's status to the open-blocked listener; any other error, or no listener, is
// logged as "nyapp open blocked: {}".
void notify_open_blocked(NyAppError const& error);

// "release" or "draft".
metadata::Channel channel_of(bool draft);

// What a registry works over; every member has a process-wide default.
struct RegistryDeps {
    // The registry provider; none means nothing is gated.
    std::function<std::shared_ptr<provider::NyAppRegistryProvider>()> provider;
    // The metadata index the records live in.
    std::function<std::expected<metadata::MetadataIndex, NyAppError>()> index;
    std::function<std::int64_t()> now;
    // The monotonic clock of the memory cache and the refresh spacing.
    std::function<std::chrono::steady_clock::time_point()> monotonic;
    // Runs background work (icon fetches, refreshes); the host executor by default.
    std::function<void(base::Task)> spawn;
    // The registry icon directory: {cache}/velmora/nyapps/icons; none while no platform is
    // registered.
    std::function<std::optional<std::filesystem::path>()> icons_dir;
    // Told the ids whose record changed; the user interface's listener by default.
    std::function<void(std::vector<std::string> const&)> changed;
    std::chrono::milliseconds open_check_timeout = OPEN_CHECK_TIMEOUT;
    // Downloads an icon into a file (20 s in all, 10 s to connect); the error text on failure.
    std::function<std::expected<void, std::string>(std::string const& url, std::filesystem::path const& file)>
        download_icon;
};

// The extension of an icon URL's file: "svg", "jpg" (also for "jpeg"), "webp", "ico", else
// "png".
std::string resolve_icon_file(std::string_view url);

class NyAppRegistry : public std::enable_shared_from_this<NyAppRegistry> {
public:
    // Unset members of `deps` take their defaults.
    static std::shared_ptr<NyAppRegistry> create(RegistryDeps deps = {});
    // The process-wide registry over the default dependencies.
    static std::shared_ptr<NyAppRegistry> shared();

    bool has_provider() const;

    // Blocks at most the open-check time-out: allowed, or the unavailable error.
    std::expected<void, NyAppError> ensure_open_allowed(std::string const& app_id);

    // Asks the registry and writes the answer (also the answer "not in the registry", which is
    // none here). A provider failure is the converted provider error and writes nothing. With
    // a time-out, a late answer is dropped unwritten: the time-out is reported as nullopt in
    // `timed_out`.
    std::expected<std::optional<provider::NyAppRegistryInfo>, NyAppError> fetch_records(std::string const& app_id,
        bool draft, std::optional<std::chrono::milliseconds> timeout = std::nullopt, bool* timed_out = nullptr);

    // Starts a background refresh of every app whose record is missing, nameless, older than a
    // day, or whose icon file is gone; at most one request per app per minute and one running
    // refresh per app. Returns at once; nothing without a provider.
    void ensure_fresh(std::vector<std::string> const& app_ids);
    // Keeps the answer's icon in the icon directory (named by its SHA-256) and records it.
    // Never fails: problems are logged.
    void fetch_icons(std::string const& app_id, provider::NyAppRegistryInfo const& answer);

    // The stored record; none on any failure.
    std::optional<metadata::RegistryRecord> record(std::string_view app_id) const;
    struct Cached {
        std::optional<metadata::RegistryRecord> record;
        bool from_memory = false;
    };
    // Served from memory when read less than 2 s ago.
    Cached cached_record(std::string const& app_id);
    void invalidate_record(std::string const& app_id);
    void notify_changed(std::vector<std::string> const& app_ids);

    std::optional<std::filesystem::path> icons_dir() const;
    RegistryDeps const& deps() const { return m_deps; }

private:
    explicit NyAppRegistry(RegistryDeps deps);
    void refresh(std::string const& app_id);
    struct State;
    RegistryDeps m_deps;
    std::shared_ptr<State> m_state;
};

}
