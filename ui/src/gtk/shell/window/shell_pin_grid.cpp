// The sidebar's pin grid: the shell's pins and the browser's bookmarks as tiles above the main
// surfaces, their menus, their layout in rows (one column in the rail) and the limit on pins.

#include "shell_window.h"

#include "gtk/shell/views/control_session_indicator.h"
#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_action_views.h"
#include "gtk/shell/views/sidebar_drag.h"
#include "gtk/shell/views/sidebar_toast.h"
#include "gtk/shell/views/update_notice_views.h"
#include "gtk/browser/docked_browser.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"
#include "gtk/common/pictures/picture_loader.h"
#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/nyapp/aside_tab_bar_view.h"
#include "gtk/nyapp/native_bridge.h"
#include "gtk/nyapp/navigation_toolbar.h"
#include "gtk/nyapp/nyapp_gtk.h"
#include "gtk/terminal/terminal_view.h"

#include <velmora/bridge/app_events.h>
#include <velmora/platform/person_launch.h>
#include <velmora/bridge/bookmark_exports.h>
#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/settings.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/log/plain.h>
#include <velmora/shell/window_state.h>
#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/host_theme.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>
#include <velmora/ui/nyapp/pages/entry_points.h>
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/tab_manager.h>
#include <velmora/ui/shell/host_chrome_sync.h>
#include <velmora/ui/shell/sidebar_peek.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

void GtkNyAppShell::update_shell_pins(std::vector<shell::ShellPinItem> pins)
{
    if (!m_sidebar_pins || pins == m_shell_pins)
        return;
    m_shell_pins = std::move(pins);
    render_pin_tiles();
}

namespace {

bool pins_bookmark(std::vector<shell::ShellPinItem> const& pins, std::string const& id)
{
    return std::ranges::any_of(pins, [&](auto const& pin) { return pin.kind == "bookmark" && pin.key == id; });
}

// The sidebar shows pinned bookmarks only, and a copy of the whole store was its size again:
// 15 MB more for a store of long addresses.
void keep_pinned(shell::SidebarBookmarksSnapshot& bookmarks, std::vector<shell::ShellPinItem> const& pins)
{
    std::erase_if(bookmarks.entries, [&](auto const& bookmark) { return !pins_bookmark(pins, bookmark.id); });
}

}

void GtkNyAppShell::read_bookmarks()
{
    m_bookmarks = bridge::browser_bookmarks_snapshot().value_or(shell::SidebarBookmarksSnapshot {});
    m_bookmarks_read = true;
    keep_pinned(m_bookmarks, m_shell_pins);
}

void GtkNyAppShell::bookmarks_changed(platform::BookmarksChange const& change)
{
    // A store of tens of thousands is read whole on this thread only for a change that names no
    // parts; a copy not read yet has nothing to mend.
    if (m_bookmarks_read && !m_bookmarks.apply(change))
        read_bookmarks();
    else if (m_bookmarks_read)
        keep_pinned(m_bookmarks, m_shell_pins);
    auto const pinned = [&](std::string const& id) { return pins_bookmark(m_shell_pins, id); };
    // The tiles show pinned bookmarks only.
    bool const tiles = change.whole || change.groups || change.favicon || std::ranges::any_of(change.removed, pinned)
        || std::ranges::any_of(change.entries, [&](auto const& entry) { return pinned(entry.id); });
    if (m_sidebar_pins && tiles)
        render_pin_tiles();
    if (m_browser)
        m_browser->refresh_page_save_buttons();
}

