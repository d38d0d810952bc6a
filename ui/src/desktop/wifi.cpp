#include <velmora/ui/desktop/wifi.h>

#include <velmora/base/threads/thread.h>
#include <velmora/log/plain.h>
#include <velmora/platform/gobject_ptr.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <gio/gio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>

namespace velmora::ui {

namespace {

constexpr auto TARGET = "WiFi";
constexpr auto NM = "org.freedesktop.NetworkManager";
constexpr auto NM_PATH = "/org/freedesktop/NetworkManager";
constexpr auto NM_IFACE = "org.freedesktop.NetworkManager";
constexpr auto DEVICE_IFACE = "org.freedesktop.NetworkManager.Device";
constexpr auto WIRELESS_IFACE = "org.freedesktop.NetworkManager.Device.Wireless";
constexpr auto AP_IFACE = "org.freedesktop.NetworkManager.AccessPoint";
constexpr auto ACTIVE_IFACE = "org.freedesktop.NetworkManager.Connection.Active";
constexpr auto PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";
constexpr guint32 DEVICE_TYPE_WIFI = 2;
constexpr guint32 ACTIVE_STATE_ACTIVATED = 2;
constexpr guint32 ACTIVE_STATE_DEACTIVATED = 4;
// Access point flags: the privacy bit, and any WPA or RSN flag, mean the network asks for a key.
constexpr guint32 AP_FLAGS_PRIVACY = 0x1;
constexpr int CALL_TIMEOUT_MS = 5000;
// A fresh scan takes a few seconds; after this the list NetworkManager already has is answered.
constexpr auto SCAN_WAIT = std::chrono::seconds(8);
constexpr auto POLL_INTERVAL = std::chrono::milliseconds(100);
// How long the first question about the Wi-Fi switch may wait for the first answer; later
// questions never wait.
constexpr auto FIRST_POWER_WAIT = std::chrono::milliseconds(250);

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct Failure {
    std::uint32_t code;
    std::string log;
};

using Clock = std::chrono::steady_clock;

// The outcome of connecting to a bus, shared with the connect's callback, which may come after
// the wait for it was given up.
struct Connecting {
    bool system = false; // the system bus, or a bus by its address
    std::mutex mutex;
    bool done = false;
    bool abandoned = false;
    platform::GObjectPtr<GDBusConnection> connection;
    std::string error;
};

void connected(GObject*, GAsyncResult* result, gpointer data)
{
    auto* held = static_cast<std::shared_ptr<Connecting>*>(data);
    auto connecting = std::move(*held);
    delete held;
    GError* error = nullptr;
    GDBusConnection* made = connecting->system ? g_bus_get_finish(result, &error)
                                               : g_dbus_connection_new_for_address_finish(result, &error);
    std::lock_guard lock(connecting->mutex);
    // Under the lock: one nobody waits for any more goes here, still under it.
    auto connection = platform::GObjectPtr<GDBusConnection>::adopt(made);
    connecting->done = true;
    if (error) {
        connecting->error = error->message;
        g_error_free(error);
    }
    if (!connecting->abandoned || !connection)
        connecting->connection = std::move(connection);
}

// One connection to the bus NetworkManager is on, for one request, and the request's bound:
// connecting and every call share one deadline, so a manager that answers slowly, or not at
// all, costs the request its bound and no more. A cancellable, when given, ends the connect
// and every call at once when cancelled.
class Bus {
public:
    Bus(std::string const& address, Clock::time_point deadline, GCancellable* cancel = nullptr)
        : m_deadline(deadline)
        , m_cancel(cancel)
    {
        connect(address);
    }
    ~Bus()
    {
        if (!m_connection)
            return;
        if (m_private)
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
    }
    Bus(Bus const&) = delete;
    Bus& operator=(Bus const&) = delete;

    GDBusConnection* connection() const { return m_connection.get(); }
    std::string const& error() const { return m_error; }
    // The request ran out of its time: connecting or a call did not answer within the bound.
    bool timed_out() const { return m_timed_out; }
    // Gives the request more time for a wait of its own (a scan, a join).
    void extend(Clock::duration more) { m_deadline += more; }
    // Starts a new request on the same connection, with a bound of its own.
    void rebound(Clock::time_point deadline)
    {
        m_deadline = deadline;
        m_timed_out = false;
    }

