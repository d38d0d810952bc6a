#pragma once

// The slots start-up fills for the rest of the core: the platform and the terminal automation
// authority.

#include <velmora/host/error.h>

#include <expected>
#include <memory>

namespace velmora::platform {
class Platform;
}
namespace velmora::nyapp {
class TerminalAutomationAuthority;
}

namespace velmora::runtime {

// The platform object start-up shares with the rest of the core; the first fill wins.
bool install_platform(std::shared_ptr<platform::Platform> platform);

// The installed platform, or Internal "Velmora native runtime is not initialized".
std::expected<std::shared_ptr<platform::Platform>, error::Error> platform();

}

namespace velmora::terminal_automation {

// The authority of terminal automation commands, filled once by start-up.
bool install_authority(std::shared_ptr<nyapp::TerminalAutomationAuthority> authority);
std::shared_ptr<nyapp::TerminalAutomationAuthority> authority();

}
