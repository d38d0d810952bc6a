#include "browser_grammar.h"

#include <CLI/CLI.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace velmora::control_commands {

char const* const USER_AGENT_STAND_IN = "\x1fvelmora-user-agent";

namespace {

// An unsigned decimal integer up to `max`. The parser's own reading takes "0x10" as hex, "010"
// as octal and "-1" as the largest value; the grammar wants plain decimals, so the text is
// checked here and handed on without leading zeros.
CLI::Validator unsigned_decimal(std::uint64_t max)
{
    return CLI::Validator(
        [max](std::string& text) -> std::string {
            std::uint64_t number = 0;
            auto const* end = text.data() + text.size();
            auto [at, fault] = std::from_chars(text.data(), end, number);
            if (text.empty() || text.front() == '+' || fault != std::errc {} || at != end)
                return fmt::format("{} is not an unsigned decimal integer", text);
            if (number > max)
                return fmt::format("{} is not in 0 to {}", text, max);
            text = std::to_string(number);
            return {};
        },
        "");
}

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
            if (text.find_first_of("xX") != std::string::npos)
                return fmt::format("{} is not a decimal number", text);
            return {};
        },
        "");
}

constexpr auto U32 = std::numeric_limits<std::uint32_t>::max();
constexpr auto U64 = std::numeric_limits<std::uint64_t>::max();

template <typename T>
CLI::Option* value(CLI::App* word, std::string const& name, T& field, std::string const& value_name, std::string const& help = "")
{
    return word->add_option(name, field, help)->type_name("<" + value_name + ">");
}

CLI::Option* count(CLI::App* word, std::string const& name, auto& field, std::string const& value_name, std::uint64_t max,
    std::string const& help = "")
{
    return value(word, name, field, value_name, help)->transform(unsigned_decimal(max));
}

CLI::Option* flag(CLI::App* word, std::string const& name, bool& field, std::string const& help = "")
{
    return word->add_flag(name, field, help)->multi_option_policy(CLI::MultiOptionPolicy::Throw);
}

CLI::Option* repeatable(CLI::App* word, std::string const& name, auto& field, std::string const& value_name, std::string const& help)
{
    return value(word, name, field, value_name, help)->expected(1)->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
}

void tab(CLI::App* word, BrowserCommand& command)
{
    value(word, "--tab", command.tab, "TAB")->capture_default_str();
}

void json_switch(CLI::App* word, BrowserCommand& command) { flag(word, "--json", command.json, "Print JSON output"); }

void target(CLI::App* word, ElementTarget& target)
{
    auto* ref = value(word, "--ref", target.reference, "REFERENCE", "Element ref from `browser snapshot` (e.g. e12)");
    auto* css = value(word, "--css", target.selector, "SELECTOR", "CSS selector");
    ref->excludes(css);
    css->excludes(ref);
}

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

void timeout(CLI::App* word, BrowserCommand& command, std::string const& help)
{
    count(word, "--timeout-ms", command.timeout_ms, "TIMEOUT_MS", U64, help)->capture_default_str();
}

void tab_words(CLI::App* browser, BrowserCommand& command)
{
    auto* open = browser->add_subcommand("open", "Open a URL in a browser tab");
    value(open, "URL", command.url, "URL")->required();
    value(open, "--tab", command.open_tab, "TAB", "Reuse or create a stable tab id");
    json_switch(open, command);
    json_switch(browser->add_subcommand("tabs", "List browser tabs"), command);
    json_switch(browser->add_subcommand("current", "Print the current browser tab"), command);
    for (auto [name, about] : {
             std::pair { "activate", "Activate a browser tab" },
             std::pair { "close", "Close a browser tab" },
             std::pair { "reload", "Reload a browser tab" },
             std::pair { "back", "Navigate a browser tab back" },
             std::pair { "forward", "Navigate a browser tab forward" },
         }) {
        auto* word = browser->add_subcommand(name, about);
        tab(word, command);
        json_switch(word, command);
    }
}

