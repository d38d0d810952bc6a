/*
 * Decides which hosts an app may reach and keeps the process-wide objects that supply grants. The
 * centre is is_domain_allowed_by: it trims the host, tries to read it as an IP address, applies
 * the public-address rules, and then compares the normalized name with the grant's domains. Names
 * compare as plain strings, so the domains in a grant need the lowercase form that
 * normalize_trusted_domain produces. The grant source and the two resolvers share one static slot
 * structure.
 */
#include <velmora/nyapp/app/grants.h>

#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <mutex>

namespace velmora::nyapp {

namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim_trailing_dots(std::string_view text)
{
    while (!text.empty() && text.back() == '.')
        text.remove_suffix(1);
    return text;
}

// One part of an IPv4 address as inet_aton reads it: decimal, octal after a leading 0,
// hexadecimal after 0x. Nothing when it is not a number or does not fit 32 bits.
std::optional<std::uint64_t> parse_ipv4_part(std::string_view part)
{
    if (part.empty())
        return std::nullopt;
    unsigned base = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        // "0x" alone is zero to inet_aton.
        if (part.empty())
            return 0;
    } else if (part.size() >= 2 && part[0] == '0') {
        // A lone "0" stays decimal because this branch needs two characters. "010" reads as 8, and
        // "08" is refused because the digit 8 is not below the base.
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        int digit = base::hex_digit_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= base)
            return std::nullopt;
        value = value * base + static_cast<unsigned>(digit);
        // Checking after each digit keeps the next step within 64 bits: the value is at most
        // 0xFFFFFFFF before it is multiplied by at most 16.
        if (value > 0xFFFF'FFFFull)
            return std::nullopt;
    }
    return value;
}

// Takes one to four parts, as inet_aton does. "127.1" has the parts 127 and 1, and the 1 fills the
// three low bytes, which gives 127.0.0.1. An empty part, as in "1..2" or after a trailing dot,
// makes the whole text fail.
std::optional<std::array<std::uint8_t, 4>> parse_ipv4_lenient(std::string_view text)
{
    std::array<std::uint64_t, 4> parts {};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        auto const dot = text.find('.', start);
        auto const part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // A fifth part must stop here, before it is written past the end of the array.
        if (count == 4)
            return std::nullopt;
        auto value = parse_ipv4_part(part);
        if (!value)
            return std::nullopt;
        parts[count++] = *value;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Every part but the last is one byte; the last fills the bytes that remain.
    std::uint64_t const last_limit = count == 1 ? 0xFFFF'FFFFull : (1ull << (8 * (5 - count))) - 1;
    for (std::size_t i = 0; i + 1 < count; ++i)
        if (parts[i] > 0xFF)
            return std::nullopt;
    // With two parts the limit is (1 << 24) - 1, so "10.16777215" fits and means 10.255.255.255.
    // With four parts the limit is 255.
    if (parts[count - 1] > last_limit)
        return std::nullopt;
    std::uint32_t address = 0;
    for (std::size_t i = 0; i + 1 < count; ++i)
        address |= static_cast<std::uint32_t>(parts[i]) << (8 * (3 - i));
    address |= static_cast<std::uint32_t>(parts[count - 1]);
    return std::array<std::uint8_t, 4> { static_cast<std::uint8_t>(address >> 24), static_cast<std::uint8_t>(address >> 16),
        static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address) };
}

bool is_dotted_decimal_ipv4(std::string_view text)
{
    // inet_pton needs a terminated string, which a string_view does not promise. Unlike the
    // lenient parser it accepts four decimal parts and nothing shorter, so "127.1" fails here.
    std::string const copy(text);
    in_addr address {};
    return ::inet_pton(AF_INET, copy.c_str(), &address) == 1;
}

