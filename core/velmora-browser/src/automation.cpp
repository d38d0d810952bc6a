#include <velmora/browser/automation.h>

#include "automation_wait.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/hooks.h>
#include <velmora/browser/policy.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tab_webview.h>
#include <velmora/browser/tabs.h>
#include <velmora/json/text.h>
#include <velmora/platform/main_thread.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

#include <cctype>
#include <functional>
#include <mutex>

#include <thread>

namespace velmora::browser {

std::optional<BrowserTabInfo> automation_current_tab()
{
    if (auto id = automation_tab_id())
        if (auto info = browser_tab_info(*id))
            return info;
    if (auto current = browser_current_tab())
        return current;
    auto tabs = browser_tabs();
    if (tabs.empty())
        return std::nullopt;
    return tabs.front();
}

namespace automation {

namespace {

// The element query. The selector arrives as a JSON string and the limit as a number or null.
constexpr std::string_view QUERY_TEMPLATE = R"((() => {{
  const selector = {}; const max = {};
  if (typeof selector !== 'string' || !selector.trim()) throw new Error('selector must not be empty');
  // The prototypes' own members: a form's controls and a document's named elements shadow
  // those of the form or document.
  const call = (proto, name, o, ...args) => Reflect.apply(proto[name], o, args);
  const get = (proto, name, o) => Reflect.apply(Object.getOwnPropertyDescriptor(proto, name).get, o, []);
  let el;
  try {{ el = call(Document.prototype, 'querySelector', document, selector); }} catch (e) {{ throw new Error('invalid selector: ' + (e && e.message ? e.message : e)); }}
  if (!el) return {{ exists: false, visible: false, enabled: false, editable: false }};
  const cut = (t) => (typeof max === 'number' && max >= 0 && t.length > max) ? [t.slice(0, max), true] : [t, false];
  const r = call(Element.prototype, 'getBoundingClientRect', el); const s = getComputedStyle(el);
  const attr = (name) => call(Element.prototype, 'getAttribute', el, name);
  const type = String(attr('type') || 'text').toLowerCase();
  const nonText = ['button','checkbox','color','file','hidden','image','radio','range','reset','submit'];
  const disabled = el.disabled === true || attr('aria-disabled') === 'true';
  const tag = get(Element.prototype, 'localName', el);
  const editable = el.isContentEditable || ((tag === 'textarea' || (tag === 'input' && !nonText.includes(type))) && !el.disabled && !el.readOnly);
  const opacity = s.opacity === '' ? 1 : Number(s.opacity);
  const visible = r.width > 0 && r.height > 0 && r.bottom > 0 && r.right > 0 && r.top < innerHeight && r.left < innerWidth
    && s.visibility !== 'hidden' && s.display !== 'none' && opacity !== 0;
  const [text, textCut] = cut(String(el.innerText || el.textContent || '').replace(/\s+/g, ' ').trim());
  const out = {{ exists: true, visible, enabled: !disabled, editable, text, text_truncated: textCut }};
  if ('value' in el && el.value != null) {{ const [v, vc] = cut(String(el.value)); out.value = v; out.value_truncated = vc; }}
  else {{ out.value = null; out.value_truncated = false; }}
  out.rect = {{ left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom,
    center_x: r.left + r.width / 2, center_y: r.top + r.height / 2, viewport_width: innerWidth, viewport_height: innerHeight }};
  return out;
}})())";

// The document's address and ready state; the ready state through its getter, which an element
// the page names "readyState" does not shadow.
constexpr char const* DOCUMENT_PROBE
    = "[String(location.href), Reflect.apply(Object.getOwnPropertyDescriptor(Document.prototype, 'readyState').get, document, [])]";

Result<std::pair<std::string, std::uint64_t>> tab_path_and_session(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    auto held = lock_state();
    auto const& tabs = browser_state(held).tabs;
    auto found = tabs.find(*id);
    if (found == tabs.end())
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    return std::pair { browser_tab_path_for_runtime_id(*id), found->second.session_id };
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start)
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