    VariantPtr call(char const* path, char const* iface, char const* method, GVariant* args, GVariantType const* reply,
        std::string* failure = nullptr) const
    {
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now()).count();
        if (!m_connection || left <= 0) {
            if (args)
                g_variant_unref(g_variant_ref_sink(args));
            if (m_connection) {
                m_timed_out = true;
                if (failure)
                    *failure = "NetworkManager did not answer in time";
            }
            return nullptr;
        }
        GError* error = nullptr;
        int const timeout = static_cast<int>(std::min<long long>(left, CALL_TIMEOUT_MS));
        VariantPtr result(g_dbus_connection_call_sync(
            m_connection.get(), NM, path, iface, method, args, reply, G_DBUS_CALL_FLAGS_NONE, timeout, m_cancel, &error));
        if (error) {
            if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
                m_timed_out = true;
            if (failure)
                *failure = error->message;
            g_error_free(error);
        }
        return result;
    }

    VariantPtr property(char const* path, char const* iface, char const* name) const
    {
        auto reply = call(path, PROPERTIES_IFACE, "Get", g_variant_new("(ss)", iface, name), G_VARIANT_TYPE("(v)"));
        if (!reply)
            return nullptr;
        GVariant* value = nullptr;
        g_variant_get(reply.get(), "(v)", &value);
        return VariantPtr(value);
    }

