/*
 * Plays both desktop ends of the status-bar protocol over GDBus: one class takes the watcher's bus
 * name and notes who registers, the other calls those items as a client. They share no state; a
 * test carries the item strings from the first to the second, each holding a bus name, a blank and
 * an object path. The watcher has to own its name before an application starts looking for it, so
 * construct it first and check that it succeeded. The watcher answers from a main loop on its own
 * thread, while the client's calls block the test's thread.
 */
#pragma once

// A desktop's status-bar host as far as an application's status-bar item sees it, for the gui
// tests: with it on the session bus the item is on screen, and closing the main window keeps
// the application running.

#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace brevon_steps {

// GDBus checks incoming calls against this description before the handlers in run() see them, so
// RegisterStatusNotifierItem arrives there with exactly one string. The signals are declared only;
// run() emits none.
inline constexpr char const* WATCHER_XML = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// A desktop's status-bar host as far as an item sees it: the watcher on the session bus, which
// records the items that register. Runs on a thread of its own.
class FakeWatcher {
public:
    // The thread's closure keeps its own copy of the address, as the caller's string may be gone
    // while run() still uses it. Construction returns once the name is owned or after ten seconds;
    // a failure shows only in owned().
    explicit FakeWatcher(std::string const& bus_address)
        : m_thread([this, bus_address] { run(bus_address); })
    {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_owned && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~FakeWatcher()
    {
        // m_loop stays null until run() is through its bus calls, so there is no loop to quit
        // before that.
        while (!m_loop)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        g_main_loop_quit(m_loop);
        // The handlers reach this object through a raw pointer, so the thread has to end before
        // the members go.
        m_thread.join();
    }
    bool owned() const { return m_owned; }
    std::vector<std::string> items() const
    {
        // Registrations arrive on the watcher's thread. The caller gets a copy, which later ones
        // don't change.
        std::lock_guard lock(m_mutex);
        return m_items;
    }

private:
    void run(std::string const& address)
    {
        auto* context = g_main_context_new();
        // GDBus delivers an object's calls to the context that was the thread default when the
        // object was registered, so this push has to come before the registration; otherwise the
        // loop below would never run the handlers.
        g_main_context_push_thread_default(context);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        auto* info = g_dbus_node_info_new_for_xml(WATCHER_XML, nullptr);
        static GDBusInterfaceVTable const vtable {
            +[](GDBusConnection*, char const* sender, char const*, char const*, char const* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation, gpointer self) {
                auto* watcher = static_cast<FakeWatcher*>(self);
                if (std::string_view(method) == "RegisterStatusNotifierItem") {
                    char const* item = nullptr;
                    g_variant_get(parameters, "(&s)", &item);
                    std::lock_guard lock(watcher->m_mutex);
                    // Kept in order of arrival and without removing duplicates. With sender ":1.7"
                    // and argument "/Item" the entry is ":1.7 /Item", the form StatusHost::split()
                    // takes apart.
                    watcher->m_items.push_back(std::string(sender) + " " + item);
                }
                // Every declared method gets an empty reply, including a host's registration,
                // which is not recorded.
                g_dbus_method_invocation_return_value(invocation, nullptr);
            },
            +[](GDBusConnection*, char const*, char const*, char const*, char const* property, GError**, gpointer) -> GVariant* {
                std::string_view name = property;
                if (name == "IsStatusNotifierHostRegistered")
                    return g_variant_new_boolean(TRUE);
                if (name == "ProtocolVersion")
                    return g_variant_new_int32(0);
                // The remaining property, the list of registered items, reads as empty whatever
                // has registered; tests use items() instead.
                return g_variant_new_strv(nullptr, 0);
            },
            nullptr, {},
        };
        if (connection) {
            // The object is exported before the name is requested, so whoever sees the name appear
            // can call it at once.
            g_dbus_connection_register_object(
                connection, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 0u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
            if (reply) {
                guint32 result = 0;
                g_variant_get(reply, "(u)", &result);
                // RequestName answers 1 for the primary owner. With no flags set, a name already
                // taken gives 2, a place in the queue, and m_owned stays false.
                m_owned = result == 1;
                g_variant_unref(reply);
            }
        }
        // Made without a connection too, because the destructor waits for it.
        m_loop = g_main_loop_new(context, FALSE);
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        g_dbus_node_info_unref(info);
        if (connection)
            g_object_unref(connection);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::atomic<bool> m_owned = false;
    std::atomic<GMainLoop*> m_loop = nullptr;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_items;
    // Declared last so that the flag, loop pointer, mutex and list are constructed before the
    // thread starts using them.
    std::thread m_thread;
};


// What a desktop's status-bar host does with the items that registered, from the test's own
// connection: reads them, clicks them and picks their menus' entries. Each call waits at most
// ten seconds.
class StatusHost {
public:
    // A failed connection leaves m_bus null; call() then returns null, and the public methods
    // report nullopt, false or an empty list.
    explicit StatusHost(std::string const& bus_address)
        : m_bus(g_dbus_connection_new_for_address_sync(bus_address.c_str(),
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr))
    {
    }
    ~StatusHost()
    {
        if (m_bus)
            g_object_unref(m_bus);
    }
    // A copy would release the same connection a second time.
    StatusHost(StatusHost const&) = delete;
    StatusHost& operator=(StatusHost const&) = delete;

    // The registered items ("sender path", as the watcher heard them) whose object answers, as
    // a host shows them.
    std::vector<std::string> live(std::vector<std::string> const& registered) const
    {
        std::vector<std::string> answering;
        // Any reply counts, whatever the status says; an item whose application has left the bus
        // gives none and is dropped.
        for (auto const& item : registered)
            if (property(item, "Status"))
                answering.push_back(item);
        return answering;
    }

    // Gives nullopt when the item doesn't answer, and an empty string when the value is neither a
    // string nor an object path.
    std::optional<std::string> property(std::string const& item, char const* name) const
    {
        auto [sender, path] = split(item);
        GVariant* reply = call(sender, path, "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"));
        if (!reply)
            return std::nullopt;
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(value, G_VARIANT_TYPE_OBJECT_PATH)
            ? g_variant_get_string(value, nullptr)
            : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return text;
    }

    // A plain (left) click on the item, at that point of the screen.
    bool activate(std::string const& item, int x = 10, int y = 10) const
    {
        auto [sender, path] = split(item);
        return answered(call(sender, path, "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", x, y), nullptr));
    }

    // Tells the item that its menu is about to show, as a host does before opening it.
    bool about_to_show(std::string const& item) const
    {
        auto menu = property(item, "Menu");
        // Menu entry 0 is the root, so this announces the whole menu. True means the item replied,
        // not that its menu changed.
        return menu && answered(call(split(item).first, *menu, "com.canonical.dbusmenu", "AboutToShow", g_variant_new("(i)", 0), nullptr));
    }

    // Picks the entry at that position of the item's menu, separators counted.
    bool pick(std::string const& item, std::size_t position) const
    {
        auto sender = split(item).first;
        auto menu = property(item, "Menu");
        if (!menu)
            return false;
        // An empty list of names asks for all properties.
        char const* all_properties[] = { nullptr };
        // Parent 0 and depth 1 fetch the root with its direct entries only. The reply holds a
        // revision and then the root as id, properties and children, hence the child indexes 1 and
        // 2 below.
        GVariant* layout = call(sender, *menu, "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, 1, all_properties),
            G_VARIANT_TYPE("(u(ia{sv}av))"));
        if (!layout)
            return false;
        GVariant* root = g_variant_get_child_value(layout, 1);
        GVariant* children = g_variant_get_child_value(root, 2);
        std::optional<std::int32_t> id;
        // Position counts from zero: in a menu of entry, separator, entry, position 2 is the last
        // one. Past the end, id stays empty and no event is sent.
        if (position < g_variant_n_children(children)) {
            GVariant* boxed = g_variant_get_child_value(children, position);
            // Each child comes wrapped in a variant, which has to be opened before its id can be
            // read.
            GVariant* child = g_variant_get_variant(boxed);
            g_variant_get_child(child, 0, "i", &id.emplace());
            g_variant_unref(child);
            g_variant_unref(boxed);
        }
        g_variant_unref(children);
        g_variant_unref(root);
        g_variant_unref(layout);
        return id
            && answered(call(sender, *menu, "com.canonical.dbusmenu", "Event",
                g_variant_new("(isvu)", *id, "clicked", g_variant_new_int32(0), 0u), nullptr));
    }

private:
    static std::pair<std::string, std::string> split(std::string const& item)
    {
        // Unique bus names hold no blank, so the first one ends the sender.
        auto blank = item.find(' ');
        return { item.substr(0, blank), item.substr(blank + 1) };
    }
    // Takes over the reply's reference, for calls where only the fact of an answer matters.
    static bool answered(GVariant* reply)
    {
        if (reply)
            g_variant_unref(reply);
        return reply != nullptr;
    }
    GVariant* call(std::string const& sender, std::string const& path, char const* interface, char const* method,
        GVariant* parameters, GVariantType const* reply) const
    {
        if (!m_bus) {
            // The parameters come in as a floating reference that the bus call would consume;
            // without a call they are sunk and released here.
            g_variant_unref(g_variant_ref_sink(parameters));
            return nullptr;
        }
        return g_dbus_connection_call_sync(m_bus, sender.c_str(), path.c_str(), interface, method, parameters, reply,
            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    }

    GDBusConnection* m_bus;
};

}
