#pragma once

// The engine's reports of what web content controls, read in one place: each address, title,
// name and text comes out of the WebKit2GTK objects as a WebValue, bounded where it enters,
// and no other file calls the engine's getters of them. Main thread only, as the objects are,
// but for request_address (below).

#include <velmora/webview/web_value.h>

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitURIRequest WebKitURIRequest;
typedef struct _WebKitURIResponse WebKitURIResponse;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebResource WebKitWebResource;
typedef struct _WebKitNavigationAction WebKitNavigationAction;
typedef struct _WebKitDownload WebKitDownload;
typedef struct _WebKitHitTestResult WebKitHitTestResult;
typedef struct _WebKitScriptDialog WebKitScriptDialog;
typedef struct _WebKitBackForwardListItem WebKitBackForwardListItem;
typedef struct _JSCValue JSCValue;

namespace velmora::webview::gtk {

// Each is none where the engine has none.
std::optional<WebValue> view_address(WebKitWebView* view);
std::optional<WebValue> view_title(WebKitWebView* view);
// The origin of the view's address as the engine's security origin gives it: what the page's
// location.origin reads; none for an address with no origin of its own.
std::optional<std::string> view_origin(WebKitWebView* view);
// The address of an entry of a view's history.
std::optional<WebValue> history_item_address(WebKitBackForwardListItem* item);
// Whether the view's address is longer than what is kept of one; reads no further than that.
bool view_address_cut(WebKitWebView* view);
// The engine converts a request's whole address on each read. A thread other than the main one
// may read a request that nothing else uses while it reads, holding a reference of its own to
// it that it lets go on the main thread (the request shares its strings with the main thread's).
std::optional<WebValue> request_address(WebKitURIRequest* request);
// The address a navigation action asks for.
std::optional<WebValue> action_address(WebKitNavigationAction* action);
std::optional<WebValue> response_address(WebKitURIResponse* response);
std::optional<WebValue> response_suggested_name(WebKitURIResponse* response);
// The response's MIME type as the server named it (a download's type, what the view shows).
std::optional<WebValue> response_mime_type(WebKitURIResponse* response);
// The server's Content-Disposition header of the response, which names the file a download
// saves to; none without one.
std::optional<WebValue> response_disposition(WebKitURIResponse* response);
// The response's Content-Security-Policy headers, joined by commas as the headers of one name
// are; none without one. Kept as long as an address: a policy cut short is the caller's to read
// as one that lets nothing in.
std::optional<WebValue> response_content_policy(WebKitURIResponse* response);
std::optional<WebValue> scheme_request_address(WebKitURISchemeRequest* request);

// A page's request to one of the application's schemes sets its headers and its body as long as
// the engine lets it; the handlers read small ones. Bytes of the headers kept in all, names and
// values (what a server takes of a request's head), and bytes of the body.
inline constexpr std::size_t SCHEME_HEADERS_KEPT = 64 * 1024;
inline constexpr std::size_t SCHEME_BODY_KEPT = 1024 * 1024;
// The request's headers in their order, each name visible ASCII and each value UTF-8 (a header
// that is not is left out); none when they pass SCHEME_HEADERS_KEPT in all, read no further.
std::optional<std::vector<std::pair<std::string, std::string>>> scheme_request_headers(WebKitURISchemeRequest* request);
// The request's body, empty when it has none; none when it passes SCHEME_BODY_KEPT, read no
// further.
std::optional<std::string> scheme_request_body(WebKitURISchemeRequest* request);
std::optional<WebValue> resource_address(WebKitWebResource* resource);
// The address the download's request asked for.
std::optional<WebValue> download_address(WebKitDownload* download);
std::optional<WebValue> link_address(WebKitHitTestResult* hit);
std::optional<WebValue> image_address(WebKitHitTestResult* hit);
std::optional<WebValue> media_address(WebKitHitTestResult* hit);
WebValue dialog_message(WebKitScriptDialog* dialog);
WebValue dialog_default_text(WebKitScriptDialog* dialog);

// The view's tooltips (a page's title attributes) show what a tooltip may: the engine handed
// the whole attribute to the tooltip's label, which laid out millions of characters and drew
// an empty black box.
void bound_tooltips(WebKitWebView* view);

// A script's answer, or a message a page posted, as UTF-8 text (the bytes that are not made into
// U+FFFD): whole, since its reader takes it as data and bounds it; empty for none, undefined or
// null.
std::string script_text(JSCValue* value);

// A script's answer as JSON text, whole and in UTF-8 as script_text is, for its reader to bound;
// none where the value has no JSON form (undefined, a function).
std::optional<std::string> script_json(JSCValue* value);

}
