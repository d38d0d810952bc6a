// The tab-level and browser-wide "browser." methods: tabs, evaluation, queries, waits,
// scrolling, the user agent, cookies, and the network methods that answer capture is
// unavailable. Failures are plain messages.

#include "args.h"

#include <velmora/app_context/access.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/browser/automation.h>
#include <velmora/browser/page.h>
#include <velmora/browser/tab_operations.h>
#include <velmora/browser/tabs.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/json/text.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/banners.h>
#include <velmora/platform/i18n.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/platform.h>
#include <velmora/surface/controller.h>
#include <velmora/surface/open_surface.h>
#include <velmora/surface/shell_surfaces.h>
#include <velmora/webview/webview.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <chrono>
#include <thread>

namespace velmora::control_runtime::browser {

namespace vb = velmora::browser;
using std::chrono::milliseconds;

namespace {

// For methods without arguments: reading the empty record still lets the reader refuse params it
// does not accept.
struct EmptyArgs { };
json::Result decode(Value const& value, EmptyArgs&)
{
    json::RecordReader record(value, "struct EmptyArgs");
    return record.finish();
}

// The tab id in this and the other records is the text as sent; resolve_tab_id turns it into an id
// before it is used.
struct TabArgs {
    std::string tab_id;
};
json::Result decode(Value const& value, TabArgs& out)
{
    json::RecordReader record(value, "struct TabArgs");
    record.required("tab_id", out.tab_id);
    return record.finish();
}

// An approved act on a tab: the tab and what it was approved on.
struct TabActArgs {
    std::string tab_id;
    // Required here, since this record is read just for requests that carry an "expect"; the other
    // records default it to null.
    Value expect;
};
json::Result decode(Value const& value, TabActArgs& out)
{
    json::RecordReader record(value, "struct TabActArgs");
    record.required("tab_id", out.tab_id);
    record.required("expect", out.expect);
    return record.finish();
}

// The region is free text at this point; open() trims it and accepts "main" or "aside".
struct OpenPlacement {
    std::string region;
};
json::Result decode(Value const& value, OpenPlacement& out)
{
    json::RecordReader record(value, "struct OpenPlacement");
    record.required("region", out.region);
    return record.finish();
}

// The fields depend on one another, and open() checks it: a placement excludes a tab id, and an
// owner needs the aside region. "expect" has a say just when a tab id is given.
struct OpenArgs {
    std::string url;
    std::optional<std::string> tab_id;
    std::optional<OpenPlacement> placement;
    std::optional<std::string> owner;
    Value expect;
};
json::Result decode(Value const& value, OpenArgs& out)
{
    json::RecordReader record(value, "struct OpenArgs");
    record.required("url", out.url);
    record.optional("tab_id", out.tab_id);
    record.optional("placement", out.placement);
    record.optional("owner", out.owner);
    record.defaulted("expect", out.expect);
    return record.finish();
}

struct UserAgentSetArgs {
    std::string user_agent;
    // Whether the open tabs are loaded again after the change, so that their pages are requested
    // with the new user agent.
    bool reload = false;
};
json::Result decode(Value const& value, UserAgentSetArgs& out)
{
    json::RecordReader record(value, "struct UserAgentSetArgs");
    record.required("user_agent", out.user_agent);
    record.defaulted("reload", out.reload);
    return record.finish();
}

struct UserAgentResetArgs {
    bool reload = false;
};
json::Result decode(Value const& value, UserAgentResetArgs& out)
{
    json::RecordReader record(value, "struct UserAgentResetArgs");
    record.defaulted("reload", out.reload);
    return record.finish();
}

// "complete" and "timeout_ms" matter just together with "wait_navigation"; without it the script's
// value is answered at once and both are ignored.
struct EvalArgs {
    std::string tab_id;
    std::string js;
    bool wait_navigation = false;
    bool complete = false;
    std::optional<std::uint64_t> timeout_ms;
    Value expect;
};
json::Result decode(Value const& value, EvalArgs& out)
{
    json::RecordReader record(value, "struct EvalArgs");
    record.required("tab_id", out.tab_id);
    record.required("js", out.js);
    record.defaulted("wait_navigation", out.wait_navigation);
    record.defaulted("complete", out.complete);
    record.optional("timeout_ms", out.timeout_ms);
    record.defaulted("expect", out.expect);
    return record.finish();
}

// "full" wins over "max_text": with both given the text is not cut.
struct SelectorArgs {
    std::string tab_id;
    std::string selector;
    std::optional<std::uint64_t> max_text;
    bool full = false;
};
json::Result decode(Value const& value, SelectorArgs& out)
{
    json::RecordReader record(value, "struct SelectorArgs");
    record.required("tab_id", out.tab_id);
    record.required("selector", out.selector);
    record.optional("max_text", out.max_text);
    record.defaulted("full", out.full);
    return record.finish();
}

struct WaitArgs {
    std::string tab_id;
    vb::BrowserWaitCondition condition;
    std::optional<std::uint64_t> timeout_ms;
    Value expect;
};
json::Result decode(Value const& value, WaitArgs& out)
{
    json::RecordReader record(value, "struct WaitArgs");
    record.required("tab_id", out.tab_id);
    record.required("condition", out.condition);
    record.optional("timeout_ms", out.timeout_ms);
    record.defaulted("expect", out.expect);
    return record.finish();
}

// Both addresses are optional for the reader, but wait_start demands exactly one of them.
struct WaitUrlArgs {
    std::string tab_id;
    std::optional<std::string> url;
    std::optional<std::string> contains;
    std::optional<std::uint64_t> timeout_ms;
};
json::Result decode(Value const& value, WaitUrlArgs& out)
{
    json::RecordReader record(value, "struct WaitUrlArgs");
    record.required("tab_id", out.tab_id);
    record.optional("url", out.url);
    record.optional("contains", out.contains);
    record.optional("timeout_ms", out.timeout_ms);
    return record.finish();
}

// With "from_url" the wait is told which address the tab is leaving; without it the browser's own
// navigation wait is used.
struct WaitNavigationArgs {
    std::string tab_id;
    std::optional<std::string> from_url;
    bool complete = false;
    std::optional<std::uint64_t> timeout_ms;
};
json::Result decode(Value const& value, WaitNavigationArgs& out)
{
    json::RecordReader record(value, "struct WaitNavigationArgs");
    record.required("tab_id", out.tab_id);
    record.optional("from_url", out.from_url);
    record.defaulted("complete", out.complete);
    record.optional("timeout_ms", out.timeout_ms);
    return record.finish();
}

// Both distances are required, so a scroll along one axis passes 0 for the other.
struct ScrollArgs {
    std::string tab_id;
    double dx = 0;
    double dy = 0;
    Value expect;
};
json::Result decode(Value const& value, ScrollArgs& out)
{
    json::RecordReader record(value, "struct ScrollArgs");
    record.required("tab_id", out.tab_id);
    record.required("dx", out.dx);
    record.required("dy", out.dy);
    record.defaulted("expect", out.expect);
    return record.finish();
}

// "visible" narrows the list to the cookies that apply to the page's address; otherwise the whole
// list is answered.
struct CookieListArgs {
    std::string tab_id;
    bool visible = false;
    Value expect;
};
json::Result decode(Value const& value, CookieListArgs& out)
{
    json::RecordReader record(value, "struct CookieListArgs");
    record.required("tab_id", out.tab_id);
    record.defaulted("visible", out.visible);
    record.defaulted("expect", out.expect);
    return record.finish();
}

json::Result decode_cookie_request(Value const& value, webview::WebViewCookieSetRequest& out)
{
    // The web view has its own parser for cookies, which takes text, so the value is written out
    // for it. Its failure is wrapped as a reader error, so that it reaches the client as "invalid
    // args for ..." like a failure in another field.
    auto parsed = webview::parse_cookie_set_request(json::write_compact(value));
    if (!parsed)
        return std::unexpected(json::Error { parsed.error(), std::nullopt });
    out = std::move(*parsed);
    return {};
}

struct CookieSetArgs {
    std::string tab_id;
    webview::WebViewCookieSetRequest cookie;
    Value expect;
};
json::Result decode(Value const& value, CookieSetArgs& out)
{
    json::RecordReader record(value, "struct CookieSetArgs");
    record.required("tab_id", out.tab_id);
    // The cookie type is read by the function above, passed in as the field's reader.
    record.required("cookie", out.cookie, decode_cookie_request);
    record.defaulted("expect", out.expect);
    return record.finish();
}

std::string default_cookie_path() { return "/"; }

// Expects trimmed text; resolve_tab_id trims before it asks.
bool is_current(std::string_view text)
{
    return base::equals_ignoring_ascii_case(text, "current");
}

std::string joined(std::vector<std::string> const& parts, std::string_view separator)
{
    std::string out;
    for (auto const& part : parts) {
        if (!out.empty())
            out += separator;
        out += part;
    }
    return out;
}

// Name, domain and path together pick the cookie. The path falls back to "/", so a cookie set
// under another path has to be named with it.
struct CookieDeleteArgs {
    std::string tab_id;
    std::string name;
    std::string domain;
    std::string path = default_cookie_path();
};
json::Result decode(Value const& value, CookieDeleteArgs& out)
{
    json::RecordReader record(value, "struct CookieDeleteArgs");
    record.required("tab_id", out.tab_id);
    record.required("name", out.name);
    record.required("domain", out.domain);
    record.defaulted("path", out.path);
    return record.finish();
}

// A wait that ran out of time is told apart by its code, so that a client can tell "not yet"
// from "broken"; every other failure keeps its plain message.
template<class T>
CommandResult failed(std::expected<T, vb::BrowserAutomationError> const& result)
{
    // Callers must have seen that the result holds an error: reading the error of a successful
    // result is undefined behaviour.
    auto const& error = result.error();
    auto text = error.to_string();
    if (error.kind() == vb::BrowserAutomationError::Kind::Timeout)
        return std::unexpected(ControlError { .code = "timeout", .message = std::move(text) });
    // An approved call that met another opening of its tab did nothing, and is asked again.
    if (error.kind() == vb::BrowserAutomationError::Kind::Action && error.action_kind() == "stale")
        return std::unexpected(ControlError { .code = "stale", .message = error.detail() });
    // Goes through command_failure, so a text that begins with a known "(code): " still gets that
    // code.
    return std::unexpected(command_failure(std::move(text)));
}

// A tab as the agent and the socket are told of it. Its title is the page's own words, and it
// could run to a thousand characters where the person's tab shows "My Bank": it is given as a
// reading gives it, cut where the tab's label ends it and marked as the page's, by the page's
// own cut. A title no page answers for by `deadline` (a tab not loaded yet, or put away, or a
// page busy in a loop, which a listing of the tabs does not wait on) is not given; the
// browser's own pages bear titles of ours, given whole.
Value tab_value(vb::BrowserTabInfo const& info, std::chrono::steady_clock::time_point deadline)
{
    auto out = vb::to_json(info);
    // Leaves early for a tab without a title as well, so such a page is not asked for one.
    if (!out.contains("title") || vb::browser_tab_own_page(info.tab_id))
        return out;
    // Taken out before the page is asked, so that a failed call or an answer of another shape
    // cannot leave the uncut title in place.
    out.erase("title");
    auto read = vb::page::page_call_until(info.tab_id, "title", Value::object(), deadline);
    if (read && read->is_object() && read->contains("title") && (*read)["title"].is_string()) {
        out["title"] = (*read)["title"];
        if (read->contains("title_note"))
            out["title_note"] = (*read)["title_note"];
    }
    return out;
}

// How long a page is given to answer for its title, and a listing for all of its tabs' titles.
constexpr auto TITLE_WAIT = std::chrono::seconds(1);
// The bound for a whole listing. It is combined with the bound for one page, and the earlier of
// the two counts.
constexpr auto TITLES_WAIT = std::chrono::seconds(3);

Value tab_value(vb::BrowserTabInfo const& info) { return tab_value(info, std::chrono::steady_clock::now() + TITLE_WAIT); }

CommandResult tab_object(vb::BrowserTabInfo const& info) { return tab_value(info); }

milliseconds timeout_of(std::optional<std::uint64_t> timeout_ms) { return wait_timeout(timeout_ms); }

// The id is null for a page that has no surface of its own to name, as with the compact browser.
Value aside_surface(Value id, std::string_view region, std::string_view presentation)
{
    return Value { { "id", std::move(id) }, { "region", region }, { "presentation", presentation } };
}

// Waits for the side-panel tab that shows the page: with a reused surface the first that shows
// it, else the first that did not show it before the surface was opened.
std::expected<std::string, ControlError> open_side_panel_page(std::string const& url, std::vector<std::string> const& before,
    bool reused)
{
    // The tab appears some time after the surface is opened, so this looks again every 100 ms for
    // up to 10 s. The deadline is tested after a look, so at least one look is made.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Suppose tab "a" showed the address before. For a new surface "a" is passed over until
        // another tab shows up; for a reused surface "a" itself may be the answer, as no new tab
        // needs to appear.
        for (auto const& tab : vb::side_panel_tabs_for_url(url))
            if (reused || std::ranges::find(before, tab) == before.end())
                return tab;
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(
                command_failure("the side-panel page opened but its browser tab did not appear within 10s"));
        // The pause is cut short when the application shuts down, so this thread does not hold up
        // quitting for the rest of the 10 s.
        if (!base::pause_unless_host_shuts_down(std::chrono::milliseconds(100)))
            return std::unexpected(command_failure("the application is quitting"));
    }
}

// Opens a page beside the main content by one of two ways. In a compact window the platform's own
// browser overlay is asked and names its tab directly; otherwise a surface is opened on the right,
// and the tab has to be found by its address afterwards.
CommandResult open_aside(std::string const& url, std::optional<std::string> const& owner)
{
    // The comparison is case-sensitive and does not trim; the caller has trimmed the address
    // already.
    if (!url.starts_with("https://") && !url.starts_with("http://"))
        return std::unexpected(command_failure(fmt::format("a side-panel page needs an http(s) URL; got `{}`", url)));
    // An owner of blanks counts as none given, and the home app then owns the page. With no home
    // app either the id stays empty and the lookup is skipped, which ends in the failure below.
    std::string owner_id = owner ? std::string(base::trim(*owner)) : std::string();
    if (owner_id.empty())
        owner_id = app_context::home_app_id().value_or("");
    auto app = owner_id.empty() ? nullptr : velmora::nyapp::runtime_registry::try_get(owner_id);
    if (!app)
        return std::unexpected(command_failure("no running nyapp to own the side-panel page"));

    auto window = velmora::surface::primary_window_controller();
    // Without a primary window this is passed over and the surface is tried.
    if (window && surface::aside_browser_is_compact(*window)) {
        auto const& platform = app->runtime();
        if (!platform)
            return std::unexpected(command_failure("Platform error: platform runtime is not initialized"));
        // The call is made in the name of the owning app and its current session.
        auto opened = platform->open_url({ .owner_appid = app->appid(), .url = url, .owner_session_id = app->session().id(),
            .from_user_gesture = true, .target = platform::OpenUrlTarget::AsideBrowser });
        if (!opened)
            return std::unexpected(command_failure(opened.error().to_string()));
        // The answer of this method must name a tab, so an opening without one is a failure even
        // though the platform reported success.
        if (!opened->tab_id || opened->tab_id->empty())
            return std::unexpected(command_failure("the compact browser did not name its tab"));
        Value answer = Value::object();
        answer["tab_id"] = *opened->tab_id;
        answer["surface"] = aside_surface(nullptr, "aside", "overlay");
        return answer;
    }

    auto const since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // The time in nanoseconds makes the surface id differ from call to call; a clock set before
    // 1970 counts as 0 so that the id holds no minus sign.
    auto const nanos = std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
    auto const requested = fmt::format("surface-control-{}", nanos);
    // Must be read before the surface is opened: a new tab that got into this list would be taken
    // for an old one and passed over until the search runs out of time.
    auto const before = vb::side_panel_tabs_for_url(url);
    surface::PageSurfaceRequest request;
    request.target = surface::PageTargetUrl { url };
    request.surface_id = requested;
    request.role = surface::SurfaceRole::Aside;
    request.position = surface::SurfacePosition::Right;
    request.kind = surface::PageSurfaceKind::Overlay;
    auto opened = surface::open_surface(app, surface::primary_open_surface_context(), request);
    if (!opened)
        return std::unexpected(command_failure(opened.error().to_string()));
    // An id other than the requested one means that an existing surface was used, and its tab may
    // already be in the earlier list.
    auto tab = VELMORA_TRY(open_side_panel_page(url, before, opened->surface_id != requested));
    Value answer = Value::object();
    answer["tab_id"] = tab;
    // Role and presentation are those the surface was really opened with, which need not be the
    // ones requested.
    answer["surface"] = aside_surface(opened->surface_id, opened->role == surface::SurfaceRole::Aside ? "aside" : "main",
        opened->presentation);
    return answer;
}

// What a call that did nothing, since the tab showed another document than the approved one,
// fails with: the call is asked about again.
ControlError elsewhere_failure() { return command_failure("(stale): the tab shows another site now than the one the call was approved on"); }

// An approved act on the tab itself, done in the main-loop turn that checks the tab is still
// what was approved; the stale refusal, having done nothing, when it is not.
std::expected<void, ControlError> act_as_approved(std::string const& tab, Value const& expect, vb::ApprovedTab const& approved,
    vb::TabAct act, std::string const& url = {})
{
    // Three outcomes: an error when the act itself failed, false when the tab was no longer the
    // approved one, and true when it was done.
    auto acted = vb::act_on_approved_tab(tab, approved, act, url);
    if (!acted)
        return std::unexpected(failed(acted).error());
    // The tab may still be the same opening and yet show another document; approved_elsewhere then
    // finds nothing to report, and the general text is used.
    if (!*acted)
        return std::unexpected(approved_elsewhere(tab, expect).value_or(elsewhere_failure()));
    return {};
}

// The combinations of arguments are checked before anything is opened, so a refused request leaves
// the tabs as they were.
CommandResult open(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<OpenArgs>(method, params));
    std::string region = "main";
    if (args.placement) {
        region = std::string(base::trim(args.placement->region));
        if (region != "main" && region != "aside")
            return std::unexpected(
                command_failure(fmt::format("placement.region must be `main` or `aside`; got `{}`", region)));
        // A tab id names an existing tab, which already has its place.
        if (args.tab_id)
            return std::unexpected(command_failure("placement applies only to a new page, not with tab_id"));
    }
    if (args.owner && region != "aside")
        return std::unexpected(command_failure("owner applies only to a page placed in the aside"));
    // Leaves before the approval below is looked at, since a page in the aside is a new one and
    // replaces nothing.
    if (region == "aside")
        return open_aside(std::string(base::trim(args.url)), args.owner);
    // An approved load into an existing tab replaces only the page it was approved on.
    auto approved = args.tab_id ? vb::approved_tab(args.expect) : std::nullopt;
    // With an approval the load is done here, in the same turn as the check, and what remains is
    // to bring the tab forward. Without one a single call below loads and presents.
    if (approved)
        VELMORA_TRY_VOID(act_as_approved(*args.tab_id, args.expect, *approved, vb::TabAct::Open, args.url));
    auto opened = approved ? vb::present_when_shown(*args.tab_id, args.url) : vb::open_and_present(args.url, args.tab_id);
    if (!opened)
        return failed(opened);
    Value answer = Value::object();
    answer["tab_id"] = *opened;
    // A load into an existing tab answers with the tab id alone, since no surface was chosen for
    // it.
    if (!args.tab_id)
        answer["surface"] = Value { { "id", nullptr }, { "region", "main" }, { "presentation", "main" } };
    return answer;
}

