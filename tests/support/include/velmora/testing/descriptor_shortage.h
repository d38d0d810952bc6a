#pragma once

// Runs this process out of file descriptors while it lives: the soft limit is lowered to a
// little above the highest descriptor open now and every one left is taken. Whatever the
// process opens meanwhile fails with EMFILE; the destructor gives the descriptors and the limit
// back. Create what the test itself needs (a client socket) before.

#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::testing {

class DescriptorShortage {
public:
    DescriptorShortage()
    {
        if (::getrlimit(RLIMIT_NOFILE, &m_limit) != 0)
            return;
        int highest = 0;
        for (auto const& entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = m_limit;
        lowered.rlim_cur = static_cast<rlim_t>(highest + 16);
        if (::setrlimit(RLIMIT_NOFILE, &lowered) != 0)
            return;
        m_lowered = true;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            m_filler.push_back(fd);
        m_exhausted = errno == EMFILE;
    }
    ~DescriptorShortage() { release(); }
    DescriptorShortage(DescriptorShortage const&) = delete;
    DescriptorShortage& operator=(DescriptorShortage const&) = delete;

    // Whether the process really has no descriptor left.
    bool exhausted() const { return m_exhausted; }
    void release()
    {
        for (int fd : m_filler)
            ::close(fd);
        m_filler.clear();
        if (std::exchange(m_lowered, false))
            ::setrlimit(RLIMIT_NOFILE, &m_limit);
    }

private:
    rlimit m_limit {};
    bool m_lowered = false;
    bool m_exhausted = false;
    std::vector<int> m_filler;
};

}
