#pragma once

// The framework's shell host: it resolves the sidebar actions a mini-app contributes against
// the home mini-app, hands the resolved actions and the visible pins to the user interface as
// JSON, and turns the activation of a sidebar action into an app event for the home
// mini-app's logic.

#include <velmora/nyapp/package/icon_reference.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/shell/runtime.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {
class Platform;
}
namespace velmora::nyapp {
class AppEventBus;
class PackageHost;
}

namespace velmora {

// The running mini-app registered under an id, or null (the mini-app runtime's registry).
using RunningAppLookup = std::function<std::shared_ptr<nyapp::PackageHost const>(std::string const& app_id)>;

struct HostShellDeps {
    std::shared_ptr<platform::Platform> platform;
    // The configured home mini-app; empty for none. The installed configuration by default.
    std::function<std::optional<std::string>()> home_app_id;
    RunningAppLookup running_app;
    std::shared_ptr<nyapp::AppEventBus> app_events;
};

class HostShell final : public shell::ShellHost {
public:
    explicit HostShell(HostShellDeps deps);

    std::expected<std::vector<shell::ResolvedShellSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t generation, std::vector<shell::ShellSidebarAction> const& actions) override;
    std::expected<void, shell::ShellError> apply_sidebar_actions(
        std::vector<shell::ResolvedShellSidebarAction> const& actions) override;
    std::expected<void, shell::ShellError> apply_pins(std::vector<shell::ShellPin> const& pins) override;
    std::expected<void, shell::ShellError> activate(std::string const& action_id, std::uint64_t generation) override;

private:
    std::optional<std::string> home_app_id() const;
    HostShellDeps m_deps;
};

// The pins without the home mini-app's own pin (a bookmark with the same key stays); every
// pin when no home mini-app is configured.
std::vector<shell::ShellPin> visible_shell_pins(
    std::vector<shell::ShellPin> const& pins, std::optional<std::string_view> home_app_id);

// All the pins with one of the listed (visible) pins moved to `index` among the listed ones;
// the Home mini-app's pin keeps its place. None when the pin is not listed or the index lies
// outside the listed pins.
std::optional<std::vector<shell::ShellPin>> shell_pins_with_move(std::vector<shell::ShellPin> const& pins,
    std::optional<std::string_view> home_app_id, shell::ShellPinTarget const& target, std::int32_t index);

// The pins as the user interface takes them, kinds in their words.
std::vector<platform::ShellPinItem> shell_pins_for_ui(std::vector<shell::ShellPin> const& pins);
// The actions as the user interface takes them, placements in their words.
std::vector<platform::SidebarAction> sidebar_actions_for_ui(std::vector<shell::ResolvedShellSidebarAction> const& actions);

// "ny.shell.sidebarActions:{generation}:{id}".
std::string sidebar_activation_event(std::uint64_t generation, std::string_view action_id);

// The package's own test of an icon reference, which sidebar icons must pass.
using nyapp::is_declared_icon_reference;

}
