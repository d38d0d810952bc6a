/*
 * Runs the surfaces an app bundle declares: it opens, hides, closes and destroys them, and routes
 * each to the shell window, a host hook or the core according to its role. Activators, core
 * requests and menu choices meet in the open, hide and destroy methods, which keep the sets of
 * visible and opened ids along with role and edge overrides. Those sets decide what later toggles
 * do and which chrome actions appear, so changes to them are followed by refresh_chrome_actions.
 * The object comes from create, and start registers the declared surfaces before the launch
 * surface opens. Many host and core hooks are optional and are tested before use.
 */
#include <velmora/ui/app_ui/runtime.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <ranges>

namespace velmora::ui::app_ui {

namespace {

// One slot for the whole process. It is weak, so it does not keep the runtime alive; active
// returns null once the owners have let go, and a later create takes the slot over.
std::weak_ptr<NyAppAppUIRuntime>& active_slot()
{
    static std::weak_ptr<NyAppAppUIRuntime> slot;
    return slot;
}

}

// Validation comes first, so the runtime is built from checked tables. The object must be held by
// a shared_ptr, because the callbacks it hands out later are made with weak_from_this.
std::expected<std::shared_ptr<NyAppAppUIRuntime>, NyAppUIError> NyAppAppUIRuntime::create(
    NyAppGeneratedBundleConfig const& bundle, SurfaceSwitcherBridge switcher, AppUiCore core, AppUiHost host)
{
    auto validated = VELMORA_TRY(validate(bundle.ui));
    std::shared_ptr<NyAppAppUIRuntime> runtime(
        new NyAppAppUIRuntime(bundle, std::move(validated), std::move(switcher), std::move(core), std::move(host)));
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
    // The surface map grows later as terminal instances are added. This set keeps the ids that
    // came from the bundle, which is how a declared surface is told from an instance that may be
    // erased.
    for (auto const& [id, surface] : m_surface_by_id)
        m_declared_surface_ids.insert(id);
    // The root's own mini-app owns the window graph; without one, the Home mini-app; without
    // that, the core's host-surface owner.
    auto owner = m_root_surface.content.app_id;
    if (!owner)
        owner = m_app_config.home_app_id;
    if ((!owner || owner->empty()) && m_core.ensure_host_surface_owner)
        owner = m_core.ensure_host_surface_owner();
    // If no owner is found the id stays unset. The runtime is then still constructed, but start
    // fails, since the surfaces have no graph to be registered in.
    if (owner && !owner->empty())
        m_graph_owner_app_id = owner;
    if (auto kind = m_core.static_settings_destination ? m_core.static_settings_destination() : std::nullopt)
        m_static_settings_source = NyAppStaticSettingsSource { *kind };
}

// Carries out an activator by id; an unknown id is ignored. Only a toggle can hide its surface,
// while other kinds of action go straight to opening it. Failures to open are logged, not
// returned.
void NyAppAppUIRuntime::perform_activator(std::string const& id)
{
    // The declaration as read: activators that validation left out are found too.
    auto const& activators = m_ui_config.activators;
    auto found = std::ranges::find(activators, id, &NyAppUIConfig::Activator::id);
    if (found == activators.end())
        return;
    auto const& action = found->action;
    auto const& target = action.surface;
    if (action.kind == NyAppUIConfig::Action::Kind::ToggleSurface) {
        // An activator's float is judged by its panel first: the panel knows when the user sent
        // it away.
        if (auto declared = m_surface_by_id.find(target); declared != m_surface_by_id.end()
            && declared->second.role == NyAppUIConfig::Role::Float && declared->second.anchor == NyAppUIConfig::Anchor::Activator
            && m_host.independent_panel_on_screen && m_host.independent_panel_on_screen(target)) {
            hide_managed_surface(target, true);
            return;
        }
        if (m_visible_surface_ids.contains(target)) {
            hide_managed_surface(target, true);
            return;
        }
    }
    open_surface_handling_error(target, id);
}

// Acts only on surfaces counted as visible; it does not open anything. Calling it after a failed
// open is therefore harmless.
void NyAppAppUIRuntime::bring_surface_to_front(std::string const& id)
{
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end() || !m_visible_surface_ids.contains(id))
        return;
    auto const& surface = found->second;
    auto const shell = this->shell();
    if (effective_role(surface) == NyAppUIConfig::Role::Aside) {
        if (shell) {
            shell->show();
            shell->show_panel(id);
        }
        return;
    }
    // An activator's float has its own panel outside the shell window, so this branch returns
    // before the window would be shown.
    if (surface.role == NyAppUIConfig::Role::Float && surface.anchor == NyAppUIConfig::Anchor::Activator) {
        if (m_host.reshow_independent_panel && m_host.reshow_independent_panel(surface))
            m_visible_surface_ids.insert(id);
        return;
    }
    if (shell)
        shell->show();
}

