#include <velmora/ui/nyapp/gtk_nyapp.h>

#include "desktop_settings.h"
#include <velmora/ui/browser_window.h>
#include "dialogs.h"
#include "forwarding_ui.h"
#include "native_bridge.h"
#include "nyapp_gtk.h"
#include "refresh_view.h"
#include "shell_window.h"
#include "tab_bar_view.h"

#include <velmora/bridge/app_events.h>
#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/base/strings.h>
#include <velmora/log/plain.h>
#include <velmora/platform/assets.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/bookkeeping.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/main_menu.h>
#include <velmora/ui/quick_start.h>
#include <velmora/ui/more_actions.h>
#include <velmora/ui/nyapp/appearance_registry.h>
#include <velmora/ui/nyapp/capsule.h>
#include <velmora/ui/gtk_surfaces.h>
#include <velmora/ui/nyapp/controller.h>
#include <velmora/ui/nyapp/core_requests.h>
#include <velmora/ui/nyapp/host_view.h>
#include <velmora/ui/nyapp/navigation_bar_state.h>
#include <velmora/ui/nyapp/nyapp_core.h>
#include <velmora/ui/nyapp/tab_manager.h>
#include <velmora/ui/nyapp/web_view_manager.h>
#include <velmora/ui/runtime.h>

#include <atomic>
#include <chrono>
#include <utility>

namespace velmora::ui::nyapp {

namespace {

constexpr char const* LOG_TAG = "NyAppUI";
// Code in the same process asks for the window showing a mini-app to close with this
// notification, the app id as its object.
constexpr std::string_view CLOSE_NYAPP_ACTION = "com.velmora.CLOSE_NYAPP_ACTION";

class GtkHostAppearance final : public HostAppearance {
public:
    bool effective_dark() const override { return gtk::desktop_prefers_dark(); }
    // The application's own pin is the GTK user interface's colour mode.
    void pin(std::optional<bool>) override { }
    Subscription observe_appearance(std::function<void()> changed) override
    {
        GtkSettings* settings = gtk_settings_get_default();
        if (!settings)
            return {};
        auto* handler = new std::function<void()>(std::move(changed));
        auto callback = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
            // Reported after the change, on a later turn of the main loop.
            auto report = *static_cast<std::function<void()>*>(data);
            platform::post_to_main([report] { report(); });
        });
        auto dark_id = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", callback, handler);
        auto theme_id = g_signal_connect(settings, "notify::gtk-theme-name", callback, handler);
        return Subscription([settings, dark_id, theme_id, handler] {
            g_signal_handler_disconnect(settings, dark_id);
            g_signal_handler_disconnect(settings, theme_id);
            delete handler;
        });
    }
    // The system locale as the desktop's locale service announces its changes.
    Subscription observe_locale(std::function<void(std::string const&)> changed) override
    {
        auto watch = desktop::watch_system_locale(std::move(changed));
        return Subscription([watch]() mutable { watch.reset(); });
    }
};

// Everything the mini-app side of the user interface keeps, created on first use on the main
// thread.
struct Context {
    std::shared_ptr<NyAppCorePort> port = bridge_core_port();
    std::shared_ptr<NyAppCore> core = std::make_shared<NyAppCore>(port);
    std::shared_ptr<Scheduler> scheduler = gtk::make_glib_scheduler();
    std::shared_ptr<NyAppAppearanceRegistry> appearance
        = std::make_shared<NyAppAppearanceRegistry>(port, std::make_shared<GtkHostAppearance>());
    std::shared_ptr<WebViewManager> web_views
        = std::make_shared<WebViewManager>(core, gtk::make_core_web_view_source(), appearance);
    std::shared_ptr<gtk::NyAppWindow> window;
    // The shell window around the mini-app window's content, when the bundle declares its user
    // interface.
    std::shared_ptr<ui::gtk::GtkNyAppShell> shell;
    std::shared_ptr<NyAppEntryPoints> entries;
    std::shared_ptr<NyAppController> controller;
    std::shared_ptr<NyAppCoreRequests> requests = std::make_shared<NyAppCoreRequests>(core, scheduler);
    NyAppTabManager tabs;
    std::shared_ptr<gtk::GtkPullToRefresh> refresh = std::make_shared<gtk::GtkPullToRefresh>(port, scheduler);
    std::shared_ptr<TabBarUpdateWaiters> tab_bar_waiters = std::make_shared<TabBarUpdateWaiters>(port, scheduler);
    Subscription controller_events;
    bool home_requested = false;
    // The declared user interface handled the launch under way (`reactivate`).
    bool reactivation_handled = false;
    bool home_launched = false;

