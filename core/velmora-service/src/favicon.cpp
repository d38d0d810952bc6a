/*
 * Keeps a disk cache of site icons, one icon per site origin, and refills it in the background. A
 * page URL is cut down to its origin, the origin is hashed to a key, and the key names the file,
 * with an extension found by inspecting the image. cached_or_request answers at once with what is
 * on disk and, when that is missing or stale, queues a fetch whose result goes through store. A
 * mutex-guarded state shared by the whole process stops a key from being fetched twice at the same
 * time and holds back retries after a failure.
 */
#include <velmora/service/favicon.h>

#include "http_client.h"

#include <velmora/base/net/engine_ports.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <fstream>
#include <map>
#include <mutex>
#include <set>

namespace velmora::service::favicon {

namespace fs = std::filesystem;

namespace {

// find_cached tries these in order and store deletes the ones it did not write, so whatever
// image_extension can return has to be listed here too.
constexpr std::array<std::string_view, 6> EXTENSIONS { "png", "ico", "jpg", "gif", "webp", "svg" };

// The number goes into temp file names, so two threads storing the same key do not write to the
// same file.
std::atomic<std::uint64_t>& temp_seq()
{
    static std::atomic<std::uint64_t> seq { 0 };
    return seq;
}

// Both containers are keyed by cache_key and are touched only with the mutex held. A key stays in
// in_flight from the moment its fetch is queued until the outcome has been recorded.
struct RequestState {
    std::mutex mutex;
    std::set<std::string> in_flight;
    std::map<std::string, std::chrono::steady_clock::time_point> failures;
};

RequestState& request_state()
{
    static RequestState state;
    return state;
}

// A time that cannot be read, or one in the future, counts as stale. Without the second test, a
// clock that was set back would keep an old icon fresh until the clock caught up.
bool fresh(fs::path const& path)
{
    std::error_code error;
    auto const modified = fs::last_write_time(path, error); // follows links
    if (error)
        return false;
    auto const now = fs::file_time_type::clock::now();
    if (modified > now)
        return false;
    return now - modified < FRESH_FOR;
}

bool scheme_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}

std::optional<std::string> normalized_origin(std::string_view url)
{
    auto const text = base::trim(url);
    auto const colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto const scheme = base::to_ascii_lower(text.substr(0, colon));
    if (!std::all_of(scheme.begin(), scheme.end(), scheme_char))
        return std::nullopt;
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    auto const authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty())
        return std::nullopt;
    // The unsigned type matters: as signed chars, bytes from 0x80 up would be negative, fall under
    // the 0x20 test and reject a host written in UTF-8.
    for (unsigned char c : authority) {
        if (c <= 0x20 || c == 0x7F || c == '\\' || c == '<' || c == '>' || c == '"' || c == '{' || c == '}'
            || c == '|' || c == '^' || c == '`')
            return std::nullopt;
    }
    return scheme + "://" + base::to_ascii_lower(authority);
}

// The first 16 bytes of the SHA-256 digest become 32 hex digits, a byte 0xA7 giving "a7". The key
// can therefore serve as a file name although an origin contains colons and slashes.
std::string cache_key(std::string_view origin)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(origin.data(), origin.size(), digest.data(), &length, EVP_sha256(), nullptr);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string key;
    for (int i = 0; i < 16; ++i) {
        key += HEX[digest[i] >> 4];
        key += HEX[digest[i] & 0x0F];
    }
    return key;
}

fs::path cache_directory(fs::path const& root) { return root / "browser-favicons"; }

// The leading bytes decide, whatever the server claims. Only SVG, which is text without a fixed
// signature, also needs a matching content type, which must arrive in lower case.
std::optional<std::string> image_extension(std::string_view content_type, std::string_view bytes)
{
    if (bytes.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8)))
        return "png";
    // The length is given because the literal starts with a zero byte. Without it the view would
    // be empty, and every input starts with an empty view.
    if (bytes.starts_with(std::string_view("\x00\x00\x01\x00", 4)))
        return "ico";
    if (bytes.starts_with("\xFF\xD8\xFF"))
        return "jpg";
    if (bytes.starts_with("GIF87a") || bytes.starts_with("GIF89a"))
        return "gif";
    // RIFF is also the container of other formats, so the tag at bytes 8 to 11 is needed. The size
    // test comes first because substr throws when its start lies past the end.
    if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP")
        return "webp";
    if (content_type.find("svg") != std::string_view::npos) {
        auto const head = bytes.substr(0, 256);
        if (base::is_valid_utf8(head) && head.find("<svg") != std::string_view::npos)
            return "svg";
    }
    return std::nullopt;
}

// Says nothing about age; callers that care pass the result to fresh. A lookup error counts as not
// cached.
std::optional<fs::path> find_cached(fs::path const& root, std::string_view key)
{
    auto const dir = cache_directory(root);
    for (auto const extension : EXTENSIONS) {
        auto const path = dir / (std::string(key) + "." + std::string(extension));
        std::error_code error;
        if (fs::is_regular_file(path, error))
            return path;
    }
    return std::nullopt;
}

