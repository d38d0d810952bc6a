/*
 * Answers the requests that browser tabs make for velmora and ny URLs. A velmora host is either
 * the favicon service, a resource host passed through unchanged, or a registered page whose assets
 * are rewritten to ny URIs of the browser's own app. Apart from favicons, nothing is served unless
 * the source confirms that the tab's path and session are bound to an internal page. The handlers
 * keep no state: a refusal is logged and returned as an empty outcome, and a missing favicon is a
 * 404.
 */
#include <velmora/browser/document_sessions.h>
#include <velmora/browser/internal_pages.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/scheme.h>

#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/package/resource_uri.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>

namespace velmora::browser {

namespace {

constexpr std::string_view SCHEME_LOG_TARGET = "velmora::browser";
// These names are tested before the page routes, so a page registered under one of them would not
// be reached.
constexpr std::array<std::string_view, 6> RESOURCE_HOSTS = { "nyapp", "plugin", "usercache", "userdata", "assets", "proxy" };

struct UriPieces {
    std::string host;
    std::string path;
    // Unset without a question mark, empty when nothing follows one.
    std::optional<std::string> query;
};

UriPieces split_uri(std::string_view uri)
{
    UriPieces out;
    if (auto hash = uri.find('#'); hash != std::string_view::npos)
        uri = uri.substr(0, hash);
    if (auto question = uri.find('?'); question != std::string_view::npos) {
        out.query = std::string(uri.substr(question + 1));
        uri = uri.substr(0, question);
    }
    auto marker = uri.find("://");
    if (marker == std::string_view::npos)
        return out;
    auto rest = uri.substr(marker + 3);
    auto slash = rest.find('/');
    out.host = base::to_ascii_lower(rest.substr(0, slash));
    if (slash != std::string_view::npos)
        out.path = std::string(rest.substr(slash));
    return out;
}

// Decodes as for form data, where a plus sign is a space: "a%2Fb+c" gives "a/b c". A percent sign
// without two hex digits after it stays as it is. The result can be any bytes, not only valid
// UTF-8.
std::string percent_decode(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && base::hex_digit_value(text[i + 1]) >= 0
            && base::hex_digit_value(text[i + 2]) >= 0) {
            out += static_cast<char>(base::hex_digit_value(text[i + 1]) * 16 + base::hex_digit_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Returns the first parameter of that name. The query is split before it is decoded, so an encoded
// & or = inside a value does not cut it short. A name without "=" gives an empty string, which
// differs from a missing parameter.
std::optional<std::string> query_parameter(std::optional<std::string> const& query, std::string_view name)
{
    if (!query)
        return std::nullopt;
    std::string_view rest = *query;
    while (!rest.empty()) {
        auto amp = rest.find('&');
        auto pair = rest.substr(0, amp);
        auto equals = pair.find('=');
        if (percent_decode(pair.substr(0, equals)) == name)
            return percent_decode(equals == std::string_view::npos ? std::string_view {} : pair.substr(equals + 1));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// The type comes from the file's extension, not its content. Since the response forbids sniffing,
// an extension outside this list leads to a 404 rather than a guess.
std::optional<std::string_view> favicon_content_type(std::filesystem::path const& path)
{
    auto extension = base::to_ascii_lower(path.extension().string());
    if (extension == ".png")
        return "image/png";
    if (extension == ".ico")
        return "image/x-icon";
    if (extension == ".jpg")
        return "image/jpeg";
    if (extension == ".gif")
        return "image/gif";
    if (extension == ".webp")
        return "image/webp";
    if (extension == ".svg")
        return "image/svg+xml";
    return std::nullopt;
}

// The no-store header lets a later request find an icon that has been cached in the meantime.
webview::WebResourceResponse favicon_missing()
{
    return { 404,
        { { "Content-Type", "text/plain" }, { "Cache-Control", "no-store" }, { "X-Content-Type-Options", "nosniff" },
            { "Content-Security-Policy", "default-src 'none'; sandbox" } },
        webview::BytesBody {} };
}

// Each failure, from a missing parameter to a read error, gives the same 404. The policy header
// matters for SVG, which can carry scripts when it is opened as a document of its own.
webview::WebResourceResponse serve_favicon(BrowserSchemeSource& source, std::optional<std::string> const& query)
{
    auto page_url = query_parameter(query, "url");
    if (!page_url)
        return favicon_missing();
    auto file = source.cached_favicon(*page_url);
    if (!file)
        return favicon_missing();
    auto type = favicon_content_type(*file);
    if (!type)
        return favicon_missing();
    std::ifstream in(*file, std::ios::binary);
    if (!in)
        return favicon_missing();
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // End of file also stops the iterator, so only bad() tells a broken read from a complete one.
    if (in.bad())
        return favicon_missing();
    return { 200,
        { { "Content-Type", std::string(*type) }, { "Cache-Control", "private, max-age=300" },
            { "X-Content-Type-Options", "nosniff" }, { "Content-Security-Policy", "default-src 'none'; sandbox" } },
        webview::BytesBody { std::move(bytes) } };
}

}

// Resolves a request against the directory of the page's route: route "pages/home.html" and path
// "/app.js" give "pages/app.js". A route without a slash has no directory, so the path is taken as
// it stands.
std::string internal_asset_path(std::string const& route, std::string_view request_path)
{
    while (request_path.starts_with('/'))
        request_path.remove_prefix(1);
    // Browsers ask for this name unprompted, so it maps to one shared file whatever the route.
    if (base::to_ascii_lower(request_path) == "favicon.ico")
        return "public/favicon.ico";
    if (request_path.empty())
        return route;
    auto slash = route.rfind('/');
    auto directory = slash == std::string::npos ? std::string_view {} : std::string_view(route).substr(0, slash);
    if (!directory.empty())
        return fmt::format("{}/{}", directory, request_path);
    return std::string(request_path);
}

// The order matters: favicons need no binding, resource hosts come next, and what remains has to
// be a registered page. An empty outcome means the request was refused.
webview::SchemeOutcome handle_browser_velmora_scheme(BrowserSchemeSource& source, TabSchemeContext const& tab,
    webview::SchemeRequest const& request)
{
    auto uri = split_uri(request.uri);
    if (uri.host == "favicon")
        return serve_favicon(source, uri.query);
    if (std::ranges::find(RESOURCE_HOSTS, uri.host) != RESOURCE_HOSTS.end()) {
        // Only whether the binding exists counts here; its value is used for the log message
        // alone.
        if (auto bound = source.bound_internal_tab_page(tab.tab_path, tab.session); !bound) {
            VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] No bound asset page for tab {} host {}: {}", tab.tab_id,
                uri.host, bound.error().to_string());
            return std::nullopt;
        }
        return source.serve_browser_resource(request);
    }
    auto target = internal_page_target_for_host(source.initial_route(), uri.host);
    if (!target) {
        VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] Unregistered browser internal route host={}", uri.host);
        return std::nullopt;
    }
    if (auto bound = source.bound_internal_tab_page(tab.tab_path, tab.session); !bound) {
        VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] No bound internal page for tab {} host {}: {}", tab.tab_id,
            uri.host, bound.error().to_string());
        return std::nullopt;
    }
    // The root of the host is the page itself, and any other path is one of its assets.
    if (uri.path.empty() || uri.path == "/") {
        auto html = source.internal_page_html(tab.tab_path, target->route);
        if (!html) {
            VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] No bound internal page for tab {} host {}: {}", tab.tab_id,
                uri.host, html.error().to_string());
            return std::nullopt;
        }
        // The two framing headers keep the page out of any frame, the second one for engines that
        // go by X-Frame-Options.
        return webview::WebResourceResponse { 200,
            { { "Content-Type", "text/html; charset=utf-8" }, { "Content-Security-Policy", "frame-ancestors 'none'" },
                { "X-Frame-Options", "DENY" }, { "Access-Control-Allow-Origin", "null" } },
            webview::BytesBody { std::move(*html) } };
    }
    // Working on a copy keeps the other parts of the request, so only the URI changes for the
    // package's handler.
    auto rewritten = request;
    rewritten.uri = fmt::format("ny://nyapp/{}/{}", BROWSER_APP_ID, internal_asset_path(target->route, uri.path));
    if (uri.query)
        rewritten.uri += "?" + *uri.query;
    // The path and query come from the page as written; the package's handler gets only a URI.
    if (!nyapp::UriParts::parse(rewritten.uri)) {
        VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] Failed to rewrite internal asset request for host {}: {}",
            uri.host, fmt::format("invalid internal asset uri: {}", rewritten.uri));
        return std::nullopt;
    }
    return source.serve_browser_resource(rewritten);
}

