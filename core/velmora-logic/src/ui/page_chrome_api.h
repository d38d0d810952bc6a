#pragma once

// The members of `ny` that change the page chrome the host draws around the current page: the
// navigation bar's and the tab bar's run-time updates and the pull-down refresh indicator.

#include <velmora/nyapp/package/page_config.h>
#include <velmora/script/engine/engine.h>

#include <expected>
#include <string_view>

namespace velmora::logic::detail {

// ny.navigationBar.update(options): a promise settled once the patched bar has been handed to
// the host.
script::NativeFunction navigation_bar_update();
// The reading of its options' JSON text, with the errors a script sees.
std::expected<nyapp::NavigationBarPatch, script::ScriptError> read_navigation_bar_patch(std::string_view text);
// ny.tabBar.update(options): a promise settled once the patched tab bar has been published.
script::NativeFunction tab_bar_update();
// ny.startPullDownRefresh() and ny.stopPullDownRefresh(): synchronous, throwing on failure.
script::NativeFunction start_pull_down_refresh();
script::NativeFunction stop_pull_down_refresh();

}
