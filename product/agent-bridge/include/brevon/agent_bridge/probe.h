#pragma once

// The two probes that start a child process to learn about the machine: the user's login shell
// (its PATH and allow-listed proxy and tool variables) and an agent program's version. Each gives
// up after 3 s and kills what it started.

#include <brevon/agent_bridge/locate.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace brevon::agent_bridge::locate {

inline constexpr auto PROBE_TIMEOUT = std::chrono::seconds(3);
inline constexpr std::string_view ENV_MARKER = "__BREVON_AGENT_ENV__";

// The kept variables the login shell printed after the last marker, in its order.
std::vector<std::pair<std::string, std::string>> parse_login_output(std::string_view output);
// The shell to ask: SHELL when it is an absolute path to an existing file, else "/bin/zsh".
std::string login_shell();
std::vector<std::pair<std::string, std::string>> login_shell_env();
// The shell's PATH directories that exist, and the kept variables this process lacks.
LoginEnv login_env_from(std::vector<std::pair<std::string, std::string>> const& pairs);
LoginEnv login_env();
std::optional<std::string> probe_version(Resolved const& resolved, std::vector<std::string> const& args);

}
