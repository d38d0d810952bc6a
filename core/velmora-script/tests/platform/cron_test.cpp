/*
 * Checks cron schedules at two levels: the parsed schedule as a plain calculation from one instant
 * to the next, and the script-side `cron` object under a shifted clock. The table tests feed text
 * to next_of, which parses the expression, turns the start into a time point, asks for the next
 * occurrence and renders it as text again. The local-time test also changes the process's TZ
 * variable and puts it back, since later code in the process shares that state. The scheduler
 * tests must install `cron` into the context before they evaluate scripts that use it.
 */
#include <velmora/script/platform/cron.h>

#include "script_fixture.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace velmora::script::testing {
namespace {

using TimePoint = CronSchedule::TimePoint;

// "2024-01-01T00:00:30.500Z" and back; milliseconds are optional.
TimePoint at(std::string_view text)
{
    std::tm tm {};
    int millis = 0;
    // The copy supplies the terminating null that a string_view need not have. Without a fraction,
    // matching stops at the dot and millis stays 0. The fraction is read as a whole number, so it
    // needs three digits: ".500" gives 500 ms, but ".5" would give 5.
    std::sscanf(std::string(text).c_str(), "%d-%d-%dT%d:%d:%d.%dZ", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
        &tm.tm_min, &tm.tm_sec, &millis);
    // tm counts years from 1900 and months from 0, so January 2024 becomes 124 and 0.
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // timegm reads the fields as UTC whatever TZ says, so starts mean the same in the local-time
    // test.
    return std::chrono::system_clock::from_time_t(timegm(&tm)) + std::chrono::milliseconds(millis);
}

// Fractions of a second are not printed, so the tables compare whole seconds; the clock-limit test
// compares time points directly.
std::string text_of(std::optional<TimePoint> when)
{
    if (!when)
        return "never";
    std::time_t const t = std::chrono::system_clock::to_time_t(*when);
    std::tm tm {};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
        tm.tm_min, tm.tm_sec);
}

// A parse error comes back as text, so a wrong row fails with the parser's message instead of
// reading a schedule that is not there.
std::string next_of(std::string_view expression, std::string_view from, CronZone zone = CronZone::Utc)
{
    auto schedule = CronSchedule::parse(expression);
    if (!schedule)
        return "error: " + schedule.error().message;
    return text_of(schedule->next_after(at(from), zone));
}

TEST(CronSchedule, NextOccurrenceInUtc)
{
    struct Case { std::string_view expression, from, next; };
    for (auto const& c : {
             Case { "* * * * *", "2024-01-01T00:00:00Z", "2024-01-01T00:01:00Z" }, // strictly after
             Case { "* * * * *", "2024-01-01T00:00:30.500Z", "2024-01-01T00:01:00Z" },
             Case { "*/15 * * * * *", "2024-01-01T00:00:14Z", "2024-01-01T00:00:15Z" },
             Case { "5/20 * * * *", "2024-01-01T00:26:00Z", "2024-01-01T00:45:00Z" },
             Case { "30 4 1,15 * *", "2024-01-15T04:30:00Z", "2024-02-01T04:30:00Z" },
             Case { "0 0 */10 * *", "2024-01-31T00:00:00Z", "2024-02-01T00:00:00Z" },
             Case { "0 12 * * MON-FRI", "2024-06-01T00:00:00Z", "2024-06-03T12:00:00Z" }, // from a Saturday
             Case { "0 0 * * 7", "2024-06-01T00:00:00Z", "2024-06-02T00:00:00Z" },      // 7 is Sunday
             Case { "0 0 * JAN,jul sun", "2024-02-01T00:00:00Z", "2024-07-07T00:00:00Z" }, // day star: both must match
             Case { "0 0 13 * 5", "2024-09-01T00:00:00Z", "2024-09-06T00:00:00Z" },       // both restricted: either
             Case { "0 0 13 * ?", "2024-09-01T00:00:00Z", "2024-09-13T00:00:00Z" },
             Case { "0 0 29 2 *", "2024-03-01T00:00:00Z", "2028-02-29T00:00:00Z" },
             Case { "59 23 31 12 *", "2024-12-31T23:59:00Z", "2025-12-31T23:59:00Z" },
             Case { "@hourly", "2024-01-01T10:59:59Z", "2024-01-01T11:00:00Z" },
             Case { "@YEARLY", "2024-05-05T00:00:00Z", "2025-01-01T00:00:00Z" },
             Case { "  0   9-17/4  *  *  *  ", "2024-01-01T09:00:00Z", "2024-01-01T13:00:00Z" },
             Case { "0 0 30 2 *", "2024-01-01T00:00:00Z", "never" },
             // A step beyond the field's end takes the start alone; it must not wrap around.
             Case { "1/4294967295 * * * *", "2024-01-01T00:30:00Z", "2024-01-01T01:01:00Z" },
             Case { "0 0/4294967295 * * *", "2024-01-01T00:30:00Z", "2024-01-02T00:00:00Z" },
             Case { "59/4294967295 * * * * *", "2024-01-01T00:00:00Z", "2024-01-01T00:00:59Z" },
             // The clock ends in April 2262: later occurrences cannot be told.
             Case { "0 0 1 1 *", "2261-06-01T00:00:00Z", "2262-01-01T00:00:00Z" },
             Case { "0 0 1 1 *", "2262-01-02T00:00:00Z", "never" },
             Case { "0 0 1 5 *", "2262-04-01T00:00:00Z", "never" },
         }) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(next_of(c.expression, c.from), c.next);
    }
}

