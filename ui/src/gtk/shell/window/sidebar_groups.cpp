// The sidebar's list of main surfaces and tab groups: one header row each, a group's page rows
// below it, collapsed and expanded by its chevron, drawn again from the list last given.

#include "shell_window.h"

#include "gtk/shell/views/shell_widgets.h"
#include "gtk/shell/views/sidebar_drag.h"
#include "gtk/shell/views/sidebar_rows.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <algorithm>
#include <set>
#include <utility>

namespace velmora::ui::gtk {

// Takes over the list of managed surfaces and what is called back for them. The callbacks are
// replaced and the tab manager is told on each call, even when the items are the same; the early
// return further down saves only the redraw.
void GtkNyAppShell::update_managed_main_surfaces(std::vector<app_ui::NyAppUIActionItem> const& items,
    std::optional<std::string> const& active_id, app_ui::ManagedMainSurfaceCallbacks callbacks)
{
    m_main_callbacks = std::make_shared<app_ui::ManagedMainSurfaceCallbacks>(std::move(callbacks));
    if (m_tabs) {
        std::vector<std::pair<std::string, std::optional<std::string>>> surfaces;
        for (auto const& item : items)
            surfaces.emplace_back(item.id, item.content_app_id);
        m_tabs->set_managed_main_surfaces(surfaces);
    }
    // Items and active id are recorded only past this point, so a list given before the sidebar's
    // box exists is not mistaken for a repeat when it is given again later.
    if (!m_sidebar_mains || (items == m_main_items && active_id == m_main_active_id))
        return;
    m_main_items = items;
    m_main_active_id = active_id;
    render_sidebar();
}

std::vector<app_ui::NyAppUIActionItem> GtkNyAppShell::sidebar_items() const
{
    // In the model's order (the user's, where groups were dragged): each tab group, and each
    // managed surface no tab stands for.
    std::vector<app_ui::NyAppUIActionItem> items;
    // Widgets and expansion state are kept by id, so an id may appear once in the list: the first
    // group with it keeps its place and later ones are skipped.
    std::set<std::string> seen;
    for (auto const& group : m_sidebar_model.app_groups()) {
        if (!seen.insert(group.app_id).second)
            continue;
        if (group.managed()) {
            // A managed group whose surface is not among the items last given is left out of the
            // list.
            if (auto item = std::ranges::find(m_main_items, group.app_id, &app_ui::NyAppUIActionItem::id); item != m_main_items.end())
                items.push_back(*item);
            continue;
        }
        app_ui::NyAppUIActionItem item;
        item.id = group.app_id;
        auto const info = bridge::get_nyapp_info(group.app_id);
        // The name and icon are asked for again on each call and become part of the item.
        // render_sidebar_mains() compares items, so a changed name or icon path is enough to have
        // that group built anew.
        item.label = info.app_name.empty() ? group.app_id : info.app_name;
        auto const icon = bridge::get_nyapp_display_icon(group.app_id);
        if (!icon.path.empty())
            item.icon_url = icon.path;
        item.content_app_id = group.app_id;
        item.shows_nyapp_tab_bar = true;
        items.push_back(std::move(item));
    }
    return items;
}

bool GtkNyAppShell::is_tab_group(std::string const& id) const
{
    // A tab's group stands in for a managed surface of the same id.
    return std::ranges::any_of(m_tab_groups, [&](auto const& tab) { return tab.app_id == id; });
}

// Stores the tab groups and the active one, and draws the list again only if either changed. Order
// counts: the same groups in another order are a change.
void GtkNyAppShell::update_sidebar_tabs(std::vector<shell::SidebarTabInput> tabs, std::optional<std::string> const& active_app_id)
{
    // Worked out before `tabs` is moved from below. A difference in any field other than these two
    // does not count as a change.
    bool const same = tabs.size() == m_tab_groups.size()
        && std::ranges::equal(tabs, m_tab_groups, [](auto const& a, auto const& b) {
               return a.app_id == b.app_id && a.aside_surface_id == b.aside_surface_id;
           });
    // No active tab leaves the selection as it was.
    auto const active = active_app_id ? active_app_id : m_tab_active_id;
    // For example, with "a" active and an unchanged list, a call without an active id resolves to
    // "a" again and ends here.
    if (same && active == m_tab_active_id)
        return;
    // Kept even while there is no list box, since render_sidebar() reads both members whenever it
    // next runs.
    m_tab_groups = std::move(tabs);
    m_tab_active_id = active;
    if (m_sidebar_mains)
        render_sidebar();
}

// Makes the one set of callbacks that the row builders share. The shell must already be owned by a
// shared_ptr: before that, weak_from_this() gives an empty pointer and the callbacks would find no
// shell.
void GtkNyAppShell::build_sidebar_row_callbacks()
{
    std::weak_ptr<GtkNyAppShell> weak = weak_from_this();
    // Wraps `work` so that it gets the live shell first and does nothing once the shell is gone.
    // It drops the result, so the callbacks that must answer something lock the weak pointer
    // themselves.
    auto with_shell = [weak](auto work) {
        return [weak, work](auto const&... args) {
            if (auto shell = weak.lock())
                work(*shell, args...);
        };
    };
    m_row_callbacks = std::make_shared<SidebarRowCallbacks const>(SidebarRowCallbacks {
        .header_clicked = with_shell([](GtkNyAppShell& shell, std::string const& id) {
            // The header of the group already shown opens or closes its pages (while the browser
            // covers the main area it brings the group back instead).
            if (auto group = shell.m_group_expansion.find(id);
                group != shell.m_group_expansion.end() && !shell.browser_tab_active() && group->second.header_clicked()) {
                // The click was spent on opening or closing the group, so its widgets are updated
                // in place and nothing is activated. A row without expansion state, such as a main
                // without pages, goes on to the activation below.
                shell.apply_group_expansion(id);
                return;
            }
            // Going back to a main gives it the area a maximised aside took.
            if (shell.on_restore_maximized_aside)
                (void)shell.on_restore_maximized_aside();
            shell.activate_sidebar_row(id);
        }),
        .chevron_clicked = with_shell([](GtkNyAppShell& shell, std::string const& id) {
            auto found = shell.m_group_expansion.find(id);
            if (found == shell.m_group_expansion.end())
                return;
            // Selecting the group opens it; the list the activation rebuilds keeps that.
            found->second.chevron_clicked([&] {
                found->second.set_active(true);
                shell.activate_sidebar_row(id);
            });
            // Looks the group up by id again instead of using `found`, because the activation may
            // have drawn the list anew and replaced or dropped the group.
            shell.apply_group_expansion(id);
        }),
        .page_clicked = with_shell([](GtkNyAppShell& shell, std::string const& id, std::string const& app_id, std::int32_t tab) {
            // Recorded before the activation, because the render reads it:
            // write_sidebar_selection() uses the page if the selected app is `id` and forgets the
            // choice otherwise. Clicking page 2 of "a" stores ("a", 2), and a render with "a"
            // selected then marks page 2.
            shell.m_sidebar_page_choice = std::pair(id, tab);
            shell.mark_group_page(id, tab);
            shell.activate_sidebar_row(id);
            if (shell.on_page_selected)
                shell.on_page_selected(app_id, tab);
        }),
        .open_menu = [weak](std::string const& id, bool tab_group, GdkEvent* event) {
            auto shell = weak.lock();
            return shell && shell->open_row_menu(id, tab_group, event);
        },
        // The close runs after the click's signal: it rebuilds this list.
        .close_clicked = with_shell([weak](GtkNyAppShell&, std::string const& id) {
            // `id` is copied and the shell locked a second time, since both the row and the shell
            // may be gone when this runs.
            run_later([weak, id] {
                if (auto shell = weak.lock())
                    shell->app_close_requested(id);
            });
        }),
        .in_rail = [weak]() -> std::optional<bool> {
            // No value means the shell is gone, which is different from a sidebar that is not a
            // rail.
            auto shell = weak.lock();
            return shell ? std::optional(shell->sidebar().state() == shell::SidebarState::rail) : std::nullopt;
        },
        .rail_header_entered = with_shell([](GtkNyAppShell& shell, std::string const& id, std::string const& app_id,
                                              std::string const& label, GtkWidget* header) {
            shell.show_rail_page_panel(id, app_id, label, header);
        }),
        .header_left = with_shell([](GtkNyAppShell& shell, std::string const& id) { shell.rail_header_left(id); }),
        .shows_page_panel = [weak](std::string const& id) {
            auto shell = weak.lock();
            return shell && shell->m_rail_panel && shell->m_rail_panel_key == id;
        },
    });
}

// Brings the header and page rows in line with sidebar_items(). Unchanged groups are lifted out of
// the box, the rest is cleared and built anew, and the kept ones are packed back in their turn.
void GtkNyAppShell::render_sidebar_mains()
{
    auto const items = sidebar_items();
    // Unchanged groups keep their widgets: the selection pass that follows marks them.
    if (items == m_rendered_items && m_stale_groups.empty())
        return;
    // Must come before the next lines: it compares with m_rendered_items and m_stale_groups, which
    // are about to be overwritten, and takes the kept widgets out of the box before the box is
    // cleared.
    auto kept = keep_unchanged_groups(items);
    m_stale_groups.clear();
    m_rendered_items = items;
    auto const& active_id = m_main_active_id;
    shell_widgets::clear_children(m_sidebar_mains);
    // These entries are plain pointers into the box just cleared. Kept groups get theirs back from
    // repack_kept_group(), rebuilt ones from build_sidebar_group().
    m_group_widgets.clear();
    auto const home_id = NyAppCore::shared().home_nyapp_id();
    // Each group drags by its header into another place of the list.
    std::vector<SidebarReorder::Entry> reorder;
    // Call it only after the group is built or packed back, as it reads the rows from
    // m_group_widgets. A main without pages has no entry there and drags its header alone.
    auto reorder_entry = [&](std::string const& id, GtkWidget* header) {
        auto const group = m_group_widgets.find(id);
        auto* source = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(header), "velmora-reorder-button"));
        reorder.push_back({ source, header, group != m_group_widgets.end() ? group->second.rows : nullptr });
    };
    for (auto const& item : items) {
        if (auto* kept_header = repack_kept_group(kept, item.id)) {
            reorder_entry(item.id, kept_header);
            continue;
        }
        bool const home = item.content_app_id && home_id == *item.content_app_id;
        auto const [header, row] = build_sidebar_header_row(item, item.active || item.id == active_id, is_tab_group(item.id), home, m_row_callbacks);
        gtk_box_pack_start(GTK_BOX(m_sidebar_mains), header, FALSE, FALSE, 0);
        // Packs the page rows straight after the header, so the two stay neighbours in the box.
        if (item.content_app_id && item.shows_nyapp_tab_bar)
            build_sidebar_group(item, row);
        reorder_entry(item.id, header);
    }
    if (m_group_reorder)
        m_group_reorder->set_entries(std::move(reorder));
    // Runs after the loop, when m_group_widgets holds the groups now listed. A group that left the
    // list loses its expansion state and starts afresh if it returns.
    std::erase_if(m_group_expansion, [&](auto const& entry) { return !m_group_widgets.contains(entry.first); });
    // This also reveals the rows and chevrons of collapsed groups; the selection step that follows
    // hides them again through apply_group_expansion(). The rail's texts are hidden after it for
    // the same reason.
    gtk_widget_show_all(m_sidebar_mains);
    shell_widgets::show_row_texts(m_sidebar_mains, m_sidebar.state() != shell::SidebarState::rail);
    end_sidebar_peek_on_clicks(m_sidebar_mains);
}

