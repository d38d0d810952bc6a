#pragma once

// Runs a job the way a normal user would: in a child process without the capabilities that
// let a privileged process ignore file modes (the tests may run with them).

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace velmora::nyapp::test {

// The job's answer becomes the child's exit status, which is returned; -1 when the child did
// not exit normally, 90 when the capabilities could not be dropped.
inline int run_without_mode_override(std::function<int()> const& job)
{
    pid_t const child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (::syscall(SYS_capget, &header, data) != 0)
            ::_exit(90);
        for (unsigned cap : { CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH }) {
            data[0].effective &= ~(1u << cap);
            data[0].permitted &= ~(1u << cap);
        }
        if (::syscall(SYS_capset, &header, data) != 0)
            ::_exit(90);
        ::_exit(job());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}
