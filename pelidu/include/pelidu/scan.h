#pragma once

// Finding devices on the local network: probing an address, the mDNS answers and a discovery run.

#include <pelidu/device.h>
#include <pelidu/error.h>
#include <pelidu/net.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

namespace pelidu::scan {

using Prefix = std::array<std::uint8_t, 3>;

struct DiscoveredDevice {
    net::SocketAddr addr;
    std::string banner;
    std::optional<std::string> model;
    std::optional<std::string> name;
    std::optional<std::string> device;
    bool unauthorized = false;
    bool unresponsive = false;
};

struct BannerProps {
    std::optional<std::string> model;
    std::optional<std::string> name;
    std::optional<std::string> device;
};
BannerProps parse_banner_props(std::string_view banner);

// What one CNXN exchange with an address and port found.
struct ProbeOutcome {
    enum class Kind {
        Unreachable, // connect timed out or failed: nothing listens there as far as we can tell
        Answered,    // refused, or a reply that is neither CNXN nor AUTH: something is there
        Silent,      // the connection was taken, the CNXN got no reply in time
        Device,      // an ADB daemon (CNXN or AUTH reply)
    };
    Kind kind = Kind::Unreachable;
    std::optional<DiscoveredDevice> device;
};
// Probes one address: connect within `connect_timeout`, one CNXN, one reply. Discovery takes the
// prober as an input so that it can be pointed at fakes; this is the real one over TCP.
using Prober = std::function<ProbeOutcome(net::SocketAddr const& addr, net::Duration connect_timeout, std::stop_token stop)>;
ProbeOutcome probe_adb_device(net::SocketAddr const& addr, net::Duration connect_timeout, std::stop_token stop);

// The /24 of this host's route to the outside (UDP connects, no datagram sent), or none.
std::optional<Prefix> local_ipv4_prefix();

// The 33-byte PTR query for "_adb._tcp.local" asking for unicast answers.
std::vector<std::uint8_t> mdns_query();
// The offset behind the name at `start` (behind its first pointer), or none.
std::optional<std::size_t> skip_dns_name(std::span<std::uint8_t const> message, std::size_t start);
// The addresses and ports an answer names, defaulted to its sender and 5555; none when the
// datagram is to be ignored.
struct MdnsHits {
    std::vector<net::Ipv4> addresses;
    std::vector<std::uint16_t> ports;
};
std::optional<MdnsHits> parse_mdns_answer(std::span<std::uint8_t const> message, net::Ipv4 sender);

class Discovery;

// A discovery request; start() consumes it.
struct Discover {
    std::vector<std::uint16_t> ports { 5555, 9527, 5566 };
    std::vector<device::Device> known;
    net::Duration timeout = std::chrono::seconds(5);
    net::Duration connect_timeout = std::chrono::milliseconds(1200);
    std::set<Prefix> subnets;
    std::set<net::Ipv4> hosts;
    std::size_t concurrency = 256;
    bool mdns = true;

    // The inputs that reach the network, so a test can point every one of them at fakes.
    Prober prober = probe_adb_device;
    std::function<std::optional<Prefix>()> local_prefix = local_ipv4_prefix;
    net::SocketAddr mdns_target = net::SocketAddr::v4({ 224, 0, 0, 251 }, 5353);

    std::expected<Discovery, error::Error> start() &&;
    // Starts, collects every device and sorts them by address.
    std::expected<std::vector<DiscoveredDevice>, error::Error> run() &&;
};

class Discovery {
public:
    Discovery(Discovery&&) noexcept;
    Discovery& operator=(Discovery&&) noexcept;
    // Stops every task still running and waits for them.
    ~Discovery();
    // The next device in the order found, or none once the discovery is over.
    std::optional<DiscoveredDevice> next();

    struct Impl;

private:
    friend struct Discover;
    explicit Discovery(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}
