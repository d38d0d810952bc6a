#pragma once

// What the ratio benchmarks measure with: elapsed time, medians over rounds, and the
// process's resident memory (now and its high-water mark, in bytes, from /proc).

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

inline std::size_t status_field(std::string_view field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoul(line.substr(field.size())) * 1024;
    return 0;
}
inline std::size_t resident() { return status_field("VmRSS:"); }
inline std::size_t peak_resident() { return status_field("VmHWM:"); }
// Starts a new high-water mark.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}
