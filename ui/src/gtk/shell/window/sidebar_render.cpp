// The sidebar's full render: the shell writes the model and its selection, the render plan says
// what the list holds from the top and what is selected, and this applies it to the widgets the
// shell keeps: the browser rows (kept by tab id and only reconfigured), the pin grid, the groups
// (built again only when their content changed), the browser section's header and new-tab
// button, then the selection pass over all of them.

#include "shell_window.h"
#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/surface_menu_gtk.h"
#include "gtk/browser/browser_view.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/common/pictures/web_picture.h"

#include <velmora/app_context/text_case.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/browser_exports.h>
#include <velmora/bridge/chrome_exports.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/gtk/common/main_window.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <set>

namespace velmora::ui::gtk {

namespace {

constexpr int BROWSER_ROW_FAVICON = 16;

constexpr PictureFit BROWSER_ROW_FIT { BROWSER_ROW_FAVICON, BROWSER_ROW_FAVICON };

// The row's favicon, or the globe without one.
void show_row_favicon(GtkWidget* icon, GdkPixbuf* picture)
{
    if (picture) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(icon), picture);
        gtk_widget_set_name(icon, "velmora-browser-tab-favicon");
    } else {
        gtk_image_set_from_icon_name(GTK_IMAGE(icon), "web-browser-symbolic", GTK_ICON_SIZE_MENU);
        gtk_widget_set_name(icon, "velmora-browser-tab-globe");
    }
}

// The favicon a row shows: at once when it was decoded before (the loader keeps its answers),
// else the globe until it is decoded off the main thread. The bytes come from the page; once the
// kept answers have let them go, a decode here could hold every window for seconds. An answer
// for bytes the row has since replaced is dropped.
void show_row_favicon_later(GtkWidget* icon, std::optional<std::string> const& favicon)
{
    static std::uintptr_t asks = 0;
    auto const ask = ++asks;
    g_object_set_data(G_OBJECT(icon), "velmora-favicon-ask", reinterpret_cast<gpointer>(ask));
    if (!favicon)
        return show_row_favicon(icon, nullptr);
    if (auto kept = kept_picture(*favicon, BROWSER_ROW_FIT))
        return show_row_favicon(icon, kept->get());
    show_row_favicon(icon, nullptr);
    load_picture_later(*favicon, BROWSER_ROW_FIT, icon, [ask](GtkWidget* icon, GObjectPtr<GdkPixbuf> picture) {
        if (reinterpret_cast<std::uintptr_t>(g_object_get_data(G_OBJECT(icon), "velmora-favicon-ask")) == ask)
            show_row_favicon(icon, picture.get());
    }, PictureAsker::browser());
}

// The browser rows' plates under the pointer, the selected row's accent text and the rail's
// highlighted pins; one style for every shell window of the screen.
void install_sidebar_render_style()
{
    static GtkCssProvider* style = [] {
        auto* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider,
            ".velmora-sidebar-group-header.velmora-hovered { background-color: alpha(@theme_fg_color, 0.06); }"
            // The accent drawn two thirds of the way to the text's own ink: still the accent's hue,
            // but dark enough on the light theme's tinted plate and light enough on the dark
            // theme's, where the bare accent read at 2.9:1 and 1.5:1.
            ".velmora-browser-row-title.velmora-accent { color: mix(@theme_selected_bg_color, @theme_fg_color, 0.65); }"
            ".velmora-rail-highlight { background-color: alpha(@theme_selected_bg_color, 0.16); }",
            -1, nullptr);
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(provider), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        return provider;
    }();
    (void)style;
}

void set_style_class(GtkWidget* widget, char const* name, bool on)
{
    auto* style = gtk_widget_get_style_context(widget);
    if (on)
        gtk_style_context_add_class(style, name);
    else
        gtk_style_context_remove_class(style, name);
}

// Runs `work` with the shell once the signal that asked for it is over: what it does renders the
// sidebar again, which may reconfigure the widget whose signal is running.
void later_with_shell(std::weak_ptr<GtkNyAppShell> shell, std::function<void(GtkNyAppShell&)> work)
{
    run_later([shell = std::move(shell), work = std::move(work)] {
        if (auto live = shell.lock())
            work(*live);
    });
}

struct BrowserRowTarget {
    std::weak_ptr<GtkNyAppShell> shell;
    std::string id;
    void (*act)(GtkNyAppShell&, std::string const&);
};

