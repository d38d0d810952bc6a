#pragma once

// What brevon's start-up does to the umask, for the tests of whose files take the person's: the
// process's own narrowed to 077, so that brevon's files are owner-only, and the person's kept
// beside it for what brevon saves for them (velmora/base/files/persons_files.h). Both are put
// back as they were afterwards.

#include <velmora/base/files/persons_files.h>

#include <sys/stat.h>

#include <filesystem>

namespace velmora::testing {

class NarrowedUmask {
public:
    NarrowedUmask()
        : m_kept(base::persons_umask())
        , m_process(::umask(077))
    {
    }
    ~NarrowedUmask()
    {
        ::umask(m_process);
        base::keep_persons_umask(m_kept);
    }
    NarrowedUmask(NarrowedUmask const&) = delete;
    NarrowedUmask& operator=(NarrowedUmask const&) = delete;

    // The umask the person started brevon with.
    void set_persons(mode_t mask) { base::keep_persons_umask(mask); }

private:
    mode_t m_kept;
    mode_t m_process;
};

// A file's or folder's permission bits; 0 when it is not there.
inline mode_t mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
}

}