    VariantPtr all_properties(char const* path, char const* iface) const
    {
        auto reply = call(path, PROPERTIES_IFACE, "GetAll", g_variant_new("(s)", iface), G_VARIANT_TYPE("(a{sv})"));
        if (!reply)
            return nullptr;
        return VariantPtr(g_variant_get_child_value(reply.get(), 0));
    }

private:
    // Connects within the deadline: the connect runs on a context of its own and is cancelled
    // when the deadline passes; a connect that ignores the cancel is left to finish alone.
    void connect(std::string const& address)
    {
        m_private = !address.empty();
        auto connecting = std::make_shared<Connecting>();
        connecting->system = address.empty();
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        auto cancellable = platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new());
        auto* held = new std::shared_ptr<Connecting>(connecting);
        if (address.empty()) {
            g_bus_get(G_BUS_TYPE_SYSTEM, cancellable.get(), connected, held);
        } else {
            g_dbus_connection_new_for_address(address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, cancellable.get(), connected, held);
        }
        bool cancelled = false;
        for (;;) {
            {
                std::lock_guard lock(connecting->mutex);
                if (connecting->done)
                    break;
            }
            auto const now = Clock::now();
            bool const stopped = m_cancel && g_cancellable_is_cancelled(m_cancel);
            if (!cancelled && (stopped || now >= m_deadline)) {
                g_cancellable_cancel(cancellable.get());
                cancelled = true;
            }
            if (stopped || (cancelled && now >= m_deadline + std::chrono::seconds(1)))
                break;
            // A short wait, so that the deadline is looked at again soon. On the connect's own
            // context, not the main loop's: the asking thread waits here, the main loop may not run.
            GSource* tick = g_timeout_source_new(20);
            g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
            g_source_attach(tick, context);
            g_main_context_iteration(context, TRUE);
            g_source_destroy(tick);
            g_source_unref(tick);
        }
        {
            std::lock_guard lock(connecting->mutex);
            if (connecting->done) {
                m_connection = std::move(connecting->connection);
                m_error = connecting->error;
            } else {
                connecting->abandoned = true;
                m_error = "the bus did not answer in time";
            }
        }
        if (!m_connection && cancelled)
            m_timed_out = true;
        // Let go before the connect's context is left, as it always was.
        cancellable.reset();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    platform::GObjectPtr<GDBusConnection> m_connection;
    bool m_private = false;
    std::string m_error;
    Clock::time_point m_deadline;
    GCancellable* m_cancel = nullptr;
    mutable bool m_timed_out = false;
};

struct AccessPoint {
    std::string path;
    std::string ssid;
    std::optional<std::string> bssid;
    bool secure = false;
    int strength = 0;
};

struct WifiInfo {
    std::string ssid;
    std::optional<std::string> bssid;
    bool secure = false;
    int strength = 0;
};

// The first Wi-Fi device NetworkManager manages.
std::optional<std::string> wifi_device(Bus const& bus)
{
    auto devices = bus.call(NM_PATH, NM_IFACE, "GetDevices", nullptr, G_VARIANT_TYPE("(ao)"));
    if (!devices)
        return std::nullopt;
    GVariantIter* iter = nullptr;
    g_variant_get(devices.get(), "(ao)", &iter);
    std::optional<std::string> found;
    gchar const* path = nullptr;
    while (!found && g_variant_iter_next(iter, "&o", &path)) {
        auto type = bus.property(path, DEVICE_IFACE, "DeviceType");
        if (type && g_variant_is_of_type(type.get(), G_VARIANT_TYPE_UINT32) && g_variant_get_uint32(type.get()) == DEVICE_TYPE_WIFI)
            found = path;
    }
    g_variant_iter_free(iter);
    return found;
}

// A Wi-Fi device exists and NetworkManager has wireless switched on; none when the bus or the
// manager did not answer within the bus's bound.
std::optional<bool> read_power(Bus const& bus)
{
    if (!wifi_device(bus))
        return bus.timed_out() ? std::nullopt : std::optional(false);
    auto enabled = bus.property(NM_PATH, NM_IFACE, "WirelessEnabled");
    if (!enabled)
        return bus.timed_out() ? std::nullopt : std::optional(false);
    return g_variant_is_of_type(enabled.get(), G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(enabled.get());
}

std::optional<AccessPoint> read_access_point(Bus const& bus, std::string const& path)
{
    auto all = bus.all_properties(path.c_str(), AP_IFACE);
    if (!all)
        return std::nullopt;
    AccessPoint ap { .path = path };
    if (VariantPtr ssid { g_variant_lookup_value(all.get(), "Ssid", G_VARIANT_TYPE_BYTESTRING) }) {
        gsize size = 0;
        auto const* bytes = static_cast<char const*>(g_variant_get_fixed_array(ssid.get(), &size, 1));
        ap.ssid.assign(bytes, size);
    }
    gchar const* hw = nullptr;
    if (g_variant_lookup(all.get(), "HwAddress", "&s", &hw) && *hw)
        ap.bssid = hw;
    guchar strength = 0;
    if (g_variant_lookup(all.get(), "Strength", "y", &strength))
        ap.strength = std::min<int>(strength, 100);
    guint32 flags = 0, wpa = 0, rsn = 0;
    g_variant_lookup(all.get(), "Flags", "u", &flags);
    g_variant_lookup(all.get(), "WpaFlags", "u", &wpa);
    g_variant_lookup(all.get(), "RsnFlags", "u", &rsn);
    ap.secure = (flags & AP_FLAGS_PRIVACY) || wpa || rsn;
    return ap;
}

std::optional<std::string> object_property(Bus const& bus, char const* path, char const* iface, char const* name)
{
    auto value = bus.property(path, iface, name);
    if (!value || !g_variant_is_of_type(value.get(), G_VARIANT_TYPE_OBJECT_PATH))
        return std::nullopt;
    std::string out = g_variant_get_string(value.get(), nullptr);
    if (out == "/")
        return std::nullopt;
    return out;
}

std::optional<WifiInfo> current_wifi_info(Bus const& bus, std::string const& device)
{
    auto active = object_property(bus, device.c_str(), WIRELESS_IFACE, "ActiveAccessPoint");
    if (!active)
        return std::nullopt;
    auto ap = read_access_point(bus, *active);
    if (!ap || ap->ssid.empty())
        return std::nullopt;
    return WifiInfo { ap->ssid, ap->bssid, ap->secure, ap->strength };
}

std::vector<AccessPoint> access_points(Bus const& bus, std::string const& device, std::string* failure)
{
    std::vector<AccessPoint> out;
    auto list = bus.call(device.c_str(), WIRELESS_IFACE, "GetAllAccessPoints", nullptr, G_VARIANT_TYPE("(ao)"), failure);
    if (!list)
        return out;
    GVariantIter* iter = nullptr;
    g_variant_get(list.get(), "(ao)", &iter);
    gchar const* path = nullptr;
    while (g_variant_iter_next(iter, "&o", &path))
        if (auto ap = read_access_point(bus, path))
            out.push_back(std::move(*ap));
    g_variant_iter_free(iter);
    return out;
}

std::int64_t last_scan(Bus const& bus, std::string const& device)
{
    auto value = bus.property(device.c_str(), WIRELESS_IFACE, "LastScan");
    return value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_INT64) ? g_variant_get_int64(value.get()) : -1;
}

// Asks for a fresh scan and waits, within its bound, until NetworkManager says one finished. A
// refused request (NetworkManager rate-limits scans) leaves the list it already has, which is
// still a true answer.
std::expected<std::vector<AccessPoint>, std::string> scan(Bus const& bus, std::string const& device)
{
    auto const before = last_scan(bus, device);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    std::string refused;
    if (bus.call(device.c_str(), WIRELESS_IFACE, "RequestScan", g_variant_new("(a{sv})", &options), nullptr, &refused)) {
        auto const deadline = std::chrono::steady_clock::now() + SCAN_WAIT;
        while (last_scan(bus, device) == before && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(POLL_INTERVAL);
    } else {
        VELMORA_LOG_INFO(TARGET, "scan request not taken: {}", refused);
    }
    std::string failure;
    auto found = access_points(bus, device, &failure);
    if (!failure.empty())
        return std::unexpected(failure);
    return found;
}

// The JSON text, or none when it cannot be written: a network's name is the bytes the access
// point sends, and one that is not UTF-8 has no JSON form.
std::optional<std::string> serialize(nlohmann::json const& value)
{
    try {
        return value.dump();
    } catch (nlohmann::json::exception const&) {
        return std::nullopt;
    }
}

std::string signature_of(bool connected, std::string const& ssid, std::optional<std::string> const& bssid)
{
    return std::string(connected ? "1" : "0") + "|" + ssid + "|" + bssid.value_or("");
}

// Watches NetworkManager's property changes on a thread of its own; each change has the
// listeners told the current connection, which the signature keeps from repeating.
class Monitor {
public:
    Monitor(std::string address, std::function<void()> on_change)
        : m_on_change(std::move(on_change))
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        m_thread = base::Thread::spawn({ .name = "VelmoraWifiMon" }, [this, address = std::move(address), &ready] { run(address, ready); });
        // Without its thread nothing is watched: the connection is read when asked for.
        if (m_thread)
            started.wait();
    }
    ~Monitor()
    {
        if (!m_thread)
            return;
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE; }, m_loop);
        m_thread->join();
    }

