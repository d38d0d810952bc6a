#pragma once

// The members of `ny` that change the page chrome the host draws around the current page: the
// tab bar's run-time update and the pull-down refresh indicator.

#include <velmora/script/engine.h>

namespace velmora::logic::detail {

// ny.tabBar.update(options): a promise settled once the patched tab bar has been published.
script::NativeFunction tab_bar_update();
// ny.startPullDownRefresh() and ny.stopPullDownRefresh(): synchronous, throwing on failure.
script::NativeFunction start_pull_down_refresh();
script::NativeFunction stop_pull_down_refresh();

}
