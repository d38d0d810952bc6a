#include "scan.h"

#include <airkan/discover.h>
#include <airkan/store.h>
#include <pelidu/scan.h>

#include <velmora/base/text/strings.h>
#include <velmora/base/threads/async.h>
#include <velmora/base/try.h>
#include <velmora/json/lenient.h>
#include <velmora/log/plain.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <future>
#include <thread>

namespace brevon::tv_bridge {

namespace {

// An Android id is sixteen hexadecimal digits; a device answering more is refused early.
constexpr std::size_t ANDROID_ID_ANSWER = 4096;

std::string trim(std::string_view text)
{
    auto const space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!text.empty() && space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && space(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

bool is_private(Ipv4 const& ip)
{
    return ip[0] == 10 || (ip[0] == 172 && ip[1] >= 16 && ip[1] <= 31) || (ip[0] == 192 && ip[1] == 168);
}

// A client like the process-wide one whose requests end within the identification's budget.
Result<airkan::client::Client> identify_client(airkan::client::Client const& base)
{
    auto const& inner = *base.inner();
    airkan::client::ClientBuilder builder;
    builder.request_timeout = std::chrono::seconds(2);
    builder.connect_timeout = std::chrono::seconds(2);
    builder.store = inner.store;
    builder.control_port = inner.control_port;
    builder.install_port = inner.install_port;
    builder.data_port = inner.data_port;
    builder.texts = inner.texts;
    auto built = builder.build();
    if (!built)
        return std::unexpected(from_kan(built.error()));
    return *built;
}

}

velmora::json::Value endpoint_object(Hit const& hit)
{
    velmora::json::Value endpoint = velmora::json::Value::object();
    endpoint["ip"] = airkan::store::ip_text(hit.ip);
    endpoint["transport"] = hit.transport;
    endpoint["port"] = hit.port;
    return endpoint;
}

Hit identify(Hit hit)
{
    if (hit.silent)
        return hit;
    if (hit.transport == "airkan") {
        auto client = kan();
        if (!client) {
            hit.id.reset();
            return hit;
        }
        auto quick = identify_client(*client);
        if (!quick) {
            hit.id.reset();
            return hit;
        }
        auto info = quick->tv(hit.ip).system_info();
        if (info) {
            hit.name = info->devicename;
            hit.id = "airkan:" + info->deviceid;
        } else {
            hit.id.reset();
        }
        return hit;
    }
    auto client = adb();
    if (!client) {
        hit.id.reset();
        return hit;
    }
    auto device = client->device(pelidu::net::SocketAddr::v4(hit.ip, hit.port));
    auto const deadline = pelidu::net::Clock::now() + std::chrono::seconds(5);
    auto connected = device.connection();
    std::expected<std::string, pelidu::error::Error> output = connected
        ? device.shell_raw("settings get secure android_id", deadline, ANDROID_ID_ANSWER)
        : std::unexpected(connected.error());
    if (!output || pelidu::net::Clock::now() > deadline) {
        hit.id.reset();
        return hit;
    }
    hit.authorized = true;
    auto text = trim(*output);
    if (text.empty() || velmora::base::to_ascii_lower(text) == "null" || text.find("not found") != std::string::npos)
        hit.id.reset();
    else
        hit.id = "adb:" + text;
    return hit;
}

namespace merge {

std::vector<Found> merge(std::vector<Hit> const& hits)
{
    std::vector<Found> list;
    for (auto const& hit : hits) {
        Found group;
        std::vector<Found> rest;
        for (auto& found : list) {
            bool const matches = std::ranges::find(found.ips, hit.ip) != found.ips.end()
                || (hit.id && std::ranges::find(found.ids, *hit.id) != found.ids.end());
            if (!matches) {
                rest.push_back(std::move(found));
                continue;
            }
            group.ids.insert(group.ids.end(), found.ids.begin(), found.ids.end());
            group.ips.insert(group.ips.end(), found.ips.begin(), found.ips.end());
            group.endpoints.insert(group.endpoints.end(), found.endpoints.begin(), found.endpoints.end());
            if (!group.name)
                group.name = found.name;
            if (!group.silent_adb)
                group.silent_adb = found.silent_adb;
            if (!group.adb) {
                group.adb = found.adb;
                group.adb_authorized = found.adb_authorized;
            }
            if (!group.airkan)
                group.airkan = found.airkan;
        }
        group.ips.push_back(hit.ip);
        if (hit.id)
            group.ids.push_back(*hit.id);
        if (!group.name)
            group.name = hit.name;
        group.endpoints.push_back(endpoint_object(hit));
        if (hit.transport == "adb") {
            auto const addr = pelidu::net::SocketAddr::v4(hit.ip, hit.port);
            if (hit.silent) {
                group.silent_adb = addr;
            } else if (!group.adb) {
                group.adb = addr;
                group.adb_authorized = hit.authorized;
            }
        } else if (!group.airkan) {
            group.airkan = hit.ip;
        }
        rest.push_back(std::move(group));
        list = std::move(rest);
    }
    return list;
}

}

Result<std::vector<TvDevice>> build_devices(std::vector<merge::Found> const& found)
{
    std::vector<TvDevice> devices;
    for (auto const& group : found) {
        bool authorized = false;
        bool unresponsive = false;
        std::optional<Target> target;
        if (group.adb || !group.airkan) {
            auto client = VELMORA_TRY(adb());
            target = Target { client.device(group.adb ? *group.adb : *group.silent_adb) };
            authorized = group.adb && group.adb_authorized;
            unresponsive = !group.adb;
        } else {
            auto client = VELMORA_TRY(kan());
            auto tv = client.tv(*group.airkan);
            auto credentials = tv.credentials();
            authorized = credentials && credentials->has_value();
            target = Target { std::move(tv) };
        }
        devices.push_back(TvDevice {
            .target = std::move(*target),
            .endpoints = group.endpoints,
            .id = group.ids.empty() ? std::nullopt : std::optional(group.ids.front()),
            .name = group.name,
            .authorized = std::make_shared<std::atomic<bool>>(authorized),
            .unresponsive = unresponsive,
        });
    }
    return devices;
}

Result<ScanOptions> parse_scan_options(std::string_view json_text)
{
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json_text);
    ScanOptions options;
    try {
        if (!parsed.is_object())
            return err("E_TV_INVALID_ARG", "invalid type: expected an options object");
        if (auto it = parsed.find("timeoutMs"); it != parsed.end() && !it->is_null()) {
            if (!it->is_number_unsigned())
                return err("E_TV_INVALID_ARG", fmt::format("timeoutMs: invalid value {}, expected u64", it->dump()));
            options.timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(it->get<std::uint64_t>(), 500, 15000));
        }
        if (auto it = parsed.find("hosts"); it != parsed.end() && !it->is_null())
            options.hosts = it->get<std::vector<std::string>>();
    } catch (nlohmann::json::exception const& e) {
        return err("E_TV_INVALID_ARG", e.what());
    }
    return options;
}

Result<std::vector<TvDevice>> scan(ScanOptions const& options)
{
    if (options.hosts.size() > 16)
        return err("E_TV_INVALID_ARG", "at most 16 hosts");
    std::vector<Ipv4> listed;
    for (auto const& host : options.hosts) {
        auto ip = airkan::store::parse_ip(host);
        if (!ip || !is_private(*ip))
            return err("E_TV_INVALID_ARG", "not a private IPv4 address: " + host);
        listed.push_back(*ip);
    }
    auto kan_client = VELMORA_TRY(kan());
    auto adb_client = VELMORA_TRY(adb());

    auto const& net = network();
    // A confined run reaches only the addresses its setting names, whatever the script asks.
    std::vector<Ipv4> const& targets = net.confined ? net.hosts : listed;
    bool const restricted = net.confined || !listed.empty();

    airkan::discover::Discover kan_discover(kan_client);
    kan_discover.timeout = options.timeout;
    pelidu::scan::Discover adb_discover = adb_client.discover();
    adb_discover.timeout = options.timeout;
    adb_discover.concurrency = std::max<std::size_t>(sweep_budget(), 1);
    adb_discover.ports = net.adb_ports;
    if (restricted) {
        kan_discover.hosts = { targets.begin(), targets.end() };
        kan_discover.mdns = false;
        adb_discover.hosts = { targets.begin(), targets.end() };
        adb_discover.mdns = false;
    }
    if (net.confined) {
        kan_discover.local_prefix = [] { return std::optional<airkan::discover::Prefix>(); };
        adb_discover.local_prefix = [] { return std::optional<pelidu::scan::Prefix>(); };
    }
    // A confined run with no address at all asks nobody.
    bool const nobody = net.confined && targets.empty();

    auto kan_found = velmora::base::run_async({ .name = "tv-scan-kan" }, [&] {
        return nobody ? airkan::error::Result<std::vector<airkan::discover::Discovered>>() : std::move(kan_discover).run();
    });
    auto adb_found = velmora::base::run_async({ .name = "tv-scan-adb" }, [&] {
        return nobody ? std::expected<std::vector<pelidu::scan::DiscoveredDevice>, pelidu::error::Error>()
                      : std::move(adb_discover).run();
    });
    std::vector<Hit> hits;
    if (auto found = kan_found.get(); !found) {
        VELMORA_LOG_WARN(LOG_TARGET, "tv scan (airkan): {}", found.error().display());
    } else {
        for (auto const& tv : *found)
            hits.push_back(Hit { .transport = "airkan", .ip = tv.ip, .port = tv.port });
    }
    if (auto found = adb_found.get(); !found) {
        VELMORA_LOG_WARN(LOG_TARGET, "tv scan (adb): {}", found.error().display());
    } else {
        for (auto const& device : *found) {
            if (device.addr.v6)
                continue;
            hits.push_back(Hit { .name = device.model, .transport = "adb", .ip = device.addr.ipv4(),
                .port = device.addr.port, .silent = device.unresponsive });
        }
    }

    std::vector<velmora::base::Async<Hit>> identifying;
    for (auto const& hit : hits)
        identifying.push_back(velmora::base::run_async({ .name = "tv-identify" }, [hit] { return identify(hit); }));
    std::vector<Hit> identified;
    for (auto& task : identifying) {
        try {
            identified.push_back(task.get());
        } catch (std::exception const&) {
            // An identification that ended without an outcome loses its sighting.
        }
    }

    auto devices = build_devices(merge::merge(identified));
    if (!devices)
        return devices;
    if (listed.empty())
        std::erase_if(*devices, [](TvDevice const& d) { return !d.id && !d.name && !d.unresponsive; });
    return devices;
}

}