// Whether the last label looks like a number: such a host is an address to URL parsers and
// resolvers, never a name, so it must not slip past the address rules as a "name".
bool ends_in_number(std::string_view host)
{
    auto const dot = host.rfind('.');
    auto const last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    // A bare "0x" also counts as a number, since all_of is true for an empty range. That agrees
    // with parse_ipv4_part, which reads it as zero.
    if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X'))
        return std::all_of(last.begin() + 2, last.end(), [](char c) { return base::hex_digit_value(c) >= 0; });
    return std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool in_block(std::array<std::uint8_t, 4> const& a, std::array<std::uint8_t, 4> const& net, unsigned prefix)
{
    std::uint32_t const addr = (std::uint32_t(a[0]) << 24) | (std::uint32_t(a[1]) << 16) | (std::uint32_t(a[2]) << 8) | a[3];
    std::uint32_t const base = (std::uint32_t(net[0]) << 24) | (std::uint32_t(net[1]) << 16) | (std::uint32_t(net[2]) << 8) | net[3];
    std::uint32_t const mask = prefix == 0 ? 0 : ~std::uint32_t(0) << (32 - prefix);
    return (addr & mask) == (base & mask);
}

// The offset must be 12 or less, or the read runs past the sixteen bytes.
std::array<std::uint8_t, 4> embedded_ipv4(std::array<std::uint8_t, 16> const& b, std::size_t at)
{
    return { b[at], b[at + 1], b[at + 2], b[at + 3] };
}

// Writes the text as a JSON string, so quotes and control characters from bad input arrive escaped
// in the error message. The lossy UTF-8 step comes first because a JSON string must be valid
// Unicode.
std::string debug_quote(std::string_view text)
{
    return json::write_compact(json::Value(base::utf8_lossy(text)));
}

}

bool PrivilegePolicy::allows(std::string_view privilege_id) const
{
    if (std::holds_alternative<All>(value))
        return true;
    auto const& ids = std::get<std::set<std::string>>(value);
    // A listed "*" has the same effect as All. Other ids match whole, never by prefix.
    return ids.contains("*") || ids.contains(std::string(privilege_id));
}

HostGrant HostGrant::unrestricted()
{
    return { .privileges = { PrivilegePolicy::All {} }, .network = { { "*" } } };
}

std::expected<NyAppSecurityPrivilege, NyAppError> NyAppSecurityPrivilege::new_(std::string_view id)
{
    // Outer whitespace is dropped, but capitals are refused, not lowered. The error quotes the
    // untrimmed input, so stray spaces show up there.
    auto const trimmed = base::trim(id);
    bool const valid = !trimmed.empty() && std::all_of(trimmed.begin(), trimmed.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
    });
    if (!valid)
        return std::unexpected(NyAppError::invalid_parameter(
            "security privilege id must be a lowercase identifier: " + debug_quote(id)));
    return NyAppSecurityPrivilege(std::string(trimmed));
}

// Checks the shape of a name, not whether it exists or may be reached. A single label such as
// "localhost" passes here; is_domain_allowed_by is the one that asks for a dot.
bool is_valid_trusted_host(std::string_view host)
{
    if (host.empty() || host.size() > 253)
        return false;
    if (is_dotted_decimal_ipv4(host))
        return true;
    std::size_t start = 0;
    while (true) {
        auto const dot = host.find('.', start);
        auto const label = host.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // The empty-label test is what catches a leading, trailing or doubled dot.
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return false;
        for (char c : label)
            if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Gives the one form in which domains are compared: " Example.COM. " becomes "example.com". A URL,
// a path or a host with a port yields nothing. The ban on colons also means that an IPv6 address
// has no normalized form, which is_domain_allowed_by has to allow for.
std::optional<std::string> normalize_trusted_domain(std::string_view entry)
{
    auto text = trim_trailing_dots(base::trim(entry));
    if (text == "*")
        return std::string("*");
    if (text.empty() || text.find("://") != std::string_view::npos || text.find_first_of("/\\:") != std::string_view::npos)
        return std::nullopt;
    if (std::any_of(text.begin(), text.end(), is_ascii_space))
        return std::nullopt;
    if (text.starts_with("*.")) {
        auto const rest = text.substr(2);
        // The rest must itself hold a dot, so "*.com" is refused while "*.Example.com" becomes
        // "*.example.com".
        if (rest.find('*') != std::string_view::npos || rest.find('.') == std::string_view::npos || !is_valid_trusted_host(rest))
            return std::nullopt;
        return "*." + base::to_ascii_lower(rest);
    }
    if (text.find('*') != std::string_view::npos || !is_valid_trusted_host(text))
        return std::nullopt;
    return base::to_ascii_lower(text);
}

std::optional<IpAddress> parse_ip_address(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    if (text.find(':') != std::string_view::npos) {
        // A zone names an interface, not another address: drop it.
        if (auto const zone = text.find('%'); zone != std::string_view::npos)
            text = text.substr(0, zone);
        std::string const copy(text);
        IpAddress address { .family = IpAddress::Family::V6 };
        if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) != 1)
            return std::nullopt;
        return address;
    }
    auto v4 = parse_ipv4_lenient(text);
    if (!v4)
        return std::nullopt;
    IpAddress address { .family = IpAddress::Family::V4 };
    // An IPv4 address takes the first four of the sixteen bytes, and is_public_network_address
    // reads it back from offset 0.
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
}

