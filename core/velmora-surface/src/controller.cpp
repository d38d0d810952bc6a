/*
 * Keeps the surfaces of each window in a manager guarded by a mutex and turns their state into
 * layout plans that a presenter hands to the platform. Operations change the manager under its
 * mutex, release it, then call commit(), which presents the new plan and afterwards reports
 * collapsed-panel and active-main changes. Presenter, hook and observer calls are made with the
 * manager mutex released. Provider work for one managed surface is put in sequence by a separate
 * mutex per id and instance key, taken before the manager mutex. Controllers live in a
 * process-wide map, one for each window id.
 */
#include <velmora/surface/controller.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/surface_observers.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace velmora::surface {

namespace {

platform::ManagedSurfaceRole to_platform(SurfaceRole role)
{
    switch (role) {
    case SurfaceRole::Main:
        return platform::ManagedSurfaceRole::Main;
    case SurfaceRole::Aside:
        return platform::ManagedSurfaceRole::Aside;
    case SurfaceRole::Float:
        return platform::ManagedSurfaceRole::Float;
    }
    // Reached only for a value outside the three named roles; the switch has no default, so a
    // newly added role would also end up here until it gets its own case.
    return platform::ManagedSurfaceRole::Unspecified;
}

SurfaceError root_cannot_change_role()
{
    return SurfaceError::role_locked("the stable root main surface cannot change role");
}

SurfaceError edge_only_for_asides()
{
    return SurfaceError::invalid_parameter("edge is only valid for an aside surface");
}

// Adapter over one platform pointer, which may be null. A null platform makes present_layout
// return false and makes both provider calls return an error.
class PlatformPresenter final : public WindowPresenter {
public:
    explicit PlatformPresenter(std::shared_ptr<platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) override
    {
        // False makes commit() stop before its panel and active-main notices, so nothing is
        // reported for a layout that was not presented.
        return m_platform && m_platform->ui().present_layout(window_id, plan);
    }
    std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const& id,
        std::optional<std::pair<std::string, std::optional<std::string>>> const& identity, SurfaceRole role,
        std::optional<std::string> const& edge) override
    {
        if (!m_platform)
            return std::unexpected(SurfaceError::from(platform::PlatformError::platform("platform runtime is not initialized")));
        // The host provider is the default for surfaces without a native identity. In an identity,
        // the first string is the capability and the second is the optional instance key.
        platform::ManagedSurfaceProvider provider = platform::HostSurfaceProvider {};
        if (identity)
            provider = platform::NativeSurfaceProvider { identity->first, identity->second };
        auto done = m_platform->ensure_managed_surface_provider(id, provider, to_platform(role), edge);
        if (!done)
            return std::unexpected(SurfaceError::from(std::move(done).error()));
        return {};
    }
    std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const& id, SurfaceRole role) override
    {
        if (!m_platform)
            return std::unexpected(SurfaceError::from(platform::PlatformError::platform("platform runtime is not initialized")));
        auto done = m_platform->destroy_managed_surface_provider(id, to_platform(role));
        if (!done)
            return std::unexpected(SurfaceError::from(std::move(done).error()));
        return {};
    }

private:
    std::shared_ptr<platform::Platform> m_platform;
};

// Succeeds only when the two classes touch, in either order, and then writes their shared width to
// boundary: Medium and Compact give 600, Expanded and Medium give 840. Compact with Expanded, or
// two equal classes, returns nothing and leaves boundary untouched.
std::optional<SizeClass> neighbours_boundary_class(SizeClass a, SizeClass b, double& boundary)
{
    auto const pair = [&](SizeClass x, SizeClass y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair(SizeClass::Compact, SizeClass::Medium)) {
        boundary = 600;
        return a;
    }
    if (pair(SizeClass::Medium, SizeClass::Expanded)) {
        boundary = 840;
        return a;
    }
    return std::nullopt;
}

// Fetches the platform from the registry again on each call instead of storing it, so a controller
// that keeps this presenter for a long time uses whatever platform is registered at the moment of
// the call.
class RuntimePlatformPresenter final : public WindowPresenter {
public:
    bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) override
    {
        return current().present_layout(window_id, plan);
    }
    std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const& id,
        std::optional<std::pair<std::string, std::optional<std::string>>> const& identity, SurfaceRole role,
        std::optional<std::string> const& edge) override
    {
        return current().ensure_managed_surface_provider(id, identity, role, edge);
    }
    std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const& id, SurfaceRole role) override
    {
        return current().destroy_managed_surface_provider(id, role);
    }

