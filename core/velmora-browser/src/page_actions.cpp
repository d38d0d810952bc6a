/*
 * Carries out actions on a browser tab's page, such as clicking, typing, dragging, ticking or
 * attaching files. Most actions go the same way: the tab is readied for input, wait_actionable
 * probes the element until it can take the action and has stopped moving, and a page_call then
 * acts on the ref that the probe returned. The expect value of an approved action travels with
 * both the probe and the act, so the page can check it each time. perform wraps this with an
 * optional wait for navigation and a snapshot of the page afterwards. The one piece of shared
 * state is the host's upload policy, kept behind a mutex.
 */
#include <velmora/base/text/strings.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tab_operations.h>

#include "automation_wait.h"

#include <velmora/base/text/base64.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>
#include <velmora/json/decode.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <sys/stat.h>

namespace velmora::browser::page {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// A negative duration becomes 0, since a plain cast to unsigned would turn it into a huge number.
std::uint64_t whole_ms(milliseconds duration) { return static_cast<std::uint64_t>(std::max<std::int64_t>(0, duration.count())); }

json::Value args_with(ElementTarget const& target, json::Value extra = json::Value::object())
{
    json::Value args = json::Value::object();
    args["target"] = target.to_json();
    // Copied after the target, so a "target" key in extra would replace the one set above.
    for (auto const& [key, value] : extra.items())
        args[key] = value;
    return args;
}

// The args of an op that acts, with what the action was approved on for the page to check.
json::Value approved(json::Value args, ActionOptions const& options)
{
    // Without an approval the key is left out altogether, and the page gets nothing to compare.
    if (!options.expect.is_null())
        args["expect"] = options.expect;
    return args;
}

json::Value base_result(std::string const& ref)
{
    json::Value out = json::Value::object();
    out["ref"] = ref;
    return out;
}

// False for errors that are not of the Action kind, so action_kind is read just where it applies.
bool is_action_kind(BrowserAutomationError const& error, std::initializer_list<std::string_view> kinds)
{
    if (error.kind() != BrowserAutomationError::Kind::Action)
        return false;
    return std::ranges::find(kinds, std::string_view(error.action_kind())) != kinds.end();
}

// An empty string stands for an unknown generation; finish then leaves the key out of the result.
std::string generation_of(json::Value const& value)
{
    if (value.is_object() && value.contains("generation") && value["generation"].is_string())
        return value["generation"].get<std::string>();
    return {};
}

struct InputFilePolicySlot {
    std::mutex mutex;
    InputFilePolicy policy;
};
InputFilePolicySlot& input_file_policy_slot()
{
    // Allocated once and not freed, so threads still running while statics are destroyed at exit
    // can go on using the slot.
    static auto* slot = new InputFilePolicySlot;
    return *slot;
}

Result<json::Value> finish(json::Value result, std::string const& generation)
{
    if (!generation.empty())
        result["generation"] = generation;
    return result;
}

// Adds a snapshot of the page as it stands after the action. The generation in the result is the
// baseline, and comparing it with the one read afterwards tells whether the page is still the same
// document.
Result<json::Value> with_page_change(json::Value result, std::string const& tab_id, AfterAction after)
{
    if (after == AfterAction::None)
        return result;
    auto const baseline = generation_of(result);
    std::optional<std::string> current;
    // Up to 20 rounds of settling and asking for metrics. The first metrics answer ends the loop,
    // with or without a generation in it. The settle call's own result is ignored, as it serves to
    // let the page go quiet.
    for (int attempt = 0; attempt < 20; ++attempt) {
        json::Value settle = json::Value::object();
        settle["quiet_ms"] = 150;
        settle["max_ms"] = 2000;
        (void)page_call(tab_id, "settle", settle);
        auto metrics = page_call(tab_id, "metrics", json::Value::object());
        if (metrics) {
            auto generation = generation_of(*metrics);
            if (!generation.empty())
                current = generation;
            break;
        }
        // A page that answers nothing (busy, or gone with the quitting application) would hold
        // the exit's join for every retry's two evaluations.
        if (!base::pause_unless_host_shuts_down(milliseconds(100)))
            return std::unexpected(action_error("cancelled", "the application is quitting"));
    }
    bool const unchanged = current && *current == baseline;
    SnapshotOptions options;
    // A diff refers to the last snapshot, so it is asked for when the same generation was read
    // back; otherwise a full snapshot is taken and marked as navigated.
    if (after == AfterAction::Diff && unchanged)
        options.since = "last";
    auto snap = VELMORA_TRY(snapshot(tab_id, options));
    if (!unchanged && snap.is_object())
        (snap)["navigated"] = true;
    if (result.is_object())
        result["snapshot"] = std::move(snap);
    return result;
}

// Acts on the ref and point from the probe rather than on the target passed in, so the click goes
// to the very element that was found still and clickable.
Result<json::Value> click(std::uint32_t click_count, PointerButton button, std::string const& tab_id, ElementTarget const& target,
    ActionOptions const& options)
{
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    auto probe = VELMORA_TRY(wait_actionable(options.timeout, tab_id, target, Check::Click, options.expect));
    // The page's own click, in the evaluation that checks what was approved: the web view
    // offers no pointer of its own here.
    json::Value extra = json::Value::object();
    extra["point"] = { { "x", probe.point.x }, { "y", probe.point.y } };
    extra["button"] = button == PointerButton::Right ? "right" : button == PointerButton::Middle ? "middle" : "left";
    // A count of 0 is sent as 1.
    extra["click_count"] = std::max<std::uint32_t>(1, click_count);
    VELMORA_TRY_VOID(page_call(tab_id, "click", approved(args_with(ElementTarget::by_ref(probe.ref), extra), options)));
    auto result = base_result(probe.ref);
    result["trusted"] = false;
    return finish(std::move(result), probe.generation);
}

struct CheckState {
    std::string ref;
    bool checked = false;
    bool radio = false;
};

// Reads the control's state in one call, without waiting. Both ref and checked must be in the
// answer, while radio may be absent and then stays false.
Result<CheckState> check_state(std::string const& tab_id, ElementTarget const& target)
{
    auto answer = VELMORA_TRY(page_call(tab_id, "check_target", args_with(target)));
    CheckState state;
    json::RecordReader record(answer, "struct CheckState");
    record.required("ref", state.ref);
    record.required("checked", state.checked);
    record.defaulted("radio", state.radio);
    if (auto read = record.finish(); !read)
        return std::unexpected(action_error("failed", "bad check state: " + read.error().text()));
    return state;
}

// Brings a checkbox or radio button to the wanted state: reads it, clicks if it differs, then
// reads it again to confirm. A control already in that state is not clicked and comes back with
// changed set to false.
Result<json::Value> set_checked(std::string const& tab_id, SetChecked const& action, ActionOptions const& options)
{
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    auto const start = Clock::now();
    auto state = check_state(tab_id, action.target);
    // Waits just for an element that is not there yet; other errors end the loop and are returned
    // below. With a timeout of zero the state is read once.
    while (!state && is_action_kind(state.error(), { "not_found" }) && Clock::now() - start < options.timeout) {
        if (!base::pause_unless_host_shuts_down(milliseconds(50)))
            return std::unexpected(action_error("cancelled", "the application is quitting"));
        state = check_state(tab_id, action.target);
    }
    VELMORA_TRY_VOID(state);
    auto result = base_result(state->ref);
    auto const control = ElementTarget::by_ref(state->ref);
    if (state->checked == action.checked) {
        result["checked"] = action.checked;
        result["changed"] = false;
        auto metrics = page_call(tab_id, "metrics", json::Value::object());
        // The generation is extra information here: if metrics fails the action still succeeds,
        // and finish omits the key.
        return finish(std::move(result), metrics ? generation_of(*metrics) : std::string());
    }
    if (state->radio && !action.checked)
        return std::unexpected(usage("a radio button cannot be unchecked; check another one in its group"));
    // The click gets what the search left over. With a timeout of 5000 ms and 1200 ms spent, 3800
    // ms remain, and an overrun gives 0 rather than a negative wait.
    auto const remaining = std::max(milliseconds(0), options.timeout - std::chrono::duration_cast<milliseconds>(Clock::now() - start));
    // The press may land on a label of the control; the page checks the element the call named,
    // as the person read it, in the turn that presses, and in the probe before it.
    auto expect = options.expect;
    if (expect.is_object() && expect.contains("role"))
        expect["named"] = action.target.to_json();
    ElementTarget chosen = control;
    json::Value probe_args = args_with(control);
    probe_args["action"] = "click";
    if (!expect.is_null())
        probe_args["expect"] = expect;
    // One probe without waiting, made to choose what to click. Errors other than stale and
    // not_visible are passed over here, because click runs its own wait and will meet them again.
    auto probed = page_call(tab_id, "probe", probe_args);
    if (!probed && is_action_kind(probed.error(), { "stale" }))
        return std::unexpected(std::move(probed).error());
    // Styled checkboxes often hide the real input and show its label, so an invisible control is
    // pressed through its label when the page can name one. Without a label the control itself
    // stays chosen.
    if (!probed && is_action_kind(probed.error(), { "not_visible" })) {
        auto label = page_call(tab_id, "label_for", args_with(control));
        if (label && label->contains("label") && (*label)["label"].is_string())
            chosen = ElementTarget::by_ref((*label)["label"].get<std::string>());
    }
    auto clicked = click(1, PointerButton::Left, tab_id, chosen, ActionOptions { remaining, AfterAction::None, std::move(expect) });
    VELMORA_TRY_VOID(clicked);
    // Reads the control and not the label that may have been pressed, because the control carries
    // the state.
    auto after = VELMORA_TRY(check_state(tab_id, control));
    // A page handler can cancel or undo the change, so a click that went through does not prove
    // success.
    if (after.checked != action.checked) {
        json::Value details = json::Value::object();
        details["ref"] = state->ref;
        details["checked"] = after.checked;
        return std::unexpected(action_error("failed", "clicking did not change the checked state", std::move(details)));
    }
    result["checked"] = action.checked;
    result["changed"] = true;
    result["trusted"] = (*clicked)["trusted"];
    auto metrics = page_call(tab_id, "metrics", json::Value::object());
    return finish(std::move(result), metrics ? generation_of(*metrics) : std::string());
}

// Checks and reads the whole list of files first and calls the page after that, so one refused
// path means that no file is attached.
Result<json::Value> set_input_files(std::string const& tab_id, SetInputFiles const& action, ActionOptions const& options)
{
    InputFilePolicy policy;
    {
        auto& slot = input_file_policy_slot();
        std::lock_guard lock(slot.mutex);
        // Copied so that the host's callback runs without the mutex and may take its time.
        policy = slot.policy;
    }
    // No policy means no uploads: the host has to install one through set_input_file_policy first.
    if (!policy) {
        json::Value details = json::Value::object();
        details["paths"] = action.paths;
        return std::unexpected(action_error("permission", "the host has not allowed file uploads", std::move(details)));
    }
    constexpr std::uintmax_t LIMIT = 20u * 1024u * 1024u;
    std::uintmax_t total = 0;
    json::Value records = json::Value::array();
    for (auto const& path_text : action.paths) {
        auto path_details = [&] {
            json::Value details = json::Value::object();
            details["path"] = path_text;
            return details;
        };
        if (path_text.empty() || path_text.front() != '/')
            return std::unexpected(usage(fmt::format("file path must be absolute: {}", path_text)));
        std::filesystem::path const path(path_text);
        std::error_code error;
        auto const status = std::filesystem::status(path, error);
        if (error || status.type() == std::filesystem::file_type::not_found)
            return std::unexpected(action_error("not_found",
                fmt::format("cannot read {}: {}", path_text, (error ? error : std::make_error_code(std::errc::no_such_file_or_directory)).message()),
                path_details()));
        if (!std::filesystem::is_regular_file(status))
            return std::unexpected(usage(fmt::format("not a file: {}", path_text)));
        auto canonical = std::filesystem::canonical(path, error);
        if (error)
            canonical = path;
        if (!policy(canonical))
            return std::unexpected(action_error("permission", fmt::format("the host does not allow uploading {}", path_text), path_details()));
        // The limit covers the files together and is checked before this one is read. Two files of
        // 12 MiB each pass on the first and fail on the second at 24 MiB; exactly 20 MiB is
        // accepted.
        total += std::filesystem::file_size(path, error);
        if (total > LIMIT)
            return std::unexpected(usage("files exceed 20 MiB in total"));
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        // Looks at in and not at bytes: inserting an empty file sets the fail bit on bytes, so an
        // empty file is not taken for a failed read.
        if (!in && !in.eof())
            return std::unexpected(action_error("failed", fmt::format("cannot read {}: read failed", path_text), path_details()));
        json::Value record = json::Value::object();
        record["name"] = path.filename().string();
        record["mime"] = std::string(upload_mime(path));
        record["base64"] = base::base64_encode(bytes.str(), base::Base64Alphabet::standard, true);
        struct stat info {};
        // Milliseconds since the epoch: 12 s and 345678901 ns give 12345. A failed stat or a time
        // before 1970 is sent as null.
        if (::stat(path.c_str(), &info) == 0 && info.st_mtim.tv_sec >= 0)
            record["last_modified"] = static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
        else
            record["last_modified"] = nullptr;
        records.push_back(std::move(record));
    }
    json::Value extra = json::Value::object();
    extra["files"] = records;
    auto const start = Clock::now();
    auto const args = approved(args_with(action.target, extra), options);
    auto answer = page_call(tab_id, "set_files", args);
    // Built once and sent again as it is. The repeat happens on not_found, when the page had no
    // element to give the files to, so files are not attached twice.
    while (!answer && is_action_kind(answer.error(), { "not_found" }) && Clock::now() - start < options.timeout) {
        if (!base::pause_unless_host_shuts_down(milliseconds(50)))
            return std::unexpected(action_error("cancelled", "the application is quitting"));
        answer = page_call(tab_id, "set_files", args);
    }
    VELMORA_TRY_VOID(answer);
    json::Value result = json::Value::object();
    result["files"] = answer->value("files", json::Value::array());
    return finish(std::move(result), generation_of(*answer));
}

// The tab made ready for input, then the element once it can take the action.
Result<Probe> ready_for_input(
    std::string const& tab_id, ElementTarget const& target, Check check, ActionOptions const& options)
{
    // The tab comes first because the probe measures the page as it is then laid out.
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    return wait_actionable(options.timeout, tab_id, target, check, options.expect);
}

// Moves the pointer over the element: the page's own hover, in the evaluation that checks what
// was approved.
Result<json::Value> hover_over(std::string const& tab_id, Hover const& a, ActionOptions const& options)
{
    auto probe = VELMORA_TRY(ready_for_input(tab_id, a.target, Check::Hover, options));
    VELMORA_TRY_VOID(page_call(tab_id, "hover", approved(args_with(ElementTarget::by_ref(probe.ref)), options)));
    auto result = base_result(probe.ref);
    result["trusted"] = false;
    return finish(std::move(result), probe.generation);
}

// What the probe of a drag's target checks: the document the drag was approved on, and the
// target the person read; its name is checked by the drag itself.
json::Value drop_expect(json::Value const& expect)
{
    // Without a "to" object there is nothing about the target to swap in, and the probe checks the
    // expectation as given.
    if (!expect.is_object() || !expect.contains("to") || !expect["to"].is_object())
        return expect;
    auto out = expect;
    // The source's fields go before the target's are merged in, or one that "to" lacks would keep
    // the source's value. From role "button", name "A" and a "to" with role "list", the outcome is
    // role "list" and drop true, with no name.
    for (auto const* key : { "to", "named", "control", "role", "name", "node" })
        out.erase(key);
    out.update(expect["to"]);
    out["drop"] = true;
    return out;
}

// Drags the element onto another: the page's own drag, in the evaluation that checks both.
Result<json::Value> drag_onto(std::string const& tab_id, Drag const& a, ActionOptions const& options)
{
    auto source = VELMORA_TRY(ready_for_input(tab_id, a.target, Check::Drag, options));
    auto destination = VELMORA_TRY(wait_actionable(options.timeout, tab_id, a.to, Check::ScrollTo, drop_expect(options.expect)));
    // The source is probed a second time, by its ref, because probing the destination scrolls it
    // into view and may move the source. Each of the three waits has the full timeout to itself.
    auto again = VELMORA_TRY(wait_actionable(options.timeout, tab_id, ElementTarget::by_ref(source.ref), Check::Drag, options.expect));
    json::Value extra = json::Value::object();
    extra["to"] = ElementTarget::by_ref(destination.ref).to_json();
    // Sends the unreduced expectation, "to" included, so the page can check both ends of the drag.
    VELMORA_TRY_VOID(page_call(tab_id, "drag", approved(args_with(ElementTarget::by_ref(again.ref), extra), options)));
    auto result = base_result(again.ref);
    result["to"] = destination.ref;
    result["trusted"] = false;
    return finish(std::move(result), again.generation);
}

// Sets the field's value at once.
Result<json::Value> fill_in(std::string const& tab_id, Fill const& a, ActionOptions const& options)
{
    auto probe = VELMORA_TRY(ready_for_input(tab_id, a.target, Check::Fill, options));
    json::Value extra = json::Value::object();
    extra["value"] = a.value;
    auto answer = VELMORA_TRY(page_call(tab_id, "fill", approved(args_with(ElementTarget::by_ref(probe.ref), extra), options)));
    auto result = base_result(probe.ref);
    // The page's reading of the field, which can differ from the value sent when the page
    // reformats input.
    if (answer.contains("value"))
        result["value"] = answer["value"];
    return finish(std::move(result), probe.generation);
}

// Types the text into the element after focusing it (clearing it first when asked): the page's
// own typing, in the evaluation that checks what was approved.
Result<json::Value> type_into(std::string const& tab_id, Type const& a, ActionOptions const& options)
{
    auto probe = VELMORA_TRY(ready_for_input(tab_id, a.target, Check::Type, options));
    auto const by_ref = ElementTarget::by_ref(probe.ref);
    json::Value focus = json::Value::object();
    focus["clear"] = a.clear;
    VELMORA_TRY_VOID(page_call(tab_id, "focus_for_typing", approved(args_with(by_ref, focus), options)));
    auto result = base_result(probe.ref);
    json::Value extra = json::Value::object();
    extra["text"] = a.text;
    // Clearing was done by focus_for_typing, so the typing step is told not to clear.
    extra["clear"] = false;
    auto typed = VELMORA_TRY(page_call(tab_id, "type", approved(args_with(by_ref, extra), options)));
    if (typed.contains("value"))
        result["value"] = typed["value"];
    result["trusted"] = false;
    return finish(std::move(result), probe.generation);
}

// Presses a key in the view, after focusing the element when one is named.
Result<json::Value> press_key(std::string const& tab_id, Press const& a, ActionOptions const& options)
{
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    json::Value result = json::Value::object();
    std::string generation;
    if (a.target) {
        auto probe = VELMORA_TRY(wait_actionable(options.timeout, tab_id, *a.target, Check::Press, options.expect));
        VELMORA_TRY_VOID(page_call(tab_id, "focus", approved(args_with(ElementTarget::by_ref(probe.ref)), options)));
        result = base_result(probe.ref);
        generation = probe.generation;
    } else if (options.after != AfterAction::None) {
        if (auto metrics = page_call(tab_id, "metrics", json::Value::object()))
            generation = generation_of(*metrics);
    }
    // Readied again, because waiting for the element may have taken up to the whole timeout since
    // the first time.
    VELMORA_TRY_VOID(automation::prepare_browser_tab_for_input(tab_id));
    auto view = VELMORA_TRY(automation::browser_tab_webview(tab_id));
    // Approved, the key goes only in the main-loop turn that finds the tab still as approved:
    // the element's focus above was checked by the page, the key is sent by the view.
    auto const approved = approved_tab(options.expect);
    // approved is the local optional here and hides the helper function of that name. Without an
    // approval an empty guard is passed, and the key goes to whatever page the tab shows.
    auto pressed = automation::await_answer(
        view->press(a.key, std::nullopt, std::nullopt, approved ? approved_input(tab_id, *approved) : webview::InputGuard {}));
    // The outer layer is empty when no answer came, which is reported as a destroyed view; the
    // inner one holds the view's own input error.
    if (!pressed)
        return std::unexpected(BrowserAutomationError::input(webview::WebViewInputError::webview_destroyed()));
    // Turned into a stale action error, the kind that the other actions get from the page when an
    // approval no longer fits.
    if (!*pressed && pressed->error().kind() == webview::WebViewInputError::Kind::NavigationChanged)
        return std::unexpected(action_error("stale", "the tab shows another page now than the one the key press was approved on",
            json::Value { { "reason", "elsewhere" } }));
    if (!*pressed)
        return std::unexpected(BrowserAutomationError::input(pressed->error()));
    return finish(std::move(result), generation);
}

// Scrolls the element into view: the probe does, and checks an approved one in the evaluation
// that scrolls.
Result<json::Value> scroll_to(std::string const& tab_id, ScrollTo const& a, ActionOptions const& options)
{
    // The tab is not readied for input, since the scrolling is done by the page's script.
    auto probe = VELMORA_TRY(wait_actionable(options.timeout, tab_id, a.target, Check::ScrollTo, options.expect));
    auto result = base_result(probe.ref);
    result["rect"] = { { "x", probe.rect.x }, { "y", probe.rect.y }, { "width", probe.rect.width },
        { "height", probe.rect.height } };
    return finish(std::move(result), probe.generation);
}

// Selects the options of a select element.
Result<json::Value> select_options(std::string const& tab_id, SelectOptions const& a, ActionOptions const& options)
{
    // Refused before the page is touched, so an empty list cannot be mistaken for a request to
    // clear the selection.
    if (a.options.empty())
        return std::unexpected(usage("pass at least one option"));
    auto probe = VELMORA_TRY(ready_for_input(tab_id, a.target, Check::Select, options));
    json::Value extra = json::Value::object();
    extra["options"] = json::Value::array();
    for (auto const& choice : a.options)
        extra["options"].push_back(choice.to_json());
    auto answer = VELMORA_TRY(page_call(tab_id, "select_option", approved(args_with(ElementTarget::by_ref(probe.ref), extra), options)));
    auto result = base_result(probe.ref);
    result["selected"] = answer.value("selected", json::Value::array());
    return finish(std::move(result), probe.generation);
}

// Picks the handler by the type held in the variant. The last branch takes SetInputFiles without
// naming it, so a new alternative needs its own branch above it.
Result<json::Value> run_action(std::string const& tab_id, PageAction const& action, ActionOptions const& options)
{
    return std::visit(
        [&](auto const& a) -> Result<json::Value> {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, Click>)
                return click(a.click_count, a.button, tab_id, a.target, options);
            else if constexpr (std::is_same_v<A, Hover>)
                return hover_over(tab_id, a, options);
            else if constexpr (std::is_same_v<A, Drag>)
                return drag_onto(tab_id, a, options);
            else if constexpr (std::is_same_v<A, Fill>)
                return fill_in(tab_id, a, options);
            else if constexpr (std::is_same_v<A, Type>)
                return type_into(tab_id, a, options);
            else if constexpr (std::is_same_v<A, Press>)
                return press_key(tab_id, a, options);
            else if constexpr (std::is_same_v<A, ScrollTo>)
                return scroll_to(tab_id, a, options);
            else if constexpr (std::is_same_v<A, SelectOptions>)
                return select_options(tab_id, a, options);
            else if constexpr (std::is_same_v<A, SetChecked>)
                return set_checked(tab_id, a, options);
            else
                return set_input_files(tab_id, a, options);
        },
        action);
}

}

