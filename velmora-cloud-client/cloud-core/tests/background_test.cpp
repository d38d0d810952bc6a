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