// The binding is checked before the URI is looked at. The app check applies to host nyapp only;
// other hosts go on to the source, which answers them.
webview::SchemeOutcome handle_browser_ny_scheme(BrowserSchemeSource& source, TabSchemeContext const& tab,
    webview::SchemeRequest const& request)
{
    if (auto bound = source.bound_internal_tab_page(tab.tab_path, tab.session); !bound) {
        VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] Failed to resolve ny:// owner for tab {}: {}", tab.tab_id,
            bound.error().to_string());
        return std::nullopt;
    }
    // The browser's own documents read the browser mini-app's files and nothing of another app.
    auto uri = split_uri(request.uri);
    if (uri.host == "nyapp") {
        auto app = std::string_view(uri.path).substr(uri.path.starts_with('/') ? 1 : 0);
        // The whole first segment is compared, so an app whose id merely begins with
        // BROWSER_APP_ID does not pass. An empty path gives an empty id, which is refused.
        app = app.substr(0, app.find('/'));
        if (app != BROWSER_APP_ID) {
            VELMORA_LOG_WARN(SCHEME_LOG_TARGET, "[InternalBrowser] Refused ny:// request of another app for tab {}: {}",
                tab.tab_id, request.uri);
            return std::nullopt;
        }
    }
    return source.serve_browser_resource(request);
}

}
