/*
 * Lets the entries of a GTK list be reordered by dragging, with a line drawn at the place where
 * the entry would land. The constructor makes the list a drop target and set_entries makes each
 * entry's source draggable; the signal handlers meet in one shared state. Drag begin records the
 * source, motion turns the pointer into a slot and its line, and the draw handler paints that line
 * over the list. The drop works out both positions afresh and hands them to the owner's callback
 * from a later run of the main loop. Nothing here changes the order of the entries itself: the
 * owner does, then passes the new list to set_entries.
 */
#include "sidebar_drag.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::ui::gtk {

namespace sidebar_reorder {

// Half the gap between two entries, where the line sits.
constexpr double COLUMN_GAP = 1;
constexpr double GRID_GAP = 2.5;
constexpr double LINE_WIDTH = 2;

struct Extent {
    double x = 0, y = 0, width = 0, height = 0;
};

}

// Owned by the reorder through a shared pointer, while signal closures and the delayed move hold
// it weakly. Once the reorder is destroyed the handlers still connected find nothing and return.
struct SidebarReorder::State {
    using Extent = sidebar_reorder::Extent;
    static constexpr double COLUMN_GAP = sidebar_reorder::COLUMN_GAP;
    static constexpr double GRID_GAP = sidebar_reorder::GRID_GAP;
    static constexpr double LINE_WIDTH = sidebar_reorder::LINE_WIDTH;

    GtkWidget* list = nullptr;
    std::string target;
    Layout layout = Layout::column;
    std::function<void(std::size_t, std::size_t)> on_move;
    // In list order. Both numbers given to on_move count in this vector, entries that are not on
    // screen included.
    std::vector<Entry> entries;
    // The source of the entry being dragged, from the drag's start to its end; the toolkit
    // clears it when a render takes the source away during the drag.
    GObjectWatch<GtkWidget> dragged;
    // The entry before which the dragged one would land, or one past an entry for the place after
    // it. Empty while no line shows.
    std::optional<std::size_t> slot;
    // The line the slot shows, in the list's coordinates.
    Extent line;

    GdkAtom atom() const { return gdk_atom_intern(target.c_str(), FALSE); }

    std::optional<Extent> extent_of(Entry const& entry) const
    {
        // An entry that is not mapped has no place on screen, so it takes no part in finding the
        // slot.
        if (!entry.first || !gtk_widget_get_mapped(entry.first))
            return std::nullopt;
        int x = 0, y = 0;
        if (!gtk_widget_translate_coordinates(entry.first, list, 0, 0, &x, &y))
            return std::nullopt;
        // An entry may span several widgets: its height runs from the top of the first to the
        // bottom of the last, its width is that of the first. With the last one unmapped the first
        // stands for the whole.
        GtkWidget* last = entry.last && gtk_widget_get_mapped(entry.last) ? entry.last : entry.first;
        int bottom_x = 0, bottom_y = 0;
        if (!gtk_widget_translate_coordinates(last, list, 0, gtk_widget_get_allocated_height(last), &bottom_x, &bottom_y))
            bottom_y = y + gtk_widget_get_allocated_height(entry.first);
        return Extent { double(x), double(y), double(gtk_widget_get_allocated_width(entry.first)), double(std::max(bottom_y - y, 0)) };
    }

