/*
 * Reads cookie requests from JSON and checks them, writes cookies out as JSON or as a header line,
 * and decides which stored site records belong to a URL. A request goes through
 * parse_cookie_set_request, then validate_cookie_set_request, then http_only_cookie_header, which
 * checks nothing itself. For clearing site data, site_data_host yields the lower-case host that
 * site_record_matches compares with record names. The functions share no state and pass everything
 * through arguments and results.
 */
#include <velmora/webview/cookies.h>

#include <velmora/base/text/strings.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::webview {

std::string_view same_site_text(WebViewCookieSameSite value)
{
    switch (value) {
    case WebViewCookieSameSite::Lax:
        return "lax";
    case WebViewCookieSameSite::Strict:
        return "strict";
    case WebViewCookieSameSite::None:
        return "none";
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer.
    return "lax";
}

// A false host_only and an unset expiry or same_site leave their keys out, so a reader has to take
// a missing key as that.
json::Value to_json(WebViewCookie const& c)
{
    json::Value v = json::Value::object();
    v["name"] = c.name;
    v["value"] = c.value;
    v["domain"] = c.domain;
    v["path"] = c.path;
    if (c.host_only)
        v["host_only"] = true;
    v["secure"] = c.secure;
    v["http_only"] = c.http_only;
    v["session"] = c.session;
    if (c.expires_unix_ms)
        v["expires_unix_ms"] = *c.expires_unix_ms;
    if (c.same_site)
        v["same_site"] = std::string(same_site_text(*c.same_site));
    return v;
}

namespace {
// Takes the spellings same_site_text writes; parse_same_site is the lenient reader, which trims
// and ignores case.
json::Result decode_same_site(json::Value const& value, WebViewCookieSameSite& out)
{
    return json::decode_enum(value, out, { "lax", "strict", "none" });
}
}

std::expected<WebViewCookieSetRequest, std::string> parse_cookie_set_request(std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error().text());
    WebViewCookieSetRequest out;
    json::RecordReader record(*value, "struct WebViewCookieSetRequest");
    record.defaulted("url", out.url);
    record.required("name", out.name);
    record.required("value", out.value);
    record.optional("domain", out.domain);
    record.defaulted("path", out.path);
    record.defaulted("secure", out.secure);
    record.defaulted("http_only", out.http_only);
    record.optional("expires_unix_ms", out.expires_unix_ms);
    record.optional("same_site", out.same_site, decode_same_site);
    // The results of the field calls above are not looked at, so a bad record comes to light here
    // and must be checked before `out` is used.
    if (auto done = record.finish(); !done)
        return std::unexpected(done.error().text());
    return out;
}

namespace {
// The loop variable is unsigned because a signed char would make UTF-8 bytes from 0x80 up
// negative, and so below 0x20, refusing every non-ASCII text.
bool has_control_or(std::string_view text, std::string_view extra)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7f || extra.find(static_cast<char>(c)) != std::string_view::npos)
            return true;
    return false;
}
}

std::expected<void, WebViewError> validate_cookie_set_request(WebViewCookieSetRequest const& r)
{
    auto fail = [](std::string m) { return std::unexpected(WebViewError::generic(std::move(m))); };
    if (base::trim(r.url).empty())
        return fail("cookie url is required");
    if (base::trim(r.name).empty())
        return fail("cookie name is required");
    // The header joins name and value with "=" and attributes with "; ", so either character in a
    // name would shift where the name ends. A value may hold "=", since only the first one
    // separates.
    if (has_control_or(r.name, " ,;="))
        return fail("cookie name contains invalid characters");
    // Without this, a value such as "1; Path=/x" would be read back as a value followed by an
    // attribute.
    if (has_control_or(r.value, ";"))
        return fail("cookie value contains invalid characters");
    if (has_control_or(r.path, ";"))
        return fail("cookie path contains invalid characters");
    if (r.domain && has_control_or(*r.domain, ";"))
        return fail("cookie domain contains invalid characters");
    // What browsers refuse to store: a cookie the site would then be sent with every request,
    // past what its server accepts in a header.
    if (r.name.size() + r.value.size() > MAX_COOKIE_NAME_AND_VALUE)
        return fail(fmt::format("cookie name and value exceed {} bytes", MAX_COOKIE_NAME_AND_VALUE));
    if (r.path.size() > MAX_COOKIE_ATTRIBUTE)
        return fail(fmt::format("cookie path exceeds {} bytes", MAX_COOKIE_ATTRIBUTE));
    if (r.domain && r.domain->size() > MAX_COOKIE_ATTRIBUTE)
        return fail(fmt::format("cookie domain exceeds {} bytes", MAX_COOKIE_ATTRIBUTE));
    return {};
}

