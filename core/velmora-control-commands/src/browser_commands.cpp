// The browser executor's frame (the destructive guard, the dispatch) and the commands that
// work on tabs and on the browser session: tabs, evaluation, queries, scrolling, waits, the
// user agent, cookies and the refused network capture.

#include "browser_run.h"
#include "output.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <concepts>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <variant>

namespace velmora::control_commands {

namespace fs = std::filesystem;
using json::Value;
using output::member;
using output::text_or;

namespace {

namespace cmd = browser_command;
using browser_run::Run;
// The page commands' runs, beside this file's own, so that one call runs every case.
using browser_run::run;

constexpr char const* DESTRUCTIVE_REFUSAL = "destructive command needs --allow-destructive (or NYDEV_DESKTOP_ALLOW_DESTRUCTIVE=1)";

// Returns a view into the argument, so the result must not outlive the text it was cut from.
std::string_view trim_blank(std::string_view text)
{
    // Text of blanks alone has to leave early: `first` would be npos, which `substr` rejects by
    // throwing. Past this check a last non-blank character is certain to exist.
    auto const first = text.find_first_not_of(" \t\n\r\f\v");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\n\r\f\v") - first + 1);
}

// True for a missing value, a value that is no string, and a string of blanks alone. A caller that
// gets false may therefore read the value as a string without checking again.
bool blank(Value const* value) { return !value || !value->is_string() || trim_blank(value->get_ref<std::string const&>()).empty(); }

// The acknowledgement of a command that loses state: the flag, or the variable set to
// anything but blank, "0" or "false".
bool destructive_allowed(bool flag)
{
    if (flag)
        return true;
    char const* value = std::getenv("NYDEV_DESKTOP_ALLOW_DESTRUCTIVE");
    if (!value)
        return false;
    std::string_view const text(value);
    // A value that is not valid UTF-8 counts as no acknowledgement.
    if (!base::is_valid_utf8(text))
        return false;
    // Trimming and lower-casing come before the comparison, so " False " still means no, as does a
    // variable that is set but blank.
    auto const trimmed = base::to_ascii_lower(trim_blank(text));
    return !trimmed.empty() && trimmed != "0" && trimmed != "false";
}

// Passes the request on to the context's transport, which must be set: it is null by default and
// is dereferenced here without a check. `std::nullopt` sends no parameters at all, which differs
// from an empty object.
std::expected<Result, CommandError> send(BrowserContext const& context, std::string_view method, std::optional<Value> params)
{
    return context.transport->request(method, std::move(params));
}

// The transport gives a null pointer both for a missing result and for JSON null, so each caller
// picks the fallback that suits its command: null, {} or [].
Value result_or(Result const& result, Value fallback) { return result ? *result : std::move(fallback); }

// Nothing to say in text mode; with `json` the result, or {} when there is none.
void print_optional_json(Result const& result, bool json)
{
    if (json)
        output::print_json(result_or(result, Value::object()));
}

// JSON has no notation for infinity or NaN, so such a number is sent as null.
Value finite_or_null(double number) { return std::isfinite(number) ? Value(number) : Value(nullptr); }

// Keeps the key in the request with an explicit null, where leaving it out would be the other way
// to say "not given".
Value optional_text(std::optional<std::string> const& text) { return text ? Value(*text) : Value(nullptr); }

// ---- open: what the user typed, as a URL ----

bool valid_scheme(std::string_view scheme)
{
    // The empty check must come first, since `front()` needs a character. The casts matter because
    // the <cctype> functions are undefined for negative values, which a plain `char` may hold for
    // non-ASCII bytes.
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    return std::ranges::all_of(scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
    });
}

// Lexical normalisation: "." dropped, ".." removing the component before it (kept at the
// root and at the start of what is left).
std::string normalise_path(std::string const& path)
{
    bool const rooted = path.starts_with('/');
    std::vector<std::string> parts;
    std::size_t at = 0;
    // The bound is inclusive so that the component after the last slash is visited even when it is
    // empty. `at` then becomes size + 1, which ends the loop.
    while (at <= path.size()) {
        auto const end = std::min(path.find('/', at), path.size());
        std::string part = path.substr(at, end - at);
        at = end + 1;
        // Drops the empty components made by leading, doubled and trailing slashes; the leading
        // one is remembered in `rooted`. "/a//./b/" becomes "/a/b".
        if (part.empty() || part == ".")
            continue;
        // Only a real name can be cancelled. For "a/../../b" the first ".." removes "a", the
        // second finds nothing to remove and stays, and the result is "../b".
        if (part == ".." && !parts.empty() && parts.back() != "..") {
            parts.pop_back();
            continue;
        }
        parts.push_back(std::move(part));
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i)
        out += (i ? "/" : "") + parts[i];
    // A relative path that cancels out entirely, such as "a/..", becomes "." so that the result is
    // never empty.
    return out.empty() ? "." : out;
}

std::string file_url(std::string_view raw)
{
    std::string path = base::utf8_lossy(raw);
    std::ranges::replace(path, '\\', '/');
    if (!path.starts_with('/'))
        path.insert(path.begin(), '/');
    std::string url = "file://";
    // Iterates as unsigned bytes so that each byte of a multi-byte character gives exactly two hex
    // digits: "é" becomes "%C3%A9". A literal "%" is escaped too, as "%25", so the URL decodes
    // back to the same path.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '/' || c == ':' || c == '_' || c == '~')
            url += static_cast<char>(c);
        else
            url += fmt::format("%{:02X}", c);
    }
    return url;
}

