#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/log_builder.h>
#include <velmora/log/log_manager.h>
#include <velmora/log/plain.h>
#include <velmora/log/structured.h>
#include <velmora/log/tracing_layer.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/start/logging.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <unistd.h>

namespace velmora::logging {

using log::LogLevel;
using log::LogMessage;
using log::LogTag;

namespace {

// The target of mini-app logic logs; their lines leave it out, the tag says as much.
constexpr std::string_view NYAPP_TARGET = "velmora.nyapp";

// Read and written without a lock: a reader sees the old or the new value, and the two are
// not updated together.
std::atomic<LogLevel> g_host_level { LogLevel::Info };
std::atomic<bool> g_level_pinned { false };
std::atomic<bool> g_tracing_subscriber_ready { false };

// The plain facade's logger: every line it is given becomes a "Native" record.
class SdkLogger final : public log::plain::Logger {
public:
    // The facade's global maximum does the filtering.
    bool enabled(log::plain::Level, std::string_view) const override { return true; }
    void log(log::plain::Record const& record) override
    {
        log::new_log_message(LogTag::Native, record.message)
            .with_level(log::plain::to_log_level(record.level))
            .with_target(record.target);
    }
    void flush() override { }
};

void set_host_level(LogLevel level)
{
    g_host_level.store(level, std::memory_order_relaxed);
    log::plain::set_max_level(log::plain::filter_for(level));
}

void decide_host_level()
{
    if (g_level_pinned.load(std::memory_order_relaxed))
        return;
    char const* value = std::getenv("VELMORA_LOG_LEVEL");
    if (auto level = value ? parse_log_level(value) : std::nullopt) {
        g_host_level.store(*level, std::memory_order_relaxed);
        g_level_pinned.store(true, std::memory_order_relaxed);
        return;
    }
    g_host_level.store(nyapp::dev_session_active() ? LogLevel::Debug : LogLevel::Info, std::memory_order_relaxed);
}

void install_tracing_subscriber()
{
    if (g_tracing_subscriber_ready.load(std::memory_order_acquire))
        return;
    // When someone else installed a default subscriber first, theirs stays and ours is dropped.
    if (log::structured::set_default_subscriber(std::make_shared<log::LogTracingLayer>()))
        g_tracing_subscriber_ready.store(true, std::memory_order_release);
}

void install_sdk_logger()
{
    // Never freed: threads may still log while the process exits.
    static auto* logger = new SdkLogger();
    if (log::plain::set_logger(*logger))
        log::plain::set_max_level(log::plain::filter_for(g_host_level.load(std::memory_order_relaxed)));
}

// Every line of a record after its first begins with this: a message's own line breaks (an
// error's stack, frame after frame) are read as lines, and none of them can pass for a record
// of its own, which begins with its time.
constexpr std::string_view CONTINUATION = "    ";

// Other control characters would let a message forge a line that looks like another record,
// or drive the terminal; they are shown escaped instead.
void append_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        auto const byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += '\n';
            out += CONTINUATION;
        } else if (c == '\r')
            out += "\\r";
        else if ((byte < 0x20 && c != '\t') || byte == 0x7F)
            fmt::format_to(std::back_inserter(out), "\\x{:02x}", byte);
        else
            out += c;
    }
}

void append_utc_time(std::string& out, std::int64_t millis)
{
    std::time_t const seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc {};
    gmtime_r(&seconds, &utc);
    fmt::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", utc.tm_year + 1900,
        utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis % 1000);
}

bool present(std::optional<std::string> const& text) { return text && !text->empty(); }

}

void init()
{
    static std::once_flag done;
    std::call_once(done, [] {
        decide_host_level();
        log::LogManager::init([](LogMessage const& record) { platform_logger().write(record); });
        install_tracing_subscriber();
        install_sdk_logger();
        // Tasks of the host executor that end with an exception are reported as errors.
        base::set_task_failure_reporter(
            [](std::string const& text) { VELMORA_LOG_ERROR("velmora::task", "{}", text); });
    });
}

