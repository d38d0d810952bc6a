#include <velmora/webview/web_value.h>

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

namespace velmora::webview {

namespace {

std::size_t kept_bound(WebValue::Kind kind)
{
    switch (kind) {
    case WebValue::Kind::Address:
        return WebValue::ADDRESS_KEPT;
    case WebValue::Kind::Title:
        return WebValue::TITLE_KEPT;
    case WebValue::Kind::Name:
        return WebValue::NAME_KEPT;
    case WebValue::Kind::Text:
        return WebValue::TEXT_KEPT;
    }
    return WebValue::TEXT_KEPT;
}

// Where the host of an address with a scheme and an authority ("scheme://") starts, past any
// user information, and where its authority ends; none for an address without one.
struct Authority {
    std::size_t start;
    std::size_t host;
    std::size_t end;
};

std::optional<Authority> authority_of(std::string_view address)
{
    auto const marker = address.find("://");
    if (marker == std::string_view::npos || marker == 0)
        return std::nullopt;
    for (std::size_t i = 0; i < marker; ++i) {
        auto const c = static_cast<unsigned char>(address[i]);
        if (!(std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'))))
            return std::nullopt;
    }
    auto const start = marker + 3;
    auto end = address.find_first_of("/?#\\", start);
    if (end == std::string_view::npos)
        end = address.size();
    // The engine writes an "@" of the user information escaped: the last one ends it.
    auto const at = address.substr(start, end - start).rfind('@');
    return Authority { start, at == std::string_view::npos ? start : start + at + 1, end };
}

}

std::string WebValue::address_for_person(std::string_view address)
{
    auto const authority = authority_of(address);
    if (!authority || authority->host == authority->start)
        return std::string(address);
    return std::string(address.substr(0, authority->start)).append(address.substr(authority->host));
}

std::string WebValue::address_for_person(std::string_view address, std::size_t characters)
{
    auto whole = address_for_person(address);
    if (base::utf8_character_count(whole) <= characters)
        return whole;
    auto const authority = authority_of(whole);
    auto const site_end = authority ? authority->end : std::size_t(0);
    std::string_view const site(whole.data(), site_end);
    auto const site_characters = base::utf8_character_count(site);
    std::string_view const rest = std::string_view(whole).substr(site_end);
    // A host too long to fit gives up its start, never its end, which names the site's owner
    // (its registrable part) and the port; the rest, if any, goes whole behind a mark.
    if (authority && site_characters + (rest.empty() ? 0 : 1) > characters) {
        std::string_view const host = std::string_view(whole).substr(authority->start, site_end - authority->start);
        auto const scheme_characters = base::utf8_character_count(whole.substr(0, authority->start));
        auto const marks = rest.empty() ? 1 : 2;
        auto const room = characters > scheme_characters + marks ? characters - scheme_characters - marks : 0;
        auto const host_characters = base::utf8_character_count(host);
        std::string out = whole.substr(0, authority->start);
        out.append("\u2026").append(host.substr(base::utf8_character_offset(host, host_characters - std::min(room, host_characters))));
        if (!rest.empty())
            out.append("\u2026");
        return out;
    }
    auto const room = characters > site_characters + 1 ? characters - site_characters - 1 : 0;
    auto const rest_characters = base::utf8_character_count(rest);
    auto const tail = room / 2;
    auto const head = room - tail;
    std::string out(site);
    out.append(rest.substr(0, base::utf8_character_offset(rest, head))).append("\u2026");
    if (tail > 0)
        out.append(rest.substr(base::utf8_character_offset(rest, rest_characters - tail)));
    return out;
}

WebValue WebValue::from_engine(Kind kind, std::string_view raw)
{
    auto const bound = kept_bound(kind);
    // Only the part that can be kept is read: a repair of the whole would copy megabytes.
    auto kept = base::utf8_lossy(base::utf8_prefix(raw, bound));
    // A replacement character is longer than the byte it stands for.
    kept.resize(base::utf8_prefix(kept, bound).size());
    return WebValue(kind, std::move(kept), raw.size());
}

WebValue WebValue::from_engine(Kind kind, char const* raw)
{
    // Read no further than one byte past what is kept: that byte tells the value was cut. A page
    // that moves its fragment to a megabyte address every few milliseconds has each event of
    // each move read its address, and the work of each read stays the bound's, whatever the
    // address's length.
    if (!raw)
        return from_engine(kind, std::string_view());
    return from_engine(kind, std::string_view(raw, ::strnlen(raw, kept_bound(kind) + 1)));
}

std::string WebValue::shown(std::string_view kept, bool cut)
{
    auto const end = base::utf8_prefix(kept, SHOWN).size();
    std::string out = base::utf8_lossy(kept.substr(0, end));
    if (cut || end < kept.size())
        out += "\u2026";
    return out;
}

std::string WebValue::logged(std::string_view text) { return base::excerpt(text, LOGGED); }

}
