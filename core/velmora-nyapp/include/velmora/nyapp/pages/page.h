#pragma once

// One page of an open mini-app shown in a strict web view of its own. The page is at once the
// lifecycle manager's page instance, the page bridge's endpoint (it owns the bridge and carries
// its frames to the document), the page service's link to the view, and — through a small
// adapter that holds it weakly — the delegate of its web view.

#include <velmora/base/threads/oneshot.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/nyapp/app/watch.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/manager/worker_services.h>
#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/required_v3.h>
#include <velmora/nyapp/surfaces/page_chrome.h>
#include <velmora/webview/source_lines.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::webview {
class WebView;
class WebViewDelegate;
class WebViewError;
}

namespace velmora::nyapp::pages {

// A fresh random UUID version 4, hyphenated, lower case.
std::string new_page_instance_id();
// Any standard UUID text form (hyphenated, 32 plain digits, braced, URN; white space around
// ignored) to the hyphenated lower-case form; none for anything else.
std::optional<std::string> parse_page_instance_id(std::string_view text);
// 16 random bytes in URL-safe Base64 without padding: 22 characters.
std::string generate_bridge_nonce();

// The outcome of one web view set-up; none on the page while a set-up runs.
struct WebviewSetupResult {
    bool ready = false;
    std::string message;         // failure only
    bool page_withdrawn = false; // failure of a first set-up that removed the page from its app
};

// The page's document and lifecycle state.
struct PageState {
    NavigationBarState navigation_bar;
    std::optional<std::string> config_error;
    std::string query = "{}"; // JSON object text
    std::optional<std::uint16_t> rotation;
    std::optional<PageOrientation> orientation;
    bool page_svc_ready = false;
    bool needs_page_svc = false;
    bool ready_fired = false;
    bool navigation_suppressed = false;
    bool renderer_terminated = false;
    bool pull_down_refresh_enabled = false;
    bool leave_guard = false;
    bool departing = false;
    // The next onLoad (and what follows it) waits until its opener linked the page to it.
    bool load_held = false;
    std::uint8_t document_state = 0; // not started, started, loaded
    std::uint8_t load_state = 0;     // onLoad idle, requested, sent
    std::uint8_t show_state = 0;     // hidden, show requested, shown
    // Another page was moved over this one, or it was switched away from: a show request from
    // the window, which may come late, is refused until a navigation brings it forward again.
    bool covered = false;
    // The last of onShow, onHide and onUnload recorded; none after a reset.
    std::optional<PageLifecycleEvent> last_exit_event;
};

// Appends to `events` the lifecycle events that are due in `state` and records them: onLoad
// once the document started, (for an app with logic) the page service is ready and no opener
// holds it back, then a
// requested onShow, then onReady once the document loaded and the page is shown.
void collect_ready_lifecycle_events(PageState& state, std::vector<PageLifecycleEntry>& events);
// Forgets everything tied to the current document (a page that was shown is shown again
// with the next one).
void reset_webview_lifecycle_state(PageState& state);
// The page was opened and neither unloaded nor reset since.
bool has_open_entry(PageState const& state, PageResetMark reset);

// What the page layer calls once, when the Home mini-app's first page is ready, after the
// launch face's minimum time; production start-up installs the splash's hand-off here.
void install_home_first_ready_signal(std::function<void()> signal);
// What the page layer calls once, when the Home mini-app's first ready page has drawn the frame
// with its logic's first data (or could not be asked): the first page is on screen, and start-up
// work it does not need may begin without slowing its paint.
void install_home_first_painted_signal(std::function<void()> signal);

// What control and automation commands read of a page.
struct PageAutomationState {
    std::optional<std::string> webview_error;
    std::string query = "{}";
    std::string_view render_state = "unstarted";
    // The last of onShow, onHide and onUnload the page recorded; "unknown" for none.
    std::string_view lifecycle = "unknown";
    bool webview_attached = false;
    bool webview_ready = false;
    bool bridge_ready = false;
    bool ready = false;
};

class Page final : public PageInstance, public bridge::BridgePage, public PageLink, public NavigationBarStore {
public:
    // Builds the page (no web view yet): its state from the page configuration, a new id, the
    // web view tag "<appid>:<path>#<id>#<session>", the nonce, and its bridge over the app's
    // logic worker pool.
    static std::shared_ptr<Page> create(std::shared_ptr<NyApp> const& app, std::string path, bool isolated);
    ~Page() override;

