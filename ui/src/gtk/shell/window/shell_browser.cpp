// The shell window's browser: its tab coordinator with the window as host, the browser view in
// the main area's content card, and the sidebar's browser rows (favicon, title, close).

#include "shell_window.h"
#include "gtk/browser/browser_tab_views.h"
#include "gtk/browser/browser_view.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/nyapp/nyapp_gtk.h"

#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/app_ui/runtime.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>
#include <velmora/ui/shell/browser_hosting.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velmora::ui::gtk {

namespace {

constexpr int FAVICON_SIZE = 16;

}

class GtkNyAppShell::BrowserHost final : public shell::BrowserCoordinatorHost {
public:
    explicit BrowserHost(std::weak_ptr<GtkNyAppShell> shell)
        : m_shell(std::move(shell))
    {
    }

    bool has_open_tabs() const override
    {
        auto shell = m_shell.lock();
        return shell && shell->m_window_tabs && !shell->m_window_tabs().empty();
    }
    bool sidebar_browser_root_visible() const override
    {
        auto shell = m_shell.lock();
        return shell && shell->m_sidebar_model.browser_root_visible();
    }

    std::optional<shell::BrowserTabOwner> browser_owner_for_new_tab() override
    {
        auto shell = m_shell.lock();
        if (!shell)
            return std::nullopt;
        shell::BrowserOwnerFacts facts;
        auto tabs = shell->m_window_tabs ? shell->m_window_tabs() : std::vector<shell::SidebarTab> {};
        facts.has_app_tabs = std::ranges::any_of(tabs, [](auto const& tab) { return !tab.in_aside; });
        facts.browser_tab_active = shell->browser_tab_active();
        if (!facts.browser_tab_active)
            facts.active_app_tab = shell->attached_main_app_id();
        facts.builtin_browser_app = bridge::get_builtin_browser_app_id();
        facts.current_app = bridge::get_current_nyapp().appid;
        // A declared user interface's browser mains belong to the mini-app that owns its surfaces.
        if (auto runtime = declared_runtime(*shell))
            facts.declared_browser_owner = runtime->graph_owner_app_id();
        for (auto const& app : { facts.active_app_tab.value_or(""), facts.builtin_browser_app, facts.current_app,
                 facts.declared_browser_owner.value_or("") })
            if (!app.empty())
                facts.session[app] = bridge::get_nyapp_session_id(app);
        return shell::browser_owner_for_new_tab(facts);
    }
    std::optional<std::string> active_app_tab_id() override
    {
        auto shell = m_shell.lock();
        return shell ? shell->attached_main_app_id() : std::nullopt;
    }
    void switch_to_app_tab(std::string const& id) override
    {
        if (auto shell = m_shell.lock()) {
            shell->show_main_content();
            shell->mount_nyapp_main(id);
        }
    }
    void present_browser_in_main() override
    {
        auto shell = m_shell.lock();
        if (!shell)
            return;
        if (shell->on_main_will_switch)
            shell->on_main_will_switch();
        shell->leave_terminal_main();
        if (shell->m_main_content)
            gtk_widget_hide(shell->m_main_content);
    }
    void update_sidebar_browser_items(std::vector<shell::BrowserSidebarItem> const& items, std::optional<std::string> const& active_id) override
    {
        if (auto shell = m_shell.lock())
            shell->update_sidebar_browser_rows(items, active_id);
    }
    void set_navigation_toolbar_force_hidden(bool) override
    {
        // The page navigation toolbar lives inside the main content, which the browser hides.
    }
    bool restore_active_main_from_browser() override
    {
        auto shell = m_shell.lock();
        if (!shell)
            return false;
        // A declared user interface gives the main area back to the main the core holds active
        // (a mini-app, a terminal, another browser main) and tells the core so; the main content
        // the browser covered comes back first, for a mini-app main already in it.
        if (auto runtime = declared_runtime(*shell)) {
            shell->show_main_content();
            return runtime->restore_active_main_provider();
        }
        if (!shell->m_main_content)
            return false;
        auto app = shell->attached_main_app_id();
        if (!app || app->empty())
            return false;
        shell->show_main_content();
        return true;
    }
    // The declared user interface hears which of its browser mains the window shows.
    void declared_browser_surface_did_activate(std::string const& surface_id) override
    {
        if (auto runtime = app_ui::NyAppAppUIRuntime::active())
            runtime->did_activate_browser_main_surface(surface_id);
    }
    // The last tab of a declared browser main closed: the main itself closes in the core, which
    // names the main shown next. A main the core keeps is left for the main beside it: the
    // browser gives the main area to the core's active main, and that was the closed one once
    // the person had opened it again from the sidebar, whose page then came straight back.
    void declared_browser_surface_did_close(std::string const& surface_id) override
    {
        if (auto shell = m_shell.lock())
            if (auto runtime = declared_runtime(*shell); runtime && !runtime->close_main_surface(surface_id))
                (void)runtime->leave_main_surface(surface_id);
    }
    void close_window() override
    {
        if (auto shell = m_shell.lock())
            shell->close_window();
    }
    // The application's own icon at the sidebar's size, for the browser's internal pages.
    std::shared_ptr<std::string const> bundled_favicon() override
    {
        auto small = GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image());
        if (!small)
            return nullptr;
        small = GObjectPtr<GdkPixbuf>::adopt(
            gdk_pixbuf_scale_simple(small.get(), FAVICON_SIZE, FAVICON_SIZE, GDK_INTERP_BILINEAR));
        gchar* bytes = nullptr;
        gsize size = 0;
        bool const saved = small && gdk_pixbuf_save_to_buffer(small.get(), &bytes, &size, "png", nullptr, nullptr);
        GCharPtr const saved_bytes(bytes);
        small.reset();
        if (!saved)
            return nullptr;
        return std::make_shared<std::string const>(bytes, size);
    }

