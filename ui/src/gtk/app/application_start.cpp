#include "application_start.h"

#include "gtk/common/core/forwarding_ui.h"
#include "gtk/desktop/dialogs/dialogs.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/nyapp_context.h"
#include "gtk/shell/window/shell_window.h"

#include <velmora/base/try.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/callbacks.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/gtk/app/browser_window.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/gtk/app_ui/surfaces.h>
#include <velmora/ui/nyapp/chrome/capsule.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/gtk/app/quick_start.h>
#include <velmora/ui/runtime.h>
#include <velmora/ui/desktop/main_menu.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <utility>

namespace velmora::ui::nyapp {

namespace {

// The application window's shell, once built; the mini-app layer knows it as its shell window.
std::shared_ptr<ui::gtk::GtkNyAppShell>& application_shell()
{
    static std::shared_ptr<ui::gtk::GtkNyAppShell> shell;
    return shell;
}

// The presentation of an open in the main area (a panel's is 1).
constexpr std::int32_t MAIN_PRESENTATION = 0;

class GtkNyAppUi final : public ForwardingUi {
public:
    using ForwardingUi::ForwardingUi;

    bool open_nyapp(std::string const& appid, std::string const& webtag, std::uint64_t session_id, std::int32_t presentation,
        std::string const& panel_id) override
    {
        // The built-in browser opened in the main area shows a tab: the one it shows last, or a
        // new one on its start page. Its own pages are the browser's tabs, never a page of the
        // main area without a tab (which has nothing to show).
        if (presentation == MAIN_PRESENTATION && appid == bridge::get_builtin_browser_app_id() && application_shell()
            && application_shell()->browser()) {
            platform::post_to_main([] { show_browser(); });
            return true;
        }
        return nyapp_context().requests->open_nyapp(appid, webtag, session_id, presentation, panel_id);
    }

    static void show_browser()
    {
        auto shell = application_shell();
        auto browser = shell ? shell->browser() : nullptr;
        if (!browser)
            return;
        auto const tabs = browser->sidebar_items();
        if (tabs.empty())
            browser->add_tab();
        else
            browser->present_internal_browser_tab(tabs.back().id);
        shell->raise();
    }

    bool close_nyapp(std::string const& appid, std::uint64_t session_id) override
    {
        return nyapp_context().requests->close_nyapp(appid, session_id);
    }

    bool navigate(std::string const& appid, std::string const& webtag, std::int32_t animation_type) override
    {
        return nyapp_context().requests->navigate(appid, webtag, animation_type);
    }

    void page_webview_ready(std::uint64_t callback_id, bool ready) override
    {
        nyapp_context().web_views->page_web_view_ready(callback_id, ready);
    }

    void get_capsule_rect(std::string const& appid, std::uint64_t callback_id) override
    {
        platform::post_to_main([appid, callback_id] {
            NyAppCapsuleButtons::answer_capsule_rect(*nyapp_context().port, appid, callback_id);
        });
    }

    bool start_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        platform::post_to_main([appid, webtag] {
            if (auto controller = nyapp_context().refresh->find(appid, webtag)) {
                controller->refresh_enabled_flag();
                controller->start_refreshing();
            }
            else
                nyapp_context().entries->start_pull_down_refresh(appid, webtag);
        });
        return true;
    }

    bool stop_pull_down_refresh(std::string const& appid, std::string const& webtag) override
    {
        platform::post_to_main([appid, webtag] {
            if (auto controller = nyapp_context().refresh->find(appid, webtag))
                controller->end_refreshing();
            else
                nyapp_context().entries->stop_pull_down_refresh(appid, webtag);
        });
        return true;
    }

    // Dialogs and sheets belong to the mini-app window; the user's answer goes back under the id.
    void show_modal(std::string const&, platform::ModalOptions const& options, std::uint64_t callback_id) override
    {
        platform::post_to_main([options, callback_id] {
            gtk::show_modal_dialog(nyapp_context().window->window(), options, [callback_id](bool confirm) {
                bridge::on_callback(callback_id, true, confirm ? R"({"confirm":true})" : R"({"confirm":false})");
            });
        });
    }

