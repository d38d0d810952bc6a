#pragma once

// The view state of the shell window that outlives a run. Three small preferences belong to the
// user interface itself and live in its user defaults (a JSON file of its own): whether a
// mini-app's sidebar group is collapsed, the order the user dragged the groups into, and each
// aside panel's size. The window frame, the
// sidebar chrome and the first window's size belong to the core and are exchanged with it as
// records. No operation reports an error: what is missing or implausible reads as absent.
// Main thread only.

#include <velmora/bridge/shell_exports.h>
#include <velmora/ui/workspace/workspace_manager.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui::shell {

using workspace::Rect;

// Keys with boolean or number values in one JSON object, written through a temporary file on
// every change. A file that is missing or unreadable reads as empty.
class UserDefaults {
public:
    explicit UserDefaults(std::filesystem::path file);
    std::optional<bool> boolean(std::string const& key) const;
    // 0 when nothing (or no number) is stored under the key.
    double number(std::string const& key) const;
    bool has(std::string const& key) const;
    void set_boolean(std::string const& key, bool value);
    void set_number(std::string const& key, double value);
    std::filesystem::path const& file() const { return m_file; }

private:
    void save() const;
    std::filesystem::path m_file;
    std::map<std::string, std::pair<bool, double>> m_values; // (is boolean, value)
};

inline constexpr char const* USER_DEFAULTS_FILE = "user-defaults.json";
inline constexpr char const* GROUP_COLLAPSED_KEY = "velmora.shell.group.collapsed.";
inline constexpr char const* ASIDE_SIZE_KEY = "velmora.shell.aside.size.";
inline constexpr char const* GROUP_PLACE_KEY = "velmora.shell.group.place.";

// The core's shell exports the persistence calls; tests give their own.
struct ShellCoreCalls {
    std::function<std::optional<velmora::shell::WindowFrame>()> window_frame;
    std::function<bool(double x, double y, double width, double height, bool maximized)> set_window_frame;
    std::function<std::optional<velmora::shell::SidebarChrome>()> sidebar_chrome;
    std::function<bridge::ShellWindowSize(double screen_width, double screen_height)> initial_main_window_size;
};
ShellCoreCalls bridge_shell_calls();

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(Size const&) const = default;
};

struct RestoredFrame {
    Rect frame;
    bool maximized = false;
    bool operator==(RestoredFrame const&) const = default;
};

enum class SidebarMode { expanded, rail };

// The screens as the window system reports them: their visible frames, in its order, and the
// main one.
struct Screens {
    std::vector<Rect> visible_frames;
    std::optional<Rect> main_visible_frame;
};

class NyAppShellPersistence {
public:
    // The user defaults and core calls in use; until they are installed, the defaults read as
    // empty and keep nothing, and the core calls answer nothing.
    static void install(std::shared_ptr<UserDefaults> defaults, ShellCoreCalls calls);

    static std::optional<bool> group_collapsed(std::string const& app_id);
    static void set_group_collapsed(bool collapsed, std::string const& app_id);
    // Where the user dragged a sidebar group (the mini-app's id, or the managed surface's) in
    // the list; none until the groups were first reordered.
    static std::optional<double> group_place(std::string const& group_id);
    static void set_group_place(double place, std::string const& group_id);
    // None unless a size greater than 0 is stored.
    static std::optional<double> aside_size(std::string const& panel_id);
    static void set_aside_size(double size, std::string const& panel_id);

    static Size initial_window_size(Size fallback, Screens const& screens);
    // The core's saved frame fitted into the screen it overlaps most (the main screen when it
    // lies on none).
    static std::optional<RestoredFrame> restored_window_frame(Size min_size, Screens const& screens);
    static std::optional<std::pair<SidebarMode, double>> sidebar_state();
    // Sends a finite frame with a positive size to the core.
    static void set_window_frame(Rect const& frame, bool maximized);
};

// The workspace's aside sizes, kept in the user defaults.
class PersistedPanelSizes final : public workspace::PanelSizeStore {
public:
    std::optional<double> aside_size(std::string const& panel_id) const override;
    void set_aside_size(double size, std::string const& panel_id) override;
};

}
