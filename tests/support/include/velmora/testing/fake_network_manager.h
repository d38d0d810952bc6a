/*
 * Two threads share the state here. The constructor starts a thread that connects to the bus,
 * registers the objects, asks for the name and then runs a GLib loop; bus calls and property reads
 * arrive on that thread, while the test steers the fake and reads its records from its own.
 * Setters change a field under one mutex and, where clients expect it, send a PropertiesChanged
 * signal. A join stores a state number and perhaps a new active point, which clients find by
 * reading the properties. The destructor stops the loop and waits for the thread to take the bus
 * objects down.
 */
#pragma once

// A network manager for tests: it owns "org.freedesktop.NetworkManager" on a private bus, with
// one Wi-Fi device and the access points a test gives it, answers scans at once, and joins a
// network when the key matches (or the network is open). Users link GIO.

#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// The list of access points and the device flag are fixed before the thread starts and do not
// change afterwards, so they are read without the lock. What the setters or the bus calls change
// meanwhile is guarded by m_mutex, except m_held, which stays on the serving thread.
class FakeNetworkManager {
public:
    // What one access point shows on the bus, plus the key a join is checked against. An open
    // point (secure false) is joined whatever key is sent, so its key is not looked at.
    struct AccessPoint {
        std::string ssid;
        std::string bssid;
        std::uint8_t strength = 50;
        std::uint32_t frequency = 2412;
        // Drives both Flags and RsnFlags in get_property, as well as the key check of a join.
        bool secure = false;
        std::string key; // the key that joins it
    };

    // `wifi_device` false serves a manager with no Wi-Fi device at all.
    FakeNetworkManager(std::string address, std::vector<AccessPoint> access_points, bool wifi_device = true)
        : m_access_points(std::move(access_points))
        , m_wifi_device(wifi_device)
    {
        std::promise<void> ready;
        auto started = ready.get_future();
        // The thread starts in the body, not in the initializer list, so the members declared
        // after m_thread have their initial values before serve touches them. The address is moved
        // into the lambda because serve needs a copy of its own, while the promise is lent by
        // reference.
        m_thread = std::thread([this, address = std::move(address), &ready] { serve(address, ready); });
        // Waits until serve has written m_context, m_loop and m_bus, so the setters and the
        // destructor can use these pointers from the test's thread without the lock.
        started.wait();
    }
    ~FakeNetworkManager()
    {
        // The quit is passed to the serving context instead of being called from here. The join
        // then waits while serve answers the held calls, unregisters the objects and closes the
        // bus, all of which still use this object.
        g_main_context_invoke(m_context, [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE; }, m_loop);
        m_thread.join();
    }
    FakeNetworkManager(FakeNetworkManager const&) = delete;
    FakeNetworkManager& operator=(FakeNetworkManager const&) = delete;

    // Joins (or leaves, with none) an access point by index, as if the user did, and says so.
    void set_active(std::optional<std::size_t> index)
    {
        {
            // The lock must end with this block: notify_active_changed calls active_point, which
            // takes the same non-recursive mutex and would deadlock.
            std::lock_guard lock(m_mutex);
            m_active = index;
        }
        notify_active_changed();
    }
    // Switches wireless on or off and says so, as NetworkManager does, unless `quietly`.
    void set_wireless_enabled(bool enabled, bool quietly = false)
    {
        {
            std::lock_guard lock(m_mutex);
            m_wireless_enabled = enabled;
        }
        // With `quietly` the new value is already stored, so a client sees it at its next read of
        // the property but is not told of it.
        if (quietly)
            return;
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "WirelessEnabled", g_variant_new_boolean(enabled));
        // The last part of the tuple lists properties invalidated without a value; a null there
        // makes an empty list. A null destination sends the signal to whoever listens.
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/NetworkManager", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager", &changed, nullptr), nullptr);
        // Flushing pushes the signal out of this process before the setter returns, so a test may
        // wait for its effect straight away.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }
    // Lists this many devices before its own whose properties are never answered, as a manager
    // whose devices hang does.
    void set_silent_devices(std::size_t count)
    {
        std::lock_guard lock(m_mutex);
        // Capped because serve registers just SILENT_DEVICES such objects up front: a request for
        // 20 lists 16, and each listed path does have an object behind it.
        m_silent_devices = std::min(count, SILENT_DEVICES);
    }
    // A join that neither comes up nor fails.
    void set_joins_hang(bool hang)
    {
        std::lock_guard lock(m_mutex);
        // Read when a join arrives, so it has to be set before the join it should affect; a join
        // already answered keeps its state.
        m_joins_hang = hang;
    }
    // Method names in the order they arrived. Property reads on the ordinary objects go to
    // get_property and leave no entry, and neither do calls held for the silent devices.
    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // The settings of the last join: "ssid", and "psk" when a key was given.
    std::vector<std::pair<std::string, std::string>> last_join() const
    {
        std::lock_guard lock(m_mutex);
        // A copy, replaced as a whole by the next join, including one that names an unknown access
        // point.
        return m_last_join;
    }

