/*
 * Holds the process-wide platform and terminal automation authority in slots that are filled once,
 * then read through accessors. Readers must cope with an empty slot: platform() returns an error,
 * authority() a null pointer.
 */
#include <velmora/host/runtime.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/nyapp/routes/terminal_automation.h>

namespace velmora::runtime {

namespace {

base::SetOnce<std::shared_ptr<platform::Platform>>& platform_slot()
{
    // Built on first use, so it does not depend on the initialization order of globals in other
    // source files.
    static base::SetOnce<std::shared_ptr<platform::Platform>> slot;
    return slot;
}

}

bool install_platform(std::shared_ptr<platform::Platform> platform) { return platform_slot().set(std::move(platform)); }

std::expected<std::shared_ptr<platform::Platform>, error::Error> platform()
{
    // Only an unset slot is an error; a stored null pointer would be returned as a value.
    if (auto const* platform = platform_slot().get())
        return *platform;
    return std::unexpected(error::Error::internal("Velmora native runtime is not initialized"));
}

}

namespace velmora::terminal_automation {

namespace {

base::SetOnce<std::shared_ptr<nyapp::TerminalAutomationAuthority>>& authority_slot()
{
    static base::SetOnce<std::shared_ptr<nyapp::TerminalAutomationAuthority>> slot;
    return slot;
}

}

bool install_authority(std::shared_ptr<nyapp::TerminalAutomationAuthority> authority)
{
    // The registry checks every automation export against the same authority.
    if (!authority_slot().set(authority))
        return false;
    // Reached only by the call that filled the slot, so a second install never gets to the
    // registry.
    return nyapp::terminal_automation_registry().install_authority(std::move(authority));
}

std::shared_ptr<nyapp::TerminalAutomationAuthority> authority()
{
    auto const* value = authority_slot().get();
    // A copy of the shared pointer, so the caller holds its own reference.
    return value ? *value : nullptr;
}

}
