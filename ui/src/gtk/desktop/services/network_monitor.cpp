#include "network_monitor.h"

#include "gtk/common/core/gobject_ptr.h"
#include "gtk/common/core/main_loop.h"

#include <velmora/bridge/callbacks.h>
#include <velmora/platform/main_thread.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <utility>

namespace velmora::ui {

namespace {

namespace fs = std::filesystem;

InterfaceKind kind_of(std::string const& name)
{
    fs::path device = fs::path("/sys/class/net") / name;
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

std::vector<std::string> default_route_interfaces()
{
    std::vector<std::string> names;
    auto add = [&](std::string const& name) {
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
        fields >> name >> destination >> gateway >> std::hex >> flags;
        if (destination == "00000000" && (flags & 1))
            add(name);
    }
    std::ifstream v6("/proc/net/ipv6_route");
    while (std::getline(v6, line)) {
        std::istringstream fields(line);
        std::string destination, prefix, source, source_prefix, next_hop, metric, refs, use, flags, name;
        fields >> destination >> prefix >> source >> source_prefix >> next_hop >> metric >> refs >> use >> flags >> name;
        if (destination == std::string(32, '0') && prefix == "00")
            add(name);
    }
    return names;
}

// May be stopped and destroyed on any thread (the last listener can go from a host task) while
// the main loop delivers its first path or connects the signal; what the main loop touches is
// therefore kept apart from the object, in a state that outlives it.
class DefaultRouteMonitor final : public NetworkPathMonitor {
public:
    ~DefaultRouteMonitor() override { stop(); }

    NetworkPath current() override { return read_default_route_path(); }

    void start(std::function<void(NetworkPath)> on_update) override
    {
        {
            std::lock_guard lock(m_state->mutex);
            m_state->handler = std::make_shared<std::function<void(NetworkPath)>>(std::move(on_update));
        }
        // The first path arrives from the main loop, as every later one does.
        platform::post_to_main([state = m_state] {
            deliver(*state);
            std::lock_guard lock(state->mutex);
            if (state->stopped || state->signal)
                return;
            state->monitor = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
            // The signal holds the state until it is disconnected.
            state->signal = g_signal_connect_data(state->monitor, "network-changed", G_CALLBACK(on_changed),
                new std::shared_ptr<State>(state), [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<State>*>(data); },
                GConnectFlags(0));
        });
    }

    void stop() override
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (std::exchange(m_state->stopped, true))
                return;
            m_state->handler.reset();
        }
        // Signals belong to the main loop; disconnecting elsewhere could race an emission. A
        // connection the main loop makes after this is refused by `stopped`.
        platform::dispatch_on_main([state = m_state] {
            // The state's reference to the monitor is taken back here and let go once its
            // handler is off it.
            gtk::GObjectPtr<GNetworkMonitor> monitor;
            gulong signal = 0;
            {
                std::lock_guard lock(state->mutex);
                monitor = gtk::GObjectPtr<GNetworkMonitor>::adopt(std::exchange(state->monitor, nullptr));
                signal = std::exchange(state->signal, 0);
            }
            if (signal)
                g_signal_handler_disconnect(monitor.get(), signal);
        });
    }

private:
    struct State {
        std::mutex mutex;
        bool stopped = false;
        std::shared_ptr<std::function<void(NetworkPath)>> handler;
        GNetworkMonitor* monitor = nullptr;
        gulong signal = 0;
    };

    static void deliver(State& state)
    {
        std::shared_ptr<std::function<void(NetworkPath)>> handler;
        {
            std::lock_guard lock(state.mutex);
            if (!state.stopped)
                handler = state.handler;
        }
        if (handler)
            (*handler)(read_default_route_path());
    }

    static void on_changed(GNetworkMonitor*, gboolean, gpointer data) { deliver(**static_cast<std::shared_ptr<State>*>(data)); }

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}

NetworkPath read_default_route_path()
{
    NetworkPath path;
    path.satisfied = g_network_monitor_get_network_available(g_network_monitor_get_default());
    for (auto const& name : default_route_interfaces())
        path.interfaces.emplace_back(name, kind_of(name));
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
    host.after = [](std::chrono::milliseconds delay, std::function<void()> job) { gtk::run_later(delay, std::move(job)); };
    return host;
}

}