// A local path for the text, or none when the text is no path.
std::optional<std::string> local_path(std::string const& text)
{
    // These forms can only mean a path, so they are accepted even when nothing exists there. Other
    // text might just as well be a host name and has to pass the existence check at the end.
    bool const explicit_path = text.starts_with('/') || text.starts_with("./") || text.starts_with("../")
        || text.starts_with("~/") || text == "~" || text == "." || text == "..";
    std::string path = text;
    if (text == "~" || text.starts_with("~/")) {
        char const* home = std::getenv("HOME");
        if (!home)
            return std::nullopt;
        // Skips both characters of "~/": joining with "/docs" instead of "docs" would discard the
        // home directory, since an absolute right-hand side replaces the left one.
        path = text == "~" ? std::string(home) : (fs::path(home) / text.substr(2)).string();
    }
    if (!path.starts_with('/')) {
        // The `error_code` overloads are used here and below so that a filesystem failure means
        // "not a path" and throws nothing.
        std::error_code error;
        auto const cwd = fs::current_path(error);
        if (error)
            return std::nullopt;
        path = (cwd / path).string();
    }
    path = normalise_path(path);
    // With "index.html" typed in /work, an existing file gives "/work/index.html", while a missing
    // one gives nothing and lets `open_url` treat the word as an address.
    if (!explicit_path) {
        std::error_code error;
        if (!fs::exists(path, error))
            return std::nullopt;
    }
    return path;
}

// Accepts exactly four decimal numbers from 0 to 255, without leading zeros, and answers nothing
// for other text, which `local_host` then treats as a name.
std::optional<std::array<unsigned, 4>> ipv4(std::string_view text)
{
    std::array<unsigned, 4> octets {};
    for (std::size_t i = 0; i < 4; ++i) {
        // The last part takes all the remaining text, so a fifth number cannot slip through:
        // "10.0.0.1.2" leaves "1.2", whose dot fails the digit check.
        auto const end = i < 3 ? text.find('.') : text.size();
        if (end == std::string_view::npos)
            return std::nullopt;
        auto const part = text.substr(0, end);
        // The limit of three digits keeps `stoul` far from overflow, and the digit check keeps it
        // from throwing on text that is no number.
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part.front() == '0')
            || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
            return std::nullopt;
        octets[i] = static_cast<unsigned>(std::stoul(std::string(part)));
        if (octets[i] > 255)
            return std::nullopt;
        text = i < 3 ? text.substr(end + 1) : std::string_view {};
    }
    return octets;
}

