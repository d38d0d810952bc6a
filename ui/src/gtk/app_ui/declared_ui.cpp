// The declared user interface started against the running core: its surfaces registered with
// the core through the bridge's exports, its initial surface opened in the application's
// window.

#include <velmora/ui/gtk/app_ui/surfaces.h>

#include "independent_panel.h"
#include "gtk/desktop/services/status_item_gtk.h"
#include "gtk/shell/window/shell_window.h"
#include "gtk/shell/views/surface_menu_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/app_events.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/bridge/surface_menu.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/desktop/main_menu.h>
#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/runtime.h>

#include <fmt/format.h>

namespace velmora::ui {

namespace {


app_ui::SwitcherCore bridge_switcher_core()
{
    return {
        .surface_switcher = [](std::string const& owner) { return bridge::surface_switcher(owner); },
        .replace_host_mains = [](std::string const& owner, std::vector<app_ui::HostMainRegistration> const& mains) {
            return bridge::replace_host_mains(owner, mains);
        },
        .open_host_main = [](std::string const& owner, app_ui::HostMainRegistration const& registration) {
            return bridge::open_host_main(owner, registration);
        },
        .register_host_native_aside_declaration =
            [](std::string const& owner, std::string const& id, std::string const& capability, std::string const& edge) {
                return bridge::register_host_native_aside_declaration(owner, id, capability, edge);
            },
        .resolve_page_target = [](std::string_view app, std::string_view page, bridge::PageQuery const& query)
            -> std::expected<std::string, std::string> {
            auto resolved = bridge::resolve_nyapp_page_target(app, page, query);
            if (!resolved.ok)
                return std::unexpected(resolved.error);
            return resolved.path;
        },
        .log_error = [](std::string const& message) { bridge::forward_host_log(nyapp::LOG_ERROR, "SurfaceSwitcherBridge", "", "", message); },
        .nyapp_display_icon_path = [](std::string const& app_id) { return bridge::get_nyapp_display_icon(app_id).path; },
    };
}

// What a surface that this build cannot present answers: the terminal and the browser are not
// part of it, and other windows and panels come with the shell window.
app_ui::NyAppUIError unavailable(app_ui::NyAppUIConfig::Surface const& surface)
{
    using Kind = app_ui::NyAppUIConfig::Content::Kind;
    auto const& content = surface.content;
    if (content.is_native_terminal())
        return { fmt::format("{}failed to present terminal surface {}: the terminal is not available", app_ui::UNSUPPORTED_PREFIX, surface.id) };
    if (content.is_native_browser() || content.kind == Kind::Url)
        return { fmt::format("{}failed to present browser main surface {}", app_ui::UNSUPPORTED_PREFIX, surface.id) };
    return { fmt::format("{}surface {} cannot be presented: the shell window is not available", app_ui::UNSUPPORTED_PREFIX, surface.id) };
}

// The active shell window as the runtime drives it; each call finds the shell anew, so the
// runtime never keeps a window that closed.
class GtkDeclaredShell final : public app_ui::AppUiShell {
public:
    static std::shared_ptr<gtk::GtkNyAppShell> active() { return std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()); }

