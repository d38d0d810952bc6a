#pragma once

// Finding televisions on the local network: the liveness request, the mDNS query and a discovery
// run.

#include <airkan/client.h>
#include <airkan/error.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <vector>

namespace airkan::discover {

using Prefix = std::array<std::uint8_t, 3>;

struct Discovered {
    std::optional<std::uint64_t> version;
    store::Ipv4 ip {};
    std::uint16_t port = 0;
    bool via_mdns = false;
    std::optional<control::ProtocolGeneration> generation;
};

// The liveness request to one address: the status when it answers with JSON, none otherwise.
std::optional<control::Status> is_alive(client::HttpClient const& http, store::Ipv4 ip, std::uint16_t port);

// The 36-byte PTR query for "_airkan._tcp.local".
std::vector<std::uint8_t> mdns_query();

// The /24 of this host's route to the outside (UDP connects, no datagram sent), or none.
std::optional<Prefix> local_ipv4_prefix();

// One discovery run. Its network inputs (local network detection and the mDNS target) are
// fields, so that tests point them at loopback.
struct Discover {
    explicit Discover(client::Client client)
        : client(std::move(client))
    {
    }
    client::Client client;
    std::chrono::milliseconds timeout { 3000 };
    std::set<Prefix> subnets;
    std::set<store::Ipv4> hosts;
    bool mdns = true;
    std::function<std::optional<Prefix>()> local_prefix = local_ipv4_prefix;
    std::array<std::uint8_t, 4> mdns_address { 224, 0, 0, 251 };
    std::uint16_t mdns_port = 5353;

    // Runs to the end or the deadline; the televisions sorted by address.
    error::Result<std::vector<Discovered>> run() &&;
};

}