    std::shared_ptr<Page> shared() { return std::static_pointer_cast<Page>(BridgePage::shared_from_this()); }
    std::shared_ptr<NyApp> const& app() const;
    bridge::PageBridge const& bridge() const { return *m_bridge; }

    // Web view slot.
    std::shared_ptr<webview::WebView> webview() const;
    bool has_live_webview() const;
    // The delegate to install on the page's web view (it holds the page weakly).
    std::shared_ptr<webview::WebViewDelegate> delegate() const { return m_delegate; }
    void attach_webview(std::shared_ptr<webview::WebView> webview);
    void detach_webview();
    // Requests the web view and runs its set-up on the host executor: the page service first,
    // acknowledged, then the page's document. Returns at once.
    void spawn_strict_webview();
    // The current set-up outcome, none while one runs.
    std::optional<WebviewSetupResult> setup_result() const;
    // Waits at most `timeout` for a set-up outcome.
    std::optional<WebviewSetupResult> wait_setup(std::chrono::milliseconds timeout) const;
    // Calls `done` once the page's web view is ready, or with the set-up's failure text; a
    // discarded web view is built again first. "webview ready channel closed before result"
    // when the page goes before an outcome. No time-out of its own.
    using WebViewReadyDone = std::move_only_function<void(std::expected<void, std::string>)>;
    void wait_webview_ready(WebViewReadyDone done);
    // The same outcome, waited for on the calling thread up to `deadline`; past it, "no answer
    // within <deadline>", so that a page whose set-up never ends holds up no caller for ever.
    std::expected<void, std::string> await_webview_ready(std::chrono::milliseconds deadline);
    bool webview_setup_in_progress() const { return m_setup_in_progress.load(); }

    std::string base_url() const;
    void set_query(std::string query_json);
    PageState state_snapshot() const;
    PageAutomationState automation_state() const;
    // How many times the page's document finished loading.
    std::uint64_t loaded_count() const;
    // A subscription to that count that has seen its current value: it wakes on the next
    // completed load (or when the page goes).
    struct LoadedSubscription {
        WatchReceiver<std::uint64_t> receiver;
        std::uint64_t seen = 0;
        // The count after the next load, or none when the time ran out or the page went.
        std::optional<std::uint64_t> wait_next(std::chrono::milliseconds timeout) const
        {
            return receiver.wait_for([seen = seen](std::uint64_t count) { return count > seen; }, timeout);
        }
    };
    LoadedSubscription subscribe_loaded() const;

    // The navigation bar's back and home buttons, each shown only while the bar is.
    void set_navigation_buttons(bool back, bool home);

    // The page's leave guard: while set, the user's back or home is handed to the page as a
    // leave request. It belongs to the current document: starting another one, the end of
    // the web content process and a back navigation that pops the page clear it.
    void set_leave_guard(bool enabled);
    bool leave_guard() const;

    // Gives up the web view to save memory: the page stays, its document state is forgotten
    // and `ensure_live_webview` builds a new one when it is shown again.
    void discard_webview();
    // Reloads the document after its renderer ended (no-op unless it did and the document is
    // still wanted); false when the reload failed (the page stays marked).
    bool recover_renderer();
    // Whether a navigation to `url` is the configuration error's Retry: the page's own address
    // while it shows that error. If so, the configuration file is read again and the page's
    // document loaded anew from what it now says: the page itself, or the error as it now is.
    bool retries_configuration(std::string_view url);

    // Records a lifecycle request (navigation, the user interface's notifications, disposal)
    // and sends the app's logic whatever became due, in order.
    void dispatch_lifecycle_event(PageLifecycleEvent event);
    // A navigation moved another page over this one, or away from it: it hears onHide if it
    // showed, and no show request counts until `uncover`, when a navigation brings it forward.
    void cover();
    void uncover();
    // A navigation took this page off the stack: it hears onUnload, and, as for a covered page,
    // a show the window reports late does not count until a navigation brings it forward.
    void leave();
    // Sends `events` to the app's logic, in order; a failed send is logged and the rest go on.
    void fire_lifecycle_events(std::vector<PageLifecycleEntry> events);

    // A page opened with a link back to its opener must carry that link before its logic hears
    // onLoad. `hold_load` keeps the page's next onLoad, and every event after it, back; `due` is
    // called once, on whichever thread finds it so, when that onLoad would otherwise be sent:
    // the page's logic object exists then. `release_load_hold` lets the held events go. An
    // unload ends the hold and drops `due` uncalled. A page whose page service could not be
    // rebuilt for its new entry never gets there: `due` is told why instead, and the hold ends.
    using LoadOutcome = std::expected<std::shared_ptr<Page>, std::string>;
    using LoadDue = std::move_only_function<void(LoadOutcome const&)>;
    void hold_load(LoadDue due);
    void release_load_hold();

private:
    // Tells a held load why it will never be due when the rebuild of the page service for its
    // new entry ends without one.
    void watch_rebuild(base::OneShotReceiver<CreatePageResult> outcome);
    void fail_held_load(std::string const& reason);

public:

