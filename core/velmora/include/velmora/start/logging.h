#pragma once

// Connects the log component to the process: decides the host log level, creates the log
// manager with a sink that writes every record to the platform log (standard error here),
// installs the log layer as the structured facade's default subscriber and the core's logger
// as the plain facade's logger. Also the level operations the user-interface layer reaches.

#include <velmora/log/log_message.h>

#include <optional>
#include <string>
#include <string_view>

namespace velmora::logging {

// The one-time set-up; the core's initialisation entry calls it before anything else. Later
// calls do nothing. VELMORA_LOG_LEVEL ("verbose"/"trace", "debug", "info", "warn"/"warning",
// "error", any case, white space ignored) pins the host level; without it the level is debug
// in a development session and info otherwise, and stays unpinned.
void init();

// Sets and pins the host level (0 trace .. 4 error) and the plain facade's maximum to match.
// Values outside 0..4 are ignored.
void set_log_level(int level);
// Whether records of that level (0..4) are recorded; false outside 0..4.
bool host_log_enabled(int level);
// Records a line from the user-interface layer with the tag "Native" when its level (0..4) is
// at or above the host level; returns whether it was recorded. Before init the line goes
// straight to the platform log.
bool forward_host_log(int level, std::string_view target, std::string_view appid, std::string_view path,
    std::string_view message);

log::LogLevel host_log_level();
bool level_pinned();

// The level a VELMORA_LOG_LEVEL value names, or none for an unrecognised or non-UTF-8 value.
std::optional<log::LogLevel> parse_log_level(std::string_view value);

// The platform log's own text of a record: "[Tag:appid:path][target] message", the app id and
// path parts only when present, the target part unless it is "velmora.nyapp" (mini-app logic),
// and every NUL shown as "(null)".
std::string platform_message(log::LogMessage const& record);

// The full line written to standard error: UTC time with milliseconds, the level word, the
// platform message with line breaks and other control characters escaped (one record never
// spans or forges lines), and a line feed.
//     2026-12-16T04:06:10.123Z INFO  [Native][velmora::bootstrap] message
std::string platform_line(log::LogMessage const& record);

// Whether the platform log takes a record of `level` while the host level is `host_level`:
// trace and debug records only when the host level is debug or trace.
bool platform_type_enabled(log::LogLevel level, log::LogLevel host_level);

// The platform log: one line per record on a file descriptor (standard error for the
// process's own), each written with a single write so that concurrent lines never mix.
class PlatformLogger {
public:
    explicit PlatformLogger(int fd);
    // Any thread; takes no lock.
    void write(log::LogMessage const& record) const;

private:
    int m_fd;
};

// The process's platform log on standard error, created on first use.
PlatformLogger const& platform_logger();

}