// Writes to a temp file and renames it over the target, so a reader sees the old icon or the
// complete new one. The temp file lies in the same directory to keep the rename within one file
// system.
std::expected<void, std::string> store(fs::path const& root, std::string_view key, std::string_view extension, std::string_view bytes)
{
    auto const dir = cache_directory(root);
    std::error_code error;
    fs::create_directories(dir, error);
    if (error)
        return std::unexpected("create " + dir.string() + ": " + error.message());
    auto const temp = dir / (std::string(key) + "." + std::to_string(temp_seq().fetch_add(1)) + ".tmp");
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.flush();
        if (!out)
            return std::unexpected("write " + temp.string() + ": cannot write the file");
    }
    auto const target = dir / (std::string(key) + "." + std::string(extension));
    fs::rename(temp, target, error);
    if (error)
        return std::unexpected("commit " + target.string() + ": " + error.message());
    // A leftover "png" would win over a newly stored "ico" in find_cached, since it comes earlier
    // in the list. Removal waits until the rename has succeeded, so a failed store leaves the old
    // icon in place, and its own errors are ignored.
    for (auto const other : EXTENSIONS) {
        if (other != extension)
            fs::remove(dir / (std::string(key) + "." + std::string(other)), error);
    }
    return {};
}

// Stores bytes the caller already has. The content type is passed as empty, so SVG is not accepted
// on this path.
std::optional<fs::path> store_for_url(fs::path const& root, std::string_view page_url, std::string_view bytes)
{
    if (bytes.empty() || bytes.size() > MAX_ICON_BYTES)
        return std::nullopt;
    auto origin = normalized_origin(page_url);
    if (!origin)
        return std::nullopt;
    auto const key = cache_key(*origin);
    auto extension = image_extension("", bytes);
    if (!extension)
        return std::nullopt;
    if (!store(root, key, *extension, bytes))
        return std::nullopt;
    return find_cached(root, key);
}

// Returns what was on disk before any fetch, so the result may be stale or empty. on_fetched runs
// inside the spawned task and only after a successful store; the caller can then ask again.
std::optional<fs::path> cached_or_request(
    fs::path const& root, std::string_view page_url, std::function<void()> on_fetched, FetchHooks const& hooks)
{
    auto origin = normalized_origin(page_url);
    if (!origin)
        return std::nullopt;
    auto key = cache_key(*origin);
    auto found = find_cached(root, key);
    // A port the engine never lets a page reach is not reached for the site's icon either.
    if ((found && fresh(*found)) || base::engine_refuses_port(*origin))
        return found;

    auto const now = hooks.now ? hooks.now : [] { return std::chrono::steady_clock::now(); };
    auto& state = request_state();
    {
        // The checks and the insert share one lock, otherwise two callers could both find the key
        // absent and both start a fetch.
        std::lock_guard lock(state.mutex);
        if (state.in_flight.contains(key))
            return found;
        // An expired failure is not removed here; the next fetch erases or overwrites it.
        if (auto failed = state.failures.find(key); failed != state.failures.end() && now() - failed->second < RETRY_AFTER)
            return found;
        state.in_flight.insert(key);
    }

    auto fetch = hooks.fetch ? hooks.fetch : fetch_and_store;
    // Captures by value because the task can outlive this call. The fetch and on_fetched run
    // without the lock, so a slow server does not block other keys and the callback may call
    // cached_or_request again.
    auto task = [root, origin = *origin, key, on_fetched = std::move(on_fetched), fetch, now]() {
        // Network ownership ("host:favicon") is recorded once the transfer engine exists.
        auto result = fetch(root, origin, key);
        if (!result)
            VELMORA_LOG_DEBUG(LOG_TARGET, "favicon fetch failed for {}: {}", origin, result.error());
        else if (on_fetched)
            on_fetched();
        auto& state = request_state();
        std::lock_guard lock(state.mutex);
        state.in_flight.erase(key);
        if (result)
            state.failures.erase(key);
        else
            state.failures[key] = now();
    };
    // The lock is already released here, so a spawn hook may run the task on the spot even though
    // the task locks the same mutex.
    if (hooks.spawn)
        hooks.spawn(std::move(task));
    else
        base::host_executor()->spawn_blocking(std::move(task));
    return found;
}

std::expected<void, std::string> fetch_and_store(fs::path const& root, std::string const& origin, std::string const& key)
{
    http::Request request;
    request.url = origin + "/favicon.ico";
    request.headers = { { "accept", "image/png,image/x-icon,image/*;q=0.8,*/*;q=0.1" } };
    request.timeout = std::chrono::seconds(10);
    request.connect_timeout = std::chrono::seconds(5);
    // One byte beyond the limit is enough to know an icon is too large; the rest is never read.
    request.max_body = MAX_ICON_BYTES;
    auto response = http::send(request);
    if (!response)
        return std::unexpected("request: " + response.error());
    if (response->status < 200 || response->status > 299) {
        auto text = "HTTP " + std::to_string(response->status);
        if (!response->reason.empty())
            text += " " + response->reason;
        return std::unexpected(text);
    }
    std::string content_type;
    // Lower case is needed because image_extension searches for "svg" literally. A header that is
    // not valid UTF-8 is treated as absent.
    if (auto it = response->headers.find("content-type"); it != response->headers.end() && base::is_valid_utf8(it->second))
        content_type = base::to_ascii_lower(it->second);
    auto const& body = response->body;
    if (body.empty() || body.size() > MAX_ICON_BYTES || response->body_truncated)
        return std::unexpected(std::string("empty or oversized image"));
    auto extension = image_extension(content_type, body);
    if (!extension)
        return std::unexpected(std::string("response is not a supported image"));
    return store(root, key, *extension, body);
}

// Leaves in_flight alone, so a running fetch is not doubled; if that fetch fails later, it records
// a new failure.
void clear_failures()
{
    auto& state = request_state();
    std::lock_guard lock(state.mutex);
    state.failures.clear();
}

}