// Builds what a group has beyond its header: chevron, attention dot and page rows. The item must
// have a content_app_id, which is read here without a check, and `row` must already sit inside its
// header.
void GtkNyAppShell::build_sidebar_group(
    app_ui::NyAppUIActionItem const& item, GtkWidget* row)
{
    auto const& app_id = *item.content_app_id;
    // try_emplace leaves an existing state alone, so a group built again stays open or closed as
    // it was.
    auto& group = m_group_expansion.try_emplace(item.id, app_id).first->second;
    std::vector<bridge::TabBarItem> pages;
    bool tab_bar_visible = true;
    if (auto bar = bridge::get_tab_bar(app_id)) {
        tab_bar_visible = !bar->is_api_hidden;
        // An index the core has no item for is skipped, so there can be fewer rows than
        // items_count: three items with one missing give two rows. That is why pages are later
        // matched by page.index and not by their position.
        for (std::int32_t index = 0; index < bar->items_count; ++index)
            if (auto page = bridge::get_tab_bar_item(app_id, index))
                pages.push_back(*page);
    }
    group.apply_rows(pages.size(), tab_bar_visible);
    auto const bar = bridge::get_tab_bar(app_id);
    auto const colours = bar ? shell::sidebar_group_colours(bar->styled_mask, bar->color, bar->selected_color,
                                   bar->background_color, bar->border_style)
                             : shell::SidebarGroupColours {};

    GtkWidget* chevron = build_sidebar_group_chevron(item.id, m_row_callbacks);
    gtk_box_pack_end(GTK_BOX(row), chevron, FALSE, FALSE, 0);
    // The red dot of a collapsed group whose pages want attention.
    GtkWidget* dot = gtk_event_box_new();
    gtk_widget_set_name(dot, ("velmora-sidebar-group-dot-" + item.id).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(dot), "velmora-red-dot");
    gtk_widget_set_size_request(dot, 6, 6);
    gtk_widget_set_valign(dot, GTK_ALIGN_START);
    gtk_widget_set_margin_top(dot, 9);
    // Keeps the dot out of the show_all that ends the list's render; apply_group_expansion() alone
    // decides whether it is seen.
    gtk_widget_set_no_show_all(dot, TRUE);
    // Packed from the end after the chevron, so it stands to the chevron's left.
    gtk_box_pack_end(GTK_BOX(row), dot, FALSE, FALSE, 0);

    // The rows lie on a plate under the header, a thin line beside them, both in the mini-app's
    // own tab bar colours where it has them.
    GtkWidget* rows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(rows, ("velmora-sidebar-group-rows-" + item.id).c_str());
    gtk_style_context_add_class(gtk_widget_get_style_context(rows), "velmora-sidebar-group-rows");
    if (colours.items_area)
        shell_widgets::set_widget_css(rows, "* { background-color: " + shell::css_colour(*colours.items_area) + "; }");
    GtkWidget* attribution = gtk_event_box_new();
    gtk_widget_set_name(attribution, ("velmora-sidebar-group-attribution-" + item.id).c_str());
    gtk_widget_set_size_request(attribution, 1, -1);
    gtk_widget_set_margin_start(attribution, 12);
    gtk_widget_set_margin_top(attribution, 2);
    gtk_widget_set_margin_bottom(attribution, 2);
    shell_widgets::set_widget_css(attribution, "* { background-color: "
            + (colours.attribution ? shell::css_colour(*colours.attribution, 0.5) : std::string("alpha(@borders, 0.5)")) + "; }");
    gtk_box_pack_start(GTK_BOX(rows), attribution, FALSE, FALSE, 0);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 1);
    gtk_widget_set_margin_end(lines, 8);
    gtk_box_pack_start(GTK_BOX(rows), lines, TRUE, TRUE, 0);
    // The parent of `row` is the header that apply_group_expansion() lights.
    SidebarGroupWidgets widgets { rows, chevron, dot, false, gtk_widget_get_parent(row), {}, {} };
    for (auto const& page : pages) {
        auto const [line, accent] = build_sidebar_page_row(item.id, app_id, page, colours, m_row_callbacks);
        // One page with a badge or a red dot is enough for the whole group.
        widgets.pages_notify = widgets.pages_notify || !page.badge.empty() || page.has_red_dot;
        gtk_box_pack_start(GTK_BOX(lines), line, FALSE, FALSE, 0);
        widgets.pages.emplace_back(page.index, accent);
        if (page.selected)
            widgets.selected_page = page.index;
    }
    gtk_box_pack_start(GTK_BOX(m_sidebar_mains), rows, FALSE, FALSE, 0);
    m_group_widgets[item.id] = std::move(widgets);
}