    Context()
    {
        NavigationBarStateManager::shared().set_core(port);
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
            return std::make_shared<gtk::GtkTabBarView>(port, app_id, [this, app_id](std::int32_t index, std::string const&) {
                platform::post_to_main([this, app_id, index] {
                    port->on_nyapp_event(app_id, NyAppUiEvent::TabBarClick, std::to_string(index));
                });
            });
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
            container.set_page_handler([this, model](std::shared_ptr<PageWebView> const& shown, std::shared_ptr<PageWebView> const& left) {
                if (left)
                    refresh->detach(*left);
                refresh->attach(shown, model);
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
        // Whoever posts the change (the core's redraw requests, the appearance registry), the
        // app's tab bar is redrawn and then the core's waiting update requests are answered.
        // In the shell window the signal joins the others of its pass, which redraw the app's
        // chrome (its aside's too) before the waiters are answered.
        facade::observe_object(TAB_BAR_DATA_CHANGED, [this](std::string const& app_id) {
            window->refresh_tab_bar(app_id);
            if (shell)
                shell->schedule_host_chrome_sync(app_id, true);
            else
                tab_bar_waiters->complete(app_id);
        });
        facade::observe_object(SIDEBAR_NEEDS_REFRESH, [this](std::string const& app_id) {
            if (shell)
                shell->schedule_host_chrome_sync(app_id, false);
        });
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
        facade::observe_object(CLOSE_NYAPP_ACTION, [this](std::string const& app_id) {
            if (!entries->view_controller(app_id))
                return;
            platform::post_to_main([this] {
                if (auto* shown = window->window())
                    gtk_widget_hide(GTK_WIDGET(shown));
            });
        });
        requests->activate(controller);
        // Without an active controller the core's close reaches the active shell window.
        requests->set_runtime_close_handler([](std::string const& app_id, std::uint64_t session_id) {
            if (auto active = std::dynamic_pointer_cast<ui::gtk::GtkNyAppShell>(shell::active_shell_ref()))
                active->sessions().handle_runtime_close(app_id, session_id);
        });
        controller_events = controller->subscribe([this](NyAppControllerEvent const& event) {
            // The core closed a session: the shell window, while it is the active one, closes
            // it in full (the core hears it, the next mini-app on its stack comes forward); the
            // mini-app window lets the app's page and tab go.
            if (auto const* closed = std::get_if<NyAppControllerEvent::DidClose>(&event.value)) {
                auto const& app_id = closed->session.app_id;
                auto active = std::dynamic_pointer_cast<ui::gtk::GtkNyAppShell>(shell::active_shell_ref());
                if (active) {
                    active->close_session(app_id, false, true, true);
                } else if (!shell) {
                    entries->forget(app_id);
                    tabs.close_tab(app_id);
                    // The last app left: the window closes, as the user's close box would,
                    // rather than go on showing a page whose session has ended. An app below
                    // keeps its tab (the core shows it again); a restart reopens in place.
                    if (tabs.tabs().empty() && !bridge::is_nyapp_restart_closing(app_id, closed->session.id.raw_value))
                        if (auto* shown = window->window())
                            gtk_window_close(shown);
                }
            }
            // The session goes on record with the application's shell and with the active one,
            // an embedding host's shell, which may be the one to close it.
            if (auto const* opened = std::get_if<NyAppControllerEvent::DidOpen>(&event.value)) {
                auto active = std::dynamic_pointer_cast<ui::gtk::GtkNyAppShell>(shell::active_shell_ref());
                if (shell)
                    shell->sessions().store_session(opened->session.id.raw_value, opened->session.app_id);
                if (active && active != shell)
                    active->sessions().store_session(opened->session.id.raw_value, opened->session.app_id);
            }
            // A page the core opened in the main area makes the app's tab the active one; an
            // aside's open got its aside tab when the panel took it, and leaves the main area
            // alone. A panel open nobody took fell back to the main area.
            if (auto const* opened = std::get_if<NyAppControllerEvent::DidOpen>(&event.value)) {
                auto const& app_id = opened->session.app_id;
                bool const aside = opened->session.presentation == NyAppOpenPresentation::Panel && tabs.has_tab(app_id)
                    && !tabs.has_main_tab(app_id);
                if (!aside)
                    tabs.add_tab(app_id, std::nullopt, true);
            }
            if (auto const* opened = std::get_if<NyAppControllerEvent::DidOpen>(&event.value))
                if (home_requested && !home_launched && opened->session.app_id == core->home_nyapp_id().value_or(""))
                    launch_home_logic();
        });
    }

    // The Home mini-app's logic starts once its first page is up, after the current main-loop
    // work (an open the core waits for returns first).
    void launch_home_logic()
    {
        home_launched = true;
        platform::post_to_main([] {
            if (!bridge::launch_home_control_logic())
                VELMORA_LOG_WARN(LOG_TAG, "the Home mini-app's logic did not launch");
        });
    }
};

Context& context()
{
    static Context shared;
    return shared;
}

class GtkNyAppUi final : public ForwardingUi {
public:
    using ForwardingUi::ForwardingUi;

    bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id, std::int32_t presentation,
        std::string const& panel_id) override
    {
        return context().requests->open_nyapp(appid, webtag, session_id, presentation, panel_id);
    }

    bool close_nyapp(std::string const& appid, std::uint64_t session_id) override
    {
        return context().requests->close_nyapp(appid, session_id);
    }

    bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) override
    {
        return context().requests->navigate(appid, webtag, animation_type);
    }

