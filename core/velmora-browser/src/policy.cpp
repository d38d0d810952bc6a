/*
 * Judges from the text of a URL whether a navigation, a redirect or a new window may go ahead, and
 * brings URLs into the forms used for loading and comparing. The refusals rest on
 * extract_url_scheme, which reads only what stands before the first colon, while the two
 * normalizers need the stricter parse_absolute_uri. Refusals are returned as short reason strings.
 * The one piece of state is the activation deadline in NavigationPolicySession, so the order in
 * which decide is called for a view changes its answers.
 */
#include <velmora/browser/policy.h>

#include <velmora/base/text/strings.h>
#include <velmora/nyapp/package/dev_session.h>

#include <arpa/inet.h>

#include <array>
#include <cstring>

namespace velmora::browser {

namespace {

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_scheme_char(char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

// The code points with Unicode's White_Space property, so a no-break space (0xa0) or an
// ideographic space (0x3000) counts like an ordinary blank.
bool is_white_space_code_point(char32_t c)
{
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200a)
        || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

}

bool contains_white_space(std::string_view text)
{
    for (std::size_t i = 0; i < text.size();) {
        char32_t code;
        // A length of zero means the bytes at i are not well-formed UTF-8, and code is then not
        // read.
        auto const length = base::decode_utf8(text, i, code);
        if (length && is_white_space_code_point(code))
            return true;
        // Ill-formed bytes are stepped over and do not count as white space. The step has to be
        // above zero, or the loop would not end.
        i += length ? length : base::ill_formed_utf8_length(text, i);
    }
    return false;
}

namespace {

// The host name a policy decision looks at: brackets around it and dots after it removed,
// ASCII letters lower-cased.
std::string derived_host(std::string_view host)
{
    while (!host.empty() && (host.front() == '[' || host.front() == ']'))
        host.remove_prefix(1);
    while (!host.empty() && (host.back() == '[' || host.back() == ']'))
        host.remove_suffix(1);
    while (!host.empty() && host.back() == '.')
        host.remove_suffix(1);
    return base::to_ascii_lower(host);
}

std::optional<std::array<unsigned char, 4>> parse_ipv4(std::string const& host)
{
    std::array<unsigned char, 4> bytes {};
    // Only the full form of four decimal numbers parses. A name, or a short form such as "127.1",
    // gives nullopt.
    if (inet_pton(AF_INET, host.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

std::optional<std::array<unsigned char, 16>> parse_ipv6(std::string const& host)
{
    std::array<unsigned char, 16> bytes {};
    if (inet_pton(AF_INET6, host.c_str(), bytes.data()) != 1)
        return std::nullopt;
    return bytes;
}

// Expects a host from derived_host: the name comparisons are case-sensitive and the address
// parsers take no brackets. For IPv4 the whole 127.x.x.x block counts, for IPv6 only ::1.
bool is_loopback_host(std::string const& host)
{
    if (host == "localhost" || host.ends_with(".localhost"))
        return true;
    if (auto v4 = parse_ipv4(host))
        return (*v4)[0] == 127;
    if (auto v6 = parse_ipv6(host)) {
        std::array<unsigned char, 16> loopback {};
        loopback[15] = 1;
        return *v6 == loopback;
    }
    return false;
}

// Looks at literal addresses only; a name is not resolved and gives false. Expects the output of
// derived_host.
bool is_private_host(std::string const& host)
{
    if (auto v4 = parse_ipv4(host)) {
        auto a = (*v4)[0], b = (*v4)[1];
        // The mask keeps the upper four bits of the second byte, so 172.16 to 172.31 match (31 &
        // 0xf0 is 16) and 172.32 does not (32 & 0xf0 is 32). The last pair is the link-local
        // block.
        return a == 10 || (a == 172 && (b & 0xf0) == 16) || (a == 192 && b == 168) || (a == 169 && b == 254);
    }
    if (auto v6 = parse_ipv6(host))
        return ((*v6)[0] & 0xfe) == 0xfc || ((*v6)[0] == 0xfe && ((*v6)[1] & 0xc0) == 0x80);
    return false;
}

}

// Returns the lower-cased text before the first colon if it holds only scheme characters. It does
// not ask for a leading letter or for "//", so "localhost:8080" gives "localhost" and "mailto:a"
// gives "mailto".
std::optional<std::string> extract_url_scheme(std::string_view url)
{
    auto colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    auto scheme = url.substr(0, colon);
    for (char c : scheme)
        if (!is_scheme_char(c))
            return std::nullopt;
    return base::to_ascii_lower(scheme);
}

// Returns the whole authority in lower case, with a port or user name still in it. The result is
// empty both when "://" is absent and when nothing follows it.
std::string velmora_url_host(std::string_view url)
{
    auto marker = url.find("://");
    if (marker == std::string_view::npos)
        return {};
    auto rest = url.substr(marker + 3);
    return base::to_ascii_lower(rest.substr(0, rest.find_first_of("/?#")));
}

bool is_velmora_startup_url(std::string_view url)
{
    if (extract_url_scheme(url) != VELMORA_SCHEME)
        return false;
    auto host = velmora_url_host(url);
    // An empty host covers the bare scheme, with or without slashes after it.
    return host.empty() || host == "newtab";
}

std::optional<UriParts> parse_absolute_uri(std::string_view text)
{
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !is_ascii_alpha(text[0]))
        return std::nullopt;
    for (char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and would fail the test
        // below, so non-ASCII text needs this cast.
        auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f)
            return std::nullopt;
    }
    UriParts parts;
    for (char c : text.substr(0, colon))
        if (!is_scheme_char(c))
            return std::nullopt;
    parts.scheme = std::string(text.substr(0, colon));
    auto rest = text.substr(colon + 1);
    if (!rest.starts_with("//"))
        return std::nullopt;
    rest.remove_prefix(2);
    auto authority_end = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authority_end);
    // substr throws when its start is past the end, so a URI that ends with its authority is
    // handled apart.
    auto after = authority_end == std::string_view::npos ? std::string_view {} : rest.substr(authority_end);
    // The last @ ends the user info, so an earlier one belongs to the user info and not to the
    // host.
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    std::string_view port;
    bool has_port = false;
    if (authority.starts_with('[')) {
        auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.host = std::string(authority.substr(0, close + 1));
        auto tail = authority.substr(close + 1);
        if (!tail.empty()) {
            if (tail.front() != ':')
                return std::nullopt;
            port = tail.substr(1);
            has_port = true;
        }
    } else {
        auto port_colon = authority.rfind(':');
        // Without a colon port_colon is npos, and the whole authority becomes the host.
        parts.host = std::string(authority.substr(0, port_colon));
        if (port_colon != std::string_view::npos) {
            port = authority.substr(port_colon + 1);
            has_port = true;
        }
    }
    if (has_port) {
        for (char c : port)
            if (!is_ascii_digit(c))
                return std::nullopt;
        // "host:" is accepted and leaves the port unset, the same as "host".
        if (!port.empty())
            parts.port = std::string(port);
    }
    parts.path = std::string(after.substr(0, after.find_first_of("?#")));
    return parts;
}

std::string normalize_browser_target_url(std::string_view url)
{
    return normalize_browser_target_url(url, nyapp::dev_session_active());
}

std::string normalize_browser_target_url(std::string_view url, bool dev_session)
{
    auto trimmed = base::trim(url);
    std::string text(trimmed);
    if (!base::starts_with_ignoring_ascii_case(trimmed, "http://"))
        return text;
    if (auto uri = parse_absolute_uri(trimmed); uri && !uri->host.empty()) {
        auto host = derived_host(uri->host);
        if (is_loopback_host(host))
            return text;
        if (dev_session && base::to_ascii_lower(uri->scheme) == "http" && is_private_host(host))
            return text;
    }
    return "https://" + text.substr(7);
}

std::string normalize_url_for_wait_compare(std::string_view url)
{
    auto target = std::string(base::trim(normalize_browser_target_url(url)));
    auto uri = parse_absolute_uri(target);
    if (!uri || uri->host.empty())
        return target;
    auto scheme = base::to_ascii_lower(uri->scheme);
    if (scheme != "http" && scheme != "https")
        return target;
    auto host = base::to_ascii_lower(uri->host);
    if (host.find(':') != std::string::npos && !host.starts_with('['))
        host = "[" + host + "]";
    std::string out = scheme + "://" + host;
    if (uri->port)
        out += ":" + *uri->port;
    out += uri->path.empty() ? std::string("/") : uri->path;
    return out;
}

bool scheme_in_list(std::string_view scheme, std::initializer_list<std::string_view> list)
{
    // The span only views the list's array, which lives until the caller's full expression ends;
    // it must not be kept.
    return scheme_in_list(scheme, std::span(list.begin(), list.size()));
}

bool scheme_in_list(std::string_view scheme, std::span<std::string_view const> list)
{
    auto lowered = base::to_ascii_lower(scheme);
    for (auto entry : list)
        if (base::to_ascii_lower(entry) == lowered)
            return true;
    return false;
}

std::expected<void, BrowserError> reject_trusted_control_url(std::string_view url)
{
    // Trimming comes first, because a leading blank is no scheme character and would make the
    // scheme unreadable.
    if (extract_url_scheme(base::trim(url)) == VELMORA_SCHEME)
        return std::unexpected(
            BrowserError::unsupported_operation("velmora:// navigation requires sealed native browser authority"));
    return {};
}

bool is_error_document_url(std::string_view url)
{
    // Any number of final slashes is ignored, so LOAD_ERROR_URL has to be written in lower case
    // and without one to match.
    while (!url.empty() && url.back() == '/')
        url.remove_suffix(1);
    return base::to_ascii_lower(url) == LOAD_ERROR_URL;
}

namespace {
// A scheme in neither of these two lists counts as external in decide, so adding one here changes
// what may be handed to another program.
constexpr std::array<std::string_view, 5> IN_VIEW_SCHEMES = { "http", "https", "ny", "velmora", "file" };
constexpr std::array<std::string_view, 4> LOCAL_ONLY_SCHEMES = { "about", "data", "blob", "javascript" };
}

// Updates the activation deadline first and judges the URL afterwards, so even a refused URL can
// open, use up or clear the window. After a user's click on an https link, one scripted "mailto:"
// within ACTIVATION_WINDOW opens externally with inherited set; a second one gets
// "gesture_required".
NavigationPolicySession::Decision NavigationPolicySession::decide(std::string_view url, bool user_initiated,
    bool main_frame, Clock::time_point now)
{
    if (m_deadline && *m_deadline <= now)
        m_deadline.reset();
    auto trimmed = base::trim(url);
    auto scheme = extract_url_scheme(trimmed);
    bool activation = false;
    bool inherited = false;
    if (main_frame) {
        bool web = scheme && (*scheme == "http" || *scheme == "https");
        bool external = scheme && !scheme_in_list(*scheme, IN_VIEW_SCHEMES) && !scheme_in_list(*scheme, LOCAL_ONLY_SCHEMES);
        if (user_initiated) {
            // A user's navigation to anything but the web ends a window left by an earlier one.
            m_deadline = web ? std::optional(now + ACTIVATION_WINDOW) : std::nullopt;
            activation = true;
        } else if (external) {
            // The window is spent by the first external URL. A web navigation the user did not
            // start reaches neither branch, so a chain of redirects keeps the window without
            // extending it.
            activation = inherited = m_deadline.has_value();
            m_deadline.reset();
        }
    }
    auto refuse = [&](std::string_view reason) { return Decision { Decision::Kind::Refuse, reason, inherited }; };
    if (trimmed.empty())
        return refuse("empty");
    if (contains_white_space(trimmed))
        return refuse("whitespace_url");
    if (!scheme)
        return refuse("missing_scheme");
    // The scheme is lower-cased but the full text is compared as written, so "ABOUT:BLANK" and
    // "about:blank#x" fall through to the local-only refusal.
    if (*scheme == "about" && (trimmed == "about:blank" || trimmed == "about:srcdoc"))
        return { Decision::Kind::Allow, {}, inherited };
    // Has to stand before the in-view check, since both schemes are in that list and would be
    // allowed in a subframe.
    if (!main_frame && (*scheme == "ny" || *scheme == VELMORA_SCHEME))
        return refuse("non_main_frame_internal");
    if (scheme_in_list(*scheme, IN_VIEW_SCHEMES))
        return { Decision::Kind::Allow, {}, inherited };
    if (scheme_in_list(*scheme, LOCAL_ONLY_SCHEMES))
        return refuse("non_external_scheme");
    if (!main_frame)
        return refuse("non_main_frame_external");
    if (activation)
        return { Decision::Kind::OpenExternally, {}, inherited };
    return refuse("gesture_required");
}

// No value means the window may open. The first three checks run in the order used by decide, so
// both give the same reason for the same URL.
std::optional<std::string_view> new_window_refusal(std::string_view url)
{
    auto const trimmed = base::trim(url);
    if (trimmed.empty())
        return "empty";
    if (contains_white_space(trimmed))
        return "whitespace_url";
    auto const scheme = extract_url_scheme(trimmed);
    if (!scheme)
        return "missing_scheme";
    if (*scheme != "http" && *scheme != "https")
        return "non_web_new_window";
    return std::nullopt;
}

std::optional<std::string_view> page_navigation_refusal(std::string_view url, bool by_document, bool redirect,
    std::string_view document_url)
{
    auto const scheme = extract_url_scheme(base::trim(url));
    // A redirect is judged by its target alone, whoever started the navigation, and is settled
    // before by_document is looked at.
    if (redirect)
        return scheme == "http" || scheme == "https" ? std::nullopt : std::optional<std::string_view>("non_web_redirect");
    if (!by_document || scheme != VELMORA_SCHEME)
        return std::nullopt;
    // The load error page does not count as an internal document, so a link on it cannot lead to a
    // velmora URL.
    bool const internal_document
        = extract_url_scheme(base::trim(document_url)) == VELMORA_SCHEME && !is_error_document_url(base::trim(document_url));
    return internal_document ? std::nullopt : std::optional<std::string_view>("web_page_internal");
}

bool callback_policy_blocks_file_navigation(bool url_callback, std::string_view url)
{
    return url_callback && extract_url_scheme(base::trim(url)) == "file";
}

}
