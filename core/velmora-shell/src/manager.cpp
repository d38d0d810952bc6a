/*
 * Keeps pins, sidebar actions and window state in memory, and writes pins and window state through
 * to the store. A persisted change is built as a copy, saved, and only then moved into memory, so
 * a failed save leaves memory as it was. Sidebar actions are not saved. Two mutexes split the
 * data, one for pins and sidebar actions and one for window state, so saving a window frame does
 * not hold up a reader of the pins.
 */
#include <velmora/shell/runtime.h>

#include <velmora/base/try.h>

#include <algorithm>

namespace velmora::shell {

namespace {

class StoredShellManager final : public ShellManager {
public:
    StoredShellManager(ShellStore store, PinCollection pins, ShellWindowState window)
        : m_store(std::move(store))
        , m_state { SidebarActionCollection {}, std::move(pins) }
        , m_window(std::move(window))
    {
    }

    ShellSnapshot snapshot() const override
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    std::expected<ShellSnapshot, ShellError> commit_pins(PinCollection const& expected, PinCollection next) override
    {
        std::lock_guard lock(m_mutex);
        // Compare and swap: the caller names the pins it believes are current, and the commit is
        // refused if they have changed since.
        if (!(m_state.pins == expected))
            return std::unexpected(ShellError::pins_changed());
        VELMORA_TRY_VOID(m_store.save_pins(next));
        m_state.pins = std::move(next);
        return m_state;
    }

    std::expected<ShellSnapshot, ShellError> commit_sidebar_actions(
        std::uint64_t expected_generation, SidebarActionCollection next) override
    {
        std::lock_guard lock(m_mutex);
        // Only the expected generation is compared; the generation carried by next is taken as it
        // is. Expecting 4 while 5 is current gives state_changed(4, 5).
        if (m_state.sidebar_actions.generation != expected_generation)
            return std::unexpected(ShellError::state_changed(expected_generation, m_state.sidebar_actions.generation));
        m_state.sidebar_actions = std::move(next);
        return m_state;
    }

    std::expected<std::pair<PinMutation, ShellSnapshot>, ShellError> pin(ShellPinTarget const& target) override
    {
        std::lock_guard lock(m_mutex);
        auto valid = VELMORA_TRY(target.validate());
        ShellPin pin { std::move(valid) };
        // The duplicate test comes before the limit test, so pinning an existing target again when
        // the list is full is Unchanged and not an error.
        if (std::ranges::find(m_state.pins.items, pin) != m_state.pins.items.end())
            return std::pair { PinMutation::Unchanged, m_state };
        if (m_state.pins.items.size() >= PIN_LIMIT)
            return std::unexpected(ShellError::pin_limit(PIN_LIMIT));
        PinCollection next = m_state.pins;
        next.items.push_back(std::move(pin));
        VELMORA_TRY_VOID(m_store.save_pins(next));
        m_state.pins = std::move(next);
        return std::pair { PinMutation::Changed, m_state };
    }

    std::expected<std::pair<PinMutation, ShellSnapshot>, ShellError> unpin(ShellPinTarget const& target) override
    {
        std::lock_guard lock(m_mutex);
        PinCollection next = m_state.pins;
        // Erasing from a copy shows whether anything matched, so a target that is not pinned costs
        // no disk write.
        auto removed = std::erase_if(next.items, [&](ShellPin const& pin) { return pin.target == target; });
        if (removed == 0)
            return std::pair { PinMutation::Unchanged, m_state };
        VELMORA_TRY_VOID(m_store.save_pins(next));
        m_state.pins = std::move(next);
        return std::pair { PinMutation::Changed, m_state };
    }

    ShellWindowState window_state() const override
    {
        std::lock_guard lock(m_window_mutex);
        return m_window;
    }

    std::expected<void, ShellError> update_window_state(
        std::function<ShellWindowState(ShellWindowState const&)> const& change) override
    {
        std::lock_guard lock(m_window_mutex);
        // The callback runs with m_window_mutex held. It must not call window_state or
        // update_window_state on this manager, because std::mutex is not recursive.
        ShellWindowState next = change(m_window);
        if (next == m_window)
            return {};
        VELMORA_TRY_VOID(m_store.save_window_state(next));
        m_window = std::move(next);
        return {};
    }

private:
    ShellStore m_store;
    mutable std::mutex m_mutex;
    ShellSnapshot m_state;
    mutable std::mutex m_window_mutex;
    ShellWindowState m_window;
};

}

std::shared_ptr<ShellManager> make_shell_manager(ShellStore store, PinCollection pins, ShellWindowState window)
{
    return std::make_shared<StoredShellManager>(std::move(store), std::move(pins), std::move(window));
}

}
