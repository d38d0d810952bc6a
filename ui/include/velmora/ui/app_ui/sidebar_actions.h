#pragma once

// The action buttons mini-apps put into the shell's sidebar through the core, as the core sends
// the whole list after each change, and the chrome items the sidebar's header and footer and
// the titlebar's action strip show. Main thread only.

#include <velmora/ui/app_ui/runtime.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

// The id reserved for the built-in Settings action; runtime actions with it are never shown.
inline constexpr std::string_view STATIC_SETTINGS_ACTION_ID = "velmora:static-settings";

struct ResolvedRuntimeSidebarAction {
    std::uint64_t generation = 0;
    std::string id;
    // "header" or "footer"; any other placement is kept and shown nowhere.
    std::string placement;
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> icon_path;
    bool disabled = false;
    bool operator==(ResolvedRuntimeSidebarAction const&) const = default;

    // The core's message: a JSON array of actions, in order. Nothing when it is not one (a
    // required key missing or of another type anywhere fails the whole message).
    static std::optional<std::vector<ResolvedRuntimeSidebarAction>> read_list(std::string_view json);
};

// The chrome items of the actions placed exactly so, in order, without the reserved id.
std::vector<NyAppUIActionItem> runtime_sidebar_action_items(
    std::vector<ResolvedRuntimeSidebarAction> const& actions, std::string_view placement);

// The titlebar strip's width for that many 20-point buttons 2 points apart.
double titlebar_strip_width(std::size_t items);

}
