#include <velmora/testing/child_process.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using velmora::testing::Child;
using velmora::testing::SessionBus;

std::string probe_id()
{
    return "VELMORA_UI_PROBE_APP_ID=org.velmora.probe.p" + std::to_string(::getpid());
}

TEST(Application, SecondLaunchHandsItsArgumentsToTheFirstAndExitsZero)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto first = Child::spawn({ VELMORA_UI_PROBE }, { bus.env(), probe_id() });
    ASSERT_TRUE(first.wait_for_output("command line:\n", std::chrono::seconds(20))) << first.output;

    auto second = Child::spawn({ VELMORA_UI_PROBE, "https://example.com/a?b=1", "second" }, { bus.env(), probe_id() });
    EXPECT_EQ(second.wait_exit(std::chrono::seconds(20)), 0) << second.output;
    EXPECT_TRUE(first.wait_for_output("command line: https://example.com/a?b=1 second\n", std::chrono::seconds(20)))
        << first.output;
    // The second launch opened no window and printed nothing of its own.
    EXPECT_EQ(second.output.find("command line"), std::string::npos) << second.output;
}

TEST(Application, CtrlQAndClosingTheWindowWithoutAStatusItemQuitWithZero)
{
    for (std::string action : { "ctrl-q", "close" }) {
        SCOPED_TRACE(action);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        auto probe = Child::spawn({ VELMORA_UI_PROBE }, { bus.env(), probe_id(), "VELMORA_UI_PROBE_ACTION=" + action });
        ASSERT_TRUE(probe.wait_for_output("acting: " + action, std::chrono::seconds(20))) << probe.output;
        EXPECT_EQ(probe.wait_exit(std::chrono::seconds(20)), 0) << probe.output;
    }
}

TEST(Application, HelpAndVersionAnswerAndExitZero)
{
    auto version = Child::spawn({ VELMORA_UI_PROBE, "--version" }, { probe_id() });
    EXPECT_EQ(version.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_EQ(version.output, "velmora-ui-probe 1.2.3\n");

    auto help = Child::spawn({ VELMORA_UI_PROBE, "--help" }, { probe_id() });
    EXPECT_EQ(help.wait_exit(std::chrono::seconds(20)), 0);
    EXPECT_NE(help.output.find("--version"), std::string::npos) << help.output;
}

TEST(Application, FailedStartWritesOneLineAndExitsOne)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    auto probe = Child::spawn({ VELMORA_UI_PROBE }, { bus.env(), probe_id(), "VELMORA_UI_PROBE_FAIL=1" });
    // The words show in a window as well, until it is closed: SIGTERM closes it.
    ASSERT_TRUE(probe.wait_for_output("cannot start", std::chrono::seconds(20))) << probe.output;
    ::kill(probe.pid, SIGTERM);
    EXPECT_EQ(probe.wait_exit(std::chrono::seconds(20)), 1);
    EXPECT_EQ(probe.output, "velmora-ui-probe: cannot start \xE2\x80\x94 probe told to fail\n");
}

}