bool is_public_ipv4(std::array<std::uint8_t, 4> const& a)
{
    struct Block {
        std::array<std::uint8_t, 4> net;
        unsigned prefix;
    };
    static constexpr Block NON_PUBLIC[] = {
        { { 0, 0, 0, 0 }, 8 }, { { 10, 0, 0, 0 }, 8 }, { { 100, 64, 0, 0 }, 10 }, { { 127, 0, 0, 0 }, 8 },
        { { 169, 254, 0, 0 }, 16 }, { { 172, 16, 0, 0 }, 12 }, { { 192, 0, 0, 0 }, 24 }, { { 192, 0, 2, 0 }, 24 },
        { { 192, 88, 99, 0 }, 24 }, { { 192, 168, 0, 0 }, 16 }, { { 198, 18, 0, 0 }, 15 }, { { 198, 51, 100, 0 }, 24 },
        { { 203, 0, 113, 0 }, 24 }, { { 224, 0, 0, 0 }, 4 }, { { 240, 0, 0, 0 }, 4 },
    };
    return std::none_of(std::begin(NON_PUBLIC), std::end(NON_PUBLIC), [&](Block const& b) { return in_block(a, b.net, b.prefix); });
}

bool is_public_network_address(IpAddress const& address)
{
    auto const& b = address.bytes;
    if (address.family == IpAddress::Family::V4)
        return is_public_ipv4(embedded_ipv4(b, 0));
    bool const first80_zero = std::all_of(b.begin(), b.begin() + 10, [](std::uint8_t x) { return x == 0; });
    // ::a.b.c.d (compatible, also :: and ::1) and ::ffff:a.b.c.d (mapped).
    if (first80_zero && ((b[10] == 0 && b[11] == 0) || (b[10] == 0xFF && b[11] == 0xFF)))
        return is_public_ipv4(embedded_ipv4(b, 12));
    // ::ffff:0:a.b.c.d (translated) and 64:ff9b::a.b.c.d (NAT64) reach the embedded address.
    bool const translated = std::all_of(b.begin(), b.begin() + 8, [](std::uint8_t x) { return x == 0; }) && b[8] == 0xFF
        && b[9] == 0xFF && b[10] == 0 && b[11] == 0;
    static constexpr std::uint8_t NAT64[12] = { 0, 0x64, 0xFF, 0x9B, 0, 0, 0, 0, 0, 0, 0, 0 };
    if (translated || std::equal(b.begin(), b.begin() + 12, NAT64))
        return is_public_ipv4(embedded_ipv4(b, 12));
    // 6to4 carries the relay's IPv4 address after 2002::/16.
    if (b[0] == 0x20 && b[1] == 0x02)
        return is_public_ipv4(embedded_ipv4(b, 2));
    if ((b[0] & 0xFE) == 0xFC) // fc00::/7
        return false;
    // Testing just the top bit of the second byte covers fe80 to feff, which takes in link-local
    // fe80::/10 and site-local fec0::/10 together.
    if (b[0] == 0xFE && (b[1] & 0x80) == 0x80) // fe80::/9
        return false;
    if (b[0] == 0xFF) // ff00::/8
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8) // 2001:db8::/32
        return false;
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0 && b[3] == 0) // Teredo tunnels, 2001::/32
        return false;
    return true;
}

