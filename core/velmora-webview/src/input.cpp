// Trusted input: each operation runs as one sequence on a thread of its own, waiting for the
// main-thread steps it queues; so it never runs, or waits, on the main thread.

#include <velmora/base/try.h>
#include <velmora/webview/scripts.h>
#include <velmora/webview/webview.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <thread>

namespace velmora::webview {

namespace {

using namespace std::chrono_literals;
// The bound of a main-thread step that has no time-out of its own: long enough for any
// main-loop backlog, short enough that nothing waits for ever.
constexpr auto STEP_BOUND = std::chrono::milliseconds(60000);

// An empty result means that no answer came, either within the bound or at all. Where T is itself
// an expected value, callers check two layers: first whether the step answered, then whether it
// succeeded.
template<typename T>
std::optional<T> wait(Async<T>& pending, std::chrono::milliseconds bound = STEP_BOUND)
{
    if (pending.wait_for(bound) != base::OneShotStatus::Ready)
        return std::nullopt;
    return pending.take();
}

// For steps whose answer is already an InputResult. A step that runs past the bound is reported as
// a destroyed web view, just like one that ended unanswered.
InputResult from_step(Async<InputResult> step)
{
    auto result = wait(step);
    if (!result)
        return std::unexpected(WebViewInputError::webview_destroyed());
    return *result;
}

// The shared pointer keeps the view alive until the sequence ends. The body runs after the calling
// method has returned, so it must capture its arguments by value, as the callers here do with [=].
Async<InputResult> run_sequence(std::shared_ptr<WebView> self, std::function<InputResult(WebView&)> body)
{
    auto [sender, receiver] = base::make_oneshot<InputResult>();
    // Without a thread the sender goes unused and the step reads as ended unanswered.
    (void)base::Thread::detached({ .name = "webview-input" },
        [self = std::move(self), body = std::move(body), sender = std::move(sender)]() mutable { sender.send(body(*self)); });
    return std::move(receiver);
}

// Returns the script's text undecoded; the helper-element functions parse it themselves. Both a
// missing answer and a script failure come back as script errors.
std::expected<std::string, WebViewInputError> eval_raw(WebView& view, std::string const& script)
{
    auto pending = view.platform().eval_js_raw_string(script);
    auto result = wait(pending);
    if (!result)
        return std::unexpected(WebViewInputError::script(WebViewScriptError::webview_destroyed()));
    if (!*result)
        return std::unexpected(WebViewInputError::script(result->error()));
    return **result;
}

// Used for its effect and its timing: the script's value is discarded. A destroyed view gives the
// same error whether the step went unanswered or the script call reported it, and other script
// errors become platform errors with their display text.
InputResult run_input_script(WebView& view, std::string const& body)
{
    auto pending = view.platform().call_async_javascript_envelope(body);
    auto result = wait(pending);
    if (!result)
        return std::unexpected(WebViewInputError::webview_destroyed());
    if (!*result) {
        if (result->error().kind() == WebViewScriptError::Kind::WebViewDestroyed)
            return std::unexpected(WebViewInputError::webview_destroyed());
        return std::unexpected(WebViewInputError::platform(result->error().display()));
    }
    return {};
}

InputResult wait_presentation_update(WebView& view) { return run_input_script(view, input_scripts::animation_frames_script(2)); }

// Takes the script as an expected value so that a failure to build it comes straight back without
// touching the page. A script that ran may still report that its action failed, which
// js_action_result turns into the outcome.
InputResult run_js_action(WebView& view, std::expected<std::string, WebViewInputError> script)
{
    VELMORA_TRY_VOID(script);
    auto pending = view.eval_js(*script);
    auto result = wait(pending);
    if (!result)
        return std::unexpected(WebViewInputError::script(WebViewScriptError::webview_destroyed()));
    if (!*result)
        return std::unexpected(WebViewInputError::script(result->error()));
    return input_scripts::js_action_result(**result);
}

// No answer counts as not attached, which sends the caller down its script path.
bool window_attached(WebView& view)
{
    auto pending = view.platform().is_window_attached();
    auto result = wait(pending);
    return result && *result;
}

// An error here means the script could not be built, run or decoded, or that it found no such
// element. An element that is found but out of view is a success, and the caller must test
// visible.
std::expected<input_scripts::HelperElement, WebViewInputError> query_helper_element(WebView& view,
    std::string const& selector, std::optional<std::int64_t> index)
{
    auto script = input_scripts::query_box_script(selector, index);
    VELMORA_TRY_VOID(script);
    auto text = eval_raw(view, *script);
    VELMORA_TRY_VOID(text);
    auto element = input_scripts::parse_helper_element(*text);
    if (!element)
        return std::unexpected(WebViewInputError::platform("Failed to decode input helper element result: " + element.error()));
    if (element->ok)
        return *element;
    // The page's own explanation comes first. Without one, a count of 2 and an index of 5 for
    // "#go" read "selector matched 2 element(s), index 5 is unavailable: #go".
    return std::unexpected(WebViewInputError::element_not_found(element->error.value_or(
        "selector matched " + std::to_string(element->count) + " element(s), index " + std::to_string(element->index)
        + " is unavailable: " + selector)));
}

InputResult focus_helper_element(WebView& view, std::string const& selector, std::optional<std::int64_t> index)
{
    auto script = input_scripts::focus_script(selector, index);
    VELMORA_TRY_VOID(script);
    auto text = eval_raw(view, *script);
    VELMORA_TRY_VOID(text);
    auto element = input_scripts::parse_helper_element(*text);
    if (!element)
        return std::unexpected(WebViewInputError::platform("Failed to decode input focus result: " + element.error()));
    if (element->ok)
        return {};
    // The reply has the same form as a box query's, but a refusal is reported as not interactable
    // rather than not found.
    return std::unexpected(WebViewInputError::element_not_interactable(
        element->error.value_or("Element cannot be focused: " + selector)));
}

// Waits two animation frames before the scroll and two after it, so that a caller measuring next
// does so after the page has had frames in which to take it in.
InputResult post_scroll_at(WebView& view, double dx, double dy, InputGuard guard = {})
{
    if (auto waited = wait_presentation_update(view); !waited)
        return waited;
    if (auto posted = from_step(view.platform().post_scroll(dx, dy, std::move(guard))); !posted)
        return posted;
    return wait_presentation_update(view);
}

// Scrolls and measures again until the element is visible, at most 12 times, because a scroll may
// move the page less than asked. The element returned was measured after the last scroll, so its
// centre can be used for a click.
std::expected<input_scripts::HelperElement, WebViewInputError> ensure_element_visible(WebView& view,
    std::string const& selector, std::optional<std::int64_t> index)
{
    for (int attempt = 0; attempt < 12; ++attempt) {
        auto element = query_helper_element(view, selector, index);
        if (!element || element->visible)
            return element;
        auto dx = input_scripts::scroll_delta(element->center_x, element->viewport_width);
        auto dy = input_scripts::scroll_delta(element->center_y, element->viewport_height);
        // With under one pixel left on both axes another scroll would gain nothing, so the loop
        // gives way to the final check.
        if (std::abs(dx) < 1 && std::abs(dy) < 1)
            break;
        VELMORA_TRY_VOID(from_step(view.platform().focus_for_input()));
        VELMORA_TRY_VOID(post_scroll_at(view, dx, dy));
        // Time for the page to settle before the next measurement; twelve rounds spend 960 ms here
        // besides their steps.
        std::this_thread::sleep_for(80ms);
    }
    // The loop measures before it scrolls, so the twelfth scroll has not been looked at yet.
    auto element = query_helper_element(view, selector, index);
    if (!element || element->visible)
        return element;
    return std::unexpected(WebViewInputError::element_not_interactable("Element not visible: " + selector));
}

// A guarded input is for the document its guard names, which only the native path checks in
// the turn that acts; a script sent to the page would act wherever the page is by then.
InputResult refuse_script_input(InputGuard const& guard, std::string_view what)
{
    if (!guard)
        return {};
    return std::unexpected(WebViewInputError::input_unsupported(fmt::format("an approved {} in a view with no window", what)));
}

}

// Goes through a page script whether or not the view has a window. A missing index means the first
// match.
Async<InputResult> WebView::click(std::string const& selector, std::optional<std::int64_t> index, bool force)
{
    return run_sequence(shared_from_this(), [=](WebView& view) {
        return run_js_action(view, input_scripts::click_via_js(selector, index.value_or(0), force));
    });
}

// The final argument asks for the old text to be replaced, so this equals type_text's script path
// with replace set.
Async<InputResult> WebView::fill(std::string const& selector, std::optional<std::int64_t> index, std::string const& text)
{
    return run_sequence(shared_from_this(), [=](WebView& view) {
        return run_js_action(view, input_scripts::type_via_js(selector, index.value_or(0), text, true));
    });
}

Async<InputResult> WebView::press(std::string const& key, std::optional<std::string> selector, std::optional<std::int64_t> index,
    InputGuard guard)
{
    // Refused before a thread is started. Presence is what counts, so an index of 0 without a
    // selector is refused as well.
    if (index && !selector)
        return ready_async<InputResult>(std::unexpected(WebViewInputError::platform("press index requires a selector")));
    return run_sequence(shared_from_this(), [=](WebView& view) -> InputResult {
        if (!window_attached(view)) {
            VELMORA_TRY_VOID(refuse_script_input(guard, "key press"));
            std::optional<std::string_view> sel;
            // A view into the string held by the closure, which outlives the script call.
            if (selector)
                sel = *selector;
            return run_js_action(view, input_scripts::press_via_js(key, sel, index.value_or(0)));
        }
        if (selector) {
            // The element is brought into view and the view focused before the element itself
            // takes focus, so that the key has its target when it is posted.
            VELMORA_TRY_VOID(ensure_element_visible(view, *selector, index));
            if (auto focused = from_step(view.platform().focus_for_input()); !focused)
                return focused;
            if (auto focused = focus_helper_element(view, *selector, index); !focused)
                return focused;
        }
        if (auto focused = from_step(view.platform().focus_for_input()); !focused)
            return focused;
        // Named keys are looked up first, and what is not among them may still be a single
        // character.
        if (auto native = input_scripts::native_key(key))
            return from_step(view.platform().post_key(native->keyval, native->characters, guard));
        // Counts characters, not bytes, so "é" passes although it takes two bytes in UTF-8. It is
        // posted with key value 0 and the text itself; longer unknown names fall through to the
        // error.
        if (base::utf8_character_count(key) == 1)
            return from_step(view.platform().post_key(0, key, guard));
        return std::unexpected(WebViewInputError::input_unsupported("unsupported macOS key name"));
    });
}

Async<InputResult> WebView::scroll(double dx, double dy, InputGuard guard)
{
    return run_sequence(shared_from_this(), [=](WebView& view) -> InputResult {
        if (!window_attached(view)) {
            VELMORA_TRY_VOID(refuse_script_input(guard, "scroll"));
            return run_js_action(view, input_scripts::scroll_via_js(std::nullopt, dx, dy));
        }
        if (auto focused = from_step(view.platform().focus_for_input()); !focused)
            return focused;
        // The guard travels with the posted scroll, so it is checked after the frames waited for
        // beforehand.
        return post_scroll_at(view, dx, dy, guard);
    });
}

Async<InputResult> WebView::scroll_to(std::string const& selector, std::optional<std::int64_t> index)
{
    return run_sequence(shared_from_this(), [=](WebView& view) -> InputResult {
        if (!window_attached(view))
            return run_js_action(view, input_scripts::scroll_to_via_js(selector, index.value_or(0)));
        // An element that is already visible is not scrolled at all.
        VELMORA_TRY_VOID(ensure_element_visible(view, selector, index));
        return {};
    });
}

Async<InputResult> WebView::type_text(std::string const& selector, std::optional<std::int64_t> index, std::string const& text,
    bool replace)
{
    return run_sequence(shared_from_this(), [=](WebView& view) -> InputResult {
        if (!window_attached(view))
            return run_js_action(view, input_scripts::type_via_js(selector, index.value_or(0), text, replace));
        auto element = ensure_element_visible(view, selector, index);
        VELMORA_TRY_VOID(element);
        // Tested before the click, so an element that cannot take text is not clicked by mistake.
        if (!element->editable)
            return std::unexpected(WebViewInputError::element_not_interactable("Element is not editable: " + selector));
        if (auto focused = from_step(view.platform().focus_for_input()); !focused)
            return focused;
        // The click uses the centre measured by the last visibility check and places the caret;
        // the edit commands below name no element and act on what it focused.
        if (auto clicked = from_step(view.platform().post_click(element->center_x, element->center_y)); !clicked)
            return clicked;
        // One frame and a short pause let the page handle the click before text is edited.
        if (auto framed = run_input_script(view, input_scripts::animation_frames_script(1)); !framed)
            return framed;
        std::this_thread::sleep_for(32ms);
        if (replace) {
            // Selecting comes first so that the one deletion removes the whole content.
            if (auto done = run_input_script(view, input_scripts::edit_command_body("SelectAll", "")); !done)
                return done;
            if (auto done = run_input_script(view, input_scripts::edit_command_body("DeleteBackward", "")); !done)
                return done;
            std::this_thread::sleep_for(16ms);
        }
        // Empty text needs no insertion: with replace the field is left cleared, without it the
        // call amounts to a click.
        if (!text.empty())
            return run_input_script(view, input_scripts::edit_command_body("InsertText", text));
        return {};
    });
}

}
