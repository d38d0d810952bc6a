#pragma once

// What the user interface shows for a mini-app: its display name and icon. An app's own
// display choice (the app display table) wins, then the registry's record, then the running
// app's manifest, then the installed package's. Reads never fail: a database error reads as no record. Each query also
// starts a background refresh of the app's registry record when it is old or incomplete.

#include <velmora/nyapp/store/metadata.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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

// One field of a display change: keep it, clear it, or set it to a value.
template <class T>
struct FieldChange {
    enum class Kind : std::uint8_t { Keep, Clear, Set };
    Kind kind = Kind::Keep;
    T value {};

    static FieldChange keep() { return {}; }
    static FieldChange clear() { return { Kind::Clear, {} }; }
    static FieldChange set(T value) { return { Kind::Set, std::move(value) }; }
    friend bool operator==(FieldChange const&, FieldChange const&) = default;
};

// An app's change of its display choice: a new name text, and a local image file whose
// bytes become the icon.
struct AppDisplayPatch {
    FieldChange<std::string> name;
    FieldChange<std::filesystem::path> icon;
};

// An icon file's bytes, as read, and the extension its content calls for ("png", "jpg",
// "webp" or "svg").
struct IconData {
    std::string bytes;
    std::string extension;
};

inline constexpr std::size_t MAX_ICON_BYTES = 1048576;
inline constexpr std::size_t MAX_NAME_CHARS = 64;

// InvalidParameter with `message`: every refusal of a display change.
NyAppError invalid(std::string message);

// Reads an icon the app chose: at most MAX_ICON_BYTES, an SVG document or a PNG, JPEG or
// WebP image that decodes within 4096 x 4096 pixels and 128 MiB (checked before any pixel
// memory is taken). The bytes come back unchanged.
std::expected<IconData, NyAppError> read_icon(std::filesystem::path const& file);

// Stores the bytes as "{sha-256 hex}.{extension}" in `dir` (equal images share one file),
// written through a "{uuid}.part" file, synced and renamed. Answers the file name.
std::expected<std::string, NyAppError> store_icon(
    std::filesystem::path const& dir, std::string_view bytes, std::string_view extension);

// Removes the candidates that are not referenced; errors are ignored.
void remove_unreferenced(std::filesystem::path const& dir, std::vector<std::string> const& candidates,
    std::set<std::string> const& referenced);

// Serialises every change of display records and icon files (display changes, uninstalls).
std::mutex& write_lock();

// The name rule for script input: trimmed; null or blank clears; more than MAX_NAME_CHARS
// characters or a line-breaking or control character is refused.
std::expected<FieldChange<std::string>, NyAppError> name_change_from_input(std::optional<std::string> const& input);

struct AppDisplayDeps {
    // The registry's records and background refreshes; the process-wide registry by default.
    std::shared_ptr<registry::NyAppRegistry> registry;
    std::function<std::expected<metadata::MetadataIndex, NyAppError>()> index;
    // The display icon directory's base: the registered platform's data directory.
    std::function<std::shared_ptr<platform::Platform>()> platform;
    std::function<std::optional<std::string>()> home_app_id;
    // The running app's manifest name; none when the app is not running.
    std::function<std::optional<std::string>(std::string const& app_id)> running_app_name;
    // The installed package's manifest name; none when no package of the app is installed.
    std::function<std::optional<std::string>(std::string const& app_id)> installed_app_name;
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

    // Applies the app's display change under write_lock(); blocks (file and database work).
    // A change that alters nothing writes nothing. On success the registry's listeners hear
    // of the app; an icon no record references any more is removed.
    std::expected<void, NyAppError> apply_patch(std::string const& app_id, AppDisplayPatch const& patch);
    // Uninstalling: drops the app's display record and the icons only it referenced.
    std::expected<void, NyAppError> remove_choice(std::string const& app_id);

    // The display record's name (a blank one hides every other), the registry's, the running
    // manifest's, the installed package's manifest's (an app not running is still named, not
    // shown by its id); as stored, untrimmed.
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