    // A shell window that closed when it had nothing left comes back as the active shell.
    void show() override { nyapp::open_shell_window(); }
    void order_out() override
    {
        if (auto shell = active())
            if (auto* window = static_cast<GtkWindow*>(shell->window()))
                gtk_widget_hide(GTK_WIDGET(window));
    }
    // A minimised window stays visible to the toolkit.
    bool window_shown() const override
    {
        auto shell = active();
        auto* window = shell ? static_cast<GtkWidget*>(shell->window()) : nullptr;
        return window && gtk_widget_get_visible(window);
    }
    void apply_managed_window_presentation(app_ui::ManagedWindowPresentation const& presentation) override
    {
        if (auto shell = active())
            shell->apply_managed_window_presentation(app_ui::plan_managed_window(presentation));
    }
    bool mount_terminal_aside(std::string const& panel_id, workspace::PanelPosition position) override
    {
        auto shell = active();
        return shell && shell->open_terminal_panel(panel_id, position);
    }
    std::optional<TerminalMain> present_terminal_main(
        std::string const& surface_id, std::function<void(std::string const& title)> on_title) override
    {
        auto shell = active();
        return shell ? shell->present_terminal_main(surface_id, std::move(on_title)) : std::nullopt;
    }
    bool has_panel(std::string const& id) const override
    {
        auto shell = active();
        return shell && shell->workspace_manager()->is_panel_registered(id);
    }
    void register_panel(std::string const& id, workspace::PanelPosition position, double default_size) override
    {
        if (auto shell = active())
            shell->workspace_manager()->register_panel({ id, position, default_size });
    }
    void unregister_panel(std::string const& id) override
    {
        if (auto shell = active())
            shell->unregister_panel(id);
    }
    void show_panel(std::string const& id) override
    {
        if (auto shell = active())
            shell->show_panel(id, true);
    }
    void hide_panel(std::string const& id) override
    {
        if (auto shell = active())
            shell->hide_panel(id, true, true);
    }
    bool panel_fullscreen(std::string const& id) const override
    {
        auto shell = active();
        return shell && shell->workspace_manager()->is_panel_fullscreen(id);
    }
    void set_panel_fullscreen(std::string const& id, bool enabled) override
    {
        if (auto shell = active(); shell && shell->workspace_manager()->is_panel_registered(id))
            shell->set_panel_fullscreen(id, enabled);
    }
    // The page host's bookkeeping recorded the session the core opened before the panel-open
    // path ran; there is nothing more to keep.
    void store_session(std::string const&, std::uint64_t) override { }
    void mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& page_instance_id) override
    {
        // The shell's panel-open path mounts the page with the panel's tab strip and shows it.
        if (auto shell = active())
            (void)shell->open_panel(app_id, path, page_instance_id.value_or(""), panel_id);
    }
    std::optional<app_ui::DetachedMainNyApp> detach_main_nyapp_for_aside(std::string const& app_id) override
    {
        auto shell = active();
        return shell ? shell->detach_main_nyapp_for_aside(app_id) : std::nullopt;
    }
    // The runtime let the app go: the core hears it, and nothing else comes forward.
    void close_session(std::string const& app_id) override
    {
        if (auto shell = active())
            shell->close_session(app_id, true, false, false);
    }
    std::optional<std::string> attached_main_app_id() const override
    {
        auto shell = active();
        return shell ? shell->attached_main_app_id() : std::nullopt;
    }
    bool has_tab(std::string const& app_id) const override { return nyapp::has_window_tab(app_id); }
    // The tab's page takes the main area back from a terminal main, even when it was the active
    // tab all along.
    void select_tab(std::string const& app_id) override
    {
        if (auto shell = active())
            shell->leave_terminal_main_area();
        nyapp::select_window_tab(app_id);
    }
    void mount_nyapp_main_provider(std::string const& app_id) override
    {
        if (auto shell = active())
            shell->mount_nyapp_main(app_id);
    }
    bool open_declared_browser_main(std::string const& surface_id, std::optional<std::string> const& url) override
    {
        auto shell = active();
        if (!shell || !shell->browser())
            return false;
        using Mode = shell::BrowserTabCoordinator::DeclaredInitialMode;
        return shell->browser()->open_declared_main(surface_id, url ? Mode::url : Mode::blank, url.value_or(""));
    }
    void close_declared_browser_main(std::string const& surface_id) override
    {
        if (auto shell = active(); shell && shell->browser())
            shell->browser()->close_declared_surface(surface_id);
    }
    void update_managed_main_surfaces(std::vector<app_ui::NyAppUIActionItem> const& items,
        std::optional<std::string> const& active_id, app_ui::ManagedMainSurfaceCallbacks callbacks) override
    {
        if (auto shell = active())
            shell->update_managed_main_surfaces(items, active_id, std::move(callbacks));
    }
    void configure_static_settings_source(std::optional<app_ui::NyAppStaticSettingsSource> const& source) override
    {
        if (auto shell = active())
            shell->configure_static_settings_source(source, l10n::text("ny_browser_settings"));
    }
    void set_managed_navigation_toolbar_visible(bool visible) override
    {
        if (auto shell = active())
            shell->set_managed_navigation_toolbar_visible(visible);
    }
    std::vector<app_ui::MainAreaRow> main_area_rows() const override
    {
        auto shell = active();
        return shell ? shell->main_area_rows() : std::vector<app_ui::MainAreaRow> {};
    }
    void close_main_area_rows(std::string const& around, bool below) override
    {
        if (auto shell = active())
            shell->close_main_area_rows(around, below);
    }
    void begin_managed_rename(std::string const& surface_id) override
    {
        if (auto shell = active())
            shell->begin_managed_rename(surface_id);
    }
    void reconcile_sidebar_auto_hide() override
    {
        if (auto shell = active())
            shell->reconcile_sidebar_auto_hide();
    }
};

