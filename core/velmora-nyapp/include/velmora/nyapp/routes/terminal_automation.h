#pragma once

// The terminal automation registry: commands for the terminal front end queued per surface,
// the pending answers their requesters wait for, and the last snapshot each surface published.
// Every operation first checks that a terminal authority is installed and still valid.

#include <velmora/base/threads/oneshot.h>
#include <velmora/json/value.h>
#include <velmora/nyapp/app/app_scope.h>
#include <velmora/nyapp/package/authority.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::nyapp {

// The proof a requester of terminal automation commands holds: the native host's (the
// terminal front end) or a mini-app session's. The session's form holds while that session
// lives and its app holds the "host" resource grant.
class TerminalAutomationAuthority {
public:
    explicit TerminalAutomationAuthority(std::weak_ptr<platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    explicit TerminalAutomationAuthority(AppScope scope);

    bool validate() const;
    // The error text of a failed validation; nothing when valid.
    std::optional<std::string> validation_error() const;
    // The session whose surfaces the authority serves: (app id, session id) for the App form,
    // nothing for the native host.
    std::optional<std::pair<std::string, std::uint64_t>> owner() const;

private:
    std::weak_ptr<platform::Platform> m_platform;
    std::shared_ptr<AppScope const> m_scope;
};

// Who owns a surface: absent for the native host, else (app id, session id).
struct SurfaceOwner {
    std::string app_id;
    std::uint64_t session_id = 0;
    friend auto operator<=>(SurfaceOwner const&, SurfaceOwner const&) = default;
};

struct SurfaceKey {
    std::string surface_id;
    std::optional<SurfaceOwner> owner;
    friend auto operator<=>(SurfaceKey const&, SurfaceKey const&) = default;
};

// A command's answer: the result as JSON text, or an error text.
using TerminalCommandResult = std::expected<std::string, std::string>;

// A host command as a surface takes it: its params are the requester's JSON value (null when
// they were not JSON).
struct TerminalHostCommand {
    std::uint64_t id = 0;
    std::string action;
    json::Value params;
};

class TerminalAutomationRegistry {
public:
    // The authority of the terminal front end, installed once at start-up.
    bool install_authority(std::shared_ptr<TerminalAutomationAuthority> authority);

    // Queues a command for a surface of the native host; the answer arrives on the receiver.
    base::OneShotReceiver<TerminalCommandResult> enqueue(
        std::string surface_id, std::string action, std::string params_json, std::shared_ptr<TerminalAutomationAuthority> requester);

    // The next command of a surface, skipping (and failing) those whose requester is gone; none
    // when there is none.
    std::optional<TerminalHostCommand> take_next_command(std::string const& surface_id);
    // Completes a command: the result text parsed as JSON on success, the text as the error.
    // Whether the answer reached a waiting requester; false for an unknown id, another owner's
    // command or a requester whose session has closed (which is told so).
    bool complete_command(std::uint64_t id, bool success, std::string const& result);
    // Stores a surface's snapshot (JSON text); the parser's message on invalid JSON, and a
    // refusal while no valid authority is installed.
    std::expected<void, std::string> publish_snapshot(std::string const& surface_id, std::string const& json);
    std::optional<std::string> snapshot(std::string const& surface_id) const;
    // Drops a surface's snapshot and queue and fails its pending commands.
    void remove_workspace(std::string const& surface_id);

private:
    struct Pending {
        SurfaceKey key;
        std::shared_ptr<TerminalAutomationAuthority> requester;
        base::OneShotSender<TerminalCommandResult> answer;
    };
    struct Command {
        std::uint64_t id = 0;
        std::string action;
        std::string params_json;
    };

    bool authority_valid() const;
    SurfaceKey key_of(std::string const& surface_id) const;

    mutable std::mutex m_mutex;
    std::shared_ptr<TerminalAutomationAuthority> m_authority;
    std::map<SurfaceKey, std::string> m_snapshots;
    std::map<SurfaceKey, std::deque<Command>> m_queues;
    std::map<std::uint64_t, Pending> m_pending;
    std::uint64_t m_next_id = 0;
};

// The process-wide registry.
TerminalAutomationRegistry& terminal_automation_registry();

}
