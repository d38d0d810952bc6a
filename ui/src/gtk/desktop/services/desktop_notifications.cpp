/*
 * Talks to the desktop's notification service over the session bus and supplies the main-loop
 * services that notifications need. DesktopNotificationServer sends its requests as D-Bus calls,
 * while on_signal turns the service's signals into the two handlers, matched by the id that notify
 * returned. The host functions keep scheduled jobs in a mutex-guarded set of handles, because
 * scheduling and cancelling may come from other threads than the one that runs the jobs. Querying
 * and notifying block the calling thread until a reply or the timeout.
 */
#include "desktop_notifications.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/bridge/links.h>
#include <velmora/platform/main_thread.h>

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace velmora::ui {

namespace {

// Ten seconds, applied to each call; for the synchronous ones it is also how long the caller can
// be held up.
constexpr int DBUS_TIMEOUT_MS = 10'000;
constexpr char const* SERVICE = "org.freedesktop.Notifications";
constexpr char const* PATH = "/org/freedesktop/Notifications";

struct Handlers {
    std::function<void(std::uint32_t)> on_action;
    std::function<void(std::uint32_t)> on_closed;
};

void on_signal(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* signal, GVariant* parameters,
    gpointer data)
{
    auto* handlers = static_cast<Handlers*>(data);
    guint32 id = 0;
    // The argument types are checked first, because g_variant_get needs a matching format. The
    // action key is ignored: notify offers a single action, so the id says enough.
    if (g_str_equal(signal, "ActionInvoked") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        g_variant_get(parameters, "(u&s)", &id, nullptr);
        if (handlers->on_action)
            handlers->on_action(id);
    } else if (g_str_equal(signal, "NotificationClosed") && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        g_variant_get(parameters, "(uu)", &id, nullptr);
        if (handlers->on_closed)
            handlers->on_closed(id);
    }
}

// Works without a bus too: available() then answers false, notify() returns an error and close()
// does nothing.
class DesktopNotificationServer final : public NotificationServer {
public:
    DesktopNotificationServer(std::string app_id, std::string app_name, Handlers handlers)
        : m_app_id(std::move(app_id))
        , m_app_name(std::move(app_name))
        , m_handlers(new Handlers(std::move(handlers)))
    {
        m_bus = gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        if (!m_bus)
            return;
        // Leaving the signal name null subscribes to all signals of the interface, and on_signal
        // sorts them. From here the subscription owns the handlers and frees them through the last
        // argument.
        m_subscription = g_dbus_connection_signal_subscribe(m_bus.get(), SERVICE, SERVICE, nullptr, PATH, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, m_handlers, [](gpointer data) { delete static_cast<Handlers*>(data); });
    }

    ~DesktopNotificationServer() override
    {
        // With a bus, unsubscribing leads to the handlers being freed, so deleting them here as
        // well would free them twice. Without one, no subscription took them over.
        if (m_bus) {
            g_dbus_connection_signal_unsubscribe(m_bus.get(), m_subscription);
        } else {
            delete m_handlers;
        }
    }

    // Asks for the server's details merely to see whether it replies. A timeout gives nullopt,
    // meaning undecided, while any other error gives a definite false.
    std::optional<bool> available() override
    {
        if (!m_bus)
            return false;
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_bus.get(), SERVICE, PATH, SERVICE, "GetServerInformation", nullptr,
            G_VARIANT_TYPE("(ssss)"), G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &error);
        if (reply) {
            g_variant_unref(reply);
            return true;
        }
        bool timed_out = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
        g_clear_error(&error);
        if (timed_out)
            return std::nullopt;
        return false;
    }

    std::expected<std::uint32_t, std::string> notify(
        std::uint32_t replaces, std::string const& title, std::string const& body, bool silent) override
    {
        if (!m_bus)
            return std::unexpected(std::string("no session bus"));
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        // Actions are listed as pairs of key and label, so these two strings form one action.
        // "default" is the key for a click on the notification itself.
        g_variant_builder_add(&actions, "s", "default");
        g_variant_builder_add(&actions, "s", "Open");
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(m_app_id.c_str()));
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(silent));
        GError* error = nullptr;
        // g_variant_new consumes both builders and the call consumes the resulting value, so
        // neither needs freeing. The final -1 leaves the display time to the server.
        GVariant* reply = g_dbus_connection_call_sync(m_bus.get(), SERVICE, PATH, SERVICE, "Notify",
            g_variant_new("(susssasa{sv}i)", m_app_name.c_str(), replaces, m_app_id.c_str(), title.c_str(), body.c_str(),
                &actions, &hints, -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, &error);
        if (!reply) {
            // Timeouts get the fixed text "timeout", so a caller can tell them from other errors.
            // The message is copied before the error that owns it is cleared.
            std::string text = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ? "timeout" : error->message;
            g_clear_error(&error);
            return std::unexpected(text);
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        return id;
    }

    void close(std::uint32_t server_id) override
    {
        // Sent without a callback, so it does not wait and a failure goes unreported.
        if (m_bus)
            g_dbus_connection_call(m_bus.get(), SERVICE, PATH, SERVICE, "CloseNotification", g_variant_new("(u)", server_id),
                nullptr, G_DBUS_CALL_FLAGS_NONE, DBUS_TIMEOUT_MS, nullptr, nullptr, nullptr);
    }

private:
    std::string m_app_id;
    std::string m_app_name;
    // A raw pointer because ownership depends on the bus: the subscription frees it, or the
    // destructor does if there was none.
    Handlers* m_handlers;
    gtk::GObjectPtr<GDBusConnection> m_bus;
    guint m_subscription = 0;
};

bool any_window_active()
{
    bool active = false;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !active; item = item->next)
        active = gtk_window_is_active(GTK_WINDOW(item->data));
    // Frees the list alone; the windows in it belong to GTK.
    g_list_free(windows);
    return active;
}

}

