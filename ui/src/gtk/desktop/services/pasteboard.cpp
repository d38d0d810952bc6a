#include "pasteboard.h"
#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/platform/main_thread.h>

#include <gtk/gtk.h>

#include <chrono>

namespace velmora::ui {

namespace {

// How long an image put on the clipboard waits for the main thread.
constexpr std::chrono::seconds MAIN_THREAD_WAIT { 10 };

GtkClipboard* clipboard()
{
    return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
}

}

void GtkPasteboard::write_text(std::string const& text)
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gtk_clipboard_set_text(clipboard(), text.c_str(), static_cast<gint>(text.size()));
}

Pasteboard::ImageWrite GtkPasteboard::write_image(std::filesystem::path const& file, std::string const& appid)
{
    // Read on the asking thread and decoded on a decoder of its own, never on the main thread
    // unless it asks: a mini-app names the file, and a picture may draw for minutes. The asker
    // waits within the picture's budget only, and not past the quit. A FIFO or a device named as
    // the image never holds the thread, and a picture that declares more pixels than any shown
    // one is refused unread. Only the clipboard's change is the main thread's. The asking app's
    // share of decoding is taken: another app's pictures refuse it nothing.
    auto const image = gtk::picture_file_now(file, nyapp::gtk::MAX_DECODED_SIDE, gtk::PictureAsker::app(appid));
    if (!image) {
        switch (image.error()) {
        case gtk::PictureRefusal::TooSlow:
            return ImageWrite::TooSlow;
        case gtk::PictureRefusal::Busy:
            return ImageWrite::Busy;
        case gtk::PictureRefusal::NoDecoder:
            return ImageWrite::NoDecoder;
        case gtk::PictureRefusal::DecoderKilled:
            return ImageWrite::DecoderKilled;
        case gtk::PictureRefusal::NotAPicture:
        case gtk::PictureRefusal::TooLarge:
            break;
        }
        return ImageWrite::NotAnImage;
    }
    auto put = [image = *image] { gtk_clipboard_set_image(clipboard(), image.get()); };
    if (m_thread.on_owner_thread()) {
        put();
        return ImageWrite::Written;
    }
    return platform::run_on_main_and_wait(std::move(put), MAIN_THREAD_WAIT) ? ImageWrite::Written : ImageWrite::Refused;
}

std::optional<std::string> GtkPasteboard::text()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gtk::GCharPtr const text(gtk_clipboard_wait_for_text(clipboard()));
    if (!text)
        return std::nullopt;
    return std::string(text.get());
}

bool GtkPasteboard::offers_text()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    return gtk_clipboard_wait_is_text_available(clipboard());
}

std::optional<std::vector<std::uint8_t>> GtkPasteboard::png_data()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard(), gdk_atom_intern_static_string("image/png"));
    if (!data)
        return std::nullopt;
    gint length = 0;
    guchar const* bytes = gtk_selection_data_get_data_with_length(data, &length);
    std::optional<std::vector<std::uint8_t>> out;
    if (bytes && length > 0)
        out.emplace(bytes, bytes + length);
    gtk_selection_data_free(data);
    return out;
}

bool GtkPasteboard::offers_image()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    // Any image format the desktop can hand over counts; it is encoded as PNG when read.
    return gtk_clipboard_wait_is_image_available(clipboard());
}

std::expected<std::vector<std::uint8_t>, Pasteboard::ImageRead> GtkPasteboard::image_as_png()
{
    VELMORA_ASSERT_ON_THREAD(m_thread);
    gchar* buffer = nullptr;
    gsize size = 0;
    {
        auto const image = gtk::GObjectPtr<GdkPixbuf>::adopt(gtk_clipboard_wait_for_image(clipboard()));
        if (!image)
            return std::unexpected(ImageRead::NoImage);
        if (!gdk_pixbuf_save_to_buffer(image.get(), &buffer, &size, "png", nullptr, nullptr))
            return std::unexpected(ImageRead::EncodingFailed);
    }
    gtk::GCharPtr const encoded(buffer);
    return std::vector<std::uint8_t>(buffer, buffer + size);
}

}
