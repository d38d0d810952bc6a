/*
 * Shows a file in a preview window, or hands it to the desktop's default application. The preview
 * picks its content by the guessed type: a picture, the start of a text, or a summary of name,
 * kind and size. A DocumentPreview tracks one window at a time in m_window, which is cleared
 * either by finish or by the window's own destroy signal, so that a later call does not touch a
 * destroyed widget.
 */
#include "document_preview.h"
#include "gtk/common/core/gobject_ptr.h"

#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/text/strings.h>
#include <velmora/platform/person_launch.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>

namespace velmora::ui {

namespace {

constexpr std::size_t TEXT_LIMIT = 256 * 1024;

bool is_file(std::string const& path)
{
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

// Judged by the name alone, since no data is passed: a PNG named notes.txt counts as text.
std::string content_type_of(std::string const& path)
{
    gboolean uncertain = FALSE;
    gtk::GCharPtr const type(g_content_type_guess(path.c_str(), nullptr, 0, &uncertain));
    return type ? type.get() : "application/octet-stream";
}


GtkWidget* text_view(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string text(TEXT_LIMIT, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Trimmed to what was read: a 300,000-byte file gives 262,144 bytes, a 10-byte file 10, and
    // one that cannot be opened an empty view.
    text.resize(static_cast<std::size_t>(in.gcount()));
    // The text buffer takes valid UTF-8 only, and the cut at the limit can fall inside a
    // multi-byte character.
    std::string const valid = base::utf8_lossy(text);
    GtkWidget* view = gtk_text_view_new();
    gtk_text_view_set_editable(GTK_TEXT_VIEW(view), FALSE);
    gtk_text_view_set_monospace(GTK_TEXT_VIEW(view), TRUE);
    gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(view)), valid.c_str(), -1);
    return view;
}

// The type's icon, the name, its kind and size: what can be said of a file this window
// cannot draw.
GtkWidget* summary_view(std::string const& path, std::string const& type)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
    gtk_container_set_border_width(GTK_CONTAINER(box), 24);
    auto const icon = gtk::GObjectPtr<GIcon>::adopt(g_content_type_get_icon(type.c_str()));
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_gicon(icon.get(), GTK_ICON_SIZE_DIALOG), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(std::filesystem::path(path).filename().c_str()), FALSE, FALSE, 0);
    gtk::GCharPtr const description(g_content_type_get_description(type.c_str()));
    std::error_code ec;
    auto bytes = std::filesystem::file_size(path, ec);
    gtk::GCharPtr const size(g_format_size(ec ? 0 : bytes));
    auto line = fmt::format("{} \xE2\x80\x94 {}", description ? description.get() : type, size.get());
    gtk_box_pack_start(GTK_BOX(box), gtk_label_new(line.c_str()), FALSE, FALSE, 0);
    return box;
}

// A picture, read and decoded off the main thread: what can be said of the file meanwhile, and
// in its place when it does not decode.
GtkWidget* image_view(std::string const& path, std::string const& type)
{
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), summary_view(path, type), TRUE, TRUE, 0);
    gtk::load_picture_file_later(path, gtk::photo_fit(nyapp::gtk::PREVIEW_SIDE), box, gtk::picture_in_place(), gtk::PictureAsker::host());
    return box;
}

// Escape and Ctrl+W close the preview, as they close a window that only shows a file: the
// person's hand need not go to the frame's button.
gboolean close_on_key(GtkWidget* window, GdkEventKey* event, gpointer)
{
    // Caps Lock and Num Lock are masked out, so they do not block the shortcut; with Caps Lock on
    // the key arrives as a capital W, hence both letters below. Ctrl+Shift+W leaves two modifiers
    // and is passed on.
    auto const modifiers = event->state & gtk_accelerator_get_default_mod_mask();
    bool const escape = event->keyval == GDK_KEY_Escape && modifiers == 0;
    bool const control_w = (event->keyval == GDK_KEY_w || event->keyval == GDK_KEY_W) && modifiers == GDK_CONTROL_MASK;
    if (!escape && !control_w)
        return FALSE;
    gtk_widget_destroy(window);
    return TRUE;
}

}

DocumentPreview::~DocumentPreview()
{
    finish(true);
}

// Runs when the window goes without finish, by its frame's button or a key, and forgets the
// pointer before anything can use it again.
void DocumentPreview::on_destroy(void* widget, void* self)
{
    auto* preview = static_cast<DocumentPreview*>(self);
    if (preview->m_window == widget)
        preview->m_window = nullptr;
}

void DocumentPreview::finish(bool close_window)
{
    auto* window = static_cast<GtkWidget*>(m_window);
    if (!window)
        return;
    // Matches by user data, so it takes off on_destroy but leaves close_on_key, which was
    // connected with null: a window let go with close_window false still answers its keys.
    g_signal_handlers_disconnect_by_data(window, this);
    m_window = nullptr;
    if (close_window)
        gtk_widget_destroy(window);
}

bool DocumentPreview::review(std::string const& path)
{
    if (!is_file(path))
        return false;
    // Comes after the path check, so a path that is not a file leaves the current preview open.
    finish(true);
    std::string type = content_type_of(path);
    GtkWidget* content = nullptr;
    // Pictures are tested before text because a type can be both: SVG descends from text/plain
    // through XML in the shared MIME database, and would otherwise be shown as its source.
    if (g_content_type_is_a(type.c_str(), "image/*") || type.starts_with("image/"))
        content = image_view(path, type);
    else if (g_content_type_is_a(type.c_str(), "text/plain"))
        content = text_view(path);
    if (!content)
        content = summary_view(path, type);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_set_name(window, "velmora-document-preview");
    gtk_window_set_title(GTK_WINDOW(window), std::filesystem::path(path).filename().c_str());
    gtk_window_set_default_size(GTK_WINDOW(window), 640, 480);
    GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_container_add(GTK_CONTAINER(scroller), content);
    gtk_container_add(GTK_CONTAINER(window), scroller);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window, "key-press-event", G_CALLBACK(close_on_key), nullptr);
    m_window = window;
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
    return true;
}

bool open_with_default_application(std::string const& path)
{
    if (!is_file(path))
        return false;
    std::error_code ec;
    // g_filename_to_uri takes absolute paths only and returns null for others; if no absolute path
    // can be made, the empty result ends in false below.
    auto absolute = std::filesystem::absolute(path, ec);
    gtk::GCharPtr const uri(g_filename_to_uri(absolute.c_str(), nullptr, nullptr));
    if (!uri)
        return false;
    GError* error = nullptr;
    bool ok = platform::launch_uri_for_person(uri.get(), &error);
    if (!ok)
        VELMORA_LOG_INFO("NyAppFFI", "no application opened {}: {}", path, error ? error->message : "unknown");
    g_clear_error(&error);
    return ok;
}

}
