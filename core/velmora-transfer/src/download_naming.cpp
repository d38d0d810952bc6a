// Names, request keys and failure classes of downloads.

#include <velmora/transfer/download_manager.h>
#include <velmora/base/try.h>

#include <velmora/base/ids/random.h>
#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <openssl/sha.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <mutex>
#include <set>

namespace velmora::transfer::download {

namespace fs = std::filesystem;

namespace {

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words)
{
    return std::any_of(words.begin(), words.end(), [&](std::string_view word) { return contains(text, word); });
}

std::string url_last_segment(std::string_view url)
{
    auto rest = url;
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos)
        rest.remove_prefix(scheme + 3);
    auto const path_start = rest.find('/');
    if (path_start == std::string_view::npos)
        return {};
    rest.remove_prefix(path_start);
    rest = rest.substr(0, rest.find_first_of("?#"));
    // Taken as written: a decoded segment could spell a separator or a control character that
    // the URL itself never showed.
    return std::string(rest.substr(rest.rfind('/') + 1));
}

std::string_view trim_quotes(std::string_view text)
{
    while (!text.empty() && text.front() == '"')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '"')
        text.remove_suffix(1);
    return text;
}

long millis_of(Millis value) { return static_cast<long>(value.count()); }

// The longest file name the file systems downloads land on take, in bytes.
constexpr std::size_t NAME_MAX_BYTES = 255;
// A longer "extension" names no type worth keeping whole.
constexpr std::size_t EXTENSION_MAX_BYTES = 32;
constexpr std::string_view PART_EXTENSION = ".part";
// The token that makes a part file's name its download's own: 8 hexadecimal digits.
constexpr std::size_t PART_TOKEN_BYTES = 8;
// What a part file's name adds to its target's: "." before it, "." and the token and ".part"
// after it.
constexpr std::size_t PART_OVERHEAD = 1 + 1 + PART_TOKEN_BYTES + PART_EXTENSION.size();
// The longest name a download is saved under, so that its part file's name fits too.
constexpr std::size_t TARGET_MAX_BYTES = NAME_MAX_BYTES - PART_OVERHEAD;

// "stem{suffix}.extension", the stem shortened so that the name and its part file both fit in
// a file name: a page's 600-character suggestion would otherwise fail the download with "File
// name too long". The extension of a type stays whole.
std::string fitted_name(std::string_view stem, std::optional<std::string_view> extension, std::string_view suffix)
{
    auto tail = [&] { return (extension ? extension->size() + 1 : 0) + suffix.size(); };
    if (stem.size() + tail() > TARGET_MAX_BYTES && extension && extension->size() > EXTENSION_MAX_BYTES) {
        // So long an "extension" names no type: it is cut like the rest of the name, and stays
        // after the suffix, so that each free name keeps a part file of its own.
        auto cut = base::utf8_prefix(*extension, EXTENSION_MAX_BYTES);
        while (!cut.empty() && cut.back() == ' ')
            cut.remove_suffix(1);
        extension = cut.empty() ? std::nullopt : std::optional(cut);
    }
    auto kept = base::utf8_prefix(stem, TARGET_MAX_BYTES - tail());
    if (kept.size() < stem.size())
        // A cut name ends in neither a blank nor a dot, which the name's own rules remove.
        while (!kept.empty() && (kept.back() == ' ' || kept.back() == '.'))
            kept.remove_suffix(1);
    auto name = (kept.empty() ? std::string("download") : std::string(kept)) + std::string(suffix);
    return extension ? fmt::format("{}.{}", name, *extension) : name;
}

}

std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int const high = base::hex_digit_value(text[i + 1]);
            int const low = base::hex_digit_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

DownloadTask DownloadTask::create(std::string url, fs::path download_dir)
{
    DownloadTask task;
    task.request.url = std::move(url);
    task.download_dir = std::move(download_dir);
    return task;
}

DownloadTask DownloadTask::with_target_path(fs::path path) &&
{
    target_path = std::move(path);
    return std::move(*this);
}

DownloadTask DownloadTask::with_persistence(DownloadPersistence value) &&
{
    persistence = std::move(value);
    return std::move(*this);
}

