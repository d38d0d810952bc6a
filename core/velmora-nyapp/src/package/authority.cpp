#include <velmora/nyapp/package/authority.h>

#include <velmora/base/set_once.h>

namespace velmora::nyapp {

namespace {

base::SetOnce<std::shared_ptr<platform::Platform>>& platform_slot()
{
    static base::SetOnce<std::shared_ptr<platform::Platform>> slot;
    return slot;
}

bool is_registered(std::weak_ptr<platform::Platform> const& weak)
{
    auto platform = weak.lock();
    return platform && platform == get_platform();
}

}

bool register_platform(std::shared_ptr<platform::Platform> platform)
{
    return platform_slot().set(std::move(platform));
}

std::shared_ptr<platform::Platform> get_platform()
{
    auto const* platform = platform_slot().get();
    return platform ? *platform : nullptr;
}

bool NativeControlPlaneAuthority::validate() const { return is_registered(m_platform); }

}
