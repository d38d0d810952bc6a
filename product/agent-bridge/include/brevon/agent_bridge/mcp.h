#pragma once

// The tool relay of one agent session: a private Unix socket that admits only peers presenting
// the relay's random token and naming a channel, then carries lines both ways: what a peer sends
// becomes a session event, what the mini-app sends to a channel goes to that channel's peer.
// The relay never looks inside the lines.

#include <brevon/agent_bridge/error.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace brevon::agent_bridge::mcp {

inline constexpr std::size_t MAX_CONNECTIONS = 32;
// Connections in the handshake at once, all waited on by one thread; past it the oldest is
// dropped for a new one.
inline constexpr std::size_t MAX_HANDSHAKING = 128;
// From the connection to the end of the channel line. The relay command writes both lines
// as it connects, so only a peer that does not know the token needs longer.
inline constexpr std::chrono::milliseconds HANDSHAKE_DEADLINE { 2'000 };
inline constexpr std::size_t MAX_LINE = 16'777'216;
inline constexpr std::size_t MAX_CHANNEL = 64;

struct RelayEvent {
    enum class Kind : unsigned char { Line, Overflow, ConnectionChanged };
    Kind kind = Kind::Line;
    std::string channel;
    std::string line;
    bool connected = false;
};
using Sink = std::function<void(RelayEvent)>;

// 2n lower-case hex digits from n bytes of the system's entropy.
std::expected<std::string, std::string> random_hex(std::size_t n);
// A channel name: up to 64 of A-Z a-z 0-9 - . _; the empty name is valid.
bool valid_channel(std::string_view channel);
// The folder the relay sockets go in: the state folder's "agent-mcp" while short enough for a
// socket address, else a per-user folder in the temporary directory.
std::filesystem::path socket_dir(std::optional<std::filesystem::path> const& state_dir);

class Relay {
public:
    // Binds the socket (0600 in a 0700 folder) and starts accepting.
    static std::expected<std::shared_ptr<Relay>, AgentError> open(Sink sink, std::optional<std::filesystem::path> state_dir);
    ~Relay();
    Relay(Relay const&) = delete;
    Relay& operator=(Relay const&) = delete;

    std::string const& socket_path_text() const;
    std::string const& token() const;
    std::filesystem::path const& socket_path() const;

    // Queues one line and its line feed for the channel's connection, without waiting for the
    // peer to read it; fails while the peer has left too much unread.
    std::expected<void, AgentError> send(std::string const& session_id, std::string const& channel, std::string_view line);
    // Stops accepting, closes every connection and removes the socket file; the folder stays.
    void shutdown();

    struct Impl;

private:
    explicit Relay(std::shared_ptr<Impl> impl);
    std::shared_ptr<Impl> m_impl;
};

// The `agent-mcp` command: relays standard input and output to the session's socket after the
// token and channel handshake, taking its settings from the environment. The exit status.
int relay_cli();
// The relay itself, with the settings given; the exit status.
int run_relay(std::string const& socket_path, std::string const& token, std::string const& channel, int in, int out);

}
