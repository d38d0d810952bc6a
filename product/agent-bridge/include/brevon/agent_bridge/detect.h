#pragma once

// The agent detector: which supported agent programs are installed and how one is started. It
// keeps what it found in memory and in the cache file agent-cli-cache.json, trusts a cached
// entry only while the program file is unchanged, and refreshes the login shell's environment
// in the background. One lock serialises detection, session starts and the warm-up; it is held
// across the probes, each bounded by its 3 s time-out, so callers run off the script's thread.

#include <brevon/agent_bridge/error.h>
#include <brevon/agent_bridge/locate.h>
#include <brevon/agent_bridge/search_dirs.h>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brevon::agent_bridge::detect {

namespace fs = std::filesystem;
using locate::LoginEnv;
using locate::Program;
using locate::Resolved;

struct CachedProgram {
    fs::path exe;
    locate::Launcher launcher;
    locate::Source source = locate::Source::Path;
    std::vector<fs::path> path_prepend;
    std::optional<std::uint64_t> mtime_ms;
    std::optional<std::string> version;
    bool operator==(CachedProgram const&) const = default;
};

struct ProgramStatus {
    std::string program;
    bool found = false;
    std::optional<std::string> path;
    std::optional<locate::Launcher> launcher;
    std::optional<locate::Source> source;
    std::optional<std::string> version;
    std::vector<std::string> searched;
};
// The script-facing array of status rows.
std::string to_json_text(std::vector<ProgramStatus> const& rows);

// How the machine is seen.
class Probe {
public:
    virtual ~Probe() = default;
    virtual locate::BaseDirs base_dirs() = 0;
    virtual LoginEnv login_env() = 0;
    virtual std::optional<std::string> version(Resolved const& resolved, Program const& program) = 0;
};
class SystemProbe final : public Probe {
public:
    locate::BaseDirs base_dirs() override;
    LoginEnv login_env() override;
    std::optional<std::string> version(Resolved const& resolved, Program const& program) override;
};

std::optional<std::uint64_t> mtime_ms(fs::path const& path);
Resolved resolved(fs::path const& exe, locate::Launcher const& launcher, std::vector<fs::path> const& prepend,
    std::vector<fs::path> const& dirs, std::optional<LoginEnv> const& login);

class Detector {
public:
    Detector(std::shared_ptr<Probe> probe, bool background_refill);
    ~Detector();

    // The first path set wins; without one the detector works in memory only.
    void set_cache_path(fs::path path);
    std::optional<fs::path> cache_path() const;

    std::vector<ProgramStatus> detect(std::optional<std::vector<std::string>> const& names, bool refresh);
    std::expected<Resolved, AgentError> resolve(Program const& program, std::optional<std::string> const& program_path);
    void warm_up();

    // Waits for a background refill that is under way (tests).
    void wait_for_refill();

    struct State;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

// The process-wide detector over the system probe.
Detector& global();

}
