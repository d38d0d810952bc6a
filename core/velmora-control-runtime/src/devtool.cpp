/*
 * Finds an app and one of its pages, then inspects, drives, evaluates, navigates or restarts it,
 * turning failures into control errors. The input functions share one path: resolve the target,
 * start the web view call, await its answer, and fold a vanished view and a failed call into one
 * kind of error. The waits that poll here re-read page state about every 50 ms against a
 * steady-clock deadline and stop early when the host is shutting down. Page reports go through
 * dev_page_info, which prefers the runtime's own page record and falls back to the live page.
 * Restarting needs a bundle sync callback installed beforehand, since it runs that before touching
 * the app.
 */
#include "devtool.h"

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/manager/nyapps.h>
#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/manager/runtime_info.h>
#include <velmora/nyapp/manager/runtime_ops_impl.h>
#include <velmora/nyapp/pages/page.h>
#include <velmora/nyapp/pages/page_host.h>
#include <velmora/nyapp/routes/page_automation.h>
#include <velmora/nyapp/routes/runner_device.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <mutex>

namespace velmora::control_runtime {

namespace {
// The sync callback together with the mutex that guards it. Take the lock before reading or
// replacing the callback.
struct BundleSyncSlot {
    std::mutex lock;
    DevBundleSync sync;
};
BundleSyncSlot& bundle_sync_slot()
{
    // Built on the first call, which the language makes thread-safe, and never deleted, so code
    // running during static destruction still finds a live mutex.
    static auto* slot = new BundleSyncSlot;
    return *slot;
}
}

// A later install replaces the earlier callback. Installing an empty one brings back the state in
// which sync_dev_bundle fails.
void install_dev_bundle_sync(DevBundleSync sync)
{
    auto& slot = bundle_sync_slot();
    std::lock_guard guard(slot.lock);
    slot.sync = std::move(sync);
}

}

