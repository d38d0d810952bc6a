// The desktop preferences the application follows, against a settings portal and a locale
// service played on a private bus: the colour scheme (read once, then followed, with GTK's own
// setting as the fall-back) and the system locale.

#include "gtk/desktop/services/desktop_settings.h"
#include "gtk/nyapp/nyapp_context.h"

#include <velmora/platform/ui_callbacks.h>
#include <velmora/testing/child_process.h>
#include <velmora/ui/gtk/app/gtk_ui.h>

#include <gio/gio.h>
#include <velmora/testing/main_loop.h>

#include "process_bus.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace velmora::ui {
namespace {

using velmora::testing::pump_until;

using velmora::testing::process_bus;

// Registered once for the executable (this file and the notification test use it).
[[maybe_unused]] ::testing::Environment* const BUS_ENVIRONMENT
    = ::testing::AddGlobalTestEnvironment(new velmora::testing::ProcessBusEnvironment);

// The "^as" format reads strings up to a null pointer, so this lone null makes the empty list of
// invalidated names that PropertiesChanged ends with.
char const* const NO_NAMES[] = { nullptr };

// GDBus calls the handler only for methods declared here, with these argument types, so both reads
// are declared even for the old portal, and method_call itself turns ReadOne away. SettingChanged
// needs no entry, since emitting a signal does not consult this description.
constexpr char const* SETTINGS_XML = R"(<node>
  <interface name="org.freedesktop.portal.Settings">
    <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
  </interface>
</node>)";

// The desktop's side on its own connection: the settings portal, which answers the colour
// scheme it holds (an old portal knows only the general read), and the locale service.
class Desktop {
public:
    // This is a connection of its own, not the shared one that g_bus_get_sync hands out, so
    // closing it ends this desktop alone. MESSAGE_BUS_CONNECTION makes it greet the bus and get a
    // unique name, without which it could not own names. A failed connection leaves m_bus null,
    // which ok() reports.
    explicit Desktop(std::string const& address)
    {
        m_bus = g_dbus_connection_new_for_address_sync(address.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Desktop()
    {
        // Zero means that serve_portal was never called or that its registration failed. The
        // registration carries this object as its data, so it must end before the object does.
        if (m_object)
            g_dbus_connection_unregister_object(m_bus, m_object);
        // The bus outlives the test: its names go with it, before the next test asks for them.
        if (m_bus) {
            // Closing explicitly makes the bus drop the names now, whereas an unref alone leaves
            // that to whoever holds the last reference.
            g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
            g_object_unref(m_bus);
        }
    }
    bool ok() const { return m_bus != nullptr; }

    // Asks the bus for a name and waits up to 2000 ms for its reply. The ASSERT returns from this
    // helper only, so a caller goes on after a failure, with the test already marked as failed.
    void own(char const* name)
    {
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
            nullptr, nullptr);
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }

    // The state and the object are in place before the name is asked for, so a client that finds
    // the name also finds something that answers. Calls are handled in the main context of the
    // registering thread, so the portal answers only while the test pumps its loop; a blocking
    // read from that same thread would wait in vain.
    void serve_portal(std::uint32_t scheme, bool old)
    {
        m_scheme = scheme;
        m_old = old;
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(SETTINGS_XML, nullptr);
        static GDBusInterfaceVTable const vtable { &Desktop::method_call, nullptr, nullptr, {} };
        m_object = g_dbus_connection_register_object(
            m_bus, "/org/freedesktop/portal/desktop", node->interfaces[0], &vtable, this, nullptr, nullptr);
        // The registration keeps its own reference to the interface description, so the parsed
        // node can go.
        g_dbus_node_info_unref(node);
        own("org.freedesktop.portal.Desktop");
    }

    // Broadcasts the signal only. m_scheme stays as serve_portal set it, so a read made after a
    // change still answers the first scheme.
    void change_scheme(char const* ns, std::uint32_t scheme)
    {
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
            "SettingChanged", g_variant_new("(ssv)", ns, "color-scheme", g_variant_new_uint32(scheme)), nullptr);
    }

    // The entries are taken by value because the closing null is appended to them;
    // g_variant_new_strv with a length of -1 counts up to that null.
    void change_locale(std::vector<char const*> entries)
    {
        entries.push_back(nullptr);
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Locale", g_variant_new_strv(entries.data(), -1));
        // Passing the builder for "a{sv}" ends and clears it, so it needs no cleanup of its own.
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/locale1", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}^as)", "org.freedesktop.locale1", &changed, NO_NAMES), nullptr);
    }

