// The one file that reads the engine's getters of values web content controls.

#include <velmora/webview/gtk_values.h>

#include <velmora/base/text/strings.h>

#include <webkit2/webkit2.h>

#include <cstring>
#include <memory>
#include <string_view>

namespace velmora::webview::gtk {

namespace {

using Kind = WebValue::Kind;

// Space (0x20) through tilde (0x7e) pass. A tab, a line break and every byte of a multi-byte UTF-8
// character fail, and an empty text passes.
bool visible_ascii(std::string_view text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c > 0x7e)
            return false;
    return true;
}

// Keeps the engine's null apart from an empty string: null gives no value, while "" gives a value
// that is empty, so callers can tell "there is none" from "it is blank".
std::optional<WebValue> value_of(Kind kind, char const* raw)
{
    if (!raw)
        return std::nullopt;
    return WebValue::from_engine(kind, raw);
}

// The label of the tooltip window the engine's handler wrote its text into.
GtkLabel* tooltip_label(GtkWidget* widget)
{
    // Depth first in child order, ending at the first label met.
    if (GTK_IS_LABEL(widget))
        return GTK_LABEL(widget);
    GtkLabel* found = nullptr;
    if (GTK_IS_CONTAINER(widget)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
        for (auto* child = children; child && !found; child = child->next)
            found = tooltip_label(GTK_WIDGET(child->data));
        // Frees the list alone: the children belong to their container.
        g_list_free(children);
    }
    return found;
}

// The toolkit offers no getter for its tooltip window, whose type is private to it, so the window
// is known by its type's name among all toplevels. Null when no such window exists, and the
// tooltip then stays as the engine made it.
GtkLabel* default_tooltip_label()
{
    GtkLabel* found = nullptr;
    GList* toplevels = gtk_window_list_toplevels();
    for (auto* item = toplevels; item && !found; item = item->next)
        if (std::strcmp(G_OBJECT_TYPE_NAME(item->data), "GtkTooltipWindow") == 0)
            found = tooltip_label(GTK_WIDGET(item->data));
    g_list_free(toplevels);
    return found;
}

// The toolkit's own measure of a tooltip's line.
constexpr int TOOLTIP_LINE_CHARS = 70;

// Runs before the engine's own handler, which it runs itself, and then puts the bounded text in
// the tooltip before anything measures it. Returning the engine's answer ends the emission.
gboolean on_query_tooltip(GtkWidget* widget, gint x, gint y, gboolean keyboard, GtkTooltip* tooltip, gpointer)
{
    // Peeking takes no reference on the class, so there is none to give back.
    auto* engine = GTK_WIDGET_CLASS(g_type_class_peek(WEBKIT_TYPE_WEB_VIEW));
    if (!engine || !engine->query_tooltip)
        return FALSE;
    gboolean const shown = engine->query_tooltip(widget, x, y, keyboard, tooltip);
    if (!shown)
        return FALSE;
    if (auto* label = default_tooltip_label()) {
        // A word longer than the tooltip's line (a page's title attribute of one long run)
        // breaks inside itself, or the one line went on past the screen's edge.
        gtk_label_set_line_wrap(label, TRUE);
        gtk_label_set_line_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
        // Negative means no width was set; a width already there is kept.
        if (gtk_label_get_max_width_chars(label) < 0)
            gtk_label_set_max_width_chars(label, TOOLTIP_LINE_CHARS);
        auto const text = WebValue::from_engine(Kind::Text, gtk_label_get_text(label));
        // A text within the bound is left just as the engine set it; only a longer or already cut
        // one is replaced by its shown form.
        if (text.kept().size() > WebValue::SHOWN || text.cut())
            gtk_tooltip_set_text(tooltip, text.shown().c_str());
    }
    return TRUE;
}

}

std::optional<WebValue> view_address(WebKitWebView* view)
{
    return value_of(Kind::Address, webkit_web_view_get_uri(view));
}

