/*
 * Declares the command line grammar of the `browser` words on a CLI11 app and turns a finished
 * parse into one BrowserCommand. add_browser_words binds the options to fields inside the
 * BrowserDrafts, so the drafts must stay at the same address until the parse has filled them.
 * settle_hyphen_values walks the raw arguments against those same words before the parse and
 * rewrites values that begin with a hyphen. read_browser_words then moves the chosen case out of
 * its draft, joins a group with its own subcommand and runs the checks that span several options.
 * Both of the latter return usage errors as text.
 */
#include "browser_grammar.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <charconv>
#include <concepts>
#include <limits>
#include <tuple>
#include <utility>
#include <variant>

namespace velmora::control_commands {

// Put in place of a user agent that begins with a hyphen, which the parser would read as an
// option. Its first character is a control byte, so it passes as positional text and satisfies the
// required argument; Completion swaps the real text back in.
char const* const USER_AGENT_STAND_IN = "\x1fvelmora-user-agent";

namespace {

// An unsigned decimal integer up to `max`. The parser's own reading takes "0x10" as hex, "010"
// as octal and "-1" as the largest value; the grammar wants plain decimals, so the text is
// checked here and handed on without leading zeros.
CLI::Validator unsigned_decimal(std::uint64_t max)
{
    // The lambda edits `text` in place, so this has to be attached with transform(): check() works
    // on a copy, and the rewritten number would be lost.
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            std::uint64_t number = 0;
            auto const* end = text.data() + text.size();
            // from_chars reads base 10 and takes no minus sign for an unsigned type. On "0x10" it
            // stops after the 0, so `at` is not the end and the text is refused. A number past 64
            // bits sets `fault` and gets the same message.
            auto [at, fault] = std::from_chars(text.data(), end, number);
            if (text.empty() || text.front() == '+' || fault != std::errc {} || at != end)
                return fmt::format("{} is not an unsigned decimal integer", text);
            // With a max of 65535, "70000" parses but is refused here, while "65535" itself
            // passes.
            if (number > max)
                return fmt::format("{} is not in 0 to {}", text, max);
            // "010" has been read as ten and goes on as "10", which the parser can no longer take
            // for octal.
            text = std::to_string(number);
            return {};
        },
        "");
}

// The signed counterpart of unsigned_decimal, also meant for transform(). It takes a leading minus
// but no plus, and the range is that of the 64-bit type: "-007" goes on as "-7", and
// "9223372036854775808" is refused as one too large.
CLI::Validator signed_decimal()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::int64_t number = 0;
            auto const* end = text.data() + text.size();
            auto [at, fault] = std::from_chars(text.data(), end, number);
            if (text.empty() || fault != std::errc {} || at != end)
                return fmt::format("{} is not a 64-bit decimal integer", text);
            text = std::to_string(number);
            return {};
        },
        "");
}

// Decimal floating-point numbers with an optional exponent, and the words for infinity and
// not-a-number; the parser would also take hexadecimal ones.
CLI::Validator decimal_number()
{
    return CLI::Validator(
        [](std::string& text) -> std::string {
            // Only the x of a hexadecimal prefix is looked for: "0x1p3" is refused here, "1e3"
            // passes. Whether the rest is a number at all is left to the parser's conversion.
            if (text.find_first_of("xX") != std::string::npos)
                return fmt::format("{} is not a decimal number", text);
            return {};
        },
        "");
}

// Upper bounds handed to count(). A bound must fit the field it is used with, since the check here
// is what gives the user a clear range message.
constexpr auto U32 = std::numeric_limits<std::uint32_t>::max();
// With this bound the range test cannot fail, because from_chars has already refused anything
// larger.
constexpr auto U64 = std::numeric_limits<std::uint64_t>::max();

// The base of the value-taking helpers. The option keeps a reference to `field` and writes to it
// during the parse. A name with leading dashes makes an option, a bare one such as "URL" a
// positional argument. The option is returned so that callers can chain required(), check() and
// the like.
template <typename T>
CLI::Option* value(CLI::App* word, std::string const& name, T& field, std::string const& value_name, std::string const& help = "")
{
    return word->add_option(name, field, help)->type_name("<" + value_name + ">");
}

// A value() for plain decimals from 0 to `max`. The transform runs on the text before it is
// converted to the field's type.
CLI::Option* count(CLI::App* word, std::string const& name, auto& field, std::string const& value_name, std::uint64_t max,
    std::string const& help = "")
{
    return value(word, name, field, value_name, help)->transform(unsigned_decimal(max));
}

