#include <velmora/base/threads/set_once.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <iterator>

namespace velmora::log::plain {

namespace {
// Trivially destructible, so it stays usable by threads logging while the process exits.
constinit base::SetOnce<Logger*> g_logger;
}

bool set_logger(Logger& logger) { return g_logger.set(&logger); }

void set_max_level(LevelFilter filter)
{
    detail::max_level_value.store(static_cast<std::uint8_t>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() { return static_cast<LevelFilter>(detail::max_level_value.load(std::memory_order_relaxed)); }

void log(Level level, std::string_view target, std::string_view message)
{
    if (auto const* logger = g_logger.get())
        (*logger)->log(Record { level, target, message });
}

void vlog(Level level, std::string_view target, fmt::string_view format, fmt::format_args args)
{
    if (!g_logger.get())
        return;
    try {
        fmt::memory_buffer text;
        fmt::vformat_to(std::back_inserter(text), format, args);
        log(level, target, std::string_view(text.data(), text.size()));
    } catch (...) {
        // A log statement never throws into its caller (out of memory, or a formatter of the
        // caller's type that throws): the line is lost.
    }
}

}