namespace velmora::control_runtime::devtool {

namespace {

using Clock = std::chrono::steady_clock;
using ny::NyApp;
using ny::NyApps;
using ny::pages::Page;

// The raw manager pointer is only borrowed for this call; the object it comes from lives until the
// full expression ends.
ny::NyAppRuntimeInfo app_info(NyApp& app) { return ny::runtime_info(app, ny::registry_manager().get()); }

// Absent text becomes JSON null, not a missing key, so readers can tell "no value" from an empty
// string, which stays "".
Value optional_text(std::optional<std::string> const& text) { return text ? Value(*text) : Value(nullptr); }

// The id key depends on the kind: scene_id for a scene, page_instance_id for a page, and none for
// the host. Readers have to look at kind first.
Value owner_value(ny::PageRecordOwner const& owner)
{
    Value out = Value::object();
    switch (owner.kind) {
    case ny::PageRecordOwner::Kind::Scene:
        out["kind"] = "scene";
        out["scene_id"] = owner.name;
        break;
    case ny::PageRecordOwner::Kind::Page:
        out["kind"] = "page";
        out["page_instance_id"] = owner.name;
        break;
    case ny::PageRecordOwner::Kind::Host:
        out["kind"] = "host";
        break;
    }
    return out;
}

// The double braces make a list holding one key-value pair, which becomes the object {"kind":
// "host"}, the same shape owner_value gives for a host.
Value host_owner() { return Value { { "kind", "host" } }; }

Value query_value(std::string const& text)
{
    auto parsed = velmora::json::parse_lenient<Value>(text);
    // Text that does not parse is reported as {} so that a malformed query cannot make a whole
    // page report fail. A value that does parse is passed on whatever its type.
    return parsed.is_discarded() ? Value::object() : parsed;
}

std::string_view presentation_name(ny::PagePresentation presentation)
{
    switch (presentation) {
    case ny::PagePresentation::Panel:
        return "panel";
    case ny::PagePresentation::Overlay:
        return "overlay";
    case ny::PagePresentation::Window:
        // Window shares the final return, so a value outside the named cases also comes out as
        // "window".
        break;
    }
    return "window";
}

// The selector as the time-out text quotes it.
std::string quote_selector(std::string_view text)
{
    std::string out = "\"";
    // Bytes are read as unsigned because 0x80 and above could be negative as plain char and would
    // then pass the c < 0x20 test. This way multi-byte UTF-8 text goes through unchanged.
    for (unsigned char c : text) {
        switch (c) {
        case '"':
        case '\\':
            out += '\\';
            out += static_cast<char>(c);
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\0':
            out += "\\0";
            break;
        default:
            if (c < 0x20 || c == 0x7f)
                out += fmt::format("\\u{{{:x}}}", c);
            else
                out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// The answer of a trusted input on the page's web view.
Step<std::monostate> input_result(std::optional<webview::InputResult> result)
{
    // There are two layers of failure. An empty optional means no answer came and is reported as a
    // destroyed web view; a present answer may still hold an input error.
    if (!result)
        co_return std::unexpected(command_failure(webview::WebViewInputError::webview_destroyed().display()));
    if (!*result)
        co_return std::unexpected(command_failure(result->error().display()));
    co_return std::monostate {};
}

using Resolved = std::pair<std::shared_ptr<NyApp>, std::shared_ptr<webview::WebView>>;

// resolve_nyapp with the app id ("current" when absent), then the page's web view.
std::expected<Resolved, ControlError> input_target(std::optional<std::string> const& appid, std::optional<std::string> const& page)
{
    // The app is resolved first, so when both names are wrong the caller hears about the app.
    auto app = VELMORA_TRY(command_outcome(ny::resolve_nyapp(appid.value_or("current"))));
    auto view = VELMORA_TRY(command_outcome(ny::resolve_webview(*app, page)));
    // The pair holds the app as well as the view, so both stay referenced while a caller's
    // coroutine awaits the input.
    return Resolved { std::move(app), std::move(view) };
}

// Converts an optional element index to the signed type the web view calls take; an absent index
// stays absent.
std::optional<std::int64_t> signed_index(std::optional<std::size_t> index)
{
    if (!index)
        return std::nullopt;
    // Clamped before the cast, because a larger value would turn negative: 2^63 becomes 2^63 - 1.
    return static_cast<std::int64_t>(std::min<std::size_t>(*index, static_cast<std::size_t>(INT64_MAX)));
}

// Runs a script in the page and parses its JSON answer. The app, page and script are taken by
// reference, so the caller must keep them alive until the step has finished; both callers hold
// them in their own coroutine frames and await the step there.
Step<Value> evaluate(NyApp& app, std::optional<std::string> const& page, std::string const& script,
    std::optional<Clock::time_point> deadline = std::nullopt, std::string timeout_text = {})
{
    using Text = std::expected<std::string, std::string>;
    // Capturing by reference works because this frame, which owns or can reach the captured names,
    // stays alive while it is suspended on the answer.
    std::move_only_function<void(std::move_only_function<void(Text)>)> start = [&](auto done) {
        ny::page_eval(app, page, script, std::move(done));
    };
    // Gives the time-out the shape of an ordinary failed evaluation, so it leaves through the same
    // error branch below. The text is copied in, so the callback does not depend on this frame's
    // variable.
    std::function<Text()> late = [timeout_text] { return Text(std::unexpected(timeout_text)); };
    auto waiting = external<Text>(std::move(start), deadline, std::move(late));
    auto text = co_await std::move(waiting);
    if (!text)
        co_return std::unexpected(command_failure(std::move(text).error()));
    co_return velmora::json::parse_lenient_or_throw<Value>(*text);
}

// Whether the page finished loading without being shown: onLoad sent, no onShow asked for
// or sent, the document loaded.
bool loaded_unshown(Page const& page)
{
    // One snapshot supplies all three fields, so they are compared as of the same moment.
    // nyapp_dev_restart uses this to accept a page that is loaded but does not report ready.
    auto const state = page.state_snapshot();
    return state.load_state == 2 && state.show_state == 0 && state.document_state == 2;
}

}

// Writes each key on every call, with null for absent optionals, so the shape of the object does
// not depend on the page's state.
Value NyAppDevPageInfo::to_json() const
{
    Value out = Value::object();
    out["appid"] = appid;
    out["declared"] = declared;
    out["opened"] = opened;
    out["instance_id"] = instance_id;
    out["name"] = name;
    out["path"] = path;
    out["query"] = query;
    out["current"] = current;
    out["in_stack"] = in_stack;
    // Index 0 is a real stack position, so absence has to be null and not 0.
    out["stack_index"] = stack_index ? Value(*stack_index) : Value(nullptr);
    out["owner"] = owner;
    out["presentation"] = optional_text(presentation);
    out["lifecycle"] = optional_text(lifecycle);
    out["surface_ids"] = surface_ids;
    out["ready"] = ready;
    out["webview_attached"] = webview_attached;
    out["webview_ready"] = webview_ready;
    out["webview_error"] = optional_text(webview_error);
    out["bridge_ready"] = bridge_ready;
    out["render_state"] = render_state;
    out["input_supported"] = input_supported;
    return out;
}

std::string_view as_str(NyAppDevPageWaitState state)
{
    // Indexed by the enum's numeric value, so the names must follow the enumerators in order from
    // 0. A new state needs its name here and in decode below.
    static constexpr std::string_view names[] = { "ready", "attached", "detached", "visible", "hidden", "enabled", "editable" };
    return names[static_cast<std::size_t>(state)];
}

json::Result decode(Value const& value, NyAppDevPageWaitState& out)
{
    // The same spellings in the same order as as_str; the two lists must stay equal for a state to
    // survive being written and read back.
    return json::decode_enum(value, out, { "ready", "attached", "detached", "visible", "hidden", "enabled", "editable" });
}

Value NyAppDevPageWaitResult::to_json() const
{
    Value out = Value::object();
    out["state"] = as_str(state);
    out["selector"] = optional_text(selector);
    out["page"] = page.to_json();
    // Unlike selector, which is null when absent, this key is left out entirely. A wait for ready
    // has no element to report.
    if (element)
        out["element"] = *element;
    return out;
}

// Reduces a path to the part that identifies the page, dropping the query and leading slashes:
// "//pages/home?x=1" becomes "pages/home". Case and trailing slashes are kept, so "a/" and "a"
// differ.
std::string dev_page_path_key(std::string_view path)
{
    // Without a '?' find returns npos, and substr then keeps the whole path.
    auto key = path.substr(0, path.find('?'));
    auto const start = key.find_first_not_of('/');
    // A path that is empty or made only of slashes has no such character and gives the empty key,
    // so "" and "/" match each other.
    return start == std::string_view::npos ? std::string() : std::string(key.substr(start));
}

bool dev_page_paths_match(std::string_view a, std::string_view b) { return dev_page_path_key(a) == dev_page_path_key(b); }

// Strict on type: a non-object, a missing key, the number 1 and the string "true" all read as
// false.
bool json_bool(Value const& value, std::string_view key)
{
    if (!value.is_object())
        return false;
    auto found = value.find(key);
    return found != value.end() && found->is_boolean() && found->get<bool>();
}

// Trims the text and accepts "current" in any letter case, so " Current " means the app on top of
// the stack. Another id is returned without checking that such an app exists. A successful result
// is never empty.
std::expected<std::string, ControlError> resolve_appid(std::string_view text)
{
    auto const trimmed = std::string(base::trim(text));
    if (base::to_ascii_lower(trimmed) == "current") {
        auto manager = ny::registry_manager();
        // With no manager an empty stack top is used, so both cases end in the same "no current
        // nyapp" error.
        auto top = manager ? ny::NyAppOperations(manager).get_current_nyapp() : ny::NyAppStackTop {};
        if (top.appid.empty())
            return std::unexpected(command_failure("no current nyapp"));
        return top.appid;
    }
    // Blank text is an error and does not fall back to the current app; callers that want that
    // default pass "current" themselves.
    if (trimmed.empty())
        return std::unexpected(command_failure("appid is required"));
    return trimmed;
}

std::expected<std::shared_ptr<NyApp>, ControlError> resolve_dev_nyapp(std::string_view appid)
{
    auto id = VELMORA_TRY(resolve_appid(appid));
    // Only an app found in the runtime registry will do. Nothing is started here, so a valid id of
    // an app that is not running fails.
    auto app = ny::runtime_registry::try_get(id);
    if (!app)
        return std::unexpected(command_failure("nyapp is not active: " + id));
    return app;
}

// Builds the report from the runtime's record of one page instance, adding what the app's
// declarations and surfaces know about it.
NyAppDevPageInfo dev_page_runtime_info(std::string const& appid, std::vector<ny::NyAppRuntimePageInfo> const& declared_pages,
    std::vector<ny::NyAppRuntimeSurfaceInfo> const& surfaces, ny::PageInstanceRuntimeInfo const& record)
{
    NyAppDevPageInfo info;
    ny::NyAppRuntimePageInfo const* declared = nullptr;
    // The first declaration with the same path key wins, so a record at "pages/a?x=1" matches a
    // declared "/pages/a". The pointer refers into declared_pages and is not kept past this call.
    for (auto const& entry : declared_pages)
        if (dev_page_paths_match(entry.path, record.path)) {
            declared = &entry;
            break;
        }
    info.appid = appid;
    info.declared = declared != nullptr;
    info.instance_id = record.instance_id;
    // The record's own name comes first, then the declared one, and a page with neither gets an
    // empty name.
    info.name = record.name ? *record.name : declared ? declared->name : std::string();
    info.path = record.path;
    info.query = query_value(record.query);
    info.current = record.current;
    // Derived from the index itself, so in_stack and stack_index cannot disagree.
    info.in_stack = record.stack_index.has_value();
    info.stack_index = record.stack_index;
    info.owner = owner_value(record.owner);
    info.presentation = std::string(presentation_name(record.presentation));
    info.lifecycle = record.lifecycle;
    // A page may have no surfaces or several; they are linked by instance id, not by path, so two
    // instances of one path keep their surfaces apart.
    for (auto const& surface : surfaces)
        if (surface.page_instance_id == record.instance_id)
            info.surface_ids.push_back(surface.surface_id);
    info.ready = record.automation.ready;
    info.webview_attached = record.automation.webview_attached;
    info.webview_ready = record.automation.webview_ready;
    info.webview_error = record.automation.webview_error;
    info.bridge_ready = record.automation.bridge_ready;
    info.render_state = std::string(record.automation.render_state);
    return info;
}

// Reports on one page, preferring the runtime record with the same instance id. The name argument
// matters only in the fallback, since a record brings its own.
NyAppDevPageInfo dev_page_info(NyApp& app, Page& page, std::optional<std::string> const& name)
{
    auto const runtime = app_info(app);
    for (auto const& record : ny::page_instance_runtime_info(app))
        if (record.instance_id == page.instance_id())
            return dev_page_runtime_info(runtime.appid, runtime.page_entries, app.runtime_surface_info(), record);

    // No record carries this instance id, so the report is put together from the page object and
    // the app's stack.
    auto const state = page.automation_state();
    NyAppDevPageInfo info;
    info.appid = runtime.appid;
    info.instance_id = page.instance_id();
    info.path = page.path();
    info.name = name.value_or("");
    for (auto const& entry : runtime.page_entries)
        if (dev_page_paths_match(entry.path, page.path()))
            info.declared = true;
    // There is no record to take owner and presentation from, so fixed values are reported: host
    // and "window". The surface list stays empty.
    info.owner = host_owner();
    info.presentation = "window";
    // Compares instance ids, not paths, so the same path opened twice is told apart. With pages A
    // and B stacked, asking for B gives index 1.
    for (std::size_t i = 0; i < runtime.page_stack.size(); ++i) {
        auto stacked = NyApps::get_page(app, runtime.page_stack[i]);
        if (stacked && stacked->instance_id() == page.instance_id()) {
            info.stack_index = i;
            info.in_stack = true;
            break;
        }
    }
    auto current = ny::pages::current_page(app);
    // The lookup can fail or can succeed with a null page, so both are tested before the ids are
    // compared.
    info.current = current && *current && (*current)->instance_id() == page.instance_id();
    // The order decides: the current page is "visible" whatever its last event, then a page last
    // sent onHide is "hidden", then an attached web view means "mounted", and what is left is
    // "created".
    info.lifecycle = info.current ? "visible" : state.lifecycle == "onHide" ? "hidden" : state.webview_attached ? "mounted" : "created";
    info.query = query_value(state.query);
    info.ready = state.ready;
    info.webview_attached = state.webview_attached;
    info.webview_ready = state.webview_ready;
    info.bridge_ready = state.bridge_ready;
    info.webview_error = state.webview_error;
    info.render_state = std::string(state.render_state);
    return info;
}

// Turns a time-out into a point in time, or nothing when the clock cannot represent it. A time-out
// of 0 gives the present moment, which the polling loops treat as one check and then failure.
std::optional<Clock::time_point> deadline_after(std::uint64_t ms)
{
    auto const now = Clock::now();
    // The milliseconds left before the clock's maximum, rounded down. Comparing against this first
    // keeps the addition below from overflowing.
    auto const room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now).count();
    if (ms > static_cast<std::uint64_t>(room))
        return std::nullopt;
    return now + std::chrono::milliseconds(ms);
}

// Polls one page until it is ready, or until one of its elements reaches the wanted state. The
// arguments are taken by value because the coroutine goes on using them after it has suspended.
Step<NyAppDevPageWaitResult> nyapp_dev_page_wait(std::optional<std::string> appid, std::optional<std::string> page,
    std::optional<std::string> selector, std::optional<std::size_t> index, NyAppDevPageWaitState state,
    std::uint64_t timeout_ms)
{
    auto app = resolve_dev_nyapp(appid.value_or("current"));
    VELMORA_CO_TRY_VOID(app);
    auto resolved = ny::resolve_page(**app, page);
    if (!resolved)
        co_return std::unexpected(command_failure(std::move(resolved).error()));

    std::optional<std::string> trimmed;
    // A blank selector counts as absent, so "  " with attached is refused below for lacking a
    // selector.
    if (selector && !base::trim(*selector).empty())
        trimmed = std::string(base::trim(*selector));
    // Ready describes the page and the other states describe an element, so a selector is
    // forbidden for the first and required for the rest.
    if (state == NyAppDevPageWaitState::Ready && trimmed)
        co_return std::unexpected(command_failure("a selector cannot be combined with --state ready"));
    if (state != NyAppDevPageWaitState::Ready && !trimmed)
        co_return std::unexpected(command_failure(fmt::format("--state {} needs a selector", as_str(state))));
    std::string script;
    if (trimmed) {
        // Built once and reused for each poll, so a selector the builder rejects fails before any
        // waiting. It asks for a single element because the checks below read one object.
        auto built = ny::build_query_script({ .selector = *trimmed, .index = index, .all = false, .text_limit = 4096 });
        if (!built)
            co_return std::unexpected(command_failure(std::move(built).error()));
        script = std::move(*built);
    }
    // The clock starts after the arguments have been checked, so the time-out covers only the
    // polling.
    auto const deadline = deadline_after(timeout_ms);
    if (!deadline)
        co_return std::unexpected(command_failure("page wait timeout is too large"));

    // A reference into resolved, which must therefore not be moved from or reassigned while the
    // loop runs.
    auto const& target = resolved->page;
    auto const instance_id = target->instance_id();
    std::optional<std::string> last_error;
    std::optional<Value> last_element;
    for (;;) {
        // The reference held here keeps the page object alive even after the app has dropped it.
        // Only a lookup by instance id shows that it is gone; without it the wait would run on to
        // the time-out.
        if (!NyApps::get_page_by_instance_id_str(**app, instance_id))
            co_return std::unexpected(
                command_failure(fmt::format("page instance {} was disposed before wait completed", instance_id)));
        auto const automation = target->automation_state();
        // A web view error ends the wait at once, whichever state was asked for.
        if (automation.webview_error)
            co_return std::unexpected(
                command_failure("page WebView failed before wait completed: " + *automation.webview_error));
        if (state == NyAppDevPageWaitState::Ready) {
            if (automation.ready)
                co_return NyAppDevPageWaitResult { state, std::nullopt, dev_page_info(**app, *target, resolved->name), std::nullopt };
        } else if (auto view = target->webview()) {
            // Reached only when the page has a web view; until then the loop just sleeps and looks
            // again.
            auto waiting = receive(view->eval_js(script));
            auto evaluated = co_await std::move(waiting);
            // Either the view went away before answering or the script failed. Both are remembered
            // and tried again, since a later poll may succeed.
            if (!evaluated || !*evaluated) {
                auto text = evaluated ? evaluated->error().display() : webview::WebViewScriptError::webview_destroyed().display();
                // A selector the page rejects will not become valid by retrying, so this one error
                // ends the wait. It is recognised by its text, in any letter case.
                if (base::to_ascii_lower(text).find("invalid selector") != std::string::npos)
                    co_return std::unexpected(command_failure(std::move(text)));
                last_error = std::move(text);
            } else {
                // A successful probe clears the older error, so the time-out text does not blame a
                // failure that has since passed.
                last_error.reset();
                auto const& element = **evaluated;
                bool const found = json_bool(element, "exists");
                bool met = false;
                switch (state) {
                case NyAppDevPageWaitState::Attached:
                    met = found;
                    break;
                case NyAppDevPageWaitState::Detached:
                    // True for an element that has been removed as well as one that never existed.
                    met = !found;
                    break;
                case NyAppDevPageWaitState::Visible:
                    met = found && json_bool(element, "visible");
                    break;
                case NyAppDevPageWaitState::Hidden:
                    // The element must exist: one that is missing counts as detached, not hidden.
                    met = found && !json_bool(element, "visible");
                    break;
                case NyAppDevPageWaitState::Enabled:
                    met = found && json_bool(element, "enabled");
                    break;
                case NyAppDevPageWaitState::Editable:
                    met = found && json_bool(element, "editable");
                    break;
                case NyAppDevPageWaitState::Ready:
                    break;
                }
                if (met)
                    co_return NyAppDevPageWaitResult { state, trimmed, dev_page_info(**app, *target, resolved->name), element };
                last_element = element;
            }
        }
        auto const now = Clock::now();
        // Tested after the probe, so even a time-out of 0 looks at the page once.
        if (now >= *deadline) {
            std::string detail;
            // The error wins over the element because it is the newer of the two: a successful
            // probe would have cleared it.
            if (last_error)
                detail = "; last evaluation error: " + *last_error;
            else if (last_element)
                detail = "; last element state: " + last_element->dump();
            co_return std::unexpected(command_failure(fmt::format("timed out after {}ms waiting for page {}{} to become {}{}",
                timeout_ms, instance_id, trimmed ? " selector " + quote_selector(*trimmed) : std::string(), as_str(state),
                detail)));
        }
        // Without this the wait could hold up shutdown for the rest of its time-out.
        if (base::host_shutdown_token().stop_requested())
            co_return std::unexpected(command_failure("the application is quitting"));
        // Sleeps no further than the deadline, so the last probe falls on it: with 120 ms the
        // probes come at about 0, 50, 100 and 120 ms, plus the time they take themselves.
        co_await sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), *deadline - now));
    }
}