    void show_action_sheet(std::string const&, platform::ActionSheetOptions const& options, std::uint64_t callback_id) override
    {
        platform::post_to_main([options, callback_id] {
            gtk::show_action_sheet(nyapp_context().window->window(), options, [callback_id](std::int64_t position) {
                bridge::on_callback(callback_id, true, R"({"tapIndex":)" + std::to_string(position) + "}");
            });
        });
    }

    // The tab's web view in the browser window; an empty id is refused (and logged) as before.
    bool present_internal_browser_tab(std::string const& tab_id) override
    {
        auto id = base::trim(tab_id);
        if (id.empty())
            return nyapp_context().entries->present_internal_browser_tab(tab_id);
        return ::velmora::ui::gtk::present_browser_tab(std::string(id));
    }

    // Input for a tab goes to the view the browser window shows, so the tab is brought forward
    // there first.
    bool prepare_internal_browser_tab_for_input(std::string const& tab_id) override
    {
        auto id = base::trim(tab_id);
        if (id.empty())
            return nyapp_context().entries->prepare_internal_browser_tab_for_input(tab_id);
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
        auto& ctx = nyapp_context();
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
        nyapp_context().tab_bar_waiters->add(appid, callback_id);
        facade::post(TAB_BAR_DATA_CHANGED, appid);
    }

    // The shell window shows them in its sidebar area.
    bool set_sidebar_actions(std::vector<platform::SidebarAction> const& actions) override
    {
        auto& ctx = nyapp_context();
        if (!ctx.shell)
            return ForwardingUi::set_sidebar_actions(actions);
        ctx.shell->set_runtime_sidebar_actions(actions);
        return true;
    }

    // The declared user interface shows the host application's update in the shell window.
    bool notify_app_update_ready(platform::UpdateReadyInfo const& info) override
    {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        return runtime && runtime->present_host_update_ready(info);
    }

    bool apply_appearance(std::string const& appid, bool dark) override
    {
        nyapp_context().appearance->set(appid, dark);
        return ForwardingUi::apply_appearance(appid, dark);
    }
};

}

std::shared_ptr<platform::UiCallbacks> make_gtk_nyapp_ui(std::shared_ptr<platform::UiCallbacks> inner)
{
    return std::make_shared<GtkNyAppUi>(std::move(inner));
}

