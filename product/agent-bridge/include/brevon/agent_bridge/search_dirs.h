#pragma once

// The directories agent programs are looked for in, computed afresh for each locate request:
// PATH, the folders installers commonly use, nvm's node versions, and the roots of the search
// inside applications.

#include <brevon/agent_bridge/locate.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace brevon::agent_bridge::locate {

struct BaseDirs {
    std::vector<fs::path> path;
    std::vector<fs::path> extra;
    Roots roots;
};

// Reads an environment variable; none when it is unset.
using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
std::optional<std::string> process_env(std::string_view name);

// HOME when it is set and not empty.
std::optional<fs::path> home_dir(EnvReader const& env = process_env);
// Without empty paths and without repeats (trailing separators ignored); first ones stay.
std::vector<fs::path> dedup(std::vector<fs::path> const& paths);
BaseDirs base_dirs(EnvReader const& env = process_env);
// PATH, then the login shell's directories when known, then the well-known ones, once each.
std::vector<fs::path> search_dirs(BaseDirs const& base, std::optional<std::vector<fs::path>> const& login = std::nullopt);

}
