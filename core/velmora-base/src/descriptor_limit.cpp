/*
 * Raises the process's soft descriptor limit to its hard limit, and tells whether the descriptors
 * now open still leave a reserve below the soft limit.
 */
#include <velmora/base/files/descriptor_limit.h>

#include <dirent.h>
#include <sys/resource.h>

namespace velmora::base {

namespace {

// The descriptors open now, the one that reads the list among them.
rlim_t open_descriptors()
{
    DIR* listing = ::opendir("/proc/self/fd");
    if (!listing)
        return 0;
    rlim_t count = 0;
    // Skips "." and ".."; the other entries are one per descriptor.
    while (auto const* entry = ::readdir(listing))
        count += entry->d_name[0] != '.';
    ::closedir(listing);
    return count;
}

}

void raise_descriptor_limit()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool leaves_descriptor_reserve()
{
    rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    // The comparison is strict: a count that exactly uses up the room before the reserve answers
    // false.
    return open_descriptors() + DESCRIPTOR_RESERVE < limit.rlim_cur;
}

}
