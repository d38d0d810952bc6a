#pragma once

// Runs a piece of work in a forked child, with a bounded wait: for limits that must not touch
// the test process (open files, address space). The address-space form lets the child grow by
// a set amount only, so that an operation that would allocate far more fails there (bad_alloc,
// a failed malloc) instead of taking the machine's memory. AddressSanitizer reserves terabytes
// of shadow up front, so under it the work runs without that limit (in the test process, see
// below) and only the outcome is checked.

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <poll.h>
#include <signal.h>
#include <string>
#include <thread>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <velmora/testing/child_process.h>

namespace velmora::testing {

// The size of this process's address space now, from /proc/self/status.
inline std::size_t address_space_bytes()
{
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return 0;
    char line[256];
    std::size_t kib = 0;
    while (std::fgets(line, sizeof line, status))
        if (std::strncmp(line, "VmSize:", 7) == 0)
            kib = std::strtoull(line + 7, nullptr, 10);
    std::fclose(status);
    return kib * 1024;
}

// What `work` returned, or the exception that ended it.
inline std::string outcome_of(std::function<std::string()> const& work)
{
    try {
        return work();
    } catch (std::exception const& e) {
        return std::string("exception: ") + e.what();
    }
}

// Lets this process's address space grow by `growth` bytes from its size now, and no further.
inline void bound_address_space(std::size_t growth)
{
    rlimit bound {};
    bound.rlim_cur = bound.rlim_max = address_space_bytes() + growth;
    ::setrlimit(RLIMIT_AS, &bound);
}

// Runs `work` in a child for at most `limit`. Returns what `work` returned (empty for success,
// else the failure's description), or why the child did not finish: killed by a signal, ended
// by an exception, or still running at the limit.
inline std::string run_in_child(
    std::function<std::string()> const& work, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
    int fds[2];
    if (::pipe(fds) != 0)
        return "pipe failed";
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto const outcome = outcome_of(work);
        [[maybe_unused]] auto written = ::write(fds[1], outcome.data(), outcome.size());
        ::_exit(outcome.empty() ? 0 : 1);
    }
    ::close(fds[1]);
    std::string output;
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto const left
            = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fds[0]);
            return "still running after " + std::to_string(limit.count()) + " ms";
        }
        pollfd p { fds[0], POLLIN, 0 };
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buffer[512];
        auto const n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFSIGNALED(status))
        return "killed by signal " + std::to_string(WTERMSIG(status)) + (output.empty() ? "" : ": " + output);
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0 && output.empty())
        return "exited with " + std::to_string(WEXITSTATUS(status));
    return output;
}

// Runs `work` in a child whose address space may grow by `growth` bytes (see above).
//
// Under AddressSanitizer no bound applies, and the work runs here on the calling thread, with a
// watchdog that ends the process once `limit` has passed: that sanitizer's allocator takes no
// care of fork, so a child forked while another thread of the test (a peer's, a pool's) was
// inside it can wait for good on a lock that thread held.
inline std::string run_with_address_space([[maybe_unused]] std::size_t growth, std::function<std::string()> const& work,
    std::chrono::milliseconds limit = std::chrono::seconds(60))
{
#if defined(__SANITIZE_ADDRESS__)
    struct Watch {
        std::mutex mutex;
        std::condition_variable changed;
        bool done = false;
    };
    auto watch = std::make_shared<Watch>();
    std::thread watchdog([watch, limit] {
        std::unique_lock lock(watch->mutex);
        if (!watch->changed.wait_for(lock, limit, [&] { return watch->done; })) {
            std::fprintf(stderr, "bounded work still running after %lld ms\n", static_cast<long long>(limit.count()));
            std::abort();
        }
    });
    auto const outcome = outcome_of(work);
    {
        std::lock_guard lock(watch->mutex);
        watch->done = true;
    }
    watch->changed.notify_all();
    watchdog.join();
    return outcome;
#else
    return run_in_child(
        [&] {
            bound_address_space(growth);
            return work();
        },
        limit);
#endif
}

// As run_with_address_space, in this test program started anew for the running test alone
// instead of a fork of it: for work on a library whose state a fork copies without its threads.
// A script engine that earlier tests ran keeps threads of its own (its work queue, its
// compiler); forked while one of them held the lock of the work queue's main loop, the child
// inherits the lock held and no thread to let it go, and its scripts wait on it for good (seen
// in two of three runs of the worker pool's tests). The child runs the test from its start, so
// the test calls this first, before anything of its own.
inline std::string run_anew_with_address_space(
    std::size_t growth, std::function<std::string()> const& work, std::chrono::milliseconds limit = std::chrono::seconds(60))
{
#if defined(__SANITIZE_ADDRESS__)
    return run_with_address_space(growth, work, limit);
#else
    static constexpr char const* CHILD = "VELMORA_BOUNDED_TEST_CHILD";
    static constexpr char const* OUTCOME = "\nbounded outcome: ";
    static constexpr char const* END = "\nbounded outcome ends\n";
    if (std::getenv(CHILD)) {
        bound_address_space(growth);
        auto const outcome = outcome_of(work);
        std::printf("%s%s%s", OUTCOME, outcome.c_str(), END);
        std::fflush(stdout);
        ::_exit(0);
    }
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test)
        return "not called from a running test";
    char self[4096];
    auto const length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return "this program's path cannot be read";
    self[length] = '\0';
    // One shard of one: a sharded run's own shard would leave the child's one test out.
    auto child = Child::spawn({ self, std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name() },
        { std::string(CHILD) + "=1", "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0" });
    if (!child.wait_for_output(END, limit)) {
        if (child.output_ended())
            return "the child ended without an outcome: " + child.output.substr(0, 2000);
        return "still running after " + std::to_string(limit.count()) + " ms" + child.thread_stacks();
    }
    auto const at = child.output.rfind(OUTCOME);
    auto const end = child.output.rfind(END);
    if (at == std::string::npos || end < at)
        return "the child's outcome does not read: " + child.output.substr(0, 2000);
    child.wait_exit(std::chrono::seconds(10));
    return child.output.substr(at + std::strlen(OUTCOME), end - at - std::strlen(OUTCOME));
#endif
}

}