// The last step of both navigation functions, with a fixed limit of 15 seconds. It owns the app
// and page so that neither disappears while it waits.
Step<NyAppDevPageInfo> wait_dev_page_runtime_ready(std::shared_ptr<NyApp> app, std::shared_ptr<Page> page,
    std::optional<std::string> name)
{
    // The runtime's own wait polls on this thread, which serves nothing else meanwhile.
    if (auto ready = ny::wait_page_runtime_ready(*app, *page, std::chrono::seconds(15)); !ready)
        co_return std::unexpected(command_failure(std::move(ready).error()));
    // Read after the wait, so the report shows the page as it is once ready.
    co_return dev_page_info(*app, *page, name);
}

// Does not wait for readiness; the caller reads that from the ready field of the result.
std::expected<NyAppDevPageInfo, ControlError> nyapp_dev_page_info(
    std::optional<std::string> const& appid, std::optional<std::string> const& page)
{
    auto app = VELMORA_TRY(command_outcome(ny::resolve_nyapp(appid.value_or("current"))));
    auto resolved = VELMORA_TRY(command_outcome(ny::resolve_page(*app, page)));
    return dev_page_info(*app, *resolved.page, resolved.name);
}

Step<Value> nyapp_dev_page_query(std::optional<std::string> appid, std::optional<std::string> page, std::string selector,
    std::optional<std::size_t> index, bool all, std::optional<std::size_t> text_limit)
{
    auto app = ny::resolve_nyapp(appid.value_or("current"));
    if (!app)
        co_return std::unexpected(command_failure(std::move(app).error()));
    // A selector or option the builder refuses fails here, before anything is sent to the page.
    auto script = ny::build_query_script({ .selector = selector, .index = index, .all = all, .text_limit = text_limit });
    if (!script)
        co_return std::unexpected(command_failure(std::move(script).error()));
    auto step = evaluate(**app, page, *script);
    co_return co_await std::move(step);
}

