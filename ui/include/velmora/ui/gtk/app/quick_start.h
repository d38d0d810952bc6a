#pragma once

// Start-up of the shell window for an embedding host that has no declared user interface of its
// own: the host hands over the shell's configuration. Main thread only.

#include <velmora/ui/runtime.h>
#include <velmora/ui/shell/shell_configuration.h>

#include <expected>
#include <memory>

namespace velmora::ui::shell {
class NyAppShell;
}

namespace velmora::ui::facade {

// With an active shell, that shell is shown and answered; nothing else happens. Otherwise the
// runtime starts (or answers what it stored), a hidden sidebar becomes the Home mini-app's own
// when the browser is built in and there is a Home mini-app, and a shell window with that
// configuration is shown around the mini-app window, opening the Home mini-app as its first
// tab. A failed start of the runtime is answered and nothing is shown.
std::expected<std::shared_ptr<shell::NyAppShell>, RuntimeError> quick_start(shell::NyAppShellConfiguration configuration);

}