// Gives exactly one added dot at most: "example.com" becomes ".example.com", and ".example.com"
// stays. Blank input would give a lone ".", so http_only_cookie_header tests for blank first.
std::string cookie_domain_attribute(std::string_view domain)
{
    auto trimmed = base::trim(domain);
    std::string out;
    if (!trimmed.starts_with('.'))
        out += '.';
    out += trimmed;
    return out;
}

// Brings the dotted and plain forms of a domain to one spelling: " .Example.COM" becomes
// "example.com". Blank or dots-only input gives an empty string.
std::string normalize_cookie_domain(std::string_view domain)
{
    auto trimmed = base::trim(domain);
    while (trimmed.starts_with('.'))
        trimmed.remove_prefix(1);
    return base::to_ascii_lower(trimmed);
}

std::optional<WebViewCookieSameSite> parse_same_site(std::string_view text)
{
    auto lower = base::to_ascii_lower(base::trim(text));
    if (lower == "lax")
        return WebViewCookieSameSite::Lax;
    if (lower == "strict")
        return WebViewCookieSameSite::Strict;
    if (lower == "none")
        return WebViewCookieSameSite::None;
    return std::nullopt;
}

// Whole seconds, rounded down, and never negative: with now_ms at 1000, an expiry of 3500 gives 2,
// while 1900 or any past time gives 0, which tells a browser to drop the cookie at once.
std::int64_t cookie_max_age_seconds(std::int64_t expires_ms, std::int64_t now_ms)
{
    auto seconds = (expires_ms - now_ms) / 1000;
    return seconds < 1 ? 0 : seconds;
}

// HttpOnly is written whatever r.http_only says, so the caller chooses this path for such cookies.
// now_ms must be Unix milliseconds, like the expiry. Without an expiry no Max-Age is written,
// which leaves a session cookie.
std::string http_only_cookie_header(WebViewCookieSetRequest const& r, std::int64_t now_ms)
{
    std::string header = r.name + "=" + r.value;
    if (r.domain && !base::is_blank(*r.domain))
        header += "; Domain=" + cookie_domain_attribute(*r.domain);
    header += "; Path=" + (base::is_blank(r.path) ? std::string("/") : r.path);
    if (r.secure)
        header += "; Secure";
    header += "; HttpOnly";
    if (r.same_site)
        header += "; SameSite=" + std::string(same_site_text(*r.same_site));
    if (r.expires_unix_ms)
        header += "; Max-Age=" + std::to_string(cookie_max_age_seconds(*r.expires_unix_ms, now_ms));
    return header;
}

std::expected<std::string, WebViewError> site_data_host(std::string_view url, bool clear_cache, bool clear_site_data)
{
    auto fail = [](char const* m) { return std::unexpected(WebViewError::generic(m)); };
    auto text = base::trim(url);
    auto sep = text.find("://");
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return fail("site data URL is invalid");
    // The first colon must be the one that starts "://", so "about:blank" stops here.
    if (sep == std::string_view::npos || sep != colon)
        return fail("site data URL has no host");
    auto scheme = text.substr(0, sep);
    auto rest = text.substr(sep + 3);
    auto authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" counts, as user info may hold one itself.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    if (host.starts_with('[')) {
        // An IPv6 host keeps its brackets, since its own colons would pass for a port. With no
        // "]", npos + 1 wraps to 0 and the host comes out empty, which the next check refuses.
        host = host.substr(0, host.find(']') + 1);
    } else if (auto port = host.rfind(':'); port != std::string_view::npos) {
        host = host.substr(0, port);
    }
    if (host.empty())
        return fail("site data URL has no host");
    if (scheme != "http" && scheme != "https")
        return fail("site data URL must use HTTP or HTTPS");
    if (!clear_cache && !clear_site_data)
        return fail("select site data or cache to clear");
    return base::to_ascii_lower(host);
}

// True when the record is for the host itself or for a parent domain of it, not for a subdomain.
// Only the record name is lower-cased here, so `host` must be lower case already.
bool site_record_matches(std::string_view record_name, std::string_view host)
{
    auto name = normalize_cookie_domain(record_name);
    while (host.starts_with('.'))
        host.remove_prefix(1);
    if (name.empty())
        return false;
    if (name == host)
        return true;
    // The dot test keeps to label borders: for "example.com", "shop.example.com" has a dot at
    // index 4 and matches, while "myexample.com" has "y" at index 1 and does not.
    return host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.';
}

}