// The resolved target stays in this coroutine's frame, so the app and web view are held until the
// click has been answered. The input functions below rely on the same thing.
Step<std::monostate> nyapp_dev_page_click(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::optional<std::size_t> index)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    auto waiting = receive(target->second->click(selector, signed_index(index), false));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

Step<std::monostate> nyapp_dev_page_type(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::string text, std::optional<std::size_t> index)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    auto waiting = receive(target->second->type_text(selector, signed_index(index), text, false));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

Step<std::monostate> nyapp_dev_page_fill(std::optional<std::string> appid, std::optional<std::string> page,
    std::string selector, std::string text, std::optional<std::size_t> index)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    auto waiting = receive(target->second->fill(selector, signed_index(index), text));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

Step<std::monostate> nyapp_dev_page_press(std::optional<std::string> appid, std::optional<std::string> page, std::string key,
    std::optional<std::string> selector, std::optional<std::size_t> index)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    // The selector is passed on as given, so its absence reaches the web view as an absent value
    // and not as an empty string.
    auto waiting = receive(target->second->press(key, selector, signed_index(index)));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

Step<std::monostate> nyapp_dev_page_scroll(std::optional<std::string> appid, std::optional<std::string> page, double dx, double dy)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    auto waiting = receive(target->second->scroll(dx, dy));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

