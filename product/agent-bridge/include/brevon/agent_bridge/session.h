#pragma once

// Agent sessions: one agent program running as a child of the application for a mini-app,
// its output collected into a bounded event queue that the mini-app drains with a long-poll,
// lines written to its standard input or to a channel of its tool relay, and its stopping.
// Every session lives in one process-wide registry under an id made here.

#include <brevon/agent_bridge/error.h>
#include <brevon/agent_bridge/locate.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace brevon::agent_bridge::session {

inline constexpr std::size_t MAX_EVENTS = 8192;
inline constexpr std::uint64_t MAX_BUFFER_BYTES = 33'554'432;
inline constexpr std::size_t MAX_STDOUT_LINE = 16'777'216;
inline constexpr std::size_t MAX_STDERR_TEXT = 65'536;
inline constexpr std::size_t MAX_SEND_LINE = 1'048'576;
inline constexpr unsigned MAX_LIVE_SESSIONS = 4;

struct Line {
    std::string line;
};
struct Stderr {
    std::string text;
};
struct Exit {
    std::optional<int> code;
    std::optional<std::string> signal;
    std::uint64_t at_ms = 0;
};
struct Overflow {
    std::uint64_t dropped = 0;
};
struct Error {
    std::string message;
};
struct Mcp {
    std::string channel;
    std::string line;
};
struct McpConnection {
    std::string channel;
    bool connected = false;
};
using ProcEvent = std::variant<Line, Stderr, Exit, Overflow, Error, Mcp, McpConnection>;

struct ReadResult {
    std::vector<ProcEvent> events;
    bool closed = false;
};
// {"events": [...], "closed": ...}, each event's "kind" first.
std::string to_json_text(ReadResult const& result);
std::string event_json_text(ProcEvent const& event);

struct SpawnOptions {
    locate::Program const* program = nullptr;
    std::vector<std::string> args;
    std::string cwd;
    std::optional<std::string> program_path;
    std::optional<std::string> label;
    bool mcp = false;
    std::map<std::string, std::optional<std::string>> env;
    // Told of each line the tool relay receives (the session's id, the channel, the line), on
    // the relay's thread, before the line is queued for the caller.
    std::function<void(std::string const&, std::string const&, std::string const&)> relayed;
};

struct McpServer {
    std::string name;
    std::string command;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
};

struct SessionInfo {
    std::string id;
    std::optional<std::string> label;
    std::string program;
    std::uint32_t pid = 0;
    std::string cwd;
    std::uint64_t started_at_ms = 0;
    std::optional<McpServer> mcp;
};
// {"name", "command", "args", "env": [{"name", "value"}, ...]}.
std::string mcp_json_text(McpServer const& server);

struct ReadOptions {
    std::optional<double> timeout_ms;
    std::optional<double> max;
};
struct KillOptions {
    std::optional<double> grace_ms;
};

// The identity of one script context in the registry; never reused.
using Owner = std::uint64_t;
Owner next_owner();

// How a program is turned into a start description; the detector's resolve at start-up, a plain
// search of the current search directories until then.
using Resolver = std::function<std::expected<locate::Resolved, AgentError>(
    locate::Program const& program, std::optional<std::string> const& program_path)>;
void set_resolver(Resolver resolver);

std::expected<SessionInfo, AgentError> spawn_for(std::optional<Owner> owner, SpawnOptions const& options);

// Takes queued events, waiting up to the time-out for one; `done` runs once, on whatever thread
// delivers (the caller's when events are queued already). Never blocks the caller.
using ReadDone = std::move_only_function<void(std::expected<ReadResult, AgentError>)>;
void read(std::string const& id, ReadOptions const& options, ReadDone done);
// The same, waiting on the calling thread.
std::expected<ReadResult, AgentError> read_wait(std::string const& id, ReadOptions const& options);

std::expected<void, AgentError> check_line(std::string_view line);
// These block until done (a full pipe, a grace period): run them off the script's thread.
std::expected<void, AgentError> send(std::string const& id, std::string_view line);
std::expected<void, AgentError> send_mcp(std::string const& id, std::string const& channel, std::string_view line);
std::expected<void, AgentError> kill(std::string const& id, KillOptions const& options);
void dispose(std::string const& id);
void dispose_ids(std::vector<std::string> const& ids);

// A torn-down script context: its owner is retired (later spawns for it fail) and the ids of its
// sessions are answered for disposal.
std::vector<std::string> retire_owner(Owner owner);

std::size_t running_count();
bool is_registered(std::string const& id);

// "ap_" and 26 Crockford Base32 characters, ordered by time.
std::string new_session_id();
// The name of a signal as an exit event reports it.
std::string signal_name(int signal);

}
