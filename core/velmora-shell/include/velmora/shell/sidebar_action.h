#pragma once

// Buttons a mini-app places in the shell's sidebar, and their resolved form for the user
// interface (icon references turned into local file paths).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::shell {

enum class SidebarPlacement : std::uint8_t { Header, Footer };
std::string_view as_str(SidebarPlacement placement); // "header", "footer"

struct ShellSidebarAction {
    std::string id;
    std::string label;
    std::string icon; // an icon reference the host resolves against the home mini-app
    std::optional<std::string> value;
    SidebarPlacement placement = SidebarPlacement::Footer;
    bool disabled = false;
    friend bool operator==(ShellSidebarAction const&, ShellSidebarAction const&) = default;
};

struct ResolvedShellSidebarAction {
    std::string id;
    std::string label;
    std::optional<std::string> value;
    std::optional<std::string> icon_path;
    std::uint64_t generation = 0;
    SidebarPlacement placement = SidebarPlacement::Footer;
    bool disabled = false;
    friend bool operator==(ResolvedShellSidebarAction const&, ResolvedShellSidebarAction const&) = default;
};

// The current set of actions: generation 0 and unpublished until the first commit.
struct SidebarActionCollection {
    std::vector<ShellSidebarAction> items;
    std::uint64_t generation = 0;
    bool published = false;
    friend bool operator==(SidebarActionCollection const&, SidebarActionCollection const&) = default;
};

}