// The value indexes the table, so the names must stay in the order of the Check enumerators. The
// words are also what the page's probe receives as "action".
std::string_view check_name(Check check)
{
    static constexpr std::string_view NAMES[] = { "click", "hover", "drag", "fill", "type", "press", "select", "scroll_to" };
    return NAMES[static_cast<std::size_t>(check)];
}

namespace {
json::Result decode_rect(json::Value const& value, Rect& out)
{
    json::RecordReader record(value, "struct Rect");
    record.required("x", out.x);
    record.required("y", out.y);
    record.required("width", out.width);
    record.required("height", out.height);
    return record.finish();
}
json::Result decode_point(json::Value const& value, Point& out)
{
    json::RecordReader record(value, "struct Point");
    record.required("x", out.x);
    record.required("y", out.y);
    return record.finish();
}
}

// The ref, rect and point must be there, as the actions depend on them. generation and draggable
// may be missing and keep their defaults.
json::Result decode(json::Value const& value, Probe& out)
{
    json::RecordReader record(value, "struct Probe");
    record.required("ref", out.ref);
    record.required("rect", out.rect, decode_rect);
    record.required("point", out.point, decode_point);
    record.defaulted("generation", out.generation);
    record.defaulted("draggable", out.draggable);
    return record.finish();
}

