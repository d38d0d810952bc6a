#include <velmora/base/try.h>
#include <velmora/platform/location.h>
#include <velmora/platform/gobject_ptr.h>
#include <velmora/platform/location_access.h>
#include <velmora/platform/native_call.h>

#include <velmora/log/plain.h>

#include <atomic>
#include <chrono>
#include <fmt/format.h>
#include <memory>
#include <optional>

#include <gio/gio.h>

namespace velmora::platform {


namespace {

constexpr auto TARGET = "velmora::platform::location";
constexpr auto GEOCLUE = "org.freedesktop.GeoClue2";
constexpr auto MANAGER_PATH = "/org/freedesktop/GeoClue2/Manager";
constexpr auto MANAGER_IFACE = "org.freedesktop.GeoClue2.Manager";
constexpr auto CLIENT_IFACE = "org.freedesktop.GeoClue2.Client";
constexpr auto LOCATION_IFACE = "org.freedesktop.GeoClue2.Location";
constexpr auto PROPERTIES_IFACE = "org.freedesktop.DBus.Properties";
// GeoClue's accuracy levels: street level is the nearest to "within about a hundred metres".
constexpr guint32 ACCURACY_STREET = 6;
constexpr guint32 ACCURACY_EXACT = 8;
constexpr int STOP_TIMEOUT_MS = 1000;

std::atomic<std::uint64_t> NEXT_REQUEST { 1 };

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ConnectionPtr = GObjectPtr<GDBusConnection>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

struct Failure {
    std::uint32_t code;
    std::string detail;
};

Failure failure_from(GError* error, std::string_view what)
{
    std::uint32_t code = LOCATION_FAILED;
    if (g_dbus_error_is_remote_error(error)) {
        GCharPtr name(g_dbus_error_get_remote_error(error));
        code = location_code_for_dbus_error(name.get());
    } else if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
        code = LOCATION_TIMED_OUT;
    }
    return { code, fmt::format("{}: {}", what, error->message) };
}

// One request: a private main context for its signal, the connection, and the deadline.
class Request {
public:
    Request(LocationRequest const& request, std::uint64_t id)
        : m_request(request)
        , m_id(id)
        , m_timeout_ms(request.high_accuracy_expire_time.value_or(LOCATION_DEFAULT_TIMEOUT_MS))
        , m_deadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeout_ms))
        , m_context(g_main_context_new())
    {
        g_main_context_push_thread_default(m_context);
    }

    ~Request()
    {
        // A client created after the deadline still exists in the service: wait for its late
        // answer (the call's own timeout bounds this) so that it is deleted like any other.
        while (m_create_pending)
            g_main_context_iteration(m_context, TRUE);
        stop_client();
        if (m_subscription)
            g_dbus_connection_signal_unsubscribe(m_connection.get(), m_subscription);
        if (m_connection && m_private)
            g_dbus_connection_close_sync(m_connection.get(), nullptr, nullptr);
        m_connection.reset();
        // Let the connection's pending dispatches into this context run out before it goes.
        while (g_main_context_iteration(m_context, FALSE)) { }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
    }

    std::expected<std::string, Failure> run(GeoClueOptions const& options)
    {
        VELMORA_TRY_VOID(start(options));
        if (!wait_for_fix()) {
            VELMORA_LOG_WARN(TARGET, "Location: Request {} timed out after {}ms", m_id, m_timeout_ms);
            return std::unexpected(Failure { LOCATION_TIMED_OUT, "timed out" });
        }
        return read_fix();
    }

    // Creates and starts a client: where the desktop's agent asks the user, or answers from
    // what the user said before.
    std::expected<void, Failure> start(GeoClueOptions const& options)
    {
        VELMORA_TRY_VOID(connect(options.bus_address));
        VELMORA_TRY_VOID(create_client());

        auto accuracy = m_request.is_high_accuracy ? ACCURACY_EXACT : ACCURACY_STREET;
        for (auto const* name : { "DesktopId", "RequestedAccuracyLevel", "DistanceThreshold" }) {
            GVariant* value = std::string_view(name) == "DesktopId" ? g_variant_new_string(options.desktop_id.c_str())
                : std::string_view(name) == "RequestedAccuracyLevel" ? g_variant_new_uint32(accuracy)
                                                                     : g_variant_new_uint32(0);
            auto set = call(m_client_path.c_str(), PROPERTIES_IFACE, "Set", g_variant_new("(ssv)", CLIENT_IFACE, name, value), nullptr);
            VELMORA_TRY_VOID(set);
        }

        // Subscribe before starting: the first fix may follow the start at once.
        m_subscription = g_dbus_connection_signal_subscribe(m_connection.get(), GEOCLUE, CLIENT_IFACE, "LocationUpdated",
            m_client_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Request::on_location_updated, this, nullptr);

        // Starting the client is where the desktop's agent asks the user; a refusal is an
        // access error.
        auto started = call(m_client_path.c_str(), CLIENT_IFACE, "Start", nullptr, nullptr);
        VELMORA_TRY_VOID(started);
        m_started = true;
        return {};
    }