private:
    void run(std::string const& address, std::promise<void>& ready)
    {
        m_context = g_main_context_new();
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        guint subscription = 0;
        {
            Bus bus(address, Clock::now() + std::chrono::milliseconds(CALL_TIMEOUT_MS));
            if (bus.connection())
                subscription = g_dbus_connection_signal_subscribe(bus.connection(), NM, PROPERTIES_IFACE, "PropertiesChanged",
                    nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Monitor::on_signal, this, nullptr);
            ready.set_value();
            g_main_loop_run(m_loop);
            if (subscription)
                g_dbus_connection_signal_unsubscribe(bus.connection(), subscription);
        }
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    static void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*, gpointer self)
    {
        static_cast<Monitor*>(self)->m_on_change();
    }

    std::function<void()> m_on_change;
    std::unique_ptr<base::Thread> m_thread;
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
};

// Keeps whether Wi-Fi is on as NetworkManager last told it, so that asking costs the asking
// thread (an app's logic) no bus round trip. A thread of its own reads the switch at start,
// again whenever the manager announces a change on its object or comes and goes on the bus,
// and again after every question, so that an announcement missed is mended by the next
// question. A manager that does not answer holds up only this thread, within each read's
// bound, and ending the watch cancels a read under way.
class PowerWatch {
public:
    PowerWatch(std::string address, int bound_ms)
        : m_address(std::move(address))
        , m_bound(bound_ms)
        , m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
        , m_cancel(platform::GObjectPtr<GCancellable>::adopt(g_cancellable_new()))
        , m_first_deadline(Clock::now() + FIRST_POWER_WAIT)
    {
        refresh();
        // Without its thread the switch keeps the state read above.
        m_thread = base::Thread::spawn({ .name = "VelmoraWifiPow" }, [this] { run(); });
    }
    ~PowerWatch()
    {
        g_cancellable_cancel(m_cancel.get());
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE; }, m_loop);
        if (m_thread)
            m_thread->join();
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
        // The cancellable goes last of these, before the bus and the other members.
        m_cancel.reset();
    }
    PowerWatch(PowerWatch const&) = delete;
    PowerWatch& operator=(PowerWatch const&) = delete;

    // Has the switch read again soon, without waiting for it; a read already asked for covers
    // this one.
    void refresh()
    {
        if (m_queued.exchange(true))
            return;
        // On the watch's own context, which its thread runs: the main loop never sees the bus
        // the watch reads.
        GSource* source = g_idle_source_new();
        g_source_set_callback(source, &PowerWatch::on_read, this, nullptr);
        g_source_attach(source, m_context);
        g_source_unref(source);
    }

    // The last answer, none when the manager did not answer it; before the first read has
    // ended, waits for it until a short time after the watch began.
    std::optional<bool> latest()
    {
        std::unique_lock lock(m_mutex);
        m_answered.wait_until(lock, m_first_deadline, [this] { return m_read_once; });
        return m_power;
    }

