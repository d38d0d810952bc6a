#pragma once

// Where the supported agent programs live on this machine and how a found one is started:
// directly, through a Node.js interpreter, or as a command-interpreter shim.

#include <brevon/agent_bridge/error.h>

#include <velmora/json/value.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace brevon::agent_bridge::locate {

namespace fs = std::filesystem;

struct Program {
    std::string_view name;
    std::string_view version_args;
    std::span<std::string_view const> app_bundles;
    std::span<std::string_view const> app_folders;
    std::span<std::string_view const> managed_dirs;

    // The table record named exactly `name`.
    static Program const* parse(std::string_view name);
    // The supported programs, in table order.
    static std::span<Program const> all();
};

struct Native {
    fs::path exe;
    bool operator==(Native const&) const = default;
};
struct Node {
    fs::path node;
    fs::path script;
    bool operator==(Node const&) const = default;
};
struct Cmd {
    fs::path cmd;
    bool operator==(Cmd const&) const = default;
};
using Launcher = std::variant<Native, Node, Cmd>;

enum class Source : unsigned char { Path, App, Managed };

struct Located {
    fs::path exe;
    std::vector<fs::path> path_prepend;
    Launcher launcher;
    Source source = Source::Path;
    bool operator==(Located const&) const = default;
};

// What the user's login shell adds: its PATH directories that exist, and the allow-listed
// variables it had that this process lacks, in the shell's order.
struct LoginEnv {
    std::vector<fs::path> dirs;
    std::vector<std::pair<std::string, std::string>> extra_env;
    bool operator==(LoginEnv const&) const = default;
};

// How one found program is started: its executable and launcher, the PATH its child gets and
// the login shell's extra variables.
struct Resolved {
    fs::path exe;
    std::optional<std::string> path;
    std::vector<std::pair<std::string, std::string>> env;
    Launcher launcher;
};

// The roots of the search inside applications and managed installations.
struct Roots {
    std::vector<fs::path> app_dirs;
    std::optional<fs::path> local_app_data;
    std::optional<fs::path> home;
};

velmora::json::Value launcher_to_json(Launcher const& launcher);
std::expected<Launcher, std::string> launcher_from_json(velmora::json::Value const& value);
std::string_view source_name(Source source);
std::optional<Source> source_from_name(std::string_view name);

// A regular file (links followed) with any execute bit.
bool is_executable(fs::path const& path);
// The path's text with invalid UTF-8 replaced.
std::string display(fs::path const& path);

std::optional<fs::path> find_in(std::span<fs::path const> dirs, std::string_view name);
std::optional<fs::path> find_embedded(fs::path const& dir, std::string_view name);
std::expected<Located, AgentError> locate_path(fs::path const& path, std::span<fs::path const> dirs);
std::expected<Located, AgentError> locate_any(Program const& program, std::span<fs::path const> dirs, Roots const& roots);

// Verbatim prefixes of another platform's paths, removed from working directories.
std::string strip_verbatim(std::string_view path);

}