Step<std::monostate> nyapp_dev_page_scroll_to(std::optional<std::string> appid, std::optional<std::string> page, std::string selector)
{
    auto target = input_target(appid, page);
    VELMORA_CO_TRY_VOID(target);
    // No index is accepted here, so the caller cannot choose between several elements matching the
    // selector.
    auto waiting = receive(target->second->scroll_to(selector, std::nullopt));
    auto step = input_result(co_await std::move(waiting));
    co_return co_await std::move(step);
}

// Takes its arguments by value because evaluate keeps references to page and script; they then
// live in this frame until the step is done. Without a deadline no time limit is set here.
Step<Value> nyapp_dev_page_eval(std::optional<std::string> appid, std::optional<std::string> page, std::string script,
    std::optional<Clock::time_point> deadline, std::string timeout_text)
{
    auto app = ny::resolve_nyapp(appid.value_or("current"));
    if (!app)
        co_return std::unexpected(command_failure(std::move(app).error()));
    auto step = evaluate(**app, page, script, deadline, std::move(timeout_text));
    co_return co_await std::move(step);
}

Step<std::pair<std::string, NyAppDevPageInfo>> nyapp_dev_page_screenshot_with_info(
    std::optional<std::string> appid, std::optional<std::string> page)
{
    auto app = resolve_dev_nyapp(appid.value_or("current"));
    VELMORA_CO_TRY_VOID(app);
    auto resolved = ny::resolve_page(**app, page);
    if (!resolved)
        co_return std::unexpected(command_failure(std::move(resolved).error()));
    // Taken before the screenshot is requested, so it describes the page at that moment and not
    // after the wait.
    auto info = dev_page_info(**app, *resolved->page, resolved->name);
    auto view = resolved->page->webview();
    if (!view)
        co_return std::unexpected(command_failure("page WebView is not ready"));
    auto waiting = receive(view->take_screenshot());
    auto png = co_await std::move(waiting);
    // An empty outer result means the view closed without answering; the check after it handles a
    // screenshot that was attempted and failed.
    if (!png)
        co_return std::unexpected(
            command_failure(webview::WebViewError::generic("web view closed before the screenshot").display()));
    if (!*png)
        co_return std::unexpected(command_failure(png->error().display()));
    co_return std::pair { std::move(**png), std::move(info) };
}

