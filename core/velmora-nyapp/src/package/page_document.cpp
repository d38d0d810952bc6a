/*
 * Builds the HTML served for a page and records how its lines relate to the author's.
 * generate_page_document runs the steps in a fixed order, each on the text the one before
 * returned: the security policy, the bridge configuration, then the shared style sheet. What the
 * host inserts is bracketed with marker bytes, which unmark strips while it notes the line runs.
 * The public inject functions share the same code but leave the marks out. Process-wide state is a
 * surface context callback and a revision counter, which goes up for each page whose file could be
 * read.
 */
#include <velmora/nyapp/package/page_document.h>

#include <velmora/app_context/access.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/package/dev_session.h>
#include <velmora/nyapp/package/package_host.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>

namespace velmora::nyapp {

namespace {

// find_bootstrap_tag compares this with the whole tag byte for byte, so other spacing, quotes or
// attribute order do not match.
constexpr std::string_view BOOTSTRAP_TAG = R"(<script data-velmora-bridge-runtime="v3-bootstrap" src="ny://assets/bridge-runtime.js">)";
constexpr std::string_view LEGACY_BOOTSTRAP_TAG = R"(<script src="ny://assets/bridge-runtime.js">)";
constexpr std::string_view CHARSET_META = R"(<meta charset="utf-8" />)";
constexpr std::string_view VIEW_SCRIPT_SOURCE = R"(src="./view.js")";

base::SetOnce<SurfaceContextSnapshot>& surface_context_slot()
{
    // Built on first use, so it is ready whatever order the static objects of other files are set
    // up in.
    static base::SetOnce<SurfaceContextSnapshot> slot;
    return slot;
}

std::atomic<std::uint64_t>& revision_counter()
{
    static std::atomic<std::uint64_t> counter { 0 };
    return counter;
}

void log_at(PackageHost const& app, log::LogLevel level, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(level).with_appid(app.app_id());
}

// Writes "<" and the two script-breaking line terminators as \u escapes. Applied to JSON text,
// it keeps the value the same (they can only occur inside strings) while making it safe
// inside an inline script.
std::string escape_script_breakers(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        if (c == '<') {
            out += "\\u003c";
        } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' && (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
            out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
            // The character takes three bytes. Two are skipped here and the loop steps over the
            // third; the length test above keeps a sequence cut off at the end of the text from
            // being read past.
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// The surface context as a script fragment, or none when there is none or it is not JSON.
std::optional<std::string> surface_context_script(PackageHost const& app, std::uint64_t revision)
{
    auto const* snapshot = surface_context_slot().get();
    // Covers both a callback that was not installed and one that was installed empty.
    if (!snapshot || !*snapshot)
        return std::nullopt;
    auto const text = (*snapshot)(app.app_id());
    if (!text)
        return std::nullopt;
    // Re-written from the parsed value, so that only data, never code, reaches the script.
    auto const value = json::parse(*text);
    if (!value) {
        log_at(app, log::LogLevel::Warn, fmt::format("Ignoring surface context that is not JSON: {}", value.error().text()));
        return std::nullopt;
    }
    // Copies the keys already in the configuration object and adds two, so it must run after the
    // script from build_bridge_config_script, as inject_bridge_config_into arranges. Doubled
    // braces are fmt's way to write a single one.
    return fmt::format("<script>(function(){{var c=window.__NY_BRIDGE_CFG||{{}};window.__NY_BRIDGE_CFG=Object.assign({{}},c,"
                       "{{surfaceContext:{},surfaceContextRevision:{}}});}})();</script>",
        escape_script_breakers(json::write_compact(*value)), revision);
}

std::string control_script(ControlBinding const& binding)
{
    // The page can call this function for a result once. That call empties the variable that held
    // the secret and deletes the property, which works only because it is configurable; a
    // reference kept from before then yields undefined.
    return fmt::format("<script>(function(){{let secret=\"{}\";let used=false;Object.defineProperty(window,"
                       "\"__VelmoraTakeControlBootstrap\",{{enumerable:false,configurable:true,value:function(){{"
                       "if(used){{return undefined;}}used=true;let result={{requiredProtocol:3,publicSessionId:\"{}\","
                       "secret:secret}};secret=\"\";delete window.__VelmoraTakeControlBootstrap;return result;}}}});}})();</script>",
        escape_js_string(binding.secret), escape_js_string(binding.public_session_id));
}

// The offset of the bridge runtime's bootstrap tag, skipping comments and the contents of
// script and style elements.
std::optional<std::size_t> find_bootstrap_tag(std::string_view html, bool legacy_allowed)
{
    std::size_t at = 0;
    while (true) {
        auto const open = html.find('<', at);
        if (open == std::string_view::npos)
            return std::nullopt;
        auto const rest = html.substr(open);
        if (rest.starts_with("<!--")) {
            auto const close = html.find("-->", open + 4);
            if (close == std::string_view::npos)
                return std::nullopt;
            // The scan position is moved past a whole comment, tag or raw text element at a time,
            // so a tag quoted inside one is not taken for the real one. Anything left unclosed
            // ends the search with no result.
            at = close + 3;
            continue;
        }
        auto const close = html.find('>', open);
        if (close == std::string_view::npos)
            return std::nullopt;
        auto const tag = html.substr(open, close - open + 1);
        // Compared before the raw text skip below, because the wanted tag is itself a script tag
        // and would otherwise be jumped over.
        if (tag == BOOTSTRAP_TAG || (legacy_allowed && tag == LEGACY_BOOTSTRAP_TAG))
            return open;
        at = close + 1;
        static constexpr std::pair<std::string_view, std::string_view> RAW_TEXT[] = {
            { "<script", "</script" },
            { "<style", "</style" },
        };
        for (auto const& [start_tag, end_tag_name] : RAW_TEXT) {
            if (!base::starts_with_ignoring_ascii_case(tag, start_tag))
                continue;
            auto const end_tag = find_ascii_case_insensitive(html, end_tag_name, at);
            if (!end_tag)
                return std::nullopt;
            auto const end_close = html.find('>', *end_tag);
            if (end_close == std::string_view::npos)
                return std::nullopt;
            at = end_close + 1;
            // Leaves only the inner loop; the outer one goes on behind the end tag.
            break;
        }
    }
}

std::string missing_page_document(PackageHost const& app, std::string_view page_path, std::optional<std::string_view> nonce,
    PageEnvironment const& environment, NyAppError const& error)
{
    // The root directory and the read error go to the log, while the page carries just the
    // requested path and a fixed reason.
    log_at(app, log::LogLevel::Error,
        fmt::format("Failed to read page HTML: {} (root: {}) => {}", page_path, app.nyapp_dir().string(), error.to_string()));
    // The policy stands in the head ahead of the scripts, and the configuration script comes
    // before the runtime that is loaded last, since inline and plain script elements run in
    // document order.
    return fmt::format(R"(<!DOCTYPE html>
<html>
  <head>
    <meta charset="UTF-8" />
    {}
    <title>404</title>
  </head>
  <body>
    {}
    <script>
      window.__NY_RUNTIME_CONFIG = {{
        error: {{ failedPath: "{}", reason: "not_found" }}
      }};
    </script>
    <script src="ny://assets/bridge-runtime.js"></script>
  </body>
</html>)",
        content_security_policy_meta(), build_bridge_config_script(nonce, environment), escape_js_string(page_path));
}

// The last access time of the development view script in whole milliseconds, or none.
std::optional<std::uint64_t> view_script_access_millis(std::filesystem::path const& file)
{
    struct stat info {};
    // A time before 1970 is refused too, as the cast to unsigned would turn it into a huge number.
    if (::stat(file.c_str(), &info) != 0 || info.st_atim.tv_sec < 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(info.st_atim.tv_sec) * 1000 + static_cast<std::uint64_t>(info.st_atim.tv_nsec) / 1'000'000;
}

// The search resumes behind the piece it replaced and does not look at inserted text, so turning
// "&" into "&amp;" comes to an end. The text searched for must not be empty, or the position would
// stay where it is.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to)
{
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    while (true) {
        auto const found = text.find(from, at);
        if (found == std::string_view::npos)
            break;
        out.append(text.substr(at, found - at)).append(to);
        at = found + from.size();
    }
    out.append(text.substr(at));
    return out;
}

}

PageEnvironment PageEnvironment::current(std::string display_language, HostClass host_class)
{
    return { std::move(display_language), host_class, dev_session_active(), app_context::runner_active() };
}

bool install_surface_context_snapshot(SurfaceContextSnapshot snapshot) { return surface_context_slot().set(std::move(snapshot)); }

std::uint64_t view_context_revision() { return revision_counter().load(std::memory_order_acquire); }

// fetch_add returns the old value, so one is added to give the caller its own new number; the
// first is 1. Page generation draws from the same counter.
std::uint64_t advance_view_context_revision() { return revision_counter().fetch_add(1, std::memory_order_acq_rel) + 1; }

// Unlike surface_context_script, this adds no escaping for inline scripts and drops text that is
// not JSON without a log line.
std::optional<std::string> surface_context_json(std::string_view app_id)
{
    auto const* snapshot = surface_context_slot().get();
    if (!snapshot || !*snapshot)
        return std::nullopt;
    auto const text = (*snapshot)(app_id);
    if (!text)
        return std::nullopt;
    // Re-written from the parsed value, so that only data reaches a page script.
    auto const value = json::parse(*text);
    if (!value)
        return std::nullopt;
    return json::write_compact(*value);
}

std::optional<std::size_t> find_ascii_case_insensitive(std::string_view haystack, std::string_view needle, std::size_t from)
{
    // An empty needle matches right at the start offset, even at the very end of the text.
    if (needle.empty())
        return from <= haystack.size() ? std::optional(from) : std::nullopt;
    // The first test guards the subtraction in the second, which is unsigned and would wrap if the
    // offset lay beyond the end. Past this point the last possible offset is valid as well.
    if (from >= haystack.size() || needle.size() > haystack.size() - from)
        return std::nullopt;
    // Every candidate offset is compared once from its first byte, so the search stays linear
    // in the haystack for the short needles used here; a first byte without letter case (the
    // "<" of every tag) is found with memchr.
    char const first = base::to_ascii_lower(needle.front());
    bool const caseless = !(first >= 'a' && first <= 'z');
    auto const last = haystack.size() - needle.size();
    for (std::size_t i = from; i <= last; ++i) {
        if (caseless) {
            // Only offsets where the needle still fits are searched. With 10 bytes of text and a
            // needle of 3, the last offset is 7, so from offset 5 three bytes are looked at: 5, 6
            // and 7.
            auto const* hit = static_cast<char const*>(std::memchr(haystack.data() + i, first, last - i + 1));
            if (!hit)
                return std::nullopt;
            i = static_cast<std::size_t>(hit - haystack.data());
        } else if (base::to_ascii_lower(haystack[i]) != first) {
            continue;
        }
        if (base::starts_with_ignoring_ascii_case(haystack.substr(i), needle))
            return i;
    }
    return std::nullopt;
}

// The result is meant to stand between double quotes; a single quote is left as it is.
std::string escape_js_string(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size(); ++i) {
        char const c = text[i];
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: out += c;
        }
    }
    // Runs last because it adds backslashes of its own, which the switch above would double if it
    // came afterwards.
    return escape_script_breakers(out);
}

