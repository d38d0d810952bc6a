#pragma once

// The members of `ny.shell`, the Control app's hold on the shell window: opening and finding
// mini-apps and declared surfaces in it, a mini-app's own display name and icon, and the
// sidebar's actions.

#include <velmora/script/engine/engine.h>

namespace velmora::logic::surface_api {

// The openers and finders of apps, declared surfaces and built-in pages.
script::NativeFunction shell_open_app();
script::NativeFunction shell_get_app();
script::NativeFunction shell_open_declared();
script::NativeFunction shell_get_declared();
script::NativeFunction shell_open_builtin();

}

namespace velmora::logic::host {

script::NativeFunction set_app_display();

script::NativeFunction sidebar_actions_replace();
script::NativeFunction sidebar_actions_update();
script::NativeFunction sidebar_actions_remove();

}