private:
    // GDBus takes a plain function, so the Desktop comes back through the data pointer given at
    // registration. The namespace and key asked for are ignored: any read gets the one scheme
    // held.
    static void method_call(GDBusConnection*, char const*, char const*, char const*, char const* method, GVariant*,
        GDBusMethodInvocation* invocation, gpointer data)
    {
        auto& self = *static_cast<Desktop*>(data);
        GVariant* value = g_variant_new_uint32(self.m_scheme);
        // UnknownMethod is what a client gets from a portal without ReadOne, and so its cue to try
        // Read.
        if (std::string_view(method) == "ReadOne" && self.m_old)
            return g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "old portal");
        // Read wraps the value once more than ReadOne does. For scheme 1, ReadOne answers a
        // variant holding 1, while Read answers a variant holding a variant holding 1, so a reader
        // has to unwrap twice.
        if (std::string_view(method) == "Read")
            value = g_variant_new_variant(value);
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
    }

    GDBusConnection* m_bus = nullptr;
    guint m_object = 0;
    std::uint32_t m_scheme = 0;
    bool m_old = false;
};

// Each test gets a fresh Desktop on the one bus that the whole process shares. A watch is a local
// of the test body, so it is released before the fixture takes the Desktop down.
class DesktopSettingsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The application's own bus connections are made on first use, on this bus.
        ASSERT_TRUE(bus.ok());
        desktop = std::make_unique<Desktop>(bus.address());
        ASSERT_TRUE(desktop->ok());
    }

    SessionBus& bus = process_bus();
    std::unique_ptr<Desktop> desktop;
};

