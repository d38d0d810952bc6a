#pragma once

#include <velmora/platform/ui_callbacks.h>

#include <memory>

namespace velmora::ui {

// Takes over the core's surface requests (present, show, hide and close a surface) and its
// layout plans, and hands every other request to `inner`. Main thread only.
std::shared_ptr<platform::UiCallbacks> make_gtk_surface_ui(std::shared_ptr<platform::UiCallbacks> inner);

}