// The Throw policy makes a flag given twice a usage error, as it is by default for an option with
// a single value.
CLI::Option* flag(CLI::App* word, std::string const& name, bool& field, std::string const& help = "")
{
    return word->add_flag(name, field, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

// For list fields. expected(1) lets each occurrence take one value only, so "--option a b" does
// not swallow b; TakeAll keeps the values of all occurrences, so "--option a --option b" gives
// both.
CLI::Option* repeatable(CLI::App* word, std::string const& name, auto& field, std::string const& value_name, std::string const& help)
{
    return value(word, name, field, value_name, help)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

// The word of a case, added to its group.
template <typename Case>
CLI::App* add_word(CLI::App* group, std::string const& about)
{
    // take_case later compares the parsed name with this same Case::word, so the spelling has one
    // source.
    return group->add_subcommand(std::string(Case::word), about);
}

// Gives a reference into the tuple, not a copy, which is what lets options be bound to its fields.
// A type that does not occur exactly once in the tuple fails to compile.
template <typename Case>
Case& draft(BrowserDrafts& drafts)
{
    return std::get<Case>(drafts.words);
}

// capture_default_str reads the field at this moment for the help text, so the draft must already
// hold its default when the words are added.
void tab(CLI::App* word, std::string& tab)
{
    value(word, "--tab", tab, "TAB")->capture_default_str();
}

void json_switch(CLI::App* word, bool& json) { flag(word, "--json", json, "Print JSON output"); }

// The two ways to name an element refuse each other. Neither is marked as required, because some
// words also work without an element; element_given asks for one after the parse where
// NeedsElement applies.
void target(CLI::App* word, ElementTarget& target)
{
    auto* ref = value(word, "--ref", target.reference, "REFERENCE", "Element ref from `browser snapshot` (e.g. e12)");
    auto* css = value(word, "--css", target.selector, "SELECTOR", "CSS selector");
    ref->excludes(css);
    css->excludes(ref);
}

// The options shared by the element actions. Only the timeout shows a default in the help; the
// index and the snapshot mode are bound without one.
void action_flags(CLI::App* word, ActionFlags& flags)
{
    count(word, "--index", flags.index, "INDEX", U64, "Index among the selector's matches");
    count(word, "--timeout-ms", flags.timeout_ms, "TIMEOUT_MS", U64,
        "How long to wait for the element to become actionable, in milliseconds")
        ->capture_default_str();
    value(word, "--snapshot", flags.snapshot, "SNAPSHOT", "After acting, print what changed (`diff`) or the whole page (`full`)")
        ->check(CLI::IsMember({ "diff", "full" }));
    flag(word, "--json", flags.json, "Print JSON output");
}

void timeout(CLI::App* word, std::uint64_t& timeout_ms, std::string const& help)
{
    count(word, "--timeout-ms", timeout_ms, "TIMEOUT_MS", U64, help)->capture_default_str();
}

// For the words that take nothing but a tab and `--json`. Step picks both the word's name and the
// draft it fills.
template <typename Step>
void tab_step(CLI::App* browser, BrowserDrafts& drafts, std::string const& about)
{
    auto& step = draft<Step>(drafts);
    auto* word = add_word<Step>(browser, about);
    tab(word, step.tab);
    json_switch(word, step.json);
}

void tab_words(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& o = draft<browser_command::Open>(drafts);
    auto* open = add_word<browser_command::Open>(browser, "Open a URL in a browser tab");
    value(open, "URL", o.url, "URL")->required();
    // Bound directly instead of through tab(), because here the option has its own meaning and
    // shows no default.
    value(open, "--tab", o.tab, "TAB", "Reuse or create a stable tab id");
    json_switch(open, o.json);
    json_switch(add_word<browser_command::Tabs>(browser, "List browser tabs"), draft<browser_command::Tabs>(drafts).json);
    json_switch(add_word<browser_command::Current>(browser, "Print the current browser tab"), draft<browser_command::Current>(drafts).json);
    tab_step<browser_command::Activate>(browser, drafts, "Activate a browser tab");
    tab_step<browser_command::Close>(browser, drafts, "Close a browser tab");
    tab_step<browser_command::Reload>(browser, drafts, "Reload a browser tab");
    tab_step<browser_command::Back>(browser, drafts, "Navigate a browser tab back");
    tab_step<browser_command::Forward>(browser, drafts, "Navigate a browser tab forward");
}

// The group's own switches live in drafts.words, those of its subcommands in drafts.ua. The parse
// fills them separately and take_group_word joins them afterwards.
void ua_group(CLI::App* browser, BrowserDrafts& drafts)
{
    namespace ua = browser_command::ua;
    auto& options = draft<browser_command::UserAgentOptions>(drafts);
    auto* group = add_word<browser_command::UserAgentOptions>(browser,
        "Inspect or override the browser session's complete user-agent string");
    // Exactly one subcommand: with none the parse fails, and a second one is not accepted.
    group->require_subcommand(1);
    auto* json = flag(group, "--json", options.json, "Print compact JSON output");
    auto* pretty = flag(group, "--pretty", options.pretty, "Print pretty JSON output");
    json->excludes(pretty);
    pretty->excludes(json);
    add_word<ua::Show>(group, "Show the configured override and effective navigator.userAgent");
    auto& s = std::get<ua::Set>(drafts.ua);
    auto* set = add_word<ua::Set>(group, "Set the complete user agent for current and future browser tabs");
    // A user agent that begins with a hyphen arrives here as USER_AGENT_STAND_IN, so required() is
    // satisfied in that case too.
    value(set, "USER_AGENT", s.user_agent, "USER_AGENT", "Complete user-agent string; this does not emulate browser features")
        ->required();
    flag(set, "--reload", s.reload, "Reload all open browser tabs after applying the override");
    auto* reset = add_word<ua::Reset>(group, "Restore the platform WebView's default user agent");
    flag(reset, "--reload", std::get<ua::Reset>(drafts.ua).reload, "Reload all open browser tabs after restoring the default");
}

// Words that run or test something in the page. Each section binds one draft, and the waiting ones
// share timeout() so that their limits are parsed and shown alike.
void evaluation_words(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& e = draft<browser_command::Eval>(drafts);
    auto* eval = add_word<browser_command::Eval>(browser, "Evaluate JavaScript in a browser tab");
    tab(eval, e.tab);
    value(eval, "--js", e.js, "JS")->required();
    flag(eval, "--wait-navigation", e.wait_navigation, "Wait for navigation caused by this script");
    flag(eval, "--complete", e.complete, "Wait for document.readyState after navigation");
    timeout(eval, e.timeout_ms, "Navigation wait timeout in milliseconds");
    flag(eval, "--json", e.json)->group("");

    auto& q = draft<browser_command::Query>(drafts);
    auto* query = add_word<browser_command::Query>(browser, "Query structured information for an element in a browser tab");
    tab(query, q.tab);
    value(query, "--css", q.selector, "SELECTOR")->required();
    flag(query, "--full", q.full, "Return full text/value instead of truncating");
    count(query, "--max-text", q.max_text, "MAX_TEXT", U64, "Maximum text/value characters to include")->capture_default_str();
    json_switch(query, q.json);

    auto& w = draft<browser_command::Wait>(drafts);
    auto* wait = add_word<browser_command::Wait>(browser, "Wait for a browser condition");
    tab(wait, w.tab);
    // The parser takes these conditions in any combination, none included; it does not make them
    // exclude each other.
    flag(wait, "--loaded", w.loaded, "Wait until document.readyState is complete");
    value(wait, "--exists", w.exists, "EXISTS", "Wait until a selector exists");
    value(wait, "--visible", w.visible, "VISIBLE", "Wait until a selector is visible");
    value(wait, "--hidden", w.hidden, "HIDDEN", "Wait until a selector is absent or hidden");
    value(wait, "--editable", w.editable, "EDITABLE", "Wait until a selector is visible, enabled, and editable");
    value(wait, "--js", w.js, "JS", "Wait until JavaScript evaluates to true");
    timeout(wait, w.timeout_ms, "Timeout in milliseconds");
    json_switch(wait, w.json);

    auto& u = draft<browser_command::WaitUrl>(drafts);
    auto* wait_url = add_word<browser_command::WaitUrl>(browser, "Wait for a browser tab URL");
    tab(wait_url, u.tab);
    value(wait_url, "--url", u.url, "URL", "Exact URL to wait for");
    value(wait_url, "--contains", u.contains, "CONTAINS", "Substring that the current URL must contain");
    timeout(wait_url, u.timeout_ms, "Timeout in milliseconds");
    json_switch(wait_url, u.json);

    auto& n = draft<browser_command::WaitNavigation>(drafts);
    auto* navigation = add_word<browser_command::WaitNavigation>(browser, "Wait until a browser tab navigates away from its current URL");
    tab(navigation, n.tab);
    value(navigation, "--from-url", n.from_url, "FROM_URL", "Original URL to compare against");
    flag(navigation, "--complete", n.complete, "Also wait until document.readyState is complete after URL changes");
    timeout(navigation, n.timeout_ms, "Timeout in milliseconds");
    json_switch(navigation, n.json);
}

// The element is optional here and only narrows the outline, so target() is used without the
// shared action options. Both limits are held to 32 bits, so 4294967296 is refused.
void snapshot_word(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& s = draft<browser_command::Snapshot>(drafts);
    auto* snapshot = add_word<browser_command::Snapshot>(browser,
        "Outline the page: roles, names, states and a ref for every element that can be acted on");
    tab(snapshot, s.tab);
    target(snapshot, s.target);
    value(snapshot, "--format", s.format, "FORMAT", "text (default), json, or both")
        ->check(CLI::IsMember({ "text", "json", "both" }));
    count(snapshot, "--max-nodes", s.max_nodes, "MAX_NODES", U32);
    count(snapshot, "--max-chars", s.max_chars, "MAX_CHARS", U32);
    flag(snapshot, "--since-last", s.since_last, "Print only what changed since the previous snapshot");
    json_switch(snapshot, s.json);
}

// An element action's word with the options it begins with: the tab and the element.
template <typename Action>
std::pair<CLI::App*, Action&> action(CLI::App* browser, BrowserDrafts& drafts, char const* about)
{
    auto& command = draft<Action>(drafts);
    auto* word = add_word<Action>(browser, about);
    tab(word, command.tab);
    target(word, command.target);
    // The second member of the pair is a reference, so `auto [click, c]` in action_words makes `c`
    // the draft itself. Returned by value, the options would be bound to a copy that is gone after
    // the setup.
    return { word, command };
}

// An element action that takes nothing but the element and the shared options.
template <typename Action>
void element_action(CLI::App* browser, BrowserDrafts& drafts, char const* about)
{
    auto [word, command] = action<Action>(browser, drafts, about);
    action_flags(word, command.flags);
}

// `cause` only completes the help sentence, for example "caused by this click". Shared by the
// actions that can lead to another page.
void navigation_switches(CLI::App* word, bool& wait_navigation, bool& complete, char const* cause)
{
    flag(word, "--wait-navigation", wait_navigation, fmt::format("Wait for navigation caused by this {}", cause));
    flag(word, "--complete", complete, "Wait for document.readyState after navigation");
}

// Each action opens with action(), which adds the tab and the element, then binds its own options
// and ends with action_flags(). Actions without options of their own go through element_action()
// instead. The names bound from action() refer to the drafts and can be used only to bind fields.
void action_words(CLI::App* browser, BrowserDrafts& drafts)
{
    namespace cmd = browser_command;
    auto [click, c] = action<cmd::Click>(browser, drafts, "Click an element (waits until it is visible, enabled, stable, and not covered)");
    value(click, "--button", c.button, "BUTTON", "left, right, or middle")
        ->check(CLI::IsMember({ "left", "right", "middle" }))
        ->capture_default_str();
    count(click, "--click-count", c.click_count, "CLICK_COUNT", U32, "2 for a double click")->capture_default_str();
    action_flags(click, c.flags);
    navigation_switches(click, c.wait_navigation, c.complete, "click");

    element_action<cmd::Hover>(browser, drafts, "Move the pointer over an element");

    auto [drag, d] = action<cmd::Drag>(browser, drafts, "Drag an element onto another");
    // The drop target is a second element beside the one from target(), with the same rule that a
    // ref and a selector refuse each other.
    auto* to_ref = value(drag, "--to-ref", d.to_ref, "TO_REF", "Drop target ref");
    auto* to_css = value(drag, "--to-css", d.to_css, "TO_CSS", "Drop target CSS selector");
    to_ref->excludes(to_css);
    to_css->excludes(to_ref);
    action_flags(drag, d.flags);

    auto [type, t] = action<cmd::Type>(browser, drafts,
        "Type text at the end of an element's content, key by key (IME composition for non-ASCII text)");
    // A text such as "-5" would look like an option to the parser; settle_hyphen_values has joined
    // it to "--text=-5" by then. The same holds for the text of "fill".
    value(type, "--text", t.text, "TEXT")->required();
    flag(type, "--clear", t.clear, "Clear the current content first");
    action_flags(type, t.flags);

    auto [fill, f] = action<cmd::Fill>(browser, drafts, "Replace an element's value (inputs, textareas, date/number/range, contenteditable)");
    value(fill, "--text", f.text, "TEXT")->required();
    action_flags(fill, f.flags);

    auto [select, s] = action<cmd::SelectOption>(browser, drafts, "Choose options of a <select>");
    // Neither way of choosing is required on its own, and both may be given; Completion refuses
    // the command when both lists are empty.
    repeatable(select, "--option", s.options, "OPTIONS", "Option value or visible label; repeat for a multiple select");
    // The transform is applied to each occurrence, so "--option-index 08" is stored as 8 and a
    // negative position is refused.
    repeatable(select, "--option-index", s.option_index, "OPTION_INDEX", "Option position (0-based); repeat for a multiple select")
        ->transform(unsigned_decimal(U32));
    action_flags(select, s.flags);

    element_action<cmd::Check>(browser, drafts, "Check a checkbox, radio, or switch (no-op when already checked)");
    element_action<cmd::Uncheck>(browser, drafts, "Uncheck a checkbox or switch (no-op when already unchecked)");

    auto [files, i] = action<cmd::SetInputFiles>(browser, drafts, "Put files on an <input type=file> without the file chooser");
    value(files, "FILES", i.files, "FILES", "Files to attach (none clears the input)");
    action_flags(files, i.flags);

    // "press" takes its target as an option: without one the key goes to whatever has focus.
    auto [press, p] = action<cmd::Press>(browser, drafts, "Press a key on an element, or on whatever has focus");
    value(press, "--key", p.key, "KEY")->required();
    action_flags(press, p.flags);
    navigation_switches(press, p.wait_navigation, p.complete, "key press");
}

void scroll_words(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& s = draft<browser_command::Scroll>(drafts);
    auto* scroll = add_word<browser_command::Scroll>(browser, "Scroll a browser tab by a delta");
    tab(scroll, s.tab);
    // Negative deltas are normal here, so settle_hyphen_values turns "--dy -300" into "--dy=-300"
    // before the parser sees it.
    value(scroll, "--dx", s.dx, "DX")->transform(decimal_number())->capture_default_str();
    value(scroll, "--dy", s.dy, "DY")->transform(decimal_number())->capture_default_str();
    json_switch(scroll, s.json);

    element_action<browser_command::ScrollTo>(browser, drafts, "Scroll an element into view");
}

// The words that read from a page. "text" takes an optional element; "console" either lists
// entries or clears them.
void reading_words(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& t = draft<browser_command::Text>(drafts);
    auto* text = add_word<browser_command::Text>(browser, "The page's main readable content as Markdown");
    tab(text, t.tab);
    target(text, t.target);
    count(text, "--max-chars", t.max_chars, "MAX_CHARS", U32);
    flag(text, "--all", t.all, "Include navigation, header, footer and sidebars");
    json_switch(text, t.json);

    auto& c = draft<browser_command::Console>(drafts);
    auto* console = add_word<browser_command::Console>(browser, "What the page logged: console messages and uncaught errors");
    tab(console, c.tab);
    auto* since = count(console, "--since", c.since, "SINCE", U64, "Only entries after this seq (from a previous listing's next_seq)");
    auto* level = repeatable(console, "--level", c.levels, "LEVELS", "error, warn, info, debug; repeatable");
    auto* clear = flag(console, "--clear", c.clear, "Clear the captured entries instead of listing them");
    // Clearing lists nothing, so the two filters make no sense with it. The filters do not exclude
    // each other: "--since 40 --level error" is accepted.
    clear->excludes(since)->excludes(level);
    since->excludes(clear);
    level->excludes(clear);
    json_switch(console, c.json);
}

void cookies_group(CLI::App* browser, BrowserDrafts& drafts)
{
    namespace cookies = browser_command::cookies;
    auto* group = add_word<browser_command::CookiesOptions>(browser, "Manage browser cookies");
    group->require_subcommand(1);
    // The tab belongs to the group and not to its subcommands. fall_through is what lets it stand
    // on either side of the word, as in "cookies list --tab t1".
    tab(group, draft<browser_command::CookiesOptions>(drafts).tab);
    auto& l = std::get<cookies::List>(drafts.cookies);
    auto* list = add_word<cookies::List>(group, "List all cookies in the tab's WebView cookie store");
    flag(list, "--visible", l.visible, "Only list cookies visible to the tab's current URL");
    flag(list, "--pretty", l.pretty, "Print pretty JSON output");

    auto& s = std::get<cookies::Set>(drafts.cookies);
    auto* set = add_word<cookies::Set>(group, "Set a cookie in the tab's WebView cookie store");
    value(set, "--url", s.url, "URL", "Cookie URL; defaults to the current tab URL");
    value(set, "--name", s.name, "NAME", "Cookie name")->required();
    value(set, "--value", s.value, "VALUE", "Cookie value")->required();
    value(set, "--domain", s.domain, "DOMAIN", "Domain cookie scope; omit for host-only");
    value(set, "--path", s.path, "PATH", "Cookie path")->capture_default_str();
    flag(set, "--secure", s.secure, "Mark the cookie Secure");
    flag(set, "--http-only", s.http_only, "Mark the cookie HttpOnly");
    // Signed, so a time before 1970 can be written, but only attached: "--expires-unix-ms=-1".
    // With a space, settle_hyphen_values answers with a message that shows this form.
    value(set, "--expires-unix-ms", s.expires_unix_ms, "EXPIRES_UNIX_MS", "Expiration time in Unix milliseconds")
        ->transform(signed_decimal());
    value(set, "--same-site", s.same_site, "SAME_SITE", "SameSite value: Lax, Strict, or None");
    json_switch(set, s.json);

    auto& d = std::get<cookies::Delete>(drafts.cookies);
    auto* remove = add_word<cookies::Delete>(group, "Delete one cookie by name/domain/path");
    value(remove, "--name", d.name, "NAME", "Cookie name")->required();
    value(remove, "--domain", d.domain, "DOMAIN", "Cookie domain exactly as listed")->required();
    value(remove, "--path", d.path, "PATH", "Cookie path exactly as listed")->capture_default_str();
    json_switch(remove, d.json);

    json_switch(add_word<cookies::Clear>(group, "Clear all cookies in the shared WebView cookie store"),
        std::get<cookies::Clear>(drafts.cookies).json);
}

// The subcommands are parsed and checked in full like those of any other group, and the tab is
// again held by the group. Their drafts live in drafts.network.
void network_group(CLI::App* browser, BrowserDrafts& drafts)
{
    namespace network = browser_command::network;
    auto* group = add_word<browser_command::NetworkOptions>(browser,
        "Inspect network traffic (request/response payloads). Not available here: the web engine of "
        "these sessions does not report its network traffic, and each subcommand says so");
    group->require_subcommand(1);
    tab(group, draft<browser_command::NetworkOptions>(drafts).tab);
    add_word<network::Enable>(group, "Start recording network traffic into the tab's capture buffer");
    add_word<network::Disable>(group, "Stop recording (captured entries are kept until `clear`)");
    auto& l = std::get<network::List>(drafts.network);
    auto* list = add_word<network::List>(group, "List captured requests (summary rows, or full JSON with --json)");
    value(list, "--url", l.url, "URL", "Only requests whose URL contains this substring");
    value(list, "--method", l.method, "METHOD", "Only this HTTP method (case-insensitive)");
    value(list, "--type", l.resource_type, "RESOURCE_TYPE",
        "Only this resource type (substring, case-insensitive: xhr, fetch, script, image, document, ...)");
    // The bound is that of a 16-bit number, not a list of real statuses: 999 is accepted, 70000 is
    // not.
    count(list, "--status", l.status, "STATUS", 65535, "Only this exact response status");
    flag(list, "--failed", l.failed, "Only failed requests (network failure or status >= 400)");
    count(list, "--limit", l.limit, "LIMIT", U64, "Keep only the most recent N entries");
    flag(list, "--json", l.json, "Print the full JSON entries (headers + bodies) instead of a table");
    auto& g = std::get<network::Get>(drafts.network);
    auto* get = add_word<network::Get>(group, "Print one captured request in full (headers, payload, response body)");
    value(get, "--id", g.id, "ID", "The request id from `list`")->required();
    flag(get, "--json", g.json, "Print compact JSON on one line");
    add_word<network::Clear>(group, "Drop all captured entries");
}

void screenshot_word(CLI::App* browser, BrowserDrafts& drafts)
{
    auto& s = draft<browser_command::Screenshot>(drafts);
    auto* screenshot = add_word<browser_command::Screenshot>(browser,
        "Capture a PNG screenshot of the viewport, the full page, or one element");
    tab(screenshot, s.tab);
    target(screenshot, s.target);
    // Annotated boxes are drawn for the viewport only, so the two switches refuse each other.
    auto* full_page = flag(screenshot, "--full-page", s.full_page, "Capture the whole page, not just the viewport");
    auto* annotate = flag(screenshot, "--annotate", s.annotate,
        "Draw each snapshot ref's box and label (viewport only) and print the ref \xE2\x86\x92 box map");
    annotate->excludes(full_page);
    full_page->excludes(annotate);
    // The one option here with a short name besides its long one; settle_hyphen_values has a
    // branch of its own for "-o" and its value.
    value(screenshot, "-o,--output", s.output, "OUTPUT",
        "Output path. Use `-` to write the PNG bytes to stdout. Defaults to `.velmora/screenshots/<tab>-<ts>.png` under the project root");
    flag(screenshot, "--json", s.json, "Print the JSON envelope (tab_id, size_bytes, data_base64) instead of writing a file");
}

// Every word below `browser` hands what it does not know to its group, so the group's options
// (`--allow-destructive`, and `--tab` of cookies and network, `--json`/`--pretty` of ua) are
// taken after the subcommand's words as well as before them.
void fall_through(CLI::App* group)
{
    // With a filter, get_subcommands goes through all declared words; without one it returns those
    // that were parsed, which is none at setup time. Entries without a name are option groups, not
    // words, and are left out.
    for (auto* word : group->get_subcommands([](CLI::App* app) { return !app->get_name().empty(); })) {
        word->fallthrough();
        fall_through(word);
    }
}

// An empty `parent` matches a word anywhere. It is needed for "set", which exists below both "ua"
// and "cookies". The root has no parent, hence the null test.
bool is_word(CLI::App const* app, std::string_view name, std::string_view parent = {})
{
    return app->get_name() == name && (parent.empty() || (app->get_parent() && app->get_parent()->get_name() == parent));
}

// Searches from the innermost word outwards, in the order in which fallthrough hands options on.
// For "cookies list --tab t1", "list" has no "--tab", so the one of "cookies" is found. Gives null
// if no word in the chain knows the name.
CLI::Option* find_option(std::vector<CLI::App*> const& chain, std::string const& name)
{
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        if (auto* option = (*at)->get_option_no_throw(name))
            return option;
    return nullptr;
}

// Looks at the direct children only, by exact name, and returns null if there is none.
CLI::App* find_word(CLI::App* app, std::string const& name)
{
    for (auto* word : app->get_subcommands([](CLI::App* a) { return !a->get_name().empty(); }))
        if (word->get_name() == name)
            return word;
    return nullptr;
}

// The case of the variant whose word is `word`, moved out of its draft; none for a word that
// names no case.
template <typename... Case>
std::optional<std::variant<Case...>> take_case(std::tuple<Case...>& drafts, std::string_view word)
{
    // The fold below stops at the first case whose word matches, so at most one draft is moved
    // from and the others stay as they were. A draft that was taken is spent and cannot be read a
    // second time.
    std::optional<std::variant<Case...>> taken;
    (void)((Case::word == word && (taken.emplace(std::in_place_type<Case>, std::move(std::get<Case>(drafts))), true)) || ...);
    return taken;
}

// The name of the subcommand that the parse met first in this group, or an empty string if there
// was none. Meaningful only after the parse.
std::string first_word(CLI::App* group)
{
    auto const words = group->get_subcommands();
    return words.empty() ? std::string() : words.front()->get_name();
}

constexpr char const* NO_SUBCOMMAND = "a subcommand is required but one was not provided";

// A group's case is complete once its own subcommand is taken from its drafts.
template <typename Options>
std::optional<std::string> take_group_word(Options& options, CLI::App* group, auto& drafts)
{
    // The two halves meet here: the subcommand's filled draft is moved into the group's case. If
    // nothing can be taken, the options stay untouched and the refusal goes up to
    // read_browser_words.
    auto command = take_case(drafts, first_word(group));
    if (!command)
        return NO_SUBCOMMAND;
    options.command = std::move(*command);
    return std::nullopt;
}

// The element actions need an element; "press" alone goes to whatever has focus without one.
template <typename Case>
concept NeedsElement = requires(Case command) {
    // Cases are recognised by these two members, so a new action that has both gets the element
    // check without being listed anywhere.
    command.target;
    command.flags;
} && !std::same_as<Case, browser_command::Press>;

// Only the absence of both is tested, since the parser has already refused the two together.
std::optional<std::string> element_given(ElementTarget const& target)
{
    if (!target.reference && !target.selector)
        return "the following required argument was not provided: --ref <REFERENCE> or --css <SELECTOR>";
    return std::nullopt;
}

// What a case needs once the parse is done: a group its own subcommand, an element action its
// element, "select-option" a choice and "ua set" its user agent back. A refusal is the usage
// error's text.
struct Completion {
    // The parsed word right below `browser`. For a group, its own subcommand is looked up from
    // here.
    CLI::App* word;
    BrowserDrafts& drafts;
    // The text that settle_hyphen_values put aside; empty when it replaced nothing.
    std::optional<std::string> const& user_agent;

    std::optional<std::string> operator()(browser_command::UserAgentOptions& options) const
    {
        if (auto refused = take_group_word(options, word, drafts.ua))
            return refused;
        auto* set = std::get_if<browser_command::ua::Set>(&options.command);
        if (set && user_agent && set->user_agent == USER_AGENT_STAND_IN)
            set->user_agent = *user_agent;
        return std::nullopt;
    }
    std::optional<std::string> operator()(browser_command::CookiesOptions& options) const
    {
        return take_group_word(options, word, drafts.cookies);
    }
    std::optional<std::string> operator()(browser_command::NetworkOptions& options) const
    {
        return take_group_word(options, word, drafts.network);
    }
    // This case also satisfies NeedsElement, but a plain overload is preferred to a template, so
    // the element check has to be called here by hand.
    std::optional<std::string> operator()(browser_command::SelectOption& select) const
    {
        if (auto refused = element_given(select.target))
            return refused;
        if (select.options.empty() && select.option_index.empty())
            return "the following required argument was not provided: --option <OPTIONS> (or --option-index <OPTION_INDEX>)";
        return std::nullopt;
    }
    // More constrained than the catch-all below, so it is chosen for the element actions;
    // everything else without an overload of its own is complete as parsed.
    template <NeedsElement Action>
    std::optional<std::string> operator()(Action& action) const
    {
        return element_given(action.target);
    }
    std::optional<std::string> operator()(auto&) const { return std::nullopt; }
};

}

// Call this first: both other entry points look up the words it declares.
void add_browser_words(CLI::App* browser, BrowserDrafts& drafts)
{
    tab_words(browser, drafts);
    ua_group(browser, drafts);
    evaluation_words(browser, drafts);
    snapshot_word(browser, drafts);
    action_words(browser, drafts);
    scroll_words(browser, drafts);
    reading_words(browser, drafts);
    cookies_group(browser, drafts);
    network_group(browser, drafts);
    screenshot_word(browser, drafts);
    // Has to stay last, because it only reaches words that already exist; one added after it would
    // not hand unknown options to its group.
    fall_through(browser);
}

// Follows the arguments as the parser would, keeping in `chain` the words entered so far. It edits
// `args` in place and must run before the parse, and `user_agent` must then be passed to
// read_browser_words. A returned text is a usage error; nullopt means that the parse can go ahead.
std::optional<std::string> settle_hyphen_values(CLI::App* browser, std::vector<std::string>& args,
    std::optional<std::string>& user_agent)
{
    std::vector<CLI::App*> chain { browser };
    bool user_agent_given = false;
    // The walk begins after the first argument, which is not looked at.
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto& arg = args[i];
        auto* word = chain.back();
        // After a bare "--" the rest is positional text by convention, so nothing there is
        // rewritten.
        if (arg == "--")
            break;
        if (arg.starts_with("--") && arg.find('=') == std::string::npos) {
            auto* option = find_option(chain, arg);
            // Unknown options are left for the parser to report, flags have no value to skip, and
            // the last argument has nothing after it.
            if (!option || option->get_items_expected_max() <= 0 || i + 1 >= args.size())
                continue;
            auto const& next = args[i + 1];
            // A lone "-" is an ordinary value, for instance "--output -" for stdout, and needs no
            // care.
            if (next.size() > 1 && next.front() == '-') {
                bool const takes_hyphen = ((is_word(word, "type") || is_word(word, "fill")) && arg == "--text")
                    || (is_word(word, "scroll") && (arg == "--dx" || arg == "--dy"));
                if (takes_hyphen) {
                    // "--dy", "-300" becomes the single argument "--dy=-300". The erased element
                    // lies behind `arg`, so that reference stays valid, while `next` must not be
                    // used any more. The loop then goes on with whatever followed the value.
                    arg += "=" + next;
                    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    continue;
                }
                // For the other options a hyphen before a digit is most likely a negative number:
                // "--index -1" is answered with the advice to write "--index=-1".
                if (next[1] >= '0' && next[1] <= '9')
                    return fmt::format("{0} needs a value; write one that begins with \"-\" attached, as {0}={1}", arg, next);
            }
            // Steps over the value so that it is not taken for a word: in "cookies --tab list
            // list" the first "list" is the tab and only the second enters the subcommand.
            ++i;
            continue;
        }
        if (arg == "-o" && is_word(word, "screenshot")) {
            ++i;
            continue;
        }
        bool const in_set = is_word(word, "set", "ua");
        if (arg.starts_with('-')) {
            // Cuts off an attached value, so that "--tab=t1" is looked up as "--tab".
            auto const name = arg.substr(0, arg.find('='));
            bool const known = name == "-h" || find_option(chain, name) != nullptr;
            // Only the first unknown argument below "ua set" can be the user agent: "ua set
            // -Agent/1.0" puts "-Agent/1.0" aside, whereas "--reload" is known and stays an
            // option.
            if (in_set && !user_agent_given && !known) {
                user_agent = arg;
                arg = USER_AGENT_STAND_IN;
                user_agent_given = true;
            }
            continue;
        }
        if (auto* sub = find_word(word, arg)) {
            chain.push_back(sub);
            continue;
        }
        // The user agent was given as plain text, so a later argument with a hyphen is no longer a
        // candidate and is left to the parser.
        if (in_set)
            user_agent_given = true;
    }
    return std::nullopt;
}

// Call once after a successful parse: it moves the result out of `drafts`, which are spent
// afterwards. The error is the text of the usage message.
std::expected<BrowserCommand, std::string> read_browser_words(CLI::App* browser, BrowserDrafts& drafts,
    std::optional<std::string> const& user_agent)
{
    auto const words = browser->get_subcommands();
    if (words.empty())
        return std::unexpected(NO_SUBCOMMAND);
    auto* word = words.front();
    auto command = take_case(drafts.words, word->get_name());
    if (!command)
        return std::unexpected(fmt::format("the subcommand '{}' wasn't recognized", word->get_name()));

    // The visitor gets the command by reference and completes it in place, which is how a group
    // receives its subcommand and "ua set" its text.
    if (auto refused = std::visit(Completion { word, drafts, user_agent }, *command))
        return std::unexpected(std::move(*refused));
    return std::move(*command);
}

}