// Only five or six fields are accepted, or a known @ name. "?" is refused as a minute although the
// table above accepts it as a weekday.
TEST(CronSchedule, RefusesMalformedExpressions)
{
    for (auto const* expression : { "", "* * * *", "* * * * * * *", "60 * * * *", "* 24 * * *", "* * 0 * *",
             "* * * 13 *", "* * * * 8", "*/0 * * * *", "5-1 * * * *", "a * * * *", "1,,2 * * * *", "1- * * * *",
             "? * * * *", "* * * FOO *", "@reboot", "L * * * *",
             // A stepped start beyond the field's end would leave the field without a value.
             "60/5 * * * *", "* 24/1 * * *", "* * 32/2 * *", "* * * 13/1 *", "* * * * 8/1", "60/1 * * * * *" }) {
        SCOPED_TRACE(expression);
        auto schedule = CronSchedule::parse(expression);
        // Stops at the first expression that is accepted, because the next check reads error(),
        // which exists only after a failure.
        ASSERT_FALSE(schedule);
        EXPECT_EQ(schedule.error().name, "TypeError");
    }
    // The message quotes the whole expression, then the field's name, its text and the permitted
    // range.
    EXPECT_EQ(CronSchedule::parse("0 25 * * *").error().message,
        "invalid cron expression \"0 25 * * *\": hour field \"25\": values must lie between 0 and 23");
    EXPECT_EQ(CronSchedule::parse("60/5 * * * *").error().message,
        "invalid cron expression \"60/5 * * * *\": minute field \"60/5\": values must lie between 0 and 59");
}

TEST(CronSchedule, EndsAtTheClocksLastInstant)
{
    auto schedule = CronSchedule::parse("* * * * * *");
    ASSERT_TRUE(schedule);
    // The cast drops the fraction. With a clock that counts nanoseconds in 64 bits, the maximum is
    // 2262-04-11T23:47:16.854775807Z and the last whole second is 23:47:16.
    auto const last = std::chrono::time_point_cast<std::chrono::seconds>(TimePoint::max());
    EXPECT_EQ(schedule->next_after(last - std::chrono::seconds(1), CronZone::Utc), TimePoint(last));
    EXPECT_EQ(schedule->next_after(last, CronZone::Utc), std::nullopt);
    // This start already lies past the last whole second, so the search must end without stepping
    // beyond the largest time point.
    EXPECT_EQ(schedule->next_after(TimePoint::max(), CronZone::Utc), std::nullopt);
}