void connect_row_click(GtkWidget* button, BrowserRowTarget target)
{
    g_signal_connect_data(button, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto const& chosen = *static_cast<BrowserRowTarget*>(data);
        later_with_shell(chosen.shell, [id = chosen.id, act = chosen.act](GtkNyAppShell& shell) { act(shell, id); });
    }),
        new BrowserRowTarget(std::move(target)), [](gpointer data, GClosure*) { delete static_cast<BrowserRowTarget*>(data); },
        GConnectFlags(0));
}

}

shell::SidebarRenderInput GtkNyAppShell::sidebar_render_input() const
{
    shell::SidebarRenderInput input;
    input.pins = m_shell_pins;
    input.has_tile = [this](shell::ShellPinItem const& pin) { return m_pin_tiles.contains(shell::pin_tile_key(pin)); };
    input.group_height = [this](shell::SidebarAppGroup const& group) {
        auto found = m_group_expansion.find(group.app_id);
        return found == m_group_expansion.end() ? shell::SIDEBAR_GROUP_HEADER_HEIGHT : found->second.height();
    };
    input.tab_bar_selected_index = [](std::string const& app_id) -> std::optional<int> {
        auto bar = bridge::get_tab_bar(app_id);
        return bar ? std::optional<int>(bar->selected_index) : std::nullopt;
    };
    input.browser_available = NyAppCore::shared().capabilities().contains(Capabilities::BROWSER) && m_browser;
    input.compact = m_sidebar.state() == shell::SidebarState::rail;
    input.new_tab_title = l10n::text("ny_browser_new_tab");
    input.rail.pins = m_shell_pins;
    // A bookmark's pin stands for the first tab whose page is the bookmark's, as the core compares
    // addresses: each address is normalised once, not once for each pair.
    if (input.compact) {
        std::vector<std::pair<std::string, std::string>> tabs;
        for (auto const& [tab, url] : m_browser_tab_urls)
            tabs.emplace_back(tab, bridge::browser_bookmark_normalize_url(url));
        for (auto const& bookmark : m_bookmarks.entries) {
            shell::RailBookmark entry { bookmark.id, bookmark.title, bookmark.url, std::nullopt };
            auto const target = bridge::browser_bookmark_normalize_url(bookmark.url);
            auto open = std::ranges::find(tabs, target, &std::pair<std::string, std::string>::second);
            if (open != tabs.end())
                entry.open_tab_id = open->first;
            input.rail.bookmarks.push_back(std::move(entry));
        }
    }
    input.rail.browser_available = input.browser_available;
    input.rail.new_tab_tooltip = input.new_tab_title;
    return input;
}

void GtkNyAppShell::write_sidebar_selection()
{
    // A tab the browser shows is the selection; else a terminal the main area shows; else the
    // mini-app the main area shows, its tab's group before a managed surface when the main
    // area shows that tab.
    std::optional<std::string> app;
    if (m_terminal_main)
        app = m_terminal_main;
    else if (m_tab_active_id && is_tab_group(*m_tab_active_id)
        && (!m_main_active_id || attached_main_app_id() == m_tab_active_id))
        app = m_tab_active_id;
    else if (m_main_active_id)
        app = m_main_active_id;
    else if (m_tab_active_id && is_tab_group(*m_tab_active_id))
        app = m_tab_active_id;
    if (m_browser_shown_tab_id) {
        m_sidebar_model.set_selection(shell::SidebarSelection::browser(*m_browser_shown_tab_id));
        return;
    }
    if (!app) {
        m_sidebar_model.set_selection(shell::SidebarSelection::none());
        return;
    }
    std::optional<int> page;
    if (m_sidebar_page_choice && m_sidebar_page_choice->first == *app)
        page = m_sidebar_page_choice->second;
    else
        m_sidebar_page_choice.reset();
    m_sidebar_model.set_selection(shell::SidebarSelection::app(*app, page));
}

void GtkNyAppShell::set_browser_root_visible(bool visible)
{
    VELMORA_ASSERT_ON_THREAD(*this);
    m_sidebar_model.set_browser_root_visible(visible);
    render_sidebar();
}

