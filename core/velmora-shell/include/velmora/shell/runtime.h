#pragma once

// The shell runtime: the host interface through which the shell state reaches the user
// interface and the home mini-app, the shell manager that owns the state, and the
// process-wide active shell.

#include <velmora/shell/error.h>
#include <velmora/shell/pin.h>
#include <velmora/shell/sidebar_action.h>
#include <velmora/shell/store.h>
#include <velmora/shell/window_state.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::shell {

// What the shell runtime asks of the host. Shared across threads; none of the operations
// calls back into the runtime.
class ShellHost {
public:
    virtual ~ShellHost() = default;

    // The actions in input order, each stamped with `generation`, or the first failure.
    virtual std::expected<std::vector<ResolvedShellSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t generation, std::vector<ShellSidebarAction> const& actions)
        = 0;
    // Replace what the user interface shows with exactly these.
    virtual std::expected<void, ShellError> apply_sidebar_actions(
        std::vector<ResolvedShellSidebarAction> const& actions)
        = 0;
    virtual std::expected<void, ShellError> apply_pins(std::vector<ShellPin> const& pins) = 0;
    // Delivers the activation of an action to the home mini-app.
    virtual std::expected<void, ShellError> activate(std::string const& action_id, std::uint64_t generation) = 0;
};

struct ShellSnapshot {
    SidebarActionCollection sidebar_actions;
    PinCollection pins;
};

enum class PinMutation : std::uint8_t { Changed, Unchanged };

// The owner of the shell state (implemented with the shell's state subsystem).
class ShellManager {
public:
    virtual ~ShellManager() = default;
    virtual ShellSnapshot snapshot() const = 0;
    // Removes every pin equal to `target` (compared exactly) and saves; Unchanged when none.
    virtual std::expected<std::pair<PinMutation, ShellSnapshot>, ShellError> unpin(ShellPinTarget const& target) = 0;
};

// Builds the manager from the store and the state start-up loaded, with an empty sidebar
// action set.
using ShellManagerFactory
    = std::function<std::shared_ptr<ShellManager>(ShellStore store, PinCollection pins, ShellWindowState window)>;

struct ActiveShell {
    std::shared_ptr<ShellManager> manager;
    std::shared_ptr<ShellHost> host;
};

namespace runtime {

struct ActiveSlot {
    std::mutex mutex;
    std::optional<ActiveShell> active;
};

// The process-wide active shell. Hold its lock only to copy or replace the value.
ActiveSlot& active_slot();
// Installs `shell`, replacing an earlier one.
void install_active_shell(ActiveShell shell);
// A copy of the active shell; NotInitialized before start-up installed one.
std::expected<ActiveShell, ShellError> active_shell();
// The active shell's manager; NotInitialized before start-up installed one.
std::expected<std::shared_ptr<ShellManager>, ShellError> manager();

}

}
