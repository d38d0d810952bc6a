/*
 * Holds the process's one active shell and the functions that read or change it. A pin change goes
 * to the manager first, which saves it, and then to the host, which shows it; if the host refuses,
 * the change is rolled back. The pin mutation lock covers that whole sequence, while the slot's
 * mutex is held only long enough to copy or swap the shell. With no shell installed, active_shell
 * reports not_initialized, and sidebar_chrome and window_frame turn that into empty defaults.
 */
#include <velmora/shell/runtime.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>

#include <algorithm>
#include <cmath>

namespace velmora::shell {

std::string_view as_str(SidebarPlacement placement) { return placement == SidebarPlacement::Header ? "header" : "footer"; }

namespace runtime {

namespace {

// After a host refusal the previous pins are committed and shown again; the refusal is the
// caller's answer whatever the rollback does.
ShellError roll_back(ActiveShell const& shell, PinCollection const& committed, PinCollection const& previous, ShellError error)
{
    (void)shell.manager->commit_pins(committed, previous);
    (void)shell.host->apply_pins(previous.items);
    // The rollback commit goes through only if the committed pins are still current, so it does
    // not overwrite a change made directly on the manager in the meantime.
    return error;
}

}

ActiveSlot& active_slot()
{
    static ActiveSlot slot;
    return slot;
}

// The manager's own mutex covers single calls only. Without this lock two changes could be
// committed in one order and reach the host in the other.
std::mutex& pin_mutation_lock()
{
    static std::mutex mutex;
    return mutex;
}

void install_active_shell(ActiveShell shell)
{
    // Declared outside the inner block so that it outlives the lock guard. A destructor that came
    // back to this slot under the lock would deadlock.
    std::optional<ActiveShell> earlier;
    {
        auto& slot = active_slot();
        std::lock_guard lock(slot.mutex);
        earlier = std::exchange(slot.active, std::move(shell));
    }
    // The replaced shell is released here, outside the lock.
}

std::expected<ActiveShell, ShellError> active_shell()
{
    auto& slot = active_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.active)
        return std::unexpected(ShellError::not_initialized());
    // Returned as a copy, so a sequence of calls keeps using one manager even if another shell is
    // installed halfway through.
    return *slot.active;
}

std::expected<std::shared_ptr<ShellManager>, ShellError> manager()
{
    auto shell = VELMORA_TRY(active_shell());
    return std::move(shell.manager);
}

std::expected<std::vector<ShellPin>, ShellError> pins()
{
    auto current = VELMORA_TRY(manager());
    return current->snapshot().pins.items;
}

std::expected<bool, ShellError> is_pinned(ShellPinTarget const& target)
{
    auto current = VELMORA_TRY(pins());
    return std::ranges::find(current, ShellPin { target }) != current.end();
}

std::expected<PinMutation, ShellError> set_pinned(ShellPinTarget const& target, bool pinned)
{
    std::lock_guard mutation(pin_mutation_lock());
    auto shell = VELMORA_TRY(active_shell());
    // Read under the mutation lock, so a rollback returns to the state just before this change.
    // With pins a, adding b commits a and b; if the host refuses, a alone is committed again.
    PinCollection const previous = shell.manager->snapshot().pins;
    auto changed = VELMORA_TRY(pinned ? shell.manager->pin(target) : shell.manager->unpin(target));
    if (changed.first == PinMutation::Unchanged)
        return PinMutation::Unchanged;
    auto const& committed = changed.second.pins;
    if (auto applied = shell.host->apply_pins(committed.items); !applied)
        return std::unexpected(roll_back(shell, committed, previous, std::move(applied).error()));
    return PinMutation::Changed;
}

std::expected<PinMutation, ShellError> reorder_pins(std::vector<ShellPin> order)
{
    std::lock_guard mutation(pin_mutation_lock());
    auto shell = VELMORA_TRY(active_shell());
    PinCollection const current = shell.manager->snapshot().pins;
    // Trims the keys and turns down duplicates before the comparison below, which relies on there
    // being none.
    auto restored = PinCollection::restore({ std::move(order), current.version });
    VELMORA_TRY_VOID(restored);
    // With no duplicates, equal size and the presence of each current pin prove the same set. For
    // current pins a, b, c the order c, a fails on size, and a, b, d fails because c is missing.
    bool const same_set = restored->items.size() == current.items.size()
        && std::ranges::all_of(current.items,
            [&](ShellPin const& pin) { return std::ranges::find(restored->items, pin) != restored->items.end(); });
    if (!same_set)
        return std::unexpected(ShellError::invalid_state("reorder requires every current Pin exactly once"));
    if (*restored == current)
        return PinMutation::Unchanged;
    auto committed = VELMORA_TRY(shell.manager->commit_pins(current, *restored));
    if (auto applied = shell.host->apply_pins(committed.pins.items); !applied)
        return std::unexpected(roll_back(shell, committed.pins, current, std::move(applied).error()));
    return PinMutation::Changed;
}

std::expected<std::vector<ResolvedShellSidebarAction>, ShellError> apply_current_sidebar_actions()
{
    auto shell = VELMORA_TRY(active_shell());
    auto const snapshot = shell.manager->snapshot();
    // Generation and items come from one snapshot, so they belong together. Resolving comes first,
    // and if it fails the host is not asked to apply anything.
    auto resolved = shell.host->resolve_sidebar_actions(snapshot.sidebar_actions.generation, snapshot.sidebar_actions.items);
    VELMORA_TRY_VOID(resolved);
    VELMORA_TRY_VOID(shell.host->apply_sidebar_actions(*resolved));
    return resolved;
}

std::expected<void, ShellError> activate(std::uint64_t generation, std::string_view action_id)
{
    auto id = base::trim(action_id);
    if (id.empty())
        return std::unexpected(ShellError::empty_action_id());
    auto shell = VELMORA_TRY(active_shell());
    auto const actions = shell.manager->snapshot().sidebar_actions;
    auto action = std::ranges::find_if(actions.items, [&](ShellSidebarAction const& a) { return a.id == id; });
    // An old generation alone is no error. A click made at generation 3 on an action that still
    // exists at 4 goes ahead and is passed to the host as 4. If the id is gone the answer is
    // stale_generation(3, 4), and action_not_found is kept for a matching generation.
    if (generation != actions.generation && action == actions.items.end())
        return std::unexpected(ShellError::stale_generation(generation, actions.generation));
    if (action == actions.items.end())
        return std::unexpected(ShellError::action_not_found(std::string(id)));
    if (action->disabled)
        return std::unexpected(ShellError::action_disabled(std::string(id)));
    return shell.host->activate(std::string(id), actions.generation);
}

SidebarChrome sidebar_chrome()
{
    auto current = manager();
    if (!current)
        return {};
    return (*current)->window_state().sidebar;
}

std::optional<WindowFrame> window_frame()
{
    auto current = manager();
    if (!current)
        return std::nullopt;
    return (*current)->window_state().window;
}

std::expected<void, ShellError> set_sidebar_chrome(bool expanded, double width)
{
    auto current = VELMORA_TRY(manager());
    // The isfinite test is needed besides the sign test, since comparing NaN with 0 is false and
    // NaN would slip through.
    if (!std::isfinite(width) || width <= 0)
        width = DEFAULT_SIDEBAR_WIDTH;
    // The callback starts from the state held under the manager's lock and replaces only the
    // sidebar, so a window frame set at the same time is not lost.
    return current->update_window_state([&](ShellWindowState const& state) {
        ShellWindowState next = state;
        next.sidebar = { expanded, width };
        return next;
    });
}

std::expected<void, ShellError> set_window_frame(WindowFrame frame)
{
    // A bad frame is refused, where a bad sidebar width is replaced by the default.
    if (!WindowFrame::valid(frame))
        return std::unexpected(ShellError::invalid_state("window frame must have a finite origin and a positive size"));
    auto current = VELMORA_TRY(manager());
    return current->update_window_state([&](ShellWindowState const& state) {
        ShellWindowState next = state;
        next.window = frame;
        return next;
    });
}

}

}