// A toggle that leaves the core out: the hide is made with update_graph off, so the core is not
// told that the surface was hidden.
void NyAppAppUIRuntime::handle_aside_activate_request(std::string const& id)
{
    if (m_visible_surface_ids.contains(id)) {
        (void)hide_managed_surface(id, false);
        return;
    }
    (void)open_managed_surface(id, std::nullopt, std::nullopt);
    bring_surface_to_front(id);
}

// Returns whether the activation was dealt with here. False means there were no activators to run
// and either no shell window exists or it is already shown.
bool NyAppAppUIRuntime::perform_app_activation()
{
    // An activator may show a window and so trigger another activation. The nested call reports
    // itself as handled and does nothing, which stops the recursion.
    if (m_handling_app_activation)
        return true;
    m_handling_app_activation = true;
    bool const handled = [&] {
        if (!m_app_activation_activators.empty()) {
            // A copy: an activator's surface may change what the runtime holds.
            auto const activators = m_app_activation_activators;
            for (auto const& activator : activators)
                perform_activator(activator.id);
            return true;
        }
        auto const shell = this->shell();
        if (!shell || shell->window_shown())
            return false;
        // The window comes back as it was left: the surface the switcher has active is on
        // screen again, which the chrome and a later toggle go by.
        if (m_opened_surface_ids.contains(m_root_surface.id) && m_graph_owner_app_id)
            if (auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id); snapshot && snapshot->active_surface_id) {
                // Reached only when the root was opened earlier and the switcher still has an
                // active surface. That surface is put back among the visible ids without being
                // opened again.
                shell->show();
                m_visible_surface_ids.insert(*snapshot->active_surface_id);
                refresh_chrome_actions();
                return true;
            }
        // No earlier state to come back to, so the root surface is opened from the start.
        open_surface_handling_error(m_root_surface.id);
        return true;
    }();
    m_handling_app_activation = false;
    return handled;
}

// Registers mains first, then native asides; the second step is not tried if the first fails.
// Nothing is opened unless both succeed, and a failed launch surface ends start with its error.
std::expected<void, NyAppUIError> NyAppAppUIRuntime::start()
{
    auto const& launch = m_ui_config.launch;
    bool const registered = m_graph_owner_app_id
        && m_switcher.replace_declared_mains(*m_graph_owner_app_id, m_ui_config.surfaces, launch.initial_surface)
        && m_switcher.register_declared_native_asides(*m_graph_owner_app_id, m_ui_config.surfaces);
    if (!registered)
        return std::unexpected(NyAppUIError { fmt::format("{}failed to register declared surfaces", INVALID_PREFIX) });
    // Before the first surface opens, so its terminal panes find the fonts registered.
    if (m_app_config.terminal_enabled() && m_core.load_terminal_settings)
        m_core.load_terminal_settings();
    refresh_chrome_actions();
    // A bundle that says nothing about opening on launch is taken to want it.
    if (launch.open_on_launch.value_or(true)) {
        if (auto opened = open_surface(launch.initial_surface); !opened)
            return opened;
        // When the launch surface was opened and the root is a mini-app, start ends here and the
        // Home control logic is not launched.
        if (m_root_surface.content.kind == NyAppUIConfig::Content::Kind::NyApp)
            return {};
    }
    // A failed launch of the Home logic is logged, but start still reports success.
    if (m_app_config.home_app_id && !m_app_config.home_app_id->empty() && m_core.launch_home_control_logic
        && !m_core.launch_home_control_logic())
        m_core.log_error("Home control Logic failed to launch");
    return {};
}