void GtkNyAppShell::render_pin_tiles()
{
    // A bookmark pinned a moment ago may not be in the copy of the store yet: its pin can come
    // before the change that adds it.
    if (!m_bookmarks_read
        || std::ranges::any_of(m_shell_pins, [&](auto const& pin) { return pin.kind == "bookmark" && !m_bookmarks.find(pin.key); }))
        read_bookmarks();
    shell_widgets::clear_children(m_sidebar_pins);
    m_pin_tiles.clear();
    m_bookmark_dots.clear();
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    for (auto const& pin : m_shell_pins)
        if (pin.kind == "bookmark")
            if (auto const* bookmark = m_bookmarks.find(pin.key))
                add_bookmark_tile(*bookmark);
    for (auto const& app_id : shell::pinned_nyapp_ids(m_shell_pins)) {
        GtkWidget* tile = gtk_button_new();
        gtk_widget_set_name(tile, ("velmora-sidebar-pin-nyapp:" + app_id).c_str());
        gtk_button_set_relief(GTK_BUTTON(tile), GTK_RELIEF_NONE);
        gtk_widget_set_size_request(tile, int(shell::PIN_TILE_SIZE), int(shell::PIN_TILE_SIZE));
        auto const info = bridge::get_nyapp_info(app_id);
        shell_widgets::set_sidebar_tooltip(tile, info.app_name.empty() ? app_id : info.app_name);
        auto const icon = bridge::get_nyapp_display_icon(app_id);
        gtk_container_add(GTK_CONTAINER(tile), icons::nyapp_icon(icon.path, icon.product, 22));
        shell_widgets::on_clicked(tile, weak, [app_id](GtkNyAppShell& shell) {
            // A main surface that shows the mini-app already comes to the front as its row
            // would bring it.
            auto shown = std::ranges::find_if(shell.m_main_items,
                [&](auto const& item) { return item.id == app_id || item.content_app_id == app_id; });
            shell.leave_browser();
            if (shown != shell.m_main_items.end() && shell.m_main_callbacks && shell.m_main_callbacks->on_activate) {
                run_later([callbacks = shell.m_main_callbacks, id = shown->id] {
                    if (callbacks->on_activate)
                        callbacks->on_activate(id);
                });
            } else {
                (void)bridge::shell_open_nyapp_main(app_id);
            }
        });
        // The menu's one item unpins; the tile goes when the core reports the new pins.
        g_signal_connect_data(tile, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
            if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
                return FALSE;
            GtkWidget* menu = gtk_menu_new();
            GtkWidget* unpin = gtk_menu_item_new_with_label(l10n::text("ny_browser_unpin").c_str());
            g_signal_connect_data(unpin, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer id) {
                (void)bridge::shell_set_pinned("nyapp", *static_cast<std::string*>(id), false);
            }),
                new std::string(*static_cast<std::string*>(data)), [](gpointer id, GClosure*) { delete static_cast<std::string*>(id); },
                GConnectFlags(0));
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), unpin);
            gtk_widget_show_all(menu);
            gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
            gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
            return TRUE;
        }),
            new std::string(app_id), [](gpointer id, GClosure*) { delete static_cast<std::string*>(id); }, GConnectFlags(0));
        gtk_layout_put(GTK_LAYOUT(m_sidebar_pins), tile, 0, 0);
        m_pin_tiles.emplace("nyapp:" + app_id, tile);
    }
    gtk_widget_show_all(m_sidebar_pins);
    render_sidebar();
}

void GtkNyAppShell::mark_bookmark_tiles()
{
    auto const& shown = m_browser_shown_tab_id;
    for (auto const& [id, dot] : m_bookmark_dots) {
        auto const* bookmark = m_bookmarks.find(id);
        auto tile = m_pin_tiles.find(id);
        if (!bookmark || tile == m_pin_tiles.end())
            continue;
        // The tab whose page is the bookmark's, as the core compares addresses.
        auto const open = shell::bookmark_open_tab(bookmark->url, m_browser_tab_urls, shown, bridge::browser_bookmark_normalize_url);
        auto const marks = shell::bookmark_tile_marks(open, shown);
        gtk_widget_set_visible(dot, marks.dot);
        auto* style = gtk_widget_get_style_context(tile->second);
        if (marks.ring)
            gtk_style_context_add_class(style, "velmora-bookmark-focused");
        else
            gtk_style_context_remove_class(style, "velmora-bookmark-focused");
    }
}

