#pragma once

// How often the host application looks for updates of itself, and whether it may install
// them on its own. Answers come from the installed configuration; with none installed they
// take their "no configuration" values.

#include <chrono>
#include <optional>

namespace velmora::app_context {
struct AppConfig;
}

namespace velmora::app_context::update {

// The configured updateCheckIntervalSecs; nothing when absent, 0 or not configured. Intervals
// beyond what a nanosecond count holds (about 292 years) saturate at its largest value.
std::optional<std::chrono::nanoseconds> check_interval();
std::optional<std::chrono::nanoseconds> check_interval(AppConfig const* config);

// The interval plus a jitter below a tenth of it (whole milliseconds), taken from the wall
// clock's sub-second part, so that many clients do not check in step. Intervals below 10 ms
// come back unchanged; a zero or negative interval comes back as MIN_CHECK_DELAY so that a
// loop sleeping this delay never spins; the sum saturates instead of overflowing.
inline constexpr std::chrono::nanoseconds MIN_CHECK_DELAY = std::chrono::milliseconds(1);
std::chrono::nanoseconds next_check_delay(std::chrono::nanoseconds interval);
// The same with the wall clock given as time since the Unix epoch (negative: before it).
std::chrono::nanoseconds next_check_delay(std::chrono::nanoseconds interval, std::chrono::nanoseconds wall_clock);

// Whether the running copy may download and install its own updates: never when installed
// from the application store; otherwise unless the channel ("macos" entry of updateChannels,
// else updateChannel) is "store".
bool self_update_allowed(bool installed_from_store);
bool self_update_allowed(AppConfig const* config, bool installed_from_store);

}