DownloadTask DownloadTask::with_browser_persistence(fs::path store_root, std::string task_id) &&
{
    persistence = DownloadPersistence { std::move(store_root), std::move(task_id), DownloadOwner {}, false };
    // A file of the target's name is the person's, whatever its size: never taken for the
    // download, never replaced by it.
    reuse_existing = false;
    replace_existing = false;
    for_person = true;
    persons_folder = true;
    return std::move(*this);
}

DownloadFailure DownloadFailure::make(std::uint8_t kind, std::string url, std::string message)
{
    return { std::nullopt, std::move(url), std::move(message), 0, kind };
}

fs::path new_part_path(fs::path const& target)
{
    unsigned char bytes[PART_TOKEN_BYTES / 2] {};
    if (!base::random_bytes(bytes)) {
        // No randomness to be had: the clock and a count still make a name that O_EXCL tests.
        static std::atomic<std::uint64_t> count { 0 };
        auto const mixed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) + ++count;
        for (std::size_t i = 0; i < sizeof bytes; ++i)
            bytes[i] = static_cast<unsigned char>(mixed >> (8 * i));
    }
    std::string token;
    for (auto byte : bytes)
        token += fmt::format("{:02x}", byte);
    return target.parent_path() / fmt::format(".{}.{}{}", target.filename().native(), token, PART_EXTENSION);
}

std::optional<std::string> reserved_name_of(std::string_view part_name)
{
    if (part_name.size() <= PART_OVERHEAD || part_name.front() != '.' || !part_name.ends_with(PART_EXTENSION))
        return std::nullopt;
    auto const rest = part_name.substr(1, part_name.size() - 1 - PART_EXTENSION.size());
    auto const token = rest.substr(rest.size() - PART_TOKEN_BYTES);
    if (rest[rest.size() - PART_TOKEN_BYTES - 1] != '.'
        || !std::all_of(token.begin(), token.end(), [](char c) { return base::hex_digit_value(c) >= 0; }))
        return std::nullopt;
    return std::string(rest.substr(0, rest.size() - PART_TOKEN_BYTES - 1));
}

bool is_part_of(fs::path const& part, fs::path const& target)
{
    return part.parent_path() == target.parent_path() && reserved_name_of(part.filename().native()) == target.filename().native();
}

namespace {

// Reservations of names, in this process: the look for a free name and the part file made for
// it are one step, so two downloads of one name at once never both take it.
std::mutex g_reserving;

// The names the part files in `dir` hold for their downloads.
std::set<std::string> reserved_names(fs::path const& dir, fs::path const& except = {})
{
    std::set<std::string> names;
    DIR* listing = ::opendir(dir.c_str());
    if (!listing)
        return names;
    while (auto const* entry = ::readdir(listing)) {
        std::string_view const name = entry->d_name;
        if (name.front() != '.' || (!except.empty() && name == except.filename().native()))
            continue;
        if (auto held = reserved_name_of(name))
            names.insert(std::move(*held));
    }
    ::closedir(listing);
    return names;
}

bool entry_at(fs::path const& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::expected<fs::path, std::error_code> create_part_locked(fs::path const& target)
{
    while (true) {
        auto part = new_part_path(target);
        int const fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return part;
        }
        if (errno != EEXIST)
            return std::unexpected(std::error_code(errno, std::system_category()));
    }
}

}

bool download_name_reserved(fs::path const& target, fs::path const& except)
{
    std::lock_guard lock(g_reserving);
    return reserved_names(target.parent_path(), except).contains(target.filename().native());
}

std::expected<fs::path, std::error_code> create_part_file(fs::path const& target)
{
    std::lock_guard lock(g_reserving);
    return create_part_locked(target);
}

