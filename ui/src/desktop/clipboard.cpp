#include <velmora/ui/desktop/clipboard.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <unistd.h>

namespace velmora::ui {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t INVALID_PARAMETER = 1002;

std::string failure(std::uint32_t code, std::string_view detail)
{
    return fmt::format(R"({{"ok":false,"error":{},"detail":{}}})", code, json_string(detail));
}

// Creates the parent folders, then writes through a temporary file that is renamed into place.
std::expected<void, std::string> write_atomically(fs::path const& path, std::vector<std::uint8_t> const& bytes)
{
    std::error_code ec;
    if (path.has_parent_path()) {
        fs::create_directories(path.parent_path(), ec);
        if (ec)
            return std::unexpected(fmt::format("cannot create {}: {}", path.parent_path().string(), ec.message()));
    }
    fs::path temporary = path;
    temporary += fmt::format(".{}.tmp", ::getpid());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out) {
            fs::remove(temporary, ec);
            return std::unexpected(fmt::format("cannot write {}", temporary.string()));
        }
    }
    fs::rename(temporary, path, ec);
    if (ec) {
        fs::remove(temporary, ec);
        return std::unexpected(fmt::format("cannot move the image into {}: {}", path.string(), ec.message()));
    }
    return {};
}

}

std::string json_string(std::string_view text)
{
    try {
        return nlohmann::json(std::string(text)).dump();
    } catch (nlohmann::json::exception const&) {
        return "\"\"";
    }
}

ClipboardRequests::ClipboardRequests(Pasteboard& pasteboard, std::function<void(std::string const&)> log_error)
    : m_pasteboard(pasteboard)
    , m_log_error(std::move(log_error))
{
}

std::string ClipboardRequests::write(std::string_view kind, std::string const& payload)
{
    if (kind == "text") {
        m_pasteboard.write_text(payload);
        return R"({"ok":true})";
    }
    if (kind == "image") {
        if (m_pasteboard.write_image(payload) != Pasteboard::ImageWrite::Written)
            return failure(INVALID_PARAMETER, "clipboard image filePath is not a readable image");
        return R"({"ok":true})";
    }
    return failure(INVALID_PARAMETER, "unknown clipboard type");
}

std::optional<std::string> ClipboardRequests::read_image(std::string const& output)
{
    m_image_encoding_failed = false;
    std::vector<std::uint8_t> bytes;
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
        m_image_encoding_failed = true;
        return std::nullopt;
    }
    return output;
}

std::string ClipboardRequests::read(std::string_view kind, std::string const& image_output_path)
{
    // This desktop has no per-application setting that denies clipboard reads.
    bool want_text = kind.empty() || kind == "text";
    bool want_image = kind.empty() || kind == "image";
    std::optional<std::string> text;
    if (want_text) {
        text = m_pasteboard.text();
        if (!text && m_pasteboard.offers_text())
            return R"({"ok":true,"canceled":true})";
    }
    std::optional<std::string> image;
    if (want_image && !image_output_path.empty()) {
        image = read_image(image_output_path);
        if (!image && m_pasteboard.offers_image() && !m_image_encoding_failed)
            return R"({"ok":true,"canceled":true})";
    }
    std::string answer = R"({"ok":true,"canceled":false)";
    if (text)
        answer += R"(,"text":)" + json_string(*text);
    if (image)
        answer += R"(,"imagePath":)" + json_string(*image) + R"(,"imageMime":"image/png")";
    return answer + "}";
}

std::string ClipboardRequests::types()
{
    std::string answer = R"({"ok":true,"canceled":false,"types":[)";
    bool text = m_pasteboard.offers_text();
    if (text)
        answer += R"("text")";
    if (m_pasteboard.offers_image())
        answer += text ? R"(,"image")" : R"("image")";
    return answer + "]}";
}

}
