/*
 * Implements the app runtime's surface services on top of the primary window's controller and its
 * surface manager. The window is looked up on each call, and without one the calls do nothing,
 * report an error or only tidy the app's own records. Closing several surfaces follows one
 * pattern: collect the ids first, close them deferred, then commit the window once. Work that may
 * block is handed to a spawn function together with its own copies of what it needs.
 */
#include <velmora/surface/nyapp_surfaces.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/surface/app_surfaces.h>
#include <velmora/surface/appearance.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/nyapp_error.h>
#include <velmora/surface/shell_surfaces.h>

#include <fmt/format.h>

#include <algorithm>

#include <set>

namespace velmora::surface {

namespace {

void log_app(log::LogLevel level, std::string message, std::string_view app_id)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app_id);
}

// Without a registry manager there are no running apps, so the result is an empty list rather than
// an error.
std::vector<std::shared_ptr<nyapp::NyApp>> manager_live_apps()
{
    auto manager = nyapp::registry_manager();
    return manager ? manager->live_apps() : std::vector<std::shared_ptr<nyapp::NyApp>> {};
}

// Holds only its options, which the constructor completes; surface state lives in the window and
// in each app's state.
class NyAppSurfaceServices final : public nyapp::SurfaceServices {
public:
    explicit NyAppSurfaceServices(SurfaceServicesOptions options)
        : m_options(std::move(options))
    {
        // Each option left empty gets the host's default, so a caller can replace single parts.
        // The window default is a function, not a window, because the primary window may come or
        // go after construction.
        if (!m_options.primary_window)
            m_options.primary_window = [] { return primary_window_controller(); };
        // Must be settled before the page chrome below, whose dark mode callback captures it.
        if (!m_options.appearance)
            m_options.appearance = host_appearance_service();
        if (!m_options.page_chrome) {
            m_options.page_chrome = nyapp::default_page_chrome_host();
            // Only the default chrome host is wired to the appearance service; one passed in by
            // the caller keeps its own callback.
            m_options.page_chrome->host_dark = [appearance = m_options.appearance] { return appearance->host_appearance_dark(); };
        }
        if (!m_options.spawn_blocking)
            m_options.spawn_blocking = [](std::move_only_function<void()> job) { base::host_executor()->spawn_blocking(std::move(job)); };
        if (!m_options.running_apps)
            m_options.running_apps = &manager_live_apps;
    }

    void adopt_host_appearance(nyapp::NyApp& app) override { (void)nyapp::adopt_host_appearance(app, *m_options.page_chrome); }

    bool has_primary_main_surface(std::string const& app_id) const override
    {
        auto window = m_options.primary_window();
        return window && window->managed_surface_role(app_id) == SurfaceRole::Main;
    }

    // The outer optional is empty when there is no window. The inner one is empty when there is no
    // active main or when it does not show an app, so callers can tell "unknown" from "no app in
    // front".
    std::optional<std::optional<std::string>> primary_active_main_app() const override
    {
        auto window = m_options.primary_window();
        if (!window)
            return std::nullopt;
        return window->with_manager([](SurfaceManager& manager) -> std::optional<std::string> {
            if (!manager.graph.active_main)
                return std::nullopt;
            auto const* surface = manager.graph.get(*manager.graph.active_main);
            auto const* shown = surface ? std::get_if<NyappContent>(&surface->content.value) : nullptr;
            return shown ? std::optional(shown->app_id) : std::nullopt;
        });
    }

    void set_active_main_in_graph(nyapp::NyApp& app) override
    {
        if (auto window = m_options.primary_window())
            surface::set_active_main_in_graph(*window, app.appid(), app.listing_name());
    }

    void close_app_surfaces(nyapp::NyApp& app) override
    {
        close_surfaces(app, context(), surface_ids(app), "app_closed");
    }

