/*
 * Turns a cron expression into one bit set of accepted values per field, then searches the
 * calendar for the next moment that fits them. Parsing splits the text into words, swaps a macro
 * for its five fields and reads each field against a table entry that gives its name, range and
 * value names. The search works on wall-clock fields in the chosen zone and goes back to an
 * instant once all of them match. A bad expression comes back as a type error that quotes it, and
 * a search without a result as an empty optional.
 */
#include <velmora/base/text/strings.h>
#include <velmora/script/platform/cron.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <ctime>
#include <vector>

namespace velmora::script {

namespace {

// Describes one field to the parser: the name used in error messages, the inclusive range, and the
// optional value names. The range must fit the bit set the field is parsed into: a maximum of 59
// needs 60 bits, because bit 0 counts too.
struct Field {
    char const* name;
    unsigned min;
    unsigned max;
    std::array<char const*, 13> const* names = nullptr; // value i spelt names[i - names_base]
    unsigned names_base = 0;
};

// The null entry ends the lookup loop in `value_of`, so it has to stay last. JAN at index 0 with a
// base of 1 gives month 1.
constexpr std::array<char const*, 13> MONTH_NAMES { "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP",
    "OCT", "NOV", "DEC", nullptr };
constexpr std::array<char const*, 13> DAY_NAMES { "SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT", nullptr };

constexpr Field SECOND_FIELD { "second", 0, 59 };
constexpr Field MINUTE_FIELD { "minute", 0, 59 };
constexpr Field HOUR_FIELD { "hour", 0, 23 };
constexpr Field DAY_FIELD { "day of month", 1, 31 };
constexpr Field MONTH_FIELD { "month", 1, 12, &MONTH_NAMES, 1 };
// 7 is accepted as a second spelling of Sunday and folded onto 0 after parsing.
constexpr Field WEEKDAY_FIELD { "day of week", 0, 7, &DAY_NAMES, 0 };

ScriptError invalid(std::string_view expression, std::string_view reason)
{
    return ScriptError::type_error(fmt::format("invalid cron expression \"{}\": {}", expression, reason));
}

// Keeps empty pieces, so "1,,2" gives three parts and `parse_field` can refuse the middle one.
// Text without a separator comes back as a single part. The parts are views into `text` and must
// not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// Unlike `split`, a run of spaces and tabs counts as one gap, and blanks at either end produce no
// word. The words are views into `text`.
std::vector<std::string_view> words(std::string_view text)
{
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        std::size_t const start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(text.substr(start, i - start));
    }
    return out;
}

// Reads a name, in either case, or a plain decimal number. It doesn't check the field's range;
// that is left to `parse_field`, which can then tell "not a value" from "out of range".
std::optional<unsigned> value_of(std::string_view text, Field const& field)
{
    if (text.empty())
        return std::nullopt;
    if (field.names) {
        for (std::size_t i = 0; (*field.names)[i]; ++i)
            if (base::equals_ignoring_ascii_case(text, (*field.names)[i]))
                return static_cast<unsigned>(i) + field.names_base;
    }
    unsigned value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must use up the whole text, so "5x" is refused rather than read as 5. A sign is
    // refused as well, and so is a number too large for the type.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Parses one field into the bits of its values (bit i for value i). Whether the field counts as
// restricted for the day-field rule is whether it begins with neither `*` nor `?`.
template<std::size_t N>
std::expected<std::bitset<N>, ScriptError> parse_field(std::string_view expression, std::string_view text, Field const& field,
    bool allow_question_mark)
{
    // Each list item adds its bits to the same set, so overlapping or repeated items such as
    // "1-5,3" do no harm.
    std::bitset<N> bits;
    for (auto item : split(text, ',')) {
        auto reason = [&](std::string_view why) {
            return invalid(expression, fmt::format("{} field \"{}\": {}", field.name, text, why));
        };
        if (item.empty())
            return std::unexpected(reason("empty list item"));
        unsigned step = 1;
        bool const stepped = item.find('/') != std::string_view::npos;
        if (auto const slash = item.find('/'); slash != std::string_view::npos) {
            auto const parsed = value_of(item.substr(slash + 1), Field { field.name, 0, 0 });
            if (!parsed || *parsed == 0)
                return std::unexpected(reason("the step must be a positive number"));
            step = *parsed;
            item = item.substr(0, slash);
        }
        unsigned first = field.min;
        unsigned last = field.max;
        if (item == "*" || (allow_question_mark && item == "?")) {
            // The whole range.
        } else if (auto const dash = item.find('-'); dash != std::string_view::npos) {
            // An open end such as "5-" leaves an empty text, which is not a value. SUN is 0, so
            // "FRI-SUN" runs backwards, while "5-7" covers the same days.
            auto const from = value_of(item.substr(0, dash), field);
            auto const to = value_of(item.substr(dash + 1), field);
            if (!from || !to)
                return std::unexpected(reason("not a value"));
            first = *from;
            last = *to;
            if (first > last)
                return std::unexpected(reason("the range runs backwards"));
        } else {
            auto const value = value_of(item, field);
            if (!value)
                return std::unexpected(reason("not a value"));
            first = *value;
            // `a/n` runs from a to the end of the field; a plain value is just itself.
            last = stepped ? field.max : *value;
        }
        // `a/n` takes its end from the field, so a start beyond the field's end is checked on
        // its own: left through, it would leave the field without a single value.
        if (first < field.min || first > field.max || last > field.max)
            return std::unexpected(reason(fmt::format("values must lie between {} and {}", field.min, field.max)));
        // Stepping stops before it would pass the end, so a step near the type's limit cannot
        // wrap around to a small value.
        for (unsigned value = first;; value += step) {
            // Here first <= last <= field.max, so the subtraction below can't go under zero and
            // the bit lies inside the set. For "10-30/10" the bits are 10, 20 and 30: at 30
            // nothing is left and the loop ends.
            bits.set(value);
            if (last - value < step)
                break;
        }
    }
    return bits;
}

bool restricted(std::string_view text) { return !text.starts_with('*') && !text.starts_with('?'); }

// An empty result means the macro is unknown. The expansions are string literals, so the words
// `parse` cuts from them stay valid after this returns.
std::string_view expand_macro(std::string_view text)
{
    struct Macro {
        std::string_view name, expansion;
    };
    for (auto const& macro : { Macro { "@yearly", "0 0 1 1 *" }, Macro { "@annually", "0 0 1 1 *" },
             Macro { "@monthly", "0 0 1 * *" }, Macro { "@weekly", "0 0 * * 0" }, Macro { "@daily", "0 0 * * *" },
             Macro { "@midnight", "0 0 * * *" }, Macro { "@hourly", "0 * * * *" } })
        if (base::equals_ignoring_ascii_case(text, macro.name))
            return macro.expansion;
    return {};
}

// Wall-clock fields in the schedule's zone.
struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil civil_of(std::time_t t, CronZone zone)
{
    std::tm tm {};
    if (zone == CronZone::Utc)
        gmtime_r(&t, &tm);
    else
        localtime_r(&t, &tm);
    // `tm` counts years from 1900 and months from 0; `tm_of` undoes both shifts.
    return { tm.tm_year + 1900, static_cast<unsigned>(tm.tm_mon + 1), static_cast<unsigned>(tm.tm_mday),
        static_cast<unsigned>(tm.tm_hour), static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec) };
}

bool same(Civil const& a, Civil const& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute
        && a.second == b.second;
}

std::tm tm_of(Civil const& c)
{
    std::tm tm {};
    tm.tm_year = c.year - 1900;
    tm.tm_mon = static_cast<int>(c.month) - 1;
    tm.tm_mday = static_cast<int>(c.day);
    tm.tm_hour = static_cast<int>(c.hour);
    tm.tm_min = static_cast<int>(c.minute);
    tm.tm_sec = static_cast<int>(c.second);
    return tm;
}

// The earliest instant after `after` at which the wall clock shows `c`, if there is one. A
// local time that a daylight-saving change repeats has two instants; one that it skips has none.
std::optional<std::time_t> instant_of(Civil const& c, CronZone zone, std::time_t after)
{
    if (zone == CronZone::Utc) {
        std::tm tm = tm_of(c);
        std::time_t const t = timegm(&tm);
        return t > after ? std::optional(t) : std::nullopt;
    }
    std::optional<std::time_t> best;
    // Both readings are tried because a repeated local time is valid under each. If `after` lies
    // between the two instants, the first fails the check against it and the second is returned.
    for (int dst : { 0, 1 }) {
        // Filled afresh each time, since `mktime` rewrites the fields it is given.
        std::tm tm = tm_of(c);
        tm.tm_isdst = dst;
        std::time_t const t = std::mktime(&tm);
        // For a time that doesn't exist under the given reading, `mktime` shifts to another one,
        // so converting back and comparing weeds out skipped times. A 02:30 lost in a spring
        // change comes back as a different hour and is dropped.
        if (t == static_cast<std::time_t>(-1) || t <= after || !same(civil_of(t, zone), c))
            continue;
        if (!best || t < *best)
            best = t;
    }
    return best;
}

// The clock counts nanoseconds in 64 bits, so it ends in the year 2262: an occurrence after
// that cannot be told and counts as none.
bool representable(std::time_t t)
{
    using namespace std::chrono;
    return t <= duration_cast<seconds>(system_clock::time_point::max().time_since_epoch()).count();
}

unsigned days_in(int year, unsigned month)
{
    using namespace std::chrono;
    return static_cast<unsigned>((year_month_day_last(std::chrono::year(year), month_day_last(std::chrono::month(month)))).day());
}

}