std::string content_security_policy_meta()
{
    static constexpr std::string_view DIRECTIVES[] = {
        "default-src 'self' ny: velmora:",
        "img-src 'self' ny: velmora: data: blob: https:",
        "media-src 'self' ny: velmora: data: blob: https:",
        "connect-src ny-apple:",
        "script-src 'self' ny: velmora: 'unsafe-inline'",
        "style-src 'self' ny: velmora: 'unsafe-inline'",
        "font-src 'self' ny: velmora: data:",
        "worker-src 'none'",
        "child-src 'none'",
        "frame-src 'none'",
        "object-src 'none'",
        "base-uri 'none'",
        "form-action 'none'",
    };
    std::string policy;
    for (auto directive : DIRECTIVES) {
        if (!policy.empty())
            policy += "; ";
        policy += directive;
    }
    // The ampersand goes first; done later, it would also rewrite the one in "&quot;". Single
    // quotes may stay, as the attribute is written in double quotes.
    auto escaped = replace_all(policy, "&", "&amp;");
    escaped = replace_all(escaped, "\"", "&quot;");
    escaped = replace_all(escaped, "<", "&lt;");
    return fmt::format(R"(<meta http-equiv="Content-Security-Policy" content="{}">)", escaped);
}

namespace {

// While the page's document is put together, what the host inserts is bracketed, so that
// the lines it adds can be told apart from the author's once it is whole. The marks are bytes
// UTF-8 never holds, and every text of the author's has been made valid UTF-8 by then.
constexpr char HOST_BEGIN = '\xFE';
constexpr char HOST_END = '\xFF';
// Stands for a line feed of the author's that went with a policy element of theirs.
constexpr char AUTHOR_LINE_REMOVED = '\xFC';

// By default it hands the text back unchanged, which is how the public inject functions avoid
// marker bytes in their results. Only generate_page_document turns marking on, and it must pass
// its text through unmark.
struct Insertion {
    bool marked = false;
    std::string operator()(std::string_view chunk) const
    {
        if (!marked)
            return std::string(chunk);
        std::string out;
        out.reserve(chunk.size() + 2);
        out.append(1, HOST_BEGIN).append(chunk).append(1, HOST_END);
        return out;
    }
};

std::string inject_content_security_policy_into(std::string_view html, Insertion mark)
{

    // 1. Drop every policy the page declares itself.
    std::string cleaned;
    cleaned.reserve(html.size() + 1024);
    std::size_t at = 0;
    while (auto meta = find_ascii_case_insensitive(html, "<meta", at)) {
        auto const close = html.find('>', *meta);
        if (close == std::string_view::npos)
            break;
        auto const element = html.substr(*meta, close - *meta + 1);
        // Both words may stand anywhere in the element and in any letter case, so the order of the
        // attributes does not matter.
        bool const policy = find_ascii_case_insensitive(element, "http-equiv") && find_ascii_case_insensitive(element, "content-security-policy");
        // Copies up to the element when it is dropped and through its ">" when it is kept. For
        // "ab<meta x>cd" that is "ab" or "ab<meta x>", and the scan goes on at "cd" either way.
        cleaned.append(html.substr(at, (policy ? *meta : close + 1) - at));
        // An element spread over three lines takes two line feeds with it. One mark for each lets
        // unmark keep counting the author's lines correctly.
        if (policy && mark.marked)
            cleaned.append(static_cast<std::size_t>(std::count(element.begin(), element.end(), '\n')), AUTHOR_LINE_REMOVED);
        at = close + 1;
    }
    cleaned.append(html.substr(at));

    // 2. Ours goes first in the head, before anything that could load.
    auto const policy = content_security_policy_meta();
    // Searched for in the cleaned text, since offsets into the input no longer fit once an element
    // has been dropped.
    if (auto head = find_ascii_case_insensitive(cleaned, "<head")) {
        if (auto close = cleaned.find('>', *head); close != std::string::npos) {
            cleaned.insert(close + 1, mark(fmt::format("\n{}\n{}\n", CHARSET_META, policy)));
            return cleaned;
        }
    }
    // Without a usable head, a complete one is added behind the html tag, or at the very front
    // when that is missing as well.
    auto const block = fmt::format("<head>\n{}\n{}\n</head>\n", CHARSET_META, policy);
    if (auto html_tag = find_ascii_case_insensitive(cleaned, "<html")) {
        if (auto close = cleaned.find('>', *html_tag); close != std::string::npos) {
            cleaned.insert(close + 1, mark("\n" + block));
            return cleaned;
        }
    }
    return mark(block) + cleaned;
}

}

