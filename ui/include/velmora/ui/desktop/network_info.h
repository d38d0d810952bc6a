#pragma once

// The machine's network as the network requests need it: the route traffic takes, the local
// addresses and the monitor that watches them.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace velmora::ui {

enum class InterfaceKind { Wifi, Cellular, Ethernet, Other };

// The route the machine's traffic takes now: whether it is usable and the interfaces that
// carry it.
struct NetworkPath {
    bool satisfied = false;
    std::vector<std::pair<std::string, InterfaceKind>> interfaces;
    bool uses(InterfaceKind kind) const;
};

struct NetworkStatus {
    bool connected = false;
    std::string type = "none"; // "none", "wifi", "ethernet", "unknown"
    bool operator==(NetworkStatus const&) const = default;
};

// One local address as the interface list gives it.
struct InterfaceAddress {
    std::string interface;
    bool ipv6 = false;
    std::string numeric;
    bool up = true;
    bool loopback = false;
};

struct LocalAddresses {
    std::vector<std::string> ipv4; // at most one each
    std::vector<std::string> ipv6;
    bool operator==(LocalAddresses const&) const = default;
};

// Wi-Fi before cellular ("unknown") before Ethernet; any other usable path is "unknown".
NetworkStatus map_path(NetworkPath const& path);
// The path's Wi-Fi, cellular and Ethernet interfaces; when it has none of those, all of them.
std::set<std::string> preferred_interface_names(NetworkPath const& path);
// The smallest address of each family from the first of four tiers that yields one: the
// preferred interfaces without link-local IPv6, with it, then all interfaces likewise.
// Loopback, down interfaces, "::", "::1", "0.0.0.0" and IPv6 zone suffixes are dropped.
LocalAddresses select_addresses(std::vector<InterfaceAddress> const& entries, std::set<std::string> const& preferred);
// The machine's interface addresses (getifaddrs), in list order.
std::vector<InterfaceAddress> read_interface_addresses();

// "true:wifi:192.168.1.20:" and the like.
std::string network_info_signature(NetworkStatus const& status, LocalAddresses const& addresses);
// {"isConnected","networkType","ipv4","ipv6"}; not connected is always "none" and empty lists.
std::string network_info_json(NetworkStatus const& status, LocalAddresses const& addresses);

// Watches the network path while someone asks; the Linux binding follows the default route.
class NetworkPathMonitor {
public:
    virtual ~NetworkPathMonitor() = default;
    virtual NetworkPath current() = 0;
    // Delivers the path now and on every change, until stopped.
    virtual void start(std::function<void(NetworkPath)> on_update) = 0;
    virtual void stop() = 0;
};

struct NetworkInfoHost {
    std::function<std::unique_ptr<NetworkPathMonitor>()> make_monitor;
    // Answers a callback id with the JSON text (success flag set).
    std::function<void(std::uint64_t id, std::string const& json)> answer;
    // Runs the job once after the delay, on any thread.
    std::function<void(std::chrono::milliseconds delay, std::function<void()> job)> after;
    std::function<std::vector<InterfaceAddress>()> addresses = read_interface_addresses;
};

// One-shot network queries and change listeners over one monitor that runs only while a
// listener or a query waits. Any thread.
class NetworkInfo {
public:
    explicit NetworkInfo(NetworkInfoHost host);
    ~NetworkInfo();

    void get_network_info(std::uint64_t callback_id);
    void add_listener(std::uint64_t callback_id);
    void remove_listener(std::uint64_t callback_id);
    bool monitoring() const;

private:
    struct State;
    void ensure_monitor();
    void on_update(std::uint64_t generation, NetworkPath const& path);
    void on_timeout(std::uint64_t generation, std::uint64_t callback_id);
    void stop_if_idle();
    void emit(std::uint64_t id, NetworkStatus const& status, LocalAddresses const& addresses);
    LocalAddresses resolve(NetworkStatus const& status, std::set<std::string> const& names);

    NetworkInfoHost m_host;
    std::shared_ptr<State> m_state;
};

}
