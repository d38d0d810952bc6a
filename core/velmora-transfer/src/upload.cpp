/*
 * Sends one local file in a single HTTP request, either alone or as the last part of a multipart
 * form. The request's texts are checked first, then the file is opened and measured, and the bytes
 * around it are built so that the total length is known before sending. During the exchange a
 * reader hands out prefix, file and trailer in turn and reports progress, while other callbacks
 * collect the bounded answer and watch for a cancel. The reader's state and the exchange's result
 * are then merged into one outcome, which is both reported as an event and returned.
 */
#include "http_exchange.h"

#include <velmora/transfer/upload.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace velmora::transfer::upload {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// Whether the text holds a Unicode control character (U+0000-U+001F, U+007F-U+009F).
bool has_control(std::string_view text) { return invalid_multipart_value(text); }

// Any method other than Put and Patch is sent as POST.
std::string_view method_name(UploadMethod method)
{
    return method == UploadMethod::Put ? "PUT" : method == UploadMethod::Patch ? "PATCH" : "POST";
}

std::string io_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// Tab is the one control character let through. CR and LF are refused, so a value cannot begin a
// new header line; bytes from 0x80 up pass.
bool valid_header_value(std::string_view value)
{
    return std::none_of(value.begin(), value.end(), [](char c) {
        auto const u = static_cast<unsigned char>(c);
        return (u < 0x20 && u != '\t') || u == 0x7f;
    });
}

// Accepts printable ASCII without spaces or separators. "x-tag" passes, while "x tag", "x:tag" and
// an empty name do not.
bool valid_header_name(std::string_view name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        auto const u = static_cast<unsigned char>(c);
        return u > 0x20 && u < 0x7f && std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
    });
}

// The clock is part of the hashed seed, so each call can give a different boundary even for the
// same request. A body must therefore take it once and reuse it throughout. The result holds only
// letters, digits and a hyphen, so it needs no quoting in the content type.
std::string boundary_for(UploadRequest const& request)
{
    auto const nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    auto const seed = fmt::format("{}:{}:{}:{}", request.url, request.file_path.string(), request.field_name, std::max<long long>(nanos, 0));
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(seed.data()), seed.size(), digest);
    std::string out = "velmora-";
    for (auto byte : digest)
        out += fmt::format("{:02x}", byte);
    return out;
}

// The kinds used here: 0 a refused request, 1 the local file, 2 a timeout, 3 an unreachable
// network, 4 an HTTP status, 5 a broken connection, 6 denied access, 7 a cancel, 8 anything else.
// The byte counts stay 0 for failures before sending starts.
UploadFailure failure(std::uint8_t kind, std::string url, std::string message, std::uint64_t uploaded = 0, std::uint64_t total = 0)
{
    return { std::move(url), std::move(message), uploaded, total, kind };
}

void emit(std::function<void(UploadEvent const&)> const& on_event, UploadEvent const& event)
{
    if (on_event)
        on_event(event);
}

// The name the file travels under: the caller's, else the path's last part when it is UTF-8.
std::string upload_file_name(UploadRequest const& request)
{
    // A name of nothing but whitespace counts as not given.
    if (request.file_name && !base::trim(*request.file_name).empty())
        return std::string(base::trim(*request.file_name));
    // The last part is empty for a path that ends in a slash; that case and a name that is not
    // UTF-8 fall through to the fixed name.
    if (auto last = request.file_path.filename().native(); !last.empty() && base::is_valid_utf8(last))
        return last;
    return "upload.bin";
}