// The script's value, or nothing when no answer came by the deadline (a page busy in a loop
// answers nothing until the web view's own 10-second limit).
Result<std::optional<json::Value>> evaluate_until(std::string const& tab_id, std::string const& script, bool automation_world,
    std::chrono::steady_clock::time_point deadline, std::optional<std::uint64_t> opening = std::nullopt)
{
    auto view = VELMORA_TRY(browser_tab_webview(tab_id, opening));
    if (platform::is_main_thread())
        return std::unexpected(BrowserAutomationError::script(
            webview::WebViewScriptError::unsupported("browser automation on the main thread")));
    auto pending = automation_world ? view->eval_js_in_world(script, std::string(AUTOMATION_WORLD)) : view->eval_js(script);
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (webview::wait_for_main_thread(pending, std::max(left, std::chrono::milliseconds(0))) != base::OneShotStatus::Ready) {
        if (base::host_shutdown_token().stop_requested())
            return std::unexpected(BrowserAutomationError::action("cancelled", "the application is quitting"));
        return std::nullopt;
    }
    auto value = pending.take();
    if (!value)
        return std::unexpected(BrowserAutomationError::script(webview::WebViewScriptError::webview_destroyed()));
    if (!*value)
        return std::unexpected(BrowserAutomationError::script(value->error()));
    return std::optional(std::move(**value));
}

Result<json::Value> evaluate(std::string const& tab_id, std::string const& script, bool automation_world,
    std::optional<std::uint64_t> opening)
{
    auto value = VELMORA_TRY(evaluate_until(tab_id, script, automation_world, std::chrono::steady_clock::now() + ANSWER_BOUND, opening));
    if (!value)
        return std::unexpected(BrowserAutomationError::script(webview::WebViewScriptError::webview_destroyed()));
    return std::move(*value);
}

// The element the selector finds, or nothing when the page gave no answer by the deadline.
Result<std::optional<BrowserElementInfo>> query_until(std::string const& tab_id, std::string const& selector,
    std::optional<std::uint64_t> max_text, std::chrono::steady_clock::time_point deadline)
{
    auto script = fmt::format(QUERY_TEMPLATE, json::write_compact(json::Value(selector)),
        max_text ? std::to_string(*max_text) : std::string("null"));
    auto value = VELMORA_TRY(evaluate_until(tab_id, script, true, deadline));
    if (!value)
        return std::nullopt;
    BrowserElementInfo info;
    if (auto decoded = decode(*value, info); !decoded)
        return std::unexpected(BrowserAutomationError::native_input("failed to decode element info: " + decoded.error().text()));
    return std::optional(std::move(info));
}

BrowserDocument document_of(json::Value const& value)
{
    BrowserDocument document;
    if (value.is_array()) {
        if (value.size() > 0 && value[0].is_string())
            document.url = value[0].get<std::string>();
        if (value.size() > 1 && value[1].is_string())
            document.ready_state = value[1].get<std::string>();
    }
    return document;
}

struct Check {
    bool satisfied = false;
    std::optional<std::string> current_url;
    std::optional<BrowserElementInfo> element;
    std::optional<json::Value> value;
};

bool same_url(std::optional<std::string> const& a, std::optional<std::string> const& b)
{
    if (!a || !b)
        return !a && !b;
    return normalize_url_for_wait_compare(*a) == normalize_url_for_wait_compare(*b);
}

template<class T>
using Then = std::move_only_function<void(Result<T>)>;

BrowserAutomationError quitting() { return BrowserAutomationError::action("cancelled", "the application is quitting"); }

// What came of one web view step: nothing within its bound, or the answer (none when the web
// view went away without one).
template<class T>
struct Answer {
    bool came = false;
    std::optional<T> value;
};

