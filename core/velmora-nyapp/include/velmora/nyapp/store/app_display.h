#pragma once

// What the user interface shows for a mini-app: its display name and icon. An app's own
// display choice (the app display table) wins, then the registry's record, then the running
// app's manifest. Reads never fail: a database error reads as no record. Each query also
// starts a background refresh of the app's registry record when it is old or incomplete.

#include <velmora/nyapp/store/metadata.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

namespace registry {
class NyAppRegistry;
}

namespace app_display {

// The display icon: a file, the Home app (with its file when there is one), or none.
struct NyAppIcon {
    enum class Kind : std::uint8_t { File, Home, None };
    Kind kind = Kind::None;
    std::optional<std::string> path;

    std::optional<std::string> file() const { return kind == Kind::None ? std::nullopt : path; }
    friend bool operator==(NyAppIcon const&, NyAppIcon const&) = default;
};

struct AppDisplayDeps {
    // The registry's records and background refreshes; the process-wide registry by default.
    std::shared_ptr<registry::NyAppRegistry> registry;
    std::function<std::expected<metadata::MetadataIndex, NyAppError>()> index;
    // The display icon directory's base: the registered platform's data directory.
    std::function<std::shared_ptr<platform::Platform>()> platform;
    std::function<std::optional<std::string>()> home_app_id;
    // The running app's manifest name; none when the app is not running.
    std::function<std::optional<std::string>(std::string const& app_id)> running_app_name;
};

class AppDisplay {
public:
    static std::shared_ptr<AppDisplay> create(AppDisplayDeps deps = {});
    static std::shared_ptr<AppDisplay> shared();

    // The app's display record, cached until forget().
    std::optional<metadata::AppDisplayRecord> current(std::string const& app_id);
    void forget(std::string const& app_id);
    // {data}/velmora/nyapps/display-icons; none before the runtime starts.
    std::optional<std::filesystem::path> icon_dir() const;

    // The display record's name (a blank one hides every other), the registry's, the running
    // manifest's; as stored, untrimmed.
    std::optional<std::string> display_name(std::string const& app_id);
    // The display record's icon file, else the registry's cached icon; the Home app always
    // answers Home.
    NyAppIcon display_icon(std::string const& app_id);

private:
    explicit AppDisplay(AppDisplayDeps deps);
    struct State;
    AppDisplayDeps m_deps;
    std::shared_ptr<State> m_state;
};

// Through the process-wide display.
std::optional<std::string> display_name(std::string const& app_id);
NyAppIcon display_icon(std::string const& app_id);

}

}
