#pragma once

// The channel through which the declared user interface registers its surfaces with the core
// and reads the core's switcher state: the declared main surfaces and native asides of the
// owner app's window, one declared main opened on request, and the window's switcher snapshot.

#include <velmora/bridge/surface_exports.h>
#include <velmora/ui/app_ui/config.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::app_ui {

using SurfaceSwitcherSnapshot = bridge::SurfaceSwitcherSnapshot;
using HostMainRegistration = bridge::HostMainRegistration;

// The core's side of the switcher, one export each.
struct SwitcherCore {
    std::function<std::optional<SurfaceSwitcherSnapshot>(std::string const& owner)> surface_switcher;
    std::function<bool(std::string const& owner, std::vector<HostMainRegistration> const& mains)> replace_host_mains;
    std::function<bool(std::string const& owner, HostMainRegistration const& registration)> open_host_main;
    std::function<bool(std::string const& owner, std::string const& surface_id, std::string const& capability,
        std::string const& edge)>
        register_host_native_aside_declaration;
    PageTargetResolver resolve_page_target;
    std::function<void(std::string const& message)> log_error;
    // The file of a mini-app's display icon; empty without one.
    std::function<std::string(std::string const& app_id)> nyapp_display_icon_path;
};

// Where a switcher item's icon comes from: an image address, or the name of a built-in symbol.
struct ResolvedSwitcherIcon {
    std::optional<std::string> url;
    std::optional<std::string> built_in;
    bool operator==(ResolvedSwitcherIcon const&) const = default;
};

class SurfaceSwitcherBridge {
public:
    explicit SurfaceSwitcherBridge(SwitcherCore core)
        : m_core(std::move(core))
    {
    }

    std::optional<SurfaceSwitcherSnapshot> snapshot(std::string const& owner_app_id) const;
    // The declared mains (the initial one first) replace the window's host mains.
    bool replace_declared_mains(std::string const& owner_app_id, std::vector<NyAppUIConfig::Surface> const& surfaces,
        std::string const& initial_surface_id) const;
    // Every declared native aside, in declaration order; false at the first refusal.
    bool register_declared_native_asides(
        std::string const& owner_app_id, std::vector<NyAppUIConfig::Surface> const& surfaces) const;
    bool open_declared_main(std::string const& owner_app_id, NyAppUIConfig::Surface const& surface) const;

    // The registration the core receives for one declared surface.
    std::expected<HostMainRegistration, NyAppUIError> registration(NyAppUIConfig::Surface const& surface) const;

    // A built-in icon by name; a resource by its address (a plain path becomes a file address);
    // a mini-app's asset as its display icon's file; anything else nothing.
    ResolvedSwitcherIcon resolved_icon(std::optional<SurfaceSwitcherSnapshot::Icon> const& icon) const;

private:
    SwitcherCore m_core;
};

}