// The role in force now: an override set by open_managed_surface wins over the declared role.
// Decisions about an open surface should go by this one, because a terminal declared as a main can
// currently be an aside.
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

// Chooses the opener by role. With the shell window the runtime's own openers do the work; without
// it the host hooks do, and a missing hook becomes an error naming what is not available. A float
// without an anchor is treated as a window surface in both cases.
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
    // With the shell window the openers keep the visible and opened sets themselves: an aside
    // the core opens for the runtime becomes visible only once its page is mounted.
    if (shell()) {
        if (effective_role(surface) == NyAppUIConfig::Role::Aside)
            return open_attach_panel_surface(surface);
        if (surface.role == NyAppUIConfig::Role::Float && surface.anchor) {
            if (m_host.present_independent_panel)
                return open_independent_panel_surface(surface, activator);
            if (!m_host.open_independent_panel_surface)
                return missing("the status-bar panel");
            return m_host.open_independent_panel_surface(surface, activator);
        }
        return open_window_surface(surface, activator);
    }
    std::expected<void, NyAppUIError> opened;
    if (effective_role(surface) == NyAppUIConfig::Role::Aside) {
        if (!m_host.open_attach_panel_surface)
            return missing("the shell window's panels");
        opened = m_host.open_attach_panel_surface(surface);
    } else if (surface.role == NyAppUIConfig::Role::Float && surface.anchor) {
        // The panel shows once the core opened its page.
        if (m_host.present_independent_panel)
            return open_independent_panel_surface(surface, activator);
        if (!m_host.open_independent_panel_surface)
            return missing("the status-bar panel");
        opened = m_host.open_independent_panel_surface(surface, activator);
    } else {
        if (!m_host.open_window_surface)
            return missing("the window");
        opened = m_host.open_window_surface(surface, activator);
    }
    // Recorded only after success, so a failed open leaves the sets and the chrome as they were.
    if (opened) {
        m_opened_surface_ids.insert(id);
        m_visible_surface_ids.insert(id);
        // What the chrome shows follows what is visible.
        refresh_chrome_actions();
    }
    return opened;
}

// For callers that have no result to pass on: the error ends in the log together with the surface
// and activator ids, with "nil" where no activator was involved.
void NyAppAppUIRuntime::open_surface_handling_error(std::string const& id, std::optional<std::string> const& activator)
{
    if (auto opened = open_surface(id, activator); !opened)
        m_core.log_error(fmt::format("AppUI failed to open surface={} activator={}\nNyAppUIError: {}", id,
            activator.value_or("nil"), opened.error().message));
}

// The activator's id stands in for a missing label. Icon paths are resolved against the UI
// declaration's own location, and an empty icon counts as none.
NyAppUIActionItem NyAppAppUIRuntime::action_item(NyAppUIConfig::Activator const& activator) const
{
    NyAppUIActionItem item;
    item.id = activator.id;
    item.label = activator.label.value_or(activator.id);
    if (activator.icon && !activator.icon->empty())
        item.icon_url = resolve_relative_resource(*activator.icon, m_ui_config_url);
    return item;
}

// Returns false when the needed hook is absent, so the caller learns that nothing was presented.
// With the Dock icon hidden, the notice goes to the status item instead of the callout.
bool NyAppAppUIRuntime::present_host_update_ready(shell::UpdateReadyInfo const& update)
{
    auto info = update;
    info.release_notes = shell::shown_release_notes(update.release_notes);
    if (m_ui_config.launch.hide_dock_icon.value_or(false)) {
        if (!m_host.present_update_ready_in_status_item)
            return false;
        m_host.present_update_ready_in_status_item(info, info.open_store);
        return true;
    }
    if (!m_host.present_update_ready_callout)
        return false;
    m_host.present_update_ready_callout(info, m_app_config.product_name, shell::callout_state(info));
    return true;
}

