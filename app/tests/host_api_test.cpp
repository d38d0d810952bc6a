// The host's own members as the control mini-app reaches them in the running program: base and
// application information, the service environment, display language and appearance, and launch
// at login written as an autostart entry in the user's configuration folder; the shell's opener
// putting another installed mini-app into the window and finding its handle again.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>

using namespace brevon_steps;
using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

// Each `run` is paired with the `outcome_is` after it, so every switch of launch at login is
// confirmed before the next one starts.
TEST(HostApi, TheControlAppReadsTheHostAndTurnsLaunchAtLoginOnAndOff)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-api");
    // The last switch leaves launch at login on, so there is an entry to find on disk once the run
    // is over. Going on, off and on again would also show a second entry left beside the first.
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("host"),
        outcome_is("linux,Brevon,0.30.0,app.brevon.home,Control,draft,prod,en-US,light,auto"),
        run("autostartOn"),
        outcome_is("true"),
        run("autostartOff"),
        outcome_is("false"),
        run("autostartOn"),
        outcome_is("true"),
    });
    // The `en-US` in the first outcome rests on these two variables; without them it would follow
    // the locale of the machine running the test.
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps, { "LANG=en_US.UTF-8", "LC_ALL=en_US.UTF-8" });

    auto const autostart = home.path() / "config" / "autostart";
    std::size_t entries = 0;
    std::error_code error;
    // With the error code passed in, a missing folder gives an empty range instead of an
    // exception: the count stays 0 and the expectation below reports it. Each comparison adds 0 or
    // 1.
    for (auto const& entry : std::filesystem::directory_iterator(autostart, error))
        entries += entry.path().extension() == ".desktop";
    EXPECT_EQ(entries, 1u);
}