// Hands the step's answer on, or its absence once `bound` has passed, without a thread held
// meanwhile. The answer comes on the main thread; what follows it runs on a host worker, so
// that the next step never holds up the main loop.
template<class T>
void answer_within(webview::Async<T> pending, std::chrono::steady_clock::duration bound,
    std::move_only_function<void(Answer<T>)> then)
{
    struct State {
        std::mutex mutex;
        std::optional<std::move_only_function<void(Answer<T>)>> then;
        std::optional<webview::Async<T>> pending;
        // Owned by its own wait, as every timer of the executor is, so that it goes with the
        // executor's context whatever else still holds this state.
        std::weak_ptr<asio::steady_timer> bound;
    };
    auto state = std::make_shared<State>();
    state->then.emplace(std::move(then));
    state->pending.emplace(std::move(pending));
    // Whichever comes first, the answer or the bound, goes on; the other finds nobody. An
    // answer cancels the bound, so that a wait's many looks leave no timers behind.
    auto settle = [](std::shared_ptr<State> const& state, Answer<T> answer) {
        std::optional<std::move_only_function<void(Answer<T>)>> taken;
        {
            std::lock_guard lock(state->mutex);
            taken = std::exchange(state->then, std::nullopt);
            if (auto timer = state->bound.lock(); taken && answer.came && timer)
                timer->cancel();
        }
        if (taken)
            base::host_executor()->spawn(
                [then = std::move(*taken), answer = std::move(answer)]() mutable { then(std::move(answer)); });
    };
    {
        std::lock_guard lock(state->mutex);
        auto timer = std::make_shared<asio::steady_timer>(base::host_executor()->context(), bound);
        state->bound = timer;
        timer->async_wait([timer, state, settle](std::error_code error) {
            if (!error)
                settle(state, Answer<T> {});
        });
    }
    auto* receiver = &*state->pending;
    receiver->on_ready([state, settle] { settle(state, Answer<T> { true, state->pending->take() }); });
}

// The script's value, or nothing when no answer came within `bound`.
void evaluate_async(std::string const& tab_id, std::string const& script, bool automation_world,
    std::chrono::steady_clock::duration bound, Then<std::optional<json::Value>> then, std::optional<std::uint64_t> opening = std::nullopt)
{
    auto view = browser_tab_webview(tab_id, opening);
    if (!view)
        return then(std::unexpected(std::move(view).error()));
    auto pending = automation_world ? (*view)->eval_js_in_world(script, std::string(AUTOMATION_WORLD)) : (*view)->eval_js(script);
    answer_within<webview::JsonResult>(std::move(pending), bound, [then = std::move(then)](Answer<webview::JsonResult> answer) mutable {
        if (!answer.came)
            return base::host_shutdown_token().stop_requested() ? then(std::unexpected(quitting())) : then(std::nullopt);
        if (!answer.value)
            return then(std::unexpected(BrowserAutomationError::script(webview::WebViewScriptError::webview_destroyed())));
        // The page moved on while the script ran: the next document has not been looked at yet.
        // Or the web view gave up on the answer after its own time-out: a tab whose first page
        // has not come holds the script until it commits, and a busy page runs it late. Either
        // is no answer, as one that did not come within the bound.
        if (!*answer.value
            && (answer.value->error().kind() == webview::WebViewScriptError::Kind::NavigationChanged
                || answer.value->error().kind() == webview::WebViewScriptError::Kind::Timeout))
            return then(std::nullopt);
        if (!*answer.value)
            return then(std::unexpected(BrowserAutomationError::script(answer.value->error())));
        then(std::optional(std::move(**answer.value)));
    });
}

// An evaluation that reaches a document while it is being replaced can go unanswered until the
// web view's own 10-second time-out. A wait's document probe is therefore given this long and,
// unanswered, counts as "not yet" rather than ending the wait.
constexpr auto DOCUMENT_PROBE_BOUND = std::chrono::milliseconds(1000);

// GCC 12's optimiser warns falsely (-Wmaybe-uninitialized) that the optional of an evaluation's
// answer, moved into its callback, may be read unset; it is read only after its test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
// The document's address and ready state, or nothing when the probe went unanswered in time.
void probe_document_async(std::string const& tab_id, Then<std::optional<BrowserDocument>> then)
{
    evaluate_async(tab_id, DOCUMENT_PROBE, true, DOCUMENT_PROBE_BOUND,
        [then = std::move(then)](Result<std::optional<json::Value>> value) mutable {
            if (!value)
                return then(std::unexpected(std::move(value).error()));
            if (!*value)
                return then(std::nullopt);
            then(std::optional(document_of(**value)));
        });
}
#pragma GCC diagnostic pop

