/*
 * Checks that an object holding a ThreadChecker accepts calls on the thread that constructed it
 * and ends the process, naming method and thread, on a call from another.
 */
#include <velmora/base/threads/thread.h>
#include <velmora/base/threads/thread_checker.h>

#include <gtest/gtest.h>

using namespace velmora::base;

namespace {

// A class that belongs to the thread that made it.
class Owned {
public:
    int touch()
    {
        VELMORA_ASSERT_ON_THREAD(m_thread);
        return ++m_touched;
    }

private:
    ThreadChecker m_thread;
    int m_touched = 0;
};

void touch_from(char const* name, Owned& owned)
{
    auto thread = Thread::spawn({ .name = name }, [&owned] { owned.touch(); });
    ASSERT_TRUE(thread);
    // Joining here keeps the borrowed object alive for as long as the thread uses it.
    thread->join();
}

}

TEST(ThreadChecker, TheSuiteBuildChecks) { EXPECT_EQ(VELMORA_THREAD_CHECKS, 1); }

TEST(ThreadChecker, CallsOnTheOwnerThreadPass)
{
    Owned owned;
    EXPECT_EQ(owned.touch(), 1);
    // Made on a worker, it belongs to the worker.
    int seen = 0;
    auto thread = Thread::spawn({ .name = "checker-owner" }, [&seen] {
        Owned there;
        seen = there.touch();
    });
    ASSERT_TRUE(thread);
    thread->join();
    EXPECT_EQ(seen, 1);
}

TEST(ThreadCheckerDeathTest, ACallFromAnotherThreadEndsTheProcessNamingThePlace)
{
    // This style runs the death statement in a freshly started copy of the test program, because
    // forking with other threads alive is unreliable.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Owned owned;
    EXPECT_DEATH(touch_from("intruder", owned), "Owned::touch.*called on thread \"intruder\"");
}
