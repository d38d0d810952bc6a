#pragma once

// For a test that needs what only a launch of its own gives, such as a namespace of its own (a
// file system or a network no other program shares): the test runs itself again through a
// launcher and passes as that run does.

#include <velmora/testing/child_process.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::testing {

// Runs the running test again, alone, in this test program started through `launcher` (the words
// before the program: unshare and its options), with `env` added; fails unless that run passed
// within `limit`.
inline void expect_passes_again(std::vector<std::string> launcher, std::vector<std::string> env, std::chrono::milliseconds limit)
{
    auto const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    ASSERT_NE(test, nullptr) << "not called from a running test";
    launcher.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    launcher.push_back(std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    // One shard of one: a sharded run's own shard would leave the test out.
    env.insert(env.end(), { "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0" });
    auto child = Child::spawn(launcher, env);
    auto const status = child.wait_exit(limit);
    ASSERT_TRUE(status) << "the run again did not end" << child.thread_stacks();
    EXPECT_EQ(*status, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

// The launcher of a run on a memory file system of its own, mounted on `at` in a mount namespace
// of its own; `size` as mount takes it ("64m").
inline std::vector<std::string> on_own_memory_file_system(std::filesystem::path const& at, std::string const& size)
{
    return { "/usr/bin/unshare", "--map-root-user", "--mount", "/bin/sh", "-c",
        "mount -t tmpfs -o size=" + size + " tmpfs \"$0\" && exec \"$@\"", at.string() };
}

}