void GtkNyAppShell::render_sidebar()
{
    if (!m_sidebar_list)
        return;
    install_sidebar_render_style();
    std::vector<shell::SidebarManagedInput> managed;
    for (auto const& item : m_main_items)
        managed.push_back({ item.id, item.label, item.content_app_id, item.shows_nyapp_tab_bar, item.closable });
    m_sidebar_model.update_for_tabs(m_tab_groups, std::nullopt);
    m_sidebar_model.update_managed_main_items(managed, std::nullopt);
    write_sidebar_selection();
    auto const plan = shell::plan_sidebar_render(m_sidebar_model, sidebar_render_input());
    for (auto const step : plan.steps) {
        switch (step) {
        case shell::SidebarRenderStep::panel_items:
            // The footer's rows are drawn when their items change; they read nothing of the model.
            break;
        case shell::SidebarRenderStep::browser_rows:
            apply_browser_rows(plan);
            break;
        case shell::SidebarRenderStep::pin_tiles:
            // The tiles are made when the pins or the bookmarks change; a render marks them.
            mark_bookmark_tiles();
            break;
        case shell::SidebarRenderStep::pin_grid:
            layout_pin_tiles();
            break;
        case shell::SidebarRenderStep::app_groups:
            render_sidebar_mains();
            place_sidebar_groups(plan);
            break;
        case shell::SidebarRenderStep::browser_section:
            apply_browser_section(plan);
            break;
        case shell::SidebarRenderStep::document_height:
            // The list's boxes take the height of what they hold.
            break;
        case shell::SidebarRenderStep::selection:
            apply_sidebar_selection(plan);
            break;
        case shell::SidebarRenderStep::rail:
            // The rail is the list's own widgets with their texts hidden, placed above; its pins
            // light up with what they stand for.
            refresh_rail_highlight(plan.rail);
            break;
        }
    }
    if (!plan.rail)
        refresh_rail_highlight(std::nullopt);
    reconcile_sidebar_auto_hide();
    // The window is named after what it shows: the browser, or the mini-app of the main area.
    // The browser is named in the display language, as the rest of the window's own texts are.
    if (m_window) {
        auto const shown = browser_tab_active() ? std::nullopt : attached_main_app_id();
        auto const name = browser_tab_active() ? l10n::text("ny_browser_label")
            : shown && !shown->empty()         ? bridge::get_nyapp_info(*shown).app_name
                                               : std::string();
        gtk_window_set_title(m_window, name.empty() ? MAIN_WINDOW_TITLE : name.c_str());
    }
}

void GtkNyAppShell::refresh_rail_highlight(std::optional<shell::SidebarRailPlan> const& rail)
{
    std::set<std::string> lit;
    if (rail)
        for (auto const& entry : rail->column) {
            if (!entry.highlighted)
                continue;
            if (entry.kind == shell::RailEntryKind::pinned_nyapp)
                lit.insert("nyapp:" + entry.key.substr(std::string_view("pin-nyapp:").size()));
            else if (entry.kind == shell::RailEntryKind::pinned_bookmark)
                lit.insert(entry.key.substr(std::string_view("pin-bookmark:").size()));
        }
    for (auto const& [key, tile] : m_pin_tiles)
        set_style_class(tile, "velmora-rail-highlight", lit.contains(key));
}

std::map<std::string, GtkNyAppShell::KeptSidebarGroup> GtkNyAppShell::keep_unchanged_groups(
    std::vector<app_ui::NyAppUIActionItem> const& items)
{
    // A group whose item is as it was and whose content the core did not change keeps its
    // widgets, with their expansion, hover and rename state; the others are built anew.
    std::map<std::string, KeptSidebarGroup> kept;
    std::string_view const prefix = "velmora-sidebar-group-header-";
    GList* children = gtk_container_get_children(GTK_CONTAINER(m_sidebar_mains));
    for (GList* child = children; child; child = child->next) {
        std::string_view const name = gtk_widget_get_name(GTK_WIDGET(child->data));
        if (!name.starts_with(prefix))
            continue;
        std::string const id(name.substr(prefix.size()));
        auto now = std::ranges::find(items, id, &app_ui::NyAppUIActionItem::id);
        auto before = std::ranges::find(m_rendered_items, id, &app_ui::NyAppUIActionItem::id);
        if (now == items.end() || before == m_rendered_items.end() || !(*now == *before) || m_stale_groups.contains(id)
            || kept.contains(id))
            continue;
        auto& group = kept[id];
        group.header = GObjectPtr<GtkWidget>::ref(GTK_WIDGET(child->data));
        gtk_container_remove(GTK_CONTAINER(m_sidebar_mains), group.header.get());
        if (auto widgets = m_group_widgets.find(id); widgets != m_group_widgets.end()) {
            group.widgets = widgets->second;
            if (widgets->second.rows) {
                group.rows = GObjectPtr<GtkWidget>::ref(widgets->second.rows);
                gtk_container_remove(GTK_CONTAINER(m_sidebar_mains), widgets->second.rows);
            }
        }
    }
    g_list_free(children);
    return kept;
}

