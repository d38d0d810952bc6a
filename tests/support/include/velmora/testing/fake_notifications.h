/*
 * A thread of its own connects to the bus, registers the notification object, requests the name
 * and runs a GLib loop that answers calls. The constructor waits for that set-up for a limited
 * time, so a test checks ready() before it relies on the service. Notify and CloseNotification are
 * written down as text lines under a mutex, and calls() hands out a copy. Clicks are signals, sent
 * by the test through emit_action or by the service itself after each Notify.
 */
#pragma once

// A desktop notification service for tests: it owns "org.freedesktop.Notifications" on a
// private session bus, records what it is asked, and plays the user clicking a notification.
// Users link GIO.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

// Two atomic flags carry the outcome of the set-up between the threads: m_ready when the service
// is up, m_failed when the bus or the name could not be had. Until one of them is set, m_bus and
// m_loop belong to the serving thread alone.
class FakeNotifications {
public:
    // Serves on the bus at `address` from a thread of its own. With `tap_each_notify`, every
    // notification it is given is clicked (its default action invoked) right after it answers.
    explicit FakeNotifications(std::string address, bool tap_each_notify = false)
        : m_address(std::move(address))
        , m_tap_each_notify(tap_each_notify)
    {
        m_thread = std::thread([this] { serve(); });
        // Polls every 5 ms for at most 10 s. Running out of time is no error here: the object
        // exists and ready() answers false.
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_ready && !m_failed && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FakeNotifications()
    {
        // Waits without a limit, unlike the constructor, because m_loop may be read only after
        // serve has set one of the flags.
        while (!m_ready && !m_failed)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The loop is null when the bus could not be reached; serve has then returned by itself
        // and only the join remains. When just the name request failed, the loop does run and has
        // to be stopped.
        if (m_loop)
            g_main_loop_quit(m_loop);
        if (m_thread.joinable())
            m_thread.join();
    }
    FakeNotifications(FakeNotifications const&) = delete;
    FakeNotifications& operator=(FakeNotifications const&) = delete;

    bool ready() const { return m_ready; }

    // Works from the test's thread and from the serving thread, and needs ready() to be true
    // because it uses m_bus. The id is not checked against the notifications given out.
    void emit_action(std::uint32_t id)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        // The click has left this process when the call returns.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    std::vector<std::string> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    // GDBus checks calls against this description before on_call sees them, so the argument types
    // there can be relied on.
    static constexpr char const* INTROSPECTION = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

    void serve()
    {
        GMainContext* context = g_main_context_new();
        // Has to come before the registration below, since the object's calls are delivered to the
        // context that is the thread's default at that moment.
        g_main_context_push_thread_default(context);
        m_bus = g_dbus_connection_new_for_address_sync(m_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (!m_bus) {
            // No loop has been made on this path, which tells the destructor that there is nothing
            // to stop.
            m_failed = true;
            g_main_context_pop_thread_default(context);
            g_main_context_unref(context);
            return;
        }
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static GDBusInterfaceVTable const vtable { &FakeNotifications::on_call, nullptr, nullptr, {} };
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
            nullptr, nullptr);
        // Requested after the object is registered, so a client that sees the name can call it at
        // once. An error or no reply within 5 s leaves `owned` null.
        GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        // Made before either flag is set: a thread that sees the flag through the atomic also sees
        // this pointer.
        m_loop = g_main_loop_new(context, FALSE);
        if (owned)
            m_ready = true;
        else
            m_failed = true;
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        g_dbus_node_info_unref(info);
        g_object_unref(m_bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    // Runs on the serving thread, one call at a time. GetServerInformation is answered but not
    // recorded, so calls() holds just the notifications and closings.
    static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeNotifications*>(data);
        if (g_str_equal(method, "GetServerInformation")) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmora", "1", "1.2"));
            return;
        }
        if (g_str_equal(method, "Notify")) {
            gchar const *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint timeout = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            // The "&s" strings point into the parameters and hold until the invocation is
            // answered, so they are copied into the record first. "@" gives references to actions
            // and hints, which are released below.
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
            gboolean silent = FALSE;
            // A missing hint, or one that is not a boolean, leaves `silent` at FALSE.
            g_variant_lookup(hints, "suppress-sound", "b", &silent);
            {
                std::lock_guard lock(self->m_mutex);
                // Application "app" with title "Hi", body "there", no replaced id and the sound
                // hint set gives "notify app 0 Hi|there silent". The line is stored before the
                // reply, so a client that has its answer finds it in calls().
                self->m_calls.push_back(std::string("notify ") + app + " " + std::to_string(replaces) + " " + title + "|"
                    + body + (silent ? " silent" : ""));
            }
            g_variant_unref(actions);
            g_variant_unref(hints);
            // A replacement keeps its id, so replacing 7 answers 7; every new notification gets
            // 41, and tests can count on that number.
            guint32 id = replaces ? replaces : 41u;
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
            // The click follows the reply on the same connection, so the client receives the id
            // before the signal that names it.
            if (self->m_tap_each_notify)
                self->emit_action(id);
            return;
        }
        // CloseNotification is the one method left in the description, so it needs no check of its
        // name. An id that was never given out is recorded like any other.
        guint32 id = 0;
        g_variant_get(parameters, "(u)", &id);
        {
            std::lock_guard lock(self->m_mutex);
            self->m_calls.push_back("close " + std::to_string(id));
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    std::string m_address;
    bool m_tap_each_notify;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::thread m_thread;
    GDBusConnection* m_bus = nullptr;
    // Null until the bus is connected and the object is registered.
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_ready = false;
    std::atomic<bool> m_failed = false;
};

}
