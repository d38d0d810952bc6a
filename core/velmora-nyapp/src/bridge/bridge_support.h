#pragma once

// What the bridge's own parts share: the never-wrapping identifier counters and the warning
// lines that name a page.

#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/bridge/page_bridge.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace velmora::nyapp::bridge {

// Counters that hand out identifiers must never wrap: a reused id would let a stale frame
// pass for a current one. Running out is a broken invariant, not an error to recover from.
[[noreturn]] inline void fatal(std::string_view message)
{
    log::new_log_message(log::LogTag::Native, std::string(message)).with_level(log::LogLevel::Error);
    std::fputs(std::string(message).append("\n").c_str(), stderr);
    std::abort();
}

// The counter's value, raised by one; `exhausted` is the fatal message at the end of its range.
inline std::uint64_t take_counter(std::atomic<std::uint64_t>& counter, std::string_view exhausted)
{
    auto value = counter.load();
    do {
        if (value == std::numeric_limits<std::uint64_t>::max())
            fatal(exhausted);
    } while (!counter.compare_exchange_weak(value, value + 1));
    return value;
}

// A warning line with the page's app id and path attached.
inline void warn_for_page(std::string message, NyApp const* app, BridgePage const& page)
{
    log::new_log_message(log::LogTag::Native, std::move(message))
        .with_level(log::LogLevel::Warn)
        .with_appid(app ? std::optional<std::string_view>(app->appid()) : std::nullopt)
        .with_path(page.bridge_path());
}

}
