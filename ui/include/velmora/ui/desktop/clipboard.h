#pragma once

// The desktop's clipboard as the clipboard requests need it, and those requests.

#include <velmora/platform/clipboard.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui {

// The desktop's clipboard as the clipboard requests need it; the GTK binding implements it
// and tests give a double.
class Pasteboard {
public:
    virtual ~Pasteboard() = default;

    // Replaces the clipboard's content with the text.
    virtual void write_text(std::string const& text) = 0;
    // TooSlow: the picture did not draw within its budget (or the application is quitting) and
    // was abandoned; Busy: too many of the asker's pictures are still drawing; DecoderKilled:
    // its decoder was killed from outside (the kernel's out-of-memory killer) before it drew.
    enum class ImageWrite { Written, NotAnImage, Refused, TooSlow, Busy, NoDecoder, DecoderKilled };
    // Loads the image file and, when it is one, replaces the clipboard's content with it; a
    // file that is not an image leaves the clipboard as it was. From any thread, which waits
    // for the picture within its budget, decoded in the share of `appid` (the mini-app that
    // asks, none for the host).
    virtual ImageWrite write_image(std::filesystem::path const& file, std::string const& appid) = 0;

    // The plain text on the clipboard, none when none could be had.
    virtual std::optional<std::string> text() = 0;
    // Whether the clipboard offers plain text.
    virtual bool offers_text() = 0;
    // The PNG bytes the clipboard offers as such, none when it offers no PNG.
    virtual std::optional<std::vector<std::uint8_t>> png_data() = 0;
    // Whether the clipboard offers an image (PNG or TIFF).
    virtual bool offers_image() = 0;
    enum class ImageRead { NoImage, EncodingFailed };
    // Any image on the clipboard encoded as PNG.
    virtual std::expected<std::vector<std::uint8_t>, ImageRead> image_as_png() = 0;
};

// The clipboard requests of the core. A write answers ok, or a failure with a code and a
// detail; a read and the types answer ok and not canceled with what they found, and a read
// the user declined answers canceled. Text that is not valid UTF-8 is read as empty.
class ClipboardRequests {
public:
    // `log_error` takes the message of a failed image file write.
    ClipboardRequests(Pasteboard& pasteboard, std::function<void(std::string const&)> log_error = {});

    // kind "text" (payload the text) or "image" (payload an image file's path). An image's
    // write may be asked from any thread, as the pasteboard's write_image, for `appid`; a text's
    // on the main thread only.
    platform::NativeClipboardReply write(std::string_view kind, std::string const& payload, std::string const& appid);
    // kind "text", "image" or empty (both); an image is written as PNG to the output path,
    // and is read only when a path is given.
    platform::NativeClipboardReply read(std::string_view kind, std::string const& image_output_path);
    platform::NativeClipboardReply types();

private:
    std::optional<std::string> read_image(std::string const& output);

    Pasteboard& m_pasteboard;
    std::function<void(std::string const&)> m_log_error;
    bool m_image_encoding_failed = false;
};

}