std::string sanitize_filename(std::string_view name)
{
    // Bidirectional controls would show the name otherwise than it is; a NUL would end the
    // name early for the system (it names another file, and looking for a free name never ends).
    // Control characters (C0, DEL and C1, which is two bytes in UTF-8) become "_" too: every
    // download, a page's or a mini-app's, is named by this one rule.
    auto const visible = base::remove_bidi_controls(base::trim(name));
    std::string out;
    for (std::size_t i = 0; i < visible.size(); ++i) {
        auto const c = static_cast<unsigned char>(visible[i]);
        if (c < 0x20 || c == 0x7f || std::string_view("\"*/:<>?\\|").find(static_cast<char>(c)) != std::string_view::npos) {
            out += '_';
        } else if (c == 0xc2 && i + 1 < visible.size() && static_cast<unsigned char>(visible[i + 1]) >= 0x80
            && static_cast<unsigned char>(visible[i + 1]) <= 0x9f) {
            out += '_';
            ++i;
        } else {
            out += static_cast<char>(c);
        }
    }
    out = std::string(base::trim(out));
    while (!out.empty() && out.back() == '.')
        out.pop_back();
    if (out.empty() || out == "." || out == "..")
        return "download.bin";
    if (out.size() <= TARGET_MAX_BYTES)
        return out;
    auto const [stem, extension] = split_filename(out);
    return fitted_name(stem, extension, {});
}

std::string numbered_filename(std::string_view name, std::uint64_t n)
{
    auto const [stem, extension] = split_filename(name);
    return fitted_name(stem, extension, fmt::format(" ({})", n));
}

std::pair<std::string, std::optional<std::string>> split_filename(std::string_view name)
{
    auto const dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size())
        return { std::string(name), std::nullopt };
    return { std::string(name.substr(0, dot)), std::string(name.substr(dot + 1)) };
}

std::optional<std::string> content_disposition_filename(std::string_view header)
{
    std::optional<std::string> star, plain;
    std::string_view rest = header;
    while (!rest.empty()) {
        auto const semi = rest.find(';');
        auto const part = base::trim(rest.substr(0, semi));
        rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
        auto const eq = part.find('=');
        if (eq == std::string_view::npos)
            continue;
        auto const key = base::to_ascii_lower(base::trim(part.substr(0, eq)));
        auto value = base::trim(part.substr(eq + 1));
        if (key == "filename*" && !star) {
            // A server may quote the value though the form has no quotes: they are no part
            // of the name. The name is what follows the charset and language, up to a
            // further "''" when one follows; the decoded bytes become a name that shows as
            // it is stored, whatever bytes the server sent.
            value = trim_quotes(value);
            if (auto quote = value.find("''"); quote != std::string_view::npos) {
                value.remove_prefix(quote + 2);
                value = trim_quotes(value.substr(0, value.find("''")));
            }
            star = base::utf8_lossy(percent_decode(value));
        } else if (key == "filename" && !plain) {
            std::string v(value);
            auto const first = v.find_first_not_of("\" ");
            auto const last = v.find_last_not_of("\" ");
            // The quoted form's bytes are the server's to choose (raw UTF-8, Latin-1, a NUL): a
            // name that is not UTF-8 would show otherwise than it is stored, and no record could
            // carry it.
            plain = first == std::string::npos ? std::string() : base::utf8_lossy(v.substr(first, last - first + 1));
        }
    }
    for (auto const* candidate : { &star, &plain })
        if (*candidate && !base::trim(**candidate).empty())
            return sanitize_filename(**candidate);
    return std::nullopt;
}

fs::path server_named_destination(fs::path const& destination, std::optional<std::string> const& content_disposition)
{
    if (content_disposition)
        if (auto named = content_disposition_filename(*content_disposition))
            return destination.parent_path() / *named;
    return destination;
}

std::string suggest_filename(DownloadRequest const& request)
{
    // A suggested name decides even when blank (it then cleans to "download.bin"): the caller
    // chose it over the server's and the URL's names.
    if (request.suggested_filename)
        return sanitize_filename(*request.suggested_filename);
    if (request.content_disposition)
        if (auto named = content_disposition_filename(*request.content_disposition))
            return *named;
    if (auto segment = url_last_segment(request.url); !base::trim(segment).empty())
        return sanitize_filename(segment);
    return "download.bin";
}

std::expected<ReservedDownloadPath, std::error_code> reserve_unique_download_path(fs::path const& dir, std::string_view name)
{
    auto const base_name = sanitize_filename(name);
    std::lock_guard lock(g_reserving);
    auto const reserved = reserved_names(dir);
    for (std::uint64_t n = 0;; ++n) {
        if (n > std::numeric_limits<std::uint32_t>::max())
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        std::string candidate = base_name;
        if (n > 0)
            candidate = numbered_filename(base_name, n);
        auto const path = dir / candidate;
        // Any entry takes the name, a link that leads nowhere as well: the file is placed only
        // where nothing is.
        if (reserved.contains(candidate) || entry_at(path))
            continue;
        auto part = VELMORA_TRY(create_part_locked(path));
        if (entry_at(path)) {
            ::unlink(part.c_str());
            continue;
        }
        return ReservedDownloadPath { path, std::move(part) };
    }
}