// Tells the override that is set apart from what a page really reports. "configured" is null
// without an override, and "effective" is null when no tab gives a usable answer.
CommandResult user_agent_state()
{
    std::optional<std::string> configured;
    {
        // The lock covers just the copy. It is let go before the pages are asked below, as running
        // a script in a page can take a while.
        auto held = vb::lock_state();
        configured = vb::browser_state(held).user_agent_override;
    }
    Value effective = nullptr;
    // The first tab that answers with a string settles it; tabs that fail or answer something else
    // are passed over.
    for (auto const& tab : vb::browser_tabs()) {
        auto value = vb::evaluate_javascript(tab.tab_id, "navigator.userAgent");
        if (value && value->is_string()) {
            effective = *value;
            break;
        }
    }
    Value out = Value::object();
    out["configured"] = configured ? Value(*configured) : Value(nullptr);
    out["effective"] = effective;
    return out;
}

// Goes through all the tabs even when one fails and reports the failures together, in the form
// "id: text; id: text".
std::expected<void, ControlError> reload_live_browser_tabs()
{
    std::vector<std::string> failures;
    for (auto const& tab : vb::browser_tabs()) {
        auto reloaded = vb::reload(tab.tab_id);
        if (reloaded)
            continue;
        auto const kind = reloaded.error().kind();
        // A tab can be closed, or lose its web view, between the listing and its turn. There is
        // nothing left to reload then, so this is not counted as a failure.
        if (kind == vb::BrowserAutomationError::Kind::TabNotFound || kind == vb::BrowserAutomationError::Kind::WebViewNotFound)
            continue;
        failures.push_back(tab.tab_id + ": " + reloaded.error().to_string());
    }
    if (failures.empty())
        return {};
    return std::unexpected(command_failure("failed to reload browser tabs: " + joined(failures, "; ")));
}

