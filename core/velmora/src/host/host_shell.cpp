/*
 * Carries the shell's pins and sidebar actions to the platform's user interface, and sidebar
 * clicks back to the home app as events. Actions go through resolve_sidebar_actions first, which
 * turns icon references into paths inside the home app's package, and then through
 * apply_sidebar_actions; activate later names the clicked action by its id and generation. The
 * home app's own pin stays in the stored list but is hidden from the user, so pin positions given
 * by the user interface count visible pins only.
 */
#include <velmora/host/host_shell.h>

#include <velmora/app_context/access.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/workers/app_events.h>
#include <velmora/nyapp/package/package_host.h>
#include <velmora/platform/platform.h>

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora {

using shell::ShellError;

namespace {

ShellError platform_missing() { return ShellError::host_operation("Platform error: platform runtime is not initialized"); }

}

std::vector<shell::ShellPin> visible_shell_pins(
    std::vector<shell::ShellPin> const& pins, std::optional<std::string_view> home_app_id)
{
    std::vector<shell::ShellPin> visible;
    for (auto const& pin : pins) {
        // Both kind and key must match, so a pin of another kind that has the same key stays
        // visible. Without a home app nothing is hidden.
        if (home_app_id && pin.target.kind == shell::ShellPinTarget::Kind::Nyapp && pin.target.key == *home_app_id)
            continue;
        visible.push_back(pin);
    }
    return visible;
}

// Moves a pin to an index among the visible pins and returns the whole stored list in its new
// order. With A, H, B, C stored, H the home app and C moved to 0, the visible pins become C, A, B
// and the result is C, H, A, B: H keeps its place.
std::optional<std::vector<shell::ShellPin>> shell_pins_with_move(std::vector<shell::ShellPin> const& pins,
    std::optional<std::string_view> home_app_id, shell::ShellPinTarget const& target, std::int32_t index)
{
    auto const listed = visible_shell_pins(pins, home_app_id);
    auto visible = listed;
    auto moved = std::ranges::find_if(visible, [&](shell::ShellPin const& pin) { return pin.target == target; });
    // No result for a target that is not visible, the home app's pin included, or for an index
    // outside the visible list.
    if (moved == visible.end() || index < 0 || static_cast<std::size_t>(index) >= visible.size())
        return std::nullopt;
    // Copied first, because erase invalidates the iterator. The index was checked against the size
    // before the erase, so the last index now equals the size and inserts at the end.
    auto const pin = *moved;
    visible.erase(moved);
    visible.insert(visible.begin() + index, pin);
    // The listed pins fill the places the listed ones had, in their new order.
    std::vector<shell::ShellPin> order;
    auto next = visible.begin();
    for (auto const& stored : pins)
        order.push_back(std::ranges::find(listed, stored) != listed.end() ? *next++ : stored);
    return order;
}

std::vector<platform::ShellPinItem> shell_pins_for_ui(std::vector<shell::ShellPin> const& pins)
{
    std::vector<platform::ShellPinItem> out;
    out.reserve(pins.size());
    for (auto const& pin : pins)
        out.push_back({ std::string(shell::as_str(pin.target.kind)), pin.target.key });
    return out;
}

std::vector<platform::SidebarAction> sidebar_actions_for_ui(std::vector<shell::ResolvedShellSidebarAction> const& actions)
{
    std::vector<platform::SidebarAction> out;
    out.reserve(actions.size());
    for (auto const& action : actions)
        out.push_back({ .generation = action.generation,
            .id = action.id,
            .placement = std::string(shell::as_str(action.placement)),
            .label = action.label,
            .value = action.value,
            .icon_path = action.icon_path,
            .disabled = action.disabled });
    return out;
}

// Generation 3 and action "open" give "ny.shell.sidebarActions:3:open". The generation comes
// first, so an id that contains a colon can still be told apart from it.
std::string sidebar_activation_event(std::uint64_t generation, std::string_view action_id)
{
    return fmt::format("ny.shell.sidebarActions:{}:{}", generation, action_id);
}

HostShell::HostShell(HostShellDeps deps)
    : m_deps(std::move(deps))
{
    // Callers may leave this out; the default asks the app context at each call, so a home app set
    // later is picked up.
    if (!m_deps.home_app_id)
        m_deps.home_app_id = [] { return app_context::home_app_id(); };
}

std::optional<std::string> HostShell::home_app_id() const
{
    auto id = m_deps.home_app_id();
    // An empty id counts as no home app, so callers have a single case to test.
    if (id && id->empty())
        return std::nullopt;
    return id;
}

// Resolves all the actions or none: the first one that fails ends the call with its error, and no
// partial list is returned.
std::expected<std::vector<shell::ResolvedShellSidebarAction>, ShellError> HostShell::resolve_sidebar_actions(
    std::uint64_t generation, std::vector<shell::ShellSidebarAction> const& actions)
{
    // Stays null without a home app id, without a running_app lookup, or when that lookup finds
    // nothing. This becomes an error only once there is an action to resolve, so an empty list
    // succeeds without a home app.
    std::shared_ptr<nyapp::PackageHost const> home;
    if (auto id = home_app_id(); id && m_deps.running_app)
        home = m_deps.running_app(*id);

    std::vector<shell::ResolvedShellSidebarAction> resolved;
    resolved.reserve(actions.size());
    // Many actions may share an icon: each file is looked up in the package once.
    std::unordered_map<std::string, std::string> icon_paths;
    for (auto const& action : actions) {
        std::string icon(base::trim(action.icon));
        // The form of the reference is checked before the home app, so a bad icon is reported as
        // such even while no home app is running.
        if (!is_declared_icon_reference(icon))
            return std::unexpected(ShellError::icon_not_accessible(icon));
        if (!home)
            return std::unexpected(ShellError::not_initialized());
        auto known = icon_paths.find(icon);
        if (known == icon_paths.end()) {
            auto path = home->resolve_accessible_path(icon);
            if (!path)
                return std::unexpected(ShellError::icon_not_accessible(icon));
            known = icon_paths.emplace(icon, base::utf8_lossy(path->native())).first;
        }
        // Every action carries the generation of its call, which activate needs to build the event
        // name.
        resolved.push_back({
            .id = action.id,
            .label = action.label,
            .value = action.value,
            .icon_path = known->second,
            .generation = generation,
            .placement = action.placement,
            .disabled = action.disabled,
        });
    }
    return resolved;
}

std::expected<void, ShellError> HostShell::apply_sidebar_actions(
    std::vector<shell::ResolvedShellSidebarAction> const& actions)
{
    if (!m_deps.platform)
        return std::unexpected(platform_missing());
    // The user interface reports nothing back; its outcome is not awaited.
    (void)m_deps.platform->ui().set_sidebar_actions(sidebar_actions_for_ui(actions));
    return {};
}

std::expected<void, ShellError> HostShell::apply_pins(std::vector<shell::ShellPin> const& pins)
{
    if (!m_deps.platform)
        return std::unexpected(platform_missing());
    // Callers pass the stored list as it is; the home app's pin is filtered out here.
    auto home = home_app_id();
    (void)m_deps.platform->ui().set_shell_pins(shell_pins_for_ui(visible_shell_pins(pins, home)));
    return {};
}

std::expected<void, ShellError> HostShell::activate(std::string const& action_id, std::uint64_t generation)
{
    auto home = home_app_id();
    if (!home)
        return std::unexpected(ShellError::not_initialized());
    if (!m_deps.app_events)
        return std::unexpected(ShellError::host_operation("the app event bus is not available"));
    // The event's name alone tells the home app which action was activated, so there is no
    // payload.
    m_deps.app_events->publish_app_event(*home, sidebar_activation_event(generation, action_id), std::nullopt);
    return {};
}

}