// Probes until two successive answers report the same rectangle, which is taken to mean the
// element has come to rest. If y reads 100, 140, 140, the third probe is returned. Errors that
// waiting may cure are retried up to the timeout, while the others are returned at once.
Result<Probe> wait_actionable(std::chrono::milliseconds timeout, std::string const& tab_id, ElementTarget const& target,
    Check check, json::Value const& expect)
{
    auto const start = Clock::now();
    std::optional<Rect> last_rect;
    std::optional<BrowserAutomationError> last_error;
    json::Value args = args_with(target);
    args["action"] = std::string(check_name(check));
    if (!expect.is_null())
        args["expect"] = expect;
    // An empty optional means keep waiting; a value, whether probe or error, is final.
    auto probe_once = [&]() -> std::optional<Result<Probe>> {
        auto answer = page_call(tab_id, "probe", args);
        if (!answer) {
            auto const& error = answer.error();
            // Waiting does not help with these: errors from outside the page action, a stale
            // approval or ref, wrong usage, or an outright failure. Kinds such as not_found and
            // not_visible fall through to a retry.
            if (error.kind() != BrowserAutomationError::Kind::Action
                || is_action_kind(error, { "stale", "stale_ref", "usage", "unsupported", "failed" }))
                return Result<Probe>(std::unexpected(error));
            last_error = error;
            // Forgets the rectangle, so the two that must match come from probes with no failure
            // between them.
            last_rect.reset();
            return std::nullopt;
        }
        Probe probe;
        if (auto read = decode(*answer, probe); !read)
            return Result<Probe>(std::unexpected(action_error("failed", "bad probe result: " + read.error().text())));
        if (last_rect && *last_rect == probe.rect)
            return Result<Probe>(std::move(probe));
        last_rect = probe.rect;
        // The element answered again, so a timeout from here on is blamed on movement and not on
        // an error already overcome.
        last_error.reset();
        return std::nullopt;
    };
    for (;;) {
        if (auto done = probe_once())
            return std::move(*done);
        auto const elapsed = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
        if (elapsed < timeout) {
            // A shorter pause once a rectangle is known, because just the confirming probe is left
            // to make.
            auto const interval = last_rect ? milliseconds(30) : milliseconds(50);
            // Cut to the time left so the wait does not overshoot: with 20 ms remaining it sleeps
            // 20 ms and not 30.
            if (!base::pause_unless_host_shuts_down(std::min(interval, timeout - elapsed)))
                return std::unexpected(action_error("cancelled", "the application is quitting"));
            continue;
        }
        // At the deadline an element seen once gets one more probe to confirm it. That lets a
        // timeout of 0 succeed for an element at rest, with two probes back to back.
        if (last_rect)
            if (auto done = probe_once())
                return std::move(*done);
        auto const ms = whole_ms(timeout);
        if (last_error) {
            // Keeps the kind of the last error, so a caller can still tell not_found from
            // not_visible, and adds that time ran out.
            auto error = *last_error;
            error.set_action_message(fmt::format("{} (waited {}ms)", last_error->detail(), ms));
            error.action_details()["timed_out"] = true;
            error.action_details()["timeout_ms"] = ms;
            return std::unexpected(std::move(error));
        }
        json::Value details = json::Value::object();
        details["timeout_ms"] = ms;
        return std::unexpected(action_error("timeout", fmt::format("element did not stop moving within {}ms", ms), std::move(details)));
    }
}