private:
    static PlatformPresenter current() { return PlatformPresenter(nyapp::runtime_registry::get_platform()); }
};

}

std::shared_ptr<WindowPresenter> runtime_platform_presenter() { return std::make_shared<RuntimePlatformPresenter>(); }

ControllerHooks runtime_controller_hooks()
{
    ControllerHooks hooks;
    // Lists only apps whose session is Opened. Without a registry manager the list is empty, so
    // callers need no separate check.
    hooks.open_app_ids = [] {
        std::vector<std::string> ids;
        if (auto manager = nyapp::registry_manager())
            for (auto const& app : manager->live_apps())
                if (app->session().status() == nyapp::NyAppSessionStatus::Opened)
                    ids.push_back(app->appid());
        return ids;
    };
    // Three layers must hold before the name is used: the lookup succeeded, it found a record, and
    // the record has a name. A blank name counts as missing, which lets switcher_snapshot() try
    // its next source.
    hooks.display_name = [](std::string const& app_id) -> std::optional<std::string> {
        auto record = nyapp::metadata::registry_get(app_id);
        if (record && *record && (*record)->name && !base::is_blank(*(*record)->name))
            return *(*record)->name;
        return std::nullopt;
    };
    hooks.publish_collapsed_visibility = [](std::vector<std::pair<std::string, bool>> changes) {
        // The list is moved into a host task, so the caller does not wait for the notifications.
        // App state is therefore looked up again inside the task, since an app may have closed in
        // the meantime.
        base::spawn_host_task([changes = std::move(changes)] {
            auto manager = nyapp::registry_manager();
            if (!manager || !manager->services().pages)
                return;
            for (auto const& [app_id, visible] : changes) {
                auto app = manager->live(app_id);
                if (!app)
                    continue;
                auto const status = app->session().status();
                if (status == nyapp::NyAppSessionStatus::Closed || status == nyapp::NyAppSessionStatus::Closing)
                    continue;
                // The top page id is copied out while the app state and page stack are locked.
                // Both locks end with this block, so the notification below runs without them.
                std::optional<std::string> current;
                {
                    auto guard = app->lock_state();
                    std::lock_guard stack(guard.state.page_stack.mutex);
                    if (!guard.state.page_stack.value.empty())
                        current = guard.state.page_stack.value.back();
                }
                // An empty page stack means there is no page instance to notify.
                if (!current)
                    continue;
                using Kind = nyapp::PageInstanceNotification::Kind;
                (void)manager->services().pages->notify_page_instance(
                    app, *current, { .kind = visible ? Kind::Visible : Kind::Hidden });
            }
        });
    };
    return hooks;
}

std::shared_ptr<WindowSurfaceController> primary_window_controller()
{
    // The presenter and hooks built here are used only by the call that creates the controller;
    // later calls get the stored controller and these arguments are dropped.
    return window_controller(PRIMARY_WINDOW, runtime_platform_presenter(), runtime_controller_hooks());
}

// Lenient lookup that cannot fail: "right", "trailing" and unknown text all end in Right. It does
// not trim, so " left" also becomes Right, whereas parse_surface_edge() would accept it as Left.
SurfaceEdge edge_from_name(std::string_view name)
{
    if (name == "left" || name == "leading")
        return SurfaceEdge::Left;
    if (name == "top")
        return SurfaceEdge::Top;
    if (name == "bottom")
        return SurfaceEdge::Bottom;
    return SurfaceEdge::Right;
}

// Strict counterpart of edge_from_name(), used for edges passed to the managed-surface calls: it
// trims first and turns an unknown name into an error rather than a default.
std::expected<SurfaceEdge, SurfaceError> parse_surface_edge(std::string_view name)
{
    auto trimmed = base::trim(name);
    if (trimmed == "left" || trimmed == "leading")
        return SurfaceEdge::Left;
    if (trimmed == "right" || trimmed == "trailing")
        return SurfaceEdge::Right;
    if (trimmed == "top")
        return SurfaceEdge::Top;
    if (trimmed == "bottom")
        return SurfaceEdge::Bottom;
    return std::unexpected(SurfaceError::invalid_parameter(fmt::format("unknown surface edge: {}", trimmed)));
}

// Builds a host-owned aside without touching the manager. The edge goes through the lenient
// lookup, so an unknown edge name gives a right-hand aside and no error.
Surface host_aside_node(std::string id, SurfaceContent content, std::string_view edge_name)
{
    return Surface { .id = std::move(id),
        .owner = SurfaceOwner::host(),
        .role = SurfaceRole::Aside,
        .content = std::move(content),
        .edge = edge_from_name(edge_name) };
}