namespace {

// The desktop's symbolic icons that stand for the menu's own artwork, by title key: names the
// desktop's icon theme has, since a missing one is drawn as the toolkit's broken-image mark.
// Unpin shows the pin it takes away, as Pin shows the pin it adds.
char const* tile_item_icon(std::string const& key)
{
    static std::map<std::string, char const*> const icons = {
        { "ny_browser_unpin", "view-pin-symbolic" },
        { "ny_browser_copy_link", "insert-link-symbolic" },
        { "ny_browser_open_in_system_browser", "web-browser-symbolic" },
        { "ny_browser_remove_bookmark", "starred-symbolic" },
        { "ny_common_close", "window-close-symbolic" },
        { "ny_browser_close_other_tabs", "edit-delete-symbolic" },
        { "ny_browser_close_tabs_below", "go-bottom-symbolic" },
        { "ny_browser_manage_bookmarks", "user-bookmarks-symbolic" },
        { "ny_browser_manage_pinned_sites", "user-bookmarks-symbolic" },
    };
    auto found = icons.find(key);
    return found == icons.end() ? nullptr : found->second;
}

// A bookmark tile's menu entry, its 16-point icon and title, and what it does.
void append_tile_item(GtkWidget* menu, std::string const& key, std::function<void()> action)
{
    GtkWidget* row = gtk_menu_item_new();
    gtk_widget_set_name(row, ("velmora-pin-menu-" + key).c_str());
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    if (char const* icon = tile_item_icon(key)) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
        gtk_image_set_pixel_size(GTK_IMAGE(image), 16);
        gtk_box_pack_start(GTK_BOX(line), image, FALSE, FALSE, 0);
    }
    GtkWidget* title = gtk_label_new(l10n::text(key).c_str());
    gtk_label_set_xalign(GTK_LABEL(title), 0);
    gtk_box_pack_start(GTK_BOX(line), title, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(row), line);
    g_signal_connect_data(row, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
    }),
        new std::function<void()>(std::move(action)), [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
}

}