// Follows the three values through: 1 is heard as true (dark), 2 as false (light) and 0 as no
// preference.
TEST_F(DesktopSettingsTest, TheColourSchemeIsReadThenFollowed)
{
    desktop->serve_portal(1, false);
    std::vector<std::optional<bool>> heard;
    auto watch = desktop::watch_color_scheme([&](std::optional<bool> dark) { heard.push_back(dark); });
    ASSERT_TRUE(pump_until([&] { return heard.size() == 1; }, std::chrono::seconds(60)));
    EXPECT_EQ(heard.back(), true);

    // Both signals carry 2 and the foreign one goes first. Were it let through, there would be two
    // entries of false, and the third entry, checked below, would be false instead of empty.
    desktop->change_scheme("org.gnome.desktop.interface", 2);
    desktop->change_scheme("org.freedesktop.appearance", 2);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(heard.back(), false) << "another namespace's change is not the colour scheme";
    desktop->change_scheme("org.freedesktop.appearance", 0);
    ASSERT_TRUE(pump_until([&] { return heard.size() == 3; }, std::chrono::seconds(60)));
    EXPECT_EQ(heard.back(), std::nullopt);

    // A watch still held hears the next change; the released one does not.
    std::vector<std::optional<bool>> later;
    auto other = desktop::watch_color_scheme([&](std::optional<bool> dark) { later.push_back(dark); });
    ASSERT_TRUE(pump_until([&] { return later.size() == 1; }, std::chrono::seconds(60)));
    watch.reset();
    // Once the second watch has heard this change, the signal has been delivered, so the first
    // list staying at three means silence and not a signal still on its way.
    desktop->change_scheme("org.freedesktop.appearance", 1);
    ASSERT_TRUE(pump_until([&] { return later.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(heard.size(), 3u) << "nothing is heard once the watch is released";
}

TEST_F(DesktopSettingsTest, AnOlderPortalIsReadThroughItsGeneralRead)
{
    // ReadOne fails here, so the scheme can only come from Read. The exact list of one true also
    // shows that the failed attempt is not reported as a value first.
    desktop->serve_portal(1, true);
    std::vector<std::optional<bool>> heard;
    auto watch = desktop::watch_color_scheme([&](std::optional<bool> dark) { heard.push_back(dark); });
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(heard, (std::vector<std::optional<bool>> { true }));
}

TEST_F(DesktopSettingsTest, TheUserInterfaceFollowsThePortalUnlessPinned)
{
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    GtkSettings* settings = gtk_settings_get_default();
    // GtkSettings is one object for the whole process, so the test sets a known start; this FALSE
    // is also the value that the last step expects back.
    g_object_set(settings, "gtk-application-prefer-dark-theme", FALSE, nullptr);
    auto prefers_dark = [&] {
        gboolean dark = FALSE;
        g_object_get(settings, "gtk-application-prefer-dark-theme", &dark, nullptr);
        return dark != FALSE;
    };
    desktop->serve_portal(1, false);
    auto ui = make_gtk_ui();
    ASSERT_TRUE(pump_until([&] { return ui->host_appearance_dark(); }, std::chrono::seconds(10))) << "the portal's dark scheme";
    EXPECT_TRUE(prefers_dark()) << "the application draws as the desktop asks";

    // Mode 1 pins light and mode 0 follows the desktop. The checks after the pin do not pump, so
    // it has to take effect within the call.
    ui->set_host_color_mode(1);
    EXPECT_FALSE(prefers_dark());
    EXPECT_FALSE(ui->host_appearance_dark()) << "the pin is the answer";
    EXPECT_FALSE(velmora::ui::nyapp::nyapp_context().appearance->host_is_dark()) << "the appearance registry holds the pin";
    // The last change is dark, the opposite of the pin, so a change that got past the pin would
    // show.
    desktop->change_scheme("org.freedesktop.appearance", 2);
    desktop->change_scheme("org.freedesktop.appearance", 1);
    std::vector<std::optional<bool>> heard;
    // This watch serves as a wait: the pin is checked only after dark has been heard, since
    // checking at once would pass before the changes had arrived.
    auto watch = desktop::watch_color_scheme([&](std::optional<bool> dark) { heard.push_back(dark); });
    ASSERT_TRUE(pump_until([&] { return !heard.empty() && heard.back() == true; }, std::chrono::seconds(60)));
    EXPECT_FALSE(ui->host_appearance_dark()) << "pinned light whatever the desktop says";
    EXPECT_FALSE(prefers_dark()) << "pinned light whatever the desktop says";
    ui->set_host_color_mode(0);
    EXPECT_TRUE(pump_until([&] { return ui->host_appearance_dark() && prefers_dark(); }, std::chrono::seconds(60)))
        << "following the desktop again";

    desktop->change_scheme("org.freedesktop.appearance", 0);
    ASSERT_TRUE(pump_until([&] { return !prefers_dark(); }, std::chrono::seconds(10))) << "no preference: GTK's own setting as it was";
}

TEST_F(DesktopSettingsTest, LocaleChangesAreReported)
{
    desktop->own("org.freedesktop.locale1");
    std::vector<std::string> heard;
    auto watch = desktop::watch_system_locale([&](std::string const& locale) { heard.push_back(locale); });
    // The bus handles one connection's messages in order: once this answer is back, the
    // watch's subscription is in place before the service announces anything.
    GError* error = nullptr;
    // The shared system connection is asked for, since the order of messages holds only within one
    // connection. GetId is merely a cheap call with an answer to wait for.
    GDBusConnection* system = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    ASSERT_NE(system, nullptr) << (error ? error->message : "no error given");
    GVariant* id = g_dbus_connection_call_sync(system, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_NE(id, nullptr);
    g_variant_unref(id);
    g_object_unref(system);
    desktop->change_locale({ "LANG=de_DE.UTF-8" });
    // LANG is unchanged here, so hearing fr_FR.UTF-8 shows that LC_MESSAGES decides, even when it
    // comes after LANG.
    desktop->change_locale({ "LANG=de_DE.UTF-8", "LC_MESSAGES=fr_FR.UTF-8" });
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(heard, (std::vector<std::string> { "de_DE.UTF-8", "fr_FR.UTF-8" }));
}

// The entries go in as a null-terminated array, so each case ends with nullptr. LC_MESSAGES wins
// here from the first place and in the test above from the second, so position does not matter. An
// empty "LANG=" counts as not set, and LC_TIME alone gives no locale.
TEST(DesktopLocale, TheMessagesLocaleWinsOverTheGeneralOne)
{
    struct Case {
        std::vector<char const*> entries;
        std::optional<std::string> locale;
    };
    std::vector<Case> cases {
        { { "LANG=en_GB.UTF-8", nullptr }, "en_GB.UTF-8" },
        { { "LC_MESSAGES=pt_BR.UTF-8", "LANG=en_GB.UTF-8", nullptr }, "pt_BR.UTF-8" },
        { { "LC_TIME=de_DE.UTF-8", "LANG=", nullptr }, std::nullopt },
        { { nullptr }, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(desktop::locale_from_entries(c.entries.data()), c.locale);
}

}
}