GtkWidget* GtkNyAppShell::repack_kept_group(std::map<std::string, KeptSidebarGroup>& kept, std::string const& id)
{
    auto found = kept.find(id);
    if (found == kept.end())
        return nullptr;
    GtkWidget* header = found->second.header.get();
    gtk_box_pack_start(GTK_BOX(m_sidebar_mains), header, FALSE, FALSE, 0);
    found->second.header.reset();
    if (auto const& widgets = found->second.widgets) {
        if (widgets->rows) {
            gtk_box_pack_start(GTK_BOX(m_sidebar_mains), widgets->rows, FALSE, FALSE, 0);
            found->second.rows.reset();
        }
        m_group_widgets[id] = *widgets;
    }
    kept.erase(found);
    return header;
}

void GtkNyAppShell::place_sidebar_groups(shell::SidebarRenderPlan const& plan)
{
    // Each group's header and then its rows, in the plan's order.
    int position = 0;
    for (auto const& group : plan.groups) {
        GtkWidget* header = nullptr;
        char const* prefix = "velmora-sidebar-group-header-";
        GList* children = gtk_container_get_children(GTK_CONTAINER(m_sidebar_mains));
        for (GList* child = children; child && !header; child = child->next)
            if (std::string(gtk_widget_get_name(GTK_WIDGET(child->data))) == prefix + group.app_id)
                header = GTK_WIDGET(child->data);
        g_list_free(children);
        if (!header)
            continue;
        gtk_box_reorder_child(GTK_BOX(m_sidebar_mains), header, position++);
        if (auto widgets = m_group_widgets.find(group.app_id); widgets != m_group_widgets.end() && widgets->second.rows)
            gtk_box_reorder_child(GTK_BOX(m_sidebar_mains), widgets->second.rows, position++);
    }
}

void GtkNyAppShell::apply_sidebar_selection(shell::SidebarRenderPlan const& plan)
{
    for (auto const& row : plan.browser_rows)
        if (auto found = m_browser_row_widgets.find(row.id); found != m_browser_row_widgets.end()) {
            found->second.selected = row.selected;
            update_browser_row_look(row.id);
        }
    if (m_browser_header)
        set_style_class(m_browser_header, "velmora-active-group", plan.browser_header_lit);
    // Only the selected group stays open; every other one collapses without saving it.
    for (auto const& group : plan.groups) {
        if (auto expansion = m_group_expansion.find(group.app_id); expansion != m_group_expansion.end())
            expansion->second.set_active(group.active);
        if (!group.keep_marks)
            mark_group_page(group.app_id, group.page_mark);
        else
            mark_group_page(group.app_id, m_group_widgets.contains(group.app_id) ? m_group_widgets[group.app_id].selected_page : std::nullopt);
        apply_group_expansion(group.app_id);
        GList* children = gtk_container_get_children(GTK_CONTAINER(m_sidebar_mains));
        for (GList* child = children; child; child = child->next) {
            if (std::string(gtk_widget_get_name(GTK_WIDGET(child->data))) != "velmora-sidebar-group-header-" + group.app_id)
                continue;
            // The selected row's plate is lit: a main with no pages of its own (a terminal)
            // has no group state to light it.
            set_style_class(GTK_WIDGET(child->data), "velmora-active-group", group.active);
            // The header's row button carries the mark of the selected group.
            GList* inner = gtk_container_get_children(GTK_CONTAINER(gtk_bin_get_child(GTK_BIN(child->data))));
            for (GList* widget = inner; widget; widget = widget->next)
                if (std::string(gtk_widget_get_name(GTK_WIDGET(widget->data))) == "velmora-sidebar-main-" + group.app_id)
                    set_style_class(GTK_WIDGET(widget->data), "velmora-active", group.active);
            g_list_free(inner);
        }
        g_list_free(children);
    }
}

void GtkNyAppShell::apply_browser_rows(shell::SidebarRenderPlan const& plan)
{
    if (!m_browser_rows)
        return;
    drop_unlisted_browser_rows(plan);
    int position = 0;
    for (auto const& planned : plan.browser_rows) {
        auto [found, made] = m_browser_row_widgets.try_emplace(planned.id);
        auto& widgets = found->second;
        if (made)
            widgets = make_browser_row(planned);
        show_browser_row(planned, widgets, made);
        gtk_box_reorder_child(GTK_BOX(m_browser_rows), widgets.row, position++);
        update_browser_row_look(planned.id);
    }
}

// The rows of tabs the plan no longer lists go, with the favicons they showed.
void GtkNyAppShell::drop_unlisted_browser_rows(shell::SidebarRenderPlan const& plan)
{
    std::set<std::string> listed;
    for (auto const& row : plan.browser_rows)
        listed.insert(row.id);
    for (auto it = m_browser_row_widgets.begin(); it != m_browser_row_widgets.end();) {
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        gtk_widget_destroy(it->second.row);
        m_browser_row_favicons.erase(it->first);
        it = m_browser_row_widgets.erase(it);
    }
}