// Expects the host in lower case, without port or brackets, as `open_url` prepares it.
bool local_host(std::string const& host)
{
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1")
        return true;
    auto const address = ipv4(host);
    if (!address)
        return false;
    auto const [a, b, c, d] = *address;
    return a == 10 || a == 127 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168) || (a == 0 && b == 0 && c == 0 && d == 0);
}

// ---- the tab commands ----

Run run(BrowserContext const& context, cmd::Open const& command)
{
    Value params = Value::object();
    params["url"] = open_url(command.url);
    params["tab_id"] = optional_text(command.tab);
    auto result = VELMORA_TRY(send(context, "browser.open", std::move(params)));
    // The JSON form prints whatever came back; only the text form depends on `tab_id` and fails
    // without it.
    if (command.json) {
        output::print_json(result_or(result, nullptr));
        return {};
    }
    auto const* tab_id = member(result.get(), "tab_id");
    if (!tab_id || !tab_id->is_string())
        return std::unexpected(CommandError { "browser.open response did not include tab_id", {} });
    output::put_out(output::one_line(tab_id->get<std::string>()) + "\n");
    return {};
}

Run run(BrowserContext const& context, cmd::Tabs const& command)
{
    auto result = VELMORA_TRY(send(context, "browser.tabs", std::nullopt));
    Value const list = result_or(result, Value::array());
    // An answer that is no array cannot be laid out as a table, so it is printed as JSON even in
    // text mode.
    if (command.json || !list.is_array()) {
        output::print_json(list);
        return {};
    }
    if (list.empty()) {
        output::put_out("No browser tabs.\n");
        return {};
    }
    // The header and the rows go through the same lambda, which keeps the columns aligned. The
    // address comes last and is not padded.
    auto row = [](std::string id, std::string session, std::string title, std::string const& address) {
        return output::pad(std::move(id), 36) + "  " + output::pad(std::move(session), 8) + "  " + output::pad(std::move(title), 28)
            + "  " + address + "\n";
    };
    std::string out = row("TAB ID", "SESSION", "TITLE", "URL");
    for (auto const& tab : list) {
        auto const* session = member(&tab, "session_id");
        std::string title = blank(member(&tab, "title")) ? "-" : output::one_line(member(&tab, "title")->get<std::string>());
        // Lengths are counted in characters, not bytes, and the cut falls on a character boundary.
        // A title of 40 characters keeps 25 and gains "...", which fills the 28-character column
        // exactly.
        if (base::utf8_character_count(title) > 28)
            title = title.substr(0, base::utf8_character_offset(title, 25)) + "...";
        // A tab without a usable URL shows its path instead.
        auto const* address = !blank(member(&tab, "current_url")) ? member(&tab, "current_url") : member(&tab, "path");
        out += row(output::one_line(text_or(member(&tab, "tab_id"), "-")),
            session && session->is_number_unsigned() ? std::to_string(session->get<std::uint64_t>()) : "-", std::move(title),
            output::one_line(text_or(address, "-")));
    }
    output::put_out(out);
    return {};
}

Run run(BrowserContext const& context, cmd::Current const& command)
{
    auto result = VELMORA_TRY(send(context, "browser.current", std::nullopt));
    // Holds its own copy of the result; the `member` pointers below point into it and are valid
    // only as long as it lives.
    Value const tab = result_or(result, nullptr);
    if (command.json) {
        output::print_json(tab);
        return {};
    }
    auto const* tab_id = member(&tab, "tab_id");
    if (!tab_id || !tab_id->is_string())
        return std::unexpected(CommandError { "no current browser tab", {} });
    auto const* address = !blank(member(&tab, "current_url")) ? member(&tab, "current_url") : member(&tab, "path");
    output::put_out(output::one_line(tab_id->get<std::string>() + "  " + text_or(address, "-")) + "\n");
    return {};
}

// "activate", "close", "reload", "back" and "forward": the word's own request on one tab.
template <std::derived_from<cmd::TabOnly> Step>
Run run(BrowserContext const& context, Step const& step)
{
    auto result = send(context, "browser." + std::string(Step::word), Value { { "tab_id", step.tab } });
    VELMORA_TRY_VOID(result);
    print_optional_json(*result, step.json);
    return {};
}

// ---- evaluation, query, scroll, waits ----