// Tells whether view_address would lose part of the address. The navigation code asks this to
// choose between reading a navigation's address at once and reading it on a worker.
bool view_address_cut(WebKitWebView* view)
{
    // The engine keeps the shown address converted: this reads no further than its kept length.
    auto const* raw = webkit_web_view_get_uri(view);
    // One byte past the bound is enough to know: an address of exactly ADDRESS_KEPT bytes is not
    // cut, one of ADDRESS_KEPT + 1 is, and a megabyte address costs no more to test than that.
    return raw && ::strnlen(raw, WebValue::ADDRESS_KEPT + 1) > WebValue::ADDRESS_KEPT;
}

std::optional<std::string> view_origin(WebKitWebView* view)
{
    auto const address = view_address(view);
    if (!address)
        return std::nullopt;
    auto* origin = webkit_security_origin_new_for_uri(address->kept().c_str());
    if (!origin)
        return std::nullopt;
    char* text = webkit_security_origin_to_string(origin);
    webkit_security_origin_unref(origin);
    // An opaque origin has no text form, so it ends as no origin.
    if (!text)
        return std::nullopt;
    std::string out = text;
    g_free(text);
    return out;
}

std::optional<WebValue> view_title(WebKitWebView* view)
{
    return value_of(Kind::Title, webkit_web_view_get_title(view));
}

std::optional<WebValue> history_item_address(WebKitBackForwardListItem* item)
{
    return value_of(Kind::Address, webkit_back_forward_list_item_get_uri(item));
}

// Also called on a worker thread, by the navigation code's read of long addresses, so it must
// touch nothing but the request it is given.
std::optional<WebValue> request_address(WebKitURIRequest* request)
{
    return request ? value_of(Kind::Address, webkit_uri_request_get_uri(request)) : std::nullopt;
}

std::optional<WebValue> action_address(WebKitNavigationAction* action)
{
    return action ? request_address(webkit_navigation_action_get_request(action)) : std::nullopt;
}

std::optional<WebValue> response_address(WebKitURIResponse* response)
{
    return response ? value_of(Kind::Address, webkit_uri_response_get_uri(response)) : std::nullopt;
}

std::optional<WebValue> response_suggested_name(WebKitURIResponse* response)
{
    return response ? value_of(Kind::Name, webkit_uri_response_get_suggested_filename(response))
                    : std::nullopt;
}

std::optional<WebValue> response_mime_type(WebKitURIResponse* response)
{
    return response ? value_of(Kind::Name, webkit_uri_response_get_mime_type(response)) : std::nullopt;
}

namespace {

// The engine keeps a header's bytes as characters of the same codes and hands the header back
// as those characters' UTF-8: a server's raw UTF-8 "naïve.pdf" came back as "naÃ¯ve.pdf". The
// bytes the server sent are the characters' codes again; a text the engine did not read so (a
// character past U+00FF) stays as it came.
std::string header_bytes(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xc0) == 0x80) {
            // The lead byte gives the top two bits and the next byte the low six. A sent "é" (c3
            // a9) arrives as c3 83 c2 a9: c3 83 gives c0 | 03 = c3, and c2 a9 gives 80 | 29 = a9.
            out += static_cast<char>(((c & 0x03) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3f));
            ++i;
        } else {
            // Drops what was decoded so far and returns the whole text, so a result is never half
            // converted. A lead byte with no continuation byte after it ends here too.
            return std::string(text);
        }
    }
    return out;
}

}

std::optional<WebValue> response_disposition(WebKitURIResponse* response)
{
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    auto const* raw = headers ? soup_message_headers_get_one(headers, "Content-Disposition") : nullptr;
    if (!raw)
        return std::nullopt;
    return WebValue::from_engine(Kind::Text, header_bytes(raw));
}

std::optional<WebValue> response_content_policy(WebKitURIResponse* response)
{
    auto* headers = response ? webkit_uri_response_get_http_headers(response) : nullptr;
    // A response may carry this header several times, each with a policy of its own; the list
    // getter joins them with commas, where reading one header would lose the others.
    return headers ? value_of(Kind::Address, soup_message_headers_get_list(headers, "Content-Security-Policy")) : std::nullopt;
}

std::optional<WebValue> scheme_request_address(WebKitURISchemeRequest* request)
{
    return value_of(Kind::Address, webkit_uri_scheme_request_get_uri(request));
}

