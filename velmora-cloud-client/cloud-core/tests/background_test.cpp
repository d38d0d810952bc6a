#include "background.h"

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// Background work still hashing when the process ends: the exit waits for it before the crypto
// library cleans up, where an unwaited thread would meet the library half taken down.
[[noreturn]] void exit_while_a_run_hashes()
{
    ::alarm(60);
    std::atomic<bool> started { false };
    velmora::cloud::run_in_background([&started] {
        started = true;
        auto const until = std::chrono::steady_clock::now() + 300ms;
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        while (std::chrono::steady_clock::now() < until)
            EVP_Digest("x", 1, digest, &size, EVP_sha256(), nullptr);
    });
    while (!started)
        std::this_thread::yield();
    std::exit(0);
}

// A sign-in sleeping in its back-off when the process ends: the exit aborts it before it waits,
// where it waited out ten seconds of the sleep before.
[[noreturn]] void exit_while_a_run_backs_off()
{
    ::alarm(5);
    auto source = std::make_shared<velmora::cloud::AbortSource>();
    velmora::cloud::abort_at_exit(source);
    std::atomic<bool> started { false };
    velmora::cloud::run_in_background([&started, handle = velmora::cloud::AbortHandle(source)] {
        started = true;
        (void)velmora::cloud::abortable_sleep(std::chrono::seconds(30), handle);
    });
    while (!started)
        std::this_thread::yield();
    std::exit(0);
}

}

TEST(CloudBackgroundDeathTest, TheExitAbortsABackOffBeforeItWaits)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_run_backs_off(), testing::ExitedWithCode(0), "");
}

TEST(CloudBackgroundDeathTest, TheProcessEndsCleanlyWhileBackgroundWorkRuns)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exit_while_a_run_hashes(), testing::ExitedWithCode(0), "");
}

TEST(CloudBackground, TheWaitEndsWhenTheRunsHaveEnded)
{
    std::atomic<bool> release { false };
    velmora::cloud::run_in_background([&release] {
        while (!release)
            std::this_thread::sleep_for(1ms);
    });
    EXPECT_FALSE(velmora::cloud::wait_for_background_runs(20ms));
    release = true;
    EXPECT_TRUE(velmora::cloud::wait_for_background_runs(10s));
}