    void page_webview_ready(std::uint64_t callback_id, bool ready) override
    {
        context().web_views->page_web_view_ready(callback_id, ready);
    }

    void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) override
    {
        platform::post_to_main([appid, callback_id] {
            NyAppCapsuleButtons::answer_capsule_rect(*context().port, appid, callback_id);
        });
    }

    bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        platform::post_to_main([appid, webtag] {
            if (auto controller = context().refresh->find(appid, webtag)) {
                controller->refresh_enabled_flag();
                controller->start_refreshing();
            }
            else
                context().entries->start_pull_down_refresh(appid, webtag);
        });
        return true;
    }

    bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        platform::post_to_main([appid, webtag] {
            if (auto controller = context().refresh->find(appid, webtag))
                controller->end_refreshing();
            else
                context().entries->stop_pull_down_refresh(appid, webtag);
        });
        return true;
    }

    // Dialogs and sheets belong to the mini-app window; the user's answer goes back under the id.
    void show_modal(std::string const&, platform::ModalOptions const& options, std::uint64_t callback_id) override
    {
        platform::post_to_main([options, callback_id] {
            gtk::show_modal_dialog(context().window->window(), options, [callback_id](bool confirm) {
                bridge::on_callback(callback_id, true, confirm ? R"({"confirm":true})" : R"({"confirm":false})");
            });
        });
    }

    void show_action_sheet(std::string const&, platform::ActionSheetOptions const& options, std::uint64_t callback_id) override
    {
        platform::post_to_main([options, callback_id] {
            gtk::show_action_sheet(context().window->window(), options, [callback_id](std::int64_t position) {
                bridge::on_callback(callback_id, true, R"({"tapIndex":)" + std::to_string(position) + "}");
            });
        });
    }

    // The tab's web view in the browser window; an empty id is refused (and logged) as before.
    bool present_internal_browser_tab(std::string const& tab_id) override
    {
        auto id = base::trim(tab_id);
        if (id.empty())
            return context().entries->present_internal_browser_tab(tab_id);
        return ::velmora::ui::gtk::present_browser_tab(std::string(id));
    }

    // Input for a tab goes to the view the browser window shows, so the tab is brought forward
    // there first.
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id) override
    {
        auto id = base::trim(tab_id);
        if (id.empty())
            return context().entries->prepare_internal_browser_tab_for_input(tab_id);
        // The shell window's browser gives the tab's web view the keyboard; without one the tab
        // shows in the browser window. Automation asks from its own threads, and the windows
        // are the main thread's.
        auto prepare = [id = std::string(id)] {
            if (auto prepared = ::velmora::ui::gtk::prepare_browser_tab_for_input(id))
                return *prepared;
            return ::velmora::ui::gtk::present_browser_tab(id);
        };
        if (platform::is_main_thread())
            return prepare();
        auto prepared = std::make_shared<std::atomic<bool>>(false);
        auto ran = platform::run_on_main_and_wait([prepare, prepared] { prepared->store(prepare()); }, std::chrono::seconds(10));
        return ran && prepared->load();
    }

    bool update_navbar_ui(std::string const& appid) override
    {
        auto& ctx = context();
        if (ctx.shell) {
            ctx.shell->refresh_navigation_bar(appid);
            facade::post(NAV_BAR_DATA_CHANGED, appid);
            return true;
        }
        if (ctx.entries->active_app() == appid)
            if (auto shown = ctx.entries->view_controller(appid))
                shown->update_navigation_bar(appid, shown->current_path());
        ctx.window->refresh_navigation_bar();
        facade::post(NAV_BAR_DATA_CHANGED, appid);
        return true;
    }

    // The tab bars that show the app redraw on the notification.
    bool update_tabbar_ui(std::string const& appid) override
    {
        facade::post(TAB_BAR_DATA_CHANGED, appid);
        return true;
    }

    // Answered once the window has redrawn the app's tab bar, or after a second at the latest.
    void update_tabbar_ui_async(std::string const& appid, std::uint64_t callback_id) override
    {
        context().tab_bar_waiters->add(appid, callback_id);
        facade::post(TAB_BAR_DATA_CHANGED, appid);
    }

    // The shell window shows them in its sidebar area.
    bool set_sidebar_actions(std::string const& items_json) override
    {
        auto& ctx = context();
        if (!ctx.shell)
            return ForwardingUi::set_sidebar_actions(items_json);
        ctx.shell->set_runtime_sidebar_actions(items_json);
        return true;
    }

    // The declared user interface shows the host application's update in the shell window.
    bool notify_app_update_ready(std::string const& info_json) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        return runtime && runtime->present_host_update_ready(info_json);
    }

    bool apply_appearance(std::string const& appid, bool dark) override
    {
        context().appearance->set(appid, dark);
        return ForwardingUi::apply_appearance(appid, dark);
    }
};

}