// The row: its plate lit by the pointer, the tab's button, and the more and close buttons at its
// end.
GtkNyAppShell::BrowserRowWidgets GtkNyAppShell::make_browser_row(shell::SidebarBrowserRowRender const& planned)
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    GtkWidget* row = gtk_event_box_new();
    gtk_widget_set_name(row, "velmora-browser-tab-row");
    gtk_widget_add_events(row, GDK_ENTER_NOTIFY_MASK | GDK_LEAVE_NOTIFY_MASK | GDK_POINTER_MOTION_MASK);
    gtk_style_context_add_class(gtk_widget_get_style_context(row), "velmora-sidebar-group-header");
    gtk_widget_set_size_request(row, -1, int(shell::SIDEBAR_BROWSER_ROW_HEIGHT));
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 2);
    gtk_container_add(GTK_CONTAINER(row), line);
    GtkWidget* button = gtk_button_new();
    gtk_widget_set_name(button, ("velmora-browser-tab-" + planned.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
    // The row's title has the room a group header's has: the toolkit's button insets
    // and its buttons' 24-point squares took it over half of it once the selected
    // row shows its close button.
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "velmora-sidebar-header-button");
    GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    GtkWidget* icon = gtk_image_new();
    gtk_box_pack_start(GTK_BOX(content), icon, FALSE, FALSE, 0);
    GtkWidget* title = gtk_label_new(nullptr);
    gtk_widget_set_name(title, "velmora-browser-tab-title");
    gtk_style_context_add_class(gtk_widget_get_style_context(title), "velmora-browser-row-title");
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_box_pack_start(GTK_BOX(content), title, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(button), content);
    connect_row_click(button, { weak, planned.id, [](GtkNyAppShell& shell, std::string const& id) {
        if (shell.on_restore_maximized_aside)
            (void)shell.on_restore_maximized_aside();
        if (shell.m_browser)
            shell.m_browser->select_tab(id);
        shell.end_sidebar_peek();
    } });
    // A right press opens the tab's menu, which the core makes.
    g_signal_connect_data(button, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
            return FALSE;
        auto const& target = *static_cast<BrowserRowTarget*>(data);
        auto shell = target.shell.lock();
        return shell && shell->show_browser_tab_menu(target.id, reinterpret_cast<GdkEvent*>(event), widget);
    }),
        new BrowserRowTarget { weak, planned.id, nullptr }, [](gpointer data, GClosure*) { delete static_cast<BrowserRowTarget*>(data); },
        GConnectFlags(0));
    // From the keyboard (the menu key, Shift+F10) the menu opens below the row.
    g_signal_connect_data(button, "popup-menu", G_CALLBACK(+[](GtkWidget* widget, gpointer data) -> gboolean {
        auto const& target = *static_cast<BrowserRowTarget*>(data);
        auto shell = target.shell.lock();
        return shell && shell->show_browser_tab_menu(target.id, nullptr, widget);
    }),
        new BrowserRowTarget { weak, planned.id, nullptr }, [](gpointer data, GClosure*) { delete static_cast<BrowserRowTarget*>(data); },
        GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(line), button, TRUE, TRUE, 0);
    GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(close, ("velmora-browser-tab-close-" + planned.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(close), "velmora-sidebar-header-control");
    gtk_widget_set_valign(close, GTK_ALIGN_CENTER);
    gtk_widget_set_tooltip_text(close, l10n::text("ny_common_close").c_str());
    gtk_widget_set_no_show_all(close, TRUE);
    connect_row_click(close, { weak, planned.id, [](GtkNyAppShell& shell, std::string const& id) {
        if (shell.m_browser)
            shell.m_browser->close_tab(id, true);
    } });
    gtk_box_pack_end(GTK_BOX(line), close, FALSE, FALSE, 0);
    GtkWidget* more = gtk_button_new_from_icon_name("view-more-symbolic", GTK_ICON_SIZE_MENU);
    gtk_widget_set_name(more, ("velmora-browser-tab-more-" + planned.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(more), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(more), "velmora-sidebar-header-control");
    gtk_widget_set_valign(more, GTK_ALIGN_CENTER);
    gtk_widget_set_no_show_all(more, TRUE);
    g_signal_connect_data(more, "clicked", G_CALLBACK(+[](GtkButton* clicked, gpointer data) {
        auto const& target = *static_cast<BrowserRowTarget*>(data);
        if (auto shell = target.shell.lock())
            (void)shell->show_browser_tab_menu(target.id, nullptr, GTK_WIDGET(clicked));
    }),
        new BrowserRowTarget { weak, planned.id, nullptr }, [](gpointer data, GClosure*) { delete static_cast<BrowserRowTarget*>(data); },
        GConnectFlags(0));
    gtk_box_pack_end(GTK_BOX(line), more, FALSE, FALSE, 0);
    auto on_enter = +[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
        auto const& target = *static_cast<BrowserRowTarget*>(data);
        auto shell = target.shell.lock();
        if (!shell)
            return FALSE;
        if (auto found = shell->m_browser_row_widgets.find(target.id); found != shell->m_browser_row_widgets.end() && !found->second.hovered) {
            found->second.hovered = true;
            shell->update_browser_row_look(target.id);
        }
        return FALSE;
    };
    auto* hover = new BrowserRowTarget { weak, planned.id, nullptr };
    g_signal_connect(row, "enter-notify-event", G_CALLBACK(on_enter), hover);
    g_signal_connect(row, "motion-notify-event", G_CALLBACK(on_enter), hover);
    g_signal_connect_data(row, "leave-notify-event", G_CALLBACK(+[](GtkWidget*, GdkEventCrossing* event, gpointer data) -> gboolean {
        // Going into one of the row's own buttons is no leaving.
        if (event->detail == GDK_NOTIFY_INFERIOR)
            return FALSE;
        auto const& target = *static_cast<BrowserRowTarget*>(data);
        auto shell = target.shell.lock();
        if (!shell)
            return FALSE;
        if (auto found = shell->m_browser_row_widgets.find(target.id); found != shell->m_browser_row_widgets.end()) {
            found->second.hovered = false;
            shell->update_browser_row_look(target.id);
        }
        return FALSE;
    }),
        hover, [](gpointer data, GClosure*) { delete static_cast<BrowserRowTarget*>(data); }, GConnectFlags(0));
    gtk_box_pack_start(GTK_BOX(m_browser_rows), row, FALSE, FALSE, 0);
    gtk_widget_show_all(row);
    return { row, icon, title, close, more, false, false };
}

// The row reconfigured: the title, the tooltip and the favicon (or the globe without one), which
// a new row always takes.
void GtkNyAppShell::show_browser_row(shell::SidebarBrowserRowRender const& planned, BrowserRowWidgets& widgets, bool made)
{
    gtk_label_set_text(GTK_LABEL(widgets.title), planned.title.c_str());
    shell_widgets::set_sidebar_tooltip(widgets.row, planned.tooltip);
    auto const tab = std::ranges::find(m_browser_sidebar_items, planned.id, &shell::BrowserSidebarItem::id);
    std::optional<std::string> favicon;
    if (tab != m_browser_sidebar_items.end() && tab->favicon)
        favicon = *tab->favicon;
    auto& shown = m_browser_row_favicons[planned.id];
    if (made || shown != favicon) {
        shown = favicon;
        show_row_favicon_later(widgets.icon, favicon);
    }
    widgets.selected = planned.selected;
}

void GtkNyAppShell::update_browser_row_look(std::string const& id)
{
    auto found = m_browser_row_widgets.find(id);
    if (found == m_browser_row_widgets.end())
        return;
    auto const& widgets = found->second;
    bool const rail = m_sidebar.state() == shell::SidebarState::rail;
    auto const look = shell::browser_row_look(widgets.selected, widgets.hovered, true);
    // The rail has room for the icon alone: the selected row under the pointer shows its close
    // button instead of the icon's other controls.
    gtk_widget_set_visible(widgets.close, rail ? look.close_shown && widgets.hovered : look.close_shown);
    gtk_widget_set_visible(widgets.more, look.more_shown && !rail);
    // In the rail a row is its icon alone.
    gtk_widget_set_visible(widgets.title, !rail);
    set_style_class(widgets.row, "velmora-active-group", look.plate == shell::SidebarBrowserRowLook::Plate::selected);
    set_style_class(widgets.row, "velmora-hovered", look.plate == shell::SidebarBrowserRowLook::Plate::hover);
    set_style_class(widgets.title, "velmora-accent", look.accent);
    // The row's button keeps the mark the window's other selected rows carry.
    if (GtkWidget* line = gtk_bin_get_child(GTK_BIN(widgets.row))) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(line));
        if (children)
            set_style_class(GTK_WIDGET(children->data), "velmora-active", widgets.selected);
        g_list_free(children);
    }
}

