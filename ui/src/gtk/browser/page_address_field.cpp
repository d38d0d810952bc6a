#include "page_address_field.h"

#include "gtk/common/core/main_loop.h"

#include <velmora/base/text/strings.h>

namespace velmora::ui::gtk {

namespace {

constexpr char const* KEY = "velmora-page-address";

struct PageAddress {
    std::string shown;
    // The person changed the text since they came into the field.
    bool edited = false;
    // The field's own write, which is no edit.
    bool writing = false;
    // The turn that takes the cursor on to the host's end once the field has scrolled to its
    // start; it goes with the field.
    LaterRun to_host_end;
    // The width the field was last given.
    int width = -1;
};

PageAddress* held(GtkWidget* entry) { return static_cast<PageAddress*>(g_object_get_data(G_OBJECT(entry), KEY)); }

// The byte where the address's host and port end, or npos.
std::size_t host_end_byte(std::string_view address)
{
    auto const marker = address.find("://");
    if (marker == std::string_view::npos || marker == 0)
        return std::string_view::npos;
    auto const end = address.find_first_of("/?#\\", marker + 3);
    return end == std::string_view::npos ? address.size() : end;
}

// The field scrolls only as far as it must to draw its cursor, from wherever it was: a cursor
// put at the host's end while the field showed the end of a long address (the person's Ctrl+L
// there, which selects all) left the field scrolled to that point, the whole site out of view
// to its left. The cursor goes to the start, which scrolls the field there; once the field has
// laid its text out and scrolled (GTK does so on a turn of its own, before it paints), a host
// that ends past the field's right edge takes the cursor to its end, which scrolls on just so
// far that the end stays in view at that edge. A host that fits moves nothing more. Each write
// costs the same whatever the address's length: one cursor move, and one look at where the
// host ends in the layout the field made anyway; a page that moves on and on meanwhile makes
// one turn.
constexpr gint AFTER_SCROLL = G_PRIORITY_HIGH_IDLE + 16;

void to_host_end(GtkWidget* entry)
{
    auto* state = held(entry);
    if (!state)
        return;
    // Only the page's text as the field wrote it: what the person typed or selected meanwhile
    // keeps their cursor. All selected (Escape's) is the field's own.
    auto const* text = gtk_entry_get_text(GTK_ENTRY(entry));
    gint from = 0, to = 0;
    bool const selected = gtk_editable_get_selection_bounds(GTK_EDITABLE(entry), &from, &to);
    auto const length = gtk_entry_get_text_length(GTK_ENTRY(entry));
    if (state->edited || state->shown != text || (selected && (from != 0 || to != length)) || (!selected && from != 0))
        return;
    auto const host_end = host_end_byte(state->shown);
    if (host_end == std::string_view::npos || host_end == 0)
        return;
    // A field not laid out yet has no width to measure against: a new tab's field written
    // before its first allocation took every host for too long and scrolled it out of view to
    // its left for good. Its allocation places the cursor again (below).
    if (!gtk_widget_get_realized(entry) || gtk_widget_get_allocated_width(entry) <= 1)
        return;
    PangoRectangle end {};
    pango_layout_index_to_pos(gtk_entry_get_layout(GTK_ENTRY(entry)), static_cast<int>(host_end), &end);
    GdkRectangle area {};
    gtk_entry_get_text_area(GTK_ENTRY(entry), &area);
    if (PANGO_PIXELS(end.x) > area.width)
        gtk_editable_set_position(GTK_EDITABLE(entry), static_cast<gint>(address_host_end(state->shown)));
}

// `select_all`: the whole text selected, ready to be typed over, the cursor at its start.
void show_site(GtkWidget* entry, PageAddress& state, bool select_all = false)
{
    if (select_all)
        gtk_editable_select_region(GTK_EDITABLE(entry), -1, 0);
    else
        gtk_editable_set_position(GTK_EDITABLE(entry), 0);
    if (!state.to_host_end.pending())
        state.to_host_end = run_later_cancellable([entry] { to_host_end(entry); }, AFTER_SCROLL);
}

void write(GtkWidget* entry, PageAddress& state)
{
    state.edited = false;
    bool const rewritten = state.shown != gtk_entry_get_text(GTK_ENTRY(entry));
    if (rewritten) {
        state.writing = true;
        gtk_entry_set_text(GTK_ENTRY(entry), state.shown.c_str());
        state.writing = false;
    }
    // A text written anew shows its site, in the field or out of it; out of the field, where
    // the person does not edit it, the field goes back to its site, and in the field it stays
    // where the person scrolled it.
    if (rewritten || !gtk_widget_has_focus(entry))
        show_site(entry, state);
}

}

void hold_page_address(GtkWidget* entry)
{
    g_object_set_data_full(G_OBJECT(entry), KEY, new PageAddress, [](gpointer data) { delete static_cast<PageAddress*>(data); });
    // Text that reads as what was shown is no edit: a key typed and taken back leaves the field
    // following its page as before.
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* self, gpointer) {
        if (auto* state = held(GTK_WIDGET(self)); state && !state->writing)
            state->edited = state->shown != gtk_entry_get_text(GTK_ENTRY(self));
    }), nullptr);
    // Escape ends the edit there and then: the field names the page shown, ready to be typed
    // over again, where it went on holding the typed text over whatever the page had become.
    g_signal_connect(entry, "key-press-event", G_CALLBACK(+[](GtkWidget* self, GdkEventKey* event, gpointer) -> gboolean {
        auto* state = held(self);
        if (!state || event->keyval != GDK_KEY_Escape)
            return FALSE;
        // Also without an edit: Ctrl+L selected all, which scrolled a long address to its end.
        // All is selected again with the cursor at the start, which shows the site.
        bool const edited = state->edited;
        write(self, *state);
        show_site(self, *state, true);
        return edited;
    }), nullptr);
    // A field given another width shows its site again, where the cursor is where the field put
    // it: what fitted in the old width may not in the new one, and a host's end measured against
    // the old one leaves the scroll there.
    g_signal_connect(entry, "size-allocate", G_CALLBACK(+[](GtkWidget* self, GdkRectangle* allocation, gpointer) {
        auto* state = held(self);
        if (!state || allocation->width == state->width)
            return;
        state->width = allocation->width;
        if (state->edited || state->shown != gtk_entry_get_text(GTK_ENTRY(self)))
            return;
        gint from = 0;
        gint to = 0;
        auto const length = gtk_entry_get_text_length(GTK_ENTRY(self));
        if (gtk_editable_get_selection_bounds(GTK_EDITABLE(self), &from, &to)) {
            if (from == 0 && to == length)
                show_site(self, *state, true);
        } else if (from == 0 || from == static_cast<gint>(address_host_end(state->shown)))
            show_site(self, *state);
    }), nullptr);
    // Submitted text is done with: the navigation it starts names its page when it commits.
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkEntry* self, gpointer) {
        if (auto* state = held(GTK_WIDGET(self)))
            state->edited = false;
    }), nullptr);
    g_signal_connect(entry, "focus-out-event", G_CALLBACK(+[](GtkWidget* self, GdkEvent*, gpointer) -> gboolean {
        // The window losing the keyboard to another leaves the field where the person comes
        // back to it, typed text and all; the focus moving on within the window ends the edit.
        auto* top = gtk_widget_get_toplevel(self);
        bool const still_focus = GTK_IS_WINDOW(top) && gtk_window_get_focus(GTK_WINDOW(top)) == self;
        if (auto* state = held(self); state && !still_focus)
            write(self, *state);
        return FALSE;
    }), nullptr);
}