Headers normalize_request_headers(Headers const& headers)
{
    Headers out;
    for (auto const& [name, value] : headers) {
        auto const n = base::to_ascii_lower(base::trim(name));
        auto const v = std::string(base::trim(value));
        if (n.empty() || v.empty())
            continue;
        out.emplace_back(n, v);
    }
    std::stable_sort(out.begin(), out.end());
    return out;
}

std::string user_cache_download_key(std::string_view url, Headers const& headers)
{
    std::string text(base::trim(url));
    for (auto const& [name, value] : normalize_request_headers(headers))
        text += fmt::format("\n{}:{}", name, value);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<unsigned char const*>(text.data()), text.size(), digest);
    std::string hex;
    for (auto byte : digest)
        hex += fmt::format("{:02x}", byte);
    return hex;
}

std::string shared_download_signature(std::string_view url, Headers const& headers, DownloadBehavior const& behavior)
{
    return fmt::format("{}\nrt={};ct={};mr={};rd={}", user_cache_download_key(url, headers), millis_of(behavior.request_timeout),
        behavior.connect_timeout ? std::to_string(millis_of(*behavior.connect_timeout)) : std::string("none"),
        behavior.max_retries, millis_of(behavior.retry_delay));
}

bool should_forward_header(std::string_view lower_name)
{
    for (std::string_view dropped : { "accept", "range", "if-range", "referer", "user-agent", "cookie" })
        if (lower_name == dropped)
            return false;
    return true;
}

std::optional<std::uint64_t> parse_content_range_total(std::string_view value)
{
    auto const slash = value.find('/');
    if (slash == std::string_view::npos)
        return std::nullopt;
    auto const text = value.substr(slash + 1);
    if (text.empty() || text == "*")
        return std::nullopt;
    std::uint64_t total = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || total > (std::numeric_limits<std::uint64_t>::max() - 9) / 10)
            return std::nullopt;
        total = total * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return total;
}

std::uint8_t classify_transport_download_failure(std::string_view raw)
{
    auto const text = base::to_ascii_lower(base::trim(raw));
    if (text == "download canceled" || text == "download paused"
        || contains_any(text, { "download canceled", "download paused", "operation canceled", "operation cancelled" }))
        return 7;
    if (contains(text, "timeout"))
        return 2;
    if (contains_any(text, { "dns", "unreachable", "no route", "network unavailable" }))
        return 3;
    if (contains_any(text, { "connection", "connect", "broken pipe", "tls", "unexpected eof", "early eof" }))
        return 5;
    if (contains_any(text, { "access denied", "not allowed" }))
        return 6;
    return 8;
}

bool is_retryable_transport_error(std::string_view raw)
{
    auto const text = base::to_ascii_lower(raw);
    if (text == "download canceled" || text == "download paused"
        || contains_any(text, { "download canceled", "download paused", "operation canceled", "operation cancelled",
               "request canceled", "request cancelled", "user canceled", "user cancelled", "connection refused",
               "actively refused" }))
        return false;
    return contains_any(text, { "timeout", "tempor", "connection reset", "connection aborted", "connection closed",
        "connect error", "broken pipe", "unexpected eof", "early eof", "body stream", "incomplete message", "dns",
        "unreachable", "no route", "tls", "handshake", "refused stream", "goaway", "network" });
}

bool is_retryable_http_status(long status)
{
    for (long retryable : { 408L, 425L, 429L, 500L, 502L, 503L, 504L })
        if (status == retryable)
            return true;
    return false;
}

Millis retry_delay_for_attempt(Millis base, std::uint32_t retry)
{
    constexpr Millis cap { 5000 };
    auto const factor = std::int64_t { 1 } << std::min<std::uint32_t>(retry, 3);
    if (base.count() > cap.count() / factor)
        return cap;
    return Millis(base.count() * factor);
}

}
