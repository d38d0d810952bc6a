// What a sidebar row does when chosen: its activation, its menu (the declared user interface's,
// else the group's own) and the in-place rename of its title.

#include "shell_window.h"

#include "gtk/common/core/main_loop.h"
#include "gtk/common/widgets/menu_popup.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/bridge/shell_exports.h>
#include <velmora/bridge/surface_exports.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>
#include <velmora/ui/desktop/l10n.h>

#include <algorithm>

namespace velmora::ui::gtk {

// Returns true once a menu has been handled or shown. A tab group's row skips the declared
// interface and goes straight to the group's own menu; another row gets there only when the
// callback is missing or answers false. The event may be null, in which case
// show_sidebar_group_menu places its menu by the row instead of the pointer.
bool GtkNyAppShell::open_row_menu(std::string const& id, bool tab_group, GdkEvent* event)
{
    // The declared user interface's menu for its own rows comes first.
    if (!tab_group && m_main_callbacks && m_main_callbacks->on_context_menu && m_main_callbacks->on_context_menu(id))
        return true;
    return show_sidebar_group_menu(id, event);
}

// Builds a fresh menu at each call from the state read now, so nothing here has to be kept up to
// date. Returns false before any widget is made when the row is not rendered, has no content app
// or has no widgets in m_group_widgets. That last test also lets the lookup near the end use its
// result without checking it again.
bool GtkNyAppShell::show_sidebar_group_menu(std::string const& id, GdkEvent* event)
{
    auto item = std::ranges::find(m_rendered_items, id, &app_ui::NyAppUIActionItem::id);
    if (item == m_rendered_items.end() || !item->content_app_id || !m_group_widgets.contains(id))
        return false;
    auto const app_id = *item->content_app_id;
    auto const info = bridge::get_nyapp_info(app_id);
    bool const home = NyAppCore::shared().home_nyapp_id() == app_id;
    bool const pinned = bridge::shell_is_pinned("nyapp", app_id);
    auto const entries = shell::sidebar_group_menu(
        shell::sidebar_group_menu_title(app_id, info.app_name, info.version, info.release_type), home, pinned,
        MoreActionSnapshot::load(app_id));
    GtkWidget* menu = gtk_menu_new();
    gtk_widget_set_name(menu, ("velmora-sidebar-group-menu-" + id).c_str());
    // The commands hold the shell weakly: a menu still open must not keep the shell alive, and a
    // command run after the shell has gone does nothing.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    for (auto const& entry : entries) {
        using K = shell::SidebarGroupMenuItem::Kind;
        if (entry.kind == K::separator) {
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
            continue;
        }
        // Titles and "more" entries carry text that is shown as it stands; the other entries carry
        // a key that l10n::text turns into the label.
        bool const own_text = entry.kind == K::title || entry.kind == K::more;
        GtkWidget* row = gtk_menu_item_new_with_label(own_text ? entry.text.c_str() : l10n::text(entry.text).c_str());
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), row);
        if (entry.kind == K::title) {
            gtk_style_context_add_class(gtk_widget_get_style_context(row), "velmora-menu-heading");
            // The heading cannot be chosen, and the loop moves on before a command is made for it.
            gtk_widget_set_sensitive(row, FALSE);
            continue;
        }
        // The command outlives this call, so it lives on the heap and captures copies. The
        // signal's closure owns it and deletes it when the handler goes away with its menu item.
        auto* command = new std::function<void()>([weak, app_id, entry, pinned] {
            auto shell = weak.lock();
            if (!shell)
                return;
            switch (entry.kind) {
            // The new state is the opposite of the one the menu was built with: a menu opened on a
            // pinned group sends false, even if the pin changed while it was open. A result of -1
            // brings up the pin limit alert.
            case K::toggle_pin:
                if (bridge::shell_set_pinned("nyapp", app_id, !pinned) == -1)
                    shell->show_pin_limit_alert();
                break;
            case K::open_in_side:
                (void)bridge::demote_main_nyapp_to_aside(app_id, "");
                break;
            case K::more:
                report_more_action(app_id, entry.payload);
                break;
            // A kind without a case of its own is sent on with its payload, so a kind added to the
            // enum ends up here unless it gets a case.
            default:
                if (shell->on_capsule_command)
                    shell->on_capsule_command(app_id, entry.payload);
                break;
            }
        });
        g_signal_connect_data(row, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
            (*static_cast<std::function<void()>*>(data))();
        }),
            command, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    }
    gtk_widget_show_all(menu);
    auto row = std::ranges::find_if(m_group_widgets, [&](auto const& entry) { return entry.first == id; });
    gtk_menu_attach_to_widget(GTK_MENU(menu), row->second.chevron, nullptr);
    // The menu goes once it has closed.
    destroy_menu_once_closed(menu);
    // With an event the menu opens at the pointer; without one its top left corner meets the
    // bottom left corner of the row's header.
    if (event)
        gtk_menu_popup_at_pointer(GTK_MENU(menu), event);
    else
        gtk_menu_popup_at_widget(GTK_MENU(menu), row->second.header, GDK_GRAVITY_SOUTH_WEST, GDK_GRAVITY_NORTH_WEST, nullptr);
    return true;
}