std::expected<CronSchedule, ScriptError> CronSchedule::parse(std::string_view expression)
{
    auto fields = words(expression);
    if (fields.size() == 1 && fields[0].starts_with('@')) {
        auto const expanded = expand_macro(fields[0]);
        if (expanded.empty())
            return std::unexpected(invalid(expression, "unknown macro"));
        fields = words(expanded);
    }
    if (fields.size() != 5 && fields.size() != 6)
        return std::unexpected(invalid(expression, fmt::format("expected 5 or 6 fields, found {}", fields.size())));

    CronSchedule schedule;
    schedule.m_expression = std::string(expression);
    // Index of the minute field once the optional seconds field has been read: 1 with six fields,
    // 0 with five.
    std::size_t at = 0;
    if (fields.size() == 6) {
        auto seconds = VELMORA_TRY(parse_field<60>(expression, fields[at++], SECOND_FIELD, false));
        schedule.m_seconds = seconds;
    } else {
        // Without a seconds field the schedule fires at second 0 of a matching minute.
        schedule.m_seconds.set(0);
    }
    auto minutes = parse_field<60>(expression, fields[at], MINUTE_FIELD, false);
    auto hours = parse_field<24>(expression, fields[at + 1], HOUR_FIELD, false);
    auto days = parse_field<32>(expression, fields[at + 2], DAY_FIELD, true);
    auto months = parse_field<13>(expression, fields[at + 3], MONTH_FIELD, false);
    auto weekdays = parse_field<8>(expression, fields[at + 4], WEEKDAY_FIELD, true);
    // The five fields are parsed before any error is looked at; the leftmost failing one is
    // reported.
    for (auto const* error : { minutes ? nullptr : &minutes.error(), hours ? nullptr : &hours.error(),
             days ? nullptr : &days.error(), months ? nullptr : &months.error(), weekdays ? nullptr : &weekdays.error() })
        if (error)
            return std::unexpected(*error);
    schedule.m_minutes = *minutes;
    schedule.m_hours = *hours;
    schedule.m_days = *days;
    schedule.m_months = *months;
    for (unsigned day = 0; day < 7; ++day)
        schedule.m_weekdays[day] = (*weekdays)[day];
    if ((*weekdays)[7])
        schedule.m_weekdays.set(0);
    schedule.m_days_restricted = restricted(fields[at + 2]);
    schedule.m_weekdays_restricted = restricted(fields[at + 4]);
    return schedule;
}