    // Does nothing unless the id is a main in the window. A main that ended in the background is
    // closed and committed; one that was in front is committed only if the next app's main could
    // be activated.
    void close_ended_main(std::string const& app_id, std::optional<std::string> const& next_app_id) override
    {
        auto window = m_options.primary_window();
        if (!window || window->managed_surface_role(app_id) != SurfaceRole::Main)
            return;
        // Read before the close, which can already move the active main to another surface.
        bool const was_active
            = window->with_manager([&](SurfaceManager& manager) { return manager.graph.active_main == app_id; });
        // The window's first main is never closed (it is refused), and stays.
        if (window->close_deferred(app_id, "app_closed").kind != CloseOutcome::Kind::Closed)
            return;
        if (was_active) {
            // The main the graph takes in its place may show an app that ended too (a declared
            // main outlives its app): presented, it would open that app again. The layout is
            // presented anew only for the main of the app brought forward.
            bool const brought = next_app_id && window->with_manager([&](SurfaceManager& manager) {
                for (auto const& id : manager.graph.main_ids()) {
                    auto const* surface = manager.graph.get(id);
                    auto const* shown = surface ? std::get_if<NyappContent>(&surface->content.value) : nullptr;
                    // Matched by the app id in the content, because a main's surface id need not
                    // equal the id of the app it shows.
                    if (shown && shown->app_id == *next_app_id)
                        return manager.set_active_main(id);
                }
                return false;
            });
            if (!brought)
                return;
            window->set_active_main_notice_deferred(false);
        }
        window->commit();
    }

    // Works from the app id alone, as the app may have stopped running. In that case the owners
    // recorded in the graph are the only source of surfaces to close.
    void close_owned_surfaces(std::string const& app_id) override
    {
        auto const ctx = context();
        std::shared_ptr<nyapp::NyApp> app;
        for (auto& running : ctx.running_apps())
            if (running && running->appid() == app_id)
                app = running;
        // Surfaces can belong to a page instead of the app, so the instance ids of the live pages
        // are needed to recognise them.
        std::set<std::string> page_ids;
        std::vector<std::string> ids;
        if (app) {
            ids = surface_ids(*app);
            for (auto const& page : nyapp::live_pages(*app))
                page_ids.insert(page->instance_id());
        }
        // With no window there is nothing to close on screen, but a running app must still forget
        // its surface records.
        if (!ctx.window) {
            if (app)
                for (auto const& id : ids)
                    forget_surface_with_reason(*app, ctx, id, "app_closed");
            return;
        }
        // Only collects. The surfaces are closed after the manager has been let go, since closing
        // changes the list walked here.
        ctx.window->with_manager([&](SurfaceManager& manager) {
            for (auto const& surface : manager.graph.surfaces) {
                bool const owned = (surface.owner.kind == SurfaceOwner::Kind::Nyapp && surface.owner.id == app_id)
                    || (surface.owner.kind == SurfaceOwner::Kind::Page && page_ids.contains(surface.owner.id));
                // The app's own list and the graph usually overlap, and an id listed twice would
                // be closed twice.
                if (owned && std::ranges::find(ids, surface.id) == ids.end())
                    ids.push_back(surface.id);
            }
        });
        for (auto const& id : ids) {
            if (app) {
                // The record goes first, and both locks end with this block, so neither is held
                // while the window closes the surface.
                auto guard = app->lock_state();
                std::lock_guard lock(guard.state.surfaces.mutex);
                guard.state.surfaces.value.erase(id);
            }
            (void)ctx.window->close_deferred(id, "app_closed");
        }
        // One commit for the whole batch, so the layout is presented once and not after each
        // close.
        ctx.window->commit();
    }

    void set_shell_surface_visible(std::shared_ptr<nyapp::NyApp> const&, std::string const& key, bool visible,
        std::optional<std::string> edge, std::move_only_function<void(std::expected<void, nyapp::NyAppError>)> done) override
    {
        auto window = m_options.primary_window();
        // The window is looked up by the caller and kept by the job. The callback runs exactly
        // once on each path, and a missing window is also reported from inside the job, so callers
        // need not expect an answer before this function returns.
        m_options.spawn_blocking([window, key, visible, edge = std::move(edge), done = std::move(done)]() mutable {
            if (!window)
                return done(std::unexpected(nyapp::NyAppError::unsupported_operation("the shell window is not available")));
            if (auto shown = surface::set_shell_surface_visible(*window, key, edge, std::nullopt, visible); !shown)
                return done(std::unexpected(to_nyapp_error(std::move(shown).error())));
            done({});
        });
    }

