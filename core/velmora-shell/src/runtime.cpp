#include <velmora/shell/runtime.h>

namespace velmora::shell {

std::string_view as_str(SidebarPlacement placement) { return placement == SidebarPlacement::Header ? "header" : "footer"; }

namespace runtime {

ActiveSlot& active_slot()
{
    static ActiveSlot slot;
    return slot;
}

void install_active_shell(ActiveShell shell)
{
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
    return *slot.active;
}

std::expected<std::shared_ptr<ShellManager>, ShellError> manager()
{
    auto shell = active_shell();
    if (!shell)
        return std::unexpected(std::move(shell).error());
    return std::move(shell->manager);
}

}

}