// Navigates, then waits for the page it arrived at. It can therefore report a failure although the
// navigation itself went through, when the page is not ready in time.
Step<NyAppDevPageInfo> nyapp_dev_nav_with_kind(std::optional<std::string> appid, std::string page, std::optional<Value> query,
    ny::pages::NavigationKind kind)
{
    auto app = ny::resolve_nyapp(appid.value_or("current"));
    if (!app)
        co_return std::unexpected(command_failure(std::move(app).error()));
    using Shown = std::expected<ny::ResolvedPage, std::string>;
    std::move_only_function<void(std::move_only_function<void(Shown)>)> start = [&](auto done) {
        // The query is passed as a pointer into this frame, or null when none was given, which
        // keeps "no query" distinct from an empty one.
        ny::navigate(*app, page, query ? &*query : nullptr, kind, false, std::move(done));
    };
    auto waiting = external<Shown>(std::move(start));
    auto shown = co_await std::move(waiting);
    if (!shown)
        co_return std::unexpected(command_failure(std::move(shown).error()));
    auto ready = wait_dev_page_runtime_ready(*app, shown->page, shown->name);
    co_return co_await std::move(ready);
}

Step<NyAppDevPageInfo> nyapp_dev_nav_back(std::optional<std::string> appid, std::uint32_t delta)
{
    auto app = ny::resolve_nyapp(appid.value_or("current"));
    if (!app)
        co_return std::unexpected(command_failure(std::move(app).error()));
    using Shown = std::expected<ny::ResolvedPage, std::string>;
    std::move_only_function<void(std::move_only_function<void(Shown)>)> start = [&](auto done) {
        // delta is handed on unchanged; if the step back is refused, the error comes back through
        // shown.
        ny::navigate_back(*app, delta, false, std::move(done));
    };
    auto waiting = external<Shown>(std::move(start));
    auto shown = co_await std::move(waiting);
    if (!shown)
        co_return std::unexpected(command_failure(std::move(shown).error()));
    auto ready = wait_dev_page_runtime_ready(*app, shown->page, shown->name);
    co_return co_await std::move(ready);
}

