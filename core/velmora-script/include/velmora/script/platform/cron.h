#pragma once

// Cron schedules: the expression parser, the next-fire computation, and the script module that
// runs jobs on a context's event loop.
//
// Expressions have five fields (minute hour day-of-month month day-of-week) or six (a seconds
// field first). A field is a comma-separated list of `*`, a value, a range `a-b`, each
// optionally followed by a step `/n`; `a/n` steps from a to the field's end. Months take the
// names JAN-DEC and days of the week SUN-SAT (any case); day of week 7 is Sunday as 0 is, and
// `?` means `*` in the two day fields. When both day fields are restricted (neither begins with
// `*` or `?`), a day matches if either matches, as classic cron does. The macros @yearly,
// @annually, @monthly, @weekly, @daily, @midnight and @hourly stand for their usual
// expressions.
//
// Script API (installed as the global `cron`):
//   cron.schedule(expression, handler, options?) -> CronJob
//       options.timeZone: "local" (default) or "UTC". The handler is called with the Date of
//       the occurrence. An occurrence is skipped while the previous call's promise is pending;
//       exceptions and rejections are reported as uncaught errors and the job goes on.
//   cron.next(expression, from?, options?) -> Date or null
//       the first occurrence after `from` (a Date or milliseconds; default now).
//   job.stop(); job.nextRun() -> Date or null; job.expression
// An invalid expression throws a TypeError naming the field.

#include <velmora/script/engine/error.h>

#include <bitset>
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::script {

class Context;

enum class CronZone : unsigned char { Local, Utc };

class CronSchedule {
public:
    using TimePoint = std::chrono::system_clock::time_point;

    static std::expected<CronSchedule, ScriptError> parse(std::string_view expression);

    // The first matching instant strictly after `after`, in whole seconds; none when the
    // expression never matches (the 30th of February) within the next hundred years. In local
    // time, wall-clock times that a daylight-saving change skips do not occur, and times that it
    // repeats fire once, at their first occurrence.
    std::optional<TimePoint> next_after(TimePoint after, CronZone zone = CronZone::Local) const;

    std::string const& expression() const { return m_expression; }

private:
    CronSchedule() = default;
    bool day_matches(int year, unsigned month, unsigned day) const;

    std::string m_expression;
    std::bitset<60> m_seconds;
    std::bitset<60> m_minutes;
    std::bitset<24> m_hours;
    std::bitset<32> m_days; // 1-31
    std::bitset<13> m_months; // 1-12
    std::bitset<7> m_weekdays; // 0 = Sunday
    bool m_days_restricted = false;
    bool m_weekdays_restricted = false;
};

struct CronOptions {
    // The wall clock the scheduler reads; tests put a fixed or stepped clock here.
    std::function<CronSchedule::TimePoint()> now;
};

std::expected<void, ScriptError> install_cron(Context& context);
std::expected<void, ScriptError> install_cron(Context& context, CronOptions options);

}
