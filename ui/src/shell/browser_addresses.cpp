// The browser's reading of addresses: what a submitted text opens, the origin a favicon is
// keyed by, the stable id of a declared surface, and the kernel's memory pressure report.

#include <velmora/ui/shell/browser_tab_coordinator.h>

#include "browser_text.h"
#include "ui_scripts.h"

#include <velmora/base/text/strings.h>
#include <velmora/webview/web_value.h>

#include <fmt/format.h>
#include <glib.h>

#include <sstream>

namespace velmora::ui::shell {

using browser_text::contains;
using browser_text::trimmed;

namespace {

// Parts of an absolute URI as GLib reads them. The scheme is lowercased here, the host keeps its
// spelling and an IPv6 host comes without brackets, port is -1 when none is written, and text is
// the URI as GLib writes it back.
struct ParsedUrl {
    std::string scheme;
    std::string host;
    int port = -1;
    std::string text;
};

std::optional<ParsedUrl> parse_url(std::string const& text)
{
    GError* error = nullptr;
    // GLib accepts absolute URIs only, so a bare "example.com" fails here and callers must put a
    // scheme before it themselves.
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
        g_clear_error(&error);
        return std::nullopt;
    }
    ParsedUrl parsed;
    // The getters may return null, and a std::string must not be built from null; "about:blank",
    // for one, has no host.
    parsed.scheme = base::to_ascii_lower(g_uri_get_scheme(uri) ? g_uri_get_scheme(uri) : "");
    parsed.host = g_uri_get_host(uri) ? g_uri_get_host(uri) : "";
    parsed.port = g_uri_get_port(uri);
    // The spelled string is allocated for the caller: it is copied into parsed.text before being
    // freed.
    char* spelled = g_uri_to_string(uri);
    parsed.text = spelled ? spelled : text;
    g_free(spelled);
    g_uri_unref(uri);
    return parsed;
}

// The core's reading of the text: the navigation it says to perform, or none when it suggests
// or refuses (a typed file path, a bare word); nothing at all when no answer came.
std::optional<std::optional<BrowserAddressSubmissionResult>> core_answer(std::optional<bridge::BrowserAddressInputResponse> const& response)
{
    if (!response)
        return std::nullopt;
    // The outer optional is set and the inner one is empty: the core has answered "open nothing",
    // which keeps the local rule from running.
    if (response->action != bridge::BrowserAddressAction::Navigate)
        return std::optional<BrowserAddressSubmissionResult>();
    // A navigation without its target counts as no answer, so the local rule gets its turn.
    if (!response->navigation)
        return std::nullopt;
    return BrowserAddressSubmissionResult { response->navigation->url, response->state.display_text };
}

// Tries the text as a full address first, then as a host without a scheme. It never searches, and
// a text that fits neither opens nothing.
std::optional<BrowserAddressSubmissionResult> local_fallback(std::string const& raw_input)
{
    auto const text = trimmed(raw_input);
    if (text.empty())
        return std::nullopt;
    if (auto parsed = parse_url(text); parsed && (parsed->scheme == "http" || parsed->scheme == "https" || parsed->scheme == "velmora"))
        return BrowserAddressSubmissionResult { parsed->text, parsed->text };
    // A space or the lack of a dot marks words rather than a host: "weather today" and "localhost"
    // both stop here.
    if (text.find(' ') != std::string::npos || text.find('.') == std::string::npos)
        return std::nullopt;
    auto parsed = parse_url("https://" + text);
    if (!parsed)
        return std::nullopt;
    return BrowserAddressSubmissionResult { parsed->text, parsed->text };
}

}

// An empty result means there is nothing to open. The preferred scheme and the search permission
// reach only the core; the local rule assumes https whatever they say.
std::optional<BrowserAddressSubmissionResult> handle_browser_address_submission(BrowserCorePort& core,
    std::string const& raw_input, std::optional<std::string> const& current_url, std::optional<std::string> const& tab_id,
    std::optional<std::string> const& preferred_scheme, bool allow_search_fallback)
{
    bridge::BrowserAddressInputRequest const request { .raw_input = raw_input,
        .trigger = bridge::BrowserAddressInputTrigger::Submit,
        .tab_id = tab_id,
        .current_url = current_url,
        .preferred_scheme = preferred_scheme,
        .allow_search_fallback = allow_search_fallback };
    // Text that is not UTF-8 and a core that gives no answer leave the text to the local rule;
    // a core that answers has the last word.
    if (base::is_valid_utf8(raw_input))
        if (auto answered = core_answer(core.address_input(request)))
            return *answered;
    return local_fallback(raw_input);
}

