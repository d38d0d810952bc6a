#pragma once

// A device over the debug bridge: its shell, keys, apps, screenshots and files.

#include <pelidu/connection.h>
#include <pelidu/error.h>
#include <pelidu/net.h>
#include <pelidu/stream.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelidu::client {
struct ClientInner;
class Client;
}
namespace pelidu::sync {
class AdbSync;
}
namespace pelidu::apps {
struct App;
}

namespace pelidu::device {

struct DeviceInner;
class ShellCommand;
class AuthPrompt;

// The app whose window has the input focus.
struct Foreground {
    std::string package;
    std::optional<std::string> activity;
    friend bool operator==(Foreground const&, Foreground const&) = default;
};

enum class DeviceKey { Up, Down, Left, Right, Enter, Back, Home, Menu, VolumeUp, VolumeDown, Power };
std::expected<DeviceKey, error::Error> parse_key(std::string_view name);
std::uint32_t key_code(DeviceKey key);

// The shell word for `text`: unchanged when every byte is safe, else single-quoted.
std::string shell_quote(std::string_view text);
// The shell or exec request for one command line, ending in NUL.
std::string padded_service(std::string_view prefix, std::string_view argument);
// The focused app in dumpsys window output, or none.
std::optional<Foreground> parse_foreground(std::string_view output);
// The activity name rule of launch_activity.
bool valid_activity_name(std::string_view activity);

using Progress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// The most of one answer read into memory, by kind: a command's text, and a picture (the
// screenshot, the helper's JPEG, a pulled file).
inline constexpr std::size_t TEXT_ANSWER_LIMIT = std::size_t(4) << 20;
inline constexpr std::size_t PICTURE_ANSWER_LIMIT = std::size_t(64) << 20;

// A shared handle of one device; copies share its connection.
class Device {
public:
    explicit Device(std::shared_ptr<DeviceInner> inner)
        : m_inner(std::move(inner))
    {
    }

    net::SocketAddr const& addr() const;
    // The live connection, opening one with the handshake when there is none.
    std::expected<std::shared_ptr<connection::AdbConnection>, error::Error> connection() const;
    std::expected<void, error::Error> connect() const;
    // None when the device already trusts the client; a prompt to wait on otherwise.
    std::expected<std::optional<AuthPrompt>, error::Error> authorize() const;
    // The connection in the slot without waiting: none when the slot is busy, null when empty.
    std::optional<std::shared_ptr<connection::AdbConnection>> connection_now() const;

    std::expected<stream::AdbStream, error::Error> open_stream(std::string_view service) const;
    // Run a command line through the shell or exec service and collect everything it printed,
    // at most `limit` bytes (kind Protocol "answer too large" past it). A deadline, when given,
    // bounds the whole run (kind Timeout once it passes).
    std::expected<std::vector<std::uint8_t>, error::Error> shell_raw_bytes(std::string_view command,
        std::optional<net::Clock::time_point> deadline = std::nullopt, std::size_t limit = TEXT_ANSWER_LIMIT) const;
    std::expected<std::string, error::Error> shell_raw(std::string_view command,
        std::optional<net::Clock::time_point> deadline = std::nullopt, std::size_t limit = TEXT_ANSWER_LIMIT) const;
    std::expected<std::vector<std::uint8_t>, error::Error> exec_raw(std::string_view command,
        std::optional<net::Clock::time_point> deadline = std::nullopt, std::size_t limit = TEXT_ANSWER_LIMIT) const;
    // The deadline of one device operation's command: the client's command time-out from now.
    net::Clock::time_point command_deadline() const;
    ShellCommand shell(std::string_view program) const;

    std::expected<sync::AdbSync, error::Error> sync() const;
    std::expected<void, error::Error> push_bytes_with_mode(std::span<std::uint8_t const> bytes, std::string_view remote, std::uint32_t mode) const;
    std::expected<std::vector<std::uint8_t>, error::Error> pull_bytes(std::string_view remote,
        std::size_t limit = PICTURE_ANSWER_LIMIT) const;

    std::expected<void, error::Error> force_stop(std::string_view package) const;
    std::expected<void, error::Error> uninstall(std::string_view package) const;
    std::expected<void, error::Error> launch(std::string_view package) const;
    std::expected<void, error::Error> launch_activity(std::string_view package, std::string_view activity) const;
    std::expected<std::optional<Foreground>, error::Error> foreground() const;
    std::expected<void, error::Error> press_code(std::uint32_t code) const;
    std::expected<void, error::Error> press(DeviceKey key) const;
    std::expected<void, error::Error> press_seq(std::span<DeviceKey const> keys) const;
    std::expected<std::vector<std::uint8_t>, error::Error> screencap() const;

    // Runs one helper command, pushing the helper first when the device lacks it; its output
    // is bounded by `limit` and the command by the command time-out.
    std::expected<std::vector<std::uint8_t>, error::Error> helper(std::optional<std::string_view> producer, std::string_view args,
        std::size_t limit = TEXT_ANSWER_LIMIT) const;
    std::expected<std::vector<apps::App>, error::Error> list_apps(bool all) const;
    std::expected<std::vector<apps::App>, error::Error> pm_list(bool all) const;
    std::expected<std::vector<apps::App>, error::Error> apps(bool all) const;
    // A picture of the screen: the helper's JPEG at most `width` pixels wide at `quality`
    // (1 to 100), else the screen capture tool's full PNG. A device that refuses the client or
    // drops the connection fails without the second try.
    std::expected<std::vector<std::uint8_t>, error::Error> screenshot(std::uint32_t width, std::uint32_t quality) const;

    void touch() const;
    std::shared_ptr<DeviceInner> const& inner() const { return m_inner; }

private:
    std::shared_ptr<DeviceInner> m_inner;
};

// The user is being asked on the device to accept the client's key.
class AuthPrompt {
public:
    AuthPrompt(connection::AwaitingUser awaiting, Device device);
    // Waits for the user's answer and makes the new connection the device's; `cancelled` ends
    // the wait as AwaitingUser::wait does, and the device stays as it was.
    std::expected<void, error::Error> wait_timeout(net::Duration timeout, std::function<bool()> const& cancelled = {}) &&;

private:
    connection::AwaitingUser m_awaiting;
    Device m_device;
};

// A command line of a quoted program and quoted arguments.
class ShellCommand {
public:
    ShellCommand(Device device, std::string command)
        : m_device(std::move(device))
        , m_command(std::move(command))
    {
    }
    ShellCommand arg(std::string_view argument) &&;
    ShellCommand args(std::span<std::string const> arguments) &&;
    std::string const& command() const { return m_command; }
    // Within the client's command time-out.
    std::expected<std::string, error::Error> run() &&;
    // Within the deadline, none for a command that may take as long as it takes.
    std::expected<std::string, error::Error> run_until(std::optional<net::Clock::time_point> deadline) &&;
    // For as long as the command takes, unless `cancelled` turns true first: the stream is then
    // closed and the run fails with kind Cancelled.
    std::expected<std::string, error::Error> run_unless(std::function<bool()> const& cancelled) &&;

private:
    Device m_device;
    std::string m_command;
};

}