namespace gtk {

bool desktop_prefers_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

}

std::shared_ptr<platform::UiCallbacks> make_gtk_nyapp_ui(std::shared_ptr<platform::UiCallbacks> inner)
{
    return std::make_shared<GtkNyAppUi>(std::move(inner));
}

namespace {

// The shell follows the tab manager's active tab into the main area: the page host's page view
// controller of the mini-app, or a new one for the page the core gives it.
void connect_shell_tabs(Context& ctx)
{
    auto const log = shell::shell_log();
    std::weak_ptr<ui::gtk::GtkNyAppShell> weak = ctx.shell;
    ctx.shell->connect_tabs(ctx.tabs, {
        .resolved_session = [weak](std::string const& app_id) -> std::optional<std::uint64_t> {
            auto shown = weak.lock();
            return shown ? shown->sessions().resolved_session_id(app_id) : std::nullopt;
        },
        .has_main_controller = [](std::string const& app_id) { return context().entries->view_controller(app_id) != nullptr; },
        .existing_page = [](std::string const& app_id) {
            auto current = context().port->get_current_nyapp();
            if (current.app_id != app_id)
                return shell::ShellPageRef {};
            return shell::ShellPageRef { current.path,
                current.page_instance_id.empty() ? std::nullopt : std::optional(current.page_instance_id) };
        },
        .create_page_instance = [](std::string const& app_id, std::string const& path, std::uint64_t session_id) {
            auto created = context().port->create_page_instance_for_open(app_id, path, session_id, 0, "");
            return shell::ShellTabPage { created.ok, created.resolved_path, created.page_instance_id, created.error };
        },
        .show_main = [weak](std::string const& app_id, std::uint64_t session_id, std::optional<shell::ShellPageRef> const& page) {
            auto& ctx = context();
            if (auto shown = weak.lock())
                shown->sessions().store_session(session_id, app_id);
            if (!page) {
                auto shown = ctx.entries->view_controller(app_id);
                if (shown && shown->session_id() != session_id)
                    shown->update_session_id(session_id);
                if (shown && ctx.entries->ensure_view_controller(app_id, "", std::nullopt))
                    ctx.core->set_current_app(app_id, shown->current_path(), shown->current_page_instance_id());
                return;
            }
            ctx.core->set_current_app(app_id, page->path, page->page_instance_id);
            (void)ctx.entries->ensure_view_controller(app_id, page->path, page->page_instance_id);
        },
        .set_current_path = [](shell::ShellPageRef const& page) { context().core->set_current_path(page.path, page.page_instance_id); },
        .request_main_activation = [](std::string const& app_id) { ui::request_layout_main_activation(app_id, false); },
        .set_active_main = [](std::string const& app_id) { (void)bridge::set_active_main(app_id); },
        .select_sidebar_row = [weak](std::string const& row_id) {
            if (auto shown = weak.lock())
                shown->select_sidebar_nyapp(row_id, row_id);
        },
        .update_sidebar_tabs = [weak](std::vector<NyAppTab> const& tabs, std::optional<NyAppTab> const& active) {
            auto shown = weak.lock();
            if (!shown)
                return;
            std::vector<shell::SidebarTabInput> groups;
            for (auto const& tab : tabs)
                groups.push_back({ tab.app_id, tab.aside_surface_id });
            shown->update_sidebar_tabs(std::move(groups), active ? std::optional(active->app_id) : std::nullopt);
        },
        .log_info = [](std::string const& line) { VELMORA_LOG_INFO("NyAppShell", "{}", line); },
        .log_core_error = log.error,
    });
}

}