// Publishes the current state to the shell's switcher and to the host's chrome. It computes
// everything afresh from the visible ids and the core's snapshot, so it can be called after any
// change and repeated freely.
void NyAppAppUIRuntime::refresh_chrome_actions()
{
    auto shown = [&](std::vector<NyAppUIConfig::Activator> const& activators) {
        std::vector<NyAppUIActionItem> items;
        // An activator appears while its host surface is visible. One that names no host surface
        // is left out of both lists.
        for (auto const& activator : activators)
            if (activator.host_surface && m_visible_surface_ids.contains(*activator.host_surface))
                items.push_back(action_item(activator));
        return items;
    };
    auto const toolbar = shown(m_toolbar_activators);
    auto const titlebar = shown(m_titlebar_activators);
    if (auto shell = this->shell()) {
        std::optional<SurfaceSwitcherSnapshot> snapshot;
        if (m_graph_owner_app_id)
            snapshot = m_switcher.snapshot(*m_graph_owner_app_id);
        // The shell keeps these callbacks, so they hold the runtime weakly; once it is gone they
        // do nothing, and those with a result return false.
        std::weak_ptr<NyAppAppUIRuntime> weak = weak_from_this();
        ManagedMainSurfaceCallbacks callbacks {
            .on_activate = [weak](std::string const& id) {
                if (auto runtime = weak.lock())
                    runtime->activate_switcher_main(id);
            },
            .on_close = [weak](std::string const& id) {
                if (auto runtime = weak.lock())
                    (void)runtime->close_main_surface(id);
            },
            .on_add = [weak] {
                auto runtime = weak.lock();
                return runtime && runtime->add_surface_for_active_main();
            },
            .on_context_menu = [weak](std::string const& id) {
                auto runtime = weak.lock();
                return runtime && runtime->m_graph_owner_app_id && runtime->show_surface_menu(id, runtime->main_area_rows());
            },
            .on_rename = [weak](std::string const& id, std::string const& title) {
                if (auto runtime = weak.lock())
                    runtime->commit_surface_rename(id, title);
            },
        };
        shell->update_managed_main_surfaces(
            main_sidebar_items(snapshot), snapshot ? snapshot->active_surface_id : std::nullopt, std::move(callbacks));
        // The navigation toolbar belongs to a mini-app main.
        bool toolbar_visible = false;
        // Without a snapshot or an active item the toolbar stays hidden.
        if (snapshot)
            if (auto active = std::ranges::find_if(snapshot->items, &SurfaceSwitcherSnapshot::Item::active);
                active != snapshot->items.end())
                toolbar_visible = active->content.kind == "nyapp";
        shell->set_managed_navigation_toolbar_visible(toolbar_visible);
    }
    if (m_host.update_chrome_actions)
        m_host.update_chrome_actions(toolbar, titlebar);
}

}