std::string inject_content_security_policy(std::string_view html_bytes)
{
    return inject_content_security_policy_into(base::utf8_lossy(html_bytes), {});
}

std::string build_bridge_config_script(std::optional<std::string_view> bridge_nonce, PageEnvironment const& environment)
{
    // Every piece starts with a comma because it is appended behind the os key in the object
    // below. The nonce, dev and runner keys are left out altogether when they do not apply.
    std::string keys = fmt::format(",displayLanguage:\"{}\"", escape_js_string(environment.display_language));
    keys += fmt::format(",hostClass:\"{}\"", as_str(environment.host_class));
    if (bridge_nonce && !bridge_nonce->empty())
        keys += fmt::format(",nonce:\"{}\"", escape_js_string(*bridge_nonce));
    keys += fmt::format(",appleDownstreamURL:\"{}\"", escape_js_string("ny-apple://bridge/downstream"));
    if (environment.dev)
        keys += ",dev:true";
    if (environment.runner)
        keys += ",runner:true";
    return fmt::format("<script>(function(){{var c=window.__NY_BRIDGE_CFG||{{}}; window.__NY_BRIDGE_CFG=Object.assign({{}},c,"
                       "{{os:\"macOS\"{}}});}})();</script>",
        keys);
}

namespace {

std::expected<std::string, NyAppError> inject_bridge_config_into(std::string_view html,
    std::optional<std::string_view> bridge_nonce, std::optional<ControlBinding> const& binding,
    std::optional<std::string_view> extra_script, PageEnvironment const& environment, Insertion mark)
{
    auto config = build_bridge_config_script(bridge_nonce, environment);
    // Follows the configuration script, whose keys it extends.
    if (extra_script)
        config += *extra_script;

    // With a control binding the older tag does not count. The inserted scripts go directly before
    // the tag, so they have run by the time the runtime loads.
    if (auto at = find_bootstrap_tag(html, !binding)) {
        auto const control = binding ? control_script(*binding) : std::string();
        std::string out;
        out.reserve(html.size() + control.size() + config.size() + 2);
        out.append(html.substr(0, *at)).append(mark(control + "\n" + config + "\n")).append(html.substr(*at));
        return out;
    }
    // The fallback positions below are only for documents without a binding. With one, a missing
    // tag is an error, so the secret is not written into such a document.
    if (binding)
        return std::unexpected(NyAppError::web_view("trusted control document is missing the bridge runtime script"));

    std::string out(html);
    // The copy still holds the same bytes as the input here, so an offset found in one fits the
    // other.
    if (auto head_end = find_ascii_case_insensitive(html, "</head>")) {
        out.insert(*head_end, mark(config + "\n"));
        return out;
    }
    if (auto body = find_ascii_case_insensitive(html, "<body")) {
        if (auto close = html.find('>', *body); close != std::string_view::npos) {
            out.insert(close + 1, mark(config + "\n"));
            return out;
        }
    }
    return mark(config + "\n") + out;
}

}