bool is_domain_allowed_by(HostGrant const& grant, std::string_view host, bool dev_session)
{
    auto const& domains = grant.network.domains;
    auto const trimmed = trim_trailing_dots(base::trim(host));
    // The brackets of "[::1]" come off for address parsing alone. The name checks below go on
    // using the text with its brackets.
    auto bare = trimmed;
    if (bare.size() >= 2 && bare.front() == '[' && bare.back() == ']')
        bare = bare.substr(1, bare.size() - 2);

    auto const address = parse_ip_address(bare);
    // The lenient parser matters here: "127.1" and "0x7f000001" both count as 127.0.0.1. Outside a
    // dev session even "*" does not open a non-public address. In a dev session it takes "*" or an
    // exact entry as written; "*." suffix entries are not consulted.
    if (address && !is_public_network_address(*address)) {
        if (!dev_session)
            return false;
        if (domains.contains("*"))
            return true;
        auto const normalized = normalize_trusted_domain(host);
        return normalized && domains.contains(*normalized);
    }
    if (!address) {
        // Single-label names such as "localhost" are refused whatever the grant says, in a dev
        // session too.
        if (trimmed.find('.') == std::string_view::npos)
            return false;
        // A numeric last label that is no valid address is still no name.
        if (ends_in_number(trimmed))
            return false;
    }
    // A public IPv6 address never normalizes because of its colons, so no list entry can name it
    // and "*" alone lets it through.
    auto const normalized = normalize_trusted_domain(host);
    if (!normalized)
        return domains.contains("*") && address && address->family == IpAddress::Family::V6;
    if (domains.contains("*") || domains.contains(*normalized))
        return true;
    for (auto const& entry : domains) {
        if (!entry.starts_with("*."))
            continue;
        auto const suffix = std::string_view(entry).substr(1); // ".suffix"
        // For "*.example.com" the suffix is ".example.com". It matches "a.example.com" and
        // "a.b.example.com", but not "example.com", which is shorter, nor "badexample.com", which
        // lacks the dot.
        if (normalized->size() > suffix.size() && std::string_view(*normalized).ends_with(suffix))
            return true;
    }
    return false;
}

namespace {

struct GrantSlots {
    // Guards source; the two resolvers are reached without it.
    std::mutex mutex;
    std::shared_ptr<HostGrantSource> source;
    base::SetOnce<GrantResolver> app_resolver;
    base::SetOnce<GrantResolver> devtools_resolver;
};

GrantSlots& slots()
{
    // A function-local static is built on first use, so an installer that runs during static
    // initialization still finds it ready.
    static GrantSlots s;
    return s;
}

}

bool install_host_grant_source(std::shared_ptr<HostGrantSource> source)
{
    // Null is refused before the slot is looked at, so it does not use up the one installation. A
    // source once accepted is not replaced later.
    if (!source)
        return false;
    std::lock_guard lock(slots().mutex);
    if (slots().source)
        return false;
    slots().source = std::move(source);
    return true;
}

std::shared_ptr<HostGrantSource> host_grant_source()
{
    // Returns a shared owner, so the caller can use the source after the lock is gone. Null means
    // that none was installed, which resolve_host_permissions treats as a case of its own.
    std::lock_guard lock(slots().mutex);
    return slots().source;
}

HostGrant undeclared_app_grant()
{
    // The empty set denies every privilege, while "*" is still subject to the address rules of
    // is_domain_allowed_by.
    return { .privileges = { std::set<std::string> {} }, .network = { { "*" } } };
}

bool install_app_resource_grant_resolver(GrantResolver resolver) { return slots().app_resolver.set(std::move(resolver)); }
bool install_devtools_resource_grant_resolver(GrantResolver resolver) { return slots().devtools_resolver.set(std::move(resolver)); }
GrantResolver const* app_resource_grant_resolver() { return slots().app_resolver.get(); }
GrantResolver const* devtools_resource_grant_resolver() { return slots().devtools_resolver.get(); }

}