TEST(HostApi, TheControlAppMeasuresAndClearsTheCachesPicturesItsWindowAndAsksForAHostUpdate)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-tools");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("hostTools"),
        outcome_is("number,true,true,freedBytes+skippedActivePaths+webview+failures,cleared,true"),
        run("hostUpdate"),
        outcome_is("hasUpdate:false"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

TEST(HostApi, TheControlAppShowsABannerAndSetsItsSidebarActionsStatusBarMenuAndName)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-host-shell");
    // The order matters: the banner must be up before its button can be clicked, and
    // `shellAndTray` must have set the sidebar and the menu before the steps use them. `picked`
    // comes last because it reports both choices, the sidebar's by its id `later`, not its label
    // `Later`.
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("banner"),
        { { "shown", "velmora-banner" }, { "expect", true } },
        { { "click", "open-inbox" } },
        outcome_is("ok:open-inbox"),
        { { "shown", "velmora-banner" }, { "expect", false } },
        run("shellAndTray"),
        outcome_is("set"),
        { { "sidebar actions", { "inbox:Inbox", "later:Later" } } },
        { { "sidebar activate", "later" } },
        { { "tray menu click", 2 } },
        run("picked"),
        outcome_is("sidebar:later,tray:preferences"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

TEST(HostApi, TheControlAppOpensAnotherMiniAppInTheWindowAndHoldsItsHandle)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-shell-open-app");
    // Installed before the program starts, under the same home folder the run is given, so that
    // `openApp` has a second app to open.
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("openApp"),
        page_is("second"),
        run("back"),
        page_is("first"),
        run("openedApp"),
        outcome_is("E_INVALID_ARG edge is only valid when the app opens as an aside,app,true,true,true,true"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

// The desktop's locale as the running application follows it: a change the system's locale
// service announces reaches the core, whose display language follows the system's.
namespace {

// The system's locale service on a bus of the test's own: it owns its name and announces a
// new locale when asked.
class SystemLocaleService {
public:
    // The message bus flag makes GDBus say Hello and get a unique name, without which the bus
    // would not answer a name request. No error is collected: a failed connection leaves `m_bus`
    // null and `owned()` false.
    explicit SystemLocaleService(std::string const& address)
        : m_bus(g_dbus_connection_new_for_address_sync(address.c_str(),
              GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
              nullptr, nullptr, nullptr))
    {
        if (!m_bus)
            return;
        // With flags 0, a name that already has an owner puts this caller in the queue instead of
        // failing, so getting a reply is not proof of ownership.
        GVariant* reply = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.locale1", 0u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
            10000, nullptr, nullptr);
        if (reply) {
            guint32 result = 0;
            g_variant_get(reply, "(u)", &result);
            // 1 is the bus's answer for primary owner; 2, waiting in the queue, leaves `m_owned`
            // false.
            m_owned = result == 1;
            g_variant_unref(reply);
        }
    }
    ~SystemLocaleService()
    {
        if (m_bus)
            g_object_unref(m_bus);
    }
    // A copy would hold the same pointer without a reference of its own, and the two destructors
    // would release it twice.
    SystemLocaleService(SystemLocaleService const&) = delete;
    SystemLocaleService& operator=(SystemLocaleService const&) = delete;

    bool owned() const { return m_owned; }
    // Needs a live connection, so check `owned()` first. `entry` is a whole assignment such as
    // `LANG=de_DE.UTF-8`.
    void announce(char const* entry) const
    {
        // The closing null marks the end of the list, as the length of -1 below requires.
        char const* entries[] = { entry, nullptr };
        GVariantBuilder changed;
        g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&changed, "{sv}", "Locale", g_variant_new_strv(entries, -1));
        char const* none[] = { nullptr };
        // A null destination broadcasts the signal to whoever subscribed. Building the message
        // consumes `changed`, so the builder needs no clearing; `none` is the empty list of
        // invalidated properties.
        g_dbus_connection_emit_signal(m_bus, nullptr, "/org/freedesktop/locale1", "org.freedesktop.DBus.Properties",
            "PropertiesChanged", g_variant_new("(sa{sv}^as)", "org.freedesktop.locale1", &changed, none), nullptr);
        // Emitting only queues the signal; the flush returns once it has been written out, so the
        // caller's wait starts after the announcement has left.
        g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    }

private:
    GDBusConnection* m_bus;
    bool m_owned = false;
};

}

TEST(HostLocale, TheSystemsNewLocaleReachesTheCoresDisplayLanguage)
{
    SessionBus bus;
    // A second private bus stands in for the system bus, so the machine's own locale service takes
    // no part.
    SessionBus system;
    ASSERT_TRUE(bus.ok() && system.ok());
    SystemLocaleService locale(system.address());
    ASSERT_TRUE(locale.owned());
    TempDir home("brevon-host-locale");
    auto const steps_file = home.path() / "steps.json";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program starts.
    std::ofstream(steps_file) << nlohmann::json::array({
        page_is("first"),
        run("languageGerman"),
        outcome_is("german"),
    }).dump();
    // The program starts in English: LANG carries the locale, and LC_ALL and LC_MESSAGES, which
    // would take precedence over it, are blanked.
    auto brevon = Child::spawn({ BREVON_BIN }, brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string(),
        "DBUS_SYSTEM_BUS_ADDRESS=" + system.address(), "LANG=en_US.UTF-8", "LC_ALL=", "LC_MESSAGES=",
        std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE }));
    ASSERT_TRUE(brevon.wait_for_output("UI step 0 done", std::chrono::seconds(60))) << brevon.output;
    // Announced until the application heard it: its watch of the service may still be on its
    // way to the bus when the page first shows.
    bool heard = false;
    // At most 150 rounds of 200 ms, about 30 seconds, and fewer if a step fails. Step 2 is
    // `outcome_is("german")`, counting from 0, so its completion means the new language arrived.
    for (int i = 0; i < 150 && !heard && failed_step(brevon.output).empty(); ++i) {
        locale.announce("LANG=de_DE.UTF-8");
        heard = brevon.wait_for_output("UI step 2 done", std::chrono::milliseconds(200));
    }
    // Not an assertion, so that the line below still runs when the language never came.
    EXPECT_TRUE(heard) << brevon.output;
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(60));
}