void ua_group(CLI::App* browser, BrowserCommand& command)
{
    auto* ua = browser->add_subcommand("ua", "Inspect or override the browser session's complete user-agent string");
    ua->require_subcommand(1);
    auto* json = flag(ua, "--json", command.json, "Print compact JSON output");
    auto* pretty = flag(ua, "--pretty", command.pretty, "Print pretty JSON output");
    json->excludes(pretty);
    pretty->excludes(json);
    ua->add_subcommand("show", "Show the configured override and effective navigator.userAgent");
    auto* set = ua->add_subcommand("set", "Set the complete user agent for current and future browser tabs");
    value(set, "USER_AGENT", command.user_agent, "USER_AGENT", "Complete user-agent string; this does not emulate browser features")
        ->required();
    flag(set, "--reload", command.reload, "Reload all open browser tabs after applying the override");
    auto* reset = ua->add_subcommand("reset", "Restore the platform WebView's default user agent");
    flag(reset, "--reload", command.reload, "Reload all open browser tabs after restoring the default");
}

void evaluation_words(CLI::App* browser, BrowserCommand& command)
{
    auto* eval = browser->add_subcommand("eval", "Evaluate JavaScript in a browser tab");
    tab(eval, command);
    value(eval, "--js", command.js, "JS")->required();
    flag(eval, "--wait-navigation", command.wait_navigation, "Wait for navigation caused by this script");
    flag(eval, "--complete", command.complete, "Wait for document.readyState after navigation");
    timeout(eval, command, "Navigation wait timeout in milliseconds");
    flag(eval, "--json", command.json)->group("");

    auto* query = browser->add_subcommand("query", "Query structured information for an element in a browser tab");
    tab(query, command);
    value(query, "--css", command.selector, "SELECTOR")->required();
    flag(query, "--full", command.full, "Return full text/value instead of truncating");
    count(query, "--max-text", command.max_text, "MAX_TEXT", U64, "Maximum text/value characters to include")->capture_default_str();
    json_switch(query, command);

    auto* wait = browser->add_subcommand("wait", "Wait for a browser condition");
    tab(wait, command);
    flag(wait, "--loaded", command.loaded, "Wait until document.readyState is complete");
    value(wait, "--exists", command.exists, "EXISTS", "Wait until a selector exists");
    value(wait, "--visible", command.visible, "VISIBLE", "Wait until a selector is visible");
    value(wait, "--hidden", command.hidden, "HIDDEN", "Wait until a selector is absent or hidden");
    value(wait, "--editable", command.editable, "EDITABLE", "Wait until a selector is visible, enabled, and editable");
    value(wait, "--js", command.wait_js, "JS", "Wait until JavaScript evaluates to true");
    timeout(wait, command, "Timeout in milliseconds");
    json_switch(wait, command);

    auto* wait_url = browser->add_subcommand("wait-url", "Wait for a browser tab URL");
    tab(wait_url, command);
    value(wait_url, "--url", command.wait_url, "URL", "Exact URL to wait for");
    value(wait_url, "--contains", command.contains, "CONTAINS", "Substring that the current URL must contain");
    timeout(wait_url, command, "Timeout in milliseconds");
    json_switch(wait_url, command);

    auto* navigation = browser->add_subcommand("wait-navigation", "Wait until a browser tab navigates away from its current URL");
    tab(navigation, command);
    value(navigation, "--from-url", command.from_url, "FROM_URL", "Original URL to compare against");
    flag(navigation, "--complete", command.complete, "Also wait until document.readyState is complete after URL changes");
    timeout(navigation, command, "Timeout in milliseconds");
    json_switch(navigation, command);
}

void snapshot_word(CLI::App* browser, BrowserCommand& command)
{
    auto* snapshot = browser->add_subcommand("snapshot",
        "Outline the page: roles, names, states and a ref for every element that can be acted on");
    tab(snapshot, command);
    target(snapshot, command.target);
    value(snapshot, "--format", command.format, "FORMAT", "text (default), json, or both")
        ->check(CLI::IsMember({ "text", "json", "both" }));
    count(snapshot, "--max-nodes", command.max_nodes, "MAX_NODES", U32);
    count(snapshot, "--max-chars", command.max_chars, "MAX_CHARS", U32);
    flag(snapshot, "--since-last", command.since_last, "Print only what changed since the previous snapshot");
    json_switch(snapshot, command);
}

CLI::App* action(CLI::App* browser, BrowserCommand& command, char const* name, char const* about)
{
    auto* word = browser->add_subcommand(name, about);
    tab(word, command);
    target(word, command.target);
    return word;
}

void navigation_switches(CLI::App* word, BrowserCommand& command, char const* cause)
{
    flag(word, "--wait-navigation", command.wait_navigation, fmt::format("Wait for navigation caused by this {}", cause));
    flag(word, "--complete", command.complete, "Wait for document.readyState after navigation");
}

