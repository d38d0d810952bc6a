/*
 * Reads and follows the desktop's appearance and language: GTK's own theme settings, the portal's
 * colour scheme and the system locale service. Each watch function returns an opaque handle, and
 * releasing it ends the reports. The two D-Bus watches share the Watch type: signals reach it
 * through a plain pointer, while a pending read holds a strong reference and checks the active
 * flag before reporting. The colour scheme is also read once at the start, whereas the locale
 * watch reports changes alone.
 */
#include "desktop_settings.h"
#include "gtk/common/core/gobject_ptr.h"

#include <velmora/log/plain.h>

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstring>
#include <string_view>

namespace velmora::ui::desktop {

// Answers from GTK's settings, or from GTK_THEME when that is set and not empty. Without default
// settings the answer is false.
bool prefers_dark()
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return false;
    gboolean prefer_dark = FALSE;
    gchar* theme = nullptr;
    // g_object_get hands back a copy of the theme name, which is why it is freed after being
    // copied.
    g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme, nullptr);
    std::string name = theme ? theme : "";
    g_free(theme);
    // GTK_THEME ("name" or "name:variant") replaces the theme the settings name, variant and
    // all, while those settings keep naming the desktop's: the window is drawn in the
    // variable's theme, and the chrome drawn to match must follow it.
    if (char const* forced = g_getenv("GTK_THEME"); forced && *forced) {
        std::string_view const chosen = forced;
        // "Adwaita:dark" gives true. Plain "Adwaita" gives false even when the settings prefer
        // dark, because the settings are not consulted past this point.
        return chosen.ends_with(":dark") || chosen.ends_with("-dark");
    }
    return prefer_dark || name.ends_with("-dark") || name.ends_with(":dark");
}

// The handle is null when there are no settings to watch. A switch that alters both properties
// calls changed twice, so it should be cheap to repeat.
std::shared_ptr<void> watch_toolkit_appearance(std::function<void()> changed)
{
    GtkSettings* settings = gtk_settings_get_default();
    if (!settings)
        return nullptr;
    using Handler = std::function<void()>;
    // One heap function serves both connections, so the handle's deleter disconnects both before
    // deleting it.
    auto* handler = new Handler(std::move(changed));
    auto callback = G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { (*static_cast<Handler*>(data))(); });
    auto const dark_id = g_signal_connect(settings, "notify::gtk-application-prefer-dark-theme", callback, handler);
    auto const theme_id = g_signal_connect(settings, "notify::gtk-theme-name", callback, handler);
    return std::shared_ptr<void>(handler, [settings, dark_id, theme_id](void* data) {
        g_signal_handler_disconnect(settings, dark_id);
        g_signal_handler_disconnect(settings, theme_id);
        delete static_cast<Handler*>(data);
    });
}

namespace {

constexpr char const* LOG_TAG = "NyAppUI";
constexpr char const* PORTAL_NAME = "org.freedesktop.portal.Desktop";
constexpr char const* PORTAL_PATH = "/org/freedesktop/portal/desktop";
constexpr char const* PORTAL_SETTINGS = "org.freedesktop.portal.Settings";
constexpr char const* APPEARANCE = "org.freedesktop.appearance";
constexpr char const* COLOR_SCHEME = "color-scheme";
constexpr char const* LOCALE_NAME = "org.freedesktop.locale1";
constexpr char const* LOCALE_PATH = "/org/freedesktop/locale1";
constexpr int READ_TIMEOUT_MS = 2000;

// One watch: the bus, its signal subscription and the receiver. Callbacks in flight hold a
// reference; releasing the handle unsubscribes and silences them.
struct Watch {
    ui::gtk::GObjectPtr<GDBusConnection> bus;
    // Zero means not subscribed, which the destructor tests before unsubscribing.
    guint subscription = 0;
    // Needed because a pending read can keep the Watch alive after its handle is released;
    // report_scheme and locale_changed stop when it is false.
    bool active = true;
    // A watch fills in one of the two receivers. report_scheme tests for an empty one, but
    // locale_changed calls on_locale unchecked, so a locale watch must set it.
    std::function<void(std::optional<bool>)> on_scheme;
    std::function<void(std::string const&)> on_locale;

