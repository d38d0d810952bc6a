#pragma once

// The per-window owner of the surface state. Every change ends in `commit`: the plan is
// numbered, written as JSON and handed to the user-interface layer, and only when the layer
// takes it are its consequences published (page visibility of a collapsed panel, the active
// main surface to the script layer).

#include <velmora/surface/error.h>
#include <velmora/surface/manager.h>

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::platform {
class Platform;
}

namespace velmora::surface {

inline constexpr std::string_view PRIMARY_WINDOW = "primary";

// The user-interface side of a window.
class WindowPresenter {
public:
    virtual ~WindowPresenter() = default;
    // True when the user-interface layer applied the plan.
    virtual bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) = 0;
    // Makes sure a view backs the managed surface: the host's own (no identity) or a native
    // one of (capability, instance key); the edge name exactly as asked, or none.
    virtual std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const& id,
        std::optional<std::pair<std::string, std::optional<std::string>>> const& identity, SurfaceRole role,
        std::optional<std::string> const& edge)
        = 0;
    virtual std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const& id, SurfaceRole role)
        = 0;
};

// Per-surface locks of the managed-surface operations, kept only while someone holds or
// waits for them.
class ManagedSurfaceSerializers {
public:
    std::shared_ptr<std::mutex> lock_for(std::string const& id, std::optional<std::string> const& instance_key);
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::pair<std::string, std::optional<std::string>>, std::weak_ptr<std::mutex>> m_locks;
};

// `present_layout` and the managed-surface providers of the platform's user interface, over the
// mini-app runtime's platform, looked up at each call, so that the controller may be made before
// the platform is installed; refusals while there is none.
std::shared_ptr<WindowPresenter> runtime_platform_presenter();

// What a controller asks of the mini-app runtime; every member may be empty.
struct ControllerHooks {
    // The ids of the open mini-apps, in listing order.
    std::function<std::vector<std::string>()> open_app_ids;
    // The registry's display name of a mini-app, when it has one.
    std::function<std::optional<std::string>(std::string const& app_id)> display_name;
    // Shows (true) or hides (false) the current page of each app, in order, off the caller's
    // thread.
    std::function<void(std::vector<std::pair<std::string, bool>>)> publish_collapsed_visibility;
};

// What the host declared for a native surface of this window.
struct NativeSurfaceDeclaration {
    Surface surface;
    SurfacePresentation presentation;
};

// "left"/"leading", "right"/"trailing", "top", "bottom"; anything else is right.
SurfaceEdge edge_from_name(std::string_view name);
// The same names after trimming; anything else is InvalidParameter "unknown surface edge: {}".
std::expected<SurfaceEdge, SurfaceError> parse_surface_edge(std::string_view name);
// An aside owned by the host.
Surface host_aside_node(std::string id, SurfaceContent content, std::string_view edge_name);

class WindowSurfaceController {
public:
    WindowSurfaceController(std::string window_id, std::shared_ptr<WindowPresenter> presenter, ControllerHooks hooks = {});

    std::string const& window_id() const { return m_window_id; }

    // Presents the current plan and publishes its consequences once the layer accepted it.
    void commit();

    // Runs `change` on the manager under its lock; the caller commits.
    template<class F>
    auto with_manager(F&& change)
    {
        std::lock_guard lock(m_manager_mutex);
        return change(m_manager);
    }

    bool contains(std::string_view id) const;
    bool is_root_main(std::string_view id) const;
    std::optional<SurfaceRole> managed_surface_role(std::string_view id) const;
    std::optional<SurfaceContent> main_surface_content(std::string_view id) const;
    // The manager's snapshot with mini-app titles the user did not override replaced by the
    // registry's display names.
    SurfaceSwitcherSnapshot switcher_snapshot() const;
    LayoutPresentationPlan presentation_plan() const;

