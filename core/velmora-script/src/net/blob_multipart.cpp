/*
 * Serialises form entries into a multipart/form-data body and generates boundary strings. Names
 * and plain text values have their line breaks turned into CRLF, names are then escaped for the
 * quoted header, and blob contents are copied unchanged. The caller supplies the boundary, and the
 * same string goes into the content type and the delimiter lines.
 */
#include <velmora/script/net/blob.h>

#include <random>

namespace velmora::script {

namespace {

// Line breaks of any kind (CR, LF, CRLF) become CRLF, as form submission sends them.
std::string normalize_line_breaks(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const ch = text[i];
        if (ch == '\r') {
            out += "\r\n";
            // The LF of a CRLF pair is skipped, so "a\r\nb" keeps one break instead of gaining a
            // second.
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else if (ch == '\n') {
            out += "\r\n";
        } else {
            out += ch;
        }
    }
    return out;
}

// A name inside a quoted header parameter: the characters that would end the quote or the
// header line are percent-escaped.
std::string escape_header_name(std::string_view name)
{
    std::string out;
    out.reserve(name.size());
    for (char const ch : name) {
        switch (ch) {
        case '\n': out += "%0A"; break;
        case '\r': out += "%0D"; break;
        case '"': out += "%22"; break;
        default: out += ch;
        }
    }
    return out;
}

}

MultipartBody encode_multipart_form_data(std::vector<FormDataEntry> const& entries, std::string_view boundary)
{
    MultipartBody body;
    body.content_type = "multipart/form-data; boundary=" + std::string(boundary);
    std::string& out = body.bytes;
    for (auto const& entry : entries) {
        out += "--";
        out += boundary;
        out += "\r\nContent-Disposition: form-data; name=\"";
        // Normalising comes before escaping, so a lone LF in a name is sent as %0D%0A. A filename
        // is only escaped, so its LF is sent as %0A.
        out += escape_header_name(normalize_line_breaks(entry.name));
        out += '"';
        if (entry.blob) {
            std::string const filename = entry.blob->file ? entry.blob->file->name : "blob";
            out += "; filename=\"";
            out += escape_header_name(filename);
            out += "\"\r\nContent-Type: ";
            out += entry.blob->type.empty() ? "application/octet-stream" : entry.blob->type;
            out += "\r\n\r\n";
            out += entry.blob->bytes;
        } else {
            out += "\r\n\r\n";
            out += normalize_line_breaks(entry.value);
        }
        out += "\r\n";
    }
    // The closing delimiter is written even without entries, when it is the whole body.
    out += "--";
    out += boundary;
    out += "--\r\n";
    return body;
}

std::string make_multipart_boundary()
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 generator { std::random_device {}() };
    // Both bounds are inclusive: the array holds 62 characters and a NUL, so 63 - 2 = 61 is the
    // index of '9'.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof(ALPHABET) - 2);
    std::string boundary = "----VelmoraFormBoundary";
    for (int i = 0; i < 16; ++i)
        boundary += ALPHABET[pick(generator)];
    return boundary;
}

}
