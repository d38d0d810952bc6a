#pragma once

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

// A named thread with an optional stack size. Joins on destruction unless detached.
class Thread {
public:
    static std::unique_ptr<Thread> spawn(ThreadOptions options, std::function<void()> body);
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