namespace velmora::ui::app_ui {

// Once forgotten, the surface goes by its declared role and edge again the next time it opens.
void NyAppAppUIRuntime::forget_overrides(std::string const& id)
{
    m_role_overrides.erase(id);
    m_edge_overrides.erase(id);
}

// Like effective_role, but the result may be empty: a surface with neither an override nor a
// declared edge has none.
std::optional<NyAppUIConfig::Edge> NyAppAppUIRuntime::effective_edge(NyAppUIConfig::Surface const& surface) const
{
    auto found = m_edge_overrides.find(surface.id);
    return found == m_edge_overrides.end() ? surface.edge : std::optional(found->second);
}

bool NyAppAppUIRuntime::open_managed_surface_now(std::string const& id)
{
    if (auto opened = open_surface(id); !opened) {
        m_core.log_error(fmt::format("AppUI could not open managed surface={}: {}", id, opened.error().message));
        return false;
    }
    return true;
}

// Opens a surface, optionally with a new role or edge. The overrides are written before the open,
// because the openers read the role and edge through them, and are put back if the open is
// refused.
bool NyAppAppUIRuntime::open_managed_surface(
    std::string const& id, std::optional<std::string> const& role, std::optional<std::string> const& edge)
{
    // Mini-app panels made at run time are handled apart from the surface map. They can be nothing
    // but asides, so just the edge may vary, and "right" is used if none was ever set.
    if (m_runtime_nyapp_panels.contains(id)) {
        if (role && *role != "aside")
            return false;
        auto const saved_edges = m_edge_overrides;
        auto put_back = [&] { m_edge_overrides = saved_edges; };
        if (edge) {
            auto parsed = edge_from_string(*edge);
            if (!parsed)
                return false;
            m_edge_overrides[id] = *parsed;
        }
        auto shell = this->shell();
        if (!m_graph_owner_app_id || !shell) {
            put_back();
            return false;
        }
        shell->show();
        auto const edge_text = m_edge_overrides.contains(id) ? std::string(to_string(m_edge_overrides.at(id))) : "right";
        // The core has to accept the aside first. If it refuses, the edge is rolled back and
        // neither the opened nor the visible set has been touched.
        if (!m_core.register_host_aside || !m_core.register_host_aside(*m_graph_owner_app_id, id, edge_text)) {
            put_back();
            return false;
        }
        m_opened_surface_ids.insert(id);
        m_visible_surface_ids.insert(id);
        refresh_chrome_actions();
        return true;
    }
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end())
        return false;
    // A copy, because opening can change the map this entry lives in.
    auto const surface = found->second;
    // A refused open puts the overrides back as they were.
    auto const saved_roles = m_role_overrides;
    auto const saved_edges = m_edge_overrides;
    auto const current = effective_role(surface);
    auto const edge_before = effective_edge(surface);
    auto target = current;
    if (role) {
        auto parsed = role_from_string(*role);
        if (!parsed)
            return false;
        target = *parsed;
    }
    // A change of role is allowed only for a native terminal that is not the root, and never into
    // a float. So a terminal main may become an aside, while a mini-app main asked to do the same
    // is refused.
    if (target != current
        && (id == m_root_surface.id || !surface.content.is_native_terminal() || target == NyAppUIConfig::Role::Float))
        return false;
    std::optional<NyAppUIConfig::Edge> asked_edge;
    if (edge) {
        if (target != NyAppUIConfig::Role::Aside)
            return false;
        asked_edge = edge_from_string(*edge);
        if (!asked_edge)
            return false;
    }
    if (role) {
        // Returning to the declared role removes the override instead of storing an equal one.
        if (target == surface.role)
            m_role_overrides.erase(id);
        else
            m_role_overrides[id] = target;
    }
    if (asked_edge)
        m_edge_overrides[id] = *asked_edge;
    // The edge matters for asides alone. For an aside at the right asked to go left,
    // effective_edge already reads the new override, so the comparison fails and the surface is
    // opened anew at its new place.
    bool const unchanged
        = target == current && (target != NyAppUIConfig::Role::Aside || effective_edge(surface) == edge_before);
    bool const was_visible = m_visible_surface_ids.contains(id);
    // A visible aside or float with nothing to change is done. A visible main still goes on to the
    // opener, even when its role is unchanged.
    if (was_visible && unchanged && target != NyAppUIConfig::Role::Main)
        return true;
    if (open_managed_surface_now(id))
        return true;
    m_role_overrides = saved_roles;
    m_edge_overrides = saved_edges;
    // The failed move may have disturbed a surface that was on screen, so it is opened again under
    // the restored overrides. The answer is still false, because the requested change did not
    // happen.
    if (was_visible && !unchanged)
        open_managed_surface_now(id);
    return false;
}