// A control character in a text that goes into the multipart body or its headers would break
// the body's framing: such a request is refused before the file is opened.
std::expected<void, UploadFailure> check_request_texts(UploadRequest const& request, std::string const& url,
    std::string const& file_name)
{
    // A raw body has no parts, so form fields would have no place in it, and the field and file
    // names are not sent. The MIME type still becomes a header and is checked.
    if (request.raw) {
        if (!request.form_data.empty())
            return std::unexpected(failure(0, url, "raw upload does not support form fields"));
        if (request.mime_type && has_control(*request.mime_type))
            return std::unexpected(failure(0, url, "upload mimeType cannot contain control characters"));
        return {};
    }
    if (has_control(request.field_name))
        return std::unexpected(failure(0, url, "upload fieldName cannot contain control characters"));
    // Both forms are checked: trimming may already have dropped a control character from the end
    // of the caller's name, and file_name may come from the path instead.
    if ((request.file_name && has_control(*request.file_name)) || has_control(file_name))
        return std::unexpected(failure(0, url, "upload fileName cannot contain control characters"));
    if (request.mime_type && has_control(*request.mime_type))
        return std::unexpected(failure(0, url, "upload mimeType cannot contain control characters"));
    for (auto const& [name, value] : request.form_data) {
        if (has_control(name))
            return std::unexpected(failure(0, url, "upload form field names cannot contain control characters"));
        if (has_control(value))
            return std::unexpected(failure(0, url, "upload form field values cannot contain control characters"));
    }
    return {};
}

// Owns the descriptor that BodyReader borrows, so it must live until the exchange ends. The size
// is the one seen at opening.
struct UploadFile {
    base::OwnedFd fd;
    std::uint64_t size = 0;
};

// The file to send, opened for reading; only a regular file has a length to announce.
std::expected<UploadFile, UploadFailure> open_upload_file(fs::path const& path, std::string const& url)
{
    base::OwnedFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(failure(1, url, "open upload file failed: " + io_text(errno)));
    struct stat st {};
    // Asks the open descriptor and not the path, so the size belongs to the file that will be read
    // even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &st) != 0)
        return std::unexpected(failure(1, url, "read upload file metadata failed: " + io_text(errno)));
    if (!S_ISREG(st.st_mode))
        return std::unexpected(failure(1, url, "upload filePath must point to a regular file"));
    return UploadFile { std::move(fd), static_cast<std::uint64_t>(st.st_size) };
}

// What goes around the file's bytes: a multipart body's fields and part head before them and
// its closing boundary after; a raw upload sends the file alone under its own type.
struct BodyFrame {
    std::string content_type;
    std::string prefix;
    std::string trailer;
    // The exact length of prefix, file and trailer together; it is announced as the body length
    // and is the total in progress events.
    std::uint64_t total = 0;
};

BodyFrame body_frame(UploadRequest const& request, std::string const& file_name, std::uint64_t file_size)
{
    std::string content_type = "application/octet-stream";
    if (request.mime_type && !base::trim(*request.mime_type).empty())
        content_type = std::string(base::trim(*request.mime_type));
    BodyFrame frame { .content_type = content_type };
    if (!request.raw) {
        // Taken once: the fields, the file's part, the trailer and the content type must all carry
        // the same boundary.
        auto const boundary = boundary_for(request);
        // Names stand inside quotes and are escaped; a value is the part's own content and goes in
        // unchanged.
        for (auto const& [name, value] : request.form_data)
            frame.prefix += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"\r\n\r\n{}\r\n", boundary,
                escape_multipart_value(name), value);
        frame.prefix += fmt::format("--{}\r\nContent-Disposition: form-data; name=\"{}\"; filename=\"{}\"\r\nContent-Type: {}\r\n\r\n",
            boundary, escape_multipart_value(request.field_name), escape_multipart_value(file_name), content_type);
        // The leading line break separates the file's last byte from the boundary and is not part
        // of the file.
        frame.trailer = fmt::format("\r\n--{}--\r\n", boundary);
        frame.content_type = "multipart/form-data; boundary=" + boundary;
    }
    // A 200-byte prefix, a 1000-byte file and a 50-byte trailer give 1250; for a raw upload the
    // total is the file size alone.
    frame.total = frame.prefix.size() + file_size + frame.trailer.size();
    return frame;
}