void action_words(CLI::App* browser, BrowserCommand& command)
{
    auto* click = action(browser, command, "click", "Click an element (waits until it is visible, enabled, stable, and not covered)");
    value(click, "--button", command.button, "BUTTON", "left, right, or middle")
        ->check(CLI::IsMember({ "left", "right", "middle" }))
        ->capture_default_str();
    count(click, "--click-count", command.click_count, "CLICK_COUNT", U32, "2 for a double click")->capture_default_str();
    action_flags(click, command.flags);
    navigation_switches(click, command, "click");

    action_flags(action(browser, command, "hover", "Move the pointer over an element"), command.flags);

    auto* drag = action(browser, command, "drag", "Drag an element onto another");
    auto* to_ref = value(drag, "--to-ref", command.to_ref, "TO_REF", "Drop target ref");
    auto* to_css = value(drag, "--to-css", command.to_css, "TO_CSS", "Drop target CSS selector");
    to_ref->excludes(to_css);
    to_css->excludes(to_ref);
    action_flags(drag, command.flags);

    auto* type = action(browser, command, "type",
        "Type text at the end of an element's content, key by key (IME composition for non-ASCII text)");
    value(type, "--text", command.text, "TEXT")->required();
    flag(type, "--clear", command.clear, "Clear the current content first");
    action_flags(type, command.flags);

    auto* fill = action(browser, command, "fill", "Replace an element's value (inputs, textareas, date/number/range, contenteditable)");
    value(fill, "--text", command.text, "TEXT")->required();
    action_flags(fill, command.flags);

    auto* select = action(browser, command, "select-option", "Choose options of a <select>");
    repeatable(select, "--option", command.options, "OPTIONS", "Option value or visible label; repeat for a multiple select");
    repeatable(select, "--option-index", command.option_index, "OPTION_INDEX", "Option position (0-based); repeat for a multiple select")
        ->transform(unsigned_decimal(U32));
    action_flags(select, command.flags);

    action_flags(action(browser, command, "check", "Check a checkbox, radio, or switch (no-op when already checked)"), command.flags);
    action_flags(action(browser, command, "uncheck", "Uncheck a checkbox or switch (no-op when already unchecked)"), command.flags);

    auto* files = action(browser, command, "set-input-files", "Put files on an <input type=file> without the file chooser");
    value(files, "FILES", command.files, "FILES", "Files to attach (none clears the input)");
    action_flags(files, command.flags);

    // "press" takes its target as an option: without one the key goes to whatever has focus.
    auto* press = action(browser, command, "press", "Press a key on an element, or on whatever has focus");
    value(press, "--key", command.key, "KEY")->required();
    action_flags(press, command.flags);
    navigation_switches(press, command, "key press");
}

void scroll_words(CLI::App* browser, BrowserCommand& command)
{
    auto* scroll = browser->add_subcommand("scroll", "Scroll a browser tab by a delta");
    tab(scroll, command);
    value(scroll, "--dx", command.dx, "DX")->transform(decimal_number())->capture_default_str();
    value(scroll, "--dy", command.dy, "DY")->transform(decimal_number())->capture_default_str();
    json_switch(scroll, command);

    action_flags(action(browser, command, "scroll-to", "Scroll an element into view"), command.flags);
}

void reading_words(CLI::App* browser, BrowserCommand& command)
{
    auto* text = browser->add_subcommand("text", "The page's main readable content as Markdown");
    tab(text, command);
    target(text, command.target);
    count(text, "--max-chars", command.max_chars, "MAX_CHARS", U32);
    flag(text, "--all", command.all, "Include navigation, header, footer and sidebars");
    json_switch(text, command);

    auto* console = browser->add_subcommand("console", "What the page logged: console messages and uncaught errors");
    tab(console, command);
    auto* since = count(console, "--since", command.since, "SINCE", U64, "Only entries after this seq (from a previous listing's next_seq)");
    auto* level = repeatable(console, "--level", command.levels, "LEVELS", "error, warn, info, debug; repeatable");
    auto* clear = flag(console, "--clear", command.clear, "Clear the captured entries instead of listing them");
    clear->excludes(since)->excludes(level);
    since->excludes(clear);
    level->excludes(clear);
    json_switch(console, command);
}