// Maps a width to a size class but holds on to the stored class near a boundary, so that small
// resizes do not flip the layout back and forth. With a margin of 20 and Compact stored, 610 is
// only 10 past 600 and stays Compact, while 620 is not below the margin and becomes Medium. A jump
// from Compact to 900 skips a class, has no shared boundary and takes effect at once.
SizeClass next_size_class(SizeClass stored, double width, double margin)
{
    // Both limits belong to Medium: 600 and 840 are Medium, 599 is Compact and 841 is Expanded. A
    // NaN width asks for Expanded, and it also fails the margin comparison below, so it is never
    // held back.
    SizeClass wanted = std::isnan(width) ? SizeClass::Expanded
        : width < 600                    ? SizeClass::Compact
        : width <= 840                   ? SizeClass::Medium
                                         : SizeClass::Expanded;
    if (wanted == stored)
        return stored;
    double boundary = 0;
    if (neighbours_boundary_class(stored, wanted, boundary) && std::abs(width - boundary) < margin)
        return stored;
    return wanted;
}

WindowSurfaceController::WindowSurfaceController(
    std::string window_id, std::shared_ptr<WindowPresenter> presenter, ControllerHooks hooks)
    : m_window_id(std::move(window_id))
    , m_presenter(std::move(presenter))
    , m_hooks(std::move(hooks))
{
}

// Must be called without the manager mutex, which it takes itself. If presenting fails, the
// remembered collapsed panel and last active main stay as they were, so the next successful commit
// still reports those changes.
void WindowSurfaceController::commit()
{
    LayoutPresentationPlan plan;
    {
        std::lock_guard lock(m_manager_mutex);
        // The number is raised under the same lock that builds the plan, so a plan with a higher
        // sequence never describes an older manager state.
        ++m_manager.plan_sequence;
        plan = m_manager.presentation_plan();
        plan.sequence = m_manager.plan_sequence;
    }
    if (!m_presenter || !m_presenter->present_layout(m_window_id, presentation_record(plan)))
        return;
    publish_collapsed_panel(plan);
    notify_active_main(plan);
}

// Compares the surface hidden in the collapsed panel with the one remembered from the last commit
// and reports the difference per app. Collapsing with A active hides A; expanding with A still
// active shows A. Expanding with B active sends nothing for A, because A is not what became
// visible.
void WindowSurfaceController::publish_collapsed_panel(LayoutPresentationPlan const& plan)
{
    PlanAsideSlot const* panel = nullptr;
    for (auto const& slot : plan.aside_slots)
        if (slot.kind == AsideSlotKind::Panel) {
            panel = &slot;
            break;
        }
    // Empty when there is no panel, when the panel is expanded, or when it has no active child.
    std::optional<std::string> const now = panel && panel->collapsed ? panel->active_child : std::nullopt;
    std::optional<std::string> hide;
    std::optional<std::string> show;
    {
        std::lock_guard lock(m_collapsed_mutex);
        if (m_collapsed_panel_surface == now)
            return;
        hide = now;
        // This is a reference to the member, so show has to be copied from it before the member is
        // overwritten at the end of the block.
        auto const& stored = m_collapsed_panel_surface;
        if (stored && panel && !panel->collapsed && panel->active_child == stored)
            show = stored;
        m_collapsed_panel_surface = now;
    }
    // Resolves a surface id to its app id. It takes the manager mutex, so it runs after the
    // collapsed-panel mutex is released and the two are not nested. Surfaces that are gone or hold
    // other content give nothing and produce no notice.
    auto const app_of = [&](std::optional<std::string> const& id) -> std::optional<std::string> {
        if (!id)
            return std::nullopt;
        std::lock_guard lock(m_manager_mutex);
        auto const* surface = m_manager.graph.get(*id);
        if (!surface)
            return std::nullopt;
        if (auto const* nyapp = std::get_if<NyappContent>(&surface->content.value))
            return nyapp->app_id;
        return std::nullopt;
    };
    std::vector<std::pair<std::string, bool>> changes;
    if (auto app = app_of(hide))
        changes.emplace_back(std::move(*app), false);
    if (auto app = app_of(show))
        changes.emplace_back(std::move(*app), true);
    if (!changes.empty() && m_hooks.publish_collapsed_visibility)
        m_hooks.publish_collapsed_visibility(std::move(changes));
}