// The web view's live URL; the recorded URL when the view has none. The answer is the caller's
// alone: the tab's record follows the view's own events, which the tab's generation and its
// error document judge, and an answer read on the main thread and handed on from a worker can
// be older than the event that came after it.
void live_url_async(std::string const& tab_id, Then<std::optional<std::string>> then)
{
    auto recorded = browser_tab_current_url(tab_id);
    if (!recorded)
        return then(std::move(recorded));
    auto view = browser_tab_webview(tab_id);
    if (!view)
        return then(std::unexpected(std::move(view).error()));
    using Live = std::expected<std::optional<std::string>, webview::WebViewError>;
    answer_within<Live>((*view)->current_url(), ANSWER_BOUND,
        [recorded = std::move(*recorded), then = std::move(then)](Answer<Live> live) mutable {
            if (live.value && *live.value && **live.value)
                return then(std::move(**live.value));
            then(std::move(recorded));
        });
}

// One look at the condition, answered through `then`; a page that gives no answer by the
// deadline is "not yet".
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void look_once(std::string const& tab_id, BrowserWaitCondition const& condition, std::chrono::steady_clock::time_point deadline,
    Then<Check> then)
{
    using Kind = BrowserWaitCondition::Kind;
    auto const bound = std::max<std::chrono::steady_clock::duration>(deadline - std::chrono::steady_clock::now(), std::chrono::milliseconds(0));
    // The live URL, then the check the answer completes.
    auto with_live_url = [tab_id](Check check, Then<Check> then, std::move_only_function<void(Check&, std::optional<std::string>)> fill) {
        live_url_async(tab_id, [check = std::move(check), then = std::move(then), fill = std::move(fill)](
                                   Result<std::optional<std::string>> live) mutable {
            if (!live)
                return then(std::unexpected(std::move(live).error()));
            fill(check, std::move(*live));
            then(std::move(check));
        });
    };
    switch (condition.kind) {
    case Kind::Loaded:
        return probe_document_async(tab_id, [with_live_url, then = std::move(then)](Result<std::optional<BrowserDocument>> probed) mutable {
            if (!probed)
                return then(std::unexpected(std::move(probed).error()));
            if (!*probed)
                return then(Check {});
            with_live_url(Check {}, std::move(then), [document = std::move(**probed)](Check& check, std::optional<std::string> live) {
                check.satisfied = document.ready_state == "complete" && (!live || (document.url && same_url(document.url, live)));
                check.current_url = document.url;
                check.value = json::Value(document.ready_state);
            });
        });
    case Kind::SelectorExists:
    case Kind::SelectorVisible:
    case Kind::SelectorHidden:
    case Kind::SelectorEditable: {
        auto script = fmt::format(QUERY_TEMPLATE, json::write_compact(json::Value(condition.selector)), 4096);
        return evaluate_async(tab_id, script, true, bound,
            [with_live_url, kind = condition.kind, then = std::move(then)](Result<std::optional<json::Value>> value) mutable {
                if (!value)
                    return then(std::unexpected(std::move(value).error()));
                if (!*value)
                    return then(Check {});
                BrowserElementInfo e;
                if (auto decoded = decode(**value, e); !decoded)
                    return then(std::unexpected(
                        BrowserAutomationError::native_input("failed to decode element info: " + decoded.error().text())));
                Check check;
                check.satisfied = kind == Kind::SelectorExists ? e.exists
                    : kind == Kind::SelectorVisible            ? e.exists && e.visible
                    : kind == Kind::SelectorHidden             ? !e.exists || !e.visible
                                                               : e.exists && e.visible && e.enabled && e.editable;
                check.element = std::move(e);
                with_live_url(std::move(check), std::move(then),
                    [](Check& check, std::optional<std::string> live) { check.current_url = std::move(live); });
            });
    }
    case Kind::JsTrue:
        return evaluate_async(tab_id, condition.js, false, bound,
            [with_live_url, then = std::move(then)](Result<std::optional<json::Value>> value) mutable {
                if (!value)
                    return then(std::unexpected(std::move(value).error()));
                if (!*value)
                    return then(Check {});
                Check check;
                check.satisfied = (*value)->is_boolean() && (*value)->get<bool>();
                check.value = std::move(**value);
                with_live_url(std::move(check), std::move(then),
                    [](Check& check, std::optional<std::string> live) { check.current_url = std::move(live); });
            },
            condition.opening);
    case Kind::UrlEquals:
    case Kind::UrlContains:
    case Kind::Navigation:
        return probe_document_async(tab_id, [condition, then = std::move(then)](Result<std::optional<BrowserDocument>> probed) mutable {
            if (!probed)
                return then(std::unexpected(std::move(probed).error()));
            if (!*probed)
                return then(Check {});
            auto const& document = **probed;
            auto const& url = document.url;
            Check check;
            if (condition.kind == Kind::UrlEquals)
                check.satisfied = document.parsed() && url && same_url(url, condition.url);
            else if (condition.kind == Kind::UrlContains)
                check.satisfied = document.parsed() && url && url->find(condition.text) != std::string::npos;
            else {
                bool const changed = !url || !same_url(url, condition.initial_url);
                bool const ready = condition.wait_until_complete ? document.ready_state == "complete" : document.parsed();
                check.satisfied = changed && ready;
            }
            check.current_url = url;
            then(std::move(check));
        });
    }
    then(Check {});
}
#pragma GCC diagnostic pop

