#pragma once

// What must outlive the threads that read it: a static object whose destructor never runs.
//
// The exit destroys the process's static objects, newest first, among the exit handlers that
// wait for the worker threads. A function-local static made after the last of those waits was
// registered (made on first use, by a worker, say) goes before the wait: a worker still
// running then reads freed memory. Such a static is made a `KeptPastExit`: it is built on first
// use as any function-local static is, and never destroyed, so it registers no destructor and
// stays whole for whatever still runs. What it holds stays reachable for the leak checker.
//
//     Registry& registry()
//     {
//         static base::KeptPastExit<Registry> registry;
//         return *registry;
//     }
//
// scripts/check-exit-statics.py holds the components whose code runs on those threads to it.

#include <memory>
#include <new>
#include <utility>

namespace velmora::base {

template<class T>
class KeptPastExit {
public:
    template<class... Args>
    explicit KeptPastExit(Args&&... args)
    {
        ::new (static_cast<void*>(m_storage)) T(std::forward<Args>(args)...);
    }
    // Trivial on purpose: the object stays built until the process is gone.
    ~KeptPastExit() = default;
    KeptPastExit(KeptPastExit const&) = delete;
    KeptPastExit& operator=(KeptPastExit const&) = delete;

    T& operator*() { return *get(); }
    T const& operator*() const { return *get(); }
    T* operator->() { return get(); }
    T const* operator->() const { return get(); }
    T* get() { return std::launder(reinterpret_cast<T*>(m_storage)); }
    T const* get() const { return std::launder(reinterpret_cast<T const*>(m_storage)); }

private:
    alignas(T) unsigned char m_storage[sizeof(T)];
};

}
