#pragma once

// How a mini-app is opened: which page, with which query, from which address and launch
// scene, on which release channel, into which region and panel; and the text helpers around
// it. Everything here is a value or a pure function; errors are plain texts that callers
// convert into their own error.

#include <velmora/json/value.h>
#include <velmora/update/channel.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::nyapp {

using update::Channel;

// Where an open puts the app.
enum class NyAppOpenRegion : std::uint8_t { Main = 0, Aside = 1 };

inline constexpr std::uint16_t DEFAULT_SCENE = 8000;
// The launch scene of an open that came from an application link.
inline constexpr std::uint16_t APP_LINK_SCENE = 8003;

struct NyAppStartupOptions {
    std::string path;  // page path without query; empty: the app's initial route
    std::string query; // raw query string, without "?"
    std::string url;   // the address that caused the open, handed to the logic unchanged
    std::string panel_id;
    std::optional<std::string> page_name; // a configured page name; wins over `path`
    std::uint16_t scene = DEFAULT_SCENE;
    Channel channel = Channel::Release;
    NyAppOpenRegion region = NyAppOpenRegion::Main;

    // Splits "path?query" at the first "?"; every other field takes its default.
    static NyAppStartupOptions new_(std::string_view url);
    // Opens at the configured page named `page` (trimmed), with the JSON object `query`
    // encoded as the query. Fails with "page must be a non-empty configured page name" for a
    // blank name, or with append_page_query's error.
    static std::expected<NyAppStartupOptions, std::string> for_page(
        std::optional<std::string_view> page, json::Value const* query);

    NyAppStartupOptions set_panel_id(std::string panel_id) &&;

    // The launch options given to the logic: "path" (when not empty), "query" (always, as an
    // object), "url" (when not empty), "scene", in this order.
    json::Value launch_options_value() const;

    friend bool operator==(NyAppStartupOptions const&, NyAppStartupOptions const&) = default;
};

// The path before the first "?" and the query after it (absent without "?").
std::pair<std::string, std::optional<std::string>> split_path_query(std::string_view target);

// Reads "a=1&b" into {"a":"1","b":""}: values percent-decoded when that gives UTF-8, keys never
// decoded, a repeated key keeps its first position and its last value.
json::Value parse_query_string(std::string_view query);

// Appends the object's non-null members, sorted by key, as percent-encoded parameters; "&"
// joins them to a path that already has a query, "?" otherwise. Fails with "query must be an
// object".
std::expected<std::string, std::string> append_page_query(std::string path, json::Value const& query);

// A requested channel: absent or blank means none; otherwise "release" or "draft" after
// trimming, else "invalid channel: {trimmed}".
std::expected<std::optional<Channel>, std::string> parse_requested_channel(std::optional<std::string_view> channel);
// The same, with release when nothing is requested.
std::expected<Channel, std::string> parse_optional_channel(std::optional<std::string_view> channel);

}
