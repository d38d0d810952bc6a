#pragma once

// The runtime's platform slot and the authorities that prove a caller is the live native host.

#include <memory>
#include <utility>

namespace velmora::platform {
class Platform;
}

namespace velmora::nyapp {

// The runtime's platform slot: filled once when the runtime starts; empty before.
// A second fill keeps the first platform and returns false.
bool register_platform(std::shared_ptr<platform::Platform> platform);
std::shared_ptr<platform::Platform> get_platform();
// Empties the slot so that another platform can be registered; only tests call it.
void clear_platform();

// Proof that a caller was made by the live native host. It grants nothing by itself and
// holds only a weak reference, so it is valid only while the platform that issued it is
// alive and is still the process's registered platform.
class NativeControlPlaneAuthority {
public:
    explicit NativeControlPlaneAuthority(std::weak_ptr<platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    bool validate() const;

private:
    std::weak_ptr<platform::Platform> m_platform;
};

}