// The counterpart of decode below: plain text becomes a bare string, and the other kinds become an
// object with one key, such as an index of 2 under "index".
json::Value OptionChoice::to_json() const
{
    switch (kind) {
    case Kind::Text: return json::Value(text);
    case Kind::Value: return json::Value { { "value", text } };
    case Kind::Label: return json::Value { { "label", text } };
    case Kind::Index: return json::Value { { "index", index } };
    }
    // Reached if kind holds none of the four enumerators.
    return nullptr;
}

json::Result decode(json::Value const& value, OptionChoice& out)
{
    if (value.is_string()) {
        out = { OptionChoice::Kind::Text, value.get<std::string>(), 0 };
        return {};
    }
    if (value.is_object()) {
        // Tried in the order value, label, index, and the first usable key wins: an object with
        // both a string value and a label becomes Value. A value that is not a string is passed
        // over, and label is tried next.
        if (value.contains("value") && value["value"].is_string()) {
            out = { OptionChoice::Kind::Value, value["value"].get<std::string>(), 0 };
            return {};
        }
        if (value.contains("label") && value["label"].is_string()) {
            out = { OptionChoice::Kind::Label, value["label"].get<std::string>(), 0 };
            return {};
        }
        std::uint32_t index = 0;
        // Needs to decode as a 32-bit unsigned number; otherwise the object matches nothing and
        // the error below is returned.
        if (value.contains("index") && json::decode(value["index"], index)) {
            out = { OptionChoice::Kind::Index, {}, index };
            return {};
        }
    }
    return std::unexpected(json::Error { "data did not match any variant of untagged enum OptionChoice", std::nullopt });
}

