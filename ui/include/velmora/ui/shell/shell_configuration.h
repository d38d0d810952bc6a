#pragma once

// How a shell window presents itself: its sidebar (declared as data, supplied by a provider
// registered in code, or none), its navigation toolbar, the chrome style of its content card,
// where the window buttons belong, the floating panel layout and two background colours. Plain
// values with their JSON forms; the shell window acts on the sidebar, the toolbar and the chrome
// style and carries the rest. Main thread only.

#include <velmora/ui/nyapp/chrome/toolbar_configuration.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::ui::shell {

struct NyAppSidebarTab {
    std::string id;
    std::string label;
    std::optional<std::string> icon;
    std::string app_id;
    std::string path; // "/" for the mini-app's first page
    bool operator==(NyAppSidebarTab const&) const = default;
};

struct NyAppSidebarSection {
    std::string id;
    std::optional<std::string> label;
    std::vector<NyAppSidebarTab> tabs;
    bool is_collapsed = false;
    bool operator==(NyAppSidebarSection const&) const = default;
};

// No relation among the three widths is required: a file's values are kept as they are.
struct NyAppSidebarTree {
    std::vector<NyAppSidebarSection> sections;
    std::optional<double> width;
    double min_width = 148;
    double max_width = 400;
    bool operator==(NyAppSidebarTree const&) const = default;
};

// A sidebar supplied by code in the running process. The shell shows its sidebar slot for it
// and never asks it for anything; what it offers is the embedding host's business.
class NyAppSidebarProviding {
public:
    virtual ~NyAppSidebarProviding() = default;
    // The provider's sidebar view, in the toolkit's own type.
    virtual void* sidebar_view() = 0;
};

struct NyAppSidebarHandle {
    std::string id; // a random UUID
    bool operator==(NyAppSidebarHandle const& other) const { return id == other.id; }

    // Keeps the provider for the life of the process under a fresh handle: the same provider
    // registered twice has two handles.
    static NyAppSidebarHandle register_provider(std::shared_ptr<NyAppSidebarProviding> provider);
};

class NyAppSidebarRegistry {
public:
    static NyAppSidebarRegistry& shared();
    // The provider registered under the handle; null for one never registered.
    std::shared_ptr<NyAppSidebarProviding> resolve(NyAppSidebarHandle const& handle) const;

private:
    friend struct NyAppSidebarHandle;
    std::map<std::string, std::shared_ptr<NyAppSidebarProviding>> m_providers;
};

struct NyAppSidebarMode {
    struct Declarative {
        NyAppSidebarTree tree;
        bool operator==(Declarative const&) const = default;
    };
    struct PlatformNative {
        NyAppSidebarHandle handle;
        bool operator==(PlatformNative const&) const = default;
    };
    struct Hidden {
        bool operator==(Hidden const&) const = default;
    };
    std::variant<Declarative, PlatformNative, Hidden> value;
    bool operator==(NyAppSidebarMode const&) const = default;

    bool is_hidden() const { return std::holds_alternative<Hidden>(value); }
};

struct NyAppChromeStyle {
    double corner_radius = 10;
    bool has_shadow = true;
    double content_padding = 0;
    bool operator==(NyAppChromeStyle const&) const = default;

    static NyAppChromeStyle const DEFAULT;
    static NyAppChromeStyle const FLAT;
};

// sRGB components and opacity, meant within 0 ... 1 and stored unchanged.
struct NyAppColor {
    double r = 0;
    double g = 0;
    double b = 0;
    double a = 1;
    bool operator==(NyAppColor const&) const = default;

    static NyAppColor const WHITE;
    static NyAppColor const BLACK;
    static NyAppColor const CLEAR;
    static NyAppColor const SIDEBAR_BACKGROUND;
    static NyAppColor const TOOLBAR_BACKGROUND;
};

struct NyAppFloatingPanelLayout {
    double width = 360;
    double height = 600;
    bool floats_above_main = true;
    bool operator==(NyAppFloatingPanelLayout const&) const = default;

    static NyAppFloatingPanelLayout const DEFAULT;
};

struct NyAppShellConfiguration {
    NyAppSidebarMode sidebar;
    nyapp::NyAppToolbarMode toolbar;
    NyAppChromeStyle chrome;
    nyapp::NyAppTrafficLightPlacement traffic_light_placement = nyapp::NyAppTrafficLightPlacement::Sidebar;
    NyAppFloatingPanelLayout panel_layout;
    NyAppColor sidebar_background;
    NyAppColor toolbar_background;

    // The standard values of every field but the sidebar: the default toolbar, the default
    // chrome, window buttons in the sidebar, the default panel layout and the two colours.
    static NyAppShellConfiguration standard(NyAppSidebarMode sidebar);
    // The shell the declared user interface manages: a declared sidebar without sections.
    static NyAppShellConfiguration for_declared_user_interface();
};

// Hashes over every field in order; a zero of either sign hashes alike.
std::size_t hash_value(NyAppSidebarTab const& tab);
std::size_t hash_value(NyAppSidebarSection const& section);
std::size_t hash_value(NyAppSidebarTree const& tree);
std::size_t hash_value(NyAppChromeStyle const& style);
std::size_t hash_value(NyAppColor const& colour);
std::size_t hash_value(NyAppFloatingPanelLayout const& layout);

// The capability bit of the built-in browser in the set the core reports.
inline constexpr std::uint64_t BROWSER_CAPABILITY = 1;

// A hidden sidebar becomes the Home mini-app's own when the browser is built in and there is a
// Home mini-app: one section "home" with its tab at "/". Any other sidebar stays as it is.
NyAppShellConfiguration apply_home_sidebar_rule(
    NyAppShellConfiguration configuration, std::uint64_t capabilities, std::optional<std::string> const& home_app_id);

// JSON texts. Every key a record lists is required; decoding fails as a whole, with a message
// naming what is wrong, when one is missing, null or of another type. A sidebar "type" other
// than "declarative" or "hidden" (a provider's included: it cannot come back from a file) reads
// as hidden.
std::string to_json(NyAppSidebarTree const& tree);
std::string to_json(NyAppSidebarMode const& mode);
std::string to_json(NyAppChromeStyle const& style);
std::string to_json(NyAppColor const& colour);
std::string to_json(NyAppFloatingPanelLayout const& layout);
std::string to_json(NyAppShellConfiguration const& configuration);
std::expected<NyAppShellConfiguration, std::string> shell_configuration_from_json(std::string_view json);

}