    // The slot under the pointer, and the line that shows it.
    std::optional<std::pair<std::size_t, Extent>> slot_at(double px, double py) const
    {
        std::vector<std::pair<std::size_t, Extent>> shown;
        // The original index is kept beside the extent, so skipping unmapped entries does not
        // shift the slot numbers.
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (auto extent = extent_of(entries[i]))
                shown.emplace_back(i, *extent);
        if (shown.empty())
            return std::nullopt;
        // A grid whose shown tiles share one left edge, a single tile included, is treated as a
        // column and gets a horizontal line.
        double const list_width = gtk_widget_get_allocated_width(list);
        bool const column = layout == Layout::column
            || std::ranges::all_of(shown, [&](auto const& entry) { return std::abs(entry.second.x - shown.front().second.x) < 1; });
        double const list_height = gtk_widget_get_allocated_height(list);
        // The line stays inside the list, which clips what it draws.
        auto const across = [&](double y) {
            return Extent { 0, std::clamp(y - LINE_WIDTH / 2, 0.0, std::max(list_height - LINE_WIDTH, 0.0)), list_width, LINE_WIDTH };
        };
        auto const between = [&](double x, Extent const& row) {
            return Extent { std::clamp(x - LINE_WIDTH / 2, 0.0, std::max(list_width - LINE_WIDTH, 0.0)), row.y, LINE_WIDTH, row.height };
        };
        // The first entry whose middle lies below the pointer gives the slot. With entries 30 high
        // at y 0 and 32, a pointer at y 40 is past the middle 15 but above 47: slot 1, its line
        // centred on 31 and so filling the gap from 30 to 32.
        if (column) {
            for (auto const& [index, extent] : shown)
                if (py < extent.y + extent.height / 2)
                    return std::pair { index, across(extent.y - COLUMN_GAP) };
            auto const& [index, extent] = shown.back();
            return std::pair { index + 1, across(extent.y + extent.height + COLUMN_GAP) };
        }
        // The row whose middle is nearest the pointer, then the tile it lies left of.
        double best = std::numeric_limits<double>::max();
        double row_top = 0;
        for (auto const& [index, extent] : shown)
            if (double distance = std::abs(py - (extent.y + extent.height / 2)); distance < best) {
                best = distance;
                row_top = extent.y;
            }
        // The row is found by its top edge, within one unit. With tiles 60 wide at x 0 and 65, a
        // pointer at x 80 is right of the middle 30 but left of 95: slot 1, its line centred on
        // 62.5.
        std::optional<std::pair<std::size_t, Extent>> last;
        for (auto const& [index, extent] : shown) {
            if (std::abs(extent.y - row_top) >= 1)
                continue;
            if (px < extent.x + extent.width / 2)
                return std::pair { index, between(extent.x - GRID_GAP, extent) };
            last = std::pair { index, extent };
        }
        // There is a last tile here, since row_top was copied from one of the shown tiles and that
        // tile passes the row test.
        auto const& [index, extent] = *last;
        return std::pair { index + 1, between(extent.x + extent.width + GRID_GAP, extent) };
    }

    void show(std::optional<std::pair<std::size_t, Extent>> const& at)
    {
        auto const slot_now = at ? std::optional(at->first) : std::nullopt;
        // The slot alone does not settle what to draw: the end of one grid row and the start of
        // the next are the same slot with the line in different places.
        if (slot_now == slot && (!at || (at->second.x == line.x && at->second.y == line.y)))
            return;
        slot = slot_now;
        if (at)
            line = at->second;
        gtk_widget_queue_draw(list);
    }

    bool offers_own(GdkDragContext* context) const
    {
        // A drag counts only if it began on one of this reorder's sources; the target name alone
        // would also admit another list in the application that uses the same name.
        return dragged && gtk_drag_dest_find_target(list, context, nullptr) == atom();
    }

    // Where the dragged entry is in the list as rendered now.
    std::optional<std::size_t> dragged_index() const
    {
        // Looked up by widget and not remembered as an index, because set_entries may replace the
        // entries in mid-drag. Empty when the source is no longer among them.
        auto found = std::ranges::find_if(entries, [&](auto const& entry) { return dragged && entry.source == dragged; });
        return found == entries.end() ? std::nullopt : std::optional(std::size_t(found - entries.begin()));
    }

    void drag_from(GtkWidget* source) { dragged = source; }
};

namespace sidebar_reorder {

using State = SidebarReorder::State;

// Each handler holds the state weakly: the list and the sources may outlive the reorder, or
// it them.
std::weak_ptr<State>* hold(std::shared_ptr<State> const& state) { return new std::weak_ptr<State>(state); }
void release(gpointer data, GClosure*) { delete static_cast<std::weak_ptr<State>*>(data); }
// The returned pointer keeps the state alive until the handler is done.
std::shared_ptr<State> held(gpointer data) { return static_cast<std::weak_ptr<State>*>(data)->lock(); }

GdkRGBA accent_of(GtkWidget* widget)
{
    // The blue stays in place when the theme does not define the colour.
    GdkRGBA accent { 0.21, 0.52, 0.89, 1 };
    gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "theme_selected_bg_color", &accent);
    return accent;
}