// One wait: a look, and while the condition does not hold and time is left, another 50 ms
// later. Between its looks a wait is a timer, and during one an answer the web view owes it:
// it holds no thread, however long it waits.
struct PendingWait : std::enable_shared_from_this<PendingWait> {
    std::string tab_id;
    BrowserWaitCondition condition;
    std::chrono::steady_clock::time_point start;
    std::uint64_t limit = 0;
    std::chrono::steady_clock::time_point ends;
    WaitDone done;

    void look()
    {
        // A look is given the time left, and at least a moment: the last one before the
        // time-out still gets its answer from a page that is not busy.
        auto const deadline = std::max(ends, std::chrono::steady_clock::now() + std::chrono::milliseconds(250));
        look_once(tab_id, condition, deadline, [self = shared_from_this()](Result<Check> check) { self->after(std::move(check)); });
    }
    void after(Result<Check> check)
    {
        if (!check)
            return done(std::unexpected(std::move(check).error()));
        if (check->satisfied)
            return done(BrowserWaitResult { elapsed_ms(start), std::move(check->current_url), std::move(check->element),
                std::move(check->value) });
        if (elapsed_ms(start) >= limit)
            return done(std::unexpected(BrowserAutomationError::timeout(limit, condition_description(condition))));
        if (base::host_shutdown_token().stop_requested())
            return done(std::unexpected(quitting()));
        base::host_executor()->spawn_after(std::chrono::milliseconds(50), [self = shared_from_this()] { self->look(); });
    }
};

}

Result<std::shared_ptr<webview::WebView>> browser_tab_webview(std::string const& tab_id)
{
    auto located = VELMORA_TRY(tab_path_and_session(tab_id));
    auto view = browser_find_webview(located.first, located.second);
    if (!view)
        return std::unexpected(BrowserAutomationError::webview_not_found(tab_id));
    return std::move(*view);
}

Result<std::shared_ptr<webview::WebView>> browser_tab_webview(std::string const& tab_id, std::optional<std::uint64_t> opening)
{
    auto view = VELMORA_TRY(browser_tab_webview(tab_id));
    // Openings are never numbered again: the tab still the opening once its view was found had
    // it when the view was found too.
    VELMORA_TRY_VOID(still_opening(tab_id, opening));
    return view;
}

Result<void> still_opening(std::string const& tab_id, std::optional<std::uint64_t> opening)
{
    if (!opening)
        return {};
    auto const now = browser_tab_info(tab_id);
    if (now && now->instance == *opening)
        return {};
    return std::unexpected(BrowserAutomationError::action("stale",
        fmt::format("tab {} is {} since the call was approved", tab_id, now ? "another tab" : "closed")));
}

Result<std::optional<std::string>> browser_tab_current_url(std::string const& tab_id)
{
    auto id = normalize_runtime_tab_id(tab_id);
    if (!id)
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    auto held = lock_state();
    auto const& tabs = browser_state(held).tabs;
    auto found = tabs.find(*id);
    if (found == tabs.end())
        return std::unexpected(BrowserAutomationError::tab_not_found(tab_id));
    return found->second.current_url ? found->second.current_url : found->second.pending_url;
}

Result<std::optional<std::string>> browser_live_current_url(std::string const& tab_id)
{
    auto recorded = browser_tab_current_url(tab_id);
    if (!recorded)
        return recorded;
    auto view = VELMORA_TRY(browser_tab_webview(tab_id));
    // As in live_url_async, the tab's record is left to the view's events.
    auto live = await_answer(view->current_url());
    if (live && *live && **live)
        return **live;
    return recorded;
}