// Hides a surface and, through its children, those attached to it. An already hidden surface
// counts as success and an unknown id as failure. With update_graph set, the core is told of each
// hide as well.
bool NyAppAppUIRuntime::hide_managed_surface(std::string const& id, bool update_graph)
{
    // A float hidden before its page arrived does not show once it does.
    m_independent_panels_opening.erase(id);
    auto const shell = this->shell();
    // A shown panel goes; the core hears of it when asked, and the chrome follows.
    auto hide_panel = [&] {
        if (shell)
            shell->hide_panel(id);
        m_visible_surface_ids.erase(id);
        if (update_graph && m_graph_owner_app_id && m_core.mark_host_surface_hidden)
            m_core.mark_host_surface_hidden(*m_graph_owner_app_id, id);
        refresh_chrome_actions();
        return true;
    };
    // These panels have no entry in the surface map, so they must be handled before the lookup
    // below would reject them.
    if (m_runtime_nyapp_panels.contains(id))
        return m_visible_surface_ids.contains(id) ? hide_panel() : true;
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end())
        return false;
    if (!m_visible_surface_ids.contains(id))
        return true;
    // A copy, since the host and core calls below may lead to changes in the map.
    auto const surface = found->second;
    auto const role = effective_role(surface);
    // A visible main is not hidden: the core closes it. Without the shell window there is no
    // switcher to close it through.
    if (role == NyAppUIConfig::Role::Main)
        return shell ? close_main_surface(id) : false;
    if (shell && role == NyAppUIConfig::Role::Aside) {
        // Children go first and with the same update_graph choice, so an attached surface does not
        // stay on screen without its parent.
        if (auto children = m_children_by_parent_id.find(id); children != m_children_by_parent_id.end())
            for (auto const& child : children->second)
                hide_managed_surface(child, update_graph);
        shell->set_panel_fullscreen(id, false);
        return hide_panel();
    }
    if (auto children = m_children_by_parent_id.find(id); children != m_children_by_parent_id.end())
        for (auto const& child : children->second)
            hide_managed_surface(child, update_graph);
    if (m_host.hide_surface)
        m_host.hide_surface(surface, role);
    m_visible_surface_ids.erase(id);
    if (update_graph && m_graph_owner_app_id && m_core.mark_host_surface_hidden)
        m_core.mark_host_surface_hidden(*m_graph_owner_app_id, id);
    refresh_chrome_actions();
    return true;
}

// Opens a terminal in one of two ways. Without an instance key the id must be a terminal the
// bundle declares. With a key, a further terminal is made from a declared one, or an existing
// instance with that key is opened again.
bool NyAppAppUIRuntime::open_managed_native_surface(std::string const& id, std::string const& capability,
    std::optional<std::string> const& instance_key, std::string const& role, std::optional<std::string> const& edge)
{
    if (capability != "terminal")
        return false;
    auto is_terminal = [](NyAppUIConfig::Surface const& surface) { return surface.content.is_native_terminal(); };
    if (!instance_key) {
        auto found = m_surface_by_id.find(id);
        if (found == m_surface_by_id.end() || !m_declared_surface_ids.contains(id) || !is_terminal(found->second))
            return false;
        return open_managed_surface(id, role, edge);
    }
    // A bundle that declares no terminal gives nothing to copy from, so instances are refused
    // then; an empty key is refused too.
    auto template_surface = std::ranges::find_if(m_surface_by_id, [&](auto const& entry) {
        return m_declared_surface_ids.contains(entry.first) && is_terminal(entry.second);
    });
    if (template_surface == m_surface_by_id.end() || instance_key->empty())
        return false;
    if (role != "main" && role != "aside")
        return false;
    if (edge && role != "aside")
        return false;
    // For the key "build" the entry is "terminal:build". Each entry belongs to one surface id, so
    // asking for the same key under a different id fails.
    auto const key = capability + ":" + *instance_key;
    auto mapped = m_native_instance_surface_ids.find(key);
    if (mapped != m_native_instance_surface_ids.end() && mapped->second != id)
        return false;
    // Remembered before the map is written below, since the undo must not remove a mapping that an
    // earlier call made.
    bool const was_mapped = mapped != m_native_instance_surface_ids.end();
    bool created = false;
    if (auto existing = m_surface_by_id.find(id); existing != m_surface_by_id.end()) {
        if (!is_terminal(existing->second) || existing->second.content.instance_key != *instance_key)
            return false;
    } else {
        auto instance = template_surface->second;
        instance.id = id;
        // The instance is given the main role as its declared one and drops the template's edge
        // and parent. If the caller wants an aside, open_managed_surface turns that into an
        // override, which it allows because this is a terminal.
        instance.role = NyAppUIConfig::Role::Main;
        instance.edge.reset();
        instance.attach_to.reset();
        instance.content.instance_key = *instance_key;
        m_surface_by_id.emplace(id, std::move(instance));
        created = true;
    }
    m_native_instance_surface_ids[key] = id;
    if (open_managed_surface(id, role, edge))
        return true;
    // Undo depends on what this call added: a new instance is discarded along with its mapping,
    // whereas for an existing surface only a mapping added just now is removed.
    if (created)
        discard_terminal_surface_content(id);
    else if (!was_mapped)
        m_native_instance_surface_ids.erase(key);
    return false;
}

