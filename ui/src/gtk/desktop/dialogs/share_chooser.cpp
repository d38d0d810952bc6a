/*
 * Shows a modal chooser over one of the application's windows and carries out the action the
 * person picks. show_share_chooser puts the items and the caller's answer into one Share, and the
 * signal data of the dialog, and of the second dialog that Open With may raise, keeps it alive
 * through shared pointers. The response handlers report through Share::finish, directly or by way
 * of failed, and the first report alone reaches the caller. When no window can anchor the dialog,
 * the answer is given before any Share exists.
 */
#include "share_chooser.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/bridge/entry.h>
#include <velmora/platform/person_launch.h>
#include <velmora/log/plain.h>
#include <velmora/ui/desktop/l10n.h>

#include <gtk/gtk.h>

#include <memory>
#include <vector>

namespace velmora::ui {

namespace {

// Positive values stay clear of GTK's built-in response ids, which are negative, so one switch can
// tell both kinds apart.
enum Response { COPY = 1, OPEN_WITH = 2, EMAIL = 3 };

// Picks the window to sit over, skipping popups, hidden windows and dialogs. The result is
// borrowed from GTK, and null when nothing qualifies.
GtkWindow* anchor_window()
{
    GList* windows = gtk_window_list_toplevels();
    GtkWindow* found = nullptr;
    for (GList* item = windows; item; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        if (gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL || !gtk_widget_get_visible(GTK_WIDGET(window))
            || GTK_IS_DIALOG(window))
            continue;
        // The first match is a fallback that an active window replaces: with A inactive and B
        // active, found goes from A to B.
        if (!found || gtk_window_is_active(window))
            found = window;
    }
    g_list_free(windows);
    return found;
}

std::string text_or(std::string const& key, char const* fallback)
{
    auto text = l10n::text(key);
    // An empty text, or one equal to the key itself, counts as untranslated.
    return text.empty() || text == key ? fallback : text;
}

// State shared by the chooser and its follow-up steps. A dismissal is reported with ok true as
// well; ok is false for failures alone.
struct Share {
    ShareItems items;
    ShareAnswer answer;
    bool finished = false;

    void finish(bool ok, std::string const& text)
    {
        if (finished)
            return;
        // Set before the call, so an answer that leads back into finish cannot be delivered twice.
        finished = true;
        answer(ok, text);
    }
    void failed(std::string const& detail)
    {
        // The detail goes to the log, while the caller receives just the SHARE_FAILED number as
        // text.
        bridge::forward_host_log(4, "Share", "", "", "Linux sharing service failed\n" + detail);
        finish(false, std::to_string(SHARE_FAILED));
    }
};

bool launch(GAppInfo* app, std::vector<std::string> const& files, std::string& error_text)
{
    // Addresses of the files, a relative path's against the working folder as a file's own
    // address gives it (a path-to-address conversion refuses one and gave a list with a hole).
    GList* list = nullptr;
    for (auto const& file : files) {
        GFile* named = g_file_new_for_path(file.c_str());
        list = g_list_append(list, g_file_get_uri(named));
        g_object_unref(named);
    }
    GError* error = nullptr;
    bool ok = platform::launch_app_for_person(app, list, &error);
    g_list_free_full(list, g_free);
    if (!ok) {
        // The call may report failure without filling in the error, hence the fallback text.
        error_text = error ? error->message : "the application did not start";
        g_clear_error(&error);
    }
    return ok;
}

bool open_uri(std::string const& uri, std::string& error_text)
{
    GError* error = nullptr;
    bool ok = platform::launch_uri_for_person(uri.c_str(), &error);
    if (!ok) {
        error_text = error ? error->message : "no application takes it";
        g_clear_error(&error);
    }
    return ok;
}

// Takes its own reference to the Share, because the function returns while the application dialog
// is still open. With no files the link must be set, as it is dereferenced unchecked;
// show_share_chooser offers the button only when there are files or a link.
void open_with(std::shared_ptr<Share> share, GtkWindow* parent)
{
    if (share->items.files.empty()) {
        std::string error;
        if (open_uri(*share->items.url, error))
            return share->finish(true, SHARE_COMPLETED);
        return share->failed(error);
    }
    // The first file alone decides which applications are suggested; the chosen one is then given
    // the whole list.
    auto const first = gtk::GObjectPtr<GFile>::adopt(g_file_new_for_path(share->items.files.front().c_str()));
    GtkWidget* chooser = gtk_app_chooser_dialog_new(parent, GTK_DIALOG_MODAL, first.get());
    gtk_widget_set_name(chooser, "velmora-share-open-with");
    // A heap copy of the shared pointer serves as signal data. The closure's destroy notify
    // deletes it, which releases the Share once the dialog's handler is gone.
    auto* holder = new std::shared_ptr<Share>(std::move(share));
    g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        auto& share = *static_cast<std::shared_ptr<Share>*>(data);
        // The selection has to be read while the dialog still exists. Any response other than OK
        // leaves app null and ends as a dismissal.
        auto const app = gtk::GObjectPtr<GAppInfo>::adopt(
            response == GTK_RESPONSE_OK ? gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(dialog)) : nullptr);
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (!app)
            return share->finish(true, SHARE_DISMISSED);
        std::string error;
        bool ok = launch(app.get(), share->items.files, error);
        if (ok)
            share->finish(true, SHARE_COMPLETED);
        else
            share->failed(error);
    }), holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Share>*>(data); }, GConnectFlags(0));
    gtk_widget_show(chooser);
}

