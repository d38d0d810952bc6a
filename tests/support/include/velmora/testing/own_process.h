#pragma once

// For the few tests that fill process-wide slots which stay filled for the life of the process
// (as the real start-up does): such a test runs only when it is the one test of its process,
// as ctest runs every test, and is skipped with its reason when it shares the process with
// others, whose slots it would take, or with its own repetitions, which would find them full.

#include <gtest/gtest.h>

#define VELMORA_NEEDS_OWN_PROCESS(reason)                                             \
    do {                                                                              \
        if (::testing::UnitTest::GetInstance()->test_to_run_count() != 1              \
            || GTEST_FLAG_GET(repeat) != 1)                                           \
            GTEST_SKIP() << "runs only in a process of its own: " << (reason);        \
    } while (false)