void on_drag_begin(GtkWidget* source, GdkDragContext* context, gpointer data)
{
    auto state = held(data);
    if (!state)
        return;
    auto found = std::ranges::find_if(state->entries, [&](auto const& entry) { return entry.source == source; });
    if (found == state->entries.end())
        return;
    // Recorded before the icon is made, so that a face without a size still drags, with the
    // toolkit's own icon.
    state->drag_from(source);
    // The entry itself goes with the pointer, held where it was pressed.
    GtkWidget* face = found->first ? found->first : source;
    int const width = gtk_widget_get_allocated_width(face), height = gtk_widget_get_allocated_height(face);
    if (width <= 0 || height <= 0)
        return;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(face, cr);
    cairo_destroy(cr);
    int px = width / 2, py = height / 2;
    if (GdkWindow* window = gtk_widget_get_window(face)) {
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(face)));
        int wx = 0, wy = 0;
        gdk_window_get_device_position(window, pointer, &wx, &wy, nullptr);
        GtkAllocation allocation;
        gtk_widget_get_allocation(face, &allocation);
        // A widget without its own window shares its parent's, so the pointer's position there
        // must be made relative to the widget's allocation.
        if (!gtk_widget_get_has_window(face)) {
            wx -= allocation.x;
            wy -= allocation.y;
        }
        // The pointer may have left the face by the time the drag begins; the hot spot then sits
        // on the nearest edge.
        px = std::clamp(wx, 0, width);
        py = std::clamp(wy, 0, height);
    }
    // GTK takes the hot spot from the surface's offset: an entry held at 40, 10 gets an offset of
    // -40, -10.
    cairo_surface_set_device_offset(surface, -px, -py);
    gtk_drag_set_icon_surface(context, surface);
    cairo_surface_destroy(surface);
}

void on_drag_end(GtkWidget*, GdkDragContext*, gpointer data)
{
    if (auto state = held(data)) {
        state->drag_from(nullptr);
        state->show(std::nullopt);
    }
}

gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    auto state = held(data);
    if (!state || !state->offers_own(context))
        return FALSE;
    auto const at = state->slot_at(x, y);
    state->show(at);
    // With no entry shown there is no slot, and the empty action tells the source that a drop
    // would not be taken.
    gdk_drag_status(context, at ? GDK_ACTION_MOVE : GdkDragAction(0), time);
    return TRUE;
}

void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data)
{
    // Clears only the line. The dragged source must stay, because a leave also comes right before
    // the drop, which still needs it.
    if (auto state = held(data))
        state->show(std::nullopt);
}

gboolean on_drag_drop(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer data)
{
    auto state = held(data);
    if (!state || !state->offers_own(context))
        return FALSE;
    // The toolkit leaves the list just before the drop: the slot is taken from the drop's point.
    auto const at = state->slot_at(x, y);
    auto const from = state->dragged_index();
    state->show(std::nullopt);
    // The delete flag is FALSE because the move is made through on_move and not by the source
    // removing its data.
    gtk_drag_finish(context, at && from, FALSE, time);
    if (!at || !from)
        return TRUE;
    // The move renders the list again, sources and all: after the drag is done with them.
    run_later([state = std::weak_ptr<State>(state), from = *from, slot = at->first] {
        // The reorder may be gone by now. The locked state also keeps on_move alive while it runs,
        // should the move destroy the reorder. The slot still counts the dragged entry: from 1
        // with slot 3 means between entries 2 and 3 as they stood at the drop, and slot 1 or 2
        // would leave it where it is.
        if (auto live = state.lock(); live && live->on_move)
            live->on_move(from, slot);
    });
    return TRUE;
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data)
{
    auto state = held(data);
    if (!state || !state->slot)
        return FALSE;
    auto const accent = accent_of(widget);
    cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 1);
    auto const& line = state->line;
    // Half the line's thickness, so the four quarter arcs give it round ends whichever way it
    // lies.
    double const radius = LINE_WIDTH / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, line.x + line.width - radius, line.y + radius, radius, -G_PI / 2, 0);
    cairo_arc(cr, line.x + line.width - radius, line.y + line.height - radius, radius, 0, G_PI / 2);
    cairo_arc(cr, line.x + radius, line.y + line.height - radius, radius, G_PI / 2, G_PI);
    cairo_arc(cr, line.x + radius, line.y + radius, radius, G_PI, 3 * G_PI / 2);
    cairo_close_path(cr);
    cairo_fill(cr);
    return FALSE;
}

}