// Runs the installed callback for one app and passes its result on.
std::expected<void, ControlError> sync_dev_bundle(std::string const& appid)
{
    DevBundleSync sync;
    {
        auto& slot = bundle_sync_slot();
        std::lock_guard guard(slot.lock);
        // Copied under the lock and called after it is released. A callback that installed a new
        // one would otherwise deadlock on this mutex, and a long sync would block installers.
        sync = slot.sync;
    }
    if (!sync)
        return std::unexpected(command_failure("Velmora native runtime is not initialized"));
    return sync(appid);
}

Step<NyAppDevPageInfo> open_unloaded_dev_nyapp(std::string appid, std::chrono::milliseconds limit)
{
    // Sync comes before opening; if it fails, nothing is opened.
    VELMORA_CO_TRY_VOID(sync_dev_bundle(appid));
    VELMORA_LOG_INFO("velmora_control_runtime::devtool", "{} is not loaded; opening it after the rebuild", appid);
    auto manager = ny::registry_manager();
    if (!manager)
        co_return std::unexpected(command_failure(fmt::format("failed to open {}: {}", appid,
            ny::NyAppError::runtime("NyApps manager not initialized").to_string())));
    auto opened = ny::NyAppOperations(manager).open_app(appid, ny::NyAppStartupOptions::new_(""));
    if (!opened)
        co_return std::unexpected(
            command_failure(fmt::format("failed to open {}: {}", appid, opened.error().to_string())));
    // Counted from after the open call, so sync and opening are not part of the limit. A negative
    // limit turns into a huge unsigned value here and is refused as too large.
    auto const deadline = deadline_after(static_cast<std::uint64_t>(limit.count()));
    if (!deadline)
        co_return std::unexpected(command_failure("restart timeout is too large"));
    for (;;) {
        // Failing to resolve a page is not an error yet, as the app may still be creating its
        // first one; the loop tries again until the deadline.
        if (auto resolved = ny::resolve_page(**opened, std::nullopt)) {
            auto const state = resolved->page->automation_state();
            if (state.webview_error)
                co_return std::unexpected(command_failure("reopened page WebView failed: " + *state.webview_error));
            if (state.ready)
                co_return dev_page_info(**opened, *resolved->page, resolved->name);
        }
        auto const now = Clock::now();
        if (now >= *deadline)
            co_return std::unexpected(
                command_failure(fmt::format("timed out after {}ms waiting for nyapp {} to open", limit.count(),
                    appid)));
        if (base::host_shutdown_token().stop_requested())
            co_return std::unexpected(command_failure("the application is quitting"));
        co_await sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), *deadline - now));
    }
}