void set_log_level(int level)
{
    auto const parsed = log::log_level_from_int(level);
    if (!parsed)
        return;
    g_level_pinned.store(true, std::memory_order_relaxed);
    set_host_level(*parsed);
}

bool host_log_enabled(int level)
{
    auto const parsed = log::log_level_from_int(level);
    return parsed && *parsed >= g_host_level.load(std::memory_order_relaxed);
}

bool forward_host_log(int level, std::string_view target, std::string_view appid, std::string_view path,
    std::string_view message)
{
    auto const parsed = log::log_level_from_int(level);
    if (!parsed || *parsed < g_host_level.load(std::memory_order_relaxed))
        return false;
    if (log::LogManager::get()) {
        log::new_log_message(LogTag::Native, message)
            .with_level(*parsed)
            .with_target(target)
            .with_appid(appid)
            .with_path(path);
        return true;
    }
    // Before the set-up there is nowhere to fan out to; the line still reaches the platform log.
    auto record = LogMessage::make(LogTag::Native, message);
    record.level = *parsed;
    record.target = std::string(target);
    if (!appid.empty())
        record.appid = std::string(appid);
    if (!path.empty())
        record.path = std::string(path);
    platform_logger().write(record);
    return true;
}

LogLevel host_log_level() { return g_host_level.load(std::memory_order_relaxed); }

bool level_pinned() { return g_level_pinned.load(std::memory_order_relaxed); }

std::optional<LogLevel> parse_log_level(std::string_view value)
{
    if (!base::is_valid_utf8(value))
        return std::nullopt;
    auto const word = base::to_ascii_lower(base::trim(value));
    if (word == "verbose" || word == "trace")
        return LogLevel::Trace;
    if (word == "debug")
        return LogLevel::Debug;
    if (word == "info")
        return LogLevel::Info;
    if (word == "warn" || word == "warning")
        return LogLevel::Warn;
    if (word == "error")
        return LogLevel::Error;
    return std::nullopt;
}

std::string platform_message(LogMessage const& record)
{
    std::string line;
    line.reserve(record.message.size() + 64);
    line += '[';
    line += log::log_tag_name(record.tag);
    if (present(record.appid)) {
        line += ':';
        line += *record.appid;
    }
    if (present(record.path)) {
        line += ':';
        line += *record.path;
    }
    line += ']';
    if (present(record.target) && *record.target != NYAPP_TARGET) {
        line += '[';
        line += *record.target;
        line += ']';
    }
    line += ' ';
    line += record.message;

    if (line.find('\0') == std::string::npos)
        return line;
    std::string shown;
    shown.reserve(line.size() + 16);
    for (char c : line) {
        if (c == '\0')
            shown += "(null)";
        else
            shown += c;
    }
    return shown;
}

std::string platform_line(LogMessage const& record)
{
    auto const message = platform_message(record);
    std::string line;
    line.reserve(message.size() + 32);
    append_utc_time(line, record.timestamp);
    fmt::format_to(std::back_inserter(line), " {:<5} ", log::log_level_word(record.level));
    append_escaped(line, message);
    line += '\n';
    return line;
}

bool platform_type_enabled(LogLevel level, LogLevel host_level)
{
    return level >= LogLevel::Info || host_level <= LogLevel::Debug;
}

PlatformLogger::PlatformLogger(int fd)
    : m_fd(fd)
{
}

void PlatformLogger::write(LogMessage const& record) const
{
    if (!platform_type_enabled(record.level, g_host_level.load(std::memory_order_relaxed)))
        return;
    std::string line;
    try {
        line = platform_line(record);
    } catch (...) {
        return; // out of memory: the platform log is fire-and-forget
    }
    // One write per line keeps concurrent lines whole; the loop only finishes a write that a
    // signal or a full pipe cut short.
    std::string_view rest = line;
    while (!rest.empty()) {
        auto const written = ::write(m_fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

PlatformLogger const& platform_logger()
{
    static auto* logger = new PlatformLogger(STDERR_FILENO);
    return *logger;
}

}