    // Delegate entry points (also called by the adapter).
    void handle_post_message_body(std::string body);
    // A new document started: clears the leave guard, runs the document-start scripts and
    // sends what became due.
    void handle_navigation_started();
    // The document finished loading: runs the page scripts and then `handle_navigation_finished`
    // as a task on the host executor, so loads of different pages proceed in parallel.
    void handle_loaded();
    // The loaded document's own step: the document state, the load count and what became due.
    void handle_navigation_finished();
    void handle_renderer_terminated(std::uint64_t native_id);
    void log_view_line(int level, std::string const& text) const;

    // View calls: a request to the page's document answered like an asynchronous call.
    using ViewCallDone = std::move_only_function<void(std::expected<std::string, NyAppError>)>;
    static constexpr std::chrono::seconds VIEW_CALL_TIMEOUT { 15 };
    // Sends `method` with `params` (JSON text, none for no params) and calls `done` once with
    // the answer's JSON text or the failure; waits at most `timeout` for the answer.
    void call_view(std::string method, std::optional<std::string> params, ViewCallDone done,
        std::chrono::milliseconds timeout = VIEW_CALL_TIMEOUT);

    // PageInstance.
    void cancel_bridge_work(std::string_view reason) override;
    void reset_for_service_restart() override;
    void mark_document_departing() override;
    bool document_is_departing() const override;
    bool has_webview() const override;
    std::expected<void, NyAppError> load_document(std::string_view html) override;
    std::expected<void, NyAppError> load_html() override;
    void finish_webview_setup(std::expected<void, std::string> outcome) override;
    bool is_pull_down_refresh_enabled() const override;
    std::optional<NavigationBarState> navigation_bar_state() const override;
    std::optional<PageOrientationOverride> orientation_override() const override;
    void apply_page_config(PageConfig const& config) override;
    std::expected<bool, NyAppError> load_finished() const override;
    bool webview_ready() const override;
    bool webview_discarded() const override;
    void ensure_live_webview() override;
    void on_webview_ready(PageWebViewCallback callback) override;

    // BridgePage.
    std::string const& bridge_instance_id() const override { return instance_id(); }
    std::string const& bridge_path() const override { return path(); }
    std::optional<std::string> bridge_nonce() const override { return m_nonce; }
    std::expected<void, NyAppError> post_message_to_document(std::uint64_t generation,
        std::shared_ptr<bridge::DocumentOutboundGate> const& gate, std::string text) override;
    std::expected<void, NyAppError> post_message_to_view(std::string text) override;
    bool resolve_view_call(std::string const& id, std::optional<bridge::SessionWorkId> work,
        std::expected<std::string, bridge::RpcError> result) override;
    void cancel_view_calls(bridge::SessionWorkId work, bridge::RpcError const& error) override;

    // The browser document path of the page's bound control document (required_v3.h).
    std::expected<PreparedRequiredV3Incoming, NyAppError> prepare_required_v3_incoming(
        NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message,
        std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate) const;
    void revoke_required_v3_document(
        NativeControlPlaneAuthority const& authority, std::shared_ptr<ControlDocumentAuthority const> const& document);

    // The opener of an isolated page (the logic's surface API) calls this once it created the
    // page's logic-side service in its script context; the page's set-up waits for it.
    void signal_page_svc_created();
    // Calls `done` once that signal came, on a host executor thread: at once for a page of an
    // app without logic, with the failure text when `timeout` passes first or the page departs
    // (no opener comes then). No thread waits meanwhile: the opener's service may be a while in
    // coming when the app's logic is busy, and waiting threads would stall every other app's
    // host work. At the application's exit `done` may never run.
    using PageSvcDone = std::move_only_function<void(std::expected<void, std::string>)>;
    void when_page_svc_ready(std::chrono::milliseconds timeout, PageSvcDone done);

    // NavigationBarStore.
    std::expected<void, NyAppError> update_navigation_bar(
        std::function<std::expected<void, NyAppError>(NavigationBarState&)> const& change) override;