// Runs the action, then the navigation wait if one is asked for, then the page change report. An
// error from the later steps is returned even though the action has been carried out, so a failure
// does not mean the page is untouched.
Result<ActionOutcome> perform(std::string const& tab_id, PageAction const& action, ActionOptions const& options,
    std::optional<NavigationWait> navigation)
{
    // The outer optional tells whether the URL was read, the inner one whether the tab had a URL
    // at all.
    std::optional<std::optional<std::string>> start_url;
    if (navigation) {
        // Read before the action, because a fast navigation could already have changed it by the
        // time the action returns.
        auto url = VELMORA_TRY(current_url(tab_id));
        start_url = url;
    }
    auto result = run_action(tab_id, action, ActionOptions { options.timeout, AfterAction::None, options.expect });
    VELMORA_TRY_VOID(result);
    ActionOutcome outcome;
    if (navigation && start_url) {
        BrowserWaitCondition condition;
        condition.kind = BrowserWaitCondition::Kind::Navigation;
        condition.initial_url = *start_url;
        condition.wait_until_complete = navigation->complete;
        // The wait gets the full timeout again, regardless of how much the action used.
        auto waited = VELMORA_TRY(wait(tab_id, condition, options.timeout));
        outcome.navigation = std::move(waited);
    }
    // Comes after the navigation wait, so the snapshot shows the page that was arrived at.
    auto changed = VELMORA_TRY(with_page_change(std::move(*result), tab_id, options.after));
    outcome.result = std::move(changed);
    return outcome;
}