    // Closes and reports every removed surface to the close observer; no commit, and a
    // changed active main is held back until a request names the new one.
    CloseOutcome close_deferred(std::string_view id, std::string_view reason);
    // The same, committed, reporting a changed active main at once.
    CloseOutcome close(std::string_view id, std::string_view reason);
    // The content width (and sidebar width when shown); true when the size class changed.
    bool set_layout_metrics(std::optional<double> sidebar_width, Surface const& fallback_main, double content_width);
    void register_host_aside(std::string id, SurfaceContent content, std::string_view edge_name, Surface const& fallback_main);

    // Declarations: id and capability trimmed and not empty; false otherwise.
    bool register_native_declaration(std::string_view id, std::string_view capability, std::string_view edge_name);
    // A main the host declared with native content and no instance key is also the window's
    // declaration of that native surface, kept with the presentation it was declared with;
    // false for any other main.
    bool register_native_main_declaration(Surface const& surface, SurfacePresentation const& presentation);
    std::optional<std::string> native_declaration_capability(std::string_view id) const;
    std::optional<NativeSurfaceDeclaration> native_declaration(std::string_view id) const;
    // The next number of a native instance id (1 for the window's first).
    std::uint64_t next_native_instance() { return m_native_instance_counter.fetch_add(1); }

    // Shows or hides a managed surface, moving it to the asked role and edge when shown.
    std::expected<void, SurfaceError> set_managed_surface_visible(std::string const& id,
        std::optional<std::string> const& edge_name, bool visible, std::optional<SurfaceRole> role);
    // Closes a managed surface ("programmatic"), commits, then tears its view down.
    std::expected<void, SurfaceError> close_managed_surface(std::string const& id, SurfaceRole fallback_role);
    // Opens (or reuses) a declared native surface; its id and the role it ended in.
    std::expected<std::pair<std::string, SurfaceRole>, SurfaceError> open_managed_native_surface(
        std::string_view declaration_id, std::optional<std::string_view> instance_key,
        std::optional<std::string> const& edge_name, std::optional<SurfaceRole> role);
    ManagedSurfaceSerializers& serializers() { return m_serializers; }

    void set_active_main_notice_deferred(bool deferred);
    bool take_active_main_notice_deferred();

private:
    void publish_collapsed_panel(LayoutPresentationPlan const& plan);
    void notify_active_main(LayoutPresentationPlan const& plan);

    std::string m_window_id;
    std::shared_ptr<WindowPresenter> m_presenter;
    ControllerHooks m_hooks;
    mutable std::mutex m_manager_mutex;
    SurfaceManager m_manager;
    mutable std::mutex m_declarations_mutex;
    std::map<std::string, NativeSurfaceDeclaration, std::less<>> m_declarations;
    std::atomic<std::uint64_t> m_native_instance_counter { 1 };
    std::mutex m_last_active_main_mutex;
    std::optional<std::string> m_last_active_main;
    std::mutex m_deferred_mutex;
    bool m_active_main_notice_deferred = false;
    ManagedSurfaceSerializers m_serializers;
    std::mutex m_collapsed_mutex;
    std::optional<std::string> m_collapsed_panel_surface;
};

// The controller registered for the window, made with `presenter` and `hooks` on first use.
std::shared_ptr<WindowSurfaceController> window_controller(
    std::string_view window_id, std::shared_ptr<WindowPresenter> presenter, ControllerHooks hooks = {});

// What the controller of the shell window asks of the running mini-apps: the open apps of the
// registered manager, the registry's display names, and page shows and hides through the
// page layer, on the host executor.
ControllerHooks runtime_controller_hooks();
// The controller of the shell window ("primary") over the runtime's platform and
// `runtime_controller_hooks()`.
std::shared_ptr<WindowSurfaceController> primary_window_controller();
// Tests only: forgets every registered controller, so the next use of a window makes it anew,
// as a fresh process would.
void forget_window_controllers_for_testing();

// The size class for a content width, given the stored one and the hysteresis margin.
SizeClass next_size_class(SizeClass stored, double width, double margin);

}
