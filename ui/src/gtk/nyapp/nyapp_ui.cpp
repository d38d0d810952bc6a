#include "nyapp_context.h"

#include "native_bridge.h"
#include "tab_bar_view.h"
#include "gtk/desktop/services/desktop_settings.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/nyapp/chrome/more_actions.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/nyapp/pages/host_view.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/runtime.h>

#include <utility>

namespace velmora::ui::nyapp {

namespace {

// Code in the same process asks for the window showing a mini-app to close with this
// notification, the app id as its object.
constexpr std::string_view CLOSE_NYAPP_ACTION = "com.velmora.CLOSE_NYAPP_ACTION";

class GtkHostAppearance final : public HostAppearance {
public:
    bool effective_dark() const override { return desktop::prefers_dark(); }
    // The application's own pin is the GTK user interface's colour mode.
    void pin(std::optional<bool>) override { }
    Subscription observe_appearance(std::function<void()> changed) override
    {
        // Reported after the change, on a later turn of the main loop.
        auto watch = desktop::watch_toolkit_appearance([report = std::move(changed)] { platform::post_to_main(report); });
        if (!watch)
            return {};
        return Subscription([watch]() mutable { watch.reset(); });
    }
    // The system locale as the desktop's locale service announces its changes.
    Subscription observe_locale(std::function<void(std::string const&)> changed) override
    {
        auto watch = desktop::watch_system_locale(std::move(changed));
        return Subscription([watch]() mutable { watch.reset(); });
    }
};

std::function<std::shared_ptr<gtk::ShellWindowPort>()>& active_shell_lookup()
{
    static std::function<std::shared_ptr<gtk::ShellWindowPort>()> lookup;
    return lookup;
}

}

namespace gtk {

std::shared_ptr<ShellWindowPort> active_shell_window()
{
    auto const& lookup = active_shell_lookup();
    return lookup ? lookup() : nullptr;
}

void set_active_shell_lookup(std::function<std::shared_ptr<ShellWindowPort>()> lookup) { active_shell_lookup() = std::move(lookup); }

}

std::shared_ptr<HostAppearance> make_gtk_host_appearance() { return std::make_shared<GtkHostAppearance>(); }


GtkNyAppContext::GtkNyAppContext()
{
    connect_page_hooks();
    build_window();
    observe_chrome_changes();
    create_controller();
    connect_close_requests();
    controller_events = controller->subscribe([this](NyAppControllerEvent const& event) {
        if (auto const* closed = std::get_if<NyAppControllerEvent::DidClose>(&event.value))
            session_closed(*closed);
        if (auto const* opened = std::get_if<NyAppControllerEvent::DidOpen>(&event.value))
            session_opened(*opened);
    });
}

void GtkNyAppContext::connect_page_hooks()
{
    NavigationBarStateManager::shared().set_core(port);
    // The refresh indicator takes the colour the configuration declares for the page's mode.
    refresh->set_indicator_color([manager = std::weak_ptr(web_views)](PageWebView const& view) -> std::optional<std::uint32_t> {
        auto live = manager.lock();
        return live ? live->declared_refresh_indicator_color(live->resolved_dark_appearance(view.labels.app_id)) : std::nullopt;
    });
    // A page's context menu starts its pull-down refresh.
    gtk::set_page_refresh_starter([refresh = std::weak_ptr(refresh)](std::string const& app_id, std::string const& webtag) {
        if (auto live = refresh.lock())
            if (auto controller = live->find(app_id, webtag))
                controller->start_refreshing();
    });
    // A chosen more-action reaches the core as a capsule click carrying the entry's token.
    set_more_action_reporter([port = port](std::string const& app_id, std::string const& token) {
        port->on_nyapp_event(app_id, NyAppUiEvent::CapsuleClick, token);
    });
}

void GtkNyAppContext::build_window()
{
    window = std::make_shared<gtk::NyAppWindow>(
        [this](std::string const& app_id, int width, int height) {
            if (auto shown = entries ? entries->view_controller(app_id) : nullptr)
                shown->viewport_changed(width, height);
        },
        [this] { return navigate_main_back_from_keyboard(*port, NavigationBarStateManager::shared(), entries->active_app()); });
    // The toolbar's back, home and refresh reach the core as navigation clicks of the app
    // shown, after the click's own work.
    window->set_navigation_handler([this](std::string const& action) {
        platform::post_to_main([this, action] {
            if (auto const& app = entries->active_app())
                port->on_nyapp_event(*app, NyAppUiEvent::NavigationClick, action);
        });
    });
    window->set_tab_bar_factory([this](std::string const& app_id) {
        // A chosen tab goes to the core as a tab bar click, after the click's own work.
        auto bar = std::make_shared<gtk::GtkTabBarView>(port, app_id, [this, app_id](std::int32_t index, std::string const&) {
            platform::post_to_main([this, app_id, index] {
                port->on_nyapp_event(app_id, NyAppUiEvent::TabBarClick, std::to_string(index));
            });
        });
        bar->set_declared_page_color([manager = std::weak_ptr(web_views), app_id]() -> std::optional<std::uint32_t> {
            auto live = manager.lock();
            return live ? live->declared_page_color(live->resolved_dark_appearance(app_id)) : std::nullopt;
        });
        return bar;
    });
    window->set_scheme_source([manager = std::weak_ptr(web_views)](std::string const& app_id) {
        auto live = manager.lock();
        return live && live->resolved_dark_appearance(app_id);
    });
    // Each page area has a refresh bar; a page swapped in gets its pull-to-refresh controller.
    window->set_container_hook([this](std::string const&, gtk::GtkPageContainer& container) {
        auto model = std::make_shared<RefreshBarModel>(scheduler, [] {
            gboolean animations = TRUE;
            if (auto* settings = gtk_settings_get_default())
                g_object_get(settings, "gtk-enable-animations", &animations, nullptr);
            return !animations;
        });
        container.install_refresh_bar(std::make_unique<gtk::GtkRefreshBar>(model));
        container.set_page_handler([this, model, strip = std::weak_ptr(container.refresh_strip())](
                                       std::shared_ptr<PageWebView> const& shown, std::shared_ptr<PageWebView> const& left) {
            if (left)
                refresh->detach(*left);
            refresh->attach(shown, model, strip.lock());
        });
    });
    // The page's own report of whether it is scrolled to its top decides where a pull starts.
    gtk::set_native_components_at_top_handler([weak = std::weak_ptr(refresh)](PageWebView& view, bool at_top) {
        auto live = weak.lock();
        if (auto controller = live ? live->of(view) : nullptr)
            controller->set_at_top(at_top);
    });
    window->set_refresh_handler([this] {
        auto const& active = entries->active_app();
        auto shown = active ? entries->view_controller(*active) : nullptr;
        auto view = shown ? shown->active_web_view() : nullptr;
        auto controller = view ? refresh->of(*view) : nullptr;
        if (controller)
            controller->refresh_enabled_flag();
        if (!controller || !controller->enabled())
            return false;
        controller->start_refreshing();
        return true;
    });
}

void GtkNyAppContext::observe_chrome_changes()
{
    // Whoever posts the change (the core's redraw requests, the appearance registry), the
    // app's tab bar is redrawn (and the window's menus take the scheme of the app it shows)
    // and then the core's waiting update requests are answered.
    // In the shell window the signal joins the others of its pass, which redraw the app's
    // chrome (its aside's too) before the waiters are answered.
    facade::observe_object(TAB_BAR_DATA_CHANGED, [this](std::string const& app_id) {
        window->refresh_tab_bar(app_id);
        window->refresh_scheme();
        if (shell)
            shell->schedule_host_chrome_sync(app_id, true);
        else
            tab_bar_waiters->complete(app_id);
    });
    facade::observe_object(SIDEBAR_NEEDS_REFRESH, [this](std::string const& app_id) {
        if (shell)
            shell->schedule_host_chrome_sync(app_id, false);
    });
}

void GtkNyAppContext::create_controller()
{
    entries = std::make_shared<NyAppEntryPoints>(
        PageViewController::Services { core, web_views, &NavigationBarStateManager::shared(), scheduler }, window);
    core->set_presenter(entries);
    std::weak_ptr<WebViewManager> manager = web_views;
    controller = NyAppController::create({
        .core = core,
        .current_page_instance_id = [manager](std::string const& app_id, std::uint64_t session_id) -> std::optional<std::string> {
            auto live = manager.lock();
            return live ? live->current_page_instance_id(app_id, session_id) : std::nullopt;
        },
        .resolve_host_view = [](NyAppHostViewID const& id) -> std::shared_ptr<NyAppHostMountTarget> {
            return NyAppHostView::resolve(id);
        },
        .runtime_home_app_id = [] { return Runtime::shared().info() ? Runtime::shared().info()->nyapp_id : std::nullopt; },
    });
}

void GtkNyAppContext::connect_close_requests()
{
    facade::observe_object(CLOSE_NYAPP_ACTION, [this](std::string const& app_id) {
        if (!entries->view_controller(app_id))
            return;
        // The window holding the app's page area (the shell window, where there is one) closes
        // as its close box closes it: whoever took the window hears it (the shell keeps its
        // frame), and the application then keeps running while its status-bar item can bring
        // the window back, and quits otherwise.
        platform::post_to_main([this] {
            if (auto* shown = window->window())
                gtk_window_close(shown);
        });
    });
    requests->activate(controller);
    // Without an active controller the core's close reaches the active shell window.
    requests->set_runtime_close_handler([](std::string const& app_id, std::uint64_t session_id) {
        if (auto active = gtk::active_shell_window())
            active->handle_runtime_close(app_id, session_id);
    });
}

// The core closed a session: the shell window, while it is the active one, closes
// it in full (the core hears it, the next mini-app on its stack comes forward); the
// mini-app window lets the app's page and tab go.
void GtkNyAppContext::session_closed(NyAppControllerEvent::DidClose const& closed)
{
    auto const& app_id = closed.session.app_id;
    auto active = gtk::active_shell_window();
    if (active) {
        active->close_ended_session(app_id);
    } else if (!shell) {
        // Whether this close is a restart's is read before the core hears of it: once told, a
        // restart builds the app again on its own thread, and the new app no longer names the
        // closing session, so a later look would take the restart for the app leaving.
        bool const restarting = bridge::is_nyapp_restart_closing(app_id, closed.session.id.raw_value);
        // The core hears that the session's page is gone, as the shell window tells it:
        // a restart waits for that before it builds the app again.
        (void)bridge::on_nyapp_closed(app_id, closed.session.id.raw_value);
        entries->forget(app_id);
        tabs.close_tab(app_id);
        // The last app left: the window closes, as the user's close box would,
        // rather than go on showing a page whose session has ended. An app below
        // keeps its tab (the core shows it again); a restart reopens in place.
        if (tabs.tabs().empty() && !restarting)
            if (auto* shown = window->window())
                gtk_window_close(shown);
    }
}

void GtkNyAppContext::session_opened(NyAppControllerEvent::DidOpen const& opened)
{
    // The session goes on record with the application's shell and with the active one, an
    // embedding host's shell, which may be the one to close it.
    auto active = gtk::active_shell_window();
    if (shell)
        shell->store_session(opened.session.id.raw_value, opened.session.app_id);
    if (active && active != shell)
        active->store_session(opened.session.id.raw_value, opened.session.app_id);
    // A page the core opened in the main area makes the app's tab the active one; an aside's
    // open got its aside tab when the panel took it, and leaves the main area alone. A panel
    // open nobody took fell back to the main area.
    auto const& app_id = opened.session.app_id;
    bool const aside = opened.session.presentation == NyAppOpenPresentation::Panel && tabs.has_tab(app_id)
        && !tabs.has_main_tab(app_id);
    if (!aside)
        tabs.add_tab(app_id, std::nullopt, true);
    if (home_requested && !home_launched && opened.session.app_id == core->home_nyapp_id().value_or(""))
        launch_home_logic();
}

void GtkNyAppContext::launch_home_logic()
{
    home_launched = true;
    platform::post_to_main([] {
        if (!bridge::launch_home_control_logic())
            VELMORA_LOG_WARN(NYAPP_UI_LOG_TAG, "the Home mini-app's logic did not launch");
    });
}
GtkNyAppContext& nyapp_context()
{
    static GtkNyAppContext shared;
    return shared;
}

PageViewController::Services page_services()
{
    auto& ctx = nyapp_context();
    return PageViewController::Services { ctx.core, ctx.web_views, &NavigationBarStateManager::shared(), ctx.scheduler };
}

std::optional<std::string> close_window_tab(std::string const& app_id)
{
    auto& tabs = nyapp_context().tabs;
    tabs.close_tab(app_id);
    if (auto const& active = tabs.active_tab())
        return active->app_id;
    return std::nullopt;
}

bool has_window_tab(std::string const& app_id) { return nyapp_context().tabs.has_main_tab(app_id); }

void select_window_tab(std::string const& app_id) { nyapp_context().tabs.select_tab(app_id); }

std::vector<NyAppTab> window_tabs() { return nyapp_context().tabs.tabs(); }

std::optional<NyAppTab> active_window_tab() { return nyapp_context().tabs.active_tab(); }

}