// Lets the host drop the content and clears the overrides. A declared terminal keeps its map entry
// and can be opened again; an instance loses both its entry and its key mapping. The host is
// called first because it is handed that entry.
void NyAppAppUIRuntime::discard_terminal_surface_content(std::string const& id)
{
    if (auto found = m_surface_by_id.find(id); found != m_surface_by_id.end() && m_host.discard_surface)
        m_host.discard_surface(found->second);
    forget_overrides(id);
    if (!m_declared_surface_ids.contains(id)) {
        std::erase_if(m_native_instance_surface_ids, [&](auto const& entry) { return entry.second == id; });
        m_surface_by_id.erase(id);
    }
}

// The role, if given, is a condition and not a change: the surface is destroyed only if that is
// its role at present. An unreadable role is refused before anything is touched.
bool NyAppAppUIRuntime::destroy_managed_surface(std::string const& id, std::optional<std::string> const& role)
{
    std::optional<NyAppUIConfig::Role> asked;
    if (role) {
        asked = role_from_string(*role);
        if (!asked)
            return false;
    }
    if (auto children = m_children_by_parent_id.find(id); children != m_children_by_parent_id.end())
        for (auto const& child : children->second) {
            // Each child is destroyed under the role it has now, so its own role check passes. It
            // is then unregistered from the core whatever the result was.
            auto child_surface = surface(child);
            std::optional<std::string> child_role;
            if (child_surface)
                child_role = std::string(to_string(effective_role(*child_surface)));
            destroy_managed_surface(child, child_role);
            if (m_graph_owner_app_id && m_core.unregister_host_aside)
                m_core.unregister_host_aside(*m_graph_owner_app_id, child);
        }
    if (id == m_root_surface.id)
        return false;
    auto found = m_surface_by_id.find(id);
    if (found == m_surface_by_id.end())
        return false;
    auto const current = effective_role(found->second);
    if (asked && *asked != current)
        return false;
    // A main is not hidden first, because hide_managed_surface would turn that into closing it
    // through close_main_surface. Its visible id is removed further down instead.
    if (current != NyAppUIConfig::Role::Main)
        hide_managed_surface(id, false);
    // For a terminal instance the call erases the map entry, so the iterator must not be used
    // after this branch.
    if (found->second.content.is_native_terminal()) {
        discard_terminal_surface_content(id);
    } else {
        if (m_host.discard_surface)
            m_host.discard_surface(found->second);
        forget_overrides(id);
    }
    m_visible_surface_ids.erase(id);
    m_opened_surface_ids.erase(id);
    refresh_chrome_actions();
    return true;
}

}