// Shows the accent of one page and hides the others; no index hides them all. The index is stored
// even for a group that is not active, so a selection pass that keeps the marks can pass it in
// again once the group is active. With pages 0, 1 and 2 in an active group, index 1 shows the
// middle accent.
void GtkNyAppShell::mark_group_page(std::string const& id, std::optional<std::int32_t> tab_index)
{
    auto widgets = m_group_widgets.find(id);
    if (widgets == m_group_widgets.end())
        return;
    widgets->second.selected_page = tab_index;
    auto group = m_group_expansion.find(id);
    bool const active = group != m_group_expansion.end() && group->second.active();
    for (auto const& [index, accent] : widgets->second.pages)
        gtk_widget_set_visible(accent, active && tab_index == index);
}

// Carries the group's state over to its widgets. It can be repeated at will and must follow any
// change of expansion, selection or sidebar state, as the widgets do not follow by themselves.
void GtkNyAppShell::apply_group_expansion(std::string const& id)
{
    auto group = m_group_expansion.find(id);
    auto widgets = m_group_widgets.find(id);
    if (group == m_group_expansion.end() || widgets == m_group_widgets.end())
        return;
    bool const rail = m_sidebar.state() == shell::SidebarState::rail;
    // An expanded group without rows shows no plate, and in the rail the plate, chevron and dot
    // are all hidden whatever the state says. The state itself is not touched, so leaving the rail
    // can bring them back.
    gtk_widget_set_visible(widgets->second.rows, !rail && group->second.expanded() && group->second.rows() > 0);
    gtk_widget_set_visible(widgets->second.chevron, !rail && group->second.chevron_visible());
    gtk_button_set_image(GTK_BUTTON(widgets->second.chevron),
        gtk_image_new_from_icon_name(group->second.expanded() ? "pan-down-symbolic" : "pan-end-symbolic", GTK_ICON_SIZE_MENU));
    gtk_widget_set_visible(widgets->second.dot, !rail && shell::sidebar_group_dot_shown(group->second.expanded(), widgets->second.pages_notify));
    // The selected group's header is lit; an open group's header and plate read as one card.
    if (auto* header = widgets->second.header) {
        auto* style = gtk_widget_get_style_context(header);
        auto set_class = [&](char const* name, bool on) {
            if (on)
                gtk_style_context_add_class(style, name);
            else
                gtk_style_context_remove_class(style, name);
        };
        set_class("velmora-active-group", group->second.active());
        // Uses the same condition as the plate's visibility, so the header is not joined to a
        // plate that is hidden.
        set_class("velmora-expanded", !rail && group->second.expanded() && group->second.rows() > 0);
    }
}

}