void GtkNyAppShell::add_bookmark_tile(shell::SidebarBookmark const& bookmark)
{
    GtkWidget* tile = gtk_button_new();
    gtk_widget_set_name(tile, ("velmora-sidebar-pin-bookmark:" + bookmark.id).c_str());
    gtk_button_set_relief(GTK_BUTTON(tile), GTK_RELIEF_NONE);
    gtk_style_context_add_class(gtk_widget_get_style_context(tile), "velmora-bookmark-tile");
    shell_widgets::set_sidebar_tooltip(tile, std::string(shell::bookmark_shown_title(bookmark.title, bookmark.url)));
    // The favicon the core keeps for the page, else the first letter of its name; a favicon the
    // core has yet to fetch shows on a later render.
    auto const favicon = bridge::browser_bookmark_favicon_path(bookmark.url);
    GtkWidget* face = gtk_overlay_new();
    GtkWidget* letter = gtk_label_new(shell::bookmark_tile_letter(bookmark.title, bookmark.url).c_str());
    gtk_widget_set_name(letter, "velmora-bookmark-letter");
    gtk_style_context_add_class(gtk_widget_get_style_context(letter), "velmora-bookmark-letter");
    gtk_container_add(GTK_CONTAINER(face), letter);
    // The favicon, read and decoded off the main thread, in the letter's place once it came.
    if (!favicon.empty())
        web_picture_file_later(favicon, 18, face, [](GtkWidget* face, GObjectPtr<GdkPixbuf> pixbuf) {
            if (!pixbuf)
                return;
            if (auto* shown = gtk_bin_get_child(GTK_BIN(face)))
                gtk_widget_destroy(shown);
            GtkWidget* image = gtk_image_new_from_pixbuf(pixbuf.get());
            gtk_widget_set_name(image, "velmora-bookmark-favicon");
            gtk_container_add(GTK_CONTAINER(face), image);
            gtk_widget_show(image);
        }, PictureAsker::browser());
    // The dot under the icon of a bookmark open in a tab the browser does not show.
    GtkWidget* dot = gtk_event_box_new();
    gtk_widget_set_name(dot, ("velmora-bookmark-open-dot:" + bookmark.id).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(dot), "velmora-bookmark-open-dot");
    gtk_widget_set_size_request(dot, 4, 4);
    gtk_widget_set_halign(dot, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(dot, GTK_ALIGN_END);
    gtk_widget_set_no_show_all(dot, TRUE);
    gtk_overlay_add_overlay(GTK_OVERLAY(face), dot);
    gtk_container_add(GTK_CONTAINER(tile), face);
    m_bookmark_dots[bookmark.id] = dot;
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    shell_widgets::on_clicked(tile, weak, [url = bookmark.url](GtkNyAppShell& shell) {
        // The tab that shows the bookmark comes forward, else a new tab opens it.
        if (shell.m_browser)
            shell.m_browser->open_bookmark(url);
        shell.end_sidebar_peek();
    });
    struct Tile {
        std::weak_ptr<GtkNyAppShell> shell;
        shell::SidebarBookmark bookmark;
    };
    g_signal_connect_data(tile, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer data) -> gboolean {
        if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_SECONDARY)
            return FALSE;
        auto const& tile = *static_cast<Tile*>(data);
        GtkWidget* menu = gtk_menu_new();
        gtk_widget_set_name(menu, "velmora-sidebar-pin-menu");
        auto const id = tile.bookmark.id;
        auto const url = tile.bookmark.url;
        // The core saves the store and reports the new pins, which take the tile away.
        append_tile_item(menu, "ny_browser_unpin", [id] {
            (void)bridge::browser_bookmarks_command(bridge::bookmark_command::SetPinned { id, false });
        });
        append_tile_item(menu, "ny_browser_copy_link", [url, weak = tile.shell] {
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), url.c_str(), -1);
            // Over the sidebar's list, which the tiles scroll in; no notice while it is off screen.
            if (auto live = weak.lock(); live && live->m_sidebar_list)
                show_sidebar_toast(gtk_widget_get_ancestor(live->m_sidebar_list, GTK_TYPE_SCROLLED_WINDOW), l10n::text("ny_browser_link_copied"));
        });
        append_tile_item(menu, "ny_browser_open_in_system_browser", [url] { (void)platform::launch_uri_for_person(url.c_str(), nullptr); });
        bool const bookmarks = bridge::browser_bookmarks_enabled();
        if (bookmarks) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            append_tile_item(menu, "ny_browser_remove_bookmark", [url] { (void)bridge::browser_bookmark_remove_by_url(url); });
        }
        auto shell = tile.shell.lock();
        // The tab the bookmark is open in (the one the browser shows when that is one of them)
        // closes from here, and so do the other tabs or those below it.
        auto const open = shell
            ? shell::bookmark_open_tab(url, shell->m_browser_tab_urls, shell->m_browser_shown_tab_id, bridge::browser_bookmark_normalize_url)
            : std::nullopt;
        if (open) {
            auto const& tabs = shell->m_browser_tab_urls;
            auto const count = tabs.size();
            auto const position = std::size_t(std::ranges::find(tabs, *open, &std::pair<std::string, std::string>::first) - tabs.begin());
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            append_tile_item(menu, "ny_common_close", [weak = tile.shell, tab = *open] {
                if (auto live = weak.lock(); live && live->m_browser)
                    live->m_browser->close_tab(tab, true);
            });
            if (count >= 2)
                append_tile_item(menu, "ny_browser_close_other_tabs", [weak = tile.shell, tab = *open] {
                    if (auto live = weak.lock())
                        live->close_main_area_rows(tab, false);
                });
            if (position + 1 < count)
                append_tile_item(menu, "ny_browser_close_tabs_below", [weak = tile.shell, tab = *open] {
                    if (auto live = weak.lock())
                        live->close_main_area_rows(tab, true);
                });
        }
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
        append_tile_item(menu, bookmarks ? "ny_browser_manage_bookmarks" : "ny_browser_manage_pinned_sites", [weak = tile.shell] {
            if (auto live = weak.lock(); live && live->m_browser)
                live->m_browser->bookmarks_clicked();
        });
        gtk_widget_show_all(menu);
        gtk_menu_attach_to_widget(GTK_MENU(menu), widget, nullptr);
        destroy_menu_once_closed(menu);
        gtk_menu_popup_at_pointer(GTK_MENU(menu), reinterpret_cast<GdkEvent*>(event));
        return TRUE;
    }),
        new Tile { weak, bookmark }, [](gpointer data, GClosure*) { delete static_cast<Tile*>(data); }, GConnectFlags(0));
    gtk_layout_put(GTK_LAYOUT(m_sidebar_pins), tile, 0, 0);
    m_pin_tiles.emplace(shell::pin_tile_key({ "bookmark", bookmark.id }), tile);
}

std::optional<double> GtkNyAppShell::pin_grid_width() const
{
    // The grid's own width once it has one; before its first allocation, the sidebar's.
    int const allocated = m_sidebar_pins ? gtk_widget_get_allocated_width(m_sidebar_pins) : 0;
    if (allocated > 1)
        return double(allocated);
    double const shown = m_sidebar.shown_width();
    return shown > 0 ? std::optional(shown) : std::nullopt;
}