Run run(BrowserContext const& context, cmd::Eval const& command)
{
    // The navigation flags and the timeout travel with the script in one request, so the waiting
    // is left to the application. The answer is printed as JSON in either mode.
    Value params = Value::object();
    params["tab_id"] = command.tab;
    params["js"] = command.js;
    params["wait_navigation"] = command.wait_navigation;
    params["complete"] = command.complete;
    params["timeout_ms"] = command.timeout_ms;
    auto result = VELMORA_TRY(send(context, "browser.eval", std::move(params)));
    output::print_json(result_or(result, nullptr));
    return {};
}

Run run(BrowserContext const& context, cmd::Query const& command)
{
    Value params = Value::object();
    params["tab_id"] = command.tab;
    params["selector"] = command.selector;
    params["full"] = command.full;
    params["max_text"] = command.max_text;
    auto result = VELMORA_TRY(send(context, "browser.query", std::move(params)));
    output::print_json(result_or(result, nullptr));
    return {};
}

Run run(BrowserContext const& context, cmd::Scroll const& command)
{
    Value params = Value::object();
    params["tab_id"] = command.tab;
    // Either distance may be negative; only a non-finite one is replaced, by null.
    params["dx"] = finite_or_null(command.dx);
    params["dy"] = finite_or_null(command.dy);
    auto result = VELMORA_TRY(send(context, "browser.scroll", std::move(params)));
    print_optional_json(result, command.json);
    return {};
}

// A wait's request: its own parameters after the tab, then the timeout; then "ok" with the
// time it took and the address it ended at, or the result as JSON.
Run wait_for(BrowserContext const& context, std::string_view method, Value params, std::uint64_t timeout_ms, bool json)
{
    params["timeout_ms"] = timeout_ms;
    auto result = VELMORA_TRY(send(context, method, std::move(params)));
    if (json) {
        output::print_json(result_or(result, nullptr));
        return {};
    }
    std::string line = "ok";
    if (auto const* elapsed = member(result.get(), "elapsed_ms"); elapsed && elapsed->is_number_unsigned())
        line += fmt::format(" in {}ms", elapsed->get<std::uint64_t>());
    if (auto const* url = member(result.get(), "current_url"); url && url->is_string())
        line += ": " + output::one_line(url->get<std::string>());
    output::put_out(line + "\n");
    return {};
}

Run run(BrowserContext const& context, cmd::Wait const& command)
{
    // Pairs each option with the condition kind it sends. The entries point into `command`, which
    // outlives this call.
    std::array<std::pair<char const*, std::optional<std::string> const*>, 5> const selectors { {
        { "selector_exists", &command.exists },
        { "selector_visible", &command.visible },
        { "selector_hidden", &command.hidden },
        { "selector_editable", &command.editable },
        { "js_true", &command.js },
    } };
    // Counts the options given, not their content: an option with empty text still counts as a
    // condition.
    int given = command.loaded ? 1 : 0;
    Value condition = Value::object();
    if (command.loaded)
        condition["kind"] = "loaded";
    for (auto const& [kind, text] : selectors) {
        if (!*text)
            continue;
        ++given;
        condition["kind"] = kind;
        // A script goes under "js", the four element conditions under "selector". `--visible "#a"`
        // becomes {"kind":"selector_visible","selector":"#a"}.
        condition[std::string_view(kind) == "js_true" ? "js" : "selector"] = **text;
    }
    // With several conditions the later ones have overwritten the earlier kind by now, so this
    // check must stay ahead of the request.
    if (given != 1)
        return std::unexpected(CommandError {
            "pass exactly one wait condition: --loaded, --exists, --visible, --hidden, --editable, or --js", {} });
    Value params = Value::object();
    params["tab_id"] = command.tab;
    params["condition"] = std::move(condition);
    return wait_for(context, "browser.wait", std::move(params), command.timeout_ms, command.json);
}

