/*
 * Draws one of the process's own windows into a PNG, and reads barcodes from an image file. The
 * snapshot finds its window by title, paints it into a memory surface and writes that out. The
 * scan reads the file, has it decoded within a time budget, hands the pixels to the ZXing reader
 * and then filters what was found by the kinds asked for. Failures come back as text on the
 * unexpected side, and no state is kept between calls.
 */
#include <velmora/ui/gtk/desktop/window_ops.h>

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/pictures/picture_limits.h"
#include "gtk/common/pictures/picture_loader.h"

#include <velmora/base/files/file_beneath.h>

#define ZX_USE_UTF8 1
#include <ReadBarcode.h>

#include <gtk/gtk.h>

#include <cstdio>
#include <system_error>

namespace velmora::ui {

namespace {

// The title must match exactly and the window must be visible. Untitled windows are passed over,
// and of several matches the first in GTK's list wins. The pointer returned is borrowed.
GtkWidget* find_window(std::string_view title)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next) {
        auto* window = GTK_WINDOW(item->data);
        char const* t = gtk_window_get_title(window);
        if (t && title == t && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    // Just the list is freed here; the windows in it belong to GTK.
    g_list_free(windows);
    return found;
}

struct FormatName {
    ZXing::BarcodeFormat format;
    char const* name;
};

constexpr FormatName FORMAT_NAMES[] = {
    { ZXing::BarcodeFormat::Code39, "CODE_39" },
    { ZXing::BarcodeFormat::Code93, "CODE_93" },
    { ZXing::BarcodeFormat::Code128, "CODE_128" },
    { ZXing::BarcodeFormat::DataMatrix, "DATA_MATRIX" },
    { ZXing::BarcodeFormat::EAN8, "EAN_8" },
    { ZXing::BarcodeFormat::EAN13, "EAN_13" },
    { ZXing::BarcodeFormat::ITF, "ITF" },
    { ZXing::BarcodeFormat::PDF417, "PDF_417" },
    { ZXing::BarcodeFormat::QRCode, "QR_CODE" },
    { ZXing::BarcodeFormat::UPCA, "UPC_A" },
    { ZXing::BarcodeFormat::UPCE, "UPC_E" },
};

std::string format_name(ZXing::BarcodeFormat format)
{
    for (auto const& entry : FORMAT_NAMES)
        if (entry.format == format)
            return entry.name;
    // Reached by a format outside the table, such as Aztec, which gets this far only when no kinds
    // were asked for.
    return "UNKNOWN";
}

// Kinds add up: "qrCode" with "pdf417" admits two formats. An unknown kind adds nothing, so a list
// of unknown kinds alone gives an empty set that matches no result. An empty list gives an empty
// set too, which is why the caller tests for it separately.
ZXing::BarcodeFormats admitted(std::vector<std::string> const& kinds)
{
    using F = ZXing::BarcodeFormat;
    ZXing::BarcodeFormats set;
    for (auto const& kind : kinds) {
        if (kind == "barCode")
            set |= F::EAN8 | F::EAN13 | F::Code39 | F::Code93 | F::Code128 | F::ITF | F::UPCA | F::UPCE;
        else if (kind == "qrCode")
            set |= F::QRCode;
        else if (kind == "datamatrix")
            set |= F::DataMatrix;
        else if (kind == "pdf417")
            set |= F::PDF417;
    }
    return set;
}

}

std::expected<void, std::string> snapshot_window_png(std::string_view window_title, std::filesystem::path const& output)
{
    GtkWidget* window = find_window(window_title);
    if (!window)
        return std::unexpected("no window of ours is titled " + std::string(window_title));
    int width = gtk_widget_get_allocated_width(window);
    int height = gtk_widget_get_allocated_height(window);
    if (width <= 0 || height <= 0)
        return std::unexpected("the window has no size yet");
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
    // cairo hands back a surface in an error state rather than null, so this one status covers a
    // surface that could not be created as well as a file that could not be written.
    cairo_status_t status = cairo_surface_write_to_png(surface, output.c_str());
    cairo_surface_destroy(surface);
    if (status != CAIRO_STATUS_SUCCESS)
        return std::unexpected(std::string("cannot write ") + output.string() + ": " + cairo_status_to_string(status));
    return {};
}

std::expected<std::pair<std::string, std::string>, std::string> scan_code_image(
    std::filesystem::path const& image, std::vector<std::string> const& kinds, std::string const& appid)
{
    // Read as a regular file only, under the bound of a photograph: a FIFO or a device named as
    // the image fails at once rather than holding the thread for good. A picture whose header
    // declares more than a scaled picture may cost is refused before anything is decoded; one
    // that fits is decoded scaled down, as every other picture is.
    auto const bytes = base::read_regular_file(image, gtk::MAX_PHOTO_BYTES);
    if (!bytes) {
        auto const why = bytes.error() == std::errc::invalid_argument ? std::string("not a regular file") : bytes.error().message();
        return std::unexpected("Failed to scan image: RuntimeException - couldn't read " + image.string() + ": " + why);
    }
    // Decoded within a photograph's budget: the asking thread waits no longer, nor past the quit.
    auto decoded = gtk::decode_picture_waiting(std::move(*bytes), gtk::PHOTO_DECODE_BUDGET, gtk::PictureAsker::app(appid));
    if (!decoded) {
        switch (decoded.error()) {
        case gtk::PictureRefusal::TooLarge:
            return std::unexpected("Failed to scan image: RuntimeException - " + image.string() + " is too large to decode");
        case gtk::PictureRefusal::TooSlow:
            return std::unexpected("Failed to scan image: RuntimeException - " + image.string() + " took too long to decode and was abandoned");
        case gtk::PictureRefusal::Busy:
            return std::unexpected("Failed to scan image: RuntimeException - " + image.string() + " was not decoded: too many pictures are still drawing");
        case gtk::PictureRefusal::NoDecoder:
            return std::unexpected(std::string("Failed to scan image: RuntimeException - the picture decoder could not be started"));
        case gtk::PictureRefusal::DecoderKilled:
            return std::unexpected("Failed to scan image: RuntimeException - the decoder of " + image.string() + " was killed before it drew");
        case gtk::PictureRefusal::NotAPicture:
            break;
        }
        return std::unexpected("Failed to scan image: RuntimeException - couldn't read " + image.string() + ": not a picture");
    }
    auto loaded = std::move(*decoded);
    // Flattened to RGB so that every source (alpha, palette, grey) reaches the reader alike; each
    // picture goes as soon as the next step no longer needs it.
    auto results = [&] {
        auto const rgb = gtk::GObjectPtr<GdkPixbuf>::adopt(gdk_pixbuf_add_alpha(loaded.get(), FALSE, 0, 0, 0));
        loaded.reset();
        // The view borrows the pixels, so rgb has to stay alive until ReadBarcodes returns. RGBX
        // steps four bytes a pixel and ignores the fourth, so alpha already in the picture has no
        // effect.
        ZXing::ImageView view(gdk_pixbuf_get_pixels(rgb.get()), gdk_pixbuf_get_width(rgb.get()),
            gdk_pixbuf_get_height(rgb.get()), ZXing::ImageFormat::RGBX, gdk_pixbuf_get_rowstride(rgb.get()));
        ZXing::DecodeHints hints;
        // Dark and light are told apart against a pixel's neighbourhood, not by one threshold for
        // the whole picture, which copes better with shadows and uneven light.
        hints.setBinarizer(ZXing::Binarizer::LocalAverage);
        return ZXing::ReadBarcodes(view, hints);
    }();

    std::vector<ZXing::Result> valid;
    for (auto& result : results)
        if (result.isValid())
            valid.push_back(result);
    if (valid.empty())
        return std::unexpected(std::string("Failed to scan image: NotFoundException"));
    // Kinds are applied after reading, not as a hint to the reader, so that a picture without a
    // code and one with the wrong kind get different errors: an EAN-13 picture scanned for
    // "qrCode" falls through to the last return, not to NotFoundException. The first match in the
    // reader's order is the answer.
    auto wanted = admitted(kinds);
    for (auto const& result : valid) {
        if (kinds.empty() || wanted.testFlag(result.format()))
            return std::pair { result.text(), format_name(result.format()) };
    }
    return std::unexpected(std::string("No code matching requested scan types found in image"));
}

}
