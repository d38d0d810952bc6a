#pragma once

// The usual umask (022), whatever the test runner's own: under it a file or folder made without
// a mode of its own is open to others, which is what the tests of who may read brevon's files
// make it under.

#include <sys/stat.h>

namespace velmora::testing {

// The process's umask for as long as this lives (022 unless another is given); the one before
// afterwards. A process started meanwhile keeps the one it was started with.
class UsualUmask {
public:
    explicit UsualUmask(mode_t mask = 022)
        : m_before(::umask(mask))
    {
    }
    ~UsualUmask() { ::umask(m_before); }
    UsualUmask(UsualUmask const&) = delete;
    UsualUmask& operator=(UsualUmask const&) = delete;

private:
    mode_t m_before;
};

}
