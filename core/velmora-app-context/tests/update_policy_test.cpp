/*
 * Checks the steps behind update checks: configured seconds become an interval, the interval plus
 * a jitter from the wall clock becomes the delay to the next check, and a separate decision says
 * whether the app may update itself. Exact delays are expected for fixed clock values; calls
 * without one are held to a range.
 */
#include <velmora/app_context/update_policy.h>

#include <velmora/app_context/app_config.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace velmora::app_context;
using namespace std::chrono_literals;
using std::chrono::nanoseconds;

namespace {

AppConfig with_interval(std::optional<std::uint64_t> secs)
{
    AppConfig config;
    config.update_check_interval_secs = secs;
    return config;
}

}

TEST(UpdatePolicy, CheckIntervalIsWholeSecondsOrNothing)
{
    // A null config, a missing setting and a zero all give no interval, so zero never turns into a
    // wait of no length.
    EXPECT_EQ(update::check_interval(nullptr), std::nullopt);
    auto const absent = with_interval(std::nullopt);
    auto const zero = with_interval(0);
    auto const hour = with_interval(3600);
    EXPECT_EQ(update::check_interval(&absent), std::nullopt);
    EXPECT_EQ(update::check_interval(&zero), std::nullopt);
    EXPECT_EQ(update::check_interval(&hour), nanoseconds(3600s));
}

// A u64 second count does not fit a nanosecond duration: it saturates rather than wrapping
// into a tiny or negative interval that would make the checker run continuously.
TEST(UpdatePolicy, HugeIntervalsSaturate)
{
    // 9'223'372'037 is the first count to overflow: times 10^9 it passes the signed 64-bit limit
    // of 9'223'372'036'854'775'807, while one second less, checked below, still fits.
    for (std::uint64_t secs : { std::uint64_t { 9'223'372'037 }, std::uint64_t { 1 } << 63, std::numeric_limits<std::uint64_t>::max() }) {
        SCOPED_TRACE(secs);
        auto const config = with_interval(secs);
        auto const interval = update::check_interval(&config);
        ASSERT_TRUE(interval);
        EXPECT_EQ(*interval, nanoseconds::max());
        // Adding jitter to the largest duration must saturate as well.
        EXPECT_EQ(update::next_check_delay(*interval, 999'999'999ns), nanoseconds::max());
        EXPECT_GE(update::next_check_delay(*interval), *interval);
    }
    auto const largest_exact = with_interval(9'223'372'036);
    EXPECT_EQ(update::check_interval(&largest_exact), nanoseconds(9'223'372'036s));
}

TEST(UpdatePolicy, DelayAddsJitterBelowATenth)
{
    struct Case {
        nanoseconds interval, wall_clock, delay;
    };
    // The jitter is the clock's sub-second nanosecond count modulo a tenth of the interval in
    // milliseconds, taken as milliseconds. For 100ms the tenth is 10, and 7000003 mod 10 = 3 gives
    // 103ms; for 5ms the tenth rounds down to 0.
    Case const cases[] = {
        { 3600s, 0ns, 3600s },                                   // no sub-second part: no jitter
        { 3600s, 1'700'000'000s + 999'999'999ns, 3600s + 279'999ms }, // 999999999 mod 360000
        { 3600s, 123'456'789ns, 3600s + 336'789ms },               // 123456789 mod 360000
        { 3600s, -5s, 3600s },                                     // before the epoch
        { 5ms, 999'999'999ns, 5ms },                               // span 0: unchanged
        { 100ms, 7'000'000ns, 100ms },                             // 7000000 mod 10
        { 100ms, 7'000'003ns, 103ms },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.interval.count());
        SCOPED_TRACE(c.wall_clock.count());
        EXPECT_EQ(update::next_check_delay(c.interval, c.wall_clock), c.delay);
    }
    for (int i = 0; i < 50; ++i) {
        auto const delay = update::next_check_delay(3600s);
        EXPECT_GE(delay, nanoseconds(3600s));
        // The bound is exclusive: a remainder by 360000 is at most 359999 ms.
        EXPECT_LT(delay, nanoseconds(3960s));
    }
}

TEST(UpdatePolicy, DelayNeverLetsACheckerSpin)
{
    EXPECT_EQ(update::next_check_delay(0ns), update::MIN_CHECK_DELAY);
    EXPECT_EQ(update::next_check_delay(-1s), update::MIN_CHECK_DELAY);
    // Without this, the checks above would also pass with a floor of zero.
    EXPECT_GT(update::MIN_CHECK_DELAY, 0ns);
}

TEST(UpdatePolicy, SelfUpdateFollowsThePlatformChannelFirst)
{
    struct Case {
        std::optional<UpdateChannel> global;
        std::map<std::string, UpdateChannel> per_platform;
        bool from_store;
        bool allowed;
    };
    // A macos entry overrides the global channel both ways, while a windows entry changes nothing
    // here. A store install is refused even on the Direct channel.
    Case const cases[] = {
        { std::nullopt, {}, false, true },
        { UpdateChannel::Direct, { { "macos", UpdateChannel::Store } }, false, false },
        { UpdateChannel::Store, { { "macos", UpdateChannel::Direct } }, false, true },
        { std::nullopt, { { "windows", UpdateChannel::Store } }, false, true },
        { UpdateChannel::Store, {}, false, false },
        { UpdateChannel::Direct, {}, true, false },
    };
    for (auto const& c : cases) {
        AppConfig config;
        config.update_channel = c.global;
        config.update_channels = c.per_platform;
        EXPECT_EQ(update::self_update_allowed(&config, c.from_store), c.allowed);
    }
    EXPECT_TRUE(update::self_update_allowed(nullptr, false));
    EXPECT_FALSE(update::self_update_allowed(nullptr, true));
}