void GtkNyAppShell::watch_pin_grid_width()
{
    // A sidebar dragged narrower or wider holds fewer or more tiles in a row: the grid is laid
    // out again once the allocation is over.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    g_signal_connect_data(m_sidebar_pins, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
        auto const& weak = *static_cast<std::weak_ptr<GtkNyAppShell>*>(data);
        auto shell = weak.lock();
        if (!shell || shell->m_sidebar.state() == shell::SidebarState::rail
            || shell::pin_grid_columns(double(allocation->width)) == shell->m_pin_grid_columns)
            return;
        run_later([weak] {
            if (auto shell = weak.lock())
                shell->layout_pin_tiles();
        });
    }),
        new std::weak_ptr<GtkNyAppShell>(weak), [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<GtkNyAppShell>*>(data); },
        GConnectFlags(0));
}

void GtkNyAppShell::layout_pin_tiles()
{
    if (!m_sidebar_pins)
        return;
    auto const has_tile = [&](shell::ShellPinItem const& pin) { return m_pin_tiles.contains(shell::pin_tile_key(pin)); };
    double end = shell::SIDEBAR_LIST_TOP;
    std::size_t placed = 0;
    // The tiles drag into another place among them, in the order they are laid out.
    std::vector<SidebarReorder::Entry> reorder;
    if (m_sidebar.state() == shell::SidebarState::rail) {
        // One 32-point button under the other, 6 apart, centred in the rail.
        shell::SidebarRailInput input;
        for (auto const& pin : m_shell_pins)
            if (has_tile(pin))
                input.pins.push_back(pin);
        for (auto const& bookmark : m_bookmarks.entries)
            input.bookmarks.push_back({ bookmark.id, bookmark.title, bookmark.url, std::nullopt });
        int const leading = std::max(0, (int(m_sidebar.shown_width()) - shell_widgets::RAIL_BUTTON_SIZE) / 2);
        for (auto const& entry : shell::plan_sidebar_rail(shell::SidebarModel {}, input).column) {
            // A bookmark's tile goes by the bookmark's id alone.
            auto const key = entry.kind == shell::RailEntryKind::pinned_bookmark
                ? entry.key.substr(std::string_view("pin-bookmark:").size())
                : entry.key.substr(std::string_view("pin-").size());
            auto tile = m_pin_tiles.find(key);
            if (tile == m_pin_tiles.end())
                continue;
            gtk_widget_set_size_request(tile->second, shell_widgets::RAIL_BUTTON_SIZE, shell_widgets::RAIL_BUTTON_SIZE);
            gtk_layout_move(GTK_LAYOUT(m_sidebar_pins), tile->second, leading, int(end));
            reorder.push_back({ tile->second, tile->second, nullptr });
            end += shell_widgets::RAIL_BUTTON_SIZE + 6;
            ++placed;
        }
    } else {
        auto const plan = shell::plan_pin_grid(m_shell_pins, shell::SIDEBAR_LIST_TOP, has_tile, pin_grid_width());
        m_pin_grid_columns = shell::pin_grid_columns(pin_grid_width());
        for (auto const& cell : plan.cells) {
            GtkWidget* tile = m_pin_tiles.at(cell.tile_key);
            gtk_widget_set_size_request(tile, int(shell::PIN_TILE_SIZE), int(shell::PIN_TILE_SIZE));
            gtk_layout_move(GTK_LAYOUT(m_sidebar_pins), tile, int(cell.leading), int(cell.top));
            reorder.push_back({ tile, tile, nullptr });
        }
        placed = plan.cells.size();
        end = plan.end;
    }
    gtk_widget_set_size_request(m_sidebar_pins, -1, placed ? int(end) : 0);
    gtk_widget_set_visible(m_sidebar_pins, placed > 0);
    if (m_pin_reorder)
        m_pin_reorder->set_entries(std::move(reorder));
}

void GtkNyAppShell::show_pin_limit_alert()
{
    GtkWidget* alert = gtk_message_dialog_new(m_window, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        GTK_MESSAGE_INFO, GTK_BUTTONS_NONE, "%s", l10n::text("ny_shell_pin_limit_title").c_str());
    gtk_widget_set_name(alert, "velmora-pin-limit-alert");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(alert), "%s", l10n::text("ny_shell_pin_limit_message").c_str());
    gtk_dialog_add_button(GTK_DIALOG(alert), l10n::text("ny_common_ok").c_str(), GTK_RESPONSE_OK);
    g_signal_connect(alert, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show(alert);
}

}