// Tells the observer about a new active main once per change, passing the previous and the new id.
void WindowSurfaceController::notify_active_main(LayoutPresentationPlan const& plan)
{
    {
        std::lock_guard lock(m_deferred_mutex);
        // Returning before m_last_active_main is updated keeps the change pending: the first
        // commit after the flag is cleared still sees a difference and reports it.
        if (m_active_main_notice_deferred)
            return;
    }
    auto const& active = plan.active_main_id;
    std::optional<std::string> previous;
    {
        std::lock_guard lock(m_last_active_main_mutex);
        if (m_last_active_main == active)
            return;
        // Compared and swapped under one lock, so two commits running at once cannot both report
        // the same change.
        previous = std::exchange(m_last_active_main, active);
    }
    // A previous main that is no longer in the plan is not passed on. If A is closed and B takes
    // over, the observer receives no previous id together with B.
    if (previous && std::ranges::find(plan.mains, *previous) == plan.mains.end())
        previous.reset();
    if (auto const* observer = SURFACE_OBSERVERS().active_main.get())
        (*observer)(previous, active);
}

bool WindowSurfaceController::contains(std::string_view id) const
{
    std::lock_guard lock(m_manager_mutex);
    return m_manager.graph.get(id) != nullptr;
}

bool WindowSurfaceController::is_root_main(std::string_view id) const
{
    std::lock_guard lock(m_manager_mutex);
    return m_manager.graph.is_root_main(id);
}

std::optional<SurfaceRole> WindowSurfaceController::managed_surface_role(std::string_view id) const
{
    std::lock_guard lock(m_manager_mutex);
    return m_manager.graph.role_of(id);
}

// Returns a copy that stays valid after the lock ends. An unknown id and a surface in another role
// both give nothing, so callers cannot tell the two apart.
std::optional<SurfaceContent> WindowSurfaceController::main_surface_content(std::string_view id) const
{
    std::lock_guard lock(m_manager_mutex);
    auto const* surface = m_manager.graph.get(id);
    if (!surface || surface->role != SurfaceRole::Main)
        return std::nullopt;
    return surface->content;
}

// Takes the snapshot under the manager mutex and fills in titles after releasing it, so the name
// lookups do not block other users of the manager. An overridden title wins, then the display-name
// hook, then the listing name of a registered app.
SurfaceSwitcherSnapshot WindowSurfaceController::switcher_snapshot() const
{
    SurfaceSwitcherSnapshot snapshot;
    {
        std::lock_guard lock(m_manager_mutex);
        snapshot = m_manager.switcher_snapshot();
    }
    for (auto& item : snapshot.items) {
        bool const app_content = item.content.kind == SwitcherContentKind::Kind::Nyapp
            || item.content.kind == SwitcherContentKind::Kind::Page;
        if (!app_content || item.title_overridden)
            continue;
        if (auto name = m_hooks.display_name ? m_hooks.display_name(item.content.value) : std::nullopt) {
            item.title = std::move(*name);
            continue;
        }
        // A main that would show the mini-app's id (a declared main has no title of its own)
        // shows its name, as everywhere else the mini-app is shown.
        if (item.content.kind != SwitcherContentKind::Kind::Nyapp || (item.title && *item.title != item.content.value))
            continue;
        if (auto app = nyapp::runtime_registry::try_get(item.content.value))
            if (auto name = app->listing_name(); !base::is_blank(name))
                item.title = std::move(name);
    }
    return snapshot;
}

LayoutPresentationPlan WindowSurfaceController::presentation_plan() const
{
    std::lock_guard lock(m_manager_mutex);
    return m_manager.presentation_plan();
}

// Closes the surface in the graph and tells the close observer, but does not commit. If the active
// main changed, it sets the deferred flag, so the caller has to clear that flag and commit before
// the change is reported.
CloseOutcome WindowSurfaceController::close_deferred(std::string_view id, std::string_view reason)
{
    CloseOutcome outcome;
    bool active_changed = false;
    {
        std::lock_guard lock(m_manager_mutex);
        auto const before = m_manager.graph.active_main;
        outcome = m_manager.close(id);
        active_changed = before != m_manager.graph.active_main;
    }
    if (active_changed)
        set_active_main_notice_deferred(true);
    if (outcome.kind == CloseOutcome::Kind::Closed) {
        // Runs after the manager mutex is released and once for each id in removed. A refused or
        // unknown close notifies nobody.
        if (auto const* observer = SURFACE_OBSERVERS().close.get())
            for (auto const& removed : outcome.removed)
                (void)(*observer)(removed, std::string(reason));
    }
    return outcome;
}