private:
    std::expected<void, Failure> connect(std::string const& address)
    {
        GError* raw = nullptr;
        if (address.empty()) {
            m_connection = ConnectionPtr::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
        } else {
            m_private = true;
            m_connection = ConnectionPtr::adopt(g_dbus_connection_new_for_address_sync(address.c_str(),
                GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &raw));
        }
        if (!m_connection) {
            ErrorPtr error(raw);
            // Without a bus there is no location service to reach.
            return std::unexpected(Failure { LOCATION_DISABLED, fmt::format("no D-Bus connection: {}", error->message) });
        }
        return {};
    }

    // Rounded up: a wait of the whole milliseconds below what is left ended before the deadline.
    int remaining_ms() const
    {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - std::chrono::steady_clock::now()).count();
        return static_cast<int>(std::max<long long>(left, 1));
    }

    std::expected<VariantPtr, Failure> call(char const* path, char const* iface, char const* method, GVariant* args, GVariantType const* reply, int timeout_ms = -1)
    {
        if (timeout_ms < 0 && std::chrono::steady_clock::now() >= m_deadline) {
            if (args)
                g_variant_unref(g_variant_ref_sink(args));
            return std::unexpected(Failure { LOCATION_TIMED_OUT, fmt::format("{} timed out", method) });
        }
        GError* raw = nullptr;
        VariantPtr result(g_dbus_connection_call_sync(m_connection.get(), GEOCLUE, path, iface, method, args, reply,
            G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, timeout_ms < 0 ? remaining_ms() : timeout_ms, nullptr, &raw));
        if (!result) {
            ErrorPtr error(raw);
            return std::unexpected(failure_from(error.get(), method));
        }
        return result;
    }

    static void on_location_updated(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters, gpointer self)
    {
        gchar const* old_path = nullptr;
        gchar const* new_path = nullptr;
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oo)")))
            return;
        g_variant_get(parameters, "(&o&o)", &old_path, &new_path);
        static_cast<Request*>(self)->m_location_path = new_path;
    }

    // The client is asked for without a deadline of its own: the service may create it after
    // this request has given up, and only the answer tells which client to delete. The call's
    // timeout leaves the destructor time to receive that answer.
    std::expected<void, Failure> create_client()
    {
        if (std::chrono::steady_clock::now() >= m_deadline)
            return std::unexpected(Failure { LOCATION_TIMED_OUT, "CreateClient timed out" });
        m_create_pending = true;
        g_dbus_connection_call(m_connection.get(), GEOCLUE, MANAGER_PATH, MANAGER_IFACE, "CreateClient", nullptr, G_VARIANT_TYPE("(o)"),
            G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, remaining_ms() + STOP_TIMEOUT_MS, nullptr, &Request::on_client_created, this);
        if (!wait_until([this] { return !m_create_pending; }))
            return std::unexpected(Failure { LOCATION_TIMED_OUT, "CreateClient timed out" });
        if (m_create_failure)
            return std::unexpected(*m_create_failure);
        return {};
    }

    static void on_client_created(GObject* connection, GAsyncResult* result, gpointer data)
    {
        auto* self = static_cast<Request*>(data);
        GError* raw = nullptr;
        VariantPtr created(g_dbus_connection_call_finish(G_DBUS_CONNECTION(connection), result, &raw));
        if (created) {
            gchar const* path = nullptr;
            g_variant_get(created.get(), "(&o)", &path);
            self->m_client_path = path;
        } else {
            ErrorPtr error(raw);
            self->m_create_failure = failure_from(error.get(), "CreateClient");
        }
        self->m_create_pending = false;
    }

    // Runs this request's context until the condition holds or the deadline passes.
    template<typename Condition>
    bool wait_until(Condition const& done)
    {
        bool timed_out = false;
        // The request's own context, which the asking thread runs while it waits: the main loop
        // may be the one waiting for the answer.
        GSource* timer = g_timeout_source_new(static_cast<guint>(remaining_ms()));
        g_source_set_callback(timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &timed_out, nullptr);
        g_source_attach(timer, m_context);
        while (!done() && !timed_out)
            g_main_context_iteration(m_context, TRUE);
        g_source_destroy(timer);
        g_source_unref(timer);
        return done();
    }

    bool wait_for_fix()
    {
        return wait_until([this] { return !m_location_path.empty(); });
    }

    std::expected<std::string, Failure> read_fix()
    {
        auto all = VELMORA_TRY(call(m_location_path.c_str(), PROPERTIES_IFACE, "GetAll", g_variant_new("(s)", LOCATION_IFACE), G_VARIANT_TYPE("(a{sv})"), STOP_TIMEOUT_MS));
        VariantPtr dict(g_variant_get_child_value(all.get(), 0));
        LocationFix fix;
        bool has_latitude = g_variant_lookup(dict.get(), "Latitude", "d", &fix.latitude);
        bool has_longitude = g_variant_lookup(dict.get(), "Longitude", "d", &fix.longitude);
        if (!has_latitude || !has_longitude)
            return std::unexpected(Failure { LOCATION_FAILED, "No location available" });
        g_variant_lookup(dict.get(), "Accuracy", "d", &fix.horizontal_accuracy);
        g_variant_lookup(dict.get(), "Altitude", "d", &fix.altitude);
        g_variant_lookup(dict.get(), "Speed", "d", &fix.speed);
        // GeoClue reports no vertical accuracy; it stays unknown (0 in the answer).
        VELMORA_LOG_INFO(TARGET, "Location: Delivering success result for request {}", m_id);
        return location_result_json(fix, m_request.altitude);
    }

    void stop_client()
    {
        if (!m_connection || m_client_path.empty())
            return;
        if (m_started)
            (void)call(m_client_path.c_str(), CLIENT_IFACE, "Stop", nullptr, nullptr, STOP_TIMEOUT_MS);
        (void)call(MANAGER_PATH, MANAGER_IFACE, "DeleteClient", g_variant_new("(o)", m_client_path.c_str()), nullptr, STOP_TIMEOUT_MS);
    }

    LocationRequest m_request;
    std::uint64_t m_id;
    std::uint32_t m_timeout_ms;
    std::chrono::steady_clock::time_point m_deadline;
    GMainContext* m_context;
    ConnectionPtr m_connection;
    bool m_private = false;
    guint m_subscription = 0;
    std::string m_client_path;
    bool m_create_pending = false;
    std::optional<Failure> m_create_failure;
    bool m_started = false;
    std::string m_location_path;
};

}

