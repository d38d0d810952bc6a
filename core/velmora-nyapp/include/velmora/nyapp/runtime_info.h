#pragma once

// The diagnostic snapshot of one running app that the control commands print, and its JSON
// form (fixed keys, in this order; absent values are null).

#include <velmora/json/value.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::nyapp {

class NyApp;
class NyApps;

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

}