// A modal notice over the shell window with one button.
void show_pin_limit_alert()
{
    auto shown = GtkDeclaredShell::active();
    auto* parent = shown ? static_cast<GtkWindow*>(shown->window()) : nullptr;
    auto const title = l10n::text("ny_shell_pin_limit_title");
    auto const message = l10n::text("ny_shell_pin_limit_message");
    GtkWidget* alert = gtk_message_dialog_new(
        parent, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", title.c_str());
    gtk_widget_set_name(alert, "velmora-pin-limit-alert");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", message.c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), l10n::text("ny_common_ok").c_str(), GTK_RESPONSE_OK);
    g_signal_connect(alert, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(alert);
}

// The core's side of the declared user interface, reached through the bridge's exports.
app_ui::AppUiCore bridge_app_ui_core()
{
    return app_ui::AppUiCore {
        .ensure_host_surface_owner = [] { return bridge::ensure_host_surface_owner(); },
        .launch_home_control_logic = [] { return bridge::launch_home_control_logic(); },
        .log_error = [](std::string const& message) { bridge::forward_host_log(nyapp::LOG_ERROR, "MacAppUI", "", "", message); },
        .mark_host_surface_hidden = [](std::string const& owner, std::string const& id) {
            return bridge::mark_host_surface_hidden(owner, id);
        },
        .unregister_host_aside = [](std::string const& owner, std::string const& id) {
            return bridge::unregister_host_aside(owner, id);
        },
        .static_settings_destination = [] { return bridge::static_settings_destination(); },
        .set_active_main_surface = [](std::string const& owner, std::string const& id) {
            return bridge::set_active_main_surface(owner, id);
        },
        .register_host_aside = [](std::string const& owner, std::string const& id, std::string const& edge) {
            return bridge::register_host_aside(owner, id, edge);
        },
        .register_host_aside_content = [](std::string const& owner, std::string const& id, std::string const& capability,
                                           std::string const& edge) {
            return bridge::register_host_aside_content(owner, id, capability, edge);
        },
        .open_panel_nyapp = [](std::string const& panel_id, std::string const& app_id, std::string const& path,
                                std::function<void(std::optional<std::string> const&)> answered) {
            // The core answers on its executor; the runtime hears it on the main thread.
            std::function<void(std::optional<std::string> const&)> on_main;
            if (answered)
                on_main = [answered = std::move(answered)](std::optional<std::string> const& failure) {
                    platform::post_to_main([answered, failure] { answered(failure); });
                };
            bridge::open_panel_nyapp(panel_id, app_id, path, std::move(on_main));
        },
        .notify_page_instance_hidden = [](std::string const& page_instance_id, std::string const& reason) {
            (void)bridge::notify_page_instance_hidden(page_instance_id, reason);
        },
        .log_info = [](std::string const& message) { bridge::forward_host_log(nyapp::LOG_INFO, "MacAppUI", "", "", message); },
        .is_aside_slot_maximized = [](std::string const& owner, std::string const& slot) {
            return bridge::is_aside_slot_maximized(owner, slot);
        },
        .set_aside_slot_maximized = [](std::string const& owner, std::string const& slot, bool maximized) {
            return bridge::set_aside_slot_maximized(owner, slot, maximized);
        },
        .resolve_page_target = bridge_switcher_core().resolve_page_target,
        .set_pinned = [](std::string const& kind, std::string const& key, bool pinned) {
            return bridge::shell_set_pinned(kind, key, pinned);
        },
        .load_terminal_settings = gtk::load_terminal_settings_at_start,
        .set_surface_automatic_title = [](std::string const& owner, std::string const& id, std::string const& title) {
            return bridge::set_surface_automatic_title(owner, id, title);
        },
    };
}

std::optional<std::string> home_app_id(app_ui::NyAppGeneratedBundleConfig const& bundle)
{
    std::optional<std::string> home;
    if (auto const& info = Runtime::shared().info())
        home = info->nyapp_id;
    if (!home || home->empty())
        home = bundle.app.home_app_id;
    return home;
}

// Whether the notice of a status-bar panel that did not open is on screen.
bool s_panel_failure_shown = false;

// Whether a window of the application other than a notice is on the screen.
bool application_window_on_screen()
{
    bool shown = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !shown; item = item->next) {
        auto* window = GTK_WIDGET(item->data);
        shown = gtk_widget_get_mapped(window) && !GTK_IS_OFFSCREEN_WINDOW(window)
            && gtk_window_get_window_type(GTK_WINDOW(window)) == GTK_WINDOW_TOPLEVEL && !GTK_IS_MESSAGE_DIALOG(window);
    }
    g_list_free(windows);
    return shown;
}

// Tells the person that a status-bar panel did not open, naming the app and the page, and why
// where the core knows it in words a person can take in: the page's set-up failed, because the
// app defines no such page or because its logic failed. With nothing else on the screen and no
// status-bar item to come back through, the application ends once they have read it, where it
// used to end at once and unseen.
void tell_panel_failed(app_ui::NyAppUIConfig::Surface const& surface, std::string const& failure)
{
    GtkWidget* notice = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
        l10n::text("ny_panel_open_failed_title").c_str());
    gtk_widget_set_name(notice, "velmora-panel-open-failed");
    // Words a person reads, naming the app and its page: the core's failure is a record of the
    // request that failed (the log has it, with the reason), not a reason anyone can act on.
    auto const app_id = surface.content.app_id.value_or(std::string());
    auto name = app_id.empty() ? std::string() : bridge::get_nyapp_info(app_id).app_name;
    if (name.empty())
        name = app_id;
    std::string what;
    if (auto const setup = bridge::panel_page_setup_failure(failure)) {
        what = l10n::format(l10n::text("ny_panel_page_setup_failed"), name) + " "
            + (setup->page_not_defined ? l10n::format(l10n::text("ny_panel_page_not_defined"), setup->path)
                                       : l10n::text("ny_panel_page_logic_failed"));
    } else {
        what = l10n::format(l10n::text("ny_panel_open_failed_detail"), name);
        if (auto const page = surface.content.path ? surface.content.path : surface.content.page)
            what += "\n" + *page;
    }
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(notice), "%s", what.c_str());
    gtk_dialog_add_button(GTK_DIALOG(notice), l10n::text("ny_common_ok").c_str(), GTK_RESPONSE_OK);
    g_signal_connect(notice, "response", G_CALLBACK(+[](GtkDialog* dialog, gint, gpointer) {
        gtk_widget_destroy(GTK_WIDGET(dialog));
        s_panel_failure_shown = false;
        if (!status_item_shown() && !application_window_on_screen())
            if (auto* app = g_application_get_default())
                g_application_quit(app);
    }),
        nullptr);
    s_panel_failure_shown = true;
    gtk_window_present(GTK_WINDOW(notice));
}