void GtkNyAppShell::apply_browser_section(shell::SidebarRenderPlan const& plan)
{
    if (!m_browser_rows)
        return;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    if (plan.browser_header_top && !m_browser_header) {
        // The browser's root header: the application's icon and the browser's name.
        m_browser_header = gtk_event_box_new();
        gtk_widget_set_name(m_browser_header, "velmora-sidebar-browser-header");
        gtk_style_context_add_class(gtk_widget_get_style_context(m_browser_header), "velmora-sidebar-group-header");
        gtk_widget_set_margin_start(m_browser_header, 6);
        gtk_widget_set_margin_end(m_browser_header, 6);
        gtk_widget_set_size_request(m_browser_header, -1, 40);
        GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_margin_start(line, 8);
        GtkWidget* image = nullptr;
        if (auto const icon = GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image())) {
            auto const small
                = GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_scale_simple(icon.get(), 18, 18, GDK_INTERP_BILINEAR));
            image = gtk_image_new_from_pixbuf(small ? small.get() : icon.get());
        } else {
            image = gtk_image_new_from_icon_name("web-browser-symbolic", GTK_ICON_SIZE_MENU);
        }
        gtk_box_pack_start(GTK_BOX(line), image, FALSE, FALSE, 0);
        GCharPtr const markup(
            g_markup_printf_escaped("<b>%s</b>", app_context::to_upper_case(l10n::text("ny_browser_label")).c_str()));
        GtkWidget* name = gtk_label_new(nullptr);
        gtk_label_set_markup(GTK_LABEL(name), markup.get());
        gtk_box_pack_start(GTK_BOX(line), name, FALSE, FALSE, 0);
        gtk_container_add(GTK_CONTAINER(m_browser_header), line);
        gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_browser_header, FALSE, FALSE, 0);
        gtk_widget_show_all(m_browser_header);
    }
    auto position_of = [&](GtkWidget* child) {
        int position = 0;
        gtk_container_child_get(GTK_CONTAINER(m_sidebar_list), child, "position", &position, nullptr);
        return position;
    };
    if (m_browser_header) {
        gtk_widget_set_visible(m_browser_header, plan.browser_header_top.has_value());
        // Just above the rows.
        gtk_box_reorder_child(GTK_BOX(m_sidebar_list), m_browser_header, 0);
        gtk_box_reorder_child(GTK_BOX(m_sidebar_list), m_browser_header, position_of(m_browser_rows) - 1);
    }
    if (plan.add_button_top && !m_sidebar_add_tab) {
        m_sidebar_add_tab = gtk_button_new();
        gtk_widget_set_name(m_sidebar_add_tab, "velmora-sidebar-add-tab");
        gtk_button_set_relief(GTK_BUTTON(m_sidebar_add_tab), GTK_RELIEF_NONE);
        gtk_widget_set_tooltip_text(m_sidebar_add_tab, l10n::text("ny_browser_new_tab").c_str());
        gtk_widget_set_margin_start(m_sidebar_add_tab, 6);
        gtk_widget_set_margin_end(m_sidebar_add_tab, 6);
        gtk_widget_set_size_request(m_sidebar_add_tab, -1, 28);
        GtkWidget* content = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_box_pack_start(GTK_BOX(content), gtk_image_new_from_icon_name("list-add-symbolic", GTK_ICON_SIZE_MENU), FALSE, FALSE, 0);
        GtkWidget* text = gtk_label_new(l10n::text("ny_browser_new_tab").c_str());
        gtk_label_set_xalign(GTK_LABEL(text), 0);
        gtk_box_pack_start(GTK_BOX(content), text, TRUE, TRUE, 0);
        gtk_container_add(GTK_CONTAINER(m_sidebar_add_tab), content);
        connect_row_click(m_sidebar_add_tab, { weak, {}, [](GtkNyAppShell& shell, std::string const&) {
            if (shell.m_browser)
                shell.m_browser->add_tab();
            shell.end_sidebar_peek();
        } });
        gtk_box_pack_start(GTK_BOX(m_sidebar_list), m_sidebar_add_tab, FALSE, FALSE, 0);
        gtk_widget_show_all(m_sidebar_add_tab);
    }
    if (m_sidebar_add_tab) {
        gtk_widget_set_visible(m_sidebar_add_tab, plan.add_button_top.has_value());
        gtk_box_reorder_child(GTK_BOX(m_sidebar_list), m_sidebar_add_tab, position_of(m_browser_rows) + 1);
    }
    show_browser_section_texts();
}