namespace velmora::ui::app_ui {

// Empty when there is no graph owner or no menu source; show_surface_menu then reports that no
// menu was shown.
std::optional<SurfaceMenuSnapshot> NyAppAppUIRuntime::surface_menu(
    std::string const& surface_id, std::vector<MainAreaRow> const& rows) const
{
    if (!m_graph_owner_app_id || !m_menus)
        return std::nullopt;
    return m_menus->snapshot(*m_graph_owner_app_id, surface_id, rows);
}

std::vector<MainAreaRow> NyAppAppUIRuntime::main_area_rows() const
{
    auto shell = this->shell();
    return shell ? shell->main_area_rows() : std::vector<MainAreaRow> {};
}

// The host hands back the menu's revision with the choice, and it is passed on to the core-side
// menus when the action is carried out. The callback holds the runtime weakly, as the menu may
// outlast it.
bool NyAppAppUIRuntime::show_surface_menu(std::string const& surface_id, std::vector<MainAreaRow> const& rows)
{
    auto menu = surface_menu(surface_id, rows);
    if (!menu || !m_host.present_surface_menu)
        return false;
    std::weak_ptr<NyAppAppUIRuntime> weak = weak_from_this();
    return m_host.present_surface_menu(
        *menu, [weak](std::uint64_t revision, std::string const& surface, SurfaceMenuAction const& action) {
            if (auto runtime = weak.lock())
                runtime->perform_surface_menu_action(revision, surface, action, std::nullopt);
        });
}

void NyAppAppUIRuntime::pin_surface_app(std::string const& surface_id, bool pinned)
{
    // The shell pins the mini-app the surface shows, not the surface.
    std::optional<std::string> app_id;
    if (m_graph_owner_app_id)
        if (auto snapshot = m_switcher.snapshot(*m_graph_owner_app_id))
            if (auto item = std::ranges::find(snapshot->items, surface_id, &SurfaceSwitcherSnapshot::Item::surface_id);
                item != snapshot->items.end())
                app_id = item->content.app_id;
    // A result of -1 from the pin call is treated as the limit being reached. If the surface is
    // not in the switcher or shows no mini-app, nothing is pinned, but the sidebar is still
    // reconciled.
    if (app_id && m_core.set_pinned && m_core.set_pinned("nyapp", *app_id, pinned) == -1 && m_host.show_pin_limit_alert)
        m_host.show_pin_limit_alert();
    if (auto shell = this->shell())
        shell->reconcile_sidebar_auto_hide();
}

// Sorts a choice by who must carry it out: the shell closes neighbouring rows and starts renames,
// pinning is done here, and the rest goes to the menus. The first matching branch returns, so the
// chrome refresh at the end belongs to the last case alone.
void NyAppAppUIRuntime::perform_surface_menu_action(std::uint64_t revision, std::string const& surface_id,
    SurfaceMenuAction const& action, std::optional<std::string> const& value)
{
    // Closing the sidebar's neighbouring rows is the shell's: it knows the rows and which of
    // them are browser tabs.
    if (action.owner == "switcher" && (action.action == "closeOthers" || action.action == "closeAfter")) {
        if (auto shell = this->shell())
            shell->close_main_area_rows(surface_id, action.action == "closeAfter");
        return;
    }
    // A rename chosen from the menu starts in the sidebar's row; the title the user enters
    // there comes back as a rename with a value, which the core carries out.
    if (action.action == "rename" && !value) {
        if (auto shell = this->shell())
            shell->begin_managed_rename(surface_id);
        return;
    }
    if (action.owner == "nyapp" && (action.action == "pin" || action.action == "unpin")) {
        pin_surface_app(surface_id, action.action == "pin");
        return;
    }
    if (!m_graph_owner_app_id || !m_menus)
        return;
    // Taken before the action runs, because a removed surface may no longer be listed afterwards
    // and its content is needed to discard it.
    auto const before = m_switcher.snapshot(*m_graph_owner_app_id);
    if (!before)
        return;
    auto execution = m_menus->perform(*m_graph_owner_app_id, revision, surface_id, action, value);
    if (!execution)
        return;
    // Content is discarded first and the successor presented after it. An id that was not in the
    // earlier snapshot is discarded without content information.
    if (execution->accepted && !execution->removed_surface_ids.empty()) {
        for (auto const& id : execution->removed_surface_ids) {
            auto item = std::ranges::find(before->items, id, &SurfaceSwitcherSnapshot::Item::surface_id);
            discard_main_surface_content(
                id, item == before->items.end() ? std::nullopt : std::optional(item->content));
        }
        present_switcher_successor(execution->snapshot, *m_graph_owner_app_id);
    }
    // Runs for a refused action as well, so the sidebar and chrome show the core's present state
    // in either case.
    refresh_chrome_actions();
}

}
