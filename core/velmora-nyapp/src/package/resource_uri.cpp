/*
 * Splits resource addresses into their parts and holds the path checks used before an address is
 * turned into a file. UriParts::parse tests the characters first, then cuts off fragment, query,
 * scheme and host in that order, and what is left is the path. NyUri::parse builds on it and
 * accepts only "ny" addresses with a host. Both leave percent escapes as written; decoding is a
 * separate step, decode_ny_path, and has_invalid_segment sees an escaped dot or slash only once
 * that step has run.
 */
#include <velmora/nyapp/package/resource_uri.h>

#include <velmora/base/text/strings.h>

#include <cctype>

namespace velmora::nyapp {

namespace {

bool is_uri_char(char c)
{
    // The cast is needed because passing a negative char to std::isalnum is undefined behaviour.
    if (std::isalnum(static_cast<unsigned char>(c)))
        return true;
    switch (c) {
    case '-': case '.': case '_': case '~':                       // unreserved
    case ':': case '/': case '?': case '#': case '[': case ']': case '@': // gen-delims
    case '!': case '$': case '&': case '\'': case '(': case ')':
    case '*': case '+': case ',': case ';': case '=':               // sub-delims
        return true;
    default:
        return false;
    }
}

bool valid_characters(std::string_view text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            // An escape needs two hex digits after the percent sign. The length test comes first,
            // so a text ending in "%4" fails without reading past its end.
            if (i + 2 >= text.size() || base::hex_digit_value(text[i + 1]) < 0 || base::hex_digit_value(text[i + 2]) < 0)
                return false;
            i += 2;
        } else if (!is_uri_char(text[i])) {
            return false;
        }
    }
    return true;
}

bool valid_scheme(std::string_view scheme)
{
    if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front())))
        return false;
    for (char c : scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    return true;
}

// The host of an authority ("user@host:port"), or none when the authority is malformed.
std::optional<std::string> authority_host(std::string_view authority)
{
    // The last '@' ends the user part, so "a@b@host" leaves "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        auto const close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        auto rest = authority.substr(close + 1);
        // After the closing bracket only a colon and digits may follow. The brackets stay in the
        // result: "[::1]:80" gives "[::1]".
        if (!rest.empty() && (rest.front() != ':' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
            return std::nullopt;
        return std::string(authority.substr(0, close + 1));
    }
    if (authority.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    if (auto colon = authority.find(':'); colon != std::string_view::npos) {
        // An empty port passes: for "host:" the search starts at the end of the text and finds
        // nothing to object to.
        if (authority.find_first_not_of("0123456789", colon + 1) != std::string_view::npos)
            return std::nullopt;
        authority = authority.substr(0, colon);
    }
    return std::string(authority);
}

}

std::optional<UriParts> UriParts::parse(std::string_view text)
{
    if (!valid_characters(text))
        return std::nullopt;
    UriParts parts;
    if (auto hash = text.find('#'); hash != std::string_view::npos) {
        auto fragment = text.substr(hash + 1);
        if (fragment.find('#') != std::string_view::npos)
            return std::nullopt;
        parts.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (auto question = text.find('?'); question != std::string_view::npos) {
        parts.query = std::string(text.substr(question + 1));
        text = text.substr(0, question);
    }
    if (auto colon = text.find(':'); colon != std::string_view::npos) {
        auto const slash = text.find('/');
        if (slash == std::string_view::npos || colon < slash) {
            if (!valid_scheme(text.substr(0, colon)))
                return std::nullopt; // a relative reference's first segment has no colon
            parts.scheme = std::string(text.substr(0, colon));
            text.remove_prefix(colon + 1);
        }
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        auto const end = text.find('/');
        auto host = authority_host(text.substr(0, end));
        if (!host)
            return std::nullopt;
        parts.host = std::move(*host);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end);
    }
    // Brackets pass the character check for the sake of a bracketed host, so the path has to
    // refuse them here.
    if (text.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
    parts.path = std::string(text);
    return parts;
}

std::expected<NyUri, std::string> NyUri::parse(std::string_view text)
{
    auto const trimmed = base::trim(text);
    if (trimmed.empty())
        return std::unexpected("empty uri");
    auto const parts = UriParts::parse(trimmed);
    if (!parts)
        return std::unexpected("invalid uri");
    // The comparison is exact, so "NY" is refused too.
    if (parts->scheme != "ny")
        return std::unexpected("invalid scheme");
    if (!parts->host || parts->host->empty())
        return std::unexpected("missing host");
    return NyUri(std::string(trimmed));
}

bool has_invalid_segment(std::string_view path)
{
    // NUL would cut the path short at the operating system and name another file than the one
    // checked here.
    if (path.find_first_of(std::string_view("\\:\0", 3)) != std::string_view::npos)
        return true;
    std::size_t start = 0;
    // The bound includes the end of the path so that a final segment after a trailing slash is
    // visited as well; start then becomes size + 1 and the loop ends. Empty segments are accepted,
    // so "a//b" passes.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        auto const segment = path.substr(start, end - start);
        if (segment == "." || segment == "..")
            return true;
        start = end + 1;
    }
    return false;
}

std::string decode_ny_path(std::string_view path)
{
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Decoding is a single pass: "%252e" becomes "%2e" and stays that way. An incomplete or
        // non-hex escape is copied literally.
        if (path[i] == '%' && i + 2 < path.size()) {
            int const high = base::hex_digit_value(path[i + 1]);
            int const low = base::hex_digit_value(path[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += path[i];
    }
    // Bytes that do not form UTF-8 discard the whole decoding, so "/a%20%FF" comes back unchanged,
    // with its "%20" too.
    if (!base::is_valid_utf8(out))
        return std::string(path);
    return out;
}

}
