#pragma once

// Website data of the shared default store, for the browser's privacy services: clearing
// caches and site data, and counting what is stored. Each call waits on the main thread's
// answer with its own time-out; none may be waited for on the main thread itself.

#include <velmora/webview/async.h>
#include <velmora/webview/error.h>

#include <cstdint>
#include <expected>
#include <optional>

namespace velmora::webview::data_store {

struct SiteDataUsage {
    std::uint64_t records = 0;
    std::uint64_t cookies = 0;
};

// Removes the cache types (or the site data types, cookies included) changed since
// `since_unix_ms`, or all of them without a start time. 60 s.
Async<std::expected<void, WebViewError>> clear_cache(std::optional<std::uint64_t> since_unix_ms);
Async<std::expected<void, WebViewError>> clear_all_site_data(std::optional<std::uint64_t> since_unix_ms);
// Number of sites with cached data. 10 s.
Async<std::expected<std::uint64_t, WebViewError>> cache_site_count();
// Sites with site data, and stored cookies. 10 s each.
Async<std::expected<SiteDataUsage, WebViewError>> site_data_usage();

}
