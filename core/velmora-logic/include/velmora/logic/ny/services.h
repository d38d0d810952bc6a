#pragma once

// The logic layer's slots start-up fills: its native control authority and the hooks the surface
// layer calls.

#include <velmora/platform/i18n.h>
#include <velmora/surface/surface_observers.h>

#include <memory>

namespace velmora::nyapp {
class LogicExtension;
class NativeControlPlaneAuthority;
}

namespace velmora::logic {

// The logic layer's native control authority, filled once by start-up. A second fill is
// refused and keeps the first.
bool install_native_control_authority(std::shared_ptr<nyapp::NativeControlPlaneAuthority> authority);
std::shared_ptr<nyapp::NativeControlPlaneAuthority> native_control_authority();

// The logic layer's hooks that the surface layer calls.
struct SurfaceHooks {
    surface::SurfaceCloseObserver notify_surface_closed;
    surface::SurfaceActiveMainObserver notify_active_main_changed;
    surface::SurfaceVisibilityObserver notify_surface_visibility;
    surface::SurfaceContextObserver notify_surface_context_changed;
    surface::SurfaceContextSnapshot surface_context_json;
};

// What start-up asks of the logic layer.
class LogicServices {
public:
    virtual ~LogicServices() = default;

    // The framework's logic extension, which installs the `ny` script API.
    virtual std::shared_ptr<nyapp::LogicExtension> framework_extension() = 0;
    // The callable that localizes platform messages.
    virtual platform::i18n::Localizer platform_localizer() = 0;
    virtual SurfaceHooks surface_hooks() = 0;
};

}
