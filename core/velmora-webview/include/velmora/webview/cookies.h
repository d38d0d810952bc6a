#pragma once

// Cookie records exchanged with callers, and the checks a cookie to set must pass.

#include <velmora/json/value.h>
#include <velmora/webview/error.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview {

enum class WebViewCookieSameSite : unsigned char { Lax, Strict, None };
std::string_view same_site_text(WebViewCookieSameSite value); // "lax", "strict", "none"

struct WebViewCookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool host_only = false;
    bool secure = false;
    bool http_only = false;
    bool session = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<WebViewCookieSameSite> same_site;
    friend bool operator==(WebViewCookie const&, WebViewCookie const&) = default;
};
json::Value to_json(WebViewCookie const& cookie);

struct WebViewCookieSetRequest {
    std::string url;
    std::string name;
    std::string value;
    std::optional<std::string> domain;
    std::string path = "/";
    bool secure = false;
    bool http_only = false;
    std::optional<std::int64_t> expires_unix_ms;
    std::optional<WebViewCookieSameSite> same_site;
};
// Reads the request from JSON text (object by key or array by position).
std::expected<WebViewCookieSetRequest, std::string> parse_cookie_set_request(std::string_view text);

// The limits browsers keep to: a cookie's name and value together, and each attribute value.
inline constexpr std::size_t MAX_COOKIE_NAME_AND_VALUE = 4096;
inline constexpr std::size_t MAX_COOKIE_ATTRIBUTE = 1024;
std::expected<void, WebViewError> validate_cookie_set_request(WebViewCookieSetRequest const& request);
// Trimmed, with a leading "." added when missing.
std::string cookie_domain_attribute(std::string_view domain);
// Trimmed, leading dots removed, ASCII lower case: how delete_cookie compares domains.
std::string normalize_cookie_domain(std::string_view domain);
// A same-site policy text as the engine reports it (trimmed, any case); unknown gives none.
std::optional<WebViewCookieSameSite> parse_same_site(std::string_view text);
// Whole seconds from `now_ms` to `expires_ms`, 0 when below 1.
std::int64_t cookie_max_age_seconds(std::int64_t expires_ms, std::int64_t now_ms);
// The Set-Cookie value of an HTTP-only cookie to set.
std::string http_only_cookie_header(WebViewCookieSetRequest const& request, std::int64_t now_ms);

struct ClearSiteDataResult {
    bool cache_cleared = false;
    bool site_data_cleared = false;
    friend bool operator==(ClearSiteDataResult const&, ClearSiteDataResult const&) = default;
};

// The host a clear_site_data request names, lower-cased, after its checks.
std::expected<std::string, WebViewError> site_data_host(std::string_view url, bool clear_cache, bool clear_site_data);
// Whether a website data record named `record_name` belongs to `host` (same host or a parent).
bool site_record_matches(std::string_view record_name, std::string_view host);

}