void GtkNyAppShell::show_browser_section_texts()
{
    // In the rail the header and the new-tab button are their icons alone.
    bool const shown = m_sidebar.state() != shell::SidebarState::rail;
    for (auto* widget : { m_browser_header, m_sidebar_add_tab }) {
        if (!widget)
            continue;
        GtkWidget* line = gtk_bin_get_child(GTK_BIN(widget));
        GList* children = line && GTK_IS_CONTAINER(line) ? gtk_container_get_children(GTK_CONTAINER(line)) : nullptr;
        for (GList* child = children; child; child = child->next)
            if (GTK_IS_LABEL(child->data))
                gtk_widget_set_visible(GTK_WIDGET(child->data), shown);
        g_list_free(children);
    }
}

bool GtkNyAppShell::show_browser_tab_menu(std::string const& id, GdkEvent* event, GtkWidget* anchor)
{
    close_rail_page_panel();
    std::vector<app_ui::MainAreaRow> rows;
    for (auto const& row : m_sidebar_model.main_area_rows())
        rows.push_back({ row.id, row.closable });
    auto const snapshot = bridge::browser_tab_menu(rows, id);
    if (!snapshot)
        return false;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    GtkWidget* menu = make_surface_menu(*snapshot, [weak](std::uint64_t, std::string const& surface, app_ui::SurfaceMenuAction const& action) {
        if (auto shell = weak.lock())
            shell->perform_browser_tab_menu_action(action.owner, action.action.value_or(""), surface);
    });
    gtk_widget_set_name(menu, "velmora-browser-tab-menu");
    GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
    bool const empty = items == nullptr;
    g_list_free(items);
    if (empty) {
        // Never shown: the menu's floating reference is taken only to destroy it.
        auto const held = GObjectPtr<GtkWidget>::sink(menu);
        gtk_widget_destroy(menu);
        return false;
    }
    gtk_widget_show_all(menu);
    destroy_menu_once_closed(menu);
    gtk_menu_attach_to_widget(GTK_MENU(menu), anchor, nullptr);
    if (event)
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), anchor, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return true;
}

