#pragma once

// The guard of the exports that must not fail across the bridge: an unexpected failure inside
// one (an exception escaping a component) is logged as "panic in {export}" and the export gives
// its neutral answer instead.

#include <velmora/log/plain.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <utility>

namespace velmora::bridge {

// A value the two sides never agreed on (an enumeration tag past its last case) means the user
// interface and the core were built against different contracts: acting on it would do
// something neither side meant, so the process stops at once with "Unreachable".
[[noreturn]] inline void contract_broken()
{
    std::fputs("Unreachable\n", stderr);
    std::fflush(stderr);
    std::abort();
}

template<typename T, typename Body>
T guarded(std::string_view name, T neutral, Body&& body)
{
    try {
        return std::forward<Body>(body)();
    } catch (std::exception const& error) {
        VELMORA_LOG_ERROR("velmora::apple", "panic in {}: {}", name, error.what());
    } catch (...) {
        VELMORA_LOG_ERROR("velmora::apple", "panic in {}", name);
    }
    return neutral;
}

}