std::expected<std::string, NyAppError> inject_bridge_config_with_bootstrap(std::string_view html_bytes,
    std::optional<std::string_view> bridge_nonce, std::optional<ControlBinding> const& binding,
    std::optional<std::string_view> extra_script, PageEnvironment const& environment)
{
    return inject_bridge_config_into(base::utf8_lossy(html_bytes), bridge_nonce, binding, extra_script, environment, {});
}

namespace {

std::string inject_css_into(PackageHost const& app, std::string_view html, std::string_view css, std::string_view page_path,
    Insertion mark)
{
    auto const style = mark(fmt::format("<style>\n{}\n</style>", base::utf8_lossy(css)));
    std::string out(html);
    if (auto head_end = find_ascii_case_insensitive(html, "</head>")) {
        // Placed at the end of the head, the sheet follows the styles the page declares there, so
        // at equal specificity its rules win over those.
        out.insert(*head_end, style);
        log_at(app, log::LogLevel::Info, fmt::format("Injected CSS before </head> in {}", page_path));
        return out;
    }
    if (auto body = find_ascii_case_insensitive(html, "<body")) {
        auto const close = html.find('>', *body);
        // A body tag that is never closed leaves no place to insert at, and the text is returned
        // without the style.
        if (close == std::string_view::npos) {
            log_at(app, log::LogLevel::Error, fmt::format("CSS injection failed for {}, returning original HTML", page_path));
            return out;
        }
        out.insert(close + 1, style);
        log_at(app, log::LogLevel::Info, fmt::format("Injected CSS after <body> in {}", page_path));
        return out;
    }
    log_at(app, log::LogLevel::Info, fmt::format("Injected CSS at beginning of HTML in {} (fallback)", page_path));
    return style + out;
}

// The document without its marks, and where the lines between them stand among the author's.
PageDocument unmark(std::string_view marked)
{
    PageDocument document;
    document.html.reserve(marked.size());
    std::uint32_t served = 1;
    std::uint32_t author = 1;
    int depth = 0;
    // The run the current line extends: its first served and author lines, and whether it is
    // the host's; a line that does not continue it starts the next.
    std::uint32_t run_served = 1, run_author = 1;
    bool run_host = false;
    std::size_t from = 0;
    auto flush = [&](std::size_t to) { document.html.append(marked.substr(from, to - from)); };
    for (std::size_t i = 0; i < marked.size(); ++i) {
        char const c = marked[i];
        if (c == HOST_BEGIN || c == HOST_END || c == AUTHOR_LINE_REMOVED) {
            flush(i);
            from = i + 1;
            if (c == HOST_BEGIN)
                ++depth;
            else if (c == HOST_END)
                --depth;
            else
                ++author;
            continue;
        }
        if (c != '\n')
            continue;
        ++served;
        if (depth == 0)
            ++author;
        // A line belongs to whoever wrote the line feed before it, not to whoever wrote its text.
        bool const host = depth > 0;
        // Within a host run every line points at the same author line. Within an author run both
        // counts rise together: a run that starts at served 4 and author 2 expects author 5 at
        // served 7.
        auto const expected = run_host ? run_author : run_author + (served - run_served);
        if (host != run_host || author != expected) {
            document.lines.add_run(served, author, host);
            run_served = served;
            run_author = author;
            run_host = host;
        }
    }
    flush(marked.size());
    return document;
}

}

