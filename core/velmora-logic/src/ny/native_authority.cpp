#include <velmora/logic/ny/services.h>

#include <velmora/base/threads/set_once.h>

namespace velmora::logic {

namespace {

base::SetOnce<std::shared_ptr<nyapp::NativeControlPlaneAuthority>>& slot()
{
    static base::SetOnce<std::shared_ptr<nyapp::NativeControlPlaneAuthority>> instance;
    return instance;
}

}

bool install_native_control_authority(std::shared_ptr<nyapp::NativeControlPlaneAuthority> authority)
{
    return slot().set(std::move(authority));
}

std::shared_ptr<nyapp::NativeControlPlaneAuthority> native_control_authority()
{
    auto const* value = slot().get();
    return value ? *value : nullptr;
}

}
