#pragma once

// One result worked out on a named thread of its own.

#include <velmora/base/threads/thread.h>

#include <chrono>
#include <future>
#include <memory>
#include <type_traits>

namespace velmora::base {

// One result worked out on a named thread of its own, as std::async(std::launch::async, ...)
// gives: get() waits for it, and the handle joins the thread when it goes, so the work may use
// what its caller holds. When the system refuses another thread the work is dropped unrun and
// get() throws std::future_error (a broken promise).
template<class T>
class Async {
public:
    bool valid() const { return m_future.valid(); }
    T get() { return m_future.get(); }
    void wait() const { m_future.wait(); }
    template<class Rep, class Period>
    std::future_status wait_for(std::chrono::duration<Rep, Period> const& timeout) const
    {
        return m_future.wait_for(timeout);
    }

private:
    template<class F>
    friend Async<std::invoke_result_t<F&>> run_async(ThreadOptions options, F work);

    std::future<T> m_future;
    // Last, so that it goes first: the thread joins as it goes.
    std::unique_ptr<Thread> m_thread;
};

template<class F>
Async<std::invoke_result_t<F&>> run_async(ThreadOptions options, F work)
{
    using Result = std::invoke_result_t<F&>;
    std::packaged_task<Result()> task(std::move(work));
    Async<Result> handle;
    handle.m_future = task.get_future();
    handle.m_thread = Thread::spawn(std::move(options), [task = std::move(task)]() mutable { task(); });
    return handle;
}

}