// A shell window's sessions and closes: the core's calls, the bookkeeping, the controller, and
// the page host's main area and tabs.
void connect_shell_sessions(std::shared_ptr<ui::gtk::GtkNyAppShell> const& target)
{
    if (!target)
        return;
    auto& ctx = context();
    auto const log = shell::shell_log();
    std::weak_ptr<ui::gtk::GtkNyAppShell> weak = target;
    target->set_session_ports({
        .current_nyapp = [] {
            auto current = context().port->get_current_nyapp();
            return shell::ShellCurrentNyApp { current.app_id, current.path, current.page_instance_id, current.session_id };
        },
        .core_session_id = [](std::string const& app_id) { return context().port->get_nyapp_session_id(app_id); },
        .on_nyapp_closed = [](std::string const& app_id, std::uint64_t session_id) {
            return context().port->on_nyapp_closed(app_id, session_id);
        },
        .is_restart_closing = [](std::string const& app_id, std::uint64_t session_id) {
            return bridge::is_nyapp_restart_closing(app_id, session_id);
        },
        .create_page_instance = [](std::string const& app_id, std::string const& path, std::uint64_t session_id) {
            auto created = context().port->create_page_instance_for_open(app_id, path, session_id, 0, "");
            return shell::ShellTabPage { created.ok, created.resolved_path, created.page_instance_id, created.error };
        },
        .home_app_id = [] { return context().core->home_nyapp_id(); },
        .bookkeeping_session = [](std::string const& app_id) { return context().core->session_id_for(app_id); },
        .record_bookkeeping_session = [](std::string const& app_id, std::uint64_t session_id) {
            context().core->store_session(app_id, session_id);
        },
        .forget_bookkeeping_session = [](std::string const& app_id) { context().core->bookkeeping().remove_session_id(app_id); },
        .set_current_app = [](std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id) {
            context().core->set_current_app(app_id, path, page_instance_id);
        },
        .execute_open = [](std::string const& app_id, std::string const& path, std::uint64_t session_id,
                            std::optional<std::string> const& page_instance_id) {
            // As the core's own opens in the main area: the page is shown and its tab is the
            // active one.
            auto& ctx = context();
            if (ctx.core->execute_open_nyapp(app_id, path, session_id, 0, "", page_instance_id))
                ctx.tabs.add_tab(app_id, std::nullopt, true);
        },
        .discard_controller_session = [](std::string const& app_id, std::uint64_t session_id) {
            (void)context().controller->discard_session(app_id, session_id);
        },
        .drop_main_controller = [](std::string const& app_id) {
            auto& ctx = context();
            if (auto shown = ctx.entries->view_controller(app_id))
                if (auto view = shown->active_web_view())
                    gtk::mark_native_components_page(*view, gtk::NativePageMark::Destroyed);
            ctx.entries->forget(app_id);
        },
        .drop_aside = [weak](std::string const& app_id) {
            auto shown = weak.lock();
            return shown ? shown->drop_aside_nyapp(app_id) : std::nullopt;
        },
        .close_tab = [](std::string const& app_id) { context().tabs.close_tab(app_id); },
        .add_active_tab = [](std::string const& app_id) { context().tabs.add_tab(app_id, std::nullopt, true); },
        .has_tabs = [] { return !context().tabs.tabs().empty(); },
        .aside_closed = [weak](std::string const& panel_id) {
            if (auto shown = weak.lock(); shown && shown->on_aside_nyapp_closed)
                shown->on_aside_nyapp_closed(panel_id);
        },
        .close_window = [weak] {
            auto shown = weak.lock();
            if (!shown)
                return;
            shown->close_window();
            // The application's window closed with no mini-app left in it: with no status-bar
            // item to bring it back, nothing could, so the application ends, as its close box
            // ends it. An embedding host's window is its host's to keep.
            auto* window = static_cast<GtkWidget*>(shown->window());
            if (window && GTK_IS_APPLICATION_WINDOW(window) && !ui::status_item_shown())
                if (auto* app = g_application_get_default())
                    g_application_quit(app);
        },
        .log_info = [](std::string const& line) { VELMORA_LOG_INFO("NyAppShell", "{}", line); },
        .log_page_host = [](std::string const& line) { VELMORA_LOG_INFO("macOSNyApp", "{}", line); },
        .log_core_error = log.error,
    });
    // The pages of the window's tabs live in the application window's main area: only its
    // shell's close ends their sessions. An embedding host's shell window shows none of them.
    if (target != ctx.shell)
        return;
    ctx.shell->on_window_will_close = [weak] {
        auto& ctx = context();
        std::vector<std::string> apps;
        for (auto const& tab : ctx.tabs.tabs()) {
            apps.push_back(tab.app_id);
            // The main pages' native components (players and the like) end with the window;
            // the pages themselves stay for a later showing.
            if (auto shown = ctx.entries->view_controller(tab.app_id))
                if (auto view = shown->active_web_view())
                    gtk::mark_native_components_page(*view, gtk::NativePageMark::Destroyed);
        }
        if (auto shown = weak.lock())
            shown->sessions().end_sessions_as_window_closes(apps);
    };
    // An open in the main area needs the shell window on screen.
    ctx.entries->set_shell_window({
        .active = [] { return shell::active_shell_ref() != nullptr; },
        .open = [] { open_shell_window(); },
    });
}