bool CronSchedule::day_matches(int year, unsigned month, unsigned day) const
{
    using namespace std::chrono;
    unsigned const weekday = std::chrono::weekday(sys_days(std::chrono::year(year) / std::chrono::month(month) / std::chrono::day(day))).c_encoding();
    bool const by_day = m_days[day];
    bool const by_weekday = m_weekdays[weekday];
    // With both day fields restricted either may match: "0 0 13 * 5" fires on the 13th and on
    // Fridays. Otherwise both must match, and a plain `*` accepts any day, so "0 0 * * 5" means
    // Fridays.
    if (m_days_restricted && m_weekdays_restricted)
        return by_day || by_weekday;
    return by_day && by_weekday;
}

std::optional<CronSchedule::TimePoint> CronSchedule::next_after(TimePoint after, CronZone zone) const
{
    using namespace std::chrono;
    // `floor` rounds down before 1970 too, where a plain cast would round towards zero. Starting
    // one second later keeps the result strictly after `after`.
    std::time_t const after_seconds = static_cast<std::time_t>(floor<seconds>(after).time_since_epoch().count());
    Civil c = civil_of(after_seconds + 1, zone);
    // Bounds the search for dates that never come, such as 30 February.
    int const last_year = c.year + 100;

    // Walks the wall clock forward field by field, from the largest unit down: a field that does
    // not match moves on to its next value and resets every smaller field.
    auto next_month = [&] {
        c.day = 1, c.hour = c.minute = c.second = 0;
        if (++c.month > 12)
            c.month = 1, ++c.year;
    };
    auto next_day = [&] {
        c.hour = c.minute = c.second = 0;
        if (++c.day > days_in(c.year, c.month))
            next_month();
    };
    auto next_hour = [&] {
        c.minute = c.second = 0;
        if (++c.hour > 23)
            c.hour = 0, next_day();
    };
    auto next_minute = [&] {
        c.second = 0;
        if (++c.minute > 59)
            c.minute = 0, next_hour();
    };
    auto next_second = [&] {
        if (++c.second > 59)
            c.second = 0, next_minute();
    };

    // A move can carry into larger fields, so each round tests again from the month down. For "0 0
    // 1 1 *" from 15 March 2024, ten month moves lead to 1 January 2025 at 00:00:00, where all
    // fields match.
    while (c.year <= last_year) {
        if (!m_months[c.month])
            next_month();
        else if (!day_matches(c.year, c.month, c.day))
            next_day();
        else if (!m_hours[c.hour])
            next_hour();
        else if (!m_minutes[c.minute])
            next_minute();
        else if (!m_seconds[c.second])
            next_second();
        else if (auto instant = instant_of(c, zone, after_seconds))
            return representable(*instant) ? std::optional(system_clock::from_time_t(*instant)) : std::nullopt;
        else
            next_second(); // skipped by a daylight-saving change
    }
    return std::nullopt;
}

}