// The application's main window shows the core's Home mini-app (in a development run, the
// mini-app under development): the application presents it as soon as the start is done, and
// each later launch brings it forward. A terminal, web address or browser main comes into that
// window's main area once the shell is built around it; the windows of other mains come with
// the shell.
void install_surface_hosts(app_ui::AppUiHost& host, app_ui::NyAppGeneratedBundleConfig const& bundle)
{
    auto home = home_app_id(bundle);
    host.open_window_surface = [home](app_ui::NyAppUIConfig::Surface const& surface,
                                   std::optional<std::string> const&) -> std::expected<void, app_ui::NyAppUIError> {
        if (surface.content.kind == app_ui::NyAppUIConfig::Content::Kind::NyApp && surface.content.app_id == home)
            return {};
        // A terminal, a web address or the browser in the main area waits for the shell window,
        // whose main area shows it (the terminal's workspace, a tab of the shell's browser).
        auto const& content = surface.content;
        bool const waits_for_shell = content.is_native_terminal() || content.is_native_browser()
            || content.kind == app_ui::NyAppUIConfig::Content::Kind::Url;
        if (waits_for_shell && surface.role == app_ui::NyAppUIConfig::Role::Main)
            return {};
        return std::unexpected(unavailable(surface));
    };
    // Asides live in the shell window's panels.
    host.open_attach_panel_surface = [](app_ui::NyAppUIConfig::Surface const& surface) -> std::expected<void, app_ui::NyAppUIError> {
        return std::unexpected(unavailable(surface));
    };
    // An activator's float is a status-bar panel of its own.
    host.present_independent_panel = [](app_ui::NyAppUIConfig::Surface const& surface, std::string const& app_id,
                                         std::string const& path, std::optional<std::string> const& page_instance_id,
                                         std::uint64_t session_id) {
        return gtk::IndependentPanels::shared().present(surface, app_id, path, page_instance_id, session_id);
    };
    host.reshow_independent_panel = [](app_ui::NyAppUIConfig::Surface const& surface) {
        return gtk::IndependentPanels::shared().reshow(surface);
    };
    host.independent_panel_on_screen = [](std::string const& id) { return gtk::IndependentPanels::shared().shown(id); };
    host.hide_surface = [](app_ui::NyAppUIConfig::Surface const& surface, app_ui::NyAppUIConfig::Role) {
        gtk::IndependentPanels::shared().hide(surface.id);
    };
    host.discard_surface = [](app_ui::NyAppUIConfig::Surface const& surface) { gtk::IndependentPanels::shared().discard(surface.id); };
    host.independent_panel_failed = [](app_ui::NyAppUIConfig::Surface const& surface, std::string const& failure) {
        tell_panel_failed(surface, failure);
    };
    host.present_surface_menu = [](app_ui::SurfaceMenuSnapshot const& snapshot, auto on_action) {
        return gtk::present_surface_menu(snapshot, std::move(on_action));
    };
}