    ~Watch()
    {
        if (bus && subscription)
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        // The bus goes with its subscription, before the receivers.
        bus.reset();
    }
};

// Wraps a strong reference in an untyped handle. Its deleter clears the flag first and then lets
// go, so the Watch dies at once or when the last pending read finishes.
std::shared_ptr<void> handle_of(std::shared_ptr<Watch> watch)
{
    return std::shared_ptr<void>(new std::shared_ptr<Watch>(watch), [](void* held) {
        auto* watch = static_cast<std::shared_ptr<Watch>*>(held);
        (*watch)->active = false;
        delete watch;
    });
}

// The value inside any number of variant wrappers (the older portal read adds one).
GVariant* unwrap(GVariant* value)
{
    // Starts with a reference of its own, so the caller unrefs the result whether or not anything
    // was unwrapped. A reply from "Read" arrives here as a variant around uint32 1 and takes one
    // turn of the loop; the value from "ReadOne" takes none.
    GVariant* current = g_variant_ref(value);
    while (g_variant_is_of_type(current, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(current);
        g_variant_unref(current);
        current = inner;
    }
    return current;
}

void report_scheme(Watch& watch, GVariant* value)
{
    if (!watch.active || !watch.on_scheme)
        return;
    GVariant* plain = unwrap(value);
    std::optional<bool> dark;
    // A value of another type leaves dark empty, and the receiver is still called, with no
    // preference.
    if (g_variant_is_of_type(plain, G_VARIANT_TYPE_UINT32))
        dark = dark_from_color_scheme(g_variant_get_uint32(plain));
    g_variant_unref(plain);
    watch.on_scheme(dark);
}

// Declared ahead because scheme_read and read_scheme call each other.
void read_scheme(std::shared_ptr<Watch> const& watch, char const* method);

void scheme_read(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the pair allocated in read_scheme, so each way out frees it and drops its hold on
    // the Watch.
    std::unique_ptr<std::pair<std::shared_ptr<Watch>, char const*>> call(
        static_cast<std::pair<std::shared_ptr<Watch>, char const*>*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        // A portal older than the single-value read still answers the general one.
        bool const retry = std::strcmp(call->second, "ReadOne") == 0
            && g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD);
        // Only a failed "ReadOne" is retried, so a failing "Read" ends the chain. The receiver is
        // not called for a failed read.
        if (!retry)
            VELMORA_LOG_DEBUG(LOG_TAG, "the desktop's colour scheme is not available: {}", error ? error->message : "no answer");
        g_clear_error(&error);
        if (retry)
            read_scheme(call->first, "Read");
        return;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    report_scheme(*call->first, value);
    g_variant_unref(value);
    g_variant_unref(reply);
}

void read_scheme(std::shared_ptr<Watch> const& watch, char const* method)
{
    g_dbus_connection_call(watch->bus.get(), PORTAL_NAME, PORTAL_PATH, PORTAL_SETTINGS, method,
        g_variant_new("(ss)", APPEARANCE, COLOR_SCHEME), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, READ_TIMEOUT_MS,
        nullptr, scheme_read, new std::pair<std::shared_ptr<Watch>, char const*>(watch, method));
}

void setting_changed(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)")))
        return;
    char const* ns = nullptr;
    char const* key = nullptr;
    GVariant* value = nullptr;
    // The two strings are borrowed from parameters, but value is a new reference and is released
    // below.
    g_variant_get(parameters, "(&s&sv)", &ns, &key, &value);
    // The subscription already filters by namespace; the key is tested here because other
    // appearance settings arrive through the same signal.
    if (std::string_view(ns) == APPEARANCE && std::string_view(key) == COLOR_SCHEME)
        report_scheme(watch, value);
    g_variant_unref(value);
}

void locale_changed(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant* parameters, gpointer data)
{
    auto& watch = *static_cast<Watch*>(data);
    if (!watch.active || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    // The second member holds the changed properties with their values. If "Locale" is not among
    // them, nothing is reported.
    GVariant* changed = g_variant_get_child_value(parameters, 1);
    if (GVariant* entries = g_variant_lookup_value(changed, "Locale", G_VARIANT_TYPE_STRING_ARRAY)) {
        gchar const** list = g_variant_get_strv(entries, nullptr);
        if (auto locale = locale_from_entries(list))
            watch.on_locale(*locale);
        // Frees the array alone. Its strings belong to entries, so entries must outlive the use of
        // list.
        g_free(list);
        g_variant_unref(entries);
    }
    g_variant_unref(changed);
}

// Returns null after logging when the bus cannot be reached; callers then go without live updates.
ui::gtk::GObjectPtr<GDBusConnection> bus_of(GBusType type)
{
    GError* error = nullptr;
    auto bus = ui::gtk::GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(type, nullptr, &error));
    if (!bus) {
        VELMORA_LOG_DEBUG(LOG_TAG, "desktop settings are not followed: {}", error ? error->message : "no bus");
        g_clear_error(&error);
    }
    return bus;
}

}

