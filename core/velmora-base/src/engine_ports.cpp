/*
 * Decides from a URL's text alone whether its port is one the web engine refuses. It cuts out the
 * scheme, then the authority, then the digits after the host, and looks the number up in a sorted
 * table. URLs without a scheme and unreadable ports count as refused, while a missing or empty
 * port does not.
 */
#include <velmora/base/net/engine_ports.h>

#include <velmora/base/text/strings.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <string>

namespace velmora::base {

namespace {

// The web engine's list, in order (it is searched by halves).
constexpr std::array<std::uint16_t, 82> BLOCKED_PORTS { 1, 7, 9, 11, 13, 15, 17, 19, 20, 21, 22, 23, 25, 37, 42, 43, 53,
    69, 77, 79, 87, 95, 101, 102, 103, 104, 109, 110, 111, 113, 115, 117, 119, 123, 135, 137, 139, 143, 161, 179, 389,
    427, 465, 512, 513, 514, 515, 526, 530, 531, 532, 540, 548, 554, 556, 563, 587, 601, 636, 989, 990, 993, 995, 1719,
    1720, 1723, 2049, 3659, 4045, 4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080 };

// The binary search below gives wrong answers on an unsorted table, so a misplaced entry stops the
// build.
static_assert(std::ranges::is_sorted(BLOCKED_PORTS));

}

bool engine_refuses_port(std::string_view url)
{
    auto const colon = url.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return true;
    auto const scheme = to_ascii_lower(url.substr(0, colon));
    if (scheme == "file")
        return false;
    auto rest = url.substr(colon + 1);
    // Without "//" there is no authority to read: "http:host" is refused, "data:text" is not.
    if (!rest.starts_with("//"))
        return scheme == "http" || scheme == "https";
    rest.remove_prefix(2);
    auto const authority = rest.substr(0, rest.find_first_of("/?#\\"));
    // The host ends at the last ':' past any credentials and any bracketed address.
    auto host_and_port = authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    auto const bracket = host_and_port.rfind(']');
    auto const port_colon = host_and_port.rfind(':');
    // In "[::1]" the last ':' lies inside the brackets, so it belongs to the address and no port
    // is given.
    if (port_colon == std::string_view::npos || (bracket != std::string_view::npos && port_colon < bracket))
        return false;
    auto const digits = host_and_port.substr(port_colon + 1);
    // An empty port is the scheme's own.
    if (digits.empty())
        return false;
    unsigned long port = 0;
    auto const [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    // "80a" stops short of the end and "65536" is out of range; both are refused before the
    // narrowing cast below.
    if (error != std::errc {} || end != digits.data() + digits.size() || port == 0 || port > 65535)
        return true;
    if (scheme == "ftp" && (port == 21 || port == 22))
        return false;
    return std::ranges::binary_search(BLOCKED_PORTS, static_cast<std::uint16_t>(port));
}

}