void GtkNyAppShell::perform_browser_tab_menu_action(std::string const& owner, std::string const& action, std::string const& id)
{
    debug("browserTabMenuAction owner=" + owner + " action=" + action + " tab=" + id);
    if (owner == "browser" && (action == "pin" || action == "unpin")) {
        toggle_browser_tab_pin(id);
    } else if (owner == "browser" && action == "copyLink") {
        auto const& tabs = m_sidebar_model.browser_tabs();
        auto tab = std::ranges::find(tabs, id, &shell::SidebarBrowserTab::id);
        if (tab == tabs.end())
            return;
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), tab->url.c_str(), -1);
        if (m_browser_view)
            m_browser_view->show_toast("ny_browser_link_copied");
    } else if (owner == "browser" && action == "openInSide") {
        if (m_browser)
            (void)m_browser->move_tab_to_side_panel(id);
    } else if (owner == "switcher" && action == "close") {
        if (m_browser)
            m_browser->close_tab(id, true);
    } else if (owner == "switcher" && (action == "closeOthers" || action == "closeAfter")) {
        std::vector<app_ui::MainAreaRow> rows;
        for (auto const& row : m_sidebar_model.main_area_rows())
            rows.push_back({ row.id, row.closable });
        auto plan = app_ui::main_area_rows_to_close(rows, id, action == "closeAfter", m_sidebar_model.selected_main_area_row_id());
        if (!plan)
            return;
        std::set<std::string> browser_tabs;
        for (auto const& tab : m_sidebar_model.browser_tabs())
            browser_tabs.insert(tab.id);
        auto callbacks = m_main_callbacks;
        for (auto const& closing : plan->close) {
            if (browser_tabs.contains(closing)) {
                if (m_browser)
                    m_browser->close_tab(closing, true);
            } else if (callbacks && callbacks->on_close) {
                callbacks->on_close(closing);
            }
        }
        if (browser_tabs.contains(plan->select)) {
            if (m_browser)
                m_browser->select_tab(plan->select);
        } else if (callbacks && callbacks->on_activate) {
            callbacks->on_activate(plan->select);
        }
    }
}

void GtkNyAppShell::toggle_browser_tab_pin(std::string const& id)
{
    auto const& tabs = m_sidebar_model.browser_tabs();
    auto tab = std::ranges::find(tabs, id, &shell::SidebarBrowserTab::id);
    if (tab == tabs.end())
        return;
    // Which way it goes is the sidebar's own pins' answer, whatever the menu's entry said.
    auto const target = bridge::browser_bookmark_normalize_url(tab->url);
    for (auto const& pin : m_shell_pins) {
        if (pin.kind != "bookmark")
            continue;
        auto const* bookmark = m_bookmarks.find(pin.key);
        if (!bookmark || bridge::browser_bookmark_normalize_url(bookmark->url) != target)
            continue;
        (void)bridge::browser_bookmarks_command(bridge::bookmark_command::SetPinned { bookmark->id, false });
        return;
    }
    if (!bridge::browser_bookmark_pin(tab->url, tab->title))
        show_pin_limit_alert();
}

}
