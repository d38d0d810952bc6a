#pragma once

// A scan: both discoveries, the identification of every sighting, the merging of the sightings
// of one television into one device, and the choice of the transport that controls it.

#include "bridge.h"

#include <chrono>

namespace brevon::tv_bridge {

using Ipv4 = std::array<std::uint8_t, 4>;

// One answering endpoint.
struct Hit {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::string transport; // "airkan" or "adb"
    Ipv4 ip {};
    std::uint16_t port = 0;
    bool authorized = false;
    bool silent = false;
};

namespace merge {

// One television being assembled.
struct Found {
    std::vector<std::string> ids;
    std::vector<Ipv4> ips;
    std::vector<velmora::json::Value> endpoints;
    std::optional<std::string> name;
    std::optional<pelidu::net::SocketAddr> silent_adb;
    std::optional<pelidu::net::SocketAddr> adb;
    bool adb_authorized = false;
    std::optional<Ipv4> airkan;
};

std::vector<Found> merge(std::vector<Hit> const& hits);

}

velmora::json::Value endpoint_object(Hit const& hit);
Hit identify(Hit hit);
Result<std::vector<TvDevice>> build_devices(std::vector<merge::Found> const& found);

struct ScanOptions {
    std::chrono::milliseconds timeout { 6000 };
    std::vector<std::string> hosts;
};
// The options object as JSON text; a fault is E_TV_INVALID_ARG with the reader's description.
Result<ScanOptions> parse_scan_options(std::string_view json_text);
Result<std::vector<TvDevice>> scan(ScanOptions const& options);

}