    void register_host_aside(
        std::shared_ptr<nyapp::NyApp> const& host, std::string const& app_id, std::optional<std::string> edge) override
    {
        auto window = m_options.primary_window();
        if (!window || !host)
            return;
        // Without an edge of its own the aside goes to the edge where the side panel is docked.
        auto const edge_name = edge ? *edge : std::string(as_str(side_panel_dock_edge(*window)));
        register_host_aside_app(*window, app_id, edge_name, host->appid());
    }

    void publish_page_chrome(std::shared_ptr<nyapp::NyApp> const& app) override
    {
        if (!app)
            return;
        // The job takes its own copy of the chrome host and a share of the app, so both outlive
        // this call. A failure is only logged, because nobody waits for the result.
        m_options.spawn_blocking([app, host = *m_options.page_chrome] {
            if (auto published = nyapp::publish_current_page_chrome(*app, host); !published)
                log_app(log::LogLevel::Warn, "Failed to publish Page Chrome View snapshot: " + published.error().to_string(),
                    app->appid());
        });
    }

    nyapp::HostAppearance host_appearance() const override
    {
        auto const state = m_options.appearance->host_appearance_state();
        return { .dark = state.dark, .preference = state.preference };
    }

    // The host appearance numbers its own announcements; an announcement of a state it has
    // already announced (its own refresh ran first) is not repeated.
    void notify_appearance_observers(nyapp::HostAppearance const&, std::uint64_t) override
    {
        (void)m_options.appearance->announce_if_changed();
    }

    // Runs on the calling thread with the shared chrome host, unlike publishing and refreshing,
    // which go through the spawn function.
    void republish_page_scheme(std::shared_ptr<nyapp::NyApp> const& app, nyapp::PageInstance const& page) override
    {
        if (app)
            nyapp::republish_page_scheme(*app, page, *m_options.page_chrome);
    }

    void close_surfaces_opened_by(nyapp::NyApp& app, std::string const& page_instance_id, std::string_view reason) override
    {
        // Ids are copied out under the locks and closed after both are released, because closing
        // is given the same app and would otherwise work on it while its state is locked.
        std::vector<std::string> ids;
        {
            auto guard = app.lock_state();
            std::lock_guard lock(guard.state.surfaces.mutex);
            for (auto const& [id, record] : guard.state.surfaces.value)
                if (record.owner_page_instance_id == page_instance_id)
                    ids.push_back(id);
        }
        // An empty list returns without building a context, and so without looking up the window.
        if (!ids.empty())
            close_surfaces(app, context(), ids, reason);
    }

    void close_surfaces_hosting(nyapp::NyApp& app, std::string const& page_instance_id, std::string_view reason) override
    {
        surface::close_surfaces_hosting(app, context(), page_instance_id, reason);
    }

    void refresh_appearance(std::shared_ptr<nyapp::NyApp> const& app) override
    {
        if (!app)
            return;
        // As with publishing, the job holds the app and a copy of the chrome host, so it can run
        // after this call has returned.
        m_options.spawn_blocking([app, host = *m_options.page_chrome] { nyapp::refresh_appearance(*app, host); });
    }

private:
    // Built anew for each call, so one operation sees a single window throughout while the next
    // one picks up a changed window.
    AppSurfaceContext context() const { return { .window = m_options.primary_window(), .running_apps = m_options.running_apps }; }

    SurfaceServicesOptions m_options;
};

}

std::shared_ptr<nyapp::SurfaceServices> make_surface_services(SurfaceServicesOptions options)
{
    return std::make_shared<NyAppSurfaceServices>(std::move(options));
}

// Does nothing when there is no registry manager, for instance before one has been set up.
void refresh_auto_appearances_through_manager()
{
    if (auto manager = nyapp::registry_manager())
        manager->refresh_auto_appearances();
}

}
