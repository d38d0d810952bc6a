/*
 * Builds the two GTK widgets that tell the user about an update: a small callout button and a
 * standalone card window with notes and two buttons. Both install the shared stylesheet first,
 * then assemble their labels through one helper and wire callbacks whose storage GTK frees along
 * with the widget. On the card, the buttons and the keyboard all lead to a single function, which
 * reads the choice record attached to the window and decides whether the card closes. The callout
 * is returned for the caller to place and show, while the card is already on screen when it is
 * returned.
 */
#include "update_notice_views.h"

#include "sidebar_action_views.h"

#include <velmora/ui/gtk/common/icons.h>
#include <velmora/ui/desktop/l10n.h>

#include <gdk/gdkkeysyms.h>

#include <memory>

namespace velmora::ui::gtk {

namespace {

// The function-local static runs its initialiser on the first call and not again, so building more
// callouts or cards does not stack up providers. The default screen must already exist by then, so
// GTK has to be initialised first.
void install_style()
{
    static GtkCssProvider* provider = [] {
        auto* css = gtk_css_provider_new();
        // The callout is the same dark plate in light and dark; pointing at it lightens it a
        // tenth toward white, pressing it nearly a fifth.
        gtk_css_provider_load_from_data(css,
            "@define-color velmora_callout rgba(33, 38, 43, 0.97);"
            "button.velmora-update-callout { background-image: none; background-color: @velmora_callout; border: none;"
            " border-radius: 8px; box-shadow: 0 1px 6px rgba(0, 0, 0, 0.22); padding: 8px 10px; color: #FFFFFF; }"
            "button.velmora-update-callout:hover { background-color: mix(@velmora_callout, #FFFFFF, 0.10); }"
            "button.velmora-update-callout:active { background-color: mix(@velmora_callout, #FFFFFF, 0.18); }"
            ".velmora-update-callout-title { font-size: 12px; font-weight: 600; color: #FFFFFF; }"
            ".velmora-update-callout-hint { font-size: 11px; color: rgba(255, 255, 255, 0.85); }"
            ".velmora-update-card-title { font-size: 16px; font-weight: 600; }"
            ".velmora-update-card-version { font-size: 12px; color: alpha(@theme_fg_color, 0.6); }"
            ".velmora-update-card-heading { font-size: 11px; font-weight: 600; color: alpha(@theme_fg_color, 0.6); }"
            ".velmora-update-card-note { font-size: 12.5px; }",
            -1, nullptr);
        // The screen takes its own reference to the provider; the one from its creation stays with
        // the static for the life of the process. The raised priority makes these rules win over
        // providers added at plain application priority.
        gtk_style_context_add_provider_for_screen(
            gdk_screen_get_default(), GTK_STYLE_PROVIDER(css), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 3);
        return css;
    }();
    (void)provider;
}

// Sets the string as plain text, not markup, so a release note containing "<" or "&" appears
// literally. The label comes back unshown with a floating reference, which the container it is
// packed into takes over.
GtkWidget* text(std::string const& shown, char const* style_class)
{
    GtkWidget* label = gtk_label_new(shown.c_str());
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_style_context_add_class(gtk_widget_get_style_context(label), style_class);
    return label;
}

// What the card's handlers share. It hangs on the card as object data and is deleted with it, so
// it must not be read once the card is gone.
struct Choice {
    std::function<void()> on_restart;
    std::function<void()> on_later;
    bool open_store = false;
    bool chosen = false;
};

// Runs the callback of the chosen side, then closes the card where that applies. Later closes it
// in both cases; the primary choice closes it with open_store true and leaves it up with
// open_store false. An empty callback is skipped, but the choice still counts and the closing rule
// still holds.
void choose(GtkWidget* card, bool restart)
{
    auto* choice = static_cast<Choice*>(g_object_get_data(G_OBJECT(card), "velmora-update-choice"));
    // A choice is made once; the buttons do nothing after it, even while the card stays.
    if (!choice || choice->chosen)
        return;
    // Set before the callback runs, so a second click or key handled while the callback is still
    // working finds the choice already made.
    choice->chosen = true;
    auto const& run = restart ? choice->on_restart : choice->on_later;
    bool const closes = !restart || choice->open_store;
    if (run)
        run();
    if (closes)
        gtk_widget_destroy(card);
}

}

// The button has to be shown by the caller, its children included, since nothing here shows them.
// The state affects the wording alone; the styling is the same for each state.
GtkWidget* make_update_callout(std::string const& app_name, shell::UpdateCalloutState state, std::function<void()> on_click)
{
    install_style();
    auto texts = shell::update_callout_texts(app_name, state);
    GtkWidget* callout = gtk_button_new();
    gtk_widget_set_name(callout, "velmora-update-callout");
    gtk_style_context_add_class(gtk_widget_get_style_context(callout), "velmora-update-callout");
    gtk_button_set_relief(GTK_BUTTON(callout), GTK_RELIEF_NONE);
    GtkWidget* lines = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
    GtkWidget* title = text(texts.title, "velmora-update-callout-title");
    // A long title wraps once and is cut after its second line.
    gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(title), PANGO_WRAP_WORD);
    // GTK honours the line limit on a label that both wraps and ellipsizes, so the calls around
    // this one are needed for the cut to work.
    gtk_label_set_lines(GTK_LABEL(title), 2);
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    GtkWidget* hint = text(texts.action, "velmora-update-callout-hint");
    gtk_label_set_ellipsize(GTK_LABEL(hint), PANGO_ELLIPSIZE_END);
    // The callout stays within the 130 points beside the sidebar's 12-point inset.
    gtk_label_set_max_width_chars(GTK_LABEL(title), 16);
    gtk_label_set_max_width_chars(GTK_LABEL(hint), 16);
    gtk_box_pack_start(GTK_BOX(lines), title, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(lines), hint, FALSE, FALSE, 0);
    gtk_container_add(GTK_CONTAINER(callout), lines);
    // Gives the hint in full, as its label may be cut with an ellipsis at this width.
    gtk_widget_set_tooltip_text(callout, texts.action.c_str());
    // The pointing hand while the pointer is over it.
    auto cursor = +[](GtkWidget* widget, GdkEventCrossing* event, gpointer) -> gboolean {
        // Entering sets the hand; leaving sets a null cursor, which makes the window use its
        // parent's again. The window keeps its own reference, so the adopted one can be dropped at
        // the end of the handler.
        auto const hand = GObjectPtr<GdkCursor>::adopt(event->type == GDK_ENTER_NOTIFY
                ? gdk_cursor_new_from_name(gtk_widget_get_display(widget), "pointer")
                : nullptr);
        if (event->window)
            gdk_window_set_cursor(event->window, hand.get());
        // Letting the event continue allows the button's own enter and leave handling to run,
        // which the hover colour depends on.
        return FALSE;
    };
    g_signal_connect(callout, "enter-notify-event", G_CALLBACK(cursor), nullptr);
    g_signal_connect(callout, "leave-notify-event", G_CALLBACK(cursor), nullptr);
    // The heap copy belongs to the signal connection and is deleted by the notifier passed below.
    // GLib holds the closure while it runs, so the function survives even if the click destroys
    // the callout.
    auto* click = new std::function<void()>(std::move(on_click));
    g_signal_connect_data(callout, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
        auto const& run = *static_cast<std::function<void()>*>(data);
        if (run)
            run();
    }),
        click, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
    return callout;
}