std::shared_ptr<NotificationServer> make_desktop_notification_server(std::string app_id, std::string app_name,
    std::function<void(std::uint32_t)> on_action, std::function<void(std::uint32_t)> on_closed)
{
    return std::make_shared<DesktopNotificationServer>(
        std::move(app_id), std::move(app_name), Handlers { std::move(on_action), std::move(on_closed) });
}

NotificationHost main_loop_notification_host()
{
    // Scheduling and cancelling come from any thread, so a scheduled job is a delayed post that
    // runs only while its handle is still in the set; a cancel takes it out.
    struct Scheduled {
        std::mutex mutex;
        std::unordered_set<std::uint64_t> waiting;
        std::atomic<std::uint64_t> last { 0 };
    };
    // Allocated once and not deleted, so jobs still queued late in the process can reach it.
    static auto* scheduled = new Scheduled;
    NotificationHost host;
    host.schedule = [](std::chrono::milliseconds delay, std::function<void()> job) -> std::uint64_t {
        // The counter starts at 0 and the handle is the old value plus one, so the first handle is
        // 1.
        auto const handle = scheduled->last.fetch_add(1) + 1;
        {
            // Entered before the job is posted; otherwise a very short delay could let the job
            // run, miss its handle and be dropped.
            std::lock_guard lock(scheduled->mutex);
            scheduled->waiting.insert(handle);
        }
        platform::post_to_main_after(delay, [handle, job = std::move(job)] {
            {
                // Erasing under the lock settles a race with cancel: whichever removes the handle
                // first wins. The lock is released before job() runs, because a job that schedules
                // or cancels takes the same mutex.
                std::lock_guard lock(scheduled->mutex);
                if (!scheduled->waiting.erase(handle))
                    return;
            }
            job();
        });
        return handle;
    };
    // Cancelling a handle that has run or is unknown changes nothing. The posted closure itself
    // stays queued until its delay is over.
    host.cancel = [](std::uint64_t handle) {
        std::lock_guard lock(scheduled->mutex);
        scheduled->waiting.erase(handle);
    };
    host.app_active = [] {
        if (platform::is_main_thread())
            return any_window_active();
        // Shared with the posted job, which may still write to it after the two-second wait has
        // given up. In that case the answer is false.
        auto active = std::make_shared<bool>(false);
        auto waited = platform::run_on_main_and_wait([active] { *active = any_window_active(); }, std::chrono::seconds(2));
        return waited && *active;
    };
    host.activate = [](std::string const& token) {
        // The application is activated before the token is handed on, and the token is passed on
        // even if there is no default application.
        platform::post_to_main([token] {
            if (auto* app = g_application_get_default())
                g_application_activate(app);
            bridge::on_notification_activated(token);
        });
    };
    return host;
}

}