// The request's headers: computed ones first, then the caller's, each name once (the last
// value wins).
download::Headers upload_headers(UploadRequest const& request, std::string const& content_type)
{
    download::Headers headers { { "content-type", content_type }, { "accept", "*/*" } };
    // Compares names exactly, which works because the names passed in are already lower case.
    // "X-Tag: a" followed by "x-tag: b" leaves the single header "x-tag: b".
    auto const set = [&](std::string name, std::string value) {
        auto found = std::find_if(headers.begin(), headers.end(), [&](auto const& pair) { return pair.first == name; });
        if (found != headers.end())
            found->second = std::move(value);
        else
            headers.emplace_back(std::move(name), std::move(value));
    };
    auto const agent = request.user_agent && !base::trim(*request.user_agent).empty()
        ? std::string(base::trim(*request.user_agent))
        : std::string("velmora");
    // A given agent with a forbidden character is left out; the default does not take its place.
    if (valid_header_value(agent))
        set("user-agent", agent);
    for (auto const& [raw_name, raw_value] : request.headers) {
        auto const name = base::to_ascii_lower(base::trim(raw_name));
        // These cannot be overridden through the header list: the length follows from the body,
        // for one, and the user agent has its own request field.
        if (name == "content-length" || name == "host" || name == "referer" || name == "transfer-encoding" || name == "user-agent")
            continue;
        // A multipart content type carries the boundary, and without it the receiver could not
        // split the body. A raw upload lets the caller's value replace the computed one.
        if (name == "content-type" && !request.raw)
            continue;
        auto const value = std::string(base::trim(raw_value));
        // An invalid header is dropped silently and the upload goes on without it.
        if (!valid_header_name(name) || !valid_header_value(value))
            continue;
        set(name, value);
    }
    return headers;
}

// Hands the exchange its body: the frame's prefix, the file's bytes as they are read, then the
// trailer, reporting progress on the way. A read that fails or comes up short keeps its failure
// and ends the exchange.
struct BodyReader {
    // Borrowed, like the references below: the descriptor, url, frame and event callback must
    // outlive the reader. It reads from the descriptor's current position and does not rewind, so
    // one reader serves one sending of the body.
    int fd;
    std::string const& url;
    BodyFrame const& frame;
    // The upper limit for a single file read, whatever the size of the exchange's buffer.
    std::size_t chunk;
    std::function<void(UploadEvent const&)> const& on_event;
    // File bytes still owed to the announced length, counted down from the size seen at opening.
    std::uint64_t remaining;
    // Bytes handed to the exchange, which may be ahead of what has gone out on the network.
    std::uint64_t uploaded = 0;
    std::uint64_t last_reported = 0;
    Clock::time_point last_report_at = Clock::now();
    std::size_t prefix_sent = 0;
    std::size_t trailer_sent = 0;
    // Kept here because the read callback can only signal that it failed; upload_outcome picks up
    // the details afterwards.
    std::optional<UploadFailure> writer_failure;

    // Limits events to one per 32768 bytes or 120 ms, whichever comes first, unless forced. The
    // time is checked only when a read calls this, so a stalled transfer reports nothing.
    void report(bool force)
    {
        if (force || uploaded - last_reported >= 32768 || Clock::now() - last_report_at >= std::chrono::milliseconds(120)) {
            last_reported = uploaded;
            last_report_at = Clock::now();
            emit(on_event, event::Progress { uploaded, frame.total, url });
        }
    }