void cookies_group(CLI::App* browser, BrowserCommand& command)
{
    auto* cookies = browser->add_subcommand("cookies", "Manage browser cookies");
    cookies->require_subcommand(1);
    tab(cookies, command);
    auto* list = cookies->add_subcommand("list", "List all cookies in the tab's WebView cookie store");
    flag(list, "--visible", command.visible_only, "Only list cookies visible to the tab's current URL");
    flag(list, "--pretty", command.pretty, "Print pretty JSON output");

    auto* set = cookies->add_subcommand("set", "Set a cookie in the tab's WebView cookie store");
    value(set, "--url", command.cookie_url, "URL", "Cookie URL; defaults to the current tab URL");
    value(set, "--name", command.name, "NAME", "Cookie name")->required();
    value(set, "--value", command.value, "VALUE", "Cookie value")->required();
    value(set, "--domain", command.domain, "DOMAIN", "Domain cookie scope; omit for host-only");
    value(set, "--path", command.path, "PATH", "Cookie path")->capture_default_str();
    flag(set, "--secure", command.secure, "Mark the cookie Secure");
    flag(set, "--http-only", command.http_only, "Mark the cookie HttpOnly");
    value(set, "--expires-unix-ms", command.expires_unix_ms, "EXPIRES_UNIX_MS", "Expiration time in Unix milliseconds")
        ->transform(signed_decimal());
    value(set, "--same-site", command.same_site, "SAME_SITE", "SameSite value: Lax, Strict, or None");
    json_switch(set, command);

    auto* remove = cookies->add_subcommand("delete", "Delete one cookie by name/domain/path");
    value(remove, "--name", command.name, "NAME", "Cookie name")->required();
    value(remove, "--domain", command.domain, "DOMAIN", "Cookie domain exactly as listed")->required();
    value(remove, "--path", command.path, "PATH", "Cookie path exactly as listed")->capture_default_str();
    json_switch(remove, command);

    json_switch(cookies->add_subcommand("clear", "Clear all cookies in the shared WebView cookie store"), command);
}

void network_group(CLI::App* browser, BrowserCommand& command)
{
    auto* network = browser->add_subcommand("network",
        "Inspect network traffic (request/response payloads). Windows sessions only \xE2\x80\x94 requires the WebView2 DevTools protocol");
    network->require_subcommand(1);
    tab(network, command);
    network->add_subcommand("enable", "Start recording network traffic into the tab's capture buffer");
    network->add_subcommand("disable", "Stop recording (captured entries are kept until `clear`)");
    auto* list = network->add_subcommand("list", "List captured requests (summary rows, or full JSON with --json)");
    value(list, "--url", command.url_filter, "URL", "Only requests whose URL contains this substring");
    value(list, "--method", command.method, "METHOD", "Only this HTTP method (case-insensitive)");
    value(list, "--type", command.resource_type, "RESOURCE_TYPE",
        "Only this resource type (substring, case-insensitive: xhr, fetch, script, image, document, ...)");
    count(list, "--status", command.status, "STATUS", 65535, "Only this exact response status");
    flag(list, "--failed", command.failed, "Only failed requests (network failure or status >= 400)");
    count(list, "--limit", command.limit, "LIMIT", U64, "Keep only the most recent N entries");
    flag(list, "--json", command.json, "Print the full JSON entries (headers + bodies) instead of a table");
    auto* get = network->add_subcommand("get", "Print one captured request in full (headers, payload, response body)");
    value(get, "--id", command.id, "ID", "The request id from `list`")->required();
    flag(get, "--json", command.json, "Print compact JSON on one line");
    network->add_subcommand("clear", "Drop all captured entries");
}

void screenshot_word(CLI::App* browser, BrowserCommand& command)
{
    auto* screenshot = browser->add_subcommand("screenshot", "Capture a PNG screenshot of the viewport, the full page, or one element");
    tab(screenshot, command);
    target(screenshot, command.target);
    auto* full_page = flag(screenshot, "--full-page", command.full_page, "Capture the whole page, not just the viewport");
    auto* annotate = flag(screenshot, "--annotate", command.annotate,
        "Draw each snapshot ref's box and label (viewport only) and print the ref \xE2\x86\x92 box map");
    annotate->excludes(full_page);
    full_page->excludes(annotate);
    value(screenshot, "-o,--output", command.output, "OUTPUT",
        "Output path. Use `-` to write the PNG bytes to stdout. Defaults to `.velmora/screenshots/<tab>-<ts>.png` under the project root");
    flag(screenshot, "--json", command.json, "Print the JSON envelope (tab_id, size_bytes, data_base64) instead of writing a file");
}

