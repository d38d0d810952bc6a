#pragma once

// Takes from the calling thread the superuser's right to pass over file permissions (and so
// from every thread it starts while the guard lives), so that a file whose mode forbids reading
// is unreadable to the code under test whoever runs the test. The rights stay permitted and
// come back when the guard ends; for anyone else the guard changes nothing.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora::testing {

class WithoutPermissionOverride {
public:
    WithoutPermissionOverride()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = { m_saved[0], m_saved[1] };
        lowered[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    WithoutPermissionOverride(WithoutPermissionOverride const&) = delete;
    WithoutPermissionOverride& operator=(WithoutPermissionOverride const&) = delete;

private:
    __user_cap_header_struct m_header { _LINUX_CAPABILITY_VERSION_3, 0 };
    __user_cap_data_struct m_saved[2] {};
    bool m_lowered = false;
};

}
