/*
 * Reports the connection type and local addresses to one-shot queries and to listeners, as JSON.
 * The first request of either kind starts a path monitor, whose updates are turned into a status,
 * a set of interface names and addresses picked from the system's list. One mutex guards the
 * shared state; answers are sent after it is released. The monitor is stopped once no listener and
 * no waiting query is left. A generation number tells updates of the current monitor from late
 * ones of an earlier one.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/network_info.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/socket.h>

namespace velmora::ui {

bool NetworkPath::uses(InterfaceKind kind) const
{
    return std::ranges::any_of(interfaces, [&](auto const& i) { return i.second == kind; });
}

NetworkStatus map_path(NetworkPath const& path)
{
    if (!path.satisfied)
        return { false, "none" };
    // The order decides when several kinds are in use: Wifi together with Ethernet gives "wifi".
    // Cellular is tested before Ethernet, so the two together give "unknown".
    if (path.uses(InterfaceKind::Wifi))
        return { true, "wifi" };
    if (path.uses(InterfaceKind::Cellular))
        return { true, "unknown" };
    if (path.uses(InterfaceKind::Ethernet))
        return { true, "ethernet" };
    return { true, "unknown" };
}

std::set<std::string> preferred_interface_names(NetworkPath const& path)
{
    std::set<std::string> names;
    for (auto kind : { InterfaceKind::Wifi, InterfaceKind::Cellular, InterfaceKind::Ethernet })
        for (auto const& [name, k] : path.interfaces)
            if (k == kind)
                names.insert(name);
    // Only a path with none of the three kinds falls back to all its interfaces, so that the
    // address choice still has names to prefer.
    if (names.empty())
        for (auto const& [name, kind] : path.interfaces)
            names.insert(name);
    return names;
}

namespace {

std::string trimmed(std::string text)
{
    auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!text.empty() && space(text.back()))
        text.pop_back();
    auto first = std::ranges::find_if_not(text, space);
    return std::string(first, text.end());
}

std::string lower(std::string const& text) { return base::to_ascii_lower(text); }

}

LocalAddresses select_addresses(std::vector<InterfaceAddress> const& entries, std::set<std::string> const& preferred)
{
    struct Kept {
        std::string interface;
        bool ipv6;
        std::string value;
        bool link_local;
    };
    std::vector<Kept> kept;
    for (auto const& entry : entries) {
        if (!entry.up || entry.loopback)
            continue;
        std::string value = trimmed(entry.numeric);
        if (value.empty())
            continue;
        bool link_local = false;
        if (entry.ipv6) {
            // Cuts off the zone of a scoped address: "fe80::1%eth0" becomes "fe80::1".
            value = value.substr(0, value.find('%'));
            if (value == "::" || value == "::1")
                continue;
            link_local = lower(value).starts_with("fe80:");
        } else if (value == "0.0.0.0") {
            continue;
        }
        kept.push_back({ entry.interface, entry.ipv6, value, link_local });
    }
    auto tier = [&](bool only_preferred, bool with_link_local) {
        LocalAddresses found;
        for (auto const& k : kept) {
            if (only_preferred && !preferred.contains(k.interface))
                continue;
            if (k.link_local && !with_link_local)
                continue;
            auto& list = k.ipv6 ? found.ipv6 : found.ipv4;
            // An address that turns up on two interfaces is listed once.
            if (std::ranges::find(list, k.value) == list.end())
                list.push_back(k.value);
        }
        for (auto* list : { &found.ipv4, &found.ipv6 }) {
            std::ranges::sort(*list);
            if (list->size() > 1)
                list->resize(1);
        }
        return found;
    };
    if (!preferred.empty()) {
        for (bool link_local : { false, true }) {
            auto found = tier(true, link_local);
            if (!found.ipv4.empty() || !found.ipv6.empty())
                return found;
        }
    }
    auto found = tier(false, false);
    if (!found.ipv4.empty() || !found.ipv6.empty())
        return found;
    return tier(false, true);
}

std::vector<InterfaceAddress> read_interface_addresses()
{
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0 || !list)
        return out;
    for (ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        // getifaddrs() may list an interface without an address, and reading its family would then
        // go through a null pointer.
        if (!entry->ifa_addr)
            continue;
        int family = entry->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6)
            continue;
        socklen_t length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        char host[NI_MAXHOST] = {};
        // NI_NUMERICHOST asks for the address in digits, so no name lookup can hold up the caller.
        if (::getnameinfo(entry->ifa_addr, length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        out.push_back({ entry->ifa_name ? entry->ifa_name : "", family == AF_INET6, host,
            (entry->ifa_flags & IFF_UP) != 0, (entry->ifa_flags & IFF_LOOPBACK) != 0 });
    }
    ::freeifaddrs(list);
    return out;
}

std::string network_info_signature(NetworkStatus const& status, LocalAddresses const& addresses)
{
    auto join = [](std::vector<std::string> const& list) {
        std::string out;
        for (auto const& item : list)
            out += (out.empty() ? "" : ",") + item;
        return out;
    };
    return std::string(status.connected ? "true" : "false") + ":" + status.type + ":" + join(addresses.ipv4) + ":"
        + join(addresses.ipv6);
}

std::string network_info_json(NetworkStatus const& status, LocalAddresses const& addresses)
{
    try {
        // While disconnected, the type and both lists are blanked whatever the arguments hold.
        nlohmann::json out {
            { "isConnected", status.connected },
            { "networkType", status.connected ? status.type : "none" },
            { "ipv4", status.connected ? addresses.ipv4 : std::vector<std::string> {} },
            { "ipv6", status.connected ? addresses.ipv6 : std::vector<std::string> {} },
        };
        return out.dump();
    } catch (nlohmann::json::exception const&) {
        return R"({"isConnected":false,"networkType":"none","ipv4":[],"ipv6":[]})";
    }
}

// Held through a shared pointer, so that monitor and timer callbacks can keep a weak one and do
// nothing once it has expired.
struct NetworkInfo::State {
    std::mutex mutex;
    std::unique_ptr<NetworkPathMonitor> monitor;
    // Rises whenever a monitor is started or dropped. The first monitor gets 1, which leaves 0
    // free to mean "not waiting" in get_network_info().
    std::uint64_t generation = 0;
    std::set<std::uint64_t> callbacks;
    // Queries that wait for a first update. Whoever takes an id out under the lock, the update or
    // the timeout, is the one that answers it.
    std::set<std::uint64_t> pending;
    bool has_initial = false;
    NetworkStatus last_status;
    std::set<std::string> last_names;
    std::string last_signature;
};

namespace {
// How long a query waits for the monitor's first update before it is answered with what is known
// by then.
constexpr auto QUERY_TIMEOUT = std::chrono::milliseconds(1000);
}

NetworkInfo::NetworkInfo(NetworkInfoHost host)
    : m_host(std::move(host))
    , m_state(std::make_shared<State>())
{
}

NetworkInfo::~NetworkInfo()
{
    std::unique_ptr<NetworkPathMonitor> monitor;
    {
        std::lock_guard lock(m_state->mutex);
        monitor = std::move(m_state->monitor);
        ++m_state->generation;
    }
    // Stopped after the lock is released, so an update that waits for the mutex can go on; the
    // raised generation makes it return.
    if (monitor)
        monitor->stop();
}

bool NetworkInfo::monitoring() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->monitor != nullptr;
}

LocalAddresses NetworkInfo::resolve(NetworkStatus const& status, std::set<std::string> const& names)
{
    if (!status.connected)
        return {};
    return select_addresses(m_host.addresses(), names);
}

// Call this without the mutex held: the host's answer may lead back into a method that locks it.
void NetworkInfo::emit(std::uint64_t id, NetworkStatus const& status, LocalAddresses const& addresses)
{
    m_host.answer(id, network_info_json(status, addresses));
}

void NetworkInfo::ensure_monitor()
{
    NetworkPathMonitor* started = nullptr;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->monitor)
            return;
        m_state->monitor = m_host.make_monitor();
        generation = ++m_state->generation;
        m_state->has_initial = false;
        // Taken at once, so that a query that times out before the first update still has a status
        // to answer with. has_initial stays false, since this is no update.
        auto path = m_state->monitor->current();
        m_state->last_status = map_path(path);
        m_state->last_names = preferred_interface_names(path);
        m_state->last_signature.clear();
        started = m_state->monitor.get();
    }
    // Updates of a monitor that has since been replaced are ignored by their generation.
    std::weak_ptr<State> weak = m_state;
    // Started outside the lock, because a monitor that reports at once from start() would enter
    // on_update(), which takes the same mutex.
    started->start([this, weak, generation](NetworkPath path) {
        if (auto alive = weak.lock())
            on_update(generation, path);
    });
}

void NetworkInfo::on_update(std::uint64_t generation, NetworkPath const& path)
{
    auto status = map_path(path);
    auto names = preferred_interface_names(path);
    // Addresses are read before locking, so a slow system call does not hold up other callers.
    auto addresses = resolve(status, names);
    auto signature = network_info_signature(status, addresses);
    std::vector<std::uint64_t> listeners, pending;
    bool first = false;
    std::string previous;
    {
        std::lock_guard lock(m_state->mutex);
        // Drops an update that comes from a replaced monitor, or after monitoring ended.
        if (generation != m_state->generation || !m_state->monitor)
            return;
        previous = m_state->last_signature;
        m_state->last_status = status;
        m_state->last_names = names;
        m_state->last_signature = signature;
        listeners.assign(m_state->callbacks.begin(), m_state->callbacks.end());
        pending.assign(m_state->pending.begin(), m_state->pending.end());
        // Cleared under the same lock as the copy above, so a timeout that fires now finds its id
        // gone and does not answer again.
        m_state->pending.clear();
        first = !m_state->has_initial;
        m_state->has_initial = true;
    }
    // The first update of a monitor reaches listeners in any case; later ones only when the
    // signature has changed. Waiting queries below are answered either way.
    if (first || signature != previous)
        for (auto id : listeners)
            emit(id, status, addresses);
    for (auto id : pending)
        emit(id, status, addresses);
    stop_if_idle();
}

void NetworkInfo::get_network_info(std::uint64_t callback_id)
{
    ensure_monitor();
    NetworkStatus status;
    std::set<std::string> names;
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(m_state->mutex);
        // Before the first update the query is parked; afterwards it is answered straight from the
        // last status, with addresses read afresh.
        if (!m_state->has_initial) {
            m_state->pending.insert(callback_id);
            generation = m_state->generation;
        } else {
            status = m_state->last_status;
            names = m_state->last_names;
        }
    }
    if (generation != 0) {
        std::weak_ptr<State> weak = m_state;
        m_host.after(QUERY_TIMEOUT, [this, weak, generation, callback_id] {
            if (auto alive = weak.lock())
                on_timeout(generation, callback_id);
        });
        return;
    }
    emit(callback_id, status, resolve(status, names));
    // A query may have started the monitor for itself alone, so it is let go again if nobody else
    // needs it.
    stop_if_idle();
}

void NetworkInfo::on_timeout(std::uint64_t, std::uint64_t callback_id)
{
    NetworkStatus status;
    std::set<std::string> names;
    {
        std::lock_guard lock(m_state->mutex);
        // The id is gone if an update answered the query first, and then the timer has nothing to
        // do.
        if (!m_state->pending.erase(callback_id))
            return;
        status = m_state->last_status;
        names = m_state->last_names;
    }
    emit(callback_id, status, resolve(status, names));
    stop_if_idle();
}

void NetworkInfo::add_listener(std::uint64_t callback_id)
{
    ensure_monitor();
    bool initial = false;
    NetworkStatus status;
    std::set<std::string> names;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.insert(callback_id);
        initial = m_state->has_initial;
        status = m_state->last_status;
        names = m_state->last_names;
    }
    // A listener that joins late gets the known state at once. One that joins before the first
    // update hears of it through on_update().
    if (initial)
        emit(callback_id, status, resolve(status, names));
}

void NetworkInfo::remove_listener(std::uint64_t callback_id)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->callbacks.erase(callback_id);
    }
    stop_if_idle();
}

void NetworkInfo::stop_if_idle()
{
    std::unique_ptr<NetworkPathMonitor> stopped;
    {
        std::lock_guard lock(m_state->mutex);
        // Listeners and waiting queries both keep the monitor running, so removing the last
        // listener does not cut off a query.
        if (!m_state->monitor || !m_state->callbacks.empty() || !m_state->pending.empty())
            return;
        stopped = std::move(m_state->monitor);
        // Updates still on their way from the stopped monitor now carry an old number and are
        // ignored. The fields below are reset so that the next monitor starts without old results.
        ++m_state->generation;
        m_state->has_initial = false;
        m_state->last_status = {};
        m_state->last_names.clear();
        m_state->last_signature.clear();
    }
    // Runs without the lock, as in the destructor. When on_update() leads here, the monitor is
    // stopped and destroyed from within its own handler, which each monitor implementation has to
    // allow.
    stopped->stop();
}

}