void open_shell_window()
{
    auto& ctx = context();
    if (auto active = shell::active_shell_ref()) {
        if (auto* window = static_cast<GtkWindow*>(active->window())) {
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
        }
        return;
    }
    if (!ctx.shell)
        return;
    // The page host's main area lives in the application window, whose shell stays with it when
    // the window closes: that shell comes back rather than a second one.
    shell::set_active_shell_ref(ctx.shell);
    if (ctx.tabs.tabs().empty())
        ctx.shell->sessions().setup_initial_tab();
    auto* window = static_cast<GtkWindow*>(ctx.shell->window());
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    // Shown with no tab at all (the core had no Home session to give): the controller opens the
    // Home mini-app, once in the shell's life, whatever comes of it.
    if (ctx.tabs.tabs().empty() && !ctx.shell->did_request_home_open) {
        ctx.shell->did_request_home_open = true;
        platform::post_to_main([] { context().controller->open_home_app("", [](auto const&) {}); });
    }
}

namespace {

// The shell window around the mini-app window's content (the page host's main area), connected
// to the page host, its tabs and the sessions; it becomes the active shell.
void build_application_shell(Context& ctx, GtkWindow* window, shell::NyAppShellConfiguration configuration,
    shell::NyAppShellStartupBehavior behavior)
{
    // The user interface's own view preferences live beside the core's data.
    if (auto const& info = Runtime::shared().info())
        shell::NyAppShellPersistence::install(
            std::make_shared<shell::UserDefaults>(std::filesystem::path(info->data_path) / shell::USER_DEFAULTS_FILE),
            shell::bridge_shell_calls());
    ctx.shell = ui::gtk::GtkNyAppShell::create(window, std::move(configuration), behavior,
        PageViewController::Services { ctx.core, ctx.web_views, &NavigationBarStateManager::shared(), ctx.scheduler });
    ctx.shell->set_navigation_toolbar(ctx.window->toolbar());
    ctx.shell->set_tab_bar_waiters(ctx.tab_bar_waiters);
    ctx.shell->set_main_view_controller_lookup([](std::string const& app_id) { return context().entries->view_controller(app_id); });
    ctx.shell->set_main_area(ctx.entries);
    ctx.shell->on_capsule_command = [](std::string const& app_id, std::string const& payload) {
        (void)context().port->on_nyapp_event(app_id, NyAppUiEvent::CapsuleClick, payload);
    };
    ctx.shell->on_page_selected = [](std::string const& app_id, std::int32_t tab_index) {
        auto& ctx = context();
        platform::post_to_main([app_id, tab_index, port = ctx.port] {
            port->on_nyapp_event(app_id, NyAppUiEvent::TabBarClick, std::to_string(tab_index));
        });
    };
    ctx.shell->on_tab_group_selected = [](std::string const& app_id) { context().tabs.select_tab(app_id); };
    ctx.shell->update_shell_pins(bridge::shell_pins());
    ctx.shell->set_window_tabs([] {
        std::vector<shell::SidebarTab> tabs;
        for (auto const& tab : context().tabs.tabs())
            tabs.push_back({ tab.app_id, tab.aside_surface_id.has_value() });
        return tabs;
    });
    ctx.shell->set_main_mounter([](std::string const& app_id) {
        auto& ctx = context();
        // A mini-app shown before comes back; one the core moved out of an aside brings its page
        // along; any other is opened by the core, whose open request reaches the page host.
        if (auto shown = ctx.entries->view_controller(app_id)) {
            (void)ctx.entries->ensure_view_controller(app_id, "", std::nullopt);
            ctx.core->set_current_app(app_id, shown->current_path(), shown->current_page_instance_id());
        } else if (auto adopted = ctx.shell ? ctx.shell->adopt_promoted_aside_nyapp(app_id) : std::nullopt) {
            if (auto session = ctx.core->session_id_for(app_id))
                ctx.core->store_session(app_id, *session);
            ctx.core->set_current_app(app_id, adopted->path, adopted->page_instance_id);
            if (!ctx.entries->ensure_view_controller(app_id, adopted->path, adopted->page_instance_id))
                VELMORA_LOG_WARN(LOG_TAG, "{} left its aside without a session to show in the main area", app_id);
            // Its aside tab becomes a main tab, the active one; the page is already shown.
            ctx.tabs.add_tab(app_id, std::nullopt, false);
            ctx.tabs.set_active_tab(app_id);
        } else if (!bridge::shell_open_nyapp_main(app_id))
            VELMORA_LOG_WARN(LOG_TAG, "the core did not open {} in the main area", app_id);
    });
    // The main area lets a mini-app go into an aside with its page.
    ctx.shell->set_main_detacher([](std::string const& app_id) -> std::optional<app_ui::DetachedMainNyApp> {
        auto& ctx = context();
        auto detached = ctx.entries->detach(app_id);
        if (!detached)
            return std::nullopt;
        ctx.tabs.remove_tab(app_id);
        return app_ui::DetachedMainNyApp { detached->path, detached->page_instance_id };
    });
    // The core sends its sidebar actions again now that a window shows them.
    (void)bridge::shell_reapply_chrome();
    connect_shell_tabs(ctx);
    connect_shell_sessions(ctx.shell);
}

}

