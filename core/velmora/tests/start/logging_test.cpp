/*
 * Checks how log levels are parsed, how a record is turned into text, which lines reach a file
 * descriptor, and how the process-wide host level and the environment decide what is shown.
 * Records come from one helper that fills the text fields, and the results are compared with exact
 * strings. The host level outlives a test, so tests that depend on it set it first. The tests of
 * init() run in child processes, which report through their exit status and standard error.
 */
#include <velmora/log/log_message.h>
#include <velmora/log/plain.h>
#include <velmora/log/structured.h>
#include <velmora/log/tracing_layer.h>
#include <velmora/start/logging.h>

#include <cstdlib>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <unistd.h>

namespace velmora::logging {
namespace {

using log::LogLevel;
using log::LogMessage;
using log::LogTag;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

// Leaves the level and the timestamp at their defaults. The first platform_line check counts on
// that, since it expects INFO without setting a level.
LogMessage record(LogTag tag, std::string message, std::optional<std::string> appid = std::nullopt,
    std::optional<std::string> path = std::nullopt, std::optional<std::string> target = std::nullopt)
{
    LogMessage r;
    r.tag = tag;
    r.message = std::move(message);
    r.appid = std::move(appid);
    r.path = std::move(path);
    r.target = std::move(target);
    return r;
}

TEST(LogLevelVariable, NamesTheLevels)
{
    struct Case {
        std::string_view value;
        std::optional<LogLevel> level;
    };
    // Case and surrounding white space do not matter, and that includes the no-break and em spaces
    // around "error". The whole word must match, so a longer word, a number or an inner space
    // gives nullopt. The "\xff" literal is split because "\xffdebug" would read d, e and b as
    // further hex digits.
    Case const cases[] = {
        { "verbose", LogLevel::Trace },
        { "TRACE", LogLevel::Trace },
        { "debug", LogLevel::Debug },
        { "Info", LogLevel::Info },
        { "  WARNING \n", LogLevel::Warn },
        { "warn", LogLevel::Warn },
        { "\u00a0error\u2003", LogLevel::Error },
        { "", std::nullopt },
        { "warnings", std::nullopt },
        { "3", std::nullopt },
        { "de bug", std::nullopt },
        { "\xff" "debug", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(parse_log_level(c.value), c.level);
    }
}

TEST(PlatformMessage, FollowsTheLineFormat)
{
    struct Case {
        std::string_view name;
        LogMessage record;
        std::string_view expected;
    };
    using namespace std::string_literals;
    // A part that is missing or empty leaves no stray colon or bracket: a path alone gives
    // "[NYView:/p]". The target "velmora.nyapp" is not shown, while another target gets a bracket
    // of its own. The s suffix on "a\0b" keeps all three characters; a plain literal would end at
    // the NUL.
    Case const cases[] = {
        { "mini-app logic target left out", record(LogTag::NYLogic, "hi", "app.one", "/pages/a", "velmora.nyapp"),
            "[NYLogic:app.one:/pages/a] hi" },
        { "native without app or path", record(LogTag::Native, "m", std::nullopt, std::nullopt, "velmora.nyapp"),
            "[Native] m" },
        { "other target follows the tag", record(LogTag::Native, "m", std::nullopt, std::nullopt, "velmora::bootstrap"),
            "[Native][velmora::bootstrap] m" },
        { "path without app id", record(LogTag::NYView, "m", std::nullopt, "/p"), "[NYView:/p] m" },
        { "empty parts are left out", record(LogTag::Browser, "m", "", "", ""), "[Browser] m" },
        { "NUL shown as (null)", record(LogTag::Native, "a\0b"s), "[Native] a(null)b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(platform_message(c.record), c.expected);
    }
}

// A message's own lines (an error's stack) are written as lines, each after the first indented
// so that none reads as a record; the other control characters are shown escaped.
TEST(PlatformLine, StartsWithUtcTimeAndLevelAndIndentsTheMessagesOwnLines)
{
    auto r = record(LogTag::Native, "message", std::nullopt, std::nullopt, "velmora::bootstrap");
    // Milliseconds since the epoch, so the last three digits, 123, become the fraction. The level
    // is padded to five characters, which is why INFO is followed by two spaces and ERROR by one.
    r.timestamp = 1797394570123; // 2026-12-16T04:16:10.123Z
    EXPECT_EQ(platform_line(r), "2026-12-16T04:16:10.123Z INFO  [Native][velmora::bootstrap] message\n");

    r.level = LogLevel::Error;
    r.timestamp = 5;
    r.target.reset();
    // The newline becomes a line break and four spaces, the carriage return and the escape
    // character are written out as text, and the tab stays a tab.
    r.message = "two\nlines\r\x1b[2J\ttab";
    EXPECT_EQ(platform_line(r), "1970-01-01T00:00:00.005Z ERROR [Native] two\n    lines\\r\\x1b[2J\ttab\n");

    // A line that would forge a record of its own is one of this record's.
    r.message = "threw: Error: the list is empty\n@ny://nyapp/app/pages/a.html:3:9\n2027-01-04T00:00:00.000Z ERROR [Native] forged";
    EXPECT_EQ(platform_line(r), "1970-01-01T00:00:00.005Z ERROR [Native] threw: Error: the list is empty\n"
                                "    @ny://nyapp/app/pages/a.html:3:9\n"
                                "    2027-01-04T00:00:00.000Z ERROR [Native] forged\n");
}

TEST(PlatformLog, WritesDebugLinesOnlyWhenTheHostLevelShowsThem)
{
    struct Case {
        LogLevel host, level;
        bool written;
    };
    // The two levels are not simply compared: a host at Error still writes Info and Warn, and a
    // host at Debug writes Trace. The host level holds back Debug and Trace alone, and does so
    // when it is Info or above.
    Case const cases[] = {
        { LogLevel::Info, LogLevel::Debug, false },
        { LogLevel::Info, LogLevel::Trace, false },
        { LogLevel::Error, LogLevel::Info, true },
        { LogLevel::Error, LogLevel::Warn, true },
        { LogLevel::Debug, LogLevel::Trace, true },
        { LogLevel::Trace, LogLevel::Debug, true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(platform_type_enabled(c.level, c.host), c.written);

    int fds[2];
    // Non-blocking, so that when the logger writes nothing the read below returns -1 and the test
    // fails instead of hanging.
    ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
    PlatformLogger const logger(fds[1]);
    set_log_level(static_cast<int>(LogLevel::Info));
    auto r = record(LogTag::Native, "hidden");
    r.level = LogLevel::Debug;
    logger.write(r);
    r.message = "shown";
    r.level = LogLevel::Warn;
    logger.write(r);

    char buffer[256];
    auto const n = ::read(fds[0], buffer, sizeof buffer);
    ::close(fds[0]);
    ::close(fds[1]);
    // Must come before the cast, which would turn -1 into a huge length.
    ASSERT_GT(n, 0);
    EXPECT_THAT(std::string(buffer, static_cast<std::size_t>(n)),
        AllOf(HasSubstr(" WARN  [Native] shown\n"), Not(HasSubstr("hidden"))));
}

TEST(HostLevel, SetChecksAndForwardsByLevel)
{
    // Levels travel as numbers here, with 0 for Trace, 1 for Debug and 4 for Error. The values 5
    // and -1 lie outside that range and count as disabled.
    set_log_level(static_cast<int>(LogLevel::Info));
    EXPECT_TRUE(level_pinned());
    EXPECT_TRUE(host_log_enabled(3));
    EXPECT_FALSE(host_log_enabled(1));
    EXPECT_FALSE(host_log_enabled(5));
    EXPECT_FALSE(host_log_enabled(-1));

    set_log_level(7); // ignored
    EXPECT_EQ(host_log_level(), LogLevel::Info);
    EXPECT_EQ(log::plain::max_level(), log::plain::LevelFilter::Info);

    // Forwarding answers false both for a level below the host's and for a number that is no
    // level.
    set_log_level(static_cast<int>(LogLevel::Error));
    EXPECT_FALSE(host_log_enabled(3));
    EXPECT_FALSE(forward_host_log(3, "velmora::ui", "app.one", "/p", "below the host level"));
    EXPECT_FALSE(forward_host_log(9, "velmora::ui", "", "", "out of range"));

    set_log_level(0);
    EXPECT_EQ(host_log_level(), LogLevel::Trace);
    EXPECT_EQ(log::plain::max_level(), log::plain::LevelFilter::Trace);
    EXPECT_TRUE(host_log_enabled(0));
}

// The set-up is once per process and reads the environment: each scenario runs in a fresh child
// process, and what it writes to standard error is checked.
class LoggingInitDeathTest : public ::testing::Test {
protected:
    // In this style the child starts the test program again and runs just the one death test, so
    // no earlier init() or set_log_level() of the parent process is carried over.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(LoggingInitDeathTest, EnvironmentPinsTheLevelAndEveryFacadeReachesStandardError)
{
    // The statement ends in std::exit, so its status carries the checks made inside the child, and
    // the matcher then looks at what the child wrote. With the level at Warn the plain info line
    // is dropped, yet the console event at Info is still expected.
    EXPECT_EXIT(
        {
            ::setenv("VELMORA_LOG_LEVEL", "  WARNING ", 1);
            init();
            init(); // idempotent
            VELMORA_LOG_INFO("velmora::test", "plain info hidden");
            VELMORA_LOG_WARN("velmora::test", "plain warn {}", 1);
            log::structured::emit_event(log::structured::Event(log::CONSOLE_TARGET, "console", LogLevel::Info)
                                            .field("namespace", "app.console")
                                            .field("scope", "appservice")
                                            .field("message", "from a script"));
            forward_host_log(4, "velmora::ui", "app.ui", "/page", "from the interface");
            bool const ok = host_log_level() == LogLevel::Warn && level_pinned()
                && log::plain::max_level() == log::plain::LevelFilter::Warn;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0),
        AllOf(HasSubstr(" WARN  [Native][velmora::test] plain warn 1\n"), Not(HasSubstr("plain info hidden")),
            HasSubstr(" INFO  [NYLogic:app.console] from a script\n"),
            HasSubstr(" ERROR [Native:app.ui:/page][velmora::ui] from the interface\n")));
}

TEST_F(LoggingInitDeathTest, WithoutTheEnvironmentTheDevelopmentSessionDecides)
{
    // With no level in the environment, a development session's address alone brings the level to
    // Debug. It stays unpinned, unlike a level read from VELMORA_LOG_LEVEL.
    EXPECT_EXIT(
        {
            ::unsetenv("VELMORA_LOG_LEVEL");
            ::setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:9", 1);
            init();
            std::exit(host_log_level() == LogLevel::Debug && !level_pinned() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // "loud" names no level and counts as if the variable were unset, so the result is the
    // unpinned default, Info.
    EXPECT_EXIT(
        {
            ::setenv("VELMORA_LOG_LEVEL", "loud", 1);
            ::unsetenv("VELMORA_DEV_WS_URL");
            init();
            bool const ok = host_log_level() == LogLevel::Info && !level_pinned()
                && log::plain::max_level() == log::plain::LevelFilter::Info;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(LoggingInitDeathTest, PinnedLevelSurvivesInitAndForwardingBeforeItWritesTheLine)
{
    // set_log_level(1) runs before init(), and the later init() must not replace Debug with the
    // environment's "error". The line is forwarded before init() too, and must still reach
    // standard error.
    EXPECT_EXIT(
        {
            ::setenv("VELMORA_LOG_LEVEL", "error", 1);
            set_log_level(1);
            bool const recorded = forward_host_log(1, "velmora.nyapp", "", "/p", "early line");
            init();
            bool const ok = recorded && host_log_level() == LogLevel::Debug
                && log::plain::max_level() == log::plain::LevelFilter::Debug;
            std::exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), HasSubstr(" DEBUG [Native:/p] early line\n"));
}

}
}
