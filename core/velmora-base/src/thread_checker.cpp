#include <velmora/base/threads/thread_checker.h>

#include <velmora/base/threads/thread.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

namespace velmora::base {

void ThreadChecker::assert_on_owner_thread(std::source_location where) const
{
    if (on_owner_thread())
        return;
    // Straight to standard error: the log's own sink may be one of the objects held to a thread.
    auto const hash = std::hash<std::thread::id> {};
    std::fprintf(stderr, "%s:%u: %s called on thread \"%s\" (%zx), not on the thread it belongs to (%zx)\n",
        where.file_name(), static_cast<unsigned>(where.line()), where.function_name(), current_thread_name().c_str(),
        hash(std::this_thread::get_id()), hash(m_owner));
    std::fflush(stderr);
    std::abort();
}

}