Run run(BrowserContext const& context, cmd::WaitUrl const& command)
{
    // The two sides are equal exactly when both options are given or both are missing.
    if (command.url.has_value() == command.contains.has_value())
        return std::unexpected(CommandError { "pass exactly one of --url or --contains", {} });
    Value params = Value::object();
    params["tab_id"] = command.tab;
    params["url"] = optional_text(command.url);
    params["contains"] = optional_text(command.contains);
    return wait_for(context, "browser.wait_url", std::move(params), command.timeout_ms, command.json);
}

Run run(BrowserContext const& context, cmd::WaitNavigation const& command)
{
    Value params = Value::object();
    params["tab_id"] = command.tab;
    params["from_url"] = optional_text(command.from_url);
    params["complete"] = command.complete;
    return wait_for(context, "browser.wait_navigation", std::move(params), command.timeout_ms, command.json);
}

// ---- user agent, cookies, network ----

std::expected<Result, CommandError> send_user_agent(BrowserContext const& context, cmd::ua::Show const&)
{
    return send(context, "browser.ua.show", Value::object());
}

std::expected<Result, CommandError> send_user_agent(BrowserContext const& context, cmd::ua::Set const& set)
{
    return send(context, "browser.ua.set", Value { { "user_agent", set.user_agent }, { "reload", set.reload } });
}

std::expected<Result, CommandError> send_user_agent(BrowserContext const& context, cmd::ua::Reset const& reset)
{
    return send(context, "browser.ua.reset", Value { { "reload", reset.reload } });
}

// The overloads of `send_user_agent` choose the method and parameters by subcommand; the printing
// is shared. `pretty` alone is enough to ask for JSON.
Run run(BrowserContext const& context, cmd::UserAgentOptions const& options)
{
    auto result = std::visit([&](auto const& word) { return send_user_agent(context, word); }, options.command);
    VELMORA_TRY_VOID(result);
    Value const state = result_or(*result, nullptr);
    if (options.json || options.pretty) {
        output::print_json(state, options.pretty);
        return {};
    }
    // In text mode a change succeeds silently; only "show" has something to print, so only its
    // answer is checked for shape.
    if (!std::holds_alternative<cmd::ua::Show>(options.command))
        return {};
    auto const* configured = member(&state, "configured");
    // Null is a valid state, meaning that nothing is configured, and is what the fallback wording
    // below is for. A missing key or another type is an error.
    if (!configured || !(configured->is_null() || configured->is_string()))
        return std::unexpected(CommandError { "browser user-agent response had invalid configured state", {} });
    auto const* effective = member(&state, "effective");
    if (!effective || !(effective->is_null() || effective->is_string()))
        return std::unexpected(CommandError { "browser user-agent response had invalid effective state", {} });
    output::put_out("configured: " + output::one_line(text_or(configured, "platform default")) + "\neffective: "
        + output::one_line(text_or(effective, "unavailable (no open browser tab)")) + "\n");
    return {};
}

// A cookie command's own parameters, after the tab.
void add_cookie_params(Value& params, cmd::cookies::List const& list) { params["visible"] = list.visible; }

void add_cookie_params(Value& params, cmd::cookies::Set const& set)
{
    Value cookie = Value::object();
    cookie["name"] = set.name;
    cookie["value"] = set.value;
    cookie["url"] = set.url.value_or("");
    cookie["domain"] = optional_text(set.domain);
    cookie["path"] = set.path;
    cookie["secure"] = set.secure;
    cookie["http_only"] = set.http_only;
    // An unset domain, expiry or same-site value is sent as null, so the cookie object has the
    // same keys every time. The same-site word is lower-cased first: "Lax" is sent as "lax".
    cookie["expires_unix_ms"] = set.expires_unix_ms ? Value(*set.expires_unix_ms) : Value(nullptr);
    cookie["same_site"] = set.same_site ? Value(base::to_ascii_lower(*set.same_site)) : Value(nullptr);
    params["cookie"] = std::move(cookie);
}

// Name, domain and path together pick the cookie to delete.
void add_cookie_params(Value& params, cmd::cookies::Delete const& remove)
{
    params["name"] = remove.name;
    params["domain"] = remove.domain;
    params["path"] = remove.path;
}

// Clearing needs nothing beyond the tab, but the overload must exist because the visitor below
// calls it for every subcommand.
void add_cookie_params(Value&, cmd::cookies::Clear const&) { }