std::expected<std::string, PlatformError> request_location_with_config(LocationRequest const& request, GeoClueOptions const& options)
{
    auto id = NEXT_REQUEST.fetch_add(1);
    auto result = Request(request, id).run(options);
    if (result)
        return std::move(*result);
    auto const& failure = result.error();
    switch (failure.code) {
    case LOCATION_PERMISSION_DENIED:
        VELMORA_LOG_WARN(TARGET, "Location: Authorization denied for request {}: {}", id, failure.detail);
        break;
    case LOCATION_DISABLED:
        VELMORA_LOG_WARN(TARGET, "Location: Services disabled: {}", failure.detail);
        break;
    case LOCATION_TIMED_OUT:
        break; // logged where the time ran out
    default:
        VELMORA_LOG_ERROR(TARGET, "Location: {} (request {})", failure.detail, id);
        break;
    }
    return std::unexpected(PlatformError::business(failure.code));
}



bool location_service_available(GeoClueOptions const& options)
{
    constexpr int QUERY_TIMEOUT_MS = 1000;
    GError* raw = nullptr;
    ConnectionPtr connection;
    if (options.bus_address.empty())
        connection = ConnectionPtr::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
    else
        connection = ConnectionPtr::adopt(g_dbus_connection_new_for_address_sync(options.bus_address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &raw));
    ErrorPtr error(raw);
    if (!connection)
        return false;
    auto ask = [&](char const* method, GVariant* args, GVariantType const* type) {
        return VariantPtr(g_dbus_connection_call_sync(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", method, args, type, G_DBUS_CALL_FLAGS_NONE, QUERY_TIMEOUT_MS, nullptr, nullptr));
    };
    bool available = false;
    if (auto owned = ask("NameHasOwner", g_variant_new("(s)", GEOCLUE), G_VARIANT_TYPE("(b)"))) {
        gboolean has = FALSE;
        g_variant_get(owned.get(), "(b)", &has);
        available = has;
    }
    if (!available)
        if (auto names = ask("ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"))) {
            GVariantIter* iter = nullptr;
            g_variant_get(names.get(), "(as)", &iter);
            for (gchar const* name = nullptr; g_variant_iter_loop(iter, "&s", &name);)
                available = available || std::string_view(name) == GEOCLUE;
            g_variant_iter_free(iter);
        }
    if (!options.bus_address.empty())
        g_dbus_connection_close_sync(connection.get(), nullptr, nullptr);
    return available;
}

bool location_access_granted(GeoClueOptions const& options)
{
    if (!location_service_available(options))
        return false;
    auto id = NEXT_REQUEST.fetch_add(1);
    auto started = Request({ .high_accuracy_expire_time = LOCATION_PERMISSION_PROMPT_MS }, id).start(options);
    if (!started)
        VELMORA_LOG_INFO(TARGET, "Location: access not granted ({})", started.error().detail);
    return started.has_value();
}

void ensure_location_when_in_use_access(std::move_only_function<void(bool)> completion, GeoClueOptions options)
{
    detail::spawn_blocking([completion = std::move(completion), options = std::move(options)]() mutable {
        completion(location_access_granted(options));
    });
}

}
