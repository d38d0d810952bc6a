// What a page controls, read from the engine outside the boundary.
#include <webkit2/webkit2.h>

#include <string>

template <typename Get, typename Of>
std::string read_with(Get get, Of* of)
{
    char const* text = get(of);
    return text ? text : "";
}

std::string address_of(WebKitWebView* view) { return read_with(&webkit_web_view_get_uri, view); }
std::string link_of(WebKitHitTestResult* hit) { return read_with(&webkit_hit_test_result_get_link_uri, hit); }

// A script's answer as text.
std::string answer_of(JSCValue* value)
{
    using namespace std::string_literals;
    char* text = jsc_value_to_string(value);
    std::string answer = text ? text : ""s;
    g_free(text);
    return answer;
}

// A script's answer as JSON text, through a pointer kept aside.
std::string json_of(JSCValue* value)
{
    auto* const to_json = &jsc_value_to_json;
    char* json = to_json(value, 0);
    std::string answer = json ? json : "";
    g_free(json);
    return answer;
}

// A server's header, as long as the page's server made it.
std::string disposition_of(WebKitURIResponse* response)
{
    auto const* value = soup_message_headers_get_one(webkit_uri_response_get_http_headers(response), "Content-Disposition");
    return value ? value : "";
}

// A response's type as the server named it, through an alias of the getter.
std::string type_of(WebKitURIResponse* response)
{
    using Getter = char const* (*)(WebKitURIResponse*);
    Getter const get = webkit_uri_response_get_mime_type;
    return read_with(get, response);
}

// A page's request headers and body to a scheme of ours, walked and read whole.
std::string head_and_body_of(WebKitURISchemeRequest* request)
{
    std::string out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, webkit_uri_scheme_request_get_http_headers(request));
    char const *name, *value;
    while (soup_message_headers_iter_next(&iter, &name, &value))
        out.append(name).append(": ").append(value).append("\n");
    if (auto* body = webkit_uri_scheme_request_get_http_body(request)) {
        char buffer[4096];
        for (gssize n; (n = g_input_stream_read(body, buffer, sizeof buffer, nullptr, nullptr)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        g_object_unref(body);
    }
    return out;
}