GtkWidget* make_update_card(shell::UpdateReadyInfo const& info, GtkWindow* over, std::function<void()> on_restart,
    std::function<void()> on_later)
{
    install_style();
    GtkWidget* card = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(card, "velmora-update-card");
    gtk_window_set_type_hint(GTK_WINDOW(card), GDK_WINDOW_TYPE_HINT_DIALOG);
    // No window buttons: the card is left through its own buttons, and moves by its background.
    gtk_window_set_decorated(GTK_WINDOW(card), FALSE);
    gtk_window_set_deletable(GTK_WINDOW(card), FALSE);
    gtk_window_set_resizable(GTK_WINDOW(card), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(card), 380, -1);
    // Attached before any handler that looks it up is connected. The callbacks are moved in, so
    // the parameters must not be used after this.
    g_object_set_data_full(G_OBJECT(card), "velmora-update-choice",
        new Choice { std::move(on_restart), std::move(on_later), info.open_store },
        [](gpointer data) { delete static_cast<Choice*>(data); });

    // Boxes and labels have no window of their own to receive presses; the event box supplies one
    // behind the whole content.
    GtkWidget* background = gtk_event_box_new();
    gtk_widget_add_events(background, GDK_BUTTON_PRESS_MASK);
    g_signal_connect(background, "button-press-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventButton* event, gpointer) -> gboolean {
        if (event->button != GDK_BUTTON_PRIMARY)
            return FALSE;
        // Hands the move to the window manager, which needs the pointer's position on the screen,
        // not within the widget, and the time of the press.
        gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), int(event->button), int(event->x_root),
            int(event->y_root), event->time);
        return TRUE;
    }), nullptr);
    GtkWidget* root = gtk_box_new(GTK_ORIENTATION_VERTICAL, 14);
    gtk_container_set_border_width(GTK_CONTAINER(root), 24);
    // A minimum width that includes the border: 380 less 24 on both sides leaves 332 for the
    // content, and beside the 52 icon and 14 spacing the titles get 266.
    gtk_widget_set_size_request(root, 380, -1);

    GtkWidget* header = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    GtkWidget* icon = gtk_image_new();
    gtk_widget_set_name(icon, "velmora-update-card-icon");
    gtk_widget_set_size_request(icon, 52, 52);
    // Without an application image the widget stays empty but keeps its 52 by 52 place, so the
    // titles do not shift.
    if (auto const app = GObjectPtr<GdkPixbuf>::adopt(icons::host_app_image())) {
        auto const rounded = GObjectPtr<GdkPixbuf>::adopt(rounded_square_icon(app.get(), 52));
        gtk_image_set_from_pixbuf(GTK_IMAGE(icon), rounded.get());
    }
    gtk_box_pack_start(GTK_BOX(header), icon, FALSE, FALSE, 0);
    GtkWidget* titles = gtk_box_new(GTK_ORIENTATION_VERTICAL, 3);
    gtk_widget_set_valign(titles, GTK_ALIGN_CENTER);
    GtkWidget* title = text(l10n::text("ny_update_card_title"), "velmora-update-card-title");
    gtk_widget_set_name(title, "velmora-update-card-title");
    gtk_label_set_ellipsize(GTK_LABEL(title), PANGO_ELLIPSIZE_END);
    gtk_box_pack_start(GTK_BOX(titles), title, FALSE, FALSE, 0);
    if (!info.version.empty()) {
        GtkWidget* version = text(l10n::format(l10n::text("ny_update_card_version"), info.version), "velmora-update-card-version");
        gtk_widget_set_name(version, "velmora-update-card-version");
        gtk_box_pack_start(GTK_BOX(titles), version, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(header), titles, TRUE, TRUE, 0);
    gtk_box_pack_start(GTK_BOX(root), header, FALSE, FALSE, 0);

    // With no notes the separator, heading and list are all left out, and the header is followed
    // directly by the separator above the buttons.
    if (!info.release_notes.empty()) {
        gtk_box_pack_start(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);
        GtkWidget* heading = text(l10n::text("ny_update_card_notes_title"), "velmora-update-card-heading");
        gtk_widget_set_name(heading, "velmora-update-card-heading");
        gtk_box_pack_start(GTK_BOX(root), heading, FALSE, FALSE, 0);
        // A bullet hangs in the first 16 points; a wrapped note lines up under its own text.
        GtkWidget* notes = gtk_box_new(GTK_ORIENTATION_VERTICAL, 7);
        gtk_widget_set_name(notes, "velmora-update-card-notes");
        for (auto const& note : info.release_notes) {
            GtkWidget* line = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
            GtkWidget* bullet = text("•", "velmora-update-card-note");
            gtk_widget_set_size_request(bullet, 16, -1);
            gtk_widget_set_valign(bullet, GTK_ALIGN_START);
            GtkWidget* shown = text(note, "velmora-update-card-note");
            gtk_label_set_line_wrap(GTK_LABEL(shown), TRUE);
            gtk_label_set_line_wrap_mode(GTK_LABEL(shown), PANGO_WRAP_WORD);
            // Caps the width a long note asks for; otherwise its unwrapped length could widen the
            // card.
            gtk_label_set_max_width_chars(GTK_LABEL(shown), 50);
            gtk_box_pack_start(GTK_BOX(line), bullet, FALSE, FALSE, 0);
            gtk_box_pack_start(GTK_BOX(line), shown, TRUE, TRUE, 0);
            gtk_box_pack_start(GTK_BOX(notes), line, FALSE, FALSE, 0);
        }
        gtk_box_pack_start(GTK_BOX(root), notes, FALSE, FALSE, 0);
    }
    gtk_box_pack_start(GTK_BOX(root), gtk_separator_new(GTK_ORIENTATION_HORIZONTAL), FALSE, FALSE, 0);

    GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
    GtkWidget* later = gtk_button_new_with_label(l10n::text("ny_update_card_later").c_str());
    gtk_widget_set_name(later, "velmora-update-later");
    GtkWidget* primary = gtk_button_new_with_label(
        l10n::text(info.open_store ? "ny_update_card_open_store" : "ny_update_card_restart").c_str());
    gtk_widget_set_name(primary, "velmora-update-restart");
    gtk_style_context_add_class(gtk_widget_get_style_context(primary), GTK_STYLE_CLASS_SUGGESTED_ACTION);
    gtk_widget_set_can_default(primary, TRUE);
    // Packing from the end places the first button furthest along, so the primary one is outermost
    // and Later sits before it.
    gtk_box_pack_end(GTK_BOX(buttons), primary, FALSE, FALSE, 0);
    gtk_box_pack_end(GTK_BOX(buttons), later, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(root), buttons, FALSE, FALSE, 0);
    // The swapped connection passes the card, not the clicked button, as the first argument.
    g_signal_connect_swapped(later, "clicked", G_CALLBACK(+[](GtkWidget* card) { choose(card, false); }), card);
    g_signal_connect_swapped(primary, "clicked", G_CALLBACK(+[](GtkWidget* card) { choose(card, true); }), card);
    // Return is the primary choice, Escape is Later.
    g_signal_connect(card, "key-press-event", G_CALLBACK(+[](GtkWidget* card, GdkEventKey* event, gpointer) -> gboolean {
        // This handler runs before the window's own key handling, so Return means the primary
        // choice even while Later has the focus. Other keys go on to GTK, which keeps Tab and
        // Space working on the buttons.
        if (event->keyval == GDK_KEY_Escape) {
            choose(card, false);
            return TRUE;
        }
        if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
            choose(card, true);
            return TRUE;
        }
        return FALSE;
    }), nullptr);

    gtk_container_add(GTK_CONTAINER(background), root);
    gtk_container_add(GTK_CONTAINER(card), background);
    // Placement is settled before the card is shown. A transient window is kept above its parent
    // by the window manager, so keep-above is requested just for the card without one, which
    // includes a null `over`.
    if (over && gtk_widget_get_visible(GTK_WIDGET(over))) {
        gtk_window_set_transient_for(GTK_WINDOW(card), over);
        gtk_window_set_position(GTK_WINDOW(card), GTK_WIN_POS_CENTER_ON_PARENT);
    } else {
        gtk_window_set_position(GTK_WINDOW(card), GTK_WIN_POS_CENTER);
        gtk_window_set_keep_above(GTK_WINDOW(card), TRUE);
    }
    gtk_widget_show_all(card);
    // Works because the button was marked as able to be the default and is by now inside the
    // window.
    gtk_widget_grab_default(primary);
    gtk_window_present(GTK_WINDOW(card));
    return card;
}

}