// The first policy stays: later calls get false and change nothing. Passing an empty policy
// returns true but leaves the slot open for a real one.
bool set_input_file_policy(InputFilePolicy policy)
{
    auto& slot = input_file_policy_slot();
    std::lock_guard lock(slot.mutex);
    if (slot.policy)
        return false;
    slot.policy = std::move(policy);
    return true;
}

std::string_view upload_mime(std::filesystem::path const& path)
{
    auto extension = path.extension().string();
    // extension() includes the dot, which the table lacks. "PHOTO.JPG" becomes "jpg" and gives
    // image/jpeg, while "a.tar.gz" yields "gz", which is not listed.
    if (!extension.empty())
        extension.erase(0, 1);
    extension = base::to_ascii_lower(extension);
    static constexpr std::pair<std::string_view, std::string_view> TABLE[] = {
        { "png", "image/png" }, { "jpg", "image/jpeg" }, { "jpeg", "image/jpeg" }, { "gif", "image/gif" },
        { "webp", "image/webp" }, { "svg", "image/svg+xml" }, { "heic", "image/heic" }, { "pdf", "application/pdf" },
        { "txt", "text/plain" }, { "csv", "text/csv" }, { "json", "application/json" }, { "html", "text/html" },
        { "htm", "text/html" }, { "zip", "application/zip" }, { "mp4", "video/mp4" }, { "mov", "video/quicktime" },
        { "mp3", "audio/mpeg" }, { "wav", "audio/wav" }, { "doc", "application/msword" },
        { "docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document" },
        { "xls", "application/vnd.ms-excel" }, { "xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet" },
    };
    for (auto const& [ext, mime] : TABLE)
        if (ext == extension)
            return mime;
    // An unknown or missing extension gives an empty type, and set_input_files sends the file on
    // with that.
    return "";
}

}