private:
    void run()
    {
        g_main_context_push_thread_default(m_context);
        g_main_loop_run(m_loop);
        unsubscribe();
        m_bus.reset();
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
    }

    static gboolean on_read(gpointer self)
    {
        static_cast<PowerWatch*>(self)->read();
        return G_SOURCE_REMOVE;
    }

    static void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*, gpointer self)
    {
        static_cast<PowerWatch*>(self)->refresh();
    }

    void read()
    {
        m_queued = false;
        if (g_cancellable_is_cancelled(m_cancel.get()))
            return;
        auto const deadline = Clock::now() + std::chrono::milliseconds(m_bound);
        if (!m_bus || !m_bus->connection() || g_dbus_connection_is_closed(m_bus->connection())) {
            unsubscribe();
            m_bus = std::make_unique<Bus>(m_address, deadline, m_cancel.get());
            subscribe();
        } else {
            m_bus->rebound(deadline);
        }
        auto const power = read_power(*m_bus);
        if (g_cancellable_is_cancelled(m_cancel.get()))
            return;
        {
            std::lock_guard lock(m_mutex);
            m_power = power;
            m_read_once = true;
        }
        m_answered.notify_all();
    }

    void subscribe()
    {
        auto* connection = m_bus->connection();
        if (!connection)
            return;
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(connection, NM, nullptr, nullptr, NM_PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, &PowerWatch::on_signal, this, nullptr));
        m_subscriptions.push_back(g_dbus_connection_signal_subscribe(connection, "org.freedesktop.DBus", "org.freedesktop.DBus",
            "NameOwnerChanged", "/org/freedesktop/DBus", NM, G_DBUS_SIGNAL_FLAGS_NONE, &PowerWatch::on_signal, this, nullptr));
    }

    void unsubscribe()
    {
        if (m_bus && m_bus->connection())
            for (auto id : m_subscriptions)
                g_dbus_connection_signal_unsubscribe(m_bus->connection(), id);
        m_subscriptions.clear();
    }

    std::string const m_address;
    int const m_bound;
    GMainContext* const m_context;
    GMainLoop* const m_loop;
    platform::GObjectPtr<GCancellable> m_cancel;
    Clock::time_point const m_first_deadline;
    std::atomic<bool> m_queued = false;
    std::unique_ptr<base::Thread> m_thread;
    // Touched on the watch's thread only.
    std::unique_ptr<Bus> m_bus;
    std::vector<guint> m_subscriptions;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    bool m_read_once = false;
    std::optional<bool> m_power;
};

}

std::optional<std::string> build_wifi_info_json(bool connected, std::string const& ssid, std::optional<std::string> const& bssid,
    std::optional<bool> secure, std::optional<int> signal_strength)
{
    nlohmann::json out = nlohmann::json::object();
    out["ssid"] = ssid;
    out["connected"] = connected;
    out["state"] = connected ? "connected" : "disconnected";
    if (bssid)
        out["bssid"] = *bssid;
    if (secure)
        out["secure"] = *secure;
    if (signal_strength)
        out["signalStrength"] = connected ? std::clamp(*signal_strength, 0, 100) : 0;
    return serialize(out);
}

struct NyAppWifi::State : std::enable_shared_from_this<State> {
    WifiHost host;
    mutable std::mutex mutex;
    std::set<std::uint64_t> listeners;
    // Listeners asked for whose registration has not run yet: a removal that comes first takes
    // the id out here, and the registration then finds nothing to do.
    std::set<std::uint64_t> pending;
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<PowerWatch> power;
    std::mutex signature_mutex;
    std::optional<std::string> last_signature;

    void answer(std::uint64_t id, bool ok, std::string const& text)
    {
        if (host.answer)
            host.answer(id, ok, text);
    }
    void fail(std::uint64_t id, Failure const& failure, bool error_level = true)
    {
        if (!failure.log.empty()) {
            if (error_level)
                VELMORA_LOG_ERROR(TARGET, "{}", failure.log);
            else
                VELMORA_LOG_INFO(TARGET, "{}", failure.log);
        }
        answer(id, false, std::to_string(failure.code));
    }
    void later(std::function<void()> job)
    {
        if (host.run_async)
            host.run_async(std::move(job));
        else
            job();
    }
    void with_location_access(std::function<void(bool)> then)
    {
        if (host.ensure_location_access)
            host.ensure_location_access(std::move(then));
        else
            then(true);
    }

