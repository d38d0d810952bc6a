#pragma once

// The control socket: a Unix-domain stream socket in a private directory under the data
// directory, reachable only by this user. One accept thread takes connections and waits for
// their request lines; a connection with a whole line is answered on a thread of its own, one
// JSON line per request line, and then waits again.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace velmora::control_runtime::local_control {

// An input/output failure: the system's error and a text for people.
struct IoError {
    std::error_code code;
    std::string message;
    std::string text() const;
};

// Start-up: fixes the control directory under the parent of `state_dir`, removes files of the
// older layout, installs the session indicator, switches the server off and ends any session.
std::expected<void, IoError> install(std::filesystem::path const& state_dir);

// Switches the server on or off; idempotent both ways. "control socket is not installed"
// before install().
std::expected<void, IoError> switch_server(bool on);

// Whether a server is on and its accept thread still runs.
bool listener_is_live();

// The stop action of the session indicator: restarts a live server, which cuts every client
// off, and ends the session.
void stop_sessions();

// The control directory fixed by install(), or empty.
std::filesystem::path control_dir();

// The socket path clients are told about (the same as control_protocol::endpoint here).
std::string endpoint_name(std::filesystem::path const& dir);

// Writes dir/"endpoint" through a temporary file beside it and a rename; creates the
// directory (0700) first.
std::expected<void, IoError> publish_endpoint(std::filesystem::path const& dir, std::string const& endpoint);
// The number the process's next temporary endpoint file will carry ("endpoint.tmp-{pid}-{n}");
// numbers are never reused, and a taken one is skipped, at most 32 a publication.
std::uint64_t next_temporary_endpoint_number();
// Removes dir/"endpoint"; every failure is ignored.
void clear_published_endpoint(std::filesystem::path const& dir);

// The longest request line a connection reads, and the most JSON values it may hold; a line
// past either is answered "bad_request" and dropped, and the connection goes on. Together they
// bound what one line costs once read (a request names a method and a few arguments; the
// largest, a script or a text to type, fits many times over).
inline constexpr std::size_t MAX_LINE_BYTES = 1024 * 1024;
inline constexpr std::size_t MAX_LINE_VALUES = 65536;

// What a same-user program that connects and says nothing may cost. At most MAX_WAITING
// connections wait for a request line (a newer one lets the oldest go), each for at most
// LINE_DEADLINE from its connect or its last answer; at most MAX_SERVING requests are answered
// at once, the others waiting their turn. An answer is written as far as the peer has room for
// it and the rest waits with the connection, which holds no thread meanwhile and has no further
// line read or answered; an answer the peer does not read within ANSWER_DEADLINE ends its
// connection. The answers held so for peers that do not read take at most MAX_HELD_ANSWER_BYTES
// together: one that would pass them ends the connection of the oldest held answer, so that a
// hundred peers asking for a page's text each and never reading cost that and no more. A
// connection whose descriptor would eat into the reserve kept for the browser and the engine is
// refused at once.
inline constexpr std::size_t MAX_WAITING = 128;
inline constexpr std::size_t MAX_HELD_ANSWER_BYTES = 64u << 20;
inline constexpr std::size_t MAX_SERVING = 32;
inline constexpr std::chrono::seconds LINE_DEADLINE { 10 };
inline constexpr std::chrono::seconds ANSWER_DEADLINE { 30 };

namespace legacy {
// Removes the launcher and socket an older layout kept in the state directory; never fails,
// logs its first failure.
void clean_up(std::filesystem::path const& state_dir);
// Whether a launcher name is already in its normalised form.
bool is_launcher_name(std::string_view name);
}

}
