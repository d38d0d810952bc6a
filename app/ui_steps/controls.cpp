#include "handlers.h"
#include "widgets.h"

#include <filesystem>

namespace brevon::ui_steps::controls {

namespace {

// Types the text into the shown entry so named and presses Enter there; false while none is
// shown.
bool enter_into(std::string const& name, std::string const& typed)
{
    auto* entry = named_widget(name);
    if (!entry || !GTK_IS_ENTRY(entry) || !gtk_widget_get_mapped(entry))
        return false;
    gtk_entry_set_text(GTK_ENTRY(entry), typed.c_str());
    gtk_widget_activate(entry);
    return true;
}

// Whether a label under `widget` reads `label`.
bool shows_label(GtkWidget* widget, std::string const& label)
{
    bool labelled = false;
    auto is_label = [&](GtkWidget* inner) {
        labelled = GTK_IS_LABEL(inner) && label == gtk_label_get_text(GTK_LABEL(inner));
        return labelled;
    };
    walk(widget, is_label);
    return labelled;
}

GtkFileChooser* shown_file_chooser()
{
    GtkFileChooser* found = nullptr;
    find_toplevel([&](GtkWindow* window) {
        if (GTK_IS_FILE_CHOOSER_DIALOG(window) && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = GTK_FILE_CHOOSER(window);
        return found != nullptr;
    });
    return found;
}

bool chooser_selected(GtkFileChooser* chooser, std::string const& path)
{
    bool selected = false;
    GSList* names = gtk_file_chooser_get_filenames(chooser);
    for (GSList* name = names; name && !selected; name = name->next)
        selected = path == static_cast<char const*>(name->data);
    g_slist_free_full(names, g_free);
    return selected;
}

}

bool click(Run&, nlohmann::json const& step)
{
    auto const name = text(step, "click");
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || !name_matches(name, widget) || !gtk_widget_is_visible(widget))
            return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    });
}

bool type_into(Run&, nlohmann::json const& step)
{
    // A person types the text into the named field and presses Enter.
    auto* entry = named_widget(text(step, "typeInto"));
    if (!entry || !GTK_IS_ENTRY(entry) || !gtk_widget_is_visible(entry))
        return false;
    gtk_widget_grab_focus(entry);
    gtk_entry_set_text(GTK_ENTRY(entry), text(step, "text").c_str());
    g_signal_emit_by_name(entry, "activate");
    return true;
}

bool click_row(Run&, nlohmann::json const& step)
{
    // Clicks the button inside the named widget that shows that label.
    auto* rows = named_widget(text(step, "click row"));
    auto const label = text(step, "label");
    GtkWidget* found = nullptr;
    auto button_with_label = [&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || !gtk_widget_is_visible(widget) || !shows_label(widget, label))
            return false;
        found = widget;
        return true;
    };
    if (rows)
        walk(rows, button_with_label);
    if (found)
        gtk_button_clicked(GTK_BUTTON(found));
    return found != nullptr;
}

bool enter(Run&, nlohmann::json const& step)
{
    return enter_into(text(step, "enter"), text(step, "text"));
}

bool enter_text(Run& run, nlohmann::json const& step)
{
    // A person types the text into the named entry and presses Enter.
    if (!enter_into(text(step, "enterText"), text(step, "text"))) {
        run.last = "no entry shown";
        return false;
    }
    return true;
}

bool dialog(Run&, nlohmann::json const& step)
{
    auto const label = text(step, "dialog");
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_BUTTON(widget) || !gtk_widget_is_visible(widget) || !GTK_IS_DIALOG(gtk_widget_get_toplevel(widget)))
            return false;
        auto const* shown = gtk_button_get_label(GTK_BUTTON(widget));
        if (!shown || label != shown)
            return false;
        gtk_button_clicked(GTK_BUTTON(widget));
        return true;
    });
}

bool menu_item(Run&, nlohmann::json const& step)
{
    // Activates the entry of an open menu whose label reads the text.
    auto const label = text(step, "menu item");
    return walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_MENU_ITEM(widget) || !gtk_widget_is_visible(widget) || !gtk_widget_is_sensitive(widget))
            return false;
        if (!shows_label(widget, label))
            return false;
        gtk_menu_item_activate(GTK_MENU_ITEM(widget));
        if (auto* shell = gtk_widget_get_parent(widget); shell && GTK_IS_MENU_SHELL(shell))
            gtk_menu_shell_deactivate(GTK_MENU_SHELL(shell));
        return true;
    });
}

bool menu_offers(Run& run, nlohmann::json const& step)
{
    // An open menu is on screen, and it offers the entry or, with "expect": false, does not.
    bool menu = false;
    bool offered = false;
    walk_windows([&](GtkWidget* widget) {
        if (!GTK_IS_MENU_ITEM(widget) || !gtk_widget_get_mapped(widget))
            return false;
        menu = true;
        offered = offered || shows_label(widget, text(step, "menu offers"));
        return offered;
    });
    run.last = !menu ? "no menu on screen" : offered ? "offered" : "not offered";
    return menu && offered == step.value("expect", true);
}

bool choose_file(Run& run, nlohmann::json const& step)
{
    // Picks the file in the file chooser on screen and confirms, as a person would, once the
    // chooser shows it selected.
    auto const path = text(step, "choose file");
    auto* chooser = shown_file_chooser();
    if (!chooser) {
        run.last = "no file chooser on screen";
        return false;
    }
    // The folder loads on its own time and selecting again restarts the load: now and then only.
    if (first_attempt(run))
        gtk_file_chooser_set_current_folder(chooser, std::filesystem::path(path).parent_path().c_str());
    if (std::chrono::steady_clock::now() >= run.next_try) {
        gtk_file_chooser_select_filename(chooser, path.c_str());
        run.next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
    }
    run.last = "selecting " + path;
    bool const selected = chooser_selected(chooser, path);
    if (selected)
        gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
    return selected;
}

}
