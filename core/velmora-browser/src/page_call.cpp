/*
 * Runs named operations in a script installed in a browser tab and turns the script's JSON answers
 * into results or errors. page_call and page_call_until differ in deadline and in the error for
 * silence; both go through call_until, which tries the installed script and installs it when the
 * page reports it missing. Before an answer is decoded, its generation and highest ref number are
 * recorded per tab and new console entries are collected. Those records let a later install
 * continue the ref numbering, and let a stale ref be explained as a navigation. The record map is
 * shared between calls and guarded by one mutex, which is released before any page evaluation.
 */
#include <velmora/browser/page.h>

#include "automation_wait.h"
#include "browser_scripts.h"

#include <velmora/base/try.h>
#include <velmora/browser/tabs.h>
#include <velmora/json/decode.h>
#include <velmora/json/text.h>

#include <fmt/format.h>

#include <charconv>
#include <map>
#include <mutex>

namespace velmora::browser::page {

namespace {

constexpr std::string_view VERSION_MARKER = "__NY_PAGE_VERSION__";

std::uint64_t fnv1a_64(std::string_view text)
{
    // The bytes are read as unsigned char because a signed one above 0x7f would be sign-extended
    // and flip the upper bits of the hash. The multiplication wraps modulo 2^64, as unsigned
    // arithmetic defines.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 0x100000001b3ull;
    }
    return hash;
}

// Ref numbering history by tab, under the key that console::key gives. Hold the mutex for any
// access to tabs, including reads through a reference to one of its values.
struct IssuedStore {
    std::mutex mutex;
    std::map<std::string, IssuedRefs> tabs;
};

IssuedStore& issued()
{
    // Allocated once and not deleted, so a call that runs while static objects are being destroyed
    // at exit still finds a live mutex and map.
    static auto* store = new IssuedStore;
    return *store;
}

// Reads a count that came from the page, so nothing about its type is assumed: null, a negative
// number, a fraction or a string all give 0. The unsigned case comes first because a value above
// the int64 range would not survive the signed read.
std::uint64_t non_negative(json::Value const* value)
{
    if (value && value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value && value->is_number_integer() && value->get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    return 0;
}

// The returned pointer refers into the object, so it must not be used after that member is erased
// or the object is moved from.
json::Value const* member(json::Value const& object, std::string_view key)
{
    if (!object.is_object())
        return nullptr;
    auto found = object.find(std::string(key));
    return found == object.end() ? nullptr : &*found;
}

std::string text_member(json::Value const& object, std::string_view key)
{
    auto const* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

// The main-world half of the console hand-over: the page recorder lives in the page's own
// world, which the page script cannot see from its private one.
constexpr std::string_view CONSOLE_TAKE = "(() => {{ const r = window.__VelmoraPageConsole; if (!r) return null; "
                                          "const t = r.take({}); return {{ entries: t.entries, dropped: t.dropped, "
                                          "url: String(location.href) }}; }})()";

// Asks the page recorder for what follows the stored cursor and merges the reply into the console
// store. A failed evaluation or a null reply, as when the page has no recorder, leaves the store
// unchanged, so the same cursor is used next time.
void harvest_console(std::string const& tab_id, std::string const& key, std::string const& generation)
{
    auto const since = console::cursor(key, generation);
    auto taken = automation::browser_evaluate_javascript(tab_id, fmt::format(CONSOLE_TAKE, since));
    if (!taken || !taken->is_object())
        return;
    std::optional<std::string> url;
    if (auto const* u = member(*taken, "url"); u && u->is_string())
        url = u->get<std::string>();
    auto const* entries = member(*taken, "entries");
    console::update(key, generation, non_negative(member(*taken, "dropped")),
        entries ? *entries : json::Value::array(), url);
}

}

// The version is hashed from the stored text with the marker still in it; hashing after the
// substitution would make the version depend on itself. Any edit to the stored script thus changes
// the version, and call_until then treats a copy already in a page as missing.
InstalledPageScript make_page_script(std::string_view stored)
{
    InstalledPageScript page { fmt::format("{:016x}", fnv1a_64(stored)), std::string(stored) };
    for (auto at = page.script.find(VERSION_MARKER); at != std::string::npos; at = page.script.find(VERSION_MARKER, at))
        page.script.replace(at, VERSION_MARKER.size(), page.version);
    return page;
}

// Built on first use and shared afterwards; initialization of a function-local static is
// thread-safe.
InstalledPageScript const& installed_page_script()
{
    static InstalledPageScript const page = make_page_script(js::page_script);
    return page;
}

// Accepts a ref alone, or a selector with an optional index. No parts at all is a success holding
// nullopt, meaning no target was given, whereas an index of 2 with no selector is a usage error.
Result<std::optional<ElementTarget>> ElementTarget::from_parts(std::optional<std::string> ref,
    std::optional<std::string> selector, std::optional<std::uint64_t> index)
{
    if (!ref && !selector) {
        if (index)
            return std::unexpected(usage("index needs a selector"));
        return std::optional<ElementTarget>();
    }
    if (!ref)
        return std::optional(ElementTarget { std::nullopt, std::move(selector), index });
    if (selector)
        return std::unexpected(usage("pass either a ref or a selector, not both"));
    if (index)
        return std::unexpected(usage("index applies to a selector, not a ref"));
    return std::optional(by_ref(std::move(*ref)));
}

ElementTarget ElementTarget::by_ref(std::string ref) { return ElementTarget { std::move(ref), std::nullopt, std::nullopt }; }

json::Value ElementTarget::to_json() const
{
    json::Value out = json::Value::object();
    if (ref)
        out["ref"] = *ref;
    if (selector)
        out["selector"] = *selector;
    if (index)
        out["index"] = *index;
    return out;
}

json::Result decode(json::Value const& value, ElementTarget& out)
{
    json::RecordReader record(value, "struct ElementTarget");
    record.optional("ref", out.ref);
    record.optional("selector", out.selector);
    record.optional("index", out.index);
    return record.finish();
}

BrowserAutomationError action_error(std::string kind, std::string message, json::Value details)
{
    return BrowserAutomationError::action(std::move(kind), std::move(message), std::move(details));
}

BrowserAutomationError usage(std::string message) { return action_error("usage", std::move(message)); }

// Gives the first number for a newly installed script: one above the highest recorded for the tab.
// With entries of 8 and 15 it is 16, and with none it is 1. Numbers therefore don't repeat across
// the documents still on record, which explain_stale_ref relies on.
std::uint64_t ref_start(IssuedRefs const& refs)
{
    std::uint64_t largest = 0;
    for (auto const& [generation, number] : refs.entries)
        largest = std::max(largest, number);
    return largest + 1;
}

void record_generation(IssuedRefs& refs, std::string const& generation, std::uint64_t refs_issued)
{
    // Another answer from the latest document updates its entry in place. The maximum is kept, so
    // an answer reporting 3 after one reporting 5 leaves 5.
    if (!refs.entries.empty() && refs.entries.back().first == generation) {
        refs.entries.back().second = std::max(refs.entries.back().second, refs_issued);
        return;
    }
    // The oldest document goes first once the list is full; refs from it can then no longer be
    // explained as navigated.
    if (refs.entries.size() >= MAX_ISSUED_DOCUMENTS)
        refs.entries.pop_front();
    refs.entries.emplace_back(generation, refs_issued);
}

// Refines a stale_ref error whose reason is unknown, and leaves any other error as it was. With
// entries A:8 and B:15 and B current, e5 is reported as navigated because A got as far as 8. e12
// stays unknown, since A never reached it and B is the current document.
void explain_stale_ref(IssuedRefs const& refs, std::string const& generation, BrowserAutomationError& error)
{
    auto& details = error.action_details();
    if (error.action_kind() != "stale_ref" || text_member(details, "reason") != "unknown")
        return;
    auto const ref = text_member(details, "ref");
    if (ref.size() < 2 || ref[0] != 'e')
        return;
    std::uint64_t number = 0;
    auto const* begin = ref.data() + 1;
    auto const* end = ref.data() + ref.size();
    auto [at, code] = std::from_chars(begin, end, number);
    // The whole tail after the e must be a number that fits 64 bits: e12 passes, while e12x and an
    // overflowing number are left unexplained.
    if (code != std::errc() || at != end)
        return;
    for (auto const& [earlier, highest] : refs.entries) {
        if (earlier != generation && highest >= number) {
            details["reason"] = "navigated";
            error.set_action_message(
                fmt::format("ref {} belongs to a previous document; the page navigated, take a new snapshot", ref));
            return;
        }
    }
}

// Splits an answer into a result or an action error. Anything but a boolean true in ok counts as
// failure. The bookkeeping members are erased here, so a caller that needs them has to read them
// first, as call_until does.
Result<json::Value> decode_answer(json::Value answer)
{
    if (!answer.is_object())
        return std::unexpected(action_error("failed", "the page script returned no result"));
    for (auto key : { "refs_issued", "console_dropped", "console_url", "console" })
        answer.erase(key);
    auto const* ok = member(answer, "ok");
    bool const succeeded = ok && ok->is_boolean() && ok->get<bool>();
    answer.erase("ok");
    if (succeeded)
        return answer;
    auto const* error = member(answer, "error");
    if (!error || !error->is_object() || !member(*error, "kind") || !(*error)["kind"].is_string() || !member(*error, "message")
        || !(*error)["message"].is_string())
        return std::unexpected(action_error("failed", "the page script failed"));
    // What the page puts beside kind and message becomes the details. An error with ref e5 and
    // reason unknown yields exactly those two members, which explain_stale_ref then reads.
    json::Value details = json::Value::object();
    for (auto const& [key, value] : error->items())
        if (key != "kind" && key != "message")
            details[key] = value;
    auto kind = (*error)["kind"].get<std::string>();
    // An empty kind would become an empty control error code.
    if (kind.empty())
        return std::unexpected(action_error("failed", "the page script failed"));
    if (kind == "script")
        kind = "failed";
    return std::unexpected(action_error(std::move(kind), (*error)["message"].get<std::string>(), std::move(details)));
}

namespace {

// The call, with no answer by `deadline` told by `unanswered`.
Result<json::Value> call_until(std::string const& tab_id, std::string const& op, json::Value args,
    std::chrono::steady_clock::time_point deadline, BrowserAutomationError (*unanswered)())
{
    auto const& page = installed_page_script();
    // Both values are spliced into script source, so they are written as JSON; quotes or line
    // breaks in an argument stay inside their literal.
    auto const op_json = json::write_compact(json::Value(op));
    auto const args_json = json::write_compact(args.is_null() ? json::Value::object() : args);
    // The page checks the document and the element an approved call names; the view it is
    // sent to is that of the opening it was approved in.
    auto const* expect = member(args, "expect");
    auto const opening = expect ? approved_opening(*expect) : std::nullopt;
    // Both evaluations below share one deadline, so installing the script doesn't extend the time
    // a caller waits. An empty value means no answer came and becomes the caller's own error.
    auto const evaluated = [&](std::string const& script) -> Result<json::Value> {
        auto value = VELMORA_TRY(automation::browser_evaluate_in_automation_world_until(tab_id, script, deadline, opening));
        if (!value)
            return std::unexpected(unanswered());
        return std::move(*value);
    };
    auto value = evaluated(
        // An own property: a frame or element the page names so is not the script.
        fmt::format("((d) => (d && d.value && d.value.version === '{}') ? d.value.call({}, {}) : {{ __ny_page_missing: true }})"
                    "(Object.getOwnPropertyDescriptor(window, '__VelmoraPage'))",
            page.version, op_json, args_json));
    if (!value)
        return value;
    auto const key = console::key(tab_id);
    // The marker comes back without the operation having been called, so the second evaluation
    // doesn't run it twice.
    if (auto const* missing = member(*value, "__ny_page_missing"); missing && missing->is_boolean() && missing->get<bool>()) {
        std::uint64_t start = 1;
        {
            auto& store = issued();
            std::lock_guard lock(store.mutex);
            if (auto found = store.tabs.find(key); found != store.tabs.end())
                start = ref_start(found->second);
        }
        // The start number is assigned ahead of the script text, so it is already there while the
        // script installs itself. The script sits on lines of its own; a trailing line comment in
        // it would otherwise swallow the return.
        value = evaluated(fmt::format("(() => {{\nwindow.__VelmoraPageRefStart = {};\n{}\nreturn window.__VelmoraPage.call({}, {});\n}})()",
            start, page.script, op_json, args_json));
        if (!value)
            return value;
    }

    auto const generation = text_member(*value, "generation");
    // A copy taken under the lock, so the error can be explained later without holding it. With no
    // generation in the answer it stays empty, and explain_stale_ref then changes nothing.
    IssuedRefs refs_now;
    if (!generation.empty()) {
        auto& store = issued();
        std::lock_guard lock(store.mutex);
        auto& refs = store.tabs[key];
        record_generation(refs, generation, non_negative(member(*value, "refs_issued")));
        refs_now = refs;
    }
    // Runs before the answer is judged, so console entries are collected for a failed operation
    // too. console_list depends on this.
    if (!generation.empty())
        harvest_console(tab_id, key, generation);

    auto answer = decode_answer(std::move(*value));
    // Script and transport errors carry no action kind or details to look into, so they pass
    // through unchanged.
    if (!answer && answer.error().kind() == BrowserAutomationError::Kind::Action)
        explain_stale_ref(refs_now, generation, answer.error());
    return answer;
}

}

Result<json::Value> page_call(std::string const& tab_id, std::string const& op, json::Value args)
{
    // As a script's evaluation tells an answer that never came.
    return call_until(tab_id, op, std::move(args), std::chrono::steady_clock::now() + automation::ANSWER_BOUND,
        [] { return BrowserAutomationError::script(webview::WebViewScriptError::webview_destroyed()); });
}

Result<json::Value> page_call_until(std::string const& tab_id, std::string const& op, json::Value args,
    std::chrono::steady_clock::time_point deadline)
{
    return call_until(tab_id, op, std::move(args), deadline,
        [] { return BrowserAutomationError::action("timeout", "the page gave no answer in time"); });
}

// Drops the ref history and the console record together. The two stores have separate mutexes,
// taken one after the other and never nested. A later install under the same key numbers its refs
// from 1 again.
void forget_tab(std::string const& tab_id)
{
    auto const key = console::key(tab_id);
    {
        auto& store = issued();
        std::lock_guard lock(store.mutex);
        store.tabs.erase(key);
    }
    console::remove(key);
}

// Options that are not set are left out rather than sent as null or false. The limits are tested
// for presence, so an explicit max_nodes of 0 is still sent.
json::Value SnapshotOptions::to_json() const
{
    json::Value out = json::Value::object();
    if (root)
        out["root"] = root->to_json();
    if (format)
        out["format"] = *format;
    if (max_nodes)
        out["max_nodes"] = *max_nodes;
    if (max_chars)
        out["max_chars"] = *max_chars;
    if (since)
        out["since"] = *since;
    if (full)
        out["full"] = true;
    if (control)
        out["control"] = true;
    if (bind)
        out["bind"] = true;
    return out;
}

// Replaces the visibility and text in info with what the painted call reports. An element that
// info already says is absent needs no call. One that has gone by the time of the call, told by
// not_found, is a success that leaves info as it was; other errors are returned.
Result<void> judge_drawn(std::string const& tab_id, std::string const& selector, std::optional<std::uint64_t> max_text,
    BrowserElementInfo& info)
{
    if (!info.exists)
        return {};
    json::Value args = json::Value::object();
    args["target"] = json::Value { { "selector", selector } };
    if (max_text)
        args["max_text"] = *max_text;
    auto drawn = painted_call(tab_id, "seen", std::move(args));
    if (!drawn && drawn.error().kind() == BrowserAutomationError::Kind::Action && drawn.error().action_kind() == "not_found")
        return {};
    VELMORA_TRY_VOID(drawn);
    info.visible = drawn->value("visible", false);
    info.text = drawn->value("text", std::string());
    info.text_truncated = drawn->value("text_truncated", false);
    info.unchecked = drawn->value("unchecked", std::uint64_t { 0 });
    if (info.unchecked > 0)
        info.unchecked_note = drawn->value("unchecked_note", std::string());
    return {};
}

// The options are checked before the page is involved, so a bad format or since costs no page
// call.
Result<json::Value> snapshot(std::string const& tab_id, SnapshotOptions const& options)
{
    if (options.format && *options.format != "text" && *options.format != "json" && *options.format != "both")
        return std::unexpected(usage("format must be text, json, or both"));
    if (options.since && *options.since != "last")
        return std::unexpected(usage("since must be \"last\""));
    return painted_call(tab_id, "snapshot", options.to_json());
}

}