std::optional<std::string> favicon_request_origin(std::string const& url)
{
    auto parsed = parse_url(trimmed(url));
    if (!parsed || parsed->scheme.empty() || parsed->host.empty())
        return std::nullopt;
    auto const host = base::to_ascii_lower(parsed->host);
    if (parsed->scheme == "velmora")
        return "velmora://" + host;
    if (parsed->scheme != "http" && parsed->scheme != "https")
        return std::nullopt;
    int const default_port = parsed->scheme == "http" ? 80 : 443;
    if (parsed->port > 0 && parsed->port != default_port)
        return fmt::format("{}://{}:{}", parsed->scheme, host, parsed->port);
    return fmt::format("{}://{}", parsed->scheme, host);
}

// Unlike the origin above, this keeps the host's case and a port that was written out, even the
// default one.
std::optional<std::string> default_favicon_url(std::string const& page_url)
{
    auto parsed = parse_url(trimmed(page_url));
    if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https") || parsed->host.empty())
        return std::nullopt;
    auto host = parsed->host.find(':') != std::string::npos ? "[" + parsed->host + "]" : parsed->host;
    if (parsed->port > 0)
        return fmt::format("{}://{}:{}/favicon.ico", parsed->scheme, host, parsed->port);
    return fmt::format("{}://{}/favicon.ico", parsed->scheme, host);
}

// The heading is the title, else the host, else the whole address. There is no header for an empty
// or hidden address.
std::optional<BrowserPageMenuHeader> browser_page_menu_header(std::string const& url, std::string const& title, bool url_hidden)
{
    auto const address = trimmed(url);
    if (address.empty() || url_hidden)
        return std::nullopt;
    std::string shown = title;
    if (shown.empty()) {
        auto parsed = parse_url(address);
        shown = parsed && !parsed->host.empty() ? parsed->host : address;
    }
    // Lengths count characters, but substr needs bytes, hence the offset. A title of 44 characters
    // stays whole; one of 45 becomes 43 and the ellipsis.
    if (base::utf8_character_count(shown) >= 45)
        shown = shown.substr(0, base::utf8_character_offset(shown, 43)) + "\u2026";
    // The host stays whole: a cut that took its end left another site's name in sight.
    auto line = webview::WebValue::address_for_person(address);
    // Up to 52 characters the line stays as it is; from 53 on it is asked for again with a limit
    // of 51.
    if (base::utf8_character_count(line) >= 53)
        line = webview::WebValue::address_for_person(address, 51);
    return BrowserPageMenuHeader { shown, line };
}

// Only visible http and https pages qualify, so the browser's own pages do not.
bool browser_page_bookmarkable(std::string const& url, bool url_hidden)
{
    auto const address = trimmed(url);
    if (address.empty() || url_hidden)
        return false;
    auto parsed = parse_url(address);
    return parsed && (parsed->scheme == "http" || parsed->scheme == "https");
}

// A 64-bit FNV-1a hash of the id's bytes, so the same surface gets the same tab id in every run.
// Changing a constant or the order of the two steps would change the ids.
std::string declared_stable_tab_id(std::string const& surface_id)
{
    std::uint64_t hash = 0xcbf29ce484222325ull;
    // Unsigned bytes keep values above 127 from being sign-extended into the hash; the
    // multiplication wraps modulo 2^64 by design.
    for (unsigned char byte : surface_id) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    return fmt::format("surface-{:016x}", hash);
}

bool is_browser_load_error_url(std::string const& url)
{
    std::string_view text = url;
    while (!text.empty() && text.front() == '/')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    return base::to_ascii_lower(text) == "velmora://browser/load-error";
}

char const* favicon_link_finder_script() { return nyapp::js::favicon_link_finder; }

// Reads lines such as "some avg10=12.50 avg60=3.00", which gives some = 12.5; fields other than
// avg10 are skipped.
std::optional<MemoryPressureReading> parse_memory_pressure(std::string const& text)
{
    std::optional<double> some, full;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string kind, field;
        words >> kind;
        while (words >> field) {
            if (!field.starts_with("avg10="))
                continue;
            char* end = nullptr;
            double value = std::strtod(field.c_str() + 6, &end);
            // No number after the sign, or anything left behind it, rejects the whole report
            // rather than passing on half a reading.
            if (end == field.c_str() + 6 || *end != '\0')
                return std::nullopt;
            if (kind == "some")
                some = value;
            else if (kind == "full")
                full = value;
        }
    }
    // The "some" line is required; a missing "full" line counts as 0.
    if (!some)
        return std::nullopt;
    return MemoryPressureReading { *some, full.value_or(0) };
}

// The full figure is tested first, since a reading may pass both limits: some 30 with full 10 is
// critical, some 12 with full 0 a warning, some 9.9 with full 0 none. Critical makes the
// coordinator discard background tabs however briefly they have been idle.
MemoryPressure classify_memory_pressure(MemoryPressureReading const& reading)
{
    // Tasks all stalled on memory a tenth of the time is the kernel's picture of a machine that
    // is about to start killing; some stalled as often is the early warning.
    if (reading.full_avg10 >= 10)
        return MemoryPressure::critical;
    if (reading.some_avg10 >= 10)
        return MemoryPressure::warning;
    return MemoryPressure::none;
}

}
