#pragma once

// The action buttons mini-apps put into the shell's sidebar through the core, as the core sends
// the whole list after each change, and the chrome items the sidebar's header and footer and
// the titlebar's action strip show. Main thread only.

#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/app_ui/runtime.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

// The id reserved for the built-in Settings action; runtime actions with it are never shown.
inline constexpr std::string_view STATIC_SETTINGS_ACTION_ID = "velmora:static-settings";

using ResolvedRuntimeSidebarAction = platform::SidebarAction;

// The chrome items of the actions placed exactly so, in order, without the reserved id.
std::vector<NyAppUIActionItem> runtime_sidebar_action_items(
    std::vector<ResolvedRuntimeSidebarAction> const& actions, std::string_view placement);

// What a click on a sidebar action asks of the core.
struct SidebarActionCore {
    // Runs a mini-app's action of that generation; the core refuses a stale or disabled one.
    std::function<void(std::uint64_t generation, std::string const& id)> activate;
    // Opens the application's Settings destination; false when it could not.
    std::function<bool()> resolve_settings_destination;
    std::function<void(std::string const& message)> log_error;
};

// A click on an action of the sidebar's header or footer: a mini-app's action goes to the core
// to run; the built-in Settings item (only while the shell has a Settings source) asks the core
// to open the Settings destination, and anything else from that source, or a destination the
// core could not open, is logged and opens nothing.
void run_sidebar_action(SidebarActionSource source, std::uint64_t generation, std::string const& id,
    bool has_static_settings_source, SidebarActionCore const& core);

// The titlebar strip's width for that many 20-point buttons 2 points apart.
double titlebar_strip_width(std::size_t items);

}