namespace {

// The shell follows the tab manager's active tab into the main area: the page host's page view
// controller of the mini-app, or a new one for the page the core gives it.
void connect_shell_tabs(GtkNyAppContext& ctx)
{
    auto const log = shell::shell_log();
    std::weak_ptr<ui::gtk::GtkNyAppShell> weak = application_shell();
    application_shell()->connect_tabs(ctx.tabs, {
        .resolved_session = [weak](std::string const& app_id) -> std::optional<std::uint64_t> {
            auto shown = weak.lock();
            return shown ? shown->sessions().resolved_session_id(app_id) : std::nullopt;
        },
        .has_main_controller = [](std::string const& app_id) { return nyapp_context().entries->view_controller(app_id) != nullptr; },
        .existing_page = [](std::string const& app_id) {
            auto current = nyapp_context().port->get_current_nyapp();
            if (current.app_id != app_id)
                return shell::ShellPageRef {};
            return shell::ShellPageRef { current.path,
                current.page_instance_id.empty() ? std::nullopt : std::optional(current.page_instance_id) };
        },
        .create_page_instance = [](std::string const& app_id, std::string const& path, std::uint64_t session_id) {
            auto created = nyapp_context().port->create_page_instance_for_open(app_id, path, session_id, 0, "");
            return shell::ShellTabPage { created.ok, created.resolved_path, created.page_instance_id, created.error };
        },
        .show_main = [weak](std::string const& app_id, std::uint64_t session_id, std::optional<shell::ShellPageRef> const& page) {
            auto& ctx = nyapp_context();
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
        .set_current_path = [](shell::ShellPageRef const& page) { nyapp_context().core->set_current_path(page.path, page.page_instance_id); },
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
    auto& ctx = nyapp_context();
    auto const log = shell::shell_log();
    std::weak_ptr<ui::gtk::GtkNyAppShell> weak = target;
    target->set_session_ports({
        .current_nyapp = [] {
            auto current = nyapp_context().port->get_current_nyapp();
            return shell::ShellCurrentNyApp { current.app_id, current.path, current.page_instance_id, current.session_id };
        },
        .core_session_id = [](std::string const& app_id) { return nyapp_context().port->get_nyapp_session_id(app_id); },
        .on_nyapp_closed = [](std::string const& app_id, std::uint64_t session_id) {
            return nyapp_context().port->on_nyapp_closed(app_id, session_id);
        },
        .is_restart_closing = [](std::string const& app_id, std::uint64_t session_id) {
            return bridge::is_nyapp_restart_closing(app_id, session_id);
        },
        .create_page_instance = [](std::string const& app_id, std::string const& path, std::uint64_t session_id) {
            auto created = nyapp_context().port->create_page_instance_for_open(app_id, path, session_id, 0, "");
            return shell::ShellTabPage { created.ok, created.resolved_path, created.page_instance_id, created.error };
        },
        .home_app_id = [] { return nyapp_context().core->home_nyapp_id(); },
        .bookkeeping_session = [](std::string const& app_id) { return nyapp_context().core->session_id_for(app_id); },
        .record_bookkeeping_session = [](std::string const& app_id, std::uint64_t session_id) {
            nyapp_context().core->store_session(app_id, session_id);
        },
        .forget_bookkeeping_session = [](std::string const& app_id) { nyapp_context().core->bookkeeping().remove_session_id(app_id); },
        .set_current_app = [](std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id) {
            nyapp_context().core->set_current_app(app_id, path, page_instance_id);
        },
        .execute_open = [](std::string const& app_id, std::string const& path, std::uint64_t session_id,
                            std::optional<std::string> const& page_instance_id) {
            // As the core's own opens in the main area: the page is shown and its tab is the
            // active one.
            auto& ctx = nyapp_context();
            if (ctx.core->execute_open_nyapp(app_id, path, session_id, 0, "", page_instance_id))
                ctx.tabs.add_tab(app_id, std::nullopt, true);
        },
        .discard_controller_session = [](std::string const& app_id, std::uint64_t session_id) {
            (void)nyapp_context().controller->discard_session(app_id, session_id);
        },
        .drop_main_controller = [](std::string const& app_id) {
            auto& ctx = nyapp_context();
            if (auto shown = ctx.entries->view_controller(app_id))
                if (auto view = shown->active_web_view())
                    gtk::mark_native_components_page(*view, gtk::NativePageMark::Destroyed);
            ctx.entries->forget(app_id);
        },
        .drop_aside = [weak](std::string const& app_id) {
            auto shown = weak.lock();
            return shown ? shown->drop_aside_nyapp(app_id) : std::nullopt;
        },
        .close_tab = [](std::string const& app_id) { nyapp_context().tabs.close_tab(app_id); },
        .add_active_tab = [](std::string const& app_id) { nyapp_context().tabs.add_tab(app_id, std::nullopt, true); },
        .has_tabs = [] { return !nyapp_context().tabs.tabs().empty(); },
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
            // ends it. An embedding host's window is its host's to keep. A status-bar panel
            // whose page failed to open closes its session too: the person is told first.
            auto* window = static_cast<GtkWidget*>(shown->window());
            if (window && GTK_IS_APPLICATION_WINDOW(window) && !ui::status_item_shown() && !ui::panel_failure_pending())
                if (auto* app = g_application_get_default())
                    g_application_quit(app);
        },
        .log_info = [](std::string const& line) { VELMORA_LOG_INFO("NyAppShell", "{}", line); },
        .log_page_host = [](std::string const& line) { VELMORA_LOG_INFO("macOSNyApp", "{}", line); },
        .log_core_error = log.error,
    });
    // The pages of the window's tabs live in the application window's main area: only its
    // shell's close ends their sessions. An embedding host's shell window shows none of them.
    if (target != application_shell())
        return;
    application_shell()->on_window_will_close = [weak] {
        auto& ctx = nyapp_context();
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
    auto& ctx = nyapp_context();
    if (auto active = shell::active_shell_ref()) {
        if (auto* window = static_cast<GtkWindow*>(active->window())) {
            gtk_widget_show(GTK_WIDGET(window));
            gtk_window_present(window);
        }
        return;
    }
    if (!application_shell())
        return;
    // The page host's main area lives in the application window, whose shell stays with it when
    // the window closes: that shell comes back rather than a second one.
    shell::set_active_shell_ref(application_shell());
    if (ctx.tabs.tabs().empty())
        application_shell()->sessions().setup_initial_tab();
    auto* window = static_cast<GtkWindow*>(application_shell()->window());
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    // Shown with no tab at all (the core had no Home session to give): the controller opens the
    // Home mini-app, once in the shell's life, whatever comes of it.
    if (ctx.tabs.tabs().empty() && !application_shell()->did_request_home_open) {
        application_shell()->did_request_home_open = true;
        platform::post_to_main([] { nyapp_context().controller->open_home_app("", [](auto const&) {}); });
    }
}
namespace {

// The shell window around the mini-app window's content (the page host's main area), connected
// to the page host, its tabs and the sessions; it becomes the active shell.
void build_application_shell(GtkNyAppContext& ctx, GtkWindow* window, shell::NyAppShellConfiguration configuration,
    shell::NyAppShellStartupBehavior behavior)
{
    // The user interface's own view preferences live beside the core's data.
    if (auto const& info = Runtime::shared().info())
        shell::NyAppShellPersistence::install(
            std::make_shared<shell::UserDefaults>(std::filesystem::path(info->data_path) / shell::USER_DEFAULTS_FILE),
            shell::bridge_shell_calls());
    application_shell() = ui::gtk::GtkNyAppShell::create(window, std::move(configuration), behavior,
        PageViewController::Services { ctx.core, ctx.web_views, &NavigationBarStateManager::shared(), ctx.scheduler });
    ctx.shell = application_shell();
    application_shell()->set_navigation_toolbar(ctx.window->toolbar());
    application_shell()->set_tab_bar_waiters(ctx.tab_bar_waiters);
    application_shell()->set_main_view_controller_lookup([](std::string const& app_id) { return nyapp_context().entries->view_controller(app_id); });
    application_shell()->set_main_area(ctx.entries);
    application_shell()->on_capsule_command = [](std::string const& app_id, std::string const& payload) {
        (void)nyapp_context().port->on_nyapp_event(app_id, NyAppUiEvent::CapsuleClick, payload);
    };
    application_shell()->on_page_selected = [](std::string const& app_id, std::int32_t tab_index) {
        auto& ctx = nyapp_context();
        platform::post_to_main([app_id, tab_index, port = ctx.port] {
            port->on_nyapp_event(app_id, NyAppUiEvent::TabBarClick, std::to_string(tab_index));
        });
    };
    application_shell()->on_tab_group_selected = [](std::string const& app_id) { nyapp_context().tabs.select_tab(app_id); };
    application_shell()->update_shell_pins(bridge::shell_pins().value_or(std::vector<platform::ShellPinItem> {}));
    application_shell()->set_window_tabs([] {
        std::vector<shell::SidebarTab> tabs;
        for (auto const& tab : nyapp_context().tabs.tabs())
            tabs.push_back({ tab.app_id, tab.aside_surface_id.has_value() });
        return tabs;
    });
    application_shell()->set_main_mounter([](std::string const& app_id) {
        auto& ctx = nyapp_context();
        // A mini-app shown before comes back; one the core moved out of an aside brings its page
        // along; any other is opened by the core, whose open request reaches the page host.
        if (auto shown = ctx.entries->view_controller(app_id)) {
            (void)ctx.entries->ensure_view_controller(app_id, "", std::nullopt);
            ctx.core->set_current_app(app_id, shown->current_path(), shown->current_page_instance_id());
        } else if (auto adopted = application_shell() ? application_shell()->adopt_promoted_aside_nyapp(app_id) : std::nullopt) {
            if (auto session = ctx.core->session_id_for(app_id))
                ctx.core->store_session(app_id, *session);
            ctx.core->set_current_app(app_id, adopted->path, adopted->page_instance_id);
            if (!ctx.entries->ensure_view_controller(app_id, adopted->path, adopted->page_instance_id))
                VELMORA_LOG_WARN(NYAPP_UI_LOG_TAG, "{} left its aside without a session to show in the main area", app_id);
            // Its aside tab becomes a main tab, the active one; the page is already shown.
            ctx.tabs.add_tab(app_id, std::nullopt, false);
            ctx.tabs.set_active_tab(app_id);
        } else if (!bridge::shell_open_nyapp_main(app_id))
            VELMORA_LOG_WARN(NYAPP_UI_LOG_TAG, "the core did not open {} in the main area", app_id);
    });
    // The main area lets a mini-app go into an aside with its page.
    application_shell()->set_main_detacher([](std::string const& app_id) -> std::optional<app_ui::DetachedMainNyApp> {
        auto& ctx = nyapp_context();
        auto detached = ctx.entries->detach(app_id);
        if (!detached)
            return std::nullopt;
        ctx.tabs.remove_tab(app_id);
        return app_ui::DetachedMainNyApp { detached->path, detached->page_instance_id };
    });
    // The core sends its sidebar actions again now that a window shows them.
    (void)bridge::shell_reapply_chrome();
    connect_shell_tabs(ctx);
    connect_shell_sessions(application_shell());
}

}
namespace {

// The main window's focus is the host's foreground: the core hears each change.
void report_foreground(GtkWindow* window, GParamSpec*, gpointer)
{
    static std::optional<bool> s_foreground;
    bool const foreground = gtk_window_is_active(window);
    if (std::exchange(s_foreground, foreground) != foreground)
        bridge::on_host_foreground_changed(foreground, 0);
}

// The mini-app in front is hidden with the main window (closed to the status item or
// minimised) and shown again with it, as an app is when its host leaves or comes back.
void report_shown(GtkWidget* widget)
{
    static std::optional<bool> s_shown;
    bool shown = gtk_widget_get_visible(widget);
    if (auto* gdk = gtk_widget_get_window(widget))
        shown = shown && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) == 0;
    auto const before = std::exchange(s_shown, shown);
    // The first state only says how the window starts.
    if (!before || *before == shown)
        return;
    auto const current = bridge::get_current_nyapp();
    if (current.appid.empty())
        return;
    if (shown)
        bridge::on_app_show(current.appid);
    else
        bridge::on_app_hide(current.appid);
}

// Whether the declared user interface's root surface is the Home mini-app's page, the first
// thing the main window shows.
bool opens_on_home()
{
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    auto const& info = Runtime::shared().info();
    if (!runtime || !info || !info->nyapp_id)
        return false;
    auto const& content = runtime->root_surface().content;
    return content.kind == app_ui::NyAppUIConfig::Content::Kind::NyApp && content.app_id == info->nyapp_id;
}

}

void adopt_main_window(void* gtk_window)
{
    if (!gtk_window || !GTK_IS_WINDOW(gtk_window))
        return;
    auto& ctx = nyapp_context();
    ctx.window->adopt(GTK_WINDOW(gtk_window));
    g_signal_connect(gtk_window, "notify::is-active", G_CALLBACK(report_foreground), nullptr);
    g_signal_connect(gtk_window, "map", G_CALLBACK(report_shown), nullptr);
    g_signal_connect(gtk_window, "unmap", G_CALLBACK(report_shown), nullptr);
    g_signal_connect(gtk_window, "window-state-event",
        G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer) -> gboolean {
            report_shown(widget);
            return FALSE;
        }),
        nullptr);
    // The declared user interface takes the panels it declares or docks as asides (and, without
    // the shell window, those of its status-bar floats); the shell docks the others itself.
    ctx.core->bookkeeping().set_open_panel([](std::string const& app_id, std::string const& path,
                                               std::string const& page_instance_id, std::uint64_t session_id,
                                               std::string const& panel_id) {
        auto const& shown = application_shell();
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        bool const taken = (runtime && runtime->handle_opened_panel(app_id, path, page_instance_id, session_id, panel_id))
            || (shown && shown->open_panel(app_id, path, page_instance_id, panel_id));
        // The aside's tab carries its surface: it is not a tab of the main area.
        if (taken)
            nyapp_context().tabs.add_tab(app_id, panel_id, false);
        return taken;
    });
    if (shell::main_window() != shell::MainWindow::shell)
        return;
    // A window that opens on Home asks for it before the shell is built around the window: Home's
    // web view, and with it the web process that draws Home, start first, and the shell's chrome
    // is built while that process starts up instead of ahead of it. The launch's own request then
    // finds Home asked for. The window stays down meanwhile: the launch shows it once the shell
    // has given it its frame and chrome, where shown at once it came up at its default size and
    // changed size under the pointer as the shell restored its frame.
    ctx.entries->hold_presentation(true);
    if (opens_on_home())
        activate_home();
    // The declared user interface decides what the window shows; the shell lays it out.
    build_application_shell(ctx, GTK_WINDOW(gtk_window), shell::NyAppShellConfiguration::for_declared_user_interface(),
        shell::NyAppShellStartupBehavior::managedByAppUI);
    ctx.entries->hold_presentation(false);
    // Sessions that opened before the shell existed are its own, as if it had seen them open.
    for (auto const& [id, session] : ctx.controller->sessions())
        application_shell()->store_session(id.raw_value, session.app_id);
    // The declared user interface sends its chrome's actions now that a window shows them.
    ui::connect_declared_ui_shell();
}

bool launch_shows_main_window()
{
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    if (!runtime)
        return true;
    auto const& root = runtime->root_surface();
    return !(root.role == app_ui::NyAppUIConfig::Role::Float && root.anchor == app_ui::NyAppUIConfig::Anchor::Activator);
}

bool reactivate()
{
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    bool const handled = runtime && runtime->perform_app_activation();
    nyapp_context().reactivation_handled = handled;
    return handled;
}

void activate_home()
{
    if (!Runtime::shared().is_initialized()) {
        VELMORA_LOG_INFO(NYAPP_UI_LOG_TAG, "the mini-app runtime has not started: no mini-app is shown");
        return;
    }
    auto& ctx = nyapp_context();
    if (ctx.home_requested) {
        // The declared user interface brought forward what it shows (or hid it, as its
        // activators asked): nothing more comes forward.
        if (std::exchange(ctx.reactivation_handled, false))
            return;
        // A status-bar float that stands alone has no window behind it to bring forward.
        if (!launch_shows_main_window())
            return;
        // The shell window may have closed when it had nothing left: it comes back as the
        // active shell.
        if (application_shell())
            open_shell_window();
        else
            ctx.window->present();
        return;
    }
    ctx.home_requested = true;
    // The core follows the desktop's locale from its start on.
    ctx.appearance->observe_host_locale();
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
        VELMORA_LOG_WARN(NYAPP_UI_LOG_TAG, "no Home mini-app is configured: no mini-app is shown");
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
                VELMORA_LOG_ERROR(NYAPP_UI_LOG_TAG, "the core could not open the Home mini-app {}", home_id);
            return;
        }
        VELMORA_LOG_ERROR(NYAPP_UI_LOG_TAG, "the Home mini-app {} did not open: {}", home_id, opened.error().description());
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
    VELMORA_TRY_VOID(info);
    configuration = shell::apply_home_sidebar_rule(std::move(configuration), info->capabilities.raw(), info->nyapp_id);
    auto& ctx = nyapp::nyapp_context();
    if (nyapp::application_shell()) {
        // The page host has one main area, in the application window, and its shell stays with
        // it when the window closes: that shell comes back with the host's configuration rather
        // than a second one over the same pages.
        nyapp::application_shell()->update_configuration(std::move(configuration));
        nyapp::open_shell_window();
        return nyapp::application_shell();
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
            nyapp::application_shell()->sessions().store_session(*session, tab.app_id);
    // It starts with the Home mini-app as its tab, under the session the core has for it.
    nyapp::application_shell()->sessions().setup_initial_tab();
    gtk_widget_show(GTK_WIDGET(window));
    gtk_window_present(window);
    return nyapp::application_shell();
}

}