void adopt_main_window(void* gtk_window)
{
    if (!gtk_window || !GTK_IS_WINDOW(gtk_window))
        return;
    auto& ctx = context();
    ctx.window->adopt(GTK_WINDOW(gtk_window));
    // The declared user interface takes the panels it declares or docks as asides (and, without
    // the shell window, those of its status-bar floats); the shell docks the others itself.
    ctx.core->bookkeeping().set_open_panel([](std::string const& app_id, std::string const& path,
                                               std::string const& page_instance_id, std::uint64_t session_id,
                                               std::string const& panel_id) {
        auto const& shown = context().shell;
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        bool const taken = (runtime && runtime->handle_opened_panel(app_id, path, page_instance_id, session_id, panel_id))
            || (shown && shown->open_panel(app_id, path, page_instance_id, panel_id));
        // The aside's tab carries its surface: it is not a tab of the main area.
        if (taken)
            context().tabs.add_tab(app_id, panel_id, false);
        return taken;
    });
    if (shell::main_window() != shell::MainWindow::shell)
        return;
    // The declared user interface decides what the window shows; the shell lays it out.
    build_application_shell(ctx, GTK_WINDOW(gtk_window), shell::NyAppShellConfiguration::for_declared_user_interface(),
        shell::NyAppShellStartupBehavior::managedByAppUI);
    // The declared user interface sends its chrome's actions now that a window shows them.
    ui::connect_declared_ui_shell();
}

PageViewController::Services page_services()
{
    auto& ctx = context();
    return PageViewController::Services { ctx.core, ctx.web_views, &NavigationBarStateManager::shared(), ctx.scheduler };
}