private:
    static constexpr char const* DEVICE_PATH = "/org/freedesktop/NetworkManager/Devices/1";
    static constexpr std::size_t SILENT_DEVICES = 16;
    static std::string silent_path(std::size_t index) { return "/org/freedesktop/NetworkManager/Devices/Silent" + std::to_string(index); }
    static constexpr char const* ACTIVE_PATH = "/org/freedesktop/NetworkManager/ActiveConnection/1";
    // The order of the interfaces matters: serve picks them by position (0 manager, 1 device, 2
    // wireless, 3 access point, 4 active connection), so a new one belongs at the end unless those
    // indexes change too.
    static constexpr char const* XML = R"(<node>
      <interface name='org.freedesktop.NetworkManager'>
        <method name='GetDevices'><arg type='ao' direction='out'/></method>
        <method name='AddAndActivateConnection'><arg type='a{sa{sv}}' direction='in'/><arg type='o' direction='in'/>
          <arg type='o' direction='in'/><arg type='o' direction='out'/><arg type='o' direction='out'/></method>
        <property name='WirelessEnabled' type='b' access='read'/>
      </interface>
      <interface name='org.freedesktop.NetworkManager.Device'>
        <property name='DeviceType' type='u' access='read'/>
      </interface>
      <interface name='org.freedesktop.NetworkManager.Device.Wireless'>
        <method name='GetAllAccessPoints'><arg type='ao' direction='out'/></method>
        <method name='RequestScan'><arg type='a{sv}' direction='in'/></method>
        <property name='ActiveAccessPoint' type='o' access='read'/>
        <property name='LastScan' type='x' access='read'/>
      </interface>
      <interface name='org.freedesktop.NetworkManager.AccessPoint'>
        <property name='Ssid' type='ay' access='read'/>
        <property name='HwAddress' type='s' access='read'/>
        <property name='Strength' type='y' access='read'/>
        <property name='Frequency' type='u' access='read'/>
        <property name='Flags' type='u' access='read'/>
        <property name='WpaFlags' type='u' access='read'/>
        <property name='RsnFlags' type='u' access='read'/>
      </interface>
      <interface name='org.freedesktop.NetworkManager.Connection.Active'>
        <property name='State' type='u' access='read'/>
      </interface>
    </node>)";

    // Paths count from 1 while indexes count from 0: index 0 is ".../AccessPoint/1". Joins and
    // property reads find their point by building these paths again and comparing, so this is the
    // one place that sets the form.
    static std::string ap_path(std::size_t index) { return "/org/freedesktop/NetworkManager/AccessPoint/" + std::to_string(index + 1); }

    void serve(std::string const& address, std::promise<void>& ready)
    {
        m_context = g_main_context_new();
        // GDBus delivers calls for a registered object to the context that was the thread's
        // default at registration. It must therefore be pushed before the objects are registered,
        // or their calls would not reach this loop.
        g_main_context_push_thread_default(m_context);
        m_loop = g_main_loop_new(m_context, FALSE);
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        auto* node = g_dbus_node_info_new_for_xml(XML, nullptr);
        static GDBusInterfaceVTable const vtable { &FakeNetworkManager::method_call, &FakeNetworkManager::get_property, nullptr, {} };
        // Without a property getter the property reads come to `hold`, which never answers them.
        static GDBusInterfaceVTable const silent { &FakeNetworkManager::hold, nullptr, nullptr, {} };
        std::vector<guint> ids;
        if (m_bus) {
            // The objects are registered before the name is requested, so a client that reacts to
            // the name appearing finds them in place.
            ids.push_back(g_dbus_connection_register_object(m_bus, "/org/freedesktop/NetworkManager", node->interfaces[0], &vtable, this, nullptr, nullptr));
            // The device path carries two interfaces, the general one with DeviceType and the
            // wireless one, so it is registered twice.
            ids.push_back(g_dbus_connection_register_object(m_bus, DEVICE_PATH, node->interfaces[1], &vtable, this, nullptr, nullptr));
            ids.push_back(g_dbus_connection_register_object(m_bus, DEVICE_PATH, node->interfaces[2], &vtable, this, nullptr, nullptr));
            for (std::size_t i = 0; i < m_access_points.size(); ++i)
                ids.push_back(g_dbus_connection_register_object(m_bus, ap_path(i).c_str(), node->interfaces[3], &vtable, this, nullptr, nullptr));
            ids.push_back(g_dbus_connection_register_object(m_bus, ACTIVE_PATH, node->interfaces[4], &vtable, this, nullptr, nullptr));
            // Silent devices are registered whether or not they are listed; set_silent_devices
            // merely decides how many GetDevices names.
            for (std::size_t i = 0; i < SILENT_DEVICES; ++i)
                ids.push_back(g_dbus_connection_register_object(m_bus, silent_path(i).c_str(), node->interfaces[1], &silent, this, nullptr, nullptr));
            auto* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.NetworkManager", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (owned)
                g_variant_unref(owned);
        }
        // Signalled even when the bus could not be reached, as the constructor would otherwise
        // wait for good. Calls that come in before the loop runs stay queued in the context.
        ready.set_value();
        g_main_loop_run(m_loop);
        // Each held invocation has to be answered to be released, and this must come before the
        // connection closes. A client still waiting on a silent device gets an error now.
        for (auto* invocation : m_held)
            g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "gone");
        m_held.clear();
        for (auto id : ids)
            g_dbus_connection_unregister_object(m_bus, id);
        g_dbus_node_info_unref(node);
        if (m_bus) {
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
        // Runs whatever is still pending in the context, such as work left by unregistering and
        // closing, before the loop and the context are released.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_loop_unref(m_loop);
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    // Must be called without m_mutex held, since active_point locks it.
    void notify_active_changed()
    {
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "ActiveAccessPoint", active_point());
        g_dbus_connection_emit_signal(m_bus, nullptr, DEVICE_PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            g_variant_new("(sa{sv}as)", "org.freedesktop.NetworkManager.Device.Wireless", &changed, nullptr), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    GVariant* active_point()
    {
        std::lock_guard lock(m_mutex);
        // No active point is reported as "/", because an object path may not be an empty string.
        return g_variant_new_object_path(m_active ? ap_path(*m_active).c_str() : "/");
    }

    // Runs on the serving thread. The reply functions take over the invocation, so each branch
    // answers exactly once and returns at once.
    static void method_call(GDBusConnection*, gchar const*, gchar const* path, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeNetworkManager*>(data);
        std::string_view name(method);
        {
            std::lock_guard lock(self->m_mutex);
            // Recorded before the reply is sent, so a client that has its answer can count on
            // finding the call in calls().
            self->m_calls.push_back(method);
        }
        if (name == "GetDevices") {
            GVariantBuilder devices;
            // The full type is given so that a list with no entries can still be built, as happens
            // with no Wi-Fi device and no silent ones.
            g_variant_builder_init(&devices, G_VARIANT_TYPE("ao"));
            std::size_t silent = 0;
            {
                std::lock_guard lock(self->m_mutex);
                silent = self->m_silent_devices;
            }
            // Silent devices go first, so a client that asks the devices one after another meets
            // the hanging ones before it reaches the real one.
            for (std::size_t i = 0; i < silent; ++i)
                g_variant_builder_add(&devices, "o", silent_path(i).c_str());
            if (self->m_wifi_device)
                g_variant_builder_add(&devices, "o", DEVICE_PATH);
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &devices));
        }
        if (name == "GetAllAccessPoints") {
            GVariantBuilder points;
            g_variant_builder_init(&points, G_VARIANT_TYPE("ao"));
            for (std::size_t i = 0; i < self->m_access_points.size(); ++i)
                g_variant_builder_add(&points, "o", ap_path(i).c_str());
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(ao)", &points));
        }
        if (name == "RequestScan") {
            std::lock_guard lock(self->m_mutex);
            // A scan is over as soon as it is asked for: LastScan goes from 0 to 1 at the first
            // request, and a client that compares the value before and after sees it move.
            ++self->m_last_scan;
            return g_dbus_method_invocation_return_value(invocation, nullptr);
        }
        if (name == "AddAndActivateConnection") {
            GVariant* settings = nullptr;
            gchar const* ap = nullptr;
            // "@" hands over a reference to the settings, which is dropped below; "&o" lends a
            // pointer into the parameters, so `ap` holds until the invocation is answered. The
            // device path is skipped with a null.
            g_variant_get(parameters, "(@a{sa{sv}}&o&o)", &settings, nullptr, &ap);
            std::vector<std::pair<std::string, std::string>> join;
            if (GVariant* wireless = g_variant_lookup_value(settings, "802-11-wireless", nullptr)) {
                if (GVariant* ssid = g_variant_lookup_value(wireless, "ssid", G_VARIANT_TYPE_BYTESTRING)) {
                    gsize size = 0;
                    auto const* bytes = static_cast<char const*>(g_variant_get_fixed_array(ssid, &size, 1));
                    // Built from pointer and length because an SSID is plain bytes: it need not
                    // end in a zero and may contain one.
                    join.emplace_back("ssid", std::string(bytes, size));
                    g_variant_unref(ssid);
                }
                g_variant_unref(wireless);
            }
            std::string psk;
            if (GVariant* security = g_variant_lookup_value(settings, "802-11-wireless-security", nullptr)) {
                gchar const* key = nullptr;
                if (g_variant_lookup(security, "psk", "&s", &key)) {
                    // The key is a borrowed pointer into the settings, so it is copied before they
                    // are released. Without a "psk" entry the string stays empty and last_join has
                    // no such pair.
                    psk = key;
                    join.emplace_back("psk", psk);
                }
                g_variant_unref(security);
            }
            g_variant_unref(settings);
            std::lock_guard lock(self->m_mutex);
            self->m_last_join = join;
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < self->m_access_points.size(); ++i)
                if (ap_path(i) == ap)
                    index = i;
            // The settings have already been recorded here, but the join state and the active
            // point stay as they were.
            if (!index)
                return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.NetworkManager.UnknownDevice", "no such access point");
            auto const& point = self->m_access_points[*index];
            // Hanging wins over the key check. Otherwise an open point gives 2, a secured one with
            // key "abc" gives 2 for "abc" and 4 for "abd". The method call itself succeeds in each
            // case; the outcome shows in the State property of the active connection.
            self->m_join_state = self->m_joins_hang ? 1u : (!point.secure || point.key == psk) ? 2u : 4u;
            // A join that fails or hangs leaves the earlier active point in place. No signal is
            // sent for a successful one, so clients learn of it by reading State or
            // ActiveAccessPoint.
            if (self->m_join_state == 2)
                self->m_active = index;
            return g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", "/org/freedesktop/NetworkManager/Settings/1", ACTIVE_PATH));
        }
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", path);
    }

    static void hold(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        // Keeping the pointer without answering leaves the caller waiting until its own timeout or
        // until serve ends.
        static_cast<FakeNetworkManager*>(data)->m_held.push_back(invocation);
    }

    static GVariant* get_property(GDBusConnection*, gchar const*, gchar const* path, gchar const*, gchar const* property, GError**, gpointer data)
    {
        auto* self = static_cast<FakeNetworkManager*>(data);
        std::string_view name(property);
        // Handled before the lock is taken, because active_point locks m_mutex itself.
        if (name == "ActiveAccessPoint")
            return self->active_point();
        std::lock_guard lock(self->m_mutex);
        if (name == "WirelessEnabled")
            return g_variant_new_boolean(self->m_wireless_enabled);
        if (name == "DeviceType")
            return g_variant_new_uint32(2);
        if (name == "LastScan")
            return g_variant_new_int64(self->m_last_scan);
        if (name == "State")
            return g_variant_new_uint32(self->m_join_state);
        // The names left belong to access points, so the object path decides which one is meant.
        std::size_t index = 0;
        for (; index < self->m_access_points.size(); ++index)
            if (ap_path(index) == path)
                break;
        if (index == self->m_access_points.size())
            return nullptr;
        auto const& point = self->m_access_points[index];
        // Sent as a byte array, not as a string, so names that are not valid UTF-8 pass unchanged.
        if (name == "Ssid")
            return g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, point.ssid.data(), point.ssid.size(), 1);
        if (name == "HwAddress")
            return g_variant_new_string(point.bssid.c_str());
        if (name == "Strength")
            return g_variant_new_byte(point.strength);
        if (name == "Frequency")
            return g_variant_new_uint32(point.frequency);
        if (name == "Flags")
            return g_variant_new_uint32(point.secure ? 1u : 0u);
        if (name == "WpaFlags")
            return g_variant_new_uint32(0);
        // Together with Flags this marks a point as secured; an open one reports 0 in all three
        // flag properties.
        if (name == "RsnFlags")
            return g_variant_new_uint32(point.secure ? 0x188u : 0u);
        return nullptr;
    }

    std::vector<AccessPoint> m_access_points;
    bool m_wifi_device;
    std::thread m_thread;
    // This and the next two are written by serve before the constructor returns and are released
    // by serve at its end.
    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    GDBusConnection* m_bus = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::vector<std::pair<std::string, std::string>> m_last_join;
    // Index into m_access_points, or none when not connected.
    std::optional<std::size_t> m_active;
    bool m_wireless_enabled = true;
    bool m_joins_hang = false;
    std::size_t m_silent_devices = 0;
    std::vector<GDBusMethodInvocation*> m_held; // touched on the serving thread only
    std::int64_t m_last_scan = 0;
    // State of the latest join, one value for the single active connection object; 0 until a join
    // has been tried.
    std::uint32_t m_join_state = 0;
};

}
