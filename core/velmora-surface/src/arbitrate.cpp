/*
 * Gives browser surfaces an address to be matched by, and brings addresses into one spelling so
 * that equal ones compare equal as text. Normalising cuts the text from the end, fragment, query,
 * then path and authority, and puts it together again with scheme and host in lower case and
 * without a default port.
 */
#include <velmora/surface/arbitrate.h>

#include <velmora/base/text/strings.h>

#include <algorithm>

namespace velmora::surface {

// Only browser content that allows reuse by address has one here. It is returned as stored, not
// normalised.
std::optional<std::string> web_url(Surface const& surface)
{
    auto const* browser = std::get_if<BrowserContent>(&surface.content.value);
    if (!browser || !browser->reuse_by_url)
        return std::nullopt;
    return browser->initial_url;
}

bool is_default_port(std::string_view scheme, std::string_view port)
{
    return (scheme == "https" && port == "443") || (scheme == "http" && port == "80");
}

std::string normalize_initial_url(std::string_view url)
{
    std::string_view text = base::trim(url);
    std::optional<std::string_view> fragment;
    std::optional<std::string_view> query;
    std::string_view rest = text;
    // The fragment is cut before the query, because a '?' after '#' belongs to the fragment.
    if (auto hash = rest.find('#'); hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    if (auto question = rest.find('?'); question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    auto separator = rest.find("://");
    // Without "://" nothing is rewritten; the trimmed text comes back whole, fragment and query
    // included.
    if (separator == std::string_view::npos)
        return std::string(text);
    std::string scheme = base::to_ascii_lower(rest.substr(0, separator));
    std::string_view after = rest.substr(separator + 3);
    std::string_view authority = after;
    std::string_view path = "/";
    if (auto slash = after.find('/'); slash != std::string_view::npos) {
        authority = after.substr(0, slash);
        path = after.substr(slash);
    }
    std::string host;
    std::optional<std::string_view> port;
    auto close = authority.find(']');
    // Colons inside brackets are part of an IPv6 address, so only one right after ']' starts a
    // port: "[::1]:8080" gives host "[::1]" and port "8080".
    if (authority.starts_with('[') && close != std::string_view::npos) {
        // Appended piece by piece: GCC 12 takes a literal joined onto a temporary string for an
        // overlapping copy.
        host = "[";
        host += base::to_ascii_lower(authority.substr(1, close - 1));
        host += ']';
        auto tail = authority.substr(close + 1);
        if (tail.starts_with(':'))
            port = tail.substr(1);
    } else {
        auto colon = authority.rfind(':');
        auto digits = colon == std::string_view::npos ? std::string_view {} : authority.substr(colon + 1);
        if (colon != std::string_view::npos
            && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; })) {
            host = base::to_ascii_lower(authority.substr(0, colon));
            port = digits;
        } else {
            host = base::to_ascii_lower(authority);
        }
    }
    std::string result = scheme + "://" + host;
    if (port && !is_default_port(scheme, *port)) {
        result += ':';
        result += *port;
    }
    result += path;
    // Tested for presence, not for being empty, so "/a?" keeps its '?' and stays distinct from
    // "/a".
    if (query) {
        result += '?';
        result += *query;
    }
    if (fragment) {
        result += '#';
        result += *fragment;
    }
    return result;
}

}