private:
    // The declared user interface's runtime, when this window is the shell it lays out.
    static std::shared_ptr<app_ui::NyAppAppUIRuntime> declared_runtime(GtkNyAppShell const& shell)
    {
        if (shell.startup_behavior() != shell::NyAppShellStartupBehavior::managedByAppUI)
            return nullptr;
        return app_ui::NyAppAppUIRuntime::active();
    }

    std::weak_ptr<GtkNyAppShell> m_shell;
};

void GtkNyAppShell::build_browser()
{
    m_browser_rows = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    gtk_widget_set_name(m_browser_rows, "velmora-sidebar-browser-tabs");
    gtk_widget_set_margin_top(m_browser_rows, 6);
    gtk_widget_set_margin_start(m_browser_rows, 6);
    gtk_widget_set_margin_end(m_browser_rows, 6);
    gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_browser_rows, FALSE, FALSE, 0);
    gtk_widget_show(m_browser_rows);

    auto scheduler = nyapp::gtk::make_glib_scheduler();
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    m_browser_host = std::make_shared<BrowserHost>(weak);
    m_browser = shell::BrowserTabCoordinator::create({
        .core = make_browser_core_port(),
        .web_views = make_browser_tab_web_views([weak](std::string const& url) {
            auto shell = weak.lock();
            return shell && shell->m_browser
                && shell->m_browser->add_tab_with_url(url, std::nullopt, std::nullopt, shell::BrowserTabOpenAuthority::standard);
        }, [weak](std::string const&, std::string const& message) {
            // Over the browser's page, whichever tab it shows by now.
            if (auto shell = weak.lock(); shell && shell->m_browser_view)
                shell->m_browser_view->show_message(message);
        }),
        .scheduler = scheduler,
        .memory_pressure = make_memory_pressure_source(scheduler),
        .favicons = make_browser_favicon_loader(scheduler),
        .clock = {},
        .new_tab_title = l10n::text("ny_browser_new_tab"),
    });
    m_browser_view = std::make_shared<GtkBrowserView>(m_overlay->content_card());
    m_browser_view->set_coordinator(m_browser);
    m_browser->set_host(m_browser_host);
    m_browser->set_view(m_browser_view);
}

void GtkNyAppShell::show_main_content()
{
    leave_terminal_main();
    if (m_main_content)
        gtk_widget_show(m_main_content);
}

void GtkNyAppShell::leave_browser()
{
    if (!m_browser || !m_browser->active_tab_id())
        return;
    m_browser->deactivate();
    show_main_content();
    update_sidebar_browser_rows(m_browser->sidebar_items(), std::nullopt);
}

bool GtkNyAppShell::handle_browser_key(GdkEventKey const& event)
{
    if (!m_browser)
        return false;
    auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    shell::BrowserKey key;
    key.control = modifiers & GDK_CONTROL_MASK;
    key.shift = modifiers & GDK_SHIFT_MASK;
    key.alt = modifiers & GDK_MOD1_MASK;
    key.super = modifiers & (GDK_SUPER_MASK | GDK_META_MASK);
    switch (event.keyval) {
    case GDK_KEY_Left:
        key.key = "left";
        break;
    case GDK_KEY_Right:
        key.key = "right";
        break;
    case GDK_KEY_F5:
        key.key = "f5";
        break;
    case GDK_KEY_Tab:
    case GDK_KEY_KP_Tab:
    case GDK_KEY_ISO_Left_Tab:
    case GDK_KEY_Page_Down:
    case GDK_KEY_KP_Page_Down:
    case GDK_KEY_Page_Up:
    case GDK_KEY_KP_Page_Up: {
        // The tab keys switch tabs only while the keyboard is in the browser tab shown: from
        // the sidebar, the header or a terminal they go on moving the focus between regions.
        GtkWidget* focus = m_window ? gtk_window_get_focus(m_window) : nullptr;
        GtkWidget* card = m_overlay ? m_overlay->content_card() : nullptr;
        if (!m_browser->active_tab_id() || !focus || !card || !gtk_widget_is_ancestor(focus, card))
            return false;
        bool const page_key = event.keyval != GDK_KEY_Tab && event.keyval != GDK_KEY_KP_Tab && event.keyval != GDK_KEY_ISO_Left_Tab;
        key.key = !page_key ? "tab" : event.keyval == GDK_KEY_Page_Up || event.keyval == GDK_KEY_KP_Page_Up ? "pageup" : "pagedown";
        break;
    }
    default: {
        // The key's character without Shift, so that Ctrl+Shift+T reads as "t".
        guint lower = gdk_keyval_to_lower(event.keyval);
        gunichar character = gdk_keyval_to_unicode(lower);
        if (!character || character > 0x7f)
            return false;
        key.key = std::string(1, char(character));
    }
    }
    return m_browser->handle_shortcut(key);
}

void GtkNyAppShell::update_sidebar_browser_rows(std::vector<shell::BrowserSidebarItem> const& items, std::optional<std::string> const& active_id)
{
    m_browser_items = items.size();
    m_browser_sidebar_items = items;
    m_browser_tab_urls.clear();
    std::vector<shell::SidebarBrowserTab> tabs;
    for (auto const& item : items) {
        m_browser_tab_urls.emplace_back(item.id, item.url);
        tabs.push_back({ item.id, item.title, item.url });
    }
    m_browser_shown_tab_id = active_id;
    m_sidebar_model.update_browser_items(std::move(tabs), active_id);
    render_sidebar();
}

}