// An update that is ready shows as a callout in the shell window, or as an entry of the status
// item's menu.
void install_update_presenters(app_ui::AppUiHost& host)
{
    host.present_update_ready_callout = [](shell::UpdateReadyInfo const& info, std::string const& app_name,
                                            shell::UpdateCalloutState state) {
        auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref());
        if (!shown)
            return;
        shown->pending_update_info = info;
        shown->present_update_ready_callout(app_name, state);
    };
    host.present_update_ready_in_status_item = [](shell::UpdateReadyInfo const& info, bool opens_store) {
        if (auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()))
            shown->pending_update_info = info;
        auto* item = StatusItem::application_item();
        if (!item)
            return;
        item->set_update_entry(StatusItem::UpdateEntry { opens_store, [info, opens_store] {
            if (!app_ui::NyAppAppUIRuntime::active())
                return;
            if (opens_store) {
                (void)bridge::on_app_event(static_cast<std::int32_t>(bridge::AppUiEventType::UpdateRestartClick), "");
                return;
            }
            if (auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref()))
                shown->present_update_ready_card(info);
        } });
    };
}

// The toolbar's items are the navigation toolbar's action buttons, the titlebar's go to its
// action strip; their clicks perform the item's activator through the runtime while it lives.
void install_chrome_actions(app_ui::AppUiHost& host)
{
    host.update_chrome_actions = [](std::vector<app_ui::NyAppUIActionItem> const& toolbar,
                                     std::vector<app_ui::NyAppUIActionItem> const& titlebar) {
        auto shown = std::dynamic_pointer_cast<gtk::GtkNyAppShell>(shell::active_shell_ref());
        if (!shown)
            return;
        // A floating root surface has no sidebar beside it.
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            shown->set_sidebar_suppressed(runtime->root_surface().role == app_ui::NyAppUIConfig::Role::Float);
        shown->titlebar_host_action_handler = [](std::string const& id) {
            if (auto runtime = app_ui::NyAppAppUIRuntime::active())
                runtime->perform_activator(id);
        };
        shown->update_titlebar_accessory_actions(titlebar);
        shown->update_toolbar_host_actions(toolbar);
    };
}

// What the runtime asks of this window system: where each kind of surface goes, the update
// notices, the chrome's actions and the shell window.
app_ui::AppUiHost declared_ui_host(app_ui::NyAppGeneratedBundleConfig const& bundle)
{
    app_ui::AppUiHost host;
    install_surface_hosts(host, bundle);
    install_update_presenters(host);
    install_chrome_actions(host);
    host.show_pin_limit_alert = show_pin_limit_alert;
    host.shell = []() -> std::shared_ptr<app_ui::AppUiShell> {
        if (!GtkDeclaredShell::active())
            return nullptr;
        return std::make_shared<GtkDeclaredShell>();
    };
    return host;
}