std::size_t address_host_end(std::string_view address)
{
    auto const end = host_end_byte(address);
    if (end == std::string_view::npos)
        return 0;
    return base::utf8_character_count(address.substr(0, end));
}

GtkWidget* site_line_new(char const* name)
{
    GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_name(line, name);
    gtk_widget_set_margin_start(line, 8);
    gtk_widget_set_margin_end(line, 8);
    gtk_widget_set_margin_top(line, 4);
    gtk_widget_set_margin_bottom(line, 4);
    std::string const base(name);
    // Each label asks for its whole text; the box gives a short one all of it and splits what
    // is left between two long ones.
    for (auto [suffix, cut] : { std::pair { "-site", PANGO_ELLIPSIZE_START }, std::pair { "-rest", PANGO_ELLIPSIZE_END } }) {
        GtkWidget* label = gtk_label_new("");
        gtk_widget_set_name(label, (base + suffix).c_str());
        gtk_label_set_xalign(GTK_LABEL(label), 0);
        gtk_label_set_ellipsize(GTK_LABEL(label), cut);
        gtk_label_set_single_line_mode(GTK_LABEL(label), TRUE);
        gtk_box_pack_start(GTK_BOX(line), label, cut == PANGO_ELLIPSIZE_END, TRUE, 0);
        if (cut == PANGO_ELLIPSIZE_END)
            gtk_style_context_add_class(gtk_widget_get_style_context(label), "dim-label");
    }
    gtk_widget_show_all(line);
    return line;
}

void show_site_line(GtkWidget* line, std::string const& address)
{
    GList* labels = gtk_container_get_children(GTK_CONTAINER(line));
    auto const end = host_end_byte(address);
    auto const split = end == std::string_view::npos ? address.size() : end;
    if (labels && labels->next) {
        gtk_label_set_text(GTK_LABEL(labels->data), address.substr(0, split).c_str());
        gtk_label_set_text(GTK_LABEL(labels->next->data), address.substr(split).c_str());
        gtk_widget_set_tooltip_text(line, address.empty() ? nullptr : address.c_str());
    }
    g_list_free(labels);
}

void show_page_address(GtkWidget* entry, std::string const& address)
{
    auto* state = held(entry);
    if (!state)
        return;
    state->shown = address;
    if (!state->edited)
        write(entry, *state);
}

void replace_page_address(GtkWidget* entry, std::string const& address)
{
    if (auto* state = held(entry)) {
        state->shown = address;
        write(entry, *state);
    }
}

}