    // The state event for the connection now, or none when it repeats the last one sent (or
    // is a loss of connection, which listeners are not told as such).
    std::optional<std::string> build_event(bool connected, WifiInfo const& info)
    {
        auto const signature = signature_of(connected, info.ssid, info.bssid);
        {
            std::lock_guard lock(signature_mutex);
            if (last_signature == signature)
                return std::nullopt;
            last_signature = signature;
            if (signature == "0||")
                return std::nullopt;
        }
        if (!connected)
            return build_wifi_info_json(false, "", std::nullopt, std::nullopt, std::nullopt);
        return build_wifi_info_json(true, info.ssid, info.bssid, info.secure, info.strength);
    }

    // The watch on the Wi-Fi switch, started by the first question about it.
    PowerWatch& power_watch()
    {
        std::lock_guard lock(mutex);
        if (!power)
            power = std::make_unique<PowerWatch>(host.bus_address, host.request_timeout_ms);
        return *power;
    }

    // The bound of one request's talk with NetworkManager, from now.
    Clock::time_point deadline() const { return Clock::now() + std::chrono::milliseconds(host.request_timeout_ms); }

    // Why a request found no Wi-Fi device: none is there, or the manager did not answer in time.
    Failure no_device(Bus const& bus) const
    {
        if (bus.timed_out())
            return { WIFI_SYSTEM_ERROR, fmt::format("NetworkManager did not answer within {} ms", host.request_timeout_ms) };
        return { WIFI_SYSTEM_ERROR, "No WiFi interface available" };
    }

    std::optional<std::string> current_event()
    {
        Bus bus(host.bus_address, deadline());
        auto device = wifi_device(bus);
        auto info = device ? current_wifi_info(bus, *device) : std::nullopt;
        return build_event(info.has_value(), info.value_or(WifiInfo {}));
    }

    void emit_to(std::uint64_t id, std::string const& event)
    {
        VELMORA_LOG_INFO(TARGET, "emitWifiConnected: callbackId={}", id);
        if (host.answer && !host.answer(id, true, event))
            VELMORA_LOG_WARN(TARGET, "Failed to dispatch wifi connected event to callback {}", id);
    }

    void emit_to_all(bool connected, WifiInfo const& info)
    {
        std::vector<std::uint64_t> ids;
        {
            std::lock_guard lock(mutex);
            ids.assign(listeners.begin(), listeners.end());
        }
        if (ids.empty())
            return;
        auto event = build_event(connected, info);
        if (!event)
            return;
        VELMORA_LOG_INFO(TARGET, "emitWifiConnectedToAll: {} subscribers", ids.size());
        for (auto id : ids)
            emit_to(id, *event);
    }

    void on_monitor_change()
    {
        Bus bus(host.bus_address, deadline());
        auto device = wifi_device(bus);
        auto info = device ? current_wifi_info(bus, *device) : std::nullopt;
        emit_to_all(info.has_value(), info.value_or(WifiInfo {}));
    }

    void register_listener(std::uint64_t id)
    {
        std::size_t total = 0;
        bool first = false;
        {
            std::lock_guard lock(mutex);
            if (!pending.erase(id)) {
                VELMORA_LOG_INFO(TARGET, "WiFi state listener {} was removed before it was registered", id);
                return;
            }
            if (!listeners.insert(id).second) {
                VELMORA_LOG_WARN(TARGET, "WiFi state listener already exists: {}", id);
                return;
            }
            total = listeners.size();
            first = total == 1;
        }
        VELMORA_LOG_INFO(TARGET, "Added WiFi state listener: {} (total={})", id, total);
        if (first) {
            {
                std::lock_guard lock(signature_mutex);
                last_signature.reset();
            }
            std::weak_ptr<State> weak = shared_from_this();
            auto monitor = std::make_unique<Monitor>(host.bus_address, [weak] {
                if (auto self = weak.lock())
                    self->on_monitor_change();
            });
            std::lock_guard lock(mutex);
            if (!this->monitor && listeners.contains(id))
                this->monitor = std::move(monitor);
        }
        if (auto event = current_event())
            emit_to(id, *event);
    }
};

NyAppWifi::NyAppWifi(WifiHost host)
    : m_state(std::make_shared<State>())
{
    m_state->host = std::move(host);
}

NyAppWifi::~NyAppWifi()
{
    std::unique_ptr<Monitor> monitor;
    std::unique_ptr<PowerWatch> power;
    {
        std::lock_guard lock(m_state->mutex);
        monitor = std::move(m_state->monitor);
        power = std::move(m_state->power);
    }
}

