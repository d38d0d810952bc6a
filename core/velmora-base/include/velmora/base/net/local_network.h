#pragma once

// The local network a device discovery scans when it is given none: the /24 of the address
// this host sends from.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>

namespace velmora::base {

// The first three bytes of the IPv4 address this host would send from to the first of
// `targets` (dotted quads) it has a route to, found by connecting a UDP socket (no datagram is
// sent); an unspecified or loopback address does not count. None when no target gives one.
std::optional<std::array<std::uint8_t, 3>> local_ipv4_prefix(std::initializer_list<char const*> targets);

}
