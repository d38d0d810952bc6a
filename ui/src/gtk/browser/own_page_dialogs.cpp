#include "own_page_dialogs.h"

#include "gtk/common/widgets/keyboard_window.h"

#include <velmora/ui/desktop/l10n.h>
#include <velmora/webview/gtk_backend.h>

#include <fmt/format.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui::gtk {

namespace {

// The message's height before it scrolls: a screen of the smallest kind still has the site
// line, the field and the buttons around it in view.
constexpr int MESSAGE_MAX_HEIGHT = 320;

// The answer of one open dialog, given once: on a button, Escape, the close button, or the
// dialog's destruction with the window it belongs to.
struct Pending {
    std::function<void(std::optional<std::string>)> answered;
    // A prompt's field.
    GtkWidget* entry = nullptr;
};

// A message's lines, split at every break the label breaks at: \n, \r, \r\n, U+2028, U+2029.
std::vector<std::string_view> message_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t width = 0;
        if (text[at] == '\n')
            width = 1;
        else if (text[at] == '\r')
            width = at + 1 < text.size() && text[at + 1] == '\n' ? 2 : 1;
        else if (text.substr(at, 3) == "\u2028" || text.substr(at, 3) == "\u2029")
            width = 3;
        if (width == 0) {
            ++at;
            continue;
        }
        lines.push_back(text.substr(start, at - start));
        at += width;
        start = at;
    }
    lines.push_back(text.substr(start));
    return lines;
}

bool blank_line(std::string_view line) { return line.find_first_not_of(" \t\f\v") == std::string_view::npos; }

}

std::string fold_blank_lines(std::string_view message)
{
    // Two blank lines in a row still read as a page's own spacing; more say how many they are.
    constexpr std::size_t KEPT_BLANK_LINES = 2;
    std::string out;
    std::size_t blanks = 0;
    bool first = true;
    auto const line_out = [&](std::string_view line) {
        if (!std::exchange(first, false))
            out += '\n';
        out += line;
    };
    auto const flush = [&] {
        if (blanks > KEPT_BLANK_LINES)
            line_out(fmt::format("\u27e8{} blank lines\u27e9", blanks));
        else
            for (std::size_t i = 0; i < blanks; ++i)
                line_out("");
        blanks = 0;
    };
    for (auto line : message_lines(message)) {
        if (blank_line(line)) {
            ++blanks;
            continue;
        }
        flush();
        line_out(line);
    }
    flush();
    return out;
}

namespace {

void answer(Pending& pending, bool confirmed)
{
    auto answered = std::exchange(pending.answered, nullptr);
    if (!answered)
        return;
    if (!confirmed)
        return answered(std::nullopt);
    answered(pending.entry ? std::string(gtk_entry_get_text(GTK_ENTRY(pending.entry))) : std::string());
}

GtkWidget* add_button(GtkWidget* dialog, char const* name, std::string const& label, int response)
{
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    gtk_widget_set_name(button, name);
    gtk_widget_set_can_default(button, TRUE);
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, response);
    gtk_widget_show(button);
    return button;
}

constexpr char const* FOCUSED_KEY = "velmora-own-page-focused";
constexpr char const* BROUGHT_UP_KEY = "velmora-own-page-brought-up";

// Shows the built dialog with the keyboard on its field or its safe answer, or on what held it
// when it went with its page.
void bring_up(GtkWidget* dialog)
{
    auto* focused = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(dialog), FOCUSED_KEY));
    if (!g_object_get_data(G_OBJECT(dialog), BROUGHT_UP_KEY)) {
        g_object_set_data(G_OBJECT(dialog), BROUGHT_UP_KEY, GINT_TO_POINTER(1));
        show_with_keyboard(dialog, focused);
    } else {
        // Shown again: what the first showing connected still presents it once it is mapped.
        gtk_widget_show(dialog);
        if (focused)
            gtk_widget_grab_focus(focused);
        gtk_window_present(GTK_WINDOW(dialog));
    }
    // The focus ring shows from the start, not only once the keyboard was used in the dialog:
    // the person sees which answer Return gives.
    gtk_window_set_focus_visible(GTK_WINDOW(dialog), TRUE);
}