// Runs close_deferred() and releases the notice right away. The flag must be cleared before
// commit(), otherwise that commit would hold the active-main change back. When the active main did
// not change, the flag is left as it is. The commit happens even if nothing was closed.
CloseOutcome WindowSurfaceController::close(std::string_view id, std::string_view reason)
{
    std::optional<std::string> before;
    {
        std::lock_guard lock(m_manager_mutex);
        before = m_manager.graph.active_main;
    }
    auto outcome = close_deferred(id, reason);
    bool changed = false;
    {
        std::lock_guard lock(m_manager_mutex);
        changed = before != m_manager.graph.active_main;
    }
    if (changed)
        set_active_main_notice_deferred(false);
    commit();
    return outcome;
}

// Applies new window measurements, presents only if the plan changed or a main had to be opened,
// and returns whether the size class changed.
bool WindowSurfaceController::set_layout_metrics(
    std::optional<double> sidebar_width, Surface const& fallback_main, double content_width)
{
    bool opened = false;
    bool plan_changed = false;
    bool class_changed = false;
    {
        std::lock_guard lock(m_manager_mutex);
        // Taken before the fallback main is opened, so that the comparison at the end covers every
        // change made in this block.
        auto const before = m_manager.presentation_plan();
        if (m_manager.graph.main_ids().empty()) {
            m_manager.open(fallback_main);
            opened = true;
        }
        auto const next = next_size_class(m_manager.size_class, content_width, m_manager.size_class_margin);
        class_changed = next != m_manager.size_class;
        m_manager.window_width = content_width;
        m_manager.size_class = next;
        // Reconciles with the new width and class even when no sidebar width was given; the second
        // call below covers the new inset.
        m_manager.reconcile_overlay_fallback();
        if (sidebar_width) {
            double const v = *sidebar_width;
            // With a content width of 500, a sidebar of 700 is cut to 500, -20 becomes 0, and NaN
            // or infinity becomes 0. When sidebar_width is empty, the earlier inset is kept.
            m_manager.inset_width = std::isfinite(v) ? std::min(content_width, std::max(v, 0.0)) : 0.0;
            m_manager.reconcile_overlay_fallback();
        }
        plan_changed = !(m_manager.presentation_plan() == before);
    }
    if (plan_changed || opened)
        commit();
    // Context observers run after the commit, once per opened app. Without the open_app_ids hook
    // there is no list to walk and they are not called.
    if (class_changed && m_hooks.open_app_ids) {
        if (auto const* observer = SURFACE_OBSERVERS().context.get())
            for (auto const& app : m_hooks.open_app_ids())
                (*observer)(app);
    }
    return class_changed;
}

// Opens the fallback main first if the window has no main, so the aside is not added to a window
// without one.
void WindowSurfaceController::register_host_aside(
    std::string id, SurfaceContent content, std::string_view edge_name, Surface const& fallback_main)
{
    auto node = host_aside_node(std::move(id), std::move(content), edge_name);
    {
        std::lock_guard lock(m_manager_mutex);
        if (m_manager.graph.main_ids().empty())
            m_manager.open(fallback_main);
        m_manager.open(std::move(node));
    }
    commit();
}

// Only records the declaration; a surface appears when open_managed_native_surface() uses it. A
// blank id or capability returns false, and registering the same trimmed id again replaces the
// earlier entry.
bool WindowSurfaceController::register_native_declaration(
    std::string_view id, std::string_view capability, std::string_view edge_name)
{
    auto const trimmed_id = base::trim(id);
    auto const trimmed_capability = base::trim(capability);
    if (trimmed_id.empty() || trimmed_capability.empty())
        return false;
    auto content = SurfaceContent::native(std::string(trimmed_capability));
    NativeSurfaceDeclaration declaration { host_aside_node(std::string(trimmed_id), content, edge_name),
        SurfacePresentation::for_content(content) };
    std::lock_guard lock(m_declarations_mutex);
    m_declarations.insert_or_assign(std::string(trimmed_id), std::move(declaration));
    return true;
}

bool WindowSurfaceController::register_native_main_declaration(Surface const& surface, SurfacePresentation const& presentation)
{
    auto const identity = surface.content.native_identity();
    auto const id = base::trim(surface.id);
    // An identity that already carries an instance key is refused, because a declaration serves as
    // the template from which keyed instances are made.
    if (!identity || identity->second || id.empty() || base::trim(identity->first).empty())
        return false;
    std::lock_guard lock(m_declarations_mutex);
    m_declarations.insert_or_assign(std::string(id), NativeSurfaceDeclaration { surface, presentation });
    return true;
}

