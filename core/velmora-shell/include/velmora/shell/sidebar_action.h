#pragma once

// Buttons a mini-app places in the shell's sidebar, and their resolved form for the user
// interface (icon references turned into local file paths).

#include <velmora/shell/error.h>

#include <cstdint>
#include <expected>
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

// A partial change of one action; `value` present with none (or blank text) clears it.
struct ShellSidebarActionUpdate {
    std::optional<std::string> label;
    std::optional<std::string> icon;
    std::optional<std::optional<std::string>> value;
    std::optional<bool> disabled;
    bool empty() const { return !label && !icon && !value && !disabled; }
};

inline constexpr std::size_t HEADER_ACTION_LIMIT = 2;
inline constexpr std::size_t FOOTER_VALUE_LIMIT = 2;

// The text trimmed; EmptyActionField with `field` when nothing remains.
std::expected<std::string, ShellError> required_field(std::string_view text, std::string_view field);
// Absent stays absent; present goes through `required_field` (blank is an error).
std::expected<std::optional<std::string>, ShellError> optional_field(
    std::optional<std::string> const& text, std::string_view field);
// Trimmed; blank or absent becomes none.
std::optional<std::string> normalized_value(std::optional<std::string> const& text);

// One action normalised: id, label and icon trimmed and not empty, value only in the footer.
std::expected<ShellSidebarAction, ShellError> validate(ShellSidebarAction action);
// A whole candidate set: every action valid, ids unique, at most two in the header, at most
// two carrying a value.
std::expected<std::vector<ShellSidebarAction>, ShellError> validate_generation(std::vector<ShellSidebarAction> actions);
// Logs a warning for each footer action without a value whose icon an earlier one already
// uses: they would look identical.
void warn_on_indistinguishable_icons(std::vector<ShellSidebarAction> const& actions);
// The list with `update` applied to the action `id` and validated again.
std::expected<std::vector<ShellSidebarAction>, ShellError> apply_update(
    std::vector<ShellSidebarAction> actions, std::string_view id, ShellSidebarActionUpdate const& update);

// The current set of actions: generation 0 and unpublished until the first commit.
struct SidebarActionCollection {
    std::vector<ShellSidebarAction> items;
    std::uint64_t generation = 0;
    bool published = false;
    friend bool operator==(SidebarActionCollection const&, SidebarActionCollection const&) = default;
};

}