Run run(BrowserContext const& context, cmd::CookiesOptions const& options)
{
    // One generic lambda serves all four subcommands: the overload adds the parameters and
    // `Word::word` completes the method name, so `Set` sends "browser.cookies.set". `Run` is
    // spelled out as the return type because the error return and `return {}` do not agree on one
    // by themselves.
    return std::visit(
        [&]<typename Word>(Word const& command) -> Run {
            Value params = Value::object();
            params["tab_id"] = options.tab;
            add_cookie_params(params, command);
            auto result = VELMORA_TRY(send(context, "browser.cookies." + std::string(Word::word), std::move(params)));
            // The listing is always JSON; the others say nothing unless asked for JSON.
            if constexpr (std::same_as<Word, cmd::cookies::List>)
                output::print_json(result_or(result, Value::array()), command.pretty);
            else
                print_optional_json(result, command.json);
            return {};
        },
        options.command);
}

// Fails for each subcommand without using the transport. The error leaves `guard` false, so it is
// not reported as a refused destructive command.
Run run(BrowserContext const& context, cmd::NetworkOptions const&)
{
    return std::unexpected(CommandError {
        fmt::format("browser network capture needs a web engine that reports its network traffic, which this session lacks "
                    "(this session is '{}')",
        context.platform), {} });
}

// What loses state: closing a tab, and deleting or clearing cookies.
bool loses_state(BrowserCommand const& command)
{
    if (std::holds_alternative<cmd::Close>(command))
        return true;
    // The cookie subcommand sits in a variant inside the variant, so it takes two steps to reach;
    // listing and setting cookies are not held back.
    auto const* cookies = std::get_if<cmd::CookiesOptions>(&command);
    return cookies
        && (std::holds_alternative<cmd::cookies::Delete>(cookies->command) || std::holds_alternative<cmd::cookies::Clear>(cookies->command));
}

}

std::string open_url(std::string_view typed)
{
    std::string const text(trim_blank(typed));
    // Empty input is returned as it is, so no scheme is ever put in front of nothing.
    if (text.empty())
        return text;
    if (auto const at = text.find("://"); at != std::string::npos && at > 0 && valid_scheme(std::string_view(text).substr(0, at)))
        return text;
    auto const lower = base::to_ascii_lower(text);
    // These schemes work without "//", so they are listed by name. A colon alone would not do as a
    // sign, because "localhost:3000" has one too. The match ignores case, but the text is returned
    // as typed.
    for (auto prefix : { "about:", "data:", "blob:", "file:", "view-source:" })
        if (lower.starts_with(prefix))
            return text;
    // Paths are tried before hosts, so a bare word that names an existing file opens that file.
    if (auto const path = local_path(text))
        return file_url(*path);

    auto authority = std::string_view(text).substr(0, text.find_first_of("/?#"));
    // User information has to go before the port is split off, because it may hold a colon itself:
    // "me:pw@localhost:3000/a" is reduced to "localhost:3000" and then to "localhost". Only the
    // lookup uses the shortened form; the URL keeps the full text.
    if (auto const at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view host;
    // An IPv6 address contains colons, so its end is the closing bracket and not the first colon:
    // "[::1]:8080" gives "::1", which counts as local and gets "http".
    if (authority.starts_with('[')) {
        host = authority.substr(1);
        host = host.substr(0, host.find(']'));
    } else {
        host = authority.substr(0, authority.find(':'));
    }
    return (local_host(base::to_ascii_lower(host)) ? "http://" : "https://") + text;
}

std::expected<void, CommandError> execute(BrowserContext const& context, bool allow_destructive, BrowserCommand const& command)
{
    // The guard comes first: a refused command sends nothing.
    if (loses_state(command) && !destructive_allowed(allow_destructive))
        return std::unexpected(CommandError { DESTRUCTIVE_REFUSAL, {}, true });
    // Overload resolution picks the `run` for the case held, from this file or from the page
    // commands. A case added to `BrowserCommand` without a matching `run` stops the build here.
    return std::visit([&](auto const& word) { return run(context, word); }, command);
}

}