std::optional<std::string> WindowSurfaceController::native_declaration_capability(std::string_view id) const
{
    std::lock_guard lock(m_declarations_mutex);
    auto found = m_declarations.find(id);
    if (found == m_declarations.end())
        return std::nullopt;
    if (auto identity = found->second.surface.content.native_identity())
        return identity->first;
    return std::nullopt;
}

// Returns a copy, so the caller can go on using it after the lock is released, even if the entry
// is replaced meanwhile.
std::optional<NativeSurfaceDeclaration> WindowSurfaceController::native_declaration(std::string_view id) const
{
    std::lock_guard lock(m_declarations_mutex);
    auto found = m_declarations.find(id);
    if (found == m_declarations.end())
        return std::nullopt;
    return found->second;
}

// Hands out one shared mutex per id and instance key. The map holds weak pointers, so an entry
// lasts only while some caller keeps its pointer, and expired entries are swept on each call.
// Callers must hold the returned pointer for as long as they hold the lock.
std::shared_ptr<std::mutex> ManagedSurfaceSerializers::lock_for(
    std::string const& id, std::optional<std::string> const& instance_key)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_locks, [](auto const& entry) { return entry.second.expired(); });
    auto key = std::pair { id, instance_key };
    if (auto found = m_locks.find(key); found != m_locks.end())
        if (auto live = found->second.lock())
            return live;
    auto created = std::make_shared<std::mutex>();
    m_locks.insert_or_assign(std::move(key), created);
    return created;
}

// May include expired entries, since these are removed only by the next lock_for() call.
std::size_t ManagedSurfaceSerializers::size() const
{
    std::lock_guard lock(m_mutex);
    return m_locks.size();
}

// Works in three steps: read and validate under the manager mutex, ensure the provider without it,
// then lock again and change the graph. The per-id mutex spans all three, so another managed call
// for the same id cannot slip in between.
std::expected<void, SurfaceError> WindowSurfaceController::set_managed_surface_visible(std::string const& id,
    std::optional<std::string> const& edge_name, bool visible, std::optional<SurfaceRole> role)
{
    // Declared before the guard so that it is destroyed after it; the mutex must outlive its lock.
    auto serializer = m_serializers.lock_for(id, std::nullopt);
    std::lock_guard serial(*serializer);
    std::optional<SurfaceEdge> edge;
    if (edge_name) {
        auto parsed = VELMORA_TRY(parse_surface_edge(*edge_name));
        edge = parsed;
    }
    std::optional<std::pair<std::string, std::optional<std::string>>> identity;
    std::optional<SurfaceRole> current;
    bool root = false;
    {
        std::lock_guard lock(m_manager_mutex);
        if (auto const* surface = m_manager.graph.get(id)) {
            identity = surface->content.native_identity();
            current = surface->role;
        }
        root = m_manager.graph.is_root_main(id);
    }
    if (root && (role == SurfaceRole::Aside || role == SurfaceRole::Float))
        return std::unexpected(root_cannot_change_role());
    // A requested role wins over the current one. For an unknown id without a role this stays
    // empty, so an edge is accepted and the provider is requested as an aside.
    auto const effective = role ? role : current;
    if (edge && effective && *effective != SurfaceRole::Aside)
        return std::unexpected(edge_only_for_asides());
    if (visible) {
        // Done before any graph change, so a provider error returns with the graph as it was.
        // Having no presenter counts as success.
        auto ensured = m_presenter ? m_presenter->ensure_managed_surface_provider(
                                         id, identity, effective.value_or(SurfaceRole::Aside), edge_name)
                                   : std::expected<void, SurfaceError> {};
        VELMORA_TRY_VOID(ensured);
    }
    bool changed = false;
    {
        std::lock_guard lock(m_manager_mutex);
        if (!visible) {
            changed = m_manager.hide(id);
        } else {
            // Looked up afresh because the mutex was released during the provider call, and the
            // surface may have changed or gone since the first lookup.
            auto const* surface = m_manager.graph.get(id);
            if (surface && (role || edge)) {
                Surface moved = *surface;
                if (!role) {
                    if (moved.role == SurfaceRole::Aside && edge)
                        moved.edge = edge;
                } else {
                    moved.role = m_manager.graph.is_root_main(id) ? SurfaceRole::Main : *role;
                    if (moved.role == SurfaceRole::Aside) {
                        if (edge)
                            moved.edge = edge;
                    } else {
                        // Only asides carry an edge, so a surface moved to another role must lose
                        // the one it had.
                        moved.edge.reset();
                    }
                }
                m_manager.open(std::move(moved));
            }
            changed = m_manager.show(id);
        }
    }
    if (changed)
        commit();
    return {};
}