// An empty list means the request had no usable headers; no value means they passed the bound,
// which read_request answers with status 431.
std::optional<std::vector<std::pair<std::string, std::string>>> scheme_request_headers(WebKitURISchemeRequest* request)
{
    std::vector<std::pair<std::string, std::string>> out;
    auto* headers = webkit_uri_scheme_request_get_http_headers(request);
    if (!headers)
        return out;
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    char const *name, *value;
    std::size_t read = 0;
    while (soup_message_headers_iter_next(&iter, &name, &value)) {
        if (!name || !value)
            continue;
        std::string_view const n(name), v(value);
        // Counted before the filter below, so headers that are then dropped use up the bound as
        // well. A total of exactly SCHEME_HEADERS_KEPT still passes.
        read += n.size() + v.size();
        if (read > SCHEME_HEADERS_KEPT)
            return std::nullopt;
        // A header that fails is left out by itself; the request goes on without it.
        if (visible_ascii(n) && base::is_valid_utf8(v))
            out.emplace_back(n, v);
    }
    return out;
}

// No body gives an empty string; no value means the body passed the bound, which read_request
// answers with status 413.
std::optional<std::string> scheme_request_body(WebKitURISchemeRequest* request)
{
    std::string out;
    auto* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body)
        return out;
    // The getter hands over its own reference, released here on each way out, the early refusal
    // included.
    std::unique_ptr<GInputStream, decltype(&g_object_unref)> const stream(body, &g_object_unref);
    char buffer[65536];
    while (true) {
        auto const n = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
        if (n <= 0)
            break;
        // Checked before the append, so the string never grows past SCHEME_BODY_KEPT, and a longer
        // body is refused whole rather than handed on cut short.
        if (out.size() + static_cast<std::size_t>(n) > SCHEME_BODY_KEPT)
            return std::nullopt;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::optional<WebValue> resource_address(WebKitWebResource* resource)
{
    return value_of(Kind::Address, webkit_web_resource_get_uri(resource));
}

std::optional<WebValue> download_address(WebKitDownload* download)
{
    return request_address(webkit_download_get_request(download));
}

// Nothing when the hit is not on a link. One hit can have more than one address: an image inside a
// link has both a link's and an image's.
std::optional<WebValue> link_address(WebKitHitTestResult* hit)
{
    return value_of(Kind::Address, webkit_hit_test_result_get_link_uri(hit));
}

std::optional<WebValue> image_address(WebKitHitTestResult* hit)
{
    return value_of(Kind::Address, webkit_hit_test_result_get_image_uri(hit));
}

std::optional<WebValue> media_address(WebKitHitTestResult* hit)
{
    return value_of(Kind::Address, webkit_hit_test_result_get_media_uri(hit));
}

WebValue dialog_message(WebKitScriptDialog* dialog)
{
    return WebValue::from_engine(Kind::Text, webkit_script_dialog_get_message(dialog));
}

std::string script_text(JSCValue* value)
{
    // Converted as they are, these two would become the words "undefined" and "null", which a
    // reader could not tell from a page's own text.
    if (!value || jsc_value_is_undefined(value) || jsc_value_is_null(value))
        return {};
    std::unique_ptr<char, decltype(&g_free)> const text(jsc_value_to_string(value), &g_free);
    return base::utf8_lossy(text ? text.get() : "");
}

std::optional<std::string> script_json(JSCValue* value)
{
    if (!value)
        return std::nullopt;
    std::unique_ptr<char, decltype(&g_free)> const json(jsc_value_to_json(value, 0), &g_free);
    // A value with no JSON form, such as undefined, gives null here, unlike JavaScript's null,
    // which gives the text "null".
    if (!json)
        return std::nullopt;
    return base::utf8_lossy(json.get());
}

// For prompts only: the engine's getter demands a dialog of that type, so callers check the type
// first.
WebValue dialog_default_text(WebKitScriptDialog* dialog)
{
    return WebValue::from_engine(Kind::Text, webkit_script_dialog_prompt_get_default_text(dialog));
}

void bound_tooltips(WebKitWebView* view)
{
    // The engine's class handler for this signal runs last, so a plain connect puts
    // on_query_tooltip ahead of it; connected after, it would not run once the engine had shown a
    // tooltip.
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
}

}
