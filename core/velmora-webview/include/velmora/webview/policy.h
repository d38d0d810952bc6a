#pragma once

// The decisions a backend's navigation and UI callbacks take, kept apart from the toolkit so
// they can be tested without a display. All run on the main thread.

#include <velmora/webview/events.h>
#include <velmora/webview/traits.h>

#include <optional>
#include <string>

namespace velmora::webview::policy {

enum class Decision : unsigned char { Cancel = 0, Allow = 1 };

struct NavigationAction {
    std::optional<std::string> url;
    bool user_gesture = false; // link activated, form submitted or resubmitted
    bool main_frame = false;
    bool should_download = false;
};

// Per native web view: the URL of the last action the engine wanted to download.
struct PendingDownload {
    std::optional<std::string> url;
};

Decision navigation_action(std::string const& tag, NativeWebViewId native_id, bool intercept_https,
    NavigationAction const& action, PendingDownload& pending);

struct NavigationResponse {
    std::string url;
    bool can_show_mime_type = true;
    DownloadRequest request;
};
Decision navigation_response(std::string const& tag, NativeWebViewId native_id, NavigationResponse const& response,
    PendingDownload& pending);

// A download the engine began on its own, with no navigation response to decide on: a link
// with the download attribute, clicked by a person or by the page's script. The backend
// cancels the engine's own transfer before it writes anything; this hands the request to the
// owner's download handler (a browser tab's), so that it is saved, named and listed like
// every other download. `method` is the request's HTTP method.
struct EngineDownload {
    std::string method = "GET";
    DownloadRequest request;
};
void engine_download(std::string const& tag, NativeWebViewId native_id, EngineDownload const& download);

// A new-window request: the URL to load in the asking web view, or none.
std::optional<std::string> new_window(std::string const& tag, NativeWebViewId native_id, std::string const& url);

// Whether the page's JavaScript dialogs are shown (browser tabs) or answered as dismissed.
bool shows_dialogs(std::string const& tag, NativeWebViewId native_id);

// A failed load as the normaliser sees it: the engine's error classified by `kind` (none when
// the engine gives no class of its own) and, failing that, by its message.
struct EngineFailure {
    std::string message;
    std::optional<std::string> url;
    std::optional<LoadErrorKind> kind;
    bool cancelled = false;
};
NativeNavigationResult failure_result(std::string const& tag, EngineFailure const& failure);

// The content process of a web view ended: the normaliser resets and the delegate hears of it.
void web_process_terminated(std::string const& tag, NativeWebViewId native_id);

}