Result<json::Value> browser_evaluate_javascript(std::string const& tab_id, std::string const& script, std::optional<std::uint64_t> opening)
{
    return evaluate(tab_id, script, false, opening);
}

Result<json::Value> browser_evaluate_in_automation_world(
    std::string const& tab_id, std::string const& script, std::optional<std::uint64_t> opening)
{
    return evaluate(tab_id, script, true, opening);
}

Result<std::optional<json::Value>> browser_evaluate_in_automation_world_until(std::string const& tab_id, std::string const& script,
    std::chrono::steady_clock::time_point deadline, std::optional<std::uint64_t> opening)
{
    return evaluate_until(tab_id, script, true, deadline, opening);
}

Result<BrowserDocument> browser_document(std::string const& tab_id)
{
    auto value = VELMORA_TRY(browser_evaluate_in_automation_world(tab_id, DOCUMENT_PROBE));
    return document_of(value);
}

Result<BrowserElementInfo> browser_query_with_max_text(std::string const& tab_id, std::string const& selector,
    std::optional<std::uint64_t> max_text)
{
    auto info = VELMORA_TRY(query_until(tab_id, selector, max_text, std::chrono::steady_clock::now() + ANSWER_BOUND));
    if (!info)
        return std::unexpected(BrowserAutomationError::script(webview::WebViewScriptError::webview_destroyed()));
    return std::move(*info);
}

Result<BrowserElementInfo> browser_query(std::string const& tab_id, std::string const& selector)
{
    return browser_query_with_max_text(tab_id, selector, 4096);
}

std::string condition_description(BrowserWaitCondition const& condition)
{
    using Kind = BrowserWaitCondition::Kind;
    switch (condition.kind) {
    case Kind::Loaded: return "loaded";
    case Kind::SelectorExists: return "selector exists " + condition.selector;
    case Kind::SelectorVisible: return "selector visible " + condition.selector;
    case Kind::SelectorHidden: return "selector hidden " + condition.selector;
    case Kind::SelectorEditable: return "selector editable " + condition.selector;
    case Kind::JsTrue: return "js returns true";
    case Kind::UrlEquals: return "url equals " + condition.url;
    case Kind::UrlContains: return "url contains " + condition.text;
    case Kind::Navigation: return "navigation";
    }
    return {};
}

void browser_wait_async(std::string const& tab_id, BrowserWaitCondition const& condition, std::chrono::milliseconds timeout,
    WaitDone done)
{
    auto wait = std::make_shared<PendingWait>();
    wait->tab_id = tab_id;
    wait->condition = condition;
    wait->start = std::chrono::steady_clock::now();
    wait->limit = static_cast<std::uint64_t>(std::max<std::int64_t>(0, timeout.count()));
    wait->ends = wait->start + std::max(timeout, std::chrono::milliseconds(0));
    wait->done = std::move(done);
    wait->look();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
void wait_for_navigation_async(std::string const& tab_id, bool complete, std::chrono::milliseconds timeout, WaitDone done)
{
    // The URL the document shows as the call begins is the one it must leave.
    evaluate_async(tab_id, DOCUMENT_PROBE, true, ANSWER_BOUND,
        [tab_id, complete, timeout, done = std::move(done)](Result<std::optional<json::Value>> value) mutable {
            if (!value)
                return done(std::unexpected(std::move(value).error()));
            if (!*value)
                return done(std::unexpected(BrowserAutomationError::script(webview::WebViewScriptError::timeout())));
            BrowserWaitCondition condition;
            condition.kind = BrowserWaitCondition::Kind::Navigation;
            condition.initial_url = document_of(**value).url;
            condition.wait_until_complete = complete;
            browser_wait_async(tab_id, condition, timeout, std::move(done));
        });
}
#pragma GCC diagnostic pop

Result<BrowserWaitResult> block_on_wait(std::chrono::milliseconds timeout, std::move_only_function<void(WaitDone)> start)
{
    if (platform::is_main_thread())
        return std::unexpected(BrowserAutomationError::script(
            webview::WebViewScriptError::unsupported("browser automation on the main thread")));
    auto [sender, receiver] = base::make_oneshot<Result<BrowserWaitResult>>();
    start([sender = std::move(sender)](Result<BrowserWaitResult> outcome) mutable { sender.send(std::move(outcome)); });
    auto const bound = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(timeout, std::chrono::milliseconds(0)) + 2 * ANSWER_BOUND);
    if (webview::wait_for_main_thread(receiver, bound) == base::OneShotStatus::Ready)
        if (auto outcome = receiver.take())
            return std::move(*outcome);
    return std::unexpected(quitting());
}