// The order matters: close in the graph, present the layout without the surface, destroy its
// provider, and only then let the active-main notice out.
std::expected<void, SurfaceError> WindowSurfaceController::close_managed_surface(
    std::string const& id, SurfaceRole fallback_role)
{
    auto serializer = m_serializers.lock_for(id, std::nullopt);
    std::lock_guard serial(*serializer);
    // The role is read before closing, because it is still needed for the provider call once the
    // surface has left the graph.
    SurfaceRole role = fallback_role;
    {
        std::lock_guard lock(m_manager_mutex);
        if (auto current = m_manager.graph.role_of(id))
            role = *current;
    }
    auto outcome = close_deferred(id, "programmatic");
    if (outcome.kind == CloseOutcome::Kind::NotFound)
        return std::unexpected(SurfaceError::invalid_parameter(fmt::format("unknown surface: {}", id)));
    if (outcome.kind == CloseOutcome::Kind::RefusedRoot)
        return std::unexpected(
            SurfaceError::role_locked("the stable root main surface cannot be closed"));
    // Presents the layout without the surface. If the close changed the active main, the deferred
    // flag keeps that notice back during this commit.
    commit();
    auto destroyed = m_presenter ? m_presenter->destroy_managed_surface_provider(id, role)
                                 : std::expected<void, SurfaceError> {};
    // Reads and clears the flag in one step, then commits again so the held-back notice goes out.
    // This happens even if destroying the provider failed; that error is still returned
    // afterwards.
    if (take_active_main_notice_deferred())
        commit();
    return destroyed;
}

// Resolves a declaration to a surface in one of three ways: reuse one that is open, create a new
// instance for an unseen key, or use the declaration itself when no key is given. It then ensures
// the provider, opens the surface and returns its id and final role.
std::expected<std::pair<std::string, SurfaceRole>, SurfaceError> WindowSurfaceController::open_managed_native_surface(
    std::string_view declaration_id, std::optional<std::string_view> instance_key,
    std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role)
{
    std::string const id(base::trim(declaration_id));
    std::optional<std::string> const key = instance_key ? std::optional(std::string(base::trim(*instance_key))) : std::nullopt;
    // Locks on id and key together, so different instances of one declaration can be opened at the
    // same time while repeated calls for the same instance take turns.
    auto serializer = m_serializers.lock_for(id, key);
    std::lock_guard serial(*serializer);
    std::optional<SurfaceEdge> edge;
    if (edge_name) {
        auto parsed = VELMORA_TRY(parse_surface_edge(*edge_name));
        edge = parsed;
    }
    auto declaration = native_declaration(id);
    if (!declaration)
        return std::unexpected(SurfaceError::resource_not_found(fmt::format("unknown declared native surface: {}", id)));
    auto identity = declaration->surface.content.native_identity();
    if (!identity)
        return std::unexpected(
            SurfaceError::invalid_parameter(fmt::format("surface '{}' does not use a native provider", id)));
    std::string const capability = identity->first;

    Surface surface;
    std::optional<SurfacePresentation> presentation;
    {
        std::lock_guard lock(m_manager_mutex);
        Surface const* reused = nullptr;
        // Keyed instances have generated ids, so they are found by capability and key; without a
        // key the declaration id is the surface id.
        if (key) {
            for (auto const& candidate : m_manager.graph.surfaces) {
                auto candidate_identity = candidate.content.native_identity();
                if (candidate_identity && candidate_identity->first == capability && candidate_identity->second == key) {
                    reused = &candidate;
                    break;
                }
            }
        } else {
            reused = m_manager.graph.get(id);
        }
        if (reused) {
            // Starts from the open surface, so whatever the call does not specify is kept. The
            // presentation stays empty on this path, which leaves the stored one untouched.
            surface = *reused;
            if (role) {
                if (m_manager.graph.is_root_main(surface.id)) {
                    if (*role != SurfaceRole::Main)
                        return std::unexpected(root_cannot_change_role());
                    surface.edge.reset();
                } else {
                    surface.role = *role;
                    if (*role != SurfaceRole::Aside)
                        surface.edge.reset();
                }
            }
            if (surface.role == SurfaceRole::Aside && edge)
                surface.edge = edge;
        } else if (key) {
            surface = declaration->surface;
            // If the capability is "terminal" and the counter gives 7, the id is
            // "native:terminal:7".
            surface.id = fmt::format("native:{}:{}", capability, next_native_instance());
            // Storing the key in the content is what lets the search above find this instance when
            // the same key is requested again.
            surface.content = SurfaceContent::native(capability, key);
            surface.float_spec.reset();
            surface.role = role.value_or(declaration->surface.role);
            if (surface.role == SurfaceRole::Aside) {
                if (edge)
                    surface.edge = edge;
            } else {
                surface.edge.reset();
                surface.preferred_size.reset();
            }
            SurfacePresentation adapted = declaration->presentation;
            // Two capabilities get a capitalised title; another one, such as "notes", is shown
            // exactly as written.
            adapted.automatic_title = capability == "terminal" ? "Terminal" : capability == "browser" ? "Browser" : capability;
            adapted.capabilities = { true, true };
            presentation = std::move(adapted);
        } else {
            surface = declaration->surface;
            presentation = declaration->presentation;
        }
        // Checked only now because the final role may come from the argument, the open surface or
        // the declaration. Errors up to this point leave the graph unchanged.
        if (edge && surface.role != SurfaceRole::Aside)
            return std::unexpected(edge_only_for_asides());
        if (!edge && surface.role == SurfaceRole::Float)
            return std::unexpected(SurfaceError::unsupported_operation("native float surfaces do not support instances"));
    }
    if (m_presenter) {
        std::optional<std::string> edge_text;
        // Uses the edge of the resolved surface, so an edge inherited from the declaration or the
        // open surface reaches the provider even when edge_name is empty.
        if (surface.edge)
            edge_text = std::string(as_str(*surface.edge));
        auto ensured = m_presenter->ensure_managed_surface_provider(
            surface.id, surface.content.native_identity(), surface.role, edge_text);
        VELMORA_TRY_VOID(ensured);
    }
    bool const main = surface.role == SurfaceRole::Main;
    std::pair<std::string, SurfaceRole> result { surface.id, surface.role };
    {
        std::lock_guard lock(m_manager_mutex);
        m_manager.open(surface);
        // The presentation is stored only if open() really left the surface in the graph. It is
        // written directly into the map, so the revision is raised here by hand.
        if (presentation && m_manager.graph.get(surface.id)) {
            m_manager.presentations.insert_or_assign(surface.id, *presentation);
            ++m_manager.revision;
        }
        if (main)
            m_manager.set_active_main(surface.id);
    }
    // Opening a main makes it active, and clearing the flag lets the commit below report that at
    // once.
    if (main)
        set_active_main_notice_deferred(false);
    commit();
    return result;
}

