#pragma once

// The site icon cache of the browser: one icon file per site origin in "browser-favicons"
// under the given root (the application cache directory). Lookups never wait; a missing or
// week-old icon is fetched from the origin's "/favicon.ico" in the background, at most one
// fetch per origin at a time and none within five minutes of a failed one.

#include <velmora/base/threads/host_executor.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::service::favicon {

inline constexpr std::string_view LOG_TARGET = "velmora_service::favicon";
inline constexpr std::size_t MAX_ICON_BYTES = 524288;
inline constexpr std::chrono::seconds FRESH_FOR { 604800 };
inline constexpr std::chrono::seconds RETRY_AFTER { 300 };

// "scheme://authority", lower-cased, for http and https pages; none otherwise.
std::optional<std::string> normalized_origin(std::string_view url);
// The first 16 bytes of SHA-256 of the origin, in lower-case hexadecimal.
std::string cache_key(std::string_view origin);
std::filesystem::path cache_directory(std::filesystem::path const& root);
// "png", "ico", "jpg", "gif", "webp" by the bytes' signature; "svg" only when the content type
// says so and the start of the text has "<svg".
std::optional<std::string> image_extension(std::string_view content_type, std::string_view bytes);
std::optional<std::filesystem::path> find_cached(std::filesystem::path const& root, std::string_view key);
// Writes through a numbered temporary file; the key's icons of other types are removed.
std::expected<void, std::string> store(
    std::filesystem::path const& root, std::string_view key, std::string_view extension, std::string_view bytes);
// Icon bytes a page delivered (never SVG here): the stored file, or none.
std::optional<std::filesystem::path> store_for_url(
    std::filesystem::path const& root, std::string_view page_url, std::string_view bytes);

// Where background fetches run and what they do; tests replace them.
struct FetchHooks {
    std::function<void(base::Task)> spawn; // the host executor when empty
    // fetch_and_store when empty.
    std::function<std::expected<void, std::string>(
        std::filesystem::path const& root, std::string const& origin, std::string const& key)>
        fetch;
    // The monotonic clock of the failure records; steady_clock when empty.
    std::function<std::chrono::steady_clock::time_point()> now;
};

// The cached icon (fresh or stale) at once, or none; starts a background fetch when the icon
// is missing or stale. `on_fetched` runs after a successful fetch.
std::optional<std::filesystem::path> cached_or_request(std::filesystem::path const& root, std::string_view page_url,
    std::function<void()> on_fetched, FetchHooks const& hooks = {});

// GET origin + "/favicon.ico" (10 s, connect 5 s) and store it.
std::expected<void, std::string> fetch_and_store(
    std::filesystem::path const& root, std::string const& origin, std::string const& key);

// Clearing browsing data: forgets the failure records.
void clear_failures();

}
