#include "gtk/desktop_notifications.h"

#include <gtest/gtest.h>
#include <gio/gio.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::ui {
namespace {

constexpr char const* INTROSPECTION = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="GetServerInformation"><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/><arg type="s" direction="out"/></method>
  <method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
</interface></node>)";

// A private session bus with a notification service on its own thread.
class FakeNotificationService {
public:
    FakeNotificationService()
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        m_daemon = ::fork();
        if (m_daemon == 0) {
            ::dup2(fds[1], 1);
            ::close(fds[0]);
            ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string line;
        char c = 0;
        pollfd p { fds[0], POLLIN, 0 };
        while (::poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            line += c;
        ::close(fds[0]);
        address = line;
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
        m_thread = std::thread([this] { serve(); });
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!m_ready && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ~FakeNotificationService()
    {
        if (m_loop)
            g_main_loop_quit(m_loop);
        if (m_thread.joinable())
            m_thread.join();
        ::kill(m_daemon, SIGKILL);
        ::waitpid(m_daemon, nullptr, 0);
    }
    bool ready() const { return m_ready; }

    void emit_action(std::uint32_t id)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
            "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

    std::mutex mutex;
    std::vector<std::string> calls;
    std::string address;

private:
    void serve()
    {
        GMainContext* context = g_main_context_new();
        g_main_context_push_thread_default(context);
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
        static GDBusInterfaceVTable const vtable { &FakeNotificationService::on_call, nullptr, nullptr, {} };
        g_dbus_connection_register_object(m_bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
            nullptr, nullptr);
        GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (owned)
            g_variant_unref(owned);
        m_loop = g_main_loop_new(context, FALSE);
        m_ready = owned != nullptr;
        g_main_loop_run(m_loop);
        g_main_loop_unref(m_loop);
        g_dbus_node_info_unref(info);
        g_object_unref(m_bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    static void on_call(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
    {
        auto* self = static_cast<FakeNotificationService*>(data);
        std::lock_guard lock(self->mutex);
        if (g_str_equal(method, "GetServerInformation")) {
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "velmora", "1", "1.2"));
        } else if (g_str_equal(method, "Notify")) {
            gchar const *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
            guint32 replaces = 0;
            gint timeout = 0;
            GVariant* actions = nullptr;
            GVariant* hints = nullptr;
            g_variant_get(parameters, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &title, &body, &actions, &hints, &timeout);
            gboolean silent = FALSE;
            g_variant_lookup(hints, "suppress-sound", "b", &silent);
            self->calls.push_back(std::string("notify ") + app + " " + std::to_string(replaces) + " " + title + "|" + body
                + (silent ? " silent" : ""));
            g_variant_unref(actions);
            g_variant_unref(hints);
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", replaces ? replaces : 41u));
        } else {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            self->calls.push_back("close " + std::to_string(id));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        }
    }

    pid_t m_daemon = -1;
    std::thread m_thread;
    GDBusConnection* m_bus = nullptr;
    GMainLoop* m_loop = nullptr;
    std::atomic<bool> m_ready = false;
};

bool pump_until(std::function<bool()> until)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!until()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        if (!g_main_context_iteration(nullptr, FALSE))
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

TEST(DesktopNotifications, PostReplaceCloseAndActivateOverTheSessionBus)
{
    FakeNotificationService service;
    ASSERT_TRUE(service.ready());
    std::vector<std::string> activated;
    auto slot = std::make_shared<std::weak_ptr<LocalNotifications>>();
    auto server = make_desktop_notification_server("app.brevon", "Brevon",
        [slot](std::uint32_t id) {
            if (auto n = slot->lock())
                n->on_action_invoked(id);
        },
        {});
    NotificationHost host;
    host.app_active = [] { return false; };
    host.activate = [&](std::string const& token) { activated.push_back(token); };
    auto notifications = std::make_shared<LocalNotifications>(server, host);
    *slot = notifications;

    EXPECT_EQ(notifications->permission(), "granted");
    EXPECT_EQ(notifications->show("n1", "Hello", "there", "tok-1", -1, true), "posted");
    EXPECT_EQ(notifications->show("n1", "Again", "", "tok-2", -1, false), "posted");
    service.emit_action(41);
    ASSERT_TRUE(pump_until([&] { return !activated.empty(); }));
    EXPECT_EQ(activated, std::vector<std::string> { "tok-2" });

    EXPECT_EQ(notifications->show("n2", "Bye", "", "tok-3", -1, false), "posted");
    EXPECT_TRUE(notifications->cancel("n2"));
    ASSERT_TRUE(pump_until([&] {
        std::lock_guard lock(service.mutex);
        return service.calls.size() == 4;
    }));
    std::lock_guard lock(service.mutex);
    EXPECT_EQ(service.calls, (std::vector<std::string> { "notify Brevon 0 Hello|there silent", "notify Brevon 41 Again|",
                                 "notify Brevon 0 Bye|", "close 41" }));
}

}
}