    // Each call serves one section, so a short count is normal and only 0 means the end. With a
    // 200-byte prefix, a 20000-byte file, a 50-byte trailer and 16384 for both buffer and chunk,
    // the calls return 200, 16384, 3616, 50 and 0.
    std::optional<std::size_t> read(std::span<char> buffer)
    {
        auto const total = frame.total;
        if (prefix_sent < frame.prefix.size()) {
            auto const n = std::min(buffer.size(), frame.prefix.size() - prefix_sent);
            std::memcpy(buffer.data(), frame.prefix.data() + prefix_sent, n);
            prefix_sent += n;
            uploaded = std::min<std::uint64_t>(total, uploaded + n);
            if (prefix_sent == frame.prefix.size())
                report(true);
            return n;
        }
        if (remaining > 0) {
            // Bounded by what remains, so a file that grew after opening is still sent at its
            // announced length.
            auto const want = static_cast<std::size_t>(std::min<std::uint64_t>({ remaining, chunk, buffer.size() }));
            auto const n = ::read(fd, buffer.data(), want);
            if (n < 0) {
                writer_failure = failure(1, url, "read upload file failed: " + io_text(errno), uploaded, total);
                return std::nullopt;
            }
            // End of file with bytes still owed: the file shrank after it was measured, and the
            // announced length can no longer be met.
            if (n == 0) {
                writer_failure = failure(1, url,
                    fmt::format("upload file was truncated during transfer with {} bytes remaining", remaining), uploaded, total);
                return std::nullopt;
            }
            remaining -= static_cast<std::uint64_t>(n);
            uploaded += static_cast<std::uint64_t>(n);
            report(false);
            return static_cast<std::size_t>(n);
        }
        if (trailer_sent < frame.trailer.size()) {
            auto const n = std::min(buffer.size(), frame.trailer.size() - trailer_sent);
            std::memcpy(buffer.data(), frame.trailer.data() + trailer_sent, n);
            trailer_sent += n;
            // Trailer bytes are not counted one by one; the count jumps to the total once the last
            // of them is handed over.
            if (trailer_sent == frame.trailer.size())
                uploaded = total;
            return n;
        }
        // Reports the final count if no earlier event carried it. A further call at the end finds
        // the two equal and returns 0 without another event.
        if (uploaded != last_reported)
            report(true);
        return 0;
    }
};

// The upload's end as its caller sees it: the file's failure first, then the exchange's, then
// an answer outside 2xx (with the answer's text), else the answer.
std::expected<UploadResult, UploadFailure> upload_outcome(
    std::expected<http::Response, http::SendError> const& response, BodyReader const& reader, std::string body,
    std::string const& request_url, std::function<void(UploadEvent const&)> const& on_event)
{
    auto const uploaded = reader.uploaded;
    auto const total = reader.frame.total;
    // Comes first because a failed read also makes the exchange fail, and the exchange's error
    // would hide the cause in the file.
    if (auto const& writer_failure = reader.writer_failure) {
        emit(on_event, event::Failed { writer_failure->uploaded, total, request_url, writer_failure->message });
        return std::unexpected(*writer_failure);
    }
    if (!response) {
        auto const& error = response.error();
        // Denied access is known from its flag; other errors are sorted by their wording.
        auto const kind = error.access_denied ? std::uint8_t { 6 } : classify_transport_upload_failure(error.text);
        auto out = failure(kind, request_url, error.text, uploaded, total);
        // A cancel gets its own event but is still returned to the caller as a failure.
        if (kind == 7)
            emit(on_event, event::Canceled { uploaded, total, request_url });
        else
            emit(on_event, event::Failed { uploaded, total, request_url, error.text });
        return std::unexpected(std::move(out));
    }
    auto const status = static_cast<std::uint16_t>(response->status);
    // Redirects are not followed, so a 3xx answer also ends here as a failure, with the server's
    // text in the message if there is any.
    if (status < 200 || status > 299) {
        auto const text = std::string(base::trim(base::utf8_lossy(body)));
        auto message = text.empty() ? fmt::format("http status {}", status) : fmt::format("http status {}: {}", status, text);
        emit(on_event, event::Failed { uploaded, total, request_url, message });
        return std::unexpected(failure(4, request_url, std::move(message), uploaded, total));
    }
    emit(on_event, event::Completed { status, uploaded, total, request_url });
    return UploadResult { status, std::move(body) };
}

}

// Makes a text fit between double quotes: a"b becomes a\"b, and a backslash is doubled. Line
// breaks pass through unchanged, so check_request_texts has to refuse them beforehand.
std::string escape_multipart_value(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '"')
            out += "\\\"";
        else
            out += c;
    }
    return out;
}

