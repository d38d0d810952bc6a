#pragma once

// The host's long-running threads: work that may take long (a transfer, a stream session's start
// or stop) on a thread of its own, which the host's shutdown ends as it ends the host executor's
// (host_executor.h). The work watches `host_shutdown_token()` and ends soon once it stops; the
// shutdown then joins the thread before it joins the executor's, so before any static object of
// the process goes.

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/threads/thread.h>

#include <cstddef>

namespace velmora::base {

// Starts `body` on a thread of its own. The first start of each thread name registers the host's
// shutdown as an exit handler again, so that it runs before what that kind of work had set up
// for it goes (a handler per start would grow with every transfer a page asks for). False, with
// `body` dropped unrun, once the host has shut down or when the system refuses another thread.
// What the work needs set up once for the process (a library's global set-up) the caller sets up
// before it starts the thread: an exit handler that the set-up registers from the thread itself
// would run before the wait for the thread.
[[nodiscard]] bool spawn_host_thread(ThreadOptions options, Thread::Body body);
// How many of those threads run, or have ended and are not yet joined.
std::size_t host_thread_count();

}
