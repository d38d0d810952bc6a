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

// The owner of the shell state: pins and sidebar actions under one lock, the window state
// under another. Every committed change was saved first.
class ShellManager {
public:
    virtual ~ShellManager() = default;
    virtual ShellSnapshot snapshot() const = 0;
    // Compare-and-set: PinsChanged unless the current pins equal `expected`; saves `next`
    // (not validated here) before it becomes current.
    virtual std::expected<ShellSnapshot, ShellError> commit_pins(PinCollection const& expected, PinCollection next) = 0;
    // Compare-and-set on the generation (StateChanged); nothing is saved.
    virtual std::expected<ShellSnapshot, ShellError> commit_sidebar_actions(
        std::uint64_t expected_generation, SidebarActionCollection next)
        = 0;
    // Appends the validated target unless an equal pin exists; PinLimit at 8 pins.
    virtual std::expected<std::pair<PinMutation, ShellSnapshot>, ShellError> pin(ShellPinTarget const& target) = 0;
    // Removes every pin equal to `target` (compared exactly) and saves; Unchanged when none.
    virtual std::expected<std::pair<PinMutation, ShellSnapshot>, ShellError> unpin(ShellPinTarget const& target) = 0;
    virtual ShellWindowState window_state() const = 0;
    // Under the window-state lock: the state `change` makes of the current one is saved and
    // then held; an equal state writes nothing.
    virtual std::expected<void, ShellError> update_window_state(
        std::function<ShellWindowState(ShellWindowState const&)> const& change)
        = 0;
};

// The manager of this build, over the store's files.
std::shared_ptr<ShellManager> make_shell_manager(ShellStore store, PinCollection pins, ShellWindowState window);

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
// Serialises pin changes and reorders, so that they reach the host in commit order.
std::mutex& pin_mutation_lock();

std::expected<std::vector<ShellPin>, ShellError> pins();
// Exact comparison: the key is not trimmed.
std::expected<bool, ShellError> is_pinned(ShellPinTarget const& target);
// Pins or unpins and tells the host; when the host refuses, the previous pins come back.
std::expected<PinMutation, ShellError> set_pinned(ShellPinTarget const& target, bool pinned);
// A new order of exactly the current pins.
std::expected<PinMutation, ShellError> reorder_pins(std::vector<ShellPin> order);
std::expected<std::vector<ResolvedShellSidebarAction>, ShellError> apply_current_sidebar_actions();
// A click on a sidebar action shown with `generation`; an older generation is accepted while
// the action still exists.
std::expected<void, ShellError> activate(std::uint64_t generation, std::string_view action_id);

// Window state for the user interface: the defaults without an active shell.
SidebarChrome sidebar_chrome();
std::optional<WindowFrame> window_frame();
// A width that is not finite and positive becomes the default.
std::expected<void, ShellError> set_sidebar_chrome(bool expanded, double width);
// An invalid frame is refused with InvalidState and changes nothing.
std::expected<void, ShellError> set_window_frame(WindowFrame frame);


}

}
