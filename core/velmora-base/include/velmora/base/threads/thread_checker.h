#pragma once

// The thread an object belongs to, for a class that may be used on one thread only (the main
// thread of a view, the one worker of a connection). The object keeps a `ThreadChecker`, bound
// to the thread that makes it, and each entry point opens with `VELMORA_ASSERT_ON_THREAD`: in a
// checked build (debug, the test build, a sanitizer build) a call from any other thread ends the
// process with the place and both threads named, where a branch would let the call run on and
// break a toolkit that is not thread-safe some time later. A release build checks nothing.

#include <source_location>
#include <thread>

#if !defined(NDEBUG) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VELMORA_THREAD_CHECKS 1
#else
#define VELMORA_THREAD_CHECKS 0
#endif

namespace velmora::base {

class ThreadChecker {
public:
    ThreadChecker() = default;
    // Bound to the thread of the object, not to a place: a copy belongs to the thread that made
    // it, as a new object does.
    ThreadChecker(ThreadChecker const&) { }
    ThreadChecker& operator=(ThreadChecker const&) { return *this; }

    bool on_owner_thread() const { return std::this_thread::get_id() == m_owner; }
    // Ends the process, naming `where`, when the caller is not on the owner thread.
    void assert_on_owner_thread(std::source_location where = std::source_location::current()) const;

private:
    std::thread::id m_owner = std::this_thread::get_id();
};

}

#if VELMORA_THREAD_CHECKS
#define VELMORA_ASSERT_ON_THREAD(checker) (checker).assert_on_owner_thread()
#else
#define VELMORA_ASSERT_ON_THREAD(checker) static_cast<void>(0)
#endif
