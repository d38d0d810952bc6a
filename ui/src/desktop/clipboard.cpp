/*
 * Answers clipboard requests by asking the pasteboard and packing the outcome into a reply. A
 * reply takes one of three shapes: success, failure with or without a code, and a cancelled
 * success for content that is on offer but was not handed over. Images are read into a file whose
 * path goes into the reply, and text travels in the reply itself. A member flag carries the reason
 * for a missing image from the image step to the reply.
 */
#include <velmora/ui/desktop/clipboard.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace velmora::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t INVALID_PARAMETER = 1002;

using platform::NativeClipboardReply;

NativeClipboardReply failure(std::uint32_t code, std::string detail)
{
    return { .ok = false, .error = code, .detail = std::move(detail) };
}

// A failure that is no fault of the caller's parameters, told by its words alone: a code would
// take their place.
NativeClipboardReply failed(std::string detail) { return { .ok = false, .detail = std::move(detail) }; }

NativeClipboardReply written() { return { .ok = true }; }

// What a read or a peek answers before it adds what it found.
NativeClipboardReply found() { return { .ok = true, .canceled = false }; }

// A refusal is a call that succeeded with canceled set, so ok stays true and no error is given.
NativeClipboardReply declined() { return { .ok = true, .canceled = true }; }

// The page receives the clipboard's words as a string, which must be UTF-8: any other bytes
// read as no words at all.
std::string valid_or_empty(std::string text) { return base::is_valid_utf8(text) ? std::move(text) : std::string(); }

// Creates the parent folders, then writes through a temporary file that is renamed into place.
std::expected<void, std::string> write_atomically(fs::path const& path, std::vector<std::uint8_t> const& bytes)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    }
    // The temporary file sits beside the target, because a rename replaces a file in one step only
    // within one filesystem. The process id in its name keeps two processes from writing to the
    // same temporary file.
    fs::path temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing first brings out errors of buffered bytes, which the stream's state would not
        // show yet.
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return std::unexpected(fmt::format("cannot write {}", temporary.string()));
        }
    }
    // The stream is closed by the end of its block, so the rename moves a finished file.
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::unexpected(fmt::format("cannot move the image into {}: {}", path.string(), ec.message()));
    }
    return {};
}

}

ClipboardRequests::ClipboardRequests(Pasteboard& pasteboard, std::function<void(std::string const&)> log_error)
    : m_pasteboard(pasteboard)
    , m_log_error(std::move(log_error))
{
}

NativeClipboardReply ClipboardRequests::write(std::string_view kind, std::string const& payload, std::string const& appid)
{
    if (kind == "text") {
        m_pasteboard.write_text(payload);
        return written();
    }
    if (kind == "image") {
        switch (m_pasteboard.write_image(payload, appid)) {
        case Pasteboard::ImageWrite::Written:
            return written();
        case Pasteboard::ImageWrite::TooSlow:
            return failed("clipboard image took too long to draw and was abandoned");
        case Pasteboard::ImageWrite::Busy:
            return failed("clipboard image was not drawn: too many pictures are still drawing");
        case Pasteboard::ImageWrite::NoDecoder:
            return failed("the picture decoder could not be started");
        case Pasteboard::ImageWrite::DecoderKilled:
            return failed("the clipboard image's decoder was killed before it drew (the system may be short of memory)");
        // These two outcomes are put down to the filePath parameter and so carry a code, while the
        // ones above are told in words only.
        case Pasteboard::ImageWrite::NotAnImage:
        case Pasteboard::ImageWrite::Refused:
            break;
        }
        return failure(INVALID_PARAMETER, "clipboard image filePath is not a readable image");
    }
    return failure(INVALID_PARAMETER, "unknown clipboard type");
}

std::optional<std::string> ClipboardRequests::read_image(std::string const& output)
{
    // The flag outlives the call, so one left over from an earlier read would make a refusal look
    // like an encoding failure.
    m_image_encoding_failed = false;
    std::vector<std::uint8_t> bytes;
    // Bytes from png_data() are written unchanged; image_as_png() is asked only when there are
    // none.
    if (auto png = m_pasteboard.png_data()) {
        bytes = std::move(*png);
    } else {
        auto encoded = m_pasteboard.image_as_png();
        if (!encoded) {
            m_image_encoding_failed = encoded.error() == Pasteboard::ImageRead::EncodingFailed;
            return std::nullopt;
        }
        bytes = std::move(*encoded);
    }
    if (auto written = write_atomically(output, bytes); !written) {
        if (m_log_error)
            m_log_error("clipboard image write failed\n" + written.error());
        // A failed write counts as an encoding failure too, so that read() does not report it as a
        // refusal.
        m_image_encoding_failed = true;
        return std::nullopt;
    }
    return output;
}

NativeClipboardReply ClipboardRequests::read(std::string_view kind, std::string const& image_output_path)
{
    // This desktop has no per-application setting that denies clipboard reads.
    bool want_text = kind.empty() || kind == "text";
    // An empty kind asks for both text and image.
    bool want_image = kind.empty() || kind == "image";
    std::optional<std::string> text;
    if (want_text) {
        text = m_pasteboard.text();
        // Text that is offered but not delivered ends the whole read as declined, before the image
        // is tried. With no text on offer the read goes on.
        if (!text && m_pasteboard.offers_text())
            return declined();
    }
    std::optional<std::string> image;
    // Without an output path there is nowhere to put an image, so it is skipped even when it was
    // asked for.
    if (want_image && !image_output_path.empty()) {
        image = read_image(image_output_path);
        // An image that could not be encoded or written leaves the answer successful but without
        // image fields; one that is offered and missing for another reason is declined.
        if (!image && m_pasteboard.offers_image() && !m_image_encoding_failed)
            return declined();
    }
    auto answer = found();
    if (text)
        answer.text = valid_or_empty(std::move(*text));
    if (image) {
        answer.image_path = valid_or_empty(std::move(*image));
        answer.image_mime = "image/png";
    }
    return answer;
}

// Asks only what is on offer and fetches no content, so an empty clipboard gives a successful
// answer with no types.
NativeClipboardReply ClipboardRequests::types()
{
    auto answer = found();
    if (m_pasteboard.offers_text())
        answer.types.emplace_back("text");
    if (m_pasteboard.offers_image())
        answer.types.emplace_back("image");
    return answer;
}

}
