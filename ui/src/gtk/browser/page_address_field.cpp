#include "page_address_field.h"

namespace velmora::ui::gtk {

namespace {

constexpr char const* KEY = "velmora-page-address";

struct PageAddress {
    std::string shown;
    // The person changed the text since they came into the field.
    bool edited = false;
    // The field's own write, which is no edit.
    bool writing = false;
};

PageAddress* held(GtkWidget* entry) { return static_cast<PageAddress*>(g_object_get_data(G_OBJECT(entry), KEY)); }

void write(GtkWidget* entry, PageAddress& state)
{
    state.edited = false;
    if (state.shown == gtk_entry_get_text(GTK_ENTRY(entry)))
        return;
    state.writing = true;
    gtk_entry_set_text(GTK_ENTRY(entry), state.shown.c_str());
    state.writing = false;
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
        if (!state || event->keyval != GDK_KEY_Escape || !state->edited)
            return FALSE;
        write(self, *state);
        gtk_editable_select_region(GTK_EDITABLE(self), 0, -1);
        return TRUE;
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