app_ui::SurfaceMenuCore bridge_surface_menu_core()
{
    return app_ui::SurfaceMenuCore {
        .surface_menu = [](std::string const& owner, std::string const& id, std::vector<app_ui::MainAreaRow> const& rows) {
            return bridge::surface_menu(owner, id, rows);
        },
        .browser_tab_menu = [](std::vector<app_ui::MainAreaRow> const& rows, std::string const& tab_id) {
            return bridge::browser_tab_menu(rows, tab_id);
        },
        .perform_surface_menu_intent = [](std::string const& owner, app_ui::SurfaceMenuIntent const& intent) {
            return bridge::perform_surface_menu_intent(owner, intent);
        },
    };
}

// Each status-bar activator is a status item of its own, whose click performs it.
void install_status_activators(std::shared_ptr<app_ui::NyAppAppUIRuntime> const& runtime)
{
    if (auto* item = StatusItem::application_item(); item && !runtime->menu_bar_activators().empty()) {
        std::vector<StatusItem::ActivatorEntry> entries;
        for (auto const& activator : runtime->menu_bar_activators()) {
            auto shown = runtime->action_item(activator);
            entries.push_back({ activator.id, shown.label, activator.action.surface,
                shown.icon_url ? std::optional(shown.icon_url->string()) : std::nullopt, activator.icon });
        }
        // A float an item opens hangs below the point of the status bar the desktop clicked.
        item->set_activators(std::move(entries), [](std::string const& id, std::optional<std::pair<int, int>> const& at) {
            auto runtime = app_ui::NyAppAppUIRuntime::active();
            if (!runtime)
                return;
            if (at)
                gtk::IndependentPanels::shared().set_activator_button(id, { double(at->first), double(at->second), 0, 0 });
            runtime->perform_activator(id);
        });
        // The menu opens over the status-bar floats, which give way to it.
        item->set_on_will_show_menu([] {
            if (auto runtime = app_ui::NyAppAppUIRuntime::active())
                runtime->dismiss_independent_panels();
        });
    }
}

}

bool panel_failure_pending()
{
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    return s_panel_failure_shown || (runtime && runtime->independent_panel_opening());
}

void connect_declared_ui_shell()
{
    auto shell = GtkDeclaredShell::active();
    auto runtime = app_ui::NyAppAppUIRuntime::active();
    if (!shell || !runtime)
        return;
    // The close box takes the window off the screen and keeps every surface; as for any main
    // window here, the application quits when no status-bar item can bring it back.
    shell->on_managed_window_close_requested = [] {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->handle_root_window_close_request();
        if (!status_item_shown())
            if (auto* app = g_application_get_default())
                g_application_quit(app);
    };
    // A maximised aside slot or a full-screen panel gives the main area back before it changes
    // and when the user goes back to a main.
    shell->on_main_will_switch = [] {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            (void)runtime->collapse_expanded_asides();
    };
    shell->on_restore_maximized_aside = [] {
        auto runtime = app_ui::NyAppAppUIRuntime::active();
        return runtime && runtime->collapse_expanded_asides();
    };
    shell->on_aside_nyapp_closed = [](std::string const& panel_id) {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->release_aside_panel(panel_id, std::nullopt);
    };
    shell->on_aside_activate_requested = [](std::string const& surface_id) {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->handle_aside_activate_request(surface_id);
    };
    shell->toolbar_host_action_handler = [](std::string const& id) {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->perform_activator(id);
    };
    GtkDeclaredShell().configure_static_settings_source(runtime->static_settings_source());
    runtime->shell_window_attached();
    runtime->refresh_chrome_actions();
}

std::expected<void, std::string> start_declared_ui(app_ui::NyAppGeneratedBundleConfig const& bundle)
{
    auto core = bridge_app_ui_core();
    auto host = declared_ui_host(bundle);
    auto runtime = app_ui::NyAppAppUIRuntime::create(bundle, app_ui::SurfaceSwitcherBridge(bridge_switcher_core()), core, host);
    if (!runtime)
        return std::unexpected(runtime.error().message);
    (*runtime)->set_surface_menu_bridge(std::make_shared<app_ui::SurfaceMenuBridge>(bridge_surface_menu_core()));
    connect_declared_ui_shell();
    install_status_activators(*runtime);
    if (auto started = (*runtime)->start(); !started)
        return std::unexpected(started.error().message);
    // The runtime lives as long as the process; the core reaches it through `active()`.
    static std::shared_ptr<app_ui::NyAppAppUIRuntime> kept;
    kept = *runtime;
    return {};
}

}
