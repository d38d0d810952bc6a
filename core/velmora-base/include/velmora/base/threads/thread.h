#pragma once

// Named threads, and the names the system keeps for them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::base {

// Linux keeps at most 15 bytes of a thread name; longer names keep their first 15 bytes
// (cut at a UTF-8 boundary), so the distinctive prefix survives.
inline constexpr std::size_t MAX_THREAD_NAME = 15;
std::string thread_name_for_os(std::string_view name);
void set_current_thread_name(std::string_view name);
std::string current_thread_name();

struct ThreadOptions {
    std::string name;
    std::size_t stack_size = 0; // 0: the system's default
};

// A named thread with an optional stack size. Joins on destruction unless detached. Every
// thread of the tree starts here, so that each carries a name in the system's tools.
class Thread {
public:
    using Body = std::move_only_function<void()>;

    // Null when the system refuses another thread.
    static std::unique_ptr<Thread> spawn(ThreadOptions options, Body body);
    // A thread nobody joins: false when the system refuses another thread, and `body` is then
    // dropped unrun.
    [[nodiscard]] static bool detached(ThreadOptions options, Body body);
    ~Thread();
    Thread(Thread const&) = delete;
    Thread& operator=(Thread const&) = delete;

    void join();
    void detach();
    bool joinable() const;
    // Whether the calling thread is this thread.
    bool is_current() const;

private:
    Thread() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}