// No user agent means removing the override, which is how "browser.ua.reset" uses this.
CommandResult change_user_agent(std::optional<std::string> user_agent, bool reload)
{
    if (auto set = vb::set_user_agent_override(std::move(user_agent)); !set)
        return failed(set);
    // Read before the reload, so "effective" is what a page reports at this moment. If a reload
    // fails afterwards the call answers that failure, with the new setting already in force.
    auto state = user_agent_state();
    if (reload)
        VELMORA_TRY_VOID(reload_live_browser_tabs());
    return state;
}

// The common beginning of methods that take just a tab: read the arguments, resolve the tab, then
// act. The act is not called when either step fails.
CommandResult with_tab(std::string_view method, OptionalValue const& params,
    std::function<CommandResult(std::string const& tab)> const& act)
{
    auto args = VELMORA_TRY(parse_args<TabArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    return act(tab);
}

// The check inside the page reports another document as an ordinary script failure that carries
// this mark in its text, so the text is what has to be searched.
bool ran_elsewhere(vb::BrowserAutomationError const& error) { return error.to_string().find(vb::ELSEWHERE_MARK) != std::string::npos; }

// Runs a script in the tab and, if asked, waits for the navigation it sets off. The approval is
// checked twice: for the tab's opening beforehand, and for document and opening within the
// evaluation, because the tab can move on between the two.
CommandResult eval(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<EvalArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    std::optional<std::string> initial;
    if (args.wait_navigation) {
        // Read before the script runs: the script may navigate at once, and an address read
        // afterwards could already be the new one, leaving the wait without the address that was
        // left.
        auto url = vb::current_url(tab);
        if (!url)
            return failed(url);
        initial = *url;
    }
    if (auto elsewhere = approved_elsewhere(tab, args.expect))
        return std::unexpected(std::move(*elsewhere));
    auto value = vb::evaluate_javascript(tab, args.js, vb::approved_document(args.expect), vb::approved_opening(args.expect));
    if (!value) {
        // Must come before the general failure, which would answer with a plain message where the
        // client needs the code "stale" to ask again.
        if (ran_elsewhere(value.error()))
            return std::unexpected(elsewhere_failure());
        return failed(value);
    }
    // The answer has two shapes: the bare value of the script here, and an object with "value" and
    // "navigation" when a navigation was waited for.
    if (!args.wait_navigation)
        return std::move(*value);
    vb::BrowserWaitCondition condition;
    condition.kind = vb::BrowserWaitCondition::Kind::Navigation;
    condition.initial_url = initial;
    condition.wait_until_complete = args.complete;
    // The script has run by now. If the wait fails or runs out of time, that failure is the whole
    // answer and the script's value is not given.
    auto waited = vb::wait(tab, condition, timeout_of(args.timeout_ms));
    if (!waited)
        return failed(waited);
    Value out = Value::object();
    out["value"] = std::move(*value);
    out["navigation"] = vb::to_json(*waited);
    return out;
}

CommandResult query(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<SelectorArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    // The limit on the element's text: "max_text" of 100 gives 100, neither argument gives 4096,
    // and "full" gives no limit.
    std::optional<std::uint64_t> limit = args.full ? std::nullopt : std::optional(args.max_text.value_or(4096));
    auto info = vb::query_with_max_text(tab, args.selector, limit);
    if (!info)
        return failed(info);
    // Whether the element shows and what its text reads are what the page draws, as in the
    // outline: text hidden by its style is no text the person sees.
    if (auto judged = vb::page::judge_drawn(tab, args.selector, limit, *info); !judged)
        return failed(judged);
    return vb::to_json(*info);
}

// Used by the blocking wait and by the one answered later, so a client gets the same answer
// whichever of them served it.
CommandResult wait_result(vb::automation::Result<vb::BrowserWaitResult> const& waited)
{
    if (!waited && ran_elsewhere(waited.error()))
        return std::unexpected(elsewhere_failure());
    if (!waited)
        return failed(waited);
    return vb::to_json(*waited);
}

// A wait method's arguments read into the wait they ask for, begun by whoever takes it; a
// failure text for bad arguments.
struct WaitStart {
    // Kept beside the start function because the blocking form needs to know how long it may have
    // to wait.
    milliseconds timeout;
    std::move_only_function<void(vb::automation::WaitDone)> begin;
};

// Reads and checks without starting anything, so bad arguments are reported before a wait exists.
// A method that is neither of the first two is read as "browser.wait_navigation"; callers must
// therefore ask is_wait_method first.
std::expected<WaitStart, ControlError> wait_start(std::string_view method, OptionalValue const& params)
{
    namespace va = vb::automation;
    if (method == "browser.wait") {
        auto args = VELMORA_TRY(parse_args<WaitArgs>(method, params));
        auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
        auto const timeout = timeout_of(args.timeout_ms);
        // An approved script's every look checks, in the evaluation that runs it, that the tab
        // still shows the document it was approved on.
        if (auto elsewhere = approved_elsewhere(tab, args.expect))
            return std::unexpected(std::move(*elsewhere));
        // Just this kind of condition carries a script. The others have had the opening check
        // above, and no document check is added to them.
        if (args.condition.kind == vb::BrowserWaitCondition::Kind::JsTrue) {
            args.condition.js = vb::approved_script(args.condition.js, vb::approved_document(args.expect));
            args.condition.opening = vb::approved_opening(args.expect);
        }
        // Tab, condition and timeout are captured by value, as the start function is called after
        // this function has returned.
        return WaitStart { timeout, [tab, condition = args.condition, timeout](va::WaitDone done) mutable {
                              va::browser_wait_async(tab, condition, timeout, std::move(done));
                          } };
    }
    if (method == "browser.wait_url") {
        auto args = VELMORA_TRY(parse_args<WaitUrlArgs>(method, params));
        auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
        auto const timeout = timeout_of(args.timeout_ms);
        // Equal means both were given or neither was; both cases are refused, so the branch below
        // can rely on exactly one.
        if (args.url.has_value() == args.contains.has_value())
            return std::unexpected(command_failure("pass exactly one of url or contains"));
        vb::BrowserWaitCondition condition;
        if (args.url) {
            condition.kind = vb::BrowserWaitCondition::Kind::UrlEquals;
            condition.url = *args.url;
        } else {
            condition.kind = vb::BrowserWaitCondition::Kind::UrlContains;
            condition.text = *args.contains;
        }
        return WaitStart { timeout, [tab, condition = std::move(condition), timeout](va::WaitDone done) mutable {
                              va::browser_wait_async(tab, condition, timeout, std::move(done));
                          } };
    }
    auto args = VELMORA_TRY(parse_args<WaitNavigationArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    auto const timeout = timeout_of(args.timeout_ms);
    // Serves a client that noted the address before it set off the navigation itself, in an
    // earlier call.
    if (args.from_url) {
        vb::BrowserWaitCondition condition;
        condition.kind = vb::BrowserWaitCondition::Kind::Navigation;
        condition.initial_url = args.from_url;
        condition.wait_until_complete = args.complete;
        return WaitStart { timeout, [tab, condition = std::move(condition), timeout](va::WaitDone done) mutable {
                              va::browser_wait_async(tab, condition, timeout, std::move(done));
                          } };
    }
    // No starting address was named, so the choice of it is left to the browser's navigation wait.
    return WaitStart { timeout, [tab, complete = args.complete, timeout](va::WaitDone done) mutable {
                          va::wait_for_navigation_async(tab, complete, timeout, std::move(done));
                      } };
}

// Must name the same methods that wait_start tells apart: a name added here alone would be read
// there as a navigation wait.
bool is_wait_method(std::string_view method)
{
    return method == "browser.wait" || method == "browser.wait_url" || method == "browser.wait_navigation";
}

// The form that holds the calling thread until the wait ends; handle_browser_wait_later serves the
// same methods without holding one.
CommandResult wait(std::string_view method, OptionalValue const& params)
{
    auto start = VELMORA_TRY(wait_start(method, params));
    return wait_result(vb::automation::block_on_wait(start.timeout, std::move(start.begin)));
}

CommandResult scroll(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<ScrollArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    // Approved, the view checks the tab in the turn that sends the scroll.
    auto done = vb::scroll(tab, args.dx, args.dy, vb::approved_tab(args.expect));
    if (!done)
        return failed(done);
    // False means the tab was no longer the approved one and nothing was scrolled. That is
    // answered as stale, with the more exact reason when the opening itself has changed.
    if (!*done)
        return std::unexpected(approved_elsewhere(tab, args.expect).value_or(elsewhere_failure()));
    return browser_action_response("scroll", tab, std::nullopt);
}

// The address of the page an approved call on cookies is for, as the page gives it, read in
// the evaluation that checks that it is still the approved document: the cookies are then
// those of that very address, whatever the tab goes on to show. None without an approval.
std::expected<std::optional<std::string>, ControlError> approved_address(std::string const& tab, Value const& expect)
{
    // An approval that names neither an origin nor an address does not bind the call to a
    // document, so there is no address to hold it to.
    auto const document = vb::approved_document(expect);
    if (!document.origin && !document.url)
        return std::nullopt;
    if (auto elsewhere = approved_elsewhere(tab, expect))
        return std::unexpected(std::move(*elsewhere));
    // The document and the opening are passed along, so a tab that has moved on gives a failure
    // here and not the address of another page.
    auto href = vb::evaluate_javascript(tab, "location.href", document, vb::approved_opening(expect));
    if (!href && ran_elsewhere(href.error()))
        return std::unexpected(elsewhere_failure());
    if (!href)
        return std::unexpected(failed(href).error());
    // A page's script can answer with another kind of value, and the cookie matching needs a text.
    if (!href->is_string())
        return std::unexpected(command_failure("the page did not give its address"));
    return href->get<std::string>();
}

CommandResult cookies_list(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<CookieListArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    // Asked for even when the whole list is wanted, since it also refuses the call if the tab is
    // no longer the approved one.
    auto const address = VELMORA_TRY(approved_address(tab, args.expect));
    // With "visible" and an approved address the whole list is fetched and then cut down below by
    // that address. The tab's own visible list would go by whatever page it shows at that moment,
    // so it is used just without an approval.
    auto cookies = !args.visible ? vb::list_all_cookies(tab) : address ? vb::list_all_cookies(tab) : vb::list_cookies(tab);
    if (!cookies)
        return failed(cookies);
    if (args.visible && address)
        std::erase_if(*cookies, [&](webview::WebViewCookie const& cookie) { return !vb::cookie_matches_url(cookie, address); });
    Value out = Value::array();
    for (auto const& cookie : *cookies)
        out.push_back(webview::to_json(cookie));
    return out;
}

// A cookie that names its own address keeps it. The approval is checked in that case too, because
// the address is asked for before the cookie is looked at.
CommandResult cookies_set(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<CookieSetArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    // A cookie given no address of its own is for the host of the page it was approved on.
    if (auto address = VELMORA_TRY(approved_address(tab, args.expect)); address && base::is_blank(args.cookie.url))
        args.cookie.url = std::move(*address);
    if (auto done = vb::set_cookie(tab, std::move(args.cookie)); !done)
        return failed(done);
    return browser_action_response("cookies_set", tab, std::nullopt);
}

CommandResult cookies_delete(std::string_view method, OptionalValue const& params)
{
    auto args = VELMORA_TRY(parse_args<CookieDeleteArgs>(method, params));
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    // The deletion goes by the exact values sent; the path is "/" when the request left it out.
    if (auto done = vb::delete_cookie(tab, args.name, args.domain, args.path); !done)
        return failed(done);
    return browser_action_response("cookies_delete", tab, std::nullopt);
}

}

// " Current " gives the id of the automation tab, while "t7" gives "t7". The id is not looked up
// here, so one that names no tab fails in the call that uses it.
std::expected<std::string, ControlError> resolve_tab_id(std::string_view tab)
{
    auto const trimmed = std::string(base::trim(tab));
    if (is_current(trimmed)) {
        auto current = vb::automation_current_tab();
        if (!current)
            return std::unexpected(command_failure("no current browser tab"));
        return current->tab_id;
    }
    return trimmed;
}

// The three fixed fields are written last and so replace fields of the same name in the extra
// result. An extra value of 5, which is no object, is answered as "result": 5 beside them.
Value browser_action_response(std::string_view action, std::string const& tab_id, std::optional<Value> extra)
{
    Value out = Value::object();
    if (extra && extra->is_object())
        out = std::move(*extra);
    else if (extra)
        out["result"] = std::move(*extra);
    out["ok"] = true;
    out["action"] = std::string(action);
    out["tab_id"] = tab_id;
    return out;
}

std::optional<ControlError> approved_elsewhere(std::string const& tab, Value const& expect)
{
    // This compares the opening of the tab, not the document in it; callers that care about the
    // document check it in the page or in the turn that acts.
    auto still = vb::automation::still_opening(tab, vb::approved_opening(expect));
    if (still)
        return std::nullopt;
    return command_failure("(stale): " + still.error().detail());
}

milliseconds wait_timeout(std::optional<std::uint64_t> timeout_ms)
{
    if (!timeout_ms)
        return std::chrono::seconds(5);
    // The count of milliseconds is signed. A request above its largest value is cut to that value,
    // as converting it directly would give a negative wait.
    auto const limit = static_cast<std::uint64_t>(std::numeric_limits<milliseconds::rep>::max());
    return milliseconds(static_cast<milliseconds::rep>(std::min(*timeout_ms, limit)));
}

namespace {

// How far a method goes into a page's document: not at all, by reading it, or by running script or
// acting in it. On the browser's own pages these mean allowed, asked about and refused.
enum class Reach : unsigned char { None, Read, Script };

// Expects params to be an object, which own_page_refusal has checked. The test for a script
// condition must stand first, because "browser.wait" is also in the reading list and would
// otherwise count as a mere reading.
Reach reach_of(std::string_view method, Value const& params)
{
    // A wait on a script's value runs that script in the page.
    if (method == "browser.wait" && params.contains("condition") && params["condition"].is_object()
        && params["condition"].value("kind", std::string()) == "js_true")
        return Reach::Script;
    // Holds the page methods too, though they are served elsewhere. A method in neither list
    // passes without a question, so a new one that reads or acts on a document has to be entered
    // in one of them.
    static constexpr std::array<std::string_view, 13> SCRIPT { "browser.eval", "browser.scroll", "browser.click",
        "browser.hover", "browser.drag", "browser.type", "browser.fill", "browser.press", "browser.scroll_to",
        "browser.select_option", "browser.check", "browser.uncheck", "browser.set_input_files" };
    static constexpr std::array<std::string_view, 6> READ { "browser.text", "browser.snapshot", "browser.query",
        "browser.screenshot", "browser.console.list", "browser.wait" };
    if (std::ranges::find(SCRIPT, method) != SCRIPT.end())
        return Reach::Script;
    if (std::ranges::find(READ, method) != READ.end())
        return Reach::Read;
    // For example "browser.tabs" or "browser.close", which work on the tab and not on the document
    // in it.
    return Reach::None;
}

// How long the question waits for the person before it counts as a no.
constexpr auto OWN_PAGE_QUESTION_TIME = std::chrono::seconds(60);

// The code is "permission" in all cases; the reason in the data lets a client tell a page that is
// closed to it from a person who said no.
ControlError own_page_error(std::string message, std::string_view reason)
{
    return { .code = "permission", .message = std::move(message), .data = Value { { "reason", std::string(reason) } } };
}

// Whether the person lets automation read the page, asked on the desktop's banner.
bool person_allows_reading(vb::OwnPageShown const& page, bool local_file)
{
    platform::DesktopBannerShow show;
    show.timeout_ms = static_cast<std::uint64_t>(std::chrono::milliseconds(OWN_PAGE_QUESTION_TIME).count());
    show.id = "velmora-automation-read-own-page";
    show.title = local_file ? platform::i18n::text("automation.read_local_file_title", "Let automation read this file of this computer?")
                            : platform::i18n::text("automation.read_own_page_title", "Let automation read this page of the browser?");
    // The address is always part of the question, as a title alone would not say which page is
    // meant.
    show.body = page.title.empty() ? page.url : fmt::format("{} · {}", page.title, page.url);
    show.actions = {
        { "deny", platform::i18n::text("common.deny", "Deny"), platform::DesktopBannerActionStyle::Default },
        { "allow", platform::i18n::text("common.allow", "Allow"), platform::DesktopBannerActionStyle::Primary },
    };
    // If the question cannot be shown, that counts as a no.
    auto pending = platform::desktop_banners().enqueue_show(std::move(show));
    if (!pending)
        return false;
    // Waits 65 s, five more than the banner is given, so that the banner's own end can still
    // arrive. Running out of time, closing the banner or choosing "deny" all give false; "allow"
    // is the one answer that gives true.
    auto outcome = pending->wait_for(OWN_PAGE_QUESTION_TIME + std::chrono::seconds(5));
    return outcome && *outcome && (*outcome)->kind == platform::DesktopBannerOutcome::Kind::Action
        && (*outcome)->action_id == "allow";
}

}

// The gate in front of the methods that touch a page. It goes from cheap to costly: the shape of
// the request, then what the method does, then the tab, and at the very end the question to the
// person.
std::optional<ControlError> own_page_refusal(std::string_view method, OptionalValue const& params)
{
    // A request without a usable tab id passes, so that the method's own argument reader can name
    // the mistake.
    if (!params || !params->is_object() || !params->contains("tab_id") || !(*params)["tab_id"].is_string())
        return std::nullopt;
    auto const reach = reach_of(method, *params);
    if (reach == Reach::None)
        return std::nullopt;
    auto tab = resolve_tab_id((*params)["tab_id"].get<std::string>());
    // Likewise left to the method, which resolves the tab again and reports that there is no
    // current one.
    if (!tab)
        return std::nullopt;
    auto page = vb::browser_tab_own_page(*tab);
    // A file of this computer is read only as the person lets it be, whatever opened it: an
    // approved open of the file is no leave to read it.
    auto const file = page ? std::nullopt : vb::browser_tab_local_file(*tab);
    if (file && reach == Reach::Read) {
        if (platform::is_main_thread() || !person_allows_reading(*file, true))
            return own_page_error(fmt::format("{} is a file of this computer: the person did not allow reading it", file->url),
                "local_file_declined");
        return std::nullopt;
    }
    if (!page)
        return std::nullopt;
    // With a title the page is named as "title (address)", without one by its address alone.
    auto const named = page->title.empty() ? page->url : fmt::format("{} ({})", page->title, page->url);
    // Refused outright: the person is not asked, since no answer would permit it.
    if (reach == Reach::Script)
        return own_page_error(fmt::format("{} is one of the browser's own pages: automation cannot run script or act on it",
                                  named),
            "own_page");
    // The question waits for the person; the main thread, which shows it, never does.
    if (platform::is_main_thread() || !person_allows_reading(*page, false))
        return own_page_error(fmt::format("{} is one of the browser's own pages: the person did not allow reading it", named),
            "own_page_declined");
    return std::nullopt;
}

// Does one of the five tab acts under an approval and answers as the unapproved form does: the
// usual action response, or the tab itself for an activation.
CommandResult approved_tab_act(std::string_view method, TabActArgs const& args, vb::ApprovedTab const& approved, vb::TabAct act)
{
    auto tab = VELMORA_TRY(resolve_tab_id(args.tab_id));
    VELMORA_TRY_VOID(act_as_approved(tab, args.expect, approved, act));
    // The action's name is the method without its first eight characters: "browser.reload" gives
    // "reload".
    if (act != vb::TabAct::Activate)
        return browser_action_response(method.substr(std::string_view("browser.").size()), tab, std::nullopt);
    // The activation is done by now, but the tab may have been closed since; that is answered as a
    // tab not found.
    auto info = vb::browser_tab_info(tab);
    if (!info)
        return std::unexpected(command_failure(vb::BrowserAutomationError::tab_not_found(tab).to_string()));
    return tab_object(*info);
}

// Matches the full method name branch by branch. The order counts in two places: the gate for the
// browser's own pages comes before any work, and the approved tab acts come before the plain
// branches for the same methods.
HandlerOutcome handle_browser_command_impl(std::string_view method, OptionalValue params)
{
    if (auto refused = own_page_refusal(method, params))
        return CommandResult(std::unexpected(std::move(*refused)));
    // For acts that give back a failure text or nothing: nothing becomes the action response, a
    // text becomes a control error.
    auto tab_action = [&](std::string_view action, auto&& act) -> CommandResult {
        return with_tab(method, params, [&](std::string const& tab) -> CommandResult {
            if (auto error = act(tab))
                return std::unexpected(command_failure(std::move(*error)));
            return browser_action_response(action, tab, std::nullopt);
        });
    };
    if (method == "browser.open")
        return open(method, params);
    // An approved act on the tab itself is checked in the turn that does it.
    static constexpr std::array<std::pair<std::string_view, vb::TabAct>, 5> TAB_ACTS { {
        { "browser.reload", vb::TabAct::Reload },
        { "browser.back", vb::TabAct::Back },
        { "browser.forward", vb::TabAct::Forward },
        { "browser.close", vb::TabAct::Close },
        { "browser.activate", vb::TabAct::Activate },
    } };
    // Taken for a request that carries an "expect". Its arguments must then read correctly, and a
    // failure there ends the call instead of falling back to the unapproved act.
    if (auto act = std::ranges::find(TAB_ACTS, method, &std::pair<std::string_view, vb::TabAct>::first);
        act != TAB_ACTS.end() && params && params->is_object() && params->contains("expect")) {
        auto args = parse_args<TabActArgs>(method, params);
        if (!args)
            return CommandResult(std::unexpected(args.error()));
        // An "expect" that names no approval of a tab falls through, and the act is done by the
        // plain branches below.
        if (auto approved = vb::approved_tab(args->expect))
            return approved_tab_act(method, *args, *approved, act->second);
    }
    if (method == "browser.tabs") {
        if (auto args = parse_args<EmptyArgs>(method, params); !args)
            return CommandResult(std::unexpected(args.error()));
        Value out = Value::array();
        // One deadline shared by the whole listing. If the first three pages are busy and use up 1
        // s each, the tabs after them meet a deadline that has already passed, so the listing
        // takes about 3 s however many tabs there are.
        auto const listed = std::chrono::steady_clock::now() + TITLES_WAIT;
        for (auto const& tab : vb::browser_tabs())
            out.push_back(tab_value(tab, std::min(listed, std::chrono::steady_clock::now() + TITLE_WAIT)));
        return CommandResult(std::move(out));
    }
    if (method == "browser.current") {
        if (auto args = parse_args<EmptyArgs>(method, params); !args)
            return CommandResult(std::unexpected(args.error()));
        auto current = vb::automation_current_tab();
        // Having no current tab is an ordinary answer here, null, whereas a request that names
        // "current" as its tab fails.
        return CommandResult(current ? tab_value(*current) : Value(nullptr));
    }
    if (method == "browser.activate")
        return with_tab(method, params, [](std::string const& tab) -> CommandResult {
            auto presented = vb::present(tab);
            if (!presented)
                return failed(presented);
            return tab_object(*presented);
        });
    if (method == "browser.close")
        return tab_action("close", [](std::string const& tab) -> std::optional<std::string> {
            auto closed = vb::close(tab);
            return closed ? std::nullopt : std::optional(closed.error().to_string());
        });
    if (method == "browser.reload")
        return tab_action("reload", [](std::string const& tab) -> std::optional<std::string> {
            auto reloaded = vb::reload(tab);
            return reloaded ? std::nullopt : std::optional(reloaded.error().to_string());
        });
    if (method == "browser.back" || method == "browser.forward") {
        bool const back = method == "browser.back";
        return tab_action(back ? "back" : "forward", [back](std::string const& tab) -> std::optional<std::string> {
            // Moving through the history is done on the tab's web view directly, so the view has
            // to be found first, and that can fail by itself.
            auto view = vb::automation::browser_tab_webview(tab);
            if (!view)
                return view.error().to_string();
            auto moved = back ? (*view)->go_back() : (*view)->go_forward();
            // The view's error is wrapped as an automation error so that its text has the same
            // form as the failures of the other tab methods.
            if (!moved)
                return vb::BrowserAutomationError::webview(moved.error()).to_string();
            return std::nullopt;
        });
    }
    if (method == "browser.ua.show") {
        if (auto args = parse_args<EmptyArgs>(method, params); !args)
            return CommandResult(std::unexpected(args.error()));
        return user_agent_state();
    }
    if (method == "browser.ua.set") {
        auto args = parse_args<UserAgentSetArgs>(method, params);
        if (!args)
            return CommandResult(std::unexpected(args.error()));
        return change_user_agent(args->user_agent, args->reload);
    }
    if (method == "browser.ua.reset") {
        auto args = parse_args<UserAgentResetArgs>(method, params);
        if (!args)
            return CommandResult(std::unexpected(args.error()));
        // Passing no user agent removes the override.
        return change_user_agent(std::nullopt, args->reload);
    }
    if (method == "browser.eval")
        return eval(method, params);
    if (method == "browser.query")
        return query(method, params);
    if (is_wait_method(method))
        return wait(method, params);
    if (method == "browser.scroll")
        return scroll(method, params);
    if (method == "browser.cookies.list")
        return cookies_list(method, params);
    if (method == "browser.cookies.set")
        return cookies_set(method, params);
    if (method == "browser.cookies.delete")
        return cookies_delete(method, params);
    if (method == "browser.cookies.clear")
        return tab_action("cookies_clear", [](std::string const& tab) -> std::optional<std::string> {
            auto cleared = vb::clear_cookies(tab);
            return cleared ? std::nullopt : std::optional(cleared.error().to_string());
        });
    // These names are known but cannot be served, so they get a message of their own and are not
    // mistaken for misspelt methods.
    static constexpr std::array<std::string_view, 4> NETWORK { "browser.network.enable", "browser.network.disable",
        "browser.network.list", "browser.network.clear" };
    for (auto name : NETWORK)
        if (method == name)
            return CommandResult(std::unexpected(
                command_failure("not supported: browser network capture is unavailable in this session")));
    // Ends the routing with an error, because a "browser." method that matched nothing above has
    // no other handler to go to.
    return CommandResult(std::unexpected(command_failure(fmt::format("unknown browser handler: {}", method))));
}

// Takes the three wait methods, giving false for others before the reply is touched, so the caller
// can still use it.
bool handle_browser_wait_later(std::string_view method, OptionalValue const& params, Reply& reply)
{
    if (!is_wait_method(method))
        return false;
    // From here on this function owns the reply: each path below must answer it once and return
    // true, as the caller's copy has been moved from.
    auto answer = std::move(reply);
    // Comes before the wait is begun, so time spent on a question to the person does not count
    // against the wait's timeout.
    if (auto refused = own_page_refusal(method, params)) {
        answer(std::unexpected(std::move(*refused)));
        return true;
    }
    auto start = wait_start(method, params);
    if (!start) {
        answer(std::unexpected(start.error()));
        return true;
    }
    // The reply moves into the callback, which answers when the wait ends. By then this function
    // may long have returned, so the callback holds nothing that refers to its locals.
    std::move(start->begin)([answer = std::move(answer)](vb::automation::Result<vb::BrowserWaitResult> waited) mutable {
        answer(wait_result(waited));
    });
    return true;
}

}
