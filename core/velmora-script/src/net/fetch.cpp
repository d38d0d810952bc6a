/*
 * Installs fetch in a script context and builds the native host object that network bootstraps
 * receive. The host carries the transport functions and a URL parser based on libcurl;
 * install_fetch adds the platform registry and then runs the fetch script with it. Malformed URLs
 * are reported to script as null, while failed argument conversions travel back as script errors.
 */
#include "script_sources.h"
#include "fetch_native.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/net/fetch.h>

#include <curl/curl.h>

#include <memory>

namespace velmora::script {

namespace {

struct UrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// Gives nullopt for a part the URL lacks. The text is allocated by libcurl, so it is copied and
// released with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part)
{
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK || !text)
        return std::nullopt;
    std::string out(text);
    curl_free(text);
    return out;
}

// parseUrl(input, base | null) -> { href, origin, protocol, username, password } | null. Used
// only when the context has no URL class: the web's parser is preferred whenever it exists.
std::expected<JSValueRef, ScriptError> parse_url(CallArgs const& call)
{
    auto input = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    std::unique_ptr<CURLU, UrlFree> url(curl_url());
    // Accepts schemes that libcurl itself cannot transfer; parsing a URL here does not mean it can
    // be fetched.
    unsigned const flags = CURLU_NON_SUPPORT_SCHEME;
    // The base has to be set first: libcurl resolves a relative URL against the one already in the
    // handle, so base path "/x/y" and input "z" give "/x/z". Without a base, a relative input
    // fails and the result is null.
    if (!JSValueIsNull(call.ctx, call.arg(1)) && !JSValueIsUndefined(call.ctx, call.arg(1))) {
        auto base = VELMORA_TRY(to_string(call.ctx, call.arg(1)));
        if (curl_url_set(url.get(), CURLUPART_URL, base.c_str(), flags) != CURLUE_OK)
            return JSValueMakeNull(call.ctx);
    }
    if (curl_url_set(url.get(), CURLUPART_URL, input.c_str(), flags) != CURLUE_OK)
        return JSValueMakeNull(call.ctx);
    auto href = url_part(url.get(), CURLUPART_URL);
    auto scheme = url_part(url.get(), CURLUPART_SCHEME);
    if (!href || !scheme)
        return JSValueMakeNull(call.ctx);
    // A URL without a host keeps the string "null" as its origin. With flags of 0 in url_part,
    // libcurl does not fill in a default port, so a URL that names none gets an origin without
    // one.
    std::string origin = "null";
    if (auto host = url_part(url.get(), CURLUPART_HOST)) {
        origin = *scheme + "://" + *host;
        if (auto port = url_part(url.get(), CURLUPART_PORT))
            origin += ":" + *port;
    }
    // libcurl gives the scheme without its colon, so protocol adds it. A missing user or password
    // becomes an empty string.
    JSObjectRef object = JSObjectMake(call.ctx, nullptr, nullptr);
    (void)set_property(call.ctx, object, "href", make_string(call.ctx, *href));
    (void)set_property(call.ctx, object, "origin", make_string(call.ctx, origin));
    (void)set_property(call.ctx, object, "protocol", make_string(call.ctx, *scheme + ":"));
    (void)set_property(call.ctx, object, "username", make_string(call.ctx, url_part(url.get(), CURLUPART_USER).value_or("")));
    (void)set_property(call.ctx, object, "password", make_string(call.ctx, url_part(url.get(), CURLUPART_PASSWORD).value_or("")));
    return object;
}

}

namespace fetch_detail {

// Each call makes a new object, so callers can add their own properties, such as registry or
// events, without affecting one another.
std::expected<JSObjectRef, ScriptError> make_network_host(JSContextRef ctx)
{
    JSObjectRef host = JSObjectMake(ctx, nullptr, nullptr);
    VELMORA_TRY_VOID(define_transport_host(ctx, host));
    VELMORA_TRY_VOID(define_function(ctx, host, "parseUrl", 2, parse_url));
    return host;
}

}

std::expected<void, ScriptError> install_fetch(Context& context)
{
    JSContextRef ctx = global_context(context);
    auto host = VELMORA_TRY(fetch_detail::make_network_host(ctx));
    auto registry = VELMORA_TRY(platform_detail::platform_registry(ctx));
    VELMORA_TRY_VOID(set_property(ctx, host, "registry", registry));
    VELMORA_TRY_VOID(fetch_detail::run_bootstrap(ctx, js::fetch, "velmora:fetch", host));
    return {};
}

}