void GtkNyAppShell::activate_sidebar_row(std::string const& id)
{
    // The browser is left at once, while the activation itself waits for the main loop.
    leave_browser();
    // After the click's signal: the activation rebuilds the list the click came from.
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    run_later([weak, id] {
        auto shell = weak.lock();
        if (!shell)
            return;
        // A tab group with an aside surface activates that surface, provided a handler for it is
        // set; otherwise the group is selected by its id. Other rows go to the declared
        // interface's callback.
        if (shell->is_tab_group(id)) {
            auto tab = std::ranges::find(shell->m_tab_groups, id, &shell::SidebarTabInput::app_id);
            if (tab != shell->m_tab_groups.end() && tab->aside_surface_id && shell->on_aside_activate_requested)
                shell->on_aside_activate_requested(*tab->aside_surface_id);
            else if (shell->on_tab_group_selected)
                shell->on_tab_group_selected(id);
        } else if (shell->m_main_callbacks && shell->m_main_callbacks->on_activate) {
            shell->m_main_callbacks->on_activate(id);
        }
    });
}

// Swaps the row's button for a text entry in the same box. The button is found by its widget name,
// so that name must stay in step with the code that builds the list. Nothing happens for an
// unknown id or a missing list.
void GtkNyAppShell::begin_managed_rename(std::string const& surface_id)
{
    auto item = std::ranges::find(m_main_items, surface_id, &app_ui::NyAppUIActionItem::id);
    if (item == m_main_items.end() || !m_sidebar_mains)
        return;
    auto const name = "velmora-sidebar-main-" + surface_id;
    // Each row's button sits in its header, one level under the list.
    GtkWidget* button = nullptr;
    // gtk_container_get_children returns a new list of borrowed widgets: the list is freed here,
    // the widgets are not.
    GList* headers = gtk_container_get_children(GTK_CONTAINER(m_sidebar_mains));
    for (GList* header = headers; header && !button; header = header->next) {
        GtkWidget* row = GTK_IS_BIN(header->data) ? gtk_bin_get_child(GTK_BIN(header->data)) : nullptr;
        if (!row || !GTK_IS_CONTAINER(row))
            continue;
        GList* cells = gtk_container_get_children(GTK_CONTAINER(row));
        for (GList* cell = cells; cell && !button; cell = cell->next)
            if (name == gtk_widget_get_name(GTK_WIDGET(cell->data)))
                button = GTK_WIDGET(cell->data);
        g_list_free(cells);
    }
    g_list_free(headers);
    // A hidden button means that a rename of this row is already under way, so no second entry is
    // added beside the first.
    if (!button || !gtk_widget_get_visible(button))
        return;
    GtkWidget* row = gtk_widget_get_parent(button);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, ("velmora-sidebar-main-rename-" + surface_id).c_str());
    gtk_entry_set_text(GTK_ENTRY(entry), item->label.c_str());
    gtk_box_pack_start(GTK_BOX(row), entry, TRUE, TRUE, 0);
    gtk_box_reorder_child(GTK_BOX(row), entry, 0);
    gtk_widget_hide(button);
    gtk_widget_show(entry);
    gtk_widget_grab_focus(entry);

    // The entry ends once, whichever way: the row's button comes back, and a new title goes to
    // the callback after the entry's signal (the callback rebuilds the list).
    struct Rename {
        // Weak, as the entry may outlast the shell; the title is then dropped.
        std::weak_ptr<GtkNyAppShell> shell;
        std::string id;
        // The row may go (the list rebuilt) with the entry still up: the button is watched.
        GObjectWatch<GtkWidget> button;
        // Destroying a focused entry sends it a focus-out, which calls end again after Enter or
        // Escape already has. This flag makes the second call return at once.
        bool ended = false;
    };
    auto* rename = new Rename { weak_from_this(), surface_id };
    rename->button = button;
    g_object_set_data_full(G_OBJECT(entry), "velmora-rename", rename, [](gpointer data) { delete static_cast<Rename*>(data); });
    static constexpr auto end = [](GtkWidget* entry, bool commit) {
        auto* rename = static_cast<Rename*>(g_object_get_data(G_OBJECT(entry), "velmora-rename"));
        if (!rename || rename->ended)
            return;
        rename->ended = true;
        // No value means cancelled. A committed empty text is still a value and reaches on_rename
        // as an empty title.
        std::optional<std::string> title;
        if (commit)
            title = gtk_entry_get_text(GTK_ENTRY(entry));
        if (rename->button)
            gtk_widget_show(rename->button);
        // The entry cannot be destroyed inside its own signal, so the work is deferred, with a
        // reference that keeps the entry valid until then. The title was copied above because the
        // entry's text goes with it.
        run_later([shell = rename->shell, id = rename->id, title, entry = GObjectPtr<GtkWidget>::ref(entry)]() mutable {
            // The entry is let go as soon as it is destroyed, before the rename is told.
            gtk_widget_destroy(entry.get());
            entry.reset();
            auto shown = shell.lock();
            if (title && shown && shown->m_main_callbacks && shown->m_main_callbacks->on_rename)
                shown->m_main_callbacks->on_rename(id, *title);
        });
    };
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* entry, gpointer) { end(GTK_WIDGET(entry), true); }), nullptr);
    g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget* entry, GdkEventKey* event, gpointer) -> gboolean {
        // Other keys return FALSE and reach the entry's own editing.
        if (event->keyval != GDK_KEY_Escape)
            return FALSE;
        end(entry, false);
        return TRUE;
    }), nullptr);
    // Losing the focus cancels, so Enter is the one way to commit. FALSE lets the entry's own
    // focus handling run as well.
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(+[](GtkWidget* entry, GdkEvent*, gpointer) -> gboolean {
        end(entry, false);
        return FALSE;
    }), nullptr);
}

}