// Every word below `browser` hands what it does not know to its group, so the group's options
// (`--allow-destructive`, and `--tab` of cookies and network, `--json`/`--pretty` of ua) are
// taken after the subcommand's words as well as before them.
void fall_through(CLI::App* group)
{
    for (auto* word : group->get_subcommands([](CLI::App* app) { return !app->get_name().empty(); })) {
        word->fallthrough();
        fall_through(word);
    }
}

bool is_word(CLI::App const* app, std::string_view name, std::string_view parent = {})
{
    return app->get_name() == name && (parent.empty() || (app->get_parent() && app->get_parent()->get_name() == parent));
}

CLI::Option* find_option(std::vector<CLI::App*> const& chain, std::string const& name)
{
    for (auto at = chain.rbegin(); at != chain.rend(); ++at)
        if (auto* option = (*at)->get_option_no_throw(name))
            return option;
    return nullptr;
}

CLI::App* find_word(CLI::App* app, std::string const& name)
{
    for (auto* word : app->get_subcommands([](CLI::App* a) { return !a->get_name().empty(); }))
        if (word->get_name() == name)
            return word;
    return nullptr;
}

}

void add_browser_words(CLI::App* browser, BrowserCommand& command)
{
    tab_words(browser, command);
    ua_group(browser, command);
    evaluation_words(browser, command);
    snapshot_word(browser, command);
    action_words(browser, command);
    scroll_words(browser, command);
    reading_words(browser, command);
    cookies_group(browser, command);
    network_group(browser, command);
    screenshot_word(browser, command);
    fall_through(browser);
}

std::optional<std::string> settle_hyphen_values(CLI::App* browser, std::vector<std::string>& args,
    std::optional<std::string>& user_agent)
{
    std::vector<CLI::App*> chain { browser };
    bool user_agent_given = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto& arg = args[i];
        auto* word = chain.back();
        if (arg == "--")
            break;
        if (arg.starts_with("--") && arg.find('=') == std::string::npos) {
            auto* option = find_option(chain, arg);
            if (!option || option->get_type_size_max() <= 0 || i + 1 >= args.size())
                continue;
            auto const& next = args[i + 1];
            if (next.size() > 1 && next.front() == '-') {
                bool const takes_hyphen = ((is_word(word, "type") || is_word(word, "fill")) && arg == "--text")
                    || (is_word(word, "scroll") && (arg == "--dx" || arg == "--dy"));
                if (takes_hyphen) {
                    arg += "=" + next;
                    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i) + 1);
                    continue;
                }
                if (next[1] >= '0' && next[1] <= '9')
                    return fmt::format("{0} needs a value; write one that begins with \"-\" attached, as {0}={1}", arg, next);
            }
            ++i;
            continue;
        }
        if (arg == "-o" && is_word(word, "screenshot")) {
            ++i;
            continue;
        }
        bool const in_set = is_word(word, "set", "ua");
        if (arg.starts_with('-')) {
            auto const name = arg.substr(0, arg.find('='));
            bool const known = name == "-h" || find_option(chain, name) != nullptr;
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
        if (in_set)
            user_agent_given = true;
    }
    return std::nullopt;
}

std::optional<std::string> read_browser_words(CLI::App* browser, BrowserCommand& command,
    std::optional<std::string> const& user_agent)
{
    auto const words = browser->get_subcommands();
    if (words.empty())
        return "a subcommand is required but one was not provided";
    auto* word = words.front();
    command.word = word->get_name();
    if (auto const inner = word->get_subcommands(); !inner.empty())
        command.group_word = inner.front()->get_name();
    if (command.word == "ua" && command.group_word == "set" && user_agent && command.user_agent == USER_AGENT_STAND_IN)
        command.user_agent = *user_agent;

    static constexpr std::array<std::string_view, 10> needs_target = { "click", "hover", "drag", "type", "fill",
        "select-option", "check", "uncheck", "set-input-files", "scroll-to" };
    if (std::ranges::find(needs_target, command.word) != needs_target.end() && !command.target.reference
        && !command.target.selector)
        return "the following required argument was not provided: --ref <REFERENCE> or --css <SELECTOR>";
    if (command.word == "select-option" && command.options.empty() && command.option_index.empty())
        return "the following required argument was not provided: --option <OPTIONS> (or --option-index <OPTION_INDEX>)";
    return std::nullopt;
}

}