SidebarReorder::SidebarReorder(
    GtkWidget* list, std::string target, Layout layout, std::function<void(std::size_t from, std::size_t slot)> on_move)
    : m_state(std::make_shared<State>())
{
    m_state->list = list;
    m_state->target = std::move(target);
    m_state->layout = layout;
    m_state->on_move = std::move(on_move);
    GtkTargetEntry const own[] = { { const_cast<gchar*>(m_state->target.c_str()), GTK_TARGET_SAME_APP, 0 } };
    // Without default behaviours the toolkit neither highlights the list nor answers the drag: the
    // motion handler must set the status and the drop handler must finish the drag.
    gtk_drag_dest_set(list, GtkDestDefaults(0), own, 1, GDK_ACTION_MOVE);
    auto const connect = [&](char const* signal, GCallback callback, bool after = false) {
        g_signal_connect_data(list, signal, callback, sidebar_reorder::hold(m_state), sidebar_reorder::release, after ? G_CONNECT_AFTER : GConnectFlags(0));
    };
    connect("drag-motion", G_CALLBACK(sidebar_reorder::on_drag_motion));
    connect("drag-leave", G_CALLBACK(sidebar_reorder::on_drag_leave));
    connect("drag-drop", G_CALLBACK(sidebar_reorder::on_drag_drop));
    // Over the entries, which the list draws first.
    connect("draw", G_CALLBACK(sidebar_reorder::on_draw), true);
}

SidebarReorder::~SidebarReorder() = default;

void SidebarReorder::set_entries(std::vector<Entry> entries)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    GtkTargetEntry own = { const_cast<gchar*>(m_state->target.c_str()), GTK_TARGET_SAME_APP, 0 };
    for (auto const& entry : entries) {
        // The mark on the widget keeps a source that is passed again from being connected twice,
        // which would run each handler twice per drag.
        if (!entry.source || g_object_get_data(G_OBJECT(entry.source), "velmora-reorder-source"))
            continue;
        // A source that already offers other targets keeps them, with its own buttons and actions;
        // setting it up anew would replace them.
        if (GtkTargetList* offered = gtk_drag_source_get_target_list(entry.source))
            gtk_target_list_add_table(offered, &own, 1);
        else
            gtk_drag_source_set(entry.source, GDK_BUTTON1_MASK, &own, 1, GDK_ACTION_MOVE);
        g_object_set_data(G_OBJECT(entry.source), "velmora-reorder-source", GINT_TO_POINTER(1));
        // Connected after, so the entry's picture replaces an icon set by the source's ordinary
        // drag-begin handlers.
        g_signal_connect_data(entry.source, "drag-begin", G_CALLBACK(sidebar_reorder::on_drag_begin), sidebar_reorder::hold(m_state), sidebar_reorder::release, G_CONNECT_AFTER);
        g_signal_connect_data(entry.source, "drag-end", G_CALLBACK(sidebar_reorder::on_drag_end), sidebar_reorder::hold(m_state), sidebar_reorder::release, GConnectFlags(0));
    }
    m_state->entries = std::move(entries);
}

std::optional<std::size_t> SidebarReorder::drop_slot() const { return m_state->slot; }

}
