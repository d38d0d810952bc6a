#pragma once

// The diagnostic snapshot of one running app that the control commands print, and its JSON
// form (fixed keys, in this order; absent values are null).

#include <velmora/json/value.h>
#include <velmora/nyapp/app/nyapp_state.h>
#include <velmora/nyapp/package/page_config.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

class NyApp;
class NyApps;
class LogicWorkerServices;

struct NyAppRuntimePageInfo {
    std::string name;
    std::string path;
};

struct NyAppRuntimeTabBarItemInfo {
    std::uint64_t index = 0;
    std::optional<std::string> text;
    std::optional<std::string> icon_path;
    std::optional<std::string> badge;
    bool red_dot = false;
};

struct NyAppRuntimeTabBarInfo {
    std::string presentation; // "standard", "immersive"
    std::string visibility;   // "auto", "visible", "hidden"
    bool route_visible = true;
    bool effective_visible = true;
    std::int32_t selected_index = 0;
    std::vector<NyAppRuntimeTabBarItemInfo> items;
};

struct NyAppRuntimeNavigationBarStyleInfo {
    std::optional<std::string> background_color;
    std::optional<std::string> foreground_color;
    std::optional<std::string> divider_color;
};

struct NyAppRuntimeNavigationBarInfo {
    std::string title;
    std::string home_button; // "auto", "hidden"
    bool home_button_visible = false;
    NyAppRuntimeNavigationBarStyleInfo runtime_style;
};

struct NyAppRuntimeInfo {
    std::string appid;
    std::string app_name;
    std::string version;
    std::string release_type;
    std::uint64_t session_id = 0;
    std::string status;
    bool in_stack = false;
    bool is_home = false;
    std::optional<std::string> current_page;
    std::string initial_route;
    std::vector<NyAppRuntimePageInfo> page_entries;
    std::vector<std::string> page_stack;
    std::optional<NyAppRuntimeTabBarInfo> tab_bar; // only with 2 to 10 items
    std::optional<NyAppRuntimeNavigationBarInfo> navigation_bar; // only with a current page
    std::string nyapp_dir;
    std::string data_dir;
    std::string cache_dir;
    std::map<std::string, std::vector<std::string>> logic_features;

    json::Value to_json() const;
};

// "closed", "opening", "opened", "closing", "restarting".
std::string_view status_text(NyApp const& app);

// The snapshot of `app`; `manager` (may be null) answers the app-stack membership and the
// current page.
NyAppRuntimeInfo runtime_info(NyApp& app, NyApps const* manager);

// The navigation bar state of the live page of `path` (with its query and fragment, else the
// configured page it names); the defaults of an empty page configuration without one.
NavigationBarState get_navbar_state(NyApp& app, std::string_view path);
NyAppRuntimeNavigationBarInfo navigation_bar_info(NavigationBarState const& state);

// The capsule's "more" menu as the logic set it.
NyAppMoreActions more_actions(NyApp& app);
// Publishes "ny.moreActions:{generation}:{index}" to the app's logic when the generation is
// the menu's and the index names an item; whether the event was accepted.
bool activate_more_action(NyApp& app, LogicWorkerServices& logic, std::uint64_t generation, std::uint64_t index);

// The app's orientation (portrait, 0 when unset), and a page's: its override's mode and
// rotation where set; a rotation of 180 stays only outside auto mode.
AppOrientation get_app_orientation(NyApp& app);
AppOrientation get_page_orientation(NyApp& app, std::string_view path);

}