void NyAppWifi::start_wifi(std::uint64_t callback_id)
{
    m_state->with_location_access([state = m_state, callback_id](bool granted) {
        if (!granted)
            return state->fail(callback_id, { WIFI_PERMISSION_DENIED, "WiFi module initialization denied due to missing location permission" }, false);
        VELMORA_LOG_INFO(TARGET, "WiFi module initialized with location permission");
        state->answer(callback_id, true, "{}");
    });
}

void NyAppWifi::stop_wifi(std::uint64_t callback_id)
{
    VELMORA_LOG_INFO(TARGET, "WiFi module stopped");
    m_state->answer(callback_id, true, "{}");
}

void NyAppWifi::get_connected_wifi(std::uint64_t callback_id)
{
    m_state->with_location_access([state = m_state, callback_id](bool granted) {
        if (!granted)
            return state->fail(callback_id, { WIFI_PERMISSION_DENIED, "Location permission denied on Linux" }, false);
        state->later([state, callback_id] {
            Bus bus(state->host.bus_address, state->deadline());
            auto device = wifi_device(bus);
            if (!device)
                return state->fail(callback_id, state->no_device(bus));
            auto info = current_wifi_info(bus, *device);
            if (!info && bus.timed_out())
                return state->fail(callback_id, state->no_device(bus));
            if (!info)
                return state->fail(callback_id, { WIFI_SYSTEM_ERROR, "No WiFi connected" }, false);
            nlohmann::json out = nlohmann::json::object();
            out["ssid"] = info->ssid;
            if (info->bssid)
                out["bssid"] = *info->bssid;
            out["secure"] = info->secure;
            out["signalStrength"] = std::clamp(info->strength, 0, 100);
            auto text = serialize(out);
            if (!text)
                return state->fail(callback_id, { WIFI_SYSTEM_ERROR, "Failed to serialize WiFi info" });
            VELMORA_LOG_INFO(TARGET, "Connected WiFi: {}", info->ssid);
            state->answer(callback_id, true, *text);
        });
    });
}

void NyAppWifi::get_wifi_list(std::uint64_t callback_id)
{
    m_state->later([state = m_state, callback_id] {
        Bus bus(state->host.bus_address, state->deadline());
        auto device = wifi_device(bus);
        if (!device)
            return state->fail(callback_id, state->no_device(bus));
        bus.extend(SCAN_WAIT);
        auto found = scan(bus, *device);
        if (!found)
            return state->fail(callback_id, { WIFI_SYSTEM_ERROR, "Failed to scan WiFi networks: " + found.error() });
        nlohmann::json list = nlohmann::json::array();
        for (auto const& ap : *found) {
            if (ap.ssid.empty())
                continue;
            nlohmann::json entry = nlohmann::json::object();
            entry["ssid"] = ap.ssid;
            entry["secure"] = ap.secure;
            entry["signalStrength"] = std::clamp(ap.strength, 0, 100);
            if (ap.bssid)
                entry["bssid"] = *ap.bssid;
            list.push_back(std::move(entry));
        }
        auto text = serialize(list);
        if (!text)
            return state->fail(callback_id, { WIFI_SYSTEM_ERROR, "Failed to serialize WiFi list" });
        VELMORA_LOG_INFO(TARGET, "Found {} WiFi networks", list.size());
        state->answer(callback_id, true, *text);
    });
}

