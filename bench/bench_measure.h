#pragma once

// What the ratio benchmarks measure with: elapsed time, medians over rounds, the process's
// resident memory (now and its high-water mark, in bytes, from /proc), and the memory a program
// really holds: its own and that of every process below it (a web view's document lives in a
// web process the engine starts), as proportional sizes, which split pages shared between
// processes so that adding them up counts each page once. And the goal lines every benchmark
// prints its verdicts with, so that a verdict always reads its own ratio in its goal's direction.

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::bench {

using Clock = std::chrono::steady_clock;

// A field of a process's status in bytes (this process's by default); 0 when it has none.
inline std::size_t status_field(std::string_view field, std::string const& process = "self")
{
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoul(line.substr(field.size())) * 1024;
    return 0;
}
inline std::size_t resident() { return status_field("VmRSS:"); }
// The processor time a process's main thread has taken so far (user and system), in seconds;
// -1 when it cannot be read.
inline double main_thread_seconds(std::string const& process = "self")
{
    std::string const task = process == "self" ? std::to_string(::getpid()) : process;
    std::ifstream stat("/proc/" + task + "/task/" + task + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may hold spaces: the fields are counted from its end. Fields 14
    // and 15 (utime, stime) are the 12th and 13th after it.
    auto const end = line.rfind(')');
    if (end == std::string::npos)
        return -1;
    std::vector<std::string> fields;
    std::string field;
    for (char const c : line.substr(end + 2))
        if (c == ' ') {
            fields.push_back(std::move(field));
            field.clear();
        } else {
            field += c;
        }
    fields.push_back(std::move(field));
    if (fields.size() < 13)
        return -1;
    return double(std::stoull(fields[11]) + std::stoull(fields[12])) / double(::sysconf(_SC_CLK_TCK));
}
inline std::size_t peak_resident() { return status_field("VmHWM:"); }
// Starts a new high-water mark.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A goal for one figure: at most a bound (a time as a ratio of its floor's) or at least one (a
// throughput as a ratio of its floor's, a speed-up over another program). The figure is judged
// as it is printed, to two decimals, so that a line never shows "1.20x" beside a verdict taken
// from 1.197; a figure that is not a number (a failed measurement) meets no goal.
struct Goal {
    enum class Direction { AtMost, AtLeast };
    Direction direction;
    double bound;
    char const* unit = "x";

    bool met_by(double value) const
    {
        if (!std::isfinite(value))
            return false;
        double const shown = std::round(value * 100.0) / 100.0;
        return direction == Direction::AtMost ? shown <= bound : shown >= bound;
    }
};
inline constexpr Goal at_most(double bound, char const* unit = "x") { return { Goal::Direction::AtMost, bound, unit }; }
inline constexpr Goal at_least(double bound, char const* unit = "x") { return { Goal::Direction::AtLeast, bound, unit }; }

// "1.23x (goal <= 1.3x: met)": the figure and its verdict, for the end of a benchmark's line.
inline std::string judged(double value, Goal goal)
{
    char text[160];
    std::snprintf(text, sizeof text, "%.2f%s (goal %s %g%s: %s)", value, goal.unit,
        goal.direction == Goal::Direction::AtMost ? "<=" : ">=", goal.bound, goal.unit,
        goal.met_by(value) ? "met" : "NOT met"); // one way: the goal lines themselves
    return text;
}

// The round of `values` furthest from `goal`: the one to judge a goal that every round must meet.
inline double worst(std::vector<double> const& values, Goal goal)
{
    if (values.empty())
        return std::nan("");
    return goal.direction == Goal::Direction::AtMost ? *std::max_element(values.begin(), values.end())
                                                     : *std::min_element(values.begin(), values.end());
}

inline double ms_since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The proportional set size of one process in KiB; 0 when it is gone.
inline long pss_kib(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Pss:" && rollup >> value)
            return value;
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// The anonymous memory of one process (its heaps, stacks and other pages no file backs) in KiB;
// 0 when it is gone. Unlike the proportional size it does not move with what other programs on
// the machine map of the same libraries at the time.
inline long anonymous_kib(pid_t pid)
{
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    while (rollup >> key) {
        if (key == "Anonymous:" && rollup >> value)
            return value;
        rollup.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// The resident pages of the program file a process runs (its code and read-only data), in KiB;
// 0 when it is gone. How much of its own code a start leaves mapped.
inline long executable_rss_kib(pid_t pid)
{
    std::error_code error;
    auto const exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error).string();
    std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
    std::string line;
    bool ours = false;
    long total = 0;
    while (!error && std::getline(smaps, line)) {
        // A mapping's first line is "start-end perms offset device inode path"; its figures follow.
        auto const space = line.find(' ');
        if (space != std::string::npos && line.find('-') < space)
            ours = line.ends_with(" " + exe);
        else if (ours && line.starts_with("Rss:"))
            total += std::stol(line.substr(4));
    }
    return total;
}

// `root` and its descendants.
inline std::vector<pid_t> process_tree(pid_t root)
{
    std::vector<std::pair<pid_t, pid_t>> parents; // (pid, parent)
    for (auto const& entry : std::filesystem::directory_iterator("/proc")) {
        auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (command) state parent ...": the command may hold spaces and parentheses.
        auto close = line.rfind(')');
        char state = 0;
        int parent = 0;
        if (close != std::string::npos && std::sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2)
            parents.emplace_back(static_cast<pid_t>(std::stol(name)), static_cast<pid_t>(parent));
    }
    std::vector<pid_t> tree { root };
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (auto [pid, parent] : parents) {
            if (parent == tree[i])
                tree.push_back(pid);
        }
    }
    return tree;
}

// `root` and its descendants, in KiB.
inline long tree_pss_kib(pid_t root = ::getpid())
{
    long total = 0;
    for (auto pid : process_tree(root))
        total += pss_kib(pid);
    return total;
}

// What a process's address space holds, by what maps it: a file's path or a named mapping
// ("[heap]", the engine's shared memory); a malloc arena's heap (64 MiB, aligned to it: what it
// uses and the rest it keeps reserved) and a thread's stack (8 MiB below its guard page), told by
// their shape; and the rest of anonymous memory by its protection and size, so that what is only
// reserved ("---p") shows apart from what can be used. Each kind's size in KiB and its number of
// regions.
struct Mapped {
    long kib = 0;
    long regions = 0;
};
inline std::map<std::string, Mapped> mapped_by_kind(pid_t pid)
{
    struct Mapping {
        unsigned long start = 0, end = 0;
        std::string perms, name;
    };
    std::vector<Mapping> mappings;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        Mapping m;
        char perms[8] = {};
        int name_at = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*s %*s %*s %n", &m.start, &m.end, perms, &name_at) < 3)
            continue;
        m.perms = perms;
        m.name = name_at > 0 ? line.substr(std::size_t(name_at)) : std::string();
        mappings.push_back(std::move(m));
    }
    constexpr unsigned long MIB = 1024 * 1024;
    constexpr unsigned long ARENA = 64 * MIB;
    std::map<std::string, Mapped> kinds;
    auto const count = [&](std::string const& kind, unsigned long bytes) {
        kinds[kind].kib += long(bytes / 1024);
        ++kinds[kind].regions;
    };
    for (std::size_t i = 0; i < mappings.size(); ++i) {
        auto const& m = mappings[i];
        auto const* next = i + 1 < mappings.size() && mappings[i + 1].name.empty() ? &mappings[i + 1] : nullptr;
        if (!m.name.empty()) {
            count(m.name, m.end - m.start);
        } else if (m.start % ARENA == 0
            && (m.end - m.start == ARENA
                || (next && next->perms == "---p" && next->start == m.end && next->end == m.start + ARENA))) {
            count("anonymous: malloc arena heaps (64 MiB)", ARENA);
            i += m.end - m.start == ARENA ? 0 : 1;
        } else if (m.perms == "---p" && m.end - m.start == 4096 && next && next->start == m.end
            && next->end - next->start == 8 * MIB) {
            count("anonymous: thread stacks (8 MiB)", 8 * MIB + 4096);
            ++i;
        } else {
            unsigned long const size = m.end - m.start;
            char const* bucket = size < MIB ? "under 1 MiB"
                : size < 64 * MIB           ? "1 to 64 MiB"
                : size < 1024 * MIB         ? "64 MiB to 1 GiB"
                                            : "1 GiB and more";
            count("anonymous " + m.perms + ": mappings of " + bucket, size);
        }
    }
    return kinds;
}

// The kinds of mapping that grew by at least `least_kib` from `before` to `after`, largest
// growth first, one line each.
inline std::vector<std::string> mapping_growth(
    std::map<std::string, Mapped> const& before, std::map<std::string, Mapped> const& after, long least_kib)
{
    std::vector<std::pair<long, std::string>> grown;
    for (auto const& [kind, now] : after) {
        auto const found = before.find(kind);
        Mapped const then = found == before.end() ? Mapped {} : found->second;
        if (now.kib - then.kib >= least_kib)
            grown.emplace_back(now.kib - then.kib,
                std::to_string((now.kib - then.kib) / 1024) + " MiB more (" + std::to_string(then.regions) + " -> "
                    + std::to_string(now.regions) + " regions, " + std::to_string(now.kib / 1024) + " MiB): " + kind);
    }
    std::sort(grown.begin(), grown.end(), [](auto const& a, auto const& b) { return a.first > b.first; });
    std::vector<std::string> lines;
    for (auto& entry : grown)
        lines.push_back(std::move(entry.second));
    return lines;
}

// Each process of `root`'s tree: its command name and its proportional size in KiB.
inline std::vector<std::pair<std::string, long>> tree_pss_by_process(pid_t root)
{
    std::vector<std::pair<std::string, long>> sizes;
    for (auto pid : process_tree(root)) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        sizes.emplace_back(name, pss_kib(pid));
    }
    return sizes;
}

}