// Local time follows the TZ rules, here those of a zone that springs forward on 10 March 2024
// (02:00 EST becomes 03:00 EDT) and falls back on 3 November 2024 (02:00 EDT becomes 01:00 EST).
TEST(CronSchedule, LocalTimeAcrossDaylightSavingChanges)
{
    char const* saved = std::getenv("TZ");
    // Copied before setenv, which may invalidate the pointer from getenv. Afterwards `saved` is
    // only tested for null, to tell an unset TZ from an empty one.
    std::string const previous = saved ? saved : "";
    // The rule is spelled out in POSIX form, second Sunday of March and first Sunday of November,
    // so no installed zone data is needed.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    struct Case { std::string_view expression, from, next; };
    for (auto const& c : {
             Case { "0 9 * * *", "2024-01-10T15:00:00Z", "2024-01-11T14:00:00Z" },   // 09:00 EST
             Case { "30 2 * * *", "2024-03-09T17:00:00Z", "2024-03-11T06:30:00Z" },  // 02:30 does not exist on the 10th
             Case { "30 1 * * *", "2024-11-03T05:00:00Z", "2024-11-03T05:30:00Z" },  // 01:30 EDT, the first 01:30
             Case { "30 1 * * *", "2024-11-03T05:30:00Z", "2024-11-04T06:30:00Z" },  // not again at 01:30 EST
             Case { "*/30 * * * *", "2024-11-03T06:15:00Z", "2024-11-03T06:30:00Z" }, // inside the repeated hour
         }) {
        SCOPED_TRACE(fmt::format("{} from {}", c.expression, c.from));
        EXPECT_EQ(next_of(c.expression, c.from, CronZone::Local), c.next);
    }
    // The rows above use EXPECT, so a failing one still reaches this restore.
    if (saved)
        setenv("TZ", previous.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

// The scheduler reads a wall clock shifted to a few milliseconds before a minute boundary, so
// that an every-minute job fires at once without waiting for real minutes.
class CronSchedulerTest : public ScriptTest {
protected:
    // Shifts the clock rather than freezing it: time runs on from fake_now at real speed, so
    // timers still come due.
    void install(TimePoint fake_now)
    {
        auto const offset = fake_now - std::chrono::system_clock::now();
        auto installed = install_cron(*m_context, { .now = [offset] { return std::chrono::system_clock::now() + offset; } });
        ASSERT_TRUE(installed) << installed.error().text();
    }
};

TEST_F(CronSchedulerTest, JobFiresAtTheOccurrenceAndStops)
{
    // The next minute boundary is one second of real time away.
    install(at("2024-01-01T09:59:59.000Z"));
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.calls = [];
        globalThis.job = cron.schedule("* * * * *", (when) => { calls.push(when.toISOString()); }, { timeZone: "UTC" });
    )"));
    EXPECT_EQ(eval("[job.expression, job.nextRun().toISOString()]"),
        json::Value::parse(R"(["* * * * *", "2024-01-01T10:00:00.000Z"])"));
    ASSERT_TRUE(run_until_true("calls.length === 1"));
    // The handler receives the exact occurrence, not the slightly later moment it was called, and
    // the job has already moved on to 10:01.
    EXPECT_EQ(eval("[calls[0], job.nextRun().toISOString()]"),
        json::Value::parse(R"(["2024-01-01T10:00:00.000Z", "2024-01-01T10:01:00.000Z"])"));
    ASSERT_TRUE(m_context->evaluate("job.stop()"));
    EXPECT_EQ(eval("job.nextRun()"), json::Value(nullptr));
}

TEST_F(CronSchedulerTest, ThrowingHandlerIsReportedAndTheJobGoesOn)
{
    install(at("2024-01-01T09:59:59.000Z"));
    // Subscribed before the job exists, so its error record cannot come too early to be seen.
    auto receiver = log_manager().subscribe();
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.ran = false;
        globalThis.job = cron.schedule("0 * * * *", () => { ran = true; throw new Error("boom"); }, { timeZone: "UTC" });
    )"));
    ASSERT_TRUE(run_until_true("ran"));
    EXPECT_EQ(eval("job.nextRun().toISOString()"), json::Value("2024-01-01T11:00:00.000Z"));
    bool reported = false;
    for (auto const& record : drain(receiver))
        reported = reported || record.message.find("boom") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(CronSchedulerTest, ScriptApiChecksItsArguments)
{
    install(at("2024-01-01T00:00:00Z"));
    EXPECT_EQ(eval("cron.next('0 0 1 * *', new Date('2024-01-15T00:00:00Z'), { timeZone: 'UTC' }).toISOString()"),
        json::Value("2024-02-01T00:00:00.000Z"));
    // No start is given, yet the answer does not depend on the current time: 30 February never
    // comes.
    EXPECT_EQ(eval("cron.next('0 0 30 2 *')"), json::Value(nullptr));
    // Starts the clock cannot hold have no occurrence it can tell.
    EXPECT_EQ(eval("cron.next('* * * * *', new Date('3000-01-01T00:00:00Z'))"), json::Value(nullptr));
    // 8.64e15 ms is the furthest a script Date reaches either way, far beyond 64-bit nanoseconds.
    EXPECT_EQ(eval("cron.next('* * * * *', 8.64e15)"), json::Value(nullptr));
    EXPECT_EQ(eval("cron.next('* * * * *', -8.64e15)"), json::Value(nullptr));
    // Date.UTC counts months from 0, so 3 is April. This start still fits the clock, but the next
    // minute, 23:48:00, does not.
    EXPECT_EQ(eval("cron.next('* * * * *', Date.UTC(2262, 3, 11, 23, 47, 16, 853), { timeZone: 'UTC' })"),
        json::Value(nullptr));
    struct Case { char const* call; char const* error; };
    for (auto const& c : {
             Case { "cron.schedule('61 * * * *', () => {})", "TypeError" },
             Case { "cron.schedule('* * * * *', 'not a function')", "TypeError" },
             Case { "cron.schedule('* * * * *', () => {}, { timeZone: 'Mars/Olympus' })", "RangeError" },
             Case { "cron.next()", "TypeError" },
             Case { "cron.next('* * * * *', NaN)", "RangeError" },
             Case { "job.stop.call({})", "TypeError" },
         }) {
        SCOPED_TRACE(c.call);
        // Each row gets a fresh job, so that the row calling job.stop on a foreign object fails
        // for its receiver and not for a missing `job`.
        ASSERT_TRUE(m_context->evaluate("globalThis.job = cron.schedule('0 0 1 1 *', () => {});"));
        // The doubled braces are literal braces to fmt. A call that throws nothing yields 'ok',
        // which matches no row.
        EXPECT_EQ(eval(fmt::format("(() => {{ try {{ {}; return 'ok'; }} catch (e) {{ return e.name; }} }})()", c.call)),
            json::Value(c.error));
    }
}

}
}