// The portal's values: 1 is dark, 2 is light, and anything else, 0 included, means no preference.
std::optional<bool> dark_from_color_scheme(std::uint32_t value)
{
    if (value == 1)
        return true;
    if (value == 2)
        return false;
    return std::nullopt;
}

// Without a session bus the handle is still non-null, but changed is not called.
std::shared_ptr<void> watch_color_scheme(std::function<void(std::optional<bool> dark)> changed)
{
    auto watch = std::make_shared<Watch>();
    watch->on_scheme = std::move(changed);
    watch->bus = bus_of(G_BUS_TYPE_SESSION);
    if (!watch->bus)
        return handle_of(watch);
    // Subscribing before the first read means a change made in between is not missed. The signal
    // data is a plain pointer, since a strong reference there would keep the Watch, and with it
    // the subscription, alive for good.
    watch->subscription = g_dbus_connection_signal_subscribe(watch->bus.get(), PORTAL_NAME, PORTAL_SETTINGS, "SettingChanged",
        PORTAL_PATH, APPEARANCE, G_DBUS_SIGNAL_FLAGS_NONE, setting_changed, watch.get(), nullptr);
    read_scheme(watch, "ReadOne");
    return handle_of(watch);
}

// LC_MESSAGES wins over LANG wherever it stands in the list: "LANG=en_US.UTF-8" with
// "LC_MESSAGES=de_DE.UTF-8" gives "de_DE.UTF-8". A null list, or one with neither name, gives
// nullopt.
std::optional<std::string> locale_from_entries(char const* const* entries)
{
    std::optional<std::string> messages;
    std::optional<std::string> general;
    for (auto entry = entries; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // 12 is the length of "LC_MESSAGES=", as 5 is of "LANG=" below. Requiring more than that
        // skips empty values, so an empty LC_MESSAGES does not hide LANG.
        if (text.starts_with("LC_MESSAGES=") && text.size() > 12)
            messages = std::string(text.substr(12));
        else if (text.starts_with("LANG=") && text.size() > 5)
            general = std::string(text.substr(5));
    }
    return messages ? messages : general;
}

// Makes no first read, so the caller has to get the current locale in another way.
std::shared_ptr<void> watch_system_locale(std::function<void(std::string const& locale)> changed)
{
    auto watch = std::make_shared<Watch>();
    watch->on_locale = std::move(changed);
    watch->bus = bus_of(G_BUS_TYPE_SYSTEM);
    if (!watch->bus)
        return handle_of(watch);
    // PropertiesChanged carries the interface name as its first argument, so filtering on
    // LOCALE_NAME leaves out changes to other interfaces of the same object.
    watch->subscription = g_dbus_connection_signal_subscribe(watch->bus.get(), LOCALE_NAME, "org.freedesktop.DBus.Properties",
        "PropertiesChanged", LOCALE_PATH, LOCALE_NAME, G_DBUS_SIGNAL_FLAGS_NONE, locale_changed, watch.get(), nullptr);
    return handle_of(watch);
}

}
