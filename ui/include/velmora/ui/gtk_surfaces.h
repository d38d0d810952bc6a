#pragma once

#include <velmora/platform/ui_callbacks.h>

#include <expected>
#include <memory>
#include <string>

namespace velmora::ui::app_ui {
struct NyAppGeneratedBundleConfig;
class LayoutShell;
}

namespace velmora::ui {

// Takes over the core's surface requests (present, show, hide and close a surface) and its
// layout plans, and hands every other request to `inner`. Main thread only.
std::shared_ptr<platform::UiCallbacks> make_gtk_surface_ui(std::shared_ptr<platform::UiCallbacks> inner);

// The shell window whose workspace the core's layout plans arrange. Until one is set (or once
// it is gone) a plan only closes the full-screen surfaces and floats it no longer lists.
void set_layout_shell(std::weak_ptr<app_ui::LayoutShell> shell);

// Builds the declared user interface's runtime from the bundle configuration and starts it
// against the running core: the declared surfaces are registered and the initial one opened.
// The error is the declaration's message.
std::expected<void, std::string> start_declared_ui(app_ui::NyAppGeneratedBundleConfig const& bundle);

}