Result<BrowserWaitResult> browser_wait(std::string const& tab_id, BrowserWaitCondition const& condition,
    std::chrono::milliseconds timeout)
{
    return block_on_wait(timeout, [&](WaitDone done) { browser_wait_async(tab_id, condition, timeout, std::move(done)); });
}

Result<void> prepare_browser_tab_for_input(std::string const& tab_id)
{
    auto host = browser_native_input_host();
    if (!host || is_standalone_tab(tab_id))
        return {};
    std::string last;
    for (int attempt = 0; attempt < 10; ++attempt) {
        auto ready = host->prepare_for_input(tab_id);
        if (ready)
            return {};
        last = ready.error();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::unexpected(BrowserAutomationError::native_input(last));
}

}

Result<std::optional<std::string>> current_url(std::string const& tab_id) { return automation::browser_live_current_url(tab_id); }

namespace {

enum class ScriptForm { Expression, Statements, StatementsWithReturn, FunctionBody };

bool word_at(std::string_view text, std::size_t at, std::string_view word)
{
    auto const part = [&](std::size_t i) {
        auto const c = static_cast<unsigned char>(text[i]);
        return std::isalnum(c) || c == '_' || c == '$';
    };
    return text.substr(at).starts_with(word) && (at == 0 || !part(at - 1))
        && (at + word.size() == text.size() || !part(at + word.size()));
}

// What the text is: one expression; statements (it begins with a declaration or a statement
// keyword, or has a ';' outside its strings, comments and brackets); or a function body, whose
// statements return its value: a return outside any bracket. A return inside brackets may
// belong to a nested function ("const f = () => { return 1 }; f()") or to a block of the
// script itself ("if (x) { return 1 }"); only the engine's parser can tell, so such statements
// are tried as a script first.
ScriptForm script_form(std::string_view text)
{
    static constexpr std::string_view starts[] = { "const", "let", "var", "if", "for", "while", "do", "try", "switch",
        "function", "class", "throw" };
    bool statements = false;
    for (auto start : starts)
        statements = statements || word_at(text, 0, start);
    bool nested_return = false;
    int depth = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '\'' || c == '"' || c == '`') {
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
            i = std::min(text.find('\n', i), text.size());
        } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
            i = std::min(text.find("*/", i + 2), text.size()) + 1;
        } else if (c == '(' || c == '[' || c == '{') {
            ++depth;
        } else if (c == ')' || c == ']' || c == '}') {
            --depth;
        } else if (c == ';' && depth == 0) {
            statements = true;
        } else if (word_at(text, i, "return")) {
            if (depth == 0)
                return ScriptForm::FunctionBody;
            nested_return = true;
        }
    }
    if (!statements)
        return ScriptForm::Expression;
    return nested_return ? ScriptForm::StatementsWithReturn : ScriptForm::Statements;
}

std::string as_evaluated_script(std::string const& script)
{
    auto const text = json::write_compact(json::Value(script));
    switch (script_form(base::trim(script))) {
    case ScriptForm::Expression:
        return script;
    case ScriptForm::FunctionBody:
        return "(async () => { " + script + "\n})()";
    case ScriptForm::StatementsWithReturn:
        // A script first; only the parser's refusal of a return outside any function makes it
        // a function body. Any other error is the script's own.
        return "((s) => { try { return (0, eval)(s); } catch (e) { "
               "if (e instanceof SyntaxError && /\\breturn\\b/i.test(String(e.message))) "
               "return (0, eval)('(async () => { ' + s + '\\n})()'); throw e; } })(" + text + ")";
    case ScriptForm::Statements:
        break;
    }
    // Statements run as the page's own script does, which answers the value of the last
    // expression statement; a page whose policy forbids evaluating text refuses with its reason.
    return "(0, eval)(" + text + ")";
}

}