// The page of a dialog is shown: the dialog comes up over it, in the window it is in now.
void page_shown(GtkWidget* page, gpointer data)
{
    auto* dialog = GTK_WIDGET(data);
    if (gtk_widget_get_visible(dialog))
        return;
    if (auto* parent = gtk_widget_get_toplevel(page); GTK_IS_WINDOW(parent)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    bring_up(dialog);
}

// Another page took the place of the dialog's: the dialog goes with its page, keeping what the
// person typed into it, and the window's keys go to the page now shown.
void page_hidden(GtkWidget*, gpointer data)
{
    auto* dialog = GTK_WIDGET(data);
    if (!gtk_widget_get_visible(dialog))
        return;
    if (auto* focus = gtk_window_get_focus(GTK_WINDOW(dialog)))
        g_object_set_data(G_OBJECT(dialog), FOCUSED_KEY, focus);
    gtk_widget_hide(dialog);
}

void show_own_page_dialog(void* view, webview::gtk::OwnPageDialog const& asked, std::function<void(std::optional<std::string>)> answered)
{
    using Kind = webview::gtk::OwnPageDialog::Kind;
    auto* near = static_cast<GtkWidget*>(view);
    auto* parent = near ? gtk_widget_get_toplevel(near) : nullptr;
    bool const web = !asked.site.empty();
    GtkWidget* dialog = gtk_dialog_new();
    gtk_widget_set_name(dialog, OWN_PAGE_DIALOG_NAME);
    gtk_window_set_title(GTK_WINDOW(dialog), l10n::text("ny_browser_label").c_str());
    // A web page's question holds only its own page, which waits for it: the person can still
    // close the tab of a page that asks again and again.
    gtk_window_set_modal(GTK_WINDOW(dialog), !web);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (GTK_IS_WINDOW(parent)) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), GTK_WINDOW(parent));
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    if (near)
        g_signal_connect_object(near, "destroy", G_CALLBACK(gtk_widget_destroy), dialog, G_CONNECT_SWAPPED);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    // Who asks: the page's site, which no text of the page can stand in for.
    if (web) {
        GtkWidget* site = gtk_label_new(asked.site.c_str());
        gtk_widget_set_name(site, OWN_PAGE_DIALOG_SITE);
        gtk_label_set_xalign(GTK_LABEL(site), 0);
        gtk_label_set_ellipsize(GTK_LABEL(site), PANGO_ELLIPSIZE_MIDDLE);
        gtk_label_set_max_width_chars(GTK_LABEL(site), 60);
        gtk_style_context_add_class(gtk_widget_get_style_context(site), "dim-label");
        gtk_box_pack_start(GTK_BOX(area), site, FALSE, FALSE, 0);
    }
    // A page's blank lines pushed the field and the buttons below the screen's edge: a run of
    // them is folded, and what is still taller scrolls between the site line and the answers,
    // which stay in view.
    GtkWidget* message = gtk_label_new(fold_blank_lines(asked.message).c_str());
    gtk_widget_set_name(message, OWN_PAGE_DIALOG_MESSAGE);
    gtk_label_set_line_wrap(GTK_LABEL(message), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(message), PANGO_WRAP_WORD_CHAR);
    gtk_label_set_max_width_chars(GTK_LABEL(message), 60);
    gtk_label_set_xalign(GTK_LABEL(message), 0);
    gtk_label_set_yalign(GTK_LABEL(message), 0);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_widget_set_name(scroller, OWN_PAGE_DIALOG_MESSAGE_SCROLLER);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_propagate_natural_width(GTK_SCROLLED_WINDOW(scroller), TRUE);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scroller), MESSAGE_MAX_HEIGHT);
    // Tab goes between the answers and the field as before; the wheel scrolls the message.
    gtk_widget_set_can_focus(scroller, FALSE);
    gtk_container_add(GTK_CONTAINER(scroller), message);
    gtk_box_pack_start(GTK_BOX(area), scroller, FALSE, FALSE, 0);
    GtkWidget* entry = nullptr;
    if (asked.kind == Kind::Prompt) {
        entry = gtk_entry_new();
        gtk_widget_set_name(entry, OWN_PAGE_DIALOG_ENTRY);
        gtk_entry_set_text(GTK_ENTRY(entry), asked.default_text.c_str());
        gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
        gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(area);

    // The safe answer is the default and holds the focus: Return alone never confirms, and
    // confirming takes the person's own move to the other button. A prompt's field holds the
    // focus, and Return in it gives what was typed.
    GtkWidget* safe = nullptr;
    if (asked.kind == Kind::Prompt) {
        add_button(dialog, OWN_PAGE_DIALOG_CANCEL, l10n::text("ny_common_cancel"), GTK_RESPONSE_CANCEL);
        safe = add_button(dialog, OWN_PAGE_DIALOG_CONFIRM, l10n::text("ny_common_ok"), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    } else if (asked.kind == Kind::Confirm) {
        safe = add_button(dialog, OWN_PAGE_DIALOG_CANCEL, l10n::text("ny_common_cancel"), GTK_RESPONSE_CANCEL);
        GtkWidget* confirm = add_button(dialog, OWN_PAGE_DIALOG_CONFIRM, l10n::text("ny_common_ok"), GTK_RESPONSE_OK);
        if (!web)
            gtk_style_context_add_class(gtk_widget_get_style_context(confirm), GTK_STYLE_CLASS_DESTRUCTIVE_ACTION);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
    } else {
        safe = add_button(dialog, OWN_PAGE_DIALOG_CONFIRM, l10n::text("ny_common_ok"), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }

    auto* pending = new Pending { std::move(answered), entry };
    g_object_set_data_full(G_OBJECT(dialog), "velmora-own-page-answer", pending, +[](gpointer data) {
        // Gone without a response: the window it belonged to closed.
        auto* state = static_cast<Pending*>(data);
        answer(*state, false);
        delete state;
    });
    // Escape and the close button give a response of their own, which is no confirmation.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        answer(*static_cast<Pending*>(data), response == GTK_RESPONSE_OK);
        gtk_widget_destroy(GTK_WIDGET(self));
    }), pending);

    gtk_widget_grab_default(safe);
    g_object_set_data(G_OBJECT(dialog), FOCUSED_KEY, entry ? entry : safe);
    // A web page's question is shown with its own page only: a tab not shown asked over the
    // page that was, another site's, which then seemed to ask (and got the answer typed for
    // it), and a question up stayed over the next tab the person chose. It waits, built and
    // unseen, while its page is not shown; its page waits for it.
    if (web && near) {
        g_signal_connect_object(near, "map", G_CALLBACK(page_shown), dialog, G_CONNECT_AFTER);
        g_signal_connect_object(near, "unmap", G_CALLBACK(page_hidden), dialog, GConnectFlags(0));
        if (!gtk_widget_is_drawable(near))
            return;
    }
    bring_up(dialog);
}

}

void install_own_page_dialogs() { webview::gtk::set_own_page_dialog_presenter(&show_own_page_dialog); }

}
