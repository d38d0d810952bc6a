/*
 * Decides what a web view may do: navigate, download, open a window, print. Each decision looks
 * the view up by tag and native id, so a callback from a view already replaced finds none and
 * takes the branch for that. navigation_action can mark a URL as a download in PendingDownload,
 * and navigation_response later uses up that mark. Handlers are asked in a fixed order, and
 * repeated log lines are thinned out by RepeatedRefusals. Failures and a lost web process are
 * turned into normaliser results and signals.
 */
#include <velmora/webview/policy.h>

#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/webview/normalizer.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/url_callback.h>
#include <velmora/webview/web_value.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <utility>

namespace velmora::webview::policy {

namespace {
constexpr char const* TARGET = "velmora_webview::apple::webview";

// A move to another fragment of the shown document, which a page may make fifty times a second.
bool within_document(std::string_view url, std::string_view document_url)
{
    // Without a '#' the whole text is kept. So p#2 counts as within p#1 or p, while plain p does
    // not count, because the target itself must carry a fragment.
    auto const without_fragment = [](std::string_view text) { return text.substr(0, text.find('#')); };
    return !document_url.empty() && url.find('#') != std::string_view::npos
        && without_fragment(url) == without_fragment(document_url);
}
}

// Says whether an event of this kind should be logged now, and how many were held back since the
// last one that was. Example: one event is told, two more within SPACING return false, and the
// next after SPACING returns true with 2 and starts counting afresh.
RepeatedRefusals::Told RepeatedRefusals::note(std::string const& kind, std::chrono::steady_clock::time_point at)
{
    // Kinds gone quiet are let go, so that views long closed keep nothing.
    if (m_kinds.size() > 256)
        std::erase_if(m_kinds, [&](auto const& entry) { return at - entry.second.told >= SPACING; });
    auto [found, fresh] = m_kinds.try_emplace(kind, Kind { at, 0 });
    if (fresh)
        return { true, 0 };
    auto& seen = found->second;
    if (at - seen.told < SPACING) {
        ++seen.untold;
        return { false, seen.untold };
    }
    Told const told { true, seen.untold };
    seen = Kind { at, 0 };
    return told;
}

Decision navigation_action(std::string const& tag, NativeWebViewId native_id, bool intercept_https,
    NavigationAction const& action, PendingDownload& pending)
{
    // The checks run from narrow to general: internal pages, marked downloads, URL callbacks and
    // the navigation handler, then https interception. The first one that applies decides.
    if (!action.url)
        return Decision::Allow;
    auto const& url = *action.url;
    bool const in_document = within_document(url, action.document_url);
    auto const level = in_document ? log::plain::Level::Debug : log::plain::Level::Info;
    // "unknown" means that the action is treated as main frame although the engine did not say so
    // for certain.
    auto const frame = !action.main_frame ? "false" : action.main_frame_known ? "true" : "unknown";
    // Told of as the navigation is decided: a refusal repeated within a while is told of only
    // with the next one after it.
    auto const tell_asked = [&](log::plain::Level at) {
        VELMORA_LOG(at, TARGET, "Apple decidePolicy webtag={} url={} gesture={} main_frame={} intercept_https={}", tag,
            WebValue::logged(url), action.user_gesture, frame, intercept_https);
    };
    // An allowed one likewise: a page that makes a frame every 30 ms had each told of.
    auto const tell_allowed = [&](std::string_view kind) -> log::plain::Level {
        if (in_document) {
            tell_asked(level);
            return level;
        }
        // One table serves all views; the tag in the key keeps their counts apart.
        static RepeatedRefusals allowed;
        auto const told = allowed.note(fmt::format("{} {} {}", tag, kind, frame), std::chrono::steady_clock::now());
        auto const at = told.now ? level : log::plain::Level::Debug;
        if (told.untold > 0 && told.now)
            VELMORA_LOG(at, TARGET, "Apple decidePolicy webtag={} url={} gesture={} main_frame={} intercept_https={} ({} more let go like it since the last logged)",
                tag, WebValue::logged(url), action.user_gesture, frame, intercept_https, told.untold);
        else
            tell_asked(at);
        return at;
    };
    auto lower = base::to_ascii_lower(url);
    // The engine's own pages and inspector addresses are allowed before any handler is asked, so a
    // handler cannot block them.
    for (auto prefix : { "about:blank", "about:srcdoc", "webkit:", "x-webkit-", "inspector:", "devtools:" })
        if (lower.starts_with(prefix)) {
            auto const at = tell_allowed("internal");
            VELMORA_LOG(at, TARGET, "Apple decidePolicy allow internal-inspector webtag={} url={}", tag, WebValue::logged(url));
            return Decision::Allow;
        }
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (action.should_download && webview && webview->profile() == SecurityProfile::BrowserRelaxed) {
        tell_asked(level);
        // The navigation is allowed so that its response arrives; navigation_response recognises
        // the URL by this mark and turns it into a download.
        pending.url = url;
        VELMORA_LOG_INFO(TARGET, "Apple decidePolicy mark browser download webtag={} url={}", tag, WebValue::logged(url));
        return Decision::Allow;
    }
    if (webview) {
        // If the URL callback takes the URL, the navigation handler is not asked. Either one
        // saying yes cancels the navigation.
        if (url_callback::dispatch(url)
            || webview->call_navigation_handler({ url, action.user_gesture, action.main_frame, false, action.initiator,
                action.redirect, action.document_url })) {
            static RepeatedRefusals refusals;
            auto const told = refusals.note(fmt::format("{} {} {}", tag, action.redirect ? "redirect" : "navigation", frame),
                std::chrono::steady_clock::now());
            // Whether the refusal is logged loudly is known only after the handler has answered,
            // so the request line is written here and not before.
            auto const at = told.now ? level : log::plain::Level::Debug;
            tell_asked(at);
            if (told.untold > 0 && told.now)
                VELMORA_LOG(at, TARGET, "Apple decidePolicy canceled by navigation handler webtag={} url={} ({} more like it since the last logged)",
                    tag, WebValue::logged(url), told.untold);
            else
                VELMORA_LOG(at, TARGET, "Apple decidePolicy canceled by navigation handler webtag={} url={}", tag, WebValue::logged(url));
            return Decision::Cancel;
        }
    }
    tell_allowed(action.redirect ? "redirect" : "navigation");
    if (intercept_https && url.starts_with("https://")) {
        if (!webview)
            return Decision::Allow;
        SchemeRequest request;
        request.uri = url;
        // An answer means that the scheme handler has taken the request over, so the engine must
        // not load it as well. Without an answer the engine loads it normally.
        auto answer = webview->handle_contextual_scheme_request("https", request, { native_id, std::nullopt });
        return answer ? Decision::Cancel : Decision::Allow;
    }
    return Decision::Allow;
}

// Turns a response into a download when the engine cannot show its type, when its header says
// attachment, or when navigation_action marked its URL. Such a response is cancelled whether or
// not a handler takes it. Other security profiles let the response pass untouched.
Decision navigation_response(std::string const& tag, NativeWebViewId native_id, NavigationResponse const& response,
    PendingDownload& pending, DownloadGate const& gate)
{
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (!webview || webview->profile() != SecurityProfile::BrowserRelaxed)
        return Decision::Allow;
    bool const attachment = response.request.content_disposition
        && base::to_ascii_lower(*response.request.content_disposition).find("attachment") != std::string::npos;
    // The mark is used up by the first response to get this far, even if the URL differs, so it
    // cannot catch a later visit to the same address.
    auto marked_url = std::exchange(pending.url, std::nullopt);
    bool const marked = marked_url == response.url;
    if (response.can_show_mime_type && !attachment && !marked)
        return Decision::Allow;
    // The gate is asked only once the response is known to be a download.
    if (gate && !gate(response.url))
        return Decision::Cancel;
    if (webview->call_download_handler(response.request))
        VELMORA_LOG_INFO(TARGET, "Apple download request dispatched webtag={} url={}", tag, WebValue::logged(response.url));
    else
        VELMORA_LOG_INFO(TARGET, "Apple browser download suppressed without handler webtag={} url={}", tag, WebValue::logged(response.url));
    return Decision::Cancel;
}

void engine_download(std::string const& tag, NativeWebViewId native_id, EngineDownload const& download)
{
    auto const& url = download.request.url;
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (!webview) {
        VELMORA_LOG_DEBUG(TARGET, "Dropping engine download from stale Apple WebView webtag={} url={}", tag, WebValue::logged(url));
        return;
    }
    // The download engine fetches a plain request again from its address: a form's posted body,
    // or an address only the page can read (blob:, data:), would be lost or misread, so those
    // are not saved at all rather than saved past the engine.
    auto const scheme = base::to_ascii_lower(std::string_view(url).substr(0, url.find(':')));
    if (webview->profile() != SecurityProfile::BrowserRelaxed || (scheme != "http" && scheme != "https")
        || base::to_ascii_lower(download.method) != "get") {
        VELMORA_LOG_INFO(TARGET, "Apple engine download refused webtag={} url={} method={}", tag, WebValue::logged(url), download.method);
        return;
    }
    if (webview->call_download_handler(download.request))
        VELMORA_LOG_INFO(TARGET, "Apple download request dispatched webtag={} url={}", tag, WebValue::logged(url));
    else
        VELMORA_LOG_INFO(TARGET, "Apple browser download suppressed without handler webtag={} url={}", tag, WebValue::logged(url));
}

// Returns the address to load in the same view, or nothing if the request is to be ignored; no
// second window is made here.
std::optional<std::string> new_window(std::string const& tag, NativeWebViewId native_id, std::string const& url)
{
    VELMORA_LOG_INFO(TARGET, "Apple createWebView(new-window) webtag={} url={}", tag, WebValue::logged(url));
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (!webview) {
        VELMORA_LOG_DEBUG(TARGET, "Dropping new-window callback from stale Apple WebView ({})", tag);
        return std::nullopt;
    }
    if (webview->has_new_window_handler()) {
        // A URL callback that takes the address, or a handler that gives no answer, counts as
        // Cancel.
        auto policy = url_callback::dispatch(url) ? NewWindowPolicy::Cancel
                                                  : webview->call_new_window_handler(url).value_or(NewWindowPolicy::Cancel);
        VELMORA_LOG_INFO(TARGET, "Apple new-window policy webtag={} url={} policy={}", tag, WebValue::logged(url),
            policy == NewWindowPolicy::Cancel ? "Cancel" : "LoadInSelf");
        if (policy == NewWindowPolicy::Cancel)
            return std::nullopt;
        // Only an address let through by the handler is upgraded: its first seven characters, in
        // upper or lower case, are replaced and the rest is kept.
        if (base::to_ascii_lower(std::string_view(url).substr(0, 7)) == "http://") {
            auto upgraded = "https://" + url.substr(7);
            VELMORA_LOG_INFO(TARGET, "Apple new-window upgraded http->https webtag={} from={} to={}", tag, WebValue::logged(url), WebValue::logged(upgraded));
            return upgraded;
        }
        VELMORA_LOG_INFO(TARGET, "Apple new-window loaded in self webtag={} url={}", tag, WebValue::logged(url));
        return url;
    }
    auto scheme = base::to_ascii_lower(std::string_view(url).substr(0, url.find(':')));
    // Without a handler, only tags with this prefix may open web addresses in the same view, and
    // these are not upgraded.
    if (tag.starts_with("app.velmora.browser:") && (scheme == "http" || scheme == "https")) {
        VELMORA_LOG_INFO(TARGET, "Apple new-window loaded in self (no handler) webtag={} url={}", tag, WebValue::logged(url));
        return url;
    }
    VELMORA_LOG_WARN(TARGET, "Apple new-window handler missing webtag={} url={}", tag, WebValue::logged(url));
    return std::nullopt;
}

// A gesture counts once. It is cleared even when it is too old, and an age of exactly WINDOW still
// passes.
bool PageActivation::take_gesture(Clock::time_point now)
{
    bool const fresh = m_gesture && now - *m_gesture <= WINDOW;
    m_gesture.reset();
    return fresh;
}

// Returns the reason for refusing, or nothing if printing may go ahead. The gesture is tested
// last, so a refusal for an open dialog or a hidden page does not use it up.
std::optional<std::string_view> PageActivation::refuse_print(bool shown, Clock::time_point now)
{
    if (m_printing)
        return "dialog_open";
    if (!shown)
        return "not_shown";
    if (!take_gesture(now))
        return "gesture_required";
    m_printing = true;
    return std::nullopt;
}

// The first download is free and leaves the gesture alone; each later one needs a fresh gesture.
// Example: three downloads after a single click all pass if the third still falls within WINDOW of
// a second click, but without that click the third is refused and counted.
std::optional<std::string_view> PageActivation::refuse_download(Clock::time_point now)
{
    if (!std::exchange(m_first_download_used, true))
        return std::nullopt;
    if (take_gesture(now))
        return std::nullopt;
    ++m_refused_downloads;
    return "gesture_required";
}

// A view that is no longer found shows no dialogs.
bool shows_dialogs(std::string const& tag, NativeWebViewId native_id)
{
    auto webview = find_webview_by_native_view_id(tag, native_id);
    return webview && webview->profile() == SecurityProfile::BrowserRelaxed;
}

NativeNavigationResult failure_result(std::string const& tag, EngineFailure const& failure)
{
    bool cancelled = failure.cancelled;
    auto kind = failure.kind;
    if (!cancelled && !kind)
        kind = load_error_kind_from_message(failure.message, cancelled);
    auto message = failure.message.empty() ? std::string("unknown error") : failure.message;
    if (cancelled) {
        VELMORA_LOG_DEBUG(TARGET, "Cancelled navigation webtag={} error={}", tag, message);
        return NativeNavigationResult::cancelled();
    }
    VELMORA_LOG_WARN(TARGET, "WebView navigation failed webtag={} error={}", tag, message);
    return NativeNavigationResult::failed(LoadError { message, failure.url, kind.value_or(LoadErrorKind::Unknown) });
}

// The reset goes to the normaliser first, even if the view is gone. Open navigations are thus
// closed before the delegate hears of the loss, and a reload it starts is not swept away by this
// reset.
void web_process_terminated(std::string const& tag, NativeWebViewId native_id, bool document_shown)
{
    normalizer::submit(tag, native_id, NativeSignal::reset());
    auto webview = find_webview_by_native_view_id(tag, native_id);
    if (!webview)
        return;
    if (auto delegate = webview->delegate())
        delegate->on_web_content_process_terminated(native_id, document_shown);
}

}