ApprovedDocument approved_document(json::Value const& expect)
{
    ApprovedDocument document;
    if (!expect.is_object())
        return document;
    if (auto origin = expect.find("origin"); origin != expect.end() && origin->is_string())
        document.origin = origin->get<std::string>();
    else if (auto url = expect.find("url"); url != expect.end() && url->is_string())
        document.url = url->get<std::string>();
    return document;
}

std::optional<ApprovedTab> approved_tab(json::Value const& expect)
{
    if (!expect.is_object())
        return std::nullopt;
    return ApprovedTab { .instance = approved_opening(expect), .document = approved_document(expect) };
}

std::optional<std::uint64_t> approved_opening(json::Value const& expect)
{
    if (!expect.is_object())
        return std::nullopt;
    auto const instance = expect.find("instance");
    if (instance == expect.end() || !instance->is_number_unsigned())
        return std::nullopt;
    return instance->get<std::uint64_t>();
}

std::string approved_script(std::string const& script, ApprovedDocument const& approved)
{
    if (!approved.origin && !approved.url)
        return script;
    // The check is the first operand of a sequence the script follows, so it is evaluated
    // before anything the script says. It runs none of the page's code: the location's members
    // are the document's own in every world, the comparison is the language's, and what it
    // throws is a plain string.
    auto const check = approved.origin ? "location.origin !== " + json::write_compact(json::Value(*approved.origin))
                                       : "location.href !== " + json::write_compact(json::Value(*approved.url));
    auto const guard = "(" + check + " ? (() => { throw " + json::write_compact(json::Value(std::string(ELSEWHERE_MARK)))
        + "; })() : 0, (\n";
    return guard + as_evaluated_script(script) + "\n))";
}

Result<json::Value> evaluate_javascript(std::string const& tab_id, std::string const& script, ApprovedDocument const& approved,
    std::optional<std::uint64_t> opening)
{
    if (!approved.origin && !approved.url)
        return automation::browser_evaluate_javascript(tab_id, as_evaluated_script(script), opening);
    return automation::browser_evaluate_javascript(tab_id, approved_script(script, approved), opening);
}

Result<BrowserElementInfo> query_with_max_text(std::string const& tab_id, std::string const& selector,
    std::optional<std::uint64_t> max_text)
{
    return automation::browser_query_with_max_text(tab_id, selector, max_text);
}

Result<BrowserWaitResult> wait(std::string const& tab_id, BrowserWaitCondition const& condition, std::chrono::milliseconds timeout)
{
    return automation::browser_wait(tab_id, condition, timeout);
}

Result<BrowserWaitResult> wait_for_url(std::string const& tab_id, std::string const& url, std::chrono::milliseconds timeout)
{
    BrowserWaitCondition condition;
    condition.kind = BrowserWaitCondition::Kind::UrlEquals;
    condition.url = url;
    return automation::browser_wait(tab_id, condition, timeout);
}

Result<BrowserWaitResult> wait_for_url_contains(std::string const& tab_id, std::string const& text,
    std::chrono::milliseconds timeout)
{
    BrowserWaitCondition condition;
    condition.kind = BrowserWaitCondition::Kind::UrlContains;
    condition.text = text;
    return automation::browser_wait(tab_id, condition, timeout);
}

Result<BrowserWaitResult> wait_for_navigation(std::string const& tab_id, bool complete, std::chrono::milliseconds timeout)
{
    return automation::block_on_wait(timeout,
        [&](automation::WaitDone done) { automation::wait_for_navigation_async(tab_id, complete, timeout, std::move(done)); });
}

Result<bool> scroll(std::string const& tab_id, double dx, double dy, std::optional<ApprovedTab> const& approved)
{
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    auto done = automation::await_answer(view->scroll(dx, dy, approved ? approved_input(tab_id, *approved) : webview::InputGuard {}));
    if (!done)
        return std::unexpected(BrowserAutomationError::input(webview::WebViewInputError::webview_destroyed()));
    if (!*done && done->error().kind() == webview::WebViewInputError::Kind::NavigationChanged)
        return false;
    if (!*done)
        return std::unexpected(BrowserAutomationError::input(done->error()));
    return true;
}

}
