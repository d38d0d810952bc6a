/*
 * Reports which interfaces carry the default route and whether the network is usable. The route
 * tables under /proc name the interfaces, /sys/class/net gives their kind, and GLib's network
 * monitor supplies availability and the signal that something changed. DefaultRouteMonitor reads a
 * complete new path for the first report and after each signal, so it keeps no earlier path to
 * compare with. main_loop_network_host ties the monitor, the bridge reply and main-loop timers
 * together for the caller.
 */
#include "network_monitor.h"

#include <velmora/bridge/callbacks.h>
#include <velmora/platform/main_thread.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora::ui {

namespace {

namespace fs = std::filesystem;

// The order of the tests matters, because wireless and mobile devices can also report hardware
// type 1. A wlan0 with a "wireless" entry is therefore Wifi even if its type file reads 1. A
// device that has vanished fails each read and ends as Other.
InterfaceKind kind_of(std::string const& name)
{
    fs::path device = fs::path("/sys/class/net") / name;
    // The error_code overloads keep a failed lookup from throwing.
    std::error_code ec;
    if (fs::exists(device / "wireless", ec) || fs::exists(device / "phy80211", ec))
        return InterfaceKind::Wifi;
    std::ifstream uevent(device / "uevent");
    for (std::string line; std::getline(uevent, line);)
        if (line == "DEVTYPE=wwan")
            return InterfaceKind::Cellular;
    std::ifstream type(device / "type");
    int arp_type = 0;
    // 1 is the kernel's Ethernet hardware type; bridges and virtual links report it too.
    if (type >> arp_type && arp_type == 1)
        return InterfaceKind::Ethernet;
    return InterfaceKind::Other;
}

// Names come out in order of first appearance, IPv4 before IPv6, and an interface with a default
// route in both tables is listed once.
std::vector<std::string> default_route_interfaces()
{
    std::vector<std::string> names;
    auto add = [&](std::string const& name) {
        // Loopback is left out because the IPv6 table can list an unreachable default route on it.
        if (!name.empty() && name != "lo" && std::ranges::find(names, name) == names.end())
            names.push_back(name);
    };
    std::ifstream v4("/proc/net/route");
    std::string line;
    std::getline(v4, line); // header
    while (std::getline(v4, line)) {
        std::istringstream fields(line);
        std::string name, destination, gateway;
        unsigned flags = 0;
        // Flags are printed in hexadecimal. A row with destination 00000000 and flags 0003 is
        // taken, since 3 & 1 is 1, the bit for a route that is up.
        fields >> name >> destination >> gateway >> std::hex >> flags;
        if (destination == "00000000" && (flags & 1))
            add(name);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, source_prefix, next_hop, metric, refs, use, flags, name;
        // The interface name is the tenth and last column, so the nine before it are read just to
        // reach it.
        fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refs >> use >> flags >> name;
        if (destination == std::string(32, '0') && prefix == "00")
            add(name);
    }
    return names;
}

class DefaultRouteMonitor final : public NetworkPathMonitor {
public:
    ~DefaultRouteMonitor() override { stop(); }

    NetworkPath current() override { return read_default_route_path(); }

    void start(std::function<void(NetworkPath)> on_update) override
    {
        // m_handler is the lasting owner; the posted job holds a weak pointer, so stop() can drop
        // the handler before the job runs.
        auto handler = std::make_shared<std::function<void(NetworkPath)>>(std::move(on_update));
        m_handler = handler;
        // The first path arrives from the main loop, as every later one does.
        platform::post_to_main([this, weak = std::weak_ptr(handler), alive = m_alive] {
            if (!*alive)
                return;
            if (auto h = weak.lock()) {
                auto copy = *h;
                copy(read_default_route_path());
            }
            // The callback may have stopped or destroyed this monitor. The shared flag is tested
            // first, so m_signal is not touched on an object that is gone; a signal already
            // connected is not connected again.
            if (!*alive || m_signal)
                return;
            // The default monitor is borrowed from GLib, so a reference is taken here and given
            // back in stop().
            m_monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
            m_signal = g_signal_connect(m_monitor, "network-changed", G_CALLBACK(on_changed), this);
        });
    }

    // Can be called again, as the destructor does: the exchanges leave null behind and the second
    // call returns early. The flag is not raised again, so a stopped monitor does not deliver
    // after another start().
    void stop() override
    {
        *m_alive = false;
        m_handler.reset();
        // The values are moved into locals because the job must not depend on this object, which
        // may be destroyed before the job runs.
        auto signal = std::exchange(m_signal, 0);
        auto* monitor = std::exchange(m_monitor, nullptr);
        if (!monitor)
            return;
        // Signals belong to the main loop; disconnecting elsewhere could race an emission.
        platform::dispatch_on_main([monitor, signal] {
            if (signal)
                g_signal_handler_disconnect(monitor, signal);
            g_object_unref(monitor);
        });
    }

private:
    static void on_changed(GNetworkMonitor*, gboolean, gpointer self)
    {
        auto* monitor = static_cast<DefaultRouteMonitor*>(self);
        // Holding a reference of its own keeps the function alive if the callback calls stop().
        if (auto handler = monitor->m_handler) {
            auto copy = *handler;
            copy(read_default_route_path());
        }
    }

    std::shared_ptr<std::function<void(NetworkPath)>> m_handler;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    GNetworkMonitor* m_monitor = nullptr;
    gulong m_signal = 0;
};

}

NetworkPath read_default_route_path()
{
    NetworkPath path;
    path.satisfied = g_network_monitor_get_network_available(g_network_monitor_get_default());
    for (auto const& name : default_route_interfaces())
        path.interfaces.emplace_back(name, kind_of(name));
    // Both conditions must hold: if GLib reports a network but no interface has a default route,
    // the path is unsatisfied.
    if (path.interfaces.empty())
        path.satisfied = false;
    return path;
}

std::unique_ptr<NetworkPathMonitor> make_default_route_monitor()
{
    return std::make_unique<DefaultRouteMonitor>();
}

NetworkInfoHost main_loop_network_host()
{
    NetworkInfoHost host;
    host.make_monitor = make_default_route_monitor;
    host.answer = [](std::uint64_t id, std::string const& json) { bridge::on_callback(id, true, json); };
    host.after = [](std::chrono::milliseconds delay, std::function<void()> job) {
        // The timer's destroy notify owns the job and deletes it after its single run.
        auto* owned = new std::function<void()>(std::move(job));
        g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    };
    return host;
}

}