// Syncs the bundle, cold-restarts the app, waits until a newly loaded page has settled and
// restores the simulated device. The steps depend on this order: the page and device have to be
// noted before the restart to be compared and restored after it.
Step<NyAppDevPageInfo> nyapp_dev_restart(std::string appid, std::chrono::milliseconds limit)
{
    auto id = resolve_appid(appid);
    VELMORA_CO_TRY_VOID(id);
    // Done before the app's state is looked at, so a failed sync leaves a running app as it was.
    VELMORA_CO_TRY_VOID(sync_dev_bundle(*id));
    // With no home app this is empty and matches nothing, because resolve_appid never returns an
    // empty id.
    auto const home = std::string(base::trim(app_context::home_app_id().value_or("")));
    auto app = ny::runtime_registry::try_get(*id);
    if (!app || ny::status_text(*app) != "opened") {
        // Only the home app may be opened from here. Others get the separate code not_open, which
        // lets a caller tell "not open" from a restart that failed.
        if (*id != home)
            co_return std::unexpected(ControlError { .code = "not_open", .message = "nyapp is not open: " + *id });
        if (ny::is_dev_bundle_appid(*id)) {
            auto opening = open_unloaded_dev_nyapp(*id, limit);
            co_return co_await std::move(opening);
        }
        co_return std::unexpected(command_failure("nyapp is not active: " + *id));
    }

    // The wait below accepts only an app that still carries this session id, so an unrelated new
    // session under the same app id is not mistaken for the restarted one.
    auto const session = app->session().id();
    auto current = ny::pages::current_page(*app);
    if (!current)
        co_return std::unexpected(command_failure(current.error().to_string()));
    // Together with the load count this marks the page as it was before the restart. If it was p1
    // with 3 loads, then p1 with 3 is still the old page, while p1 with 4 or a new p2 is a fresh
    // one.
    auto const snapshot_id = (*current)->instance_id();
    std::uint64_t snapshot_loads = 0;
    if (auto page = std::dynamic_pointer_cast<Page>(*current))
        snapshot_loads = page->subscribe_loaded().seen;
    // Read before the restart so that the same device, orientation and appearance can be set again
    // afterwards.
    auto const device = ny::device_get();

    auto manager = ny::registry_manager();
    if (!manager)
        co_return std::unexpected(
            command_failure(ny::NyAppError::runtime("NyApps manager not initialized").to_string()));
    using Restarted = std::expected<void, ny::NyAppError>;
    std::move_only_function<void(std::move_only_function<void(Restarted)>)> restart = [&](auto done) {
        manager->cold_restart_and_wait(app, std::move(done));
    };
    auto restarting = external<Restarted>(std::move(restart));
    auto restarted = co_await std::move(restarting);
    if (!restarted)
        co_return std::unexpected(command_failure(restarted.error().to_string()));

    // Starts only once the cold restart has answered, so the limit covers the reload and not the
    // restart call.
    auto const deadline = deadline_after(static_cast<std::uint64_t>(limit.count()));
    if (!deadline)
        co_return std::unexpected(command_failure("restart timeout is too large"));
    std::shared_ptr<NyApp> live;
    std::optional<ny::ResolvedPage> settled;
    for (;;) {
        // Looked up again on each round, because the registry may hold a different object after
        // the restart than the one in app.
        live = ny::runtime_registry::try_get(*id);
        if (live && live->session().id() == session && ny::status_text(*live) == "opened") {
            if (auto resolved = ny::resolve_page(*live, std::nullopt)) {
                auto const state = resolved->page->automation_state();
                if (state.webview_error)
                    co_return std::unexpected(command_failure("reloaded page WebView failed: " + *state.webview_error));
                // Both must match for the page to count as the old one. Without this check the
                // loop could settle on the previous page, which may still report ready.
                bool const unchanged = resolved->page->instance_id() == snapshot_id
                    && resolved->page->subscribe_loaded().seen == snapshot_loads;
                if (!unchanged && (state.ready || loaded_unshown(*resolved->page))) {
                    // Moved out of the loop so that the page outlives this round and can be
                    // reported on at the end.
                    settled = std::move(*resolved);
                    break;
                }
            }
        }
        auto const now = Clock::now();
        if (now >= *deadline)
            co_return std::unexpected(
                command_failure(fmt::format("timed out after {}ms waiting for nyapp {} to reload", limit.count(),
                    *id)));
        if (base::host_shutdown_token().stop_requested())
            co_return std::unexpected(command_failure("the application is quitting"));
        co_await sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50), *deadline - now));
    }

    // Only after the page has settled, and only if a device was set before. A failure here fails
    // the command even though the app has already restarted.
    if (device) {
        using Restored = std::expected<ny::DeviceState, std::string>;
        std::move_only_function<void(std::move_only_function<void(Restored)>)> restore = [&](auto done) {
            ny::device_set(device->id, device->landscape, device->appearance, std::move(done));
        };
        auto restoring = external<Restored>(std::move(restore));
        auto restored = co_await std::move(restoring);
        if (!restored)
            co_return std::unexpected(
                command_failure("failed to restore simulated device after restart: " + restored.error()));
    }
    // Uses live and not app, which may be the object from before the restart, and reads the state
    // after the device has been restored.
    co_return dev_page_info(*live, *settled->page, settled->name);
}

}