    // PageLink.
    bridge::PageBridge const& page_bridge() const override { return *m_bridge; }
    bridge::BridgePage& bridge_endpoint() override { return *this; }
    bool view_accepts_patches() const override;
    void mark_view_ready() override;
    void push_view_script(std::string script) override;
    // The page's one transition guard: unload, resets, page-service re-creation and renderer
    // recovery never interleave.
    std::unique_lock<std::mutex> transition_lock() override { return std::unique_lock(reset_transition_guard()); }

private:
    std::expected<void, NyAppError> load_document_with_lines(std::string_view html, webview::SourceLines lines);
    // Marks the page covered, then records `event` (its hide or its unload).
    void cover_then(PageLifecycleEvent event);
    struct Private;
    Page(Identity identity, std::shared_ptr<NyApp> const& app, bool logic_enabled);
    void publish_setup(std::optional<WebviewSetupResult> result);
    void run_setup(bool recreation);
    // The logic's page service, asked for while the view is built: its answer, or why it
    // could not be asked.
    using PageServiceRequest = std::expected<base::OneShotReceiver<CreatePageResult>, std::string>;
    // The set-up once the view's creation settled (none: it timed out), on a host worker.
    // `service` is the page service asked for with the view, when the page has one.
    void continue_setup(std::optional<std::expected<std::shared_ptr<webview::WebView>, webview::WebViewError>> created,
        bool recreation, std::optional<PageServiceRequest> service);
    // A first set-up whose view was built on the calling thread, the main one, loads its
    // document at once and ends with the page service's answer; false when the regular set-up
    // has to go on.
    bool load_at_creation(
        std::optional<std::expected<std::shared_ptr<webview::WebView>, webview::WebViewError>> const& created,
        PageServiceRequest& service);

    std::string m_nonce;
    // The app's scripts as they stood when the page was made.
    std::vector<std::shared_ptr<std::string const>> m_document_start_scripts;
    std::vector<std::shared_ptr<std::string const>> m_page_scripts;
    std::unique_ptr<bridge::PageBridge> m_bridge;
    std::shared_ptr<webview::WebViewDelegate> m_delegate;

    mutable std::mutex m_webview_mutex;
    std::shared_ptr<webview::WebView> m_webview;

    mutable std::mutex m_state_mutex;
    bool m_svc_created = false; // under m_state_mutex
    // The set-ups waiting for the opener's service, by number, under m_state_mutex; each is
    // taken out once, by the signal, the departure or its deadline, whichever comes first.
    std::vector<std::pair<std::uint64_t, PageSvcDone>> m_svc_waiters;
    std::uint64_t m_next_svc_waiter = 0;
    LoadDue m_load_due; // under m_state_mutex
    void end_svc_waits(std::expected<void, std::string> const& outcome);
    PageState m_state;
    // The load count; no receiver is kept, subscribers are made on demand.
    WatchSender<std::uint64_t> m_loaded { 0 };

    mutable std::mutex m_setup_mutex;
    mutable std::condition_variable m_setup_changed;
    std::optional<WebviewSetupResult> m_setup;
    // Called with the outcome, or with null when the page goes first.
    std::vector<std::move_only_function<void(WebviewSetupResult const*)>> m_ready_waiters;
    void add_ready_waiter(std::move_only_function<void(WebviewSetupResult const*)> waiter);

    std::atomic<bool> m_discarded { false };
    std::atomic<bool> m_setup_in_progress { true };
    std::atomic<bool> m_ever_ready { false };
};

// The set-up step of an isolated page once its web view is attached: once its opener created
// its logic-side service (10 s at most, waited for without a thread), loads its document,
// announces it mounted and publishes its chrome. `done` gets the failure text otherwise.
void finish_isolated_page_attach(std::shared_ptr<Page> const& page, std::move_only_function<void(std::expected<void, std::string>)> done);
inline constexpr std::chrono::seconds ISOLATED_PAGE_SVC_WAIT { 10 };

// Closes the app's surfaces a page opened (with `opened_reason`; none: they stay), then
// those that show the page (with `hosting_reason`), through the running manager's surface
// services; nothing before the runtime starts.
void close_page_surfaces(std::shared_ptr<NyApp> const& app, std::string const& instance_id,
    std::optional<std::string_view> opened_reason, std::string_view hosting_reason);

// Cancels every waiting view call of the pages `instance_ids` with "BRIDGE_CANCELED" and
// `reason`.
void cancel_view_calls_for_page_instances(std::vector<std::string> const& instance_ids, std::string const& reason);

// The page service's look-up of a page instance of `app` by id (the app's page registry).
std::shared_ptr<PageLink> resolve_page_link(NyApp& app, std::string const& instance_id);

}