std::optional<std::string> close_window_tab(std::string const& app_id)
{
    auto& tabs = context().tabs;
    tabs.close_tab(app_id);
    if (auto const& active = tabs.active_tab())
        return active->app_id;
    return std::nullopt;
}

bool has_window_tab(std::string const& app_id) { return context().tabs.has_main_tab(app_id); }

void select_window_tab(std::string const& app_id) { context().tabs.select_tab(app_id); }

std::vector<NyAppTab> window_tabs() { return context().tabs.tabs(); }

std::optional<NyAppTab> active_window_tab() { return context().tabs.active_tab(); }

bool reactivate()
{
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    bool const handled = runtime && runtime->perform_app_activation();
    context().reactivation_handled = handled;
    return handled;
}

void activate_home()
{
    if (!Runtime::shared().is_initialized()) {
        VELMORA_LOG_INFO(LOG_TAG, "the mini-app runtime has not started: no mini-app is shown");
        return;
    }
    auto& ctx = context();
    if (ctx.home_requested) {
        // The declared user interface brought forward what it shows (or hid it, as its
        // activators asked): nothing more comes forward.
        if (std::exchange(ctx.reactivation_handled, false))
            return;
        // The shell window may have closed when it had nothing left: it comes back as the
        // active shell.
        if (ctx.shell)
            open_shell_window();
        else
            ctx.window->present();
        return;
    }
    ctx.home_requested = true;
    auto home = Runtime::shared().info()->nyapp_id;
    if (!home || home->empty())
        home = ctx.core->home_nyapp_id();
    if (!home || home->empty()) {
        // The host configuration names it even when the start-up result left it out.
        home = ctx.port->home_app_id();
        if (home && !home->empty())
            ctx.core->set_home_nyapp_id(home);
    }
    if (!home || home->empty()) {
        VELMORA_LOG_WARN(LOG_TAG, "no Home mini-app is configured: no mini-app is shown");
        return;
    }
    auto home_id = *home;
    ctx.controller->open_home_app("", [home_id](std::expected<NyAppSession, NyAppErrorPayload> opened) {
        if (opened)
            return;
        // The core has no session of the Home mini-app yet: it opens it, and its open request
        // comes back through open_nyapp to the controller.
        if (opened.error().message == "no session available for " + home_id) {
            if (!bridge::shell_open_nyapp_main(home_id))
                VELMORA_LOG_ERROR(LOG_TAG, "the core could not open the Home mini-app {}", home_id);
            return;
        }
        VELMORA_LOG_ERROR(LOG_TAG, "the Home mini-app {} did not open: {}", home_id, opened.error().description());
    });
}

}

namespace velmora::ui::facade {

std::expected<std::shared_ptr<shell::NyAppShell>, RuntimeError> quick_start(shell::NyAppShellConfiguration configuration)
{
    if (auto active = shell::active_shell_ref()) {
        if (auto* window = static_cast<GtkWindow*>(active->window())) {
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
        }
        return active;
    }
    auto info = initialize_runtime();
    if (!info)
        return std::unexpected(info.error());
    configuration = shell::apply_home_sidebar_rule(std::move(configuration), info->capabilities.raw(), info->nyapp_id);
    auto& ctx = nyapp::context();
    if (ctx.shell) {
        // The page host has one main area, in the application window, and its shell stays with
        // it when the window closes: that shell comes back with the host's configuration rather
        // than a second one over the same pages.
        ctx.shell->update_configuration(std::move(configuration));
        nyapp::open_shell_window();
        return ctx.shell;
    }
    if (!ctx.window->window())
        (void)ctx.window->open_window();
    auto* window = ctx.window->window();
    if (!window)
        return std::unexpected(RuntimeError::initialization_failed("no window for the shell"));
    nyapp::build_application_shell(ctx, window, std::move(configuration), shell::NyAppShellStartupBehavior::automaticHome);
    // The mini-apps the window already shows keep their sessions in the shell's record, so that
    // closing one there ends it with the core.
    for (auto const& tab : ctx.tabs.tabs())
        if (auto session = ctx.core->session_id_for(tab.app_id))
            ctx.shell->sessions().store_session(*session, tab.app_id);
    // It starts with the Home mini-app as its tab, under the session the core has for it.
    ctx.shell->sessions().setup_initial_tab();
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return ctx.shell;
}

}
