// Block coverage for libFuzzer from GCC's instrumentation.
//
// GCC instruments with calls to __sanitizer_cov_trace_pc (and the integer comparison hooks,
// which libFuzzer's engine implements itself), while libFuzzer reads coverage from inline 8-bit
// counters. This file maps each instrumented call site to a counter by hashing its return
// address and registers the counters with libFuzzer before the engine starts. The engine's own
// definition of the hook is weakened when its archive is copied into the build, so this one wins.

#include <cstddef>
#include <cstdint>

namespace {

constexpr std::size_t COUNTERS = std::size_t(1) << 16;
alignas(64) std::uint8_t g_counters[COUNTERS];

}

extern "C" {

void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

__attribute__((no_sanitize_coverage, no_sanitize("address", "undefined"))) void __sanitizer_cov_trace_pc()
{
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc ^= pc >> 17;
    pc *= 0x9E3779B97F4A7C15ull;
    ++g_counters[(pc >> 40) & (COUNTERS - 1)];
}

// GCC also traces comparisons of floating-point numbers, which libFuzzer's engine has no hook
// for; they guide nothing here.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float, float) { }
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double, double) { }

}

namespace {

__attribute__((constructor, no_sanitize_coverage)) void register_counters()
{
    __sanitizer_cov_8bit_counters_init(g_counters, g_counters + COUNTERS);
}

}
