/*
 * Runs a callable on a POSIX thread and ties the thread's lifetime to a Thread object. Name and
 * callable travel to the new thread in one heap block, which that thread then owns. Destroying a
 * Thread that was neither joined nor detached waits for its callable to finish.
 */
#include <velmora/base/threads/thread.h>

#include <velmora/base/text/strings.h>

#include <cstdio>
#include <exception>
#include <pthread.h>

namespace velmora::base {

std::string thread_name_for_os(std::string_view name)
{
    // The system refuses a name that is too long instead of shortening it, so it is cut here,
    // between characters.
    return std::string(utf8_prefix(name, MAX_THREAD_NAME));
}

void set_current_thread_name(std::string_view name)
{
    pthread_setname_np(pthread_self(), thread_name_for_os(name).c_str());
}

std::string current_thread_name()
{
    char buffer[MAX_THREAD_NAME + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0)
        return {};
    return buffer;
}

struct Thread::Impl {
    pthread_t handle {};
    // True from a successful start until join() or detach(), so the handle is given up just once.
    bool joinable = false;
};

namespace {
void* thread_main(void* arg)
{
    // The thread owns a copy of the start data, so the Thread object may go first.
    auto* start = static_cast<std::pair<std::string, Thread::Body>*>(arg);
    std::unique_ptr<std::pair<std::string, Thread::Body>> owned(start);
    if (!owned->first.empty())
        set_current_thread_name(owned->first);
    // An exception leaving a thread's start function would end the whole process, so it is
    // reported and dropped here.
    try {
        owned->second();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "thread %s ended with an exception: %s\n", owned->first.c_str(), e.what());
    } catch (...) {
        std::fprintf(stderr, "thread %s ended with an exception\n", owned->first.c_str());
    }
    return nullptr;
}
}

std::unique_ptr<Thread> Thread::spawn(ThreadOptions options, Body body)
{
    std::unique_ptr<Thread> thread(new Thread());
    thread->m_impl = std::make_unique<Impl>();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (options.stack_size > 0)
        pthread_attr_setstacksize(&attr, options.stack_size);
    auto* start = new std::pair<std::string, Thread::Body>(std::move(options.name), std::move(body));
    int rc = pthread_create(&thread->m_impl->handle, &attr, thread_main, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        // No thread started, so nobody else took over the block. The flag is still false, so
        // destroying the Thread does not join an unset handle.
        delete start;
        return nullptr;
    }
    thread->m_impl->joinable = true;
    return thread;
}

bool Thread::detached(ThreadOptions options, Body body)
{
    auto thread = spawn(std::move(options), std::move(body));
    if (!thread)
        return false;
    // Without this, the destructor would join as the function returns, and the caller would wait
    // for the body to finish.
    thread->detach();
    return true;
}

Thread::~Thread()
{
    // m_impl is still null in spawn() between creating the Thread and its Impl.
    if (m_impl && m_impl->joinable)
        join();
}

void Thread::join()
{
    if (!m_impl->joinable)
        return;
    // A later join(), detach() or destructor finds the flag cleared and leaves the handle alone.
    m_impl->joinable = false;
    pthread_join(m_impl->handle, nullptr);
}

void Thread::detach()
{
    if (!m_impl->joinable)
        return;
    m_impl->joinable = false;
    pthread_detach(m_impl->handle);
}

bool Thread::joinable() const { return m_impl->joinable; }

bool Thread::is_current() const { return pthread_equal(m_impl->handle, pthread_self()) != 0; }

}
