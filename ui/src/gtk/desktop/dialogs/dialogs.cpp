#include "dialogs.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/widgets/keyboard_window.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/platform/ui_callbacks.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

namespace velmora::ui::nyapp::gtk {

using ui::gtk::GCharPtr;
using ui::gtk::GObjectPtr;

namespace {

constexpr int CONFIRM_RESPONSE = GTK_RESPONSE_ACCEPT;
constexpr int CANCEL_RESPONSE = GTK_RESPONSE_CANCEL;

// One open dialog: its answer, given once, and the timer that closes it.
struct Pending {
    std::function<void(int)> answered;
    ui::gtk::LaterRun timer;
};

// A page's colour text as GDK reads it, "#RRGGBBAA" included; none for anything else, which
// then leaves the theme's colour. Only the parsed value reaches the style sheet.
std::optional<GdkRGBA> colour_of(std::string const& text)
{
    if (text.empty())
        return std::nullopt;
    GdkRGBA rgba {};
    bool hex8 = text.size() == 9 && text[0] == '#';
    for (std::size_t i = 1; hex8 && i < text.size(); ++i)
        hex8 = std::isxdigit(static_cast<unsigned char>(text[i]));
    if (hex8) {
        auto byte = [&](std::size_t at) { return std::stoi(text.substr(at, 2), nullptr, 16) / 255.0; };
        rgba = { byte(1), byte(3), byte(5), byte(7) };
        return rgba;
    }
    if (!gdk_rgba_parse(&rgba, text.c_str()))
        return std::nullopt;
    return rgba;
}

// The page's colour goes to the button's text alone: the button keeps the theme's ink, which
// its focus ring is drawn from, so that a colour the page chose for its text (a red on the
// dark theme's button) leaves the ring readable.
void colour_label(GtkWidget* button, std::string const& text)
{
    auto rgba = colour_of(text);
    GtkWidget* label = rgba ? gtk_bin_get_child(GTK_BIN(button)) : nullptr;
    if (!label)
        return;
    GCharPtr const colour(gdk_rgba_to_string(&*rgba));
    std::string css = std::string("label { color: ") + colour.get() + "; }";
    auto const provider = GObjectPtr<GtkCssProvider>::adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(provider.get(), css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(provider.get()),
        GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

// A button whose label is the page's text as it is (no mnemonic underscores).
GtkWidget* add_button(GtkDialog* dialog, std::string const& text, std::string const& colour, int response)
{
    GtkWidget* button = gtk_button_new_with_label(text.c_str());
    gtk_widget_set_name(button, response == CONFIRM_RESPONSE ? "velmora-dialog-confirm" : "velmora-dialog-cancel");
    colour_label(button, colour);
    gtk_dialog_add_action_widget(dialog, button, response);
    gtk_widget_show(button);
    return button;
}

GtkWidget* new_dialog(GtkWindow* parent, char const* name, std::string const& title)
{
    GtkWidget* dialog = gtk_dialog_new();
    gtk_widget_set_name(dialog, name);
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    if (parent) {
        gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
        gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
    }
    return dialog;
}

// Answers once, on the first response (a button, Escape, the close button, the time limit or
// the owner's destruction), and destroys the dialog. `focused`, when given, holds the keyboard
// from the start.
void run(GtkWidget* dialog, std::function<void(int)> answered, GtkWidget* focused = nullptr)
{
    auto* pending = new Pending { std::move(answered) };
    g_object_set_data_full(G_OBJECT(dialog), "velmora-pending", pending, +[](gpointer data) { delete static_cast<Pending*>(data); });
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* self, gint response, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        if (auto answer = std::exchange(state->answered, nullptr))
            answer(response);
        gtk_widget_destroy(GTK_WIDGET(self));
    }), pending);
    g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        auto* state = static_cast<Pending*>(data);
        state->timer.cancel();
        // Destroyed before any response: the owner went with its window.
        if (auto answer = std::exchange(state->answered, nullptr))
            answer(GTK_RESPONSE_NONE);
    }), pending);
    pending->timer = ui::gtk::run_after(std::chrono::seconds(DIALOG_LIMIT_SECONDS),
        [dialog] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_NONE); });
    ui::gtk::show_with_keyboard(dialog, focused);
}

}

void show_modal_dialog(GtkWindow* parent, platform::ModalOptions const& options, std::function<void(bool)> answered)
{
    GtkWidget* dialog = new_dialog(parent, "velmora-modal", options.title);
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 12);
    gtk_box_set_spacing(GTK_BOX(area), 8);
    if (!options.title.empty()) {
        GtkWidget* title = gtk_label_new(nullptr);
        GCharPtr const markup(g_markup_printf_escaped("<b>%s</b>", options.title.c_str()));
        gtk_label_set_markup(GTK_LABEL(title), markup.get());
        gtk_label_set_line_wrap(GTK_LABEL(title), TRUE);
        gtk_box_pack_start(GTK_BOX(area), title, FALSE, FALSE, 0);
    }
    if (!options.content.empty()) {
        GtkWidget* content = gtk_label_new(options.content.c_str());
        gtk_label_set_line_wrap(GTK_LABEL(content), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(content), 48);
        gtk_box_pack_start(GTK_BOX(area), content, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(area);
    if (options.show_cancel)
        add_button(GTK_DIALOG(dialog), options.cancel_text.empty() ? "Cancel" : options.cancel_text, options.cancel_color,
            CANCEL_RESPONSE);
    GtkWidget* confirm = add_button(GTK_DIALOG(dialog), options.confirm_text.empty() ? "Confirm" : options.confirm_text,
        options.confirm_color, CONFIRM_RESPONSE);
    gtk_widget_grab_default(confirm);
    // The default answer holds the keyboard too: Return gives it, Tab goes to the other.
    run(dialog, [answered = std::move(answered)](int response) { answered(response == CONFIRM_RESPONSE); }, confirm);
}

void show_action_sheet(
    GtkWindow* parent, platform::ActionSheetOptions const& options, std::function<void(std::int64_t)> answered)
{
    GtkWidget* dialog = new_dialog(parent, "velmora-action-sheet", "");
    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(area), 8);
    gtk_box_set_spacing(GTK_BOX(area), 4);
    for (std::size_t position = 0; position < options.options.size(); ++position) {
        GtkWidget* item = gtk_button_new_with_label(options.options[position].c_str());
        gtk_button_set_relief(GTK_BUTTON(item), GTK_RELIEF_NONE);
        colour_label(item, options.item_color);
        g_object_set_data(G_OBJECT(item), "velmora-position", GINT_TO_POINTER(static_cast<gint>(position)));
        g_signal_connect(item, "clicked", G_CALLBACK(+[](GtkButton* button, gpointer data) {
            gtk_dialog_response(GTK_DIALOG(data), GPOINTER_TO_INT(g_object_get_data(G_OBJECT(button), "velmora-position")));
        }), dialog);
        gtk_box_pack_start(GTK_BOX(area), item, FALSE, FALSE, 0);
    }
    gtk_widget_show_all(area);
    add_button(GTK_DIALOG(dialog), options.cancel_text.empty() ? "Cancel" : options.cancel_text, "", CANCEL_RESPONSE);
    run(dialog, [answered = std::move(answered)](int response) { answered(response >= 0 ? response : -1); });
}

}