bool invalid_multipart_value(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f)
            return true;
        // In UTF-8, U+0080 to U+009F are the byte 0xC2 followed by 0x80 to 0x9F. So C2 85 is
        // refused, while C2 A0, a no-break space, passes.
        if (c == 0xc2 && i + 1 < text.size()) {
            auto const next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

// The order of the tests decides when several words match: "connection timeout" gives 2 and not 5,
// because the timeout is looked for first. Case and surrounding whitespace do not matter, and a
// text without a known word gives 8.
std::uint8_t classify_transport_upload_failure(std::string_view raw)
{
    auto const text = base::to_ascii_lower(base::trim(raw));
    // Compared whole, so a longer error that merely mentions "aborted" is not taken for a cancel.
    if (text == "aborted" || text == "upload canceled")
        return 7;
    if (contains(text, "timeout"))
        return 2;
    if (contains(text, "dns") || contains(text, "unreachable") || contains(text, "network unavailable") || contains(text, "no route"))
        return 3;
    if (contains(text, "connection") || contains(text, "connect") || contains(text, "broken pipe") || contains(text, "tls")
        || contains(text, "unexpected eof") || contains(text, "early eof"))
        return 5;
    if (text.starts_with("http status "))
        return 4;
    if (contains(text, "access denied") || contains(text, "not allowed"))
        return 6;
    return 8;
}

// Blocks until the exchange ends. Failures before the Started event are only returned; after it,
// the outcome is also sent as one Completed, Failed or Canceled event. The callback may be empty.
std::expected<UploadResult, UploadFailure> upload_file_with_behavior(UploadRequest request, UploadSettings settings,
    CancelFlag cancel, std::function<void(UploadEvent const&)> const& on_event)
{
    std::string const url(base::trim(request.url));
    if (url.empty())
        return std::unexpected(failure(0, url, "upload url cannot be empty"));
    auto const file_name = upload_file_name(request);
    // Runs before the file is opened, so a refused request does not touch the disk.
    VELMORA_TRY_VOID(check_request_texts(request, url, file_name));
    auto const file = VELMORA_TRY(open_upload_file(request.file_path, url));
    auto const frame = body_frame(request, file_name, file.size);
    auto const headers = upload_headers(request, frame.content_type);

    emit(on_event, event::Started { 0, frame.total, url, file_name });
    // A configured chunk size below 16384 is raised to it.
    BodyReader reader { .fd = file.fd.get(), .url = url, .frame = frame,
        .chunk = std::max<std::size_t>(settings.chunk_size, 16384), .on_event = on_event, .remaining = file.size };

    http::Exchange exchange;
    exchange.method = std::string(method_name(request.method));
    exchange.url = url;
    exchange.headers = headers;
    exchange.request_timeout = settings.request_timeout.value_or(download::Millis(60'000));
    exchange.connect_timeout = settings.connect_timeout;
    // The reader only moves forward, so the body could not be sent a second time to a redirect's
    // target.
    exchange.follow_redirects = false;
    // Must equal what the reader delivers; both come from the same frame.
    exchange.body_length = frame.total;
    exchange.read_body = [&](std::span<char> buffer) { return reader.read(buffer); };
    std::string body;
    exchange.on_data = [&](std::span<char const> data) -> std::optional<std::string> {
        // The body never grows past the limit, so the subtraction cannot wrap. With a limit of 100
        // and 90 bytes held, a chunk of 10 is accepted and one of 11 stops the exchange.
        if (data.size() > settings.max_response_bytes - body.size())
            return fmt::format("upload response exceeds the {} byte limit", settings.max_response_bytes);
        body.append(data.data(), data.size());
        return std::nullopt;
    };
    // The word returned must stay "aborted": classify_transport_upload_failure recognises a cancel
    // by exactly that text.
    exchange.poll = [&](std::uint64_t) -> std::optional<std::string> {
        // A quit ends the upload, whose thread the exit waits for.
        if ((cancel && cancel->load()) || base::host_shutdown_token().stop_requested())
            return std::string("aborted");
        return std::nullopt;
    };
    // The callbacks refer to locals of this function, which works because the exchange runs to its
    // end inside this call.
    auto response = http::perform(exchange);
    return upload_outcome(response, reader, std::move(body), request.url, on_event);
}

}