// Only changes the flag. Clearing it sends nothing by itself; a commit has to follow.
void WindowSurfaceController::set_active_main_notice_deferred(bool deferred)
{
    std::lock_guard lock(m_deferred_mutex);
    m_active_main_notice_deferred = deferred;
}

bool WindowSurfaceController::take_active_main_notice_deferred()
{
    std::lock_guard lock(m_deferred_mutex);
    return std::exchange(m_active_main_notice_deferred, false);
}

namespace {

struct WindowControllers {
    std::mutex mutex;
    // The transparent comparator lets find() take a string_view without building a temporary
    // string.
    std::map<std::string, std::shared_ptr<WindowSurfaceController>, std::less<>> controllers;
};

// A function-local static is created on first use, and the language guarantees that its
// initialisation is thread-safe.
WindowControllers& window_controllers()
{
    static WindowControllers registered;
    return registered;
}

}

// The first call for a window id decides its presenter and hooks; later calls return the same
// controller and ignore theirs. The lock covers both lookup and insertion, so two threads cannot
// create separate controllers for one window.
std::shared_ptr<WindowSurfaceController> window_controller(
    std::string_view window_id, std::shared_ptr<WindowPresenter> presenter, ControllerHooks hooks)
{
    auto& [mutex, controllers] = window_controllers();
    std::lock_guard lock(mutex);
    auto found = controllers.find(window_id);
    if (found != controllers.end())
        return found->second;
    auto controller
        = std::make_shared<WindowSurfaceController>(std::string(window_id), std::move(presenter), std::move(hooks));
    controllers.emplace(std::string(window_id), controller);
    return controller;
}

// Drops only the map's references. A controller still held elsewhere lives on, while the next
// window_controller() call for its id creates a new one with empty state.
void forget_window_controllers_for_testing()
{
    auto& [mutex, controllers] = window_controllers();
    std::lock_guard lock(mutex);
    controllers.clear();
}

}
