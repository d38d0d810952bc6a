/*
 * Decides whether updates are checked for, how long to wait between checks, and whether the app
 * may update itself. The overloads that lack a configuration or clock argument fetch app_config()
 * or the system time and pass it on, so the rules sit in functions that depend on their arguments
 * alone.
 */
#include <velmora/app_context/update_policy.h>

#include <velmora/app_context/access.h>

#include <limits>

namespace velmora::app_context::update {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr auto MAX_DELAY = nanoseconds::max();

}

std::optional<nanoseconds> check_interval(AppConfig const* config)
{
    if (!config || !config->update_check_interval_secs || *config->update_check_interval_secs == 0)
        return std::nullopt;
    auto const secs = *config->update_check_interval_secs;
    constexpr auto max_secs = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(MAX_DELAY).count());
    // Nanoseconds reach about 292 years; a larger count would overflow in the conversion from
    // seconds, so it is capped.
    if (secs > max_secs)
        return MAX_DELAY;
    return seconds(static_cast<seconds::rep>(secs));
}

std::optional<nanoseconds> check_interval() { return check_interval(app_config()); }

nanoseconds next_check_delay(nanoseconds interval, nanoseconds wall_clock)
{
    if (interval <= nanoseconds::zero())
        return MIN_CHECK_DELAY;
    // Both below fit: a positive nanosecond count is far from overflowing in milliseconds.
    auto const ms = static_cast<std::uint64_t>(std::chrono::duration_cast<milliseconds>(interval).count());
    // The jitter stays below a tenth of the interval. For 60 s the span is 6000, and a clock
    // fraction of 123456789 leaves 789 ms, giving 60.789 s.
    auto const span = ms / 10;
    // Under 10 ms the span is 0, and the modulo below would divide by zero.
    if (span == 0)
        return interval;
    std::uint64_t const fraction = wall_clock < nanoseconds::zero()
        ? 0
        : static_cast<std::uint64_t>(wall_clock.count() % 1'000'000'000);
    auto const jitter = nanoseconds(milliseconds(static_cast<milliseconds::rep>(fraction % span)));
    // Compared by subtraction, because the sum itself could overflow.
    if (interval > MAX_DELAY - jitter)
        return MAX_DELAY;
    return interval + jitter;
}

nanoseconds next_check_delay(nanoseconds interval)
{
    return next_check_delay(interval, std::chrono::system_clock::now().time_since_epoch());
}

bool self_update_allowed(AppConfig const* config, bool installed_from_store)
{
    if (installed_from_store)
        return false;
    if (!config)
        return true;
    std::optional<UpdateChannel> channel = config->update_channel;
    // A macos entry overrides the general channel, whichever of the two is stricter.
    if (auto const entry = config->update_channels.find("macos"); entry != config->update_channels.end())
        channel = entry->second;
    return !channel || *channel == UpdateChannel::Direct;
}

bool self_update_allowed(bool installed_from_store) { return self_update_allowed(app_config(), installed_from_store); }

}