void NyAppWifi::connect_wifi(std::uint64_t callback_id, std::string const& ssid, std::optional<std::string> const& password)
{
    m_state->later([state = m_state, callback_id, ssid, password] {
        Bus bus(state->host.bus_address, state->deadline());
        auto device = wifi_device(bus);
        if (!device)
            return state->fail(callback_id, state->no_device(bus));
        bus.extend(SCAN_WAIT);
        auto found = scan(bus, *device);
        if (!found && bus.timed_out())
            return state->fail(callback_id, state->no_device(bus));
        if (!found)
            return state->fail(callback_id, { WIFI_PASSWORD_ERROR, "Failed to connect to WiFi: " + found.error() });
        auto chosen = std::find_if(found->begin(), found->end(), [&ssid](AccessPoint const& ap) { return ap.ssid == ssid; });
        if (chosen == found->end())
            return state->fail(callback_id, { WIFI_NOT_FOUND, "Network not found: " + ssid });

        // A new connection profile for the network, with its key when one is given.
        GVariantBuilder settings;
        g_variant_builder_init(&settings, G_VARIANT_TYPE("a{sa{sv}}"));
        GVariantBuilder wireless;
        g_variant_builder_init(&wireless, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&wireless, "{sv}", "ssid",
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, ssid.data(), ssid.size(), 1));
        g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless", &wireless);
        if (password && !password->empty()) {
            GVariantBuilder security;
            g_variant_builder_init(&security, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&security, "{sv}", "key-mgmt", g_variant_new_string("wpa-psk"));
            g_variant_builder_add(&security, "{sv}", "psk", g_variant_new_string(password->c_str()));
            g_variant_builder_add(&settings, "{sa{sv}}", "802-11-wireless-security", &security);
        }
        std::string failure;
        bus.extend(std::chrono::milliseconds(state->host.connect_timeout_ms));
        auto added = bus.call(NM_PATH, NM_IFACE, "AddAndActivateConnection",
            g_variant_new("(a{sa{sv}}oo)", &settings, device->c_str(), chosen->path.c_str()), G_VARIANT_TYPE("(oo)"), &failure);
        if (!added && bus.timed_out())
            return state->fail(callback_id, state->no_device(bus));
        if (!added)
            return state->fail(callback_id, { WIFI_PASSWORD_ERROR, "Failed to connect to WiFi: " + failure });
        gchar const* active = nullptr;
        g_variant_get(added.get(), "(&o&o)", nullptr, &active);
        std::string const active_path = active;

        // Joining ends when the connection is up or has gone down again (a wrong key), or when
        // its bound has passed.
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(state->host.connect_timeout_ms);
        for (;;) {
            auto value = bus.property(active_path.c_str(), ACTIVE_IFACE, "State");
            if (!value && bus.timed_out())
                return state->fail(callback_id, state->no_device(bus));
            auto const now = value && g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32) ? g_variant_get_uint32(value.get())
                                                                                             : ACTIVE_STATE_DEACTIVATED;
            if (now == ACTIVE_STATE_ACTIVATED)
                break;
            if (now == ACTIVE_STATE_DEACTIVATED)
                return state->fail(callback_id, { WIFI_PASSWORD_ERROR, "Failed to connect to WiFi: the connection did not come up" });
            if (std::chrono::steady_clock::now() >= deadline)
                return state->fail(callback_id, { WIFI_CONNECTION_TIMEOUT, "Failed to connect to WiFi: timed out" });
            std::this_thread::sleep_for(POLL_INTERVAL);
        }
        VELMORA_LOG_INFO(TARGET, "Successfully connected to WiFi: {}", ssid);
        state->answer(callback_id, true, "{}");
        auto info = current_wifi_info(bus, *device);
        state->emit_to_all(true,
            WifiInfo { ssid, info ? info->bssid : chosen->bssid, chosen->secure, info ? info->strength : chosen->strength });
    });
}

std::optional<bool> NyAppWifi::wifi_power()
{
    Bus bus(m_state->host.bus_address, m_state->deadline());
    return read_power(bus);
}

bool NyAppWifi::is_wifi_enabled()
{
    auto& watch = m_state->power_watch();
    watch.refresh();
    return watch.latest().value_or(false);
}

void NyAppWifi::add_wifi_state_listener(std::uint64_t callback_id)
{
    VELMORA_LOG_INFO(TARGET, "addWifiStateListener: callbackId={}", callback_id);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->pending.insert(callback_id);
    }
    m_state->with_location_access([state = m_state, callback_id](bool granted) {
        if (!granted) {
            VELMORA_LOG_INFO(TARGET, "Location permission not granted - skip WiFi listener registration");
            std::lock_guard lock(state->mutex);
            state->pending.erase(callback_id);
            return;
        }
        state->later([state, callback_id] { state->register_listener(callback_id); });
    });
}

void NyAppWifi::remove_wifi_state_listener(std::uint64_t callback_id)
{
    VELMORA_LOG_INFO(TARGET, "removeWifiStateListener: callbackId={}", callback_id);
    std::unique_ptr<Monitor> stopped;
    std::size_t remaining = 0;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->pending.erase(callback_id)) {
            VELMORA_LOG_INFO(TARGET, "Removed WiFi state listener {} before its registration ran", callback_id);
            return;
        }
        if (!m_state->listeners.erase(callback_id)) {
            VELMORA_LOG_WARN(TARGET, "WiFi state listener not found: {}", callback_id);
            return;
        }
        remaining = m_state->listeners.size();
        if (remaining == 0)
            stopped = std::move(m_state->monitor);
    }
    VELMORA_LOG_INFO(TARGET, "Removed WiFi state listener: {} (remaining={})", callback_id, remaining);
    if (remaining == 0) {
        stopped.reset();
        std::lock_guard lock(m_state->signature_mutex);
        m_state->last_signature.reset();
    }
}

bool NyAppWifi::monitoring() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->monitor != nullptr;
}

}
