#pragma once

// Working directories for agents: a `ny://` grant or an absolute path turned into a checked,
// canonical directory, and the default workspace $HOME/Brevon/Agent.

#include <brevon/agent_bridge/error.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brevon::agent_bridge::directory {

// Turns a `ny://` reference into a path, or refuses with the detail.
using GrantResolver = std::function<std::expected<std::filesystem::path, std::string>(std::string_view reference)>;

std::expected<std::string, AgentError> resolve(std::string_view reference, GrantResolver const& grants);
std::expected<std::string, AgentError> default_workspace(std::optional<std::filesystem::path> const& home);

}
