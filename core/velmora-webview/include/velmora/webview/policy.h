#pragma once

// The decisions a backend's navigation and UI callbacks take, kept apart from the toolkit so
// they can be tested without a display. All run on the main thread.

#include <velmora/webview/events.h>
#include <velmora/webview/traits.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace velmora::webview::policy {

enum class Decision : unsigned char { Cancel = 0, Allow = 1 };

struct NavigationAction {
    std::optional<std::string> url;
    bool user_gesture = false; // link activated, form submitted or resubmitted
    // Whether the action is judged as the main frame's.
    bool main_frame = false;
    bool should_download = false;
    NavigationInitiator initiator = NavigationInitiator::Document;
    bool redirect = false;
    std::string document_url;
    // An engine that names no frame with its actions leaves some only judged as the main
    // frame's: false then, and the log says so rather than naming a frame's load the tab's.
    bool main_frame_known = true;
};

// Per native web view: the URL of the last action the engine wanted to download.
struct PendingDownload {
    std::optional<std::string> url;
};

Decision navigation_action(std::string const& tag, NativeWebViewId native_id, bool intercept_https,
    NavigationAction const& action, PendingDownload& pending);

// Decisions of one kind from one view, told of once a while with how many there were: a frame
// that keeps redirecting is refused some ten times a second, and a log line or two for each
// came to near a gigabyte a day for one tab; the frames it made to do so were let go as often.
class RepeatedRefusals {
public:
    static constexpr std::chrono::seconds SPACING { 10 };
    struct Told {
        // Whether this refusal is told of now.
        bool now = false;
        // The refusals of its kind since the last one told of, which were not.
        std::uint64_t untold = 0;
    };
    Told note(std::string const& kind, std::chrono::steady_clock::time_point at);

private:
    struct Kind {
        std::chrono::steady_clock::time_point told;
        std::uint64_t untold = 0;
    };
    std::map<std::string, Kind> m_kinds;
};

struct NavigationResponse {
    std::string url;
    bool can_show_mime_type = true;
    DownloadRequest request;
};
// Asked before a download is handed to the owner: whether it may start (it logs a refusal).
using DownloadGate = std::function<bool(std::string const& url)>;
Decision navigation_response(std::string const& tag, NativeWebViewId native_id, NavigationResponse const& response,
    PendingDownload& pending, DownloadGate const& gate = {});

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

// What a person did lately in one page, and what the page has used of it. A page's print, and
// every download after its first, needs a press or a key the person gave that very page (real
// input, never one the host synthesised) a short while before; each uses that gesture up, so
// a page's timer cannot repeat them, and a refused or cancelled print leaves the page needing a
// new one. One print dialog per page at a time, and only for a page that is shown.
class PageActivation {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto WINDOW = std::chrono::seconds(5);

    void note_input(Clock::time_point now) { m_gesture = now; }
    // A press or a key on the page, the person's or one the host gave it, or a script the host
    // ran in it (automation): the engine takes each as a gesture, and gives a browser tab's
    // page a new window only on one. One gesture may ask for any number of windows: each lets
    // one open, counted by gestures, not by time, so however late the engine's requests come
    // on a busy machine, twenty from one click open one.
    void note_gesture() { m_window_gesture = true; }
    // Whether a new window asked for now may open; one that may uses the gesture up.
    bool take_new_window() { return std::exchange(m_window_gesture, false); }
    // A new document gets no gesture the person gave the one before it.
    void new_document()
    {
        m_gesture.reset();
        m_window_gesture = false;
    }
    // Why a print is refused, or none: then its dialog counts as open until `print_closed`.
    std::optional<std::string_view> refuse_print(bool shown, Clock::time_point now);
    void print_closed() { m_printing = false; }
    // Why a download is refused, or none. The count of refused downloads goes up with each.
    std::optional<std::string_view> refuse_download(Clock::time_point now);
    unsigned refused_downloads() const { return m_refused_downloads; }

private:
    bool take_gesture(Clock::time_point now);

    std::optional<Clock::time_point> m_gesture;
    bool m_printing = false;
    bool m_window_gesture = false;
    bool m_first_download_used = false;
    unsigned m_refused_downloads = 0;
};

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

// The content process of a web view ended, under the document it showed or under a load that
// had not committed yet: the normaliser resets and the delegate hears of it.
void web_process_terminated(std::string const& tag, NativeWebViewId native_id, bool document_shown);

}