std::string inject_css(PackageHost const& app, std::string_view html, std::string_view css, std::string_view page_path)
{
    return inject_css_into(app, html, css, page_path, {});
}

std::string generate_page_html(PackageHost const& app, std::string_view page_path, std::optional<std::string_view> bridge_nonce,
    PageEnvironment const& environment)
{
    return generate_page_document(app, page_path, bridge_nonce, environment).html;
}

PageDocument generate_page_document(PackageHost const& app, std::string_view page_path,
    std::optional<std::string_view> bridge_nonce, PageEnvironment const& environment)
{
    auto bytes = app.read_bytes(page_path);
    // A failed read ends here with an empty line map, before a revision is drawn.
    if (!bytes)
        return { missing_page_document(app, page_path, bridge_nonce, environment, bytes.error()), {} };

    // The input goes through utf8_lossy before any mark is added, which keeps the author's bytes
    // from being taken for marks.
    Insertion const mark { true };
    auto html = inject_content_security_policy_into(base::utf8_lossy(*bytes), mark);
    auto const revision = revision_counter().fetch_add(1, std::memory_order_acq_rel) + 1;
    // Owns the text that the view passed below points into, so it has to outlive that call.
    auto const extra = surface_context_script(app, revision);
    // Without a control binding the injection has no failure.
    html = std::move(*inject_bridge_config_into(html, bridge_nonce, std::nullopt,
        extra ? std::optional<std::string_view>(*extra) : std::nullopt, environment, mark));

    // The style sheet is optional, and a failed read simply leaves the page without it.
    if (auto css = app.read_bytes("nyapp.css")) {
        log_at(app, log::LogLevel::Info, "Injecting global app.css");
        html = inject_css_into(app, html, *css, page_path, mark);
    }
    // The marks must be gone before the text leaves this function. The replacement further down
    // adds no line feed, so the line map made here still holds after it.
    auto document = unmark(html);
    html = std::move(document.html);

    // In development the view script changes under the same address; a query that follows
    // the file keeps the web view from serving a stale copy.
    if (auto root = app.dev_bundle_root(); root && !page_path.empty()) {
        // With an error code the directory test reports failure as false instead of throwing, and
        // the page is served without the query.
        std::error_code ec;
        if (std::filesystem::is_directory(*root, ec)) {
            // The leading slash has to go, because joining an absolute path would discard the
            // root. "/pages/home/index.html" gives "pages/home", and the script is looked up in
            // that directory below the root.
            auto parent = std::filesystem::path(std::string(page_path)).parent_path().relative_path();
            if (auto millis = view_script_access_millis(*root / parent / "view.js"))
                html = replace_all(html, VIEW_SCRIPT_SOURCE, fmt::format("src=\"./view.js?nydev={}\"", *millis));
        }
    }
    document.html = std::move(html);
    return document;
}

}
