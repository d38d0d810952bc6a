#pragma once

// What a running process holds, read from /proc: its threads, its open descriptors, the web
// processes below it (WebKit's web content processes, at any depth) and its memory. For tests
// and benchmarks that open and close things many times and look that the counts come back.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>

namespace velmora::testing {

struct ProcessCounts {
    std::size_t threads = 0;
    std::size_t descriptors = 0;
    std::size_t web_processes = 0;
    std::size_t network_processes = 0; // WebKit's, one for each web context in use
    std::uint64_t rss_kib = 0;
    std::uint64_t pss_kib = 0; // of the process and every process below it
    // The engine's shared pixel buffers mapped by the process, and by its web processes
    // together: a view shown holds a few; one more for each time a view was shown is kept.
    std::size_t engine_buffers = 0;
    std::size_t web_engine_buffers = 0;
};

namespace process_counts_detail {

inline std::size_t entries(std::filesystem::path const& dir)
{
    std::error_code error;
    std::size_t count = 0;
    for (std::filesystem::directory_iterator it(dir, error), end; !error && it != end; it.increment(error))
        ++count;
    return count;
}

// A "Name: value kB" line of a /proc status-like file; 0 when absent.
inline std::uint64_t kib_field(std::filesystem::path const& file, std::string const& name)
{
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (line.starts_with(name + ":"))
            return std::strtoull(line.c_str() + name.size() + 1, nullptr, 10);
    return 0;
}

// Every process below `root`, by walking the parent links of /proc/<pid>/stat; with its name.
inline std::map<pid_t, std::string> descendants(pid_t root)
{
    std::map<pid_t, std::pair<pid_t, std::string>> all;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        auto const name = it->path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(it->path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
        auto const open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        all[pid_t(std::atoi(name.c_str()))] = { parent, stat.substr(open + 1, close - open - 1) };
    }
    std::map<pid_t, std::string> below;
    std::set<pid_t> frontier { root };
    while (!frontier.empty()) {
        std::set<pid_t> next;
        for (auto const& [pid, entry] : all)
            if (frontier.contains(entry.first) && !below.contains(pid)) {
                below[pid] = entry.second;
                next.insert(pid);
            }
        frontier = std::move(next);
    }
    return below;
}

// How many of the process's mappings are the engine's shared memory ("WebKitSharedMemory").
inline std::size_t engine_buffers(pid_t pid)
{
    std::ifstream in(std::filesystem::path("/proc") / std::to_string(pid) / "maps");
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);)
        count += line.find("WebKitSharedMemory") != std::string::npos;
    return count;
}

}

using process_counts_detail::descendants;
using process_counts_detail::engine_buffers;

inline ProcessCounts process_counts(pid_t pid)
{
    using namespace process_counts_detail;
    auto const proc = std::filesystem::path("/proc") / std::to_string(pid);
    ProcessCounts counts;
    counts.threads = entries(proc / "task");
    counts.descriptors = entries(proc / "fd");
    counts.rss_kib = kib_field(proc / "status", "VmRSS");
    counts.pss_kib = kib_field(proc / "smaps_rollup", "Pss");
    counts.engine_buffers = engine_buffers(pid);
    for (auto const& [child, name] : descendants(pid)) {
        // The kernel keeps 15 bytes of a thread's name: "WebKitWebProcess" is cut short.
        if (name.starts_with("WebKitWebProces")) {
            ++counts.web_processes;
            counts.web_engine_buffers += engine_buffers(child);
        } else if (name.starts_with("WebKitNetworkPr")) {
            ++counts.network_processes;
        }
        counts.pss_kib += kib_field(std::filesystem::path("/proc") / std::to_string(child) / "smaps_rollup", "Pss");
    }
    return counts;
}

// The counts once they have held still for a second (web processes take a moment to end), or
// the last ones after `limit`.
inline ProcessCounts settled_process_counts(pid_t pid, std::chrono::seconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    auto last = process_counts(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        auto const now = process_counts(pid);
        if (now.threads == last.threads && now.descriptors == last.descriptors && now.web_processes == last.web_processes
            && now.network_processes == last.network_processes)
            return now;
        last = now;
    }
    return last;
}

// The counts once they are back near `before` (no more web or network processes, at most
// `threads` more threads and `descriptors` more descriptors), or the last ones after `limit`:
// the last web processes end a while after their views.
inline ProcessCounts counts_back_near(
    pid_t pid, ProcessCounts const& before, std::size_t threads, std::size_t descriptors, std::chrono::seconds limit)
{
    auto const near = [&](ProcessCounts const& now) {
        return now.web_processes <= before.web_processes && now.network_processes <= before.network_processes
            && now.threads <= before.threads + threads && now.descriptors <= before.descriptors + descriptors;
    };
    auto const deadline = std::chrono::steady_clock::now() + limit;
    auto now = process_counts(pid);
    while (!near(now) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        now = process_counts(pid);
    }
    return now;
}

inline std::string describe(ProcessCounts const& counts)
{
    return std::to_string(counts.threads) + " threads, " + std::to_string(counts.descriptors) + " descriptors, "
        + std::to_string(counts.web_processes) + " web processes, " + std::to_string(counts.network_processes)
        + " network processes, RSS " + std::to_string(counts.rss_kib / 1024)
        + " MiB, PSS " + std::to_string(counts.pss_kib / 1024) + " MiB, engine buffers "
        + std::to_string(counts.engine_buffers) + " (web processes " + std::to_string(counts.web_engine_buffers) + ")";
}

}