// Without files a mailto address is enough; with files the message goes through xdg-email, which
// can_email has looked for before the button was added.
void email(std::shared_ptr<Share> const& share)
{
    std::string error;
    if (share->items.files.empty()) {
        if (open_uri(share_items_mailto(share->items), error))
            return share->finish(true, SHARE_COMPLETED);
        return share->failed(error);
    }
    // The desktop's mail helper attaches files; a mailto address cannot.
    std::vector<std::string> command { "xdg-email" };
    if (share->items.url)
        command.insert(command.end(), { "--body", *share->items.url });
    for (auto const& file : share->items.files)
        command.insert(command.end(), { "--attach", file });
    // These pointers borrow the strings in command, so command must not change from here until the
    // spawn call returns. Two files and no link give: xdg-email --attach a.png --attach b.pdf,
    // then the closing null.
    std::vector<char*> argv;
    for (auto& part : command)
        argv.push_back(part.data());
    argv.push_back(nullptr);
    GError* spawn_error = nullptr;
    // Success here is reported as completed at once; nothing checks whether a message was really
    // sent.
    if (platform::spawn_for_person(argv.data(), &spawn_error))
        return share->finish(true, SHARE_COMPLETED);
    error = spawn_error ? spawn_error->message : "xdg-email did not start";
    g_clear_error(&spawn_error);
    share->failed(error);
}

bool can_email(ShareItems const& items)
{
    if (items.files.empty())
        return true;
    gtk::GCharPtr const helper(g_find_program_in_path("xdg-email"));
    return helper != nullptr;
}

}

// A true result means the dialog is up and the answer comes later from a response handler. On
// false the answer has already been called, so the caller must not report the failure again.
bool show_share_chooser(ShareItems items, ShareAnswer answer)
{
    GtkWindow* parent = anchor_window();
    if (!parent) {
        answer(false, std::to_string(SHARE_FAILED));
        return false;
    }
    auto share = std::make_shared<Share>(Share { std::move(items), std::move(answer) });
    GtkWidget* dialog = gtk_dialog_new();
    gtk_widget_set_name(dialog, "velmora-share");
    gtk_window_set_title(GTK_WINDOW(dialog), text_or("ny_share_title", "Share").c_str());
    gtk_window_set_transient_for(GTK_WINDOW(dialog), parent);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or("ny_share_copy", "Copy").c_str(), COPY);
    // Keeps the precondition of open_with: by the time it runs, there is a file or a link.
    if (!share->items.files.empty() || share->items.url)
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_or("ny_share_open_with", "Open With…").c_str(), OPEN_WITH);
    if (can_email(share->items))
        gtk_dialog_add_button(GTK_DIALOG(dialog), text_or("ny_share_email", "Email").c_str(), EMAIL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text_or("ny_share_cancel", "Cancel").c_str(), GTK_RESPONSE_CANCEL);

    GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    auto summary = share_items_clipboard_text(share->items);
    GtkWidget* label = gtk_label_new(summary.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
    // The line limit takes effect only together with wrapping and ellipsizing, both set above;
    // longer summaries are cut at six lines.
    gtk_label_set_lines(GTK_LABEL(label), 6);
    gtk_widget_set_margin_start(label, 16);
    gtk_widget_set_margin_end(label, 16);
    gtk_widget_set_margin_top(label, 12);
    gtk_widget_set_margin_bottom(label, 12);
    gtk_container_add(GTK_CONTAINER(area), label);

    auto* holder = new std::shared_ptr<Share>(share);
    g_signal_connect_data(dialog, "response", G_CALLBACK(+[](GtkDialog* dialog, gint response, gpointer data) {
        // A copy, not a reference, so this handler holds the Share in its own right after the
        // dialog is destroyed.
        auto share = *static_cast<std::shared_ptr<Share>*>(data);
        // Read before the destroy, since Open With needs the same parent for its own dialog.
        GtkWindow* parent = gtk_window_get_transient_for(GTK_WINDOW(dialog));
        gtk_widget_destroy(GTK_WIDGET(dialog));
        switch (response) {
        case COPY:
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), share_items_clipboard_text(share->items).c_str(), -1);
            return share->finish(true, SHARE_COMPLETED);
        case OPEN_WITH:
            // No answer yet when there are files: the second dialog's handler gives it.
            return open_with(share, parent);
        case EMAIL:
            return email(share);
        default:
            // Cancel, Escape, or the window closed: nothing was shared.
            return share->finish(true, SHARE_DISMISSED);
        }
    }), holder, +[](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<Share>*>(data); }, GConnectFlags(0));
    gtk_widget_show_all(dialog);
    return true;
}

}
