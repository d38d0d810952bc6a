#include <velmora/ui/app_ui/runtime.h>

#include <fmt/format.h>

namespace velmora::ui::app_ui {

namespace {

std::weak_ptr<NyAppAppUIRuntime>& active_slot()
{
    static std::weak_ptr<NyAppAppUIRuntime> slot;
    return slot;
}

}

std::expected<std::shared_ptr<NyAppAppUIRuntime>, NyAppUIError> NyAppAppUIRuntime::create(
    NyAppGeneratedBundleConfig const& bundle, SurfaceSwitcherBridge switcher, AppUiCore core, AppUiHost host)
{
    auto validated = validate(bundle.ui);
    if (!validated)
        return std::unexpected(validated.error());
    std::shared_ptr<NyAppAppUIRuntime> runtime(
        new NyAppAppUIRuntime(bundle, std::move(*validated), std::move(switcher), std::move(core), std::move(host)));
    active_slot() = runtime;
    return runtime;
}

std::shared_ptr<NyAppAppUIRuntime> NyAppAppUIRuntime::active() { return active_slot().lock(); }

NyAppAppUIRuntime::NyAppAppUIRuntime(NyAppGeneratedBundleConfig const& bundle, ValidationResult validated,
    SurfaceSwitcherBridge switcher, AppUiCore core, AppUiHost host)
    : m_app_config(bundle.app)
    , m_ui_config(bundle.ui)
    , m_ui_config_url(bundle.ui_url)
    , m_root_surface(std::move(validated.root_surface))
    , m_surface_by_id(std::move(validated.surface_by_id))
    , m_children_by_parent_id(std::move(validated.children_by_parent_id))
    , m_menu_bar_activators(std::move(validated.menu_bar_activators))
    , m_app_activation_activators(std::move(validated.app_activation_activators))
    , m_sidebar_activators(std::move(validated.sidebar_activators))
    , m_toolbar_activators(std::move(validated.toolbar_activators))
    , m_titlebar_activators(std::move(validated.titlebar_activators))
    , m_switcher(std::move(switcher))
    , m_core(std::move(core))
    , m_host(std::move(host))
{
    for (auto const& [id, surface] : m_surface_by_id)
        m_declared_surface_ids.insert(id);
    // The root's own mini-app owns the window graph; without one, the Home mini-app; without
    // that, the core's host-surface owner.
    auto owner = m_root_surface.content.app_id;
    if (!owner)
        owner = m_app_config.home_app_id;
    if ((!owner || owner->empty()) && m_core.ensure_host_surface_owner)
        owner = m_core.ensure_host_surface_owner();
    if (owner && !owner->empty())
        m_graph_owner_app_id = owner;
}

std::expected<void, NyAppUIError> NyAppAppUIRuntime::start()
{
    auto const& launch = m_ui_config.launch;
    bool const registered = m_graph_owner_app_id
        && m_switcher.replace_declared_mains(*m_graph_owner_app_id, m_ui_config.surfaces, launch.initial_surface)
        && m_switcher.register_declared_native_asides(*m_graph_owner_app_id, m_ui_config.surfaces);
    if (!registered)
        return std::unexpected(NyAppUIError { fmt::format("{}failed to register declared surfaces", INVALID_PREFIX) });
    refresh_chrome_actions();
    if (launch.open_on_launch.value_or(true)) {
        if (auto opened = open_surface(launch.initial_surface); !opened)
            return opened;
        if (m_root_surface.content.kind == NyAppUIConfig::Content::Kind::NyApp)
            return {};
    }
    if (m_app_config.home_app_id && !m_app_config.home_app_id->empty() && m_core.launch_home_control_logic
        && !m_core.launch_home_control_logic())
        m_core.log_error("Home control Logic failed to launch");
    return {};
}

NyAppUIConfig::Role NyAppAppUIRuntime::effective_role(NyAppUIConfig::Surface const& surface) const
{
    auto found = m_role_overrides.find(surface.id);
    return found == m_role_overrides.end() ? surface.role : found->second;
}

std::optional<NyAppUIConfig::Surface> NyAppAppUIRuntime::surface(std::string const& id) const
{
    auto found = m_surface_by_id.find(id);
    return found == m_surface_by_id.end() ? std::nullopt : std::optional(found->second);
}

std::expected<void, NyAppUIError> NyAppAppUIRuntime::open_surface(
    std::string const& id, std::optional<std::string> const& activator)
{
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end())
        return std::unexpected(NyAppUIError { fmt::format("{}unknown surface id {}", INVALID_PREFIX, id) });
    auto const& surface = found->second;
    auto missing = [&](std::string_view what) {
        return std::unexpected(NyAppUIError {
            fmt::format("{}surface {} cannot be opened: {} is not available", UNSUPPORTED_PREFIX, id, what) });
    };
    std::expected<void, NyAppUIError> opened;
    if (effective_role(surface) == NyAppUIConfig::Role::Aside) {
        if (!m_host.open_attach_panel_surface)
            return missing("the shell window's panels");
        opened = m_host.open_attach_panel_surface(surface);
    } else if (surface.role == NyAppUIConfig::Role::Float && surface.anchor) {
        if (!m_host.open_independent_panel_surface)
            return missing("the status-bar panel");
        opened = m_host.open_independent_panel_surface(surface, activator);
    } else {
        if (!m_host.open_window_surface)
            return missing("the window");
        opened = m_host.open_window_surface(surface, activator);
    }
    if (opened) {
        m_opened_surface_ids.insert(id);
        m_visible_surface_ids.insert(id);
    }
    return opened;
}

void NyAppAppUIRuntime::open_surface_handling_error(std::string const& id, std::optional<std::string> const& activator)
{
    if (auto opened = open_surface(id, activator); !opened)
        m_core.log_error(fmt::format("AppUI failed to open surface={} activator={}\nNyAppUIError: {}", id,
            activator.value_or("nil"), opened.error().message));
}

NyAppUIActionItem NyAppAppUIRuntime::action_item(NyAppUIConfig::Activator const& activator) const
{
    NyAppUIActionItem item;
    item.id = activator.id;
    item.label = activator.label.value_or(activator.id);
    if (activator.icon && !activator.icon->empty())
        item.icon_url = resolve_relative_resource(*activator.icon, m_ui_config_url);
    return item;
}

void NyAppAppUIRuntime::refresh_chrome_actions()
{
    auto shown = [&](std::vector<NyAppUIConfig::Activator> const& activators) {
        std::vector<NyAppUIActionItem> items;
        for (auto const& activator : activators)
            if (activator.host_surface && m_visible_surface_ids.contains(*activator.host_surface))
                items.push_back(action_item(activator));
        return items;
    };
    if (m_host.update_chrome_actions)
        m_host.update_chrome_actions(shown(m_toolbar_activators), shown(m_titlebar_activators));
}

}
