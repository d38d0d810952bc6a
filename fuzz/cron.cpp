// Cron expressions: parsing, and the next occurrence from any instant the clock can hold, in
// UTC and in a local zone with daylight-saving changes. A slow expression shows as a timeout.
//
// Input: eight bytes of start time, one byte of zone, then the expression.

#include "fuzz_support.h"

#include <velmora/script/platform/cron.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

using namespace velmora;
using namespace std::chrono;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A zone that springs forward and falls back, so that local time meets both changes.
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const raw = input.u64();
    auto const zone = (input.byte() & 1) ? script::CronZone::Utc : script::CronZone::Local;
    auto const expression = input.remaining();

    auto schedule = script::CronSchedule::parse(expression);
    if (!schedule) {
        FUZZ_CHECK(schedule.error().name == "TypeError", "a refusal that is not a TypeError: " + schedule.error().message);
        return 0;
    }
    // Any whole second the clock can hold, most of them within a few centuries of now.
    using TimePoint = script::CronSchedule::TimePoint;
    auto const last = duration_cast<seconds>(TimePoint::duration::max()).count();
    auto const offset = static_cast<std::int64_t>(raw % static_cast<std::uint64_t>(2 * last)) - last;
    auto const after = TimePoint(duration_cast<TimePoint::duration>(seconds(offset)));

    auto const next = schedule->next_after(after, zone);
    if (!next)
        return 0;
    auto const shown = [&] {
        return fuzz::printable(expression) + " after " + std::to_string(offset) + " -> "
            + std::to_string(duration_cast<seconds>(next->time_since_epoch()).count());
    };
    FUZZ_CHECK(*next > after, "an occurrence not after its start: " + shown());
    FUZZ_CHECK(*next == floor<seconds>(*next), "an occurrence between seconds: " + shown());
    if (zone == script::CronZone::Utc) {
        // Nothing matches between the start and the occurrence, so starting a second before
        // the occurrence finds it again.
        auto const again = schedule->next_after(*next - seconds(1), zone);
        FUZZ_CHECK(again == next, "the occurrence is not found again from a second before it: " + shown());
    }
    return 0;
}
