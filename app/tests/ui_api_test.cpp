// The mini-app window as a user and a mini-app's logic drive it: the logic opens a second
// page, the header's back button and Backspace return, a toast the logic shows appears over
// the window and goes after its duration, and the dialogs and sheets it asks for answer what
// the user clicked; its logic reaches the desktop's clipboard, the screen and the network, hears
// the keys pressed on its page, shares through the sharing chooser, and reaches Wi-Fi and
// location as far as the desktop's services let it.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/fake_network_manager.h>
#include <velmora/testing/temp_dir.h>

using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

TEST(MiniAppWindow, RoutingBackAndToastsReachTheWindowAndThePage)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-api");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "click", "velmora-back" } },
        page_is("first"),
        run("open"),
        page_is("second"),
        { { "key", "backspace" } },
        page_is("first"),
        run("toast"),
        { { "toast", "Saved" } },
        outcome_is("dismiss"),
        { { "toast", nullptr } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppWindow, DialogsAndSheetsAnswerTheButtonTheUserClicked)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-dialogs");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("modal"),
        { { "dialog", "Delete" } },
        outcome_is("ok"),
        run("modal"),
        { { "dialog", "Keep" } },
        outcome_is("canceled"),
        run("sheet"),
        { { "dialog", "Move" } },
        outcome_is("ok:move"),
        run("sheet"),
        { { "dialog", "Cancel" } },
        outcome_is("canceled"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppWindow, TheLogicRetitlesAndRecoloursTheHeader)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-header");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("bar"),
        outcome_is("updated"),
        { { "header", "Inbox #204080" } },
        run("barReset"),
        outcome_is("reset"),
        { { "header", "Brevon #FFFFFF" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppWindow, AMoreActionTheLogicSetReachesItsOnClick)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-more");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("menu"),
        outcome_is("set"),
        { { "click", "velmora-more" } },
        { { "menu item", "Star" } },
        { { "toast", "Starred" } },
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppDevice, TheLogicReachesTheClipboardTheScreenAndTheNetwork)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-device");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("clipboard"),
        outcome_is("ok:from the logic:text"),
        run("device"),
        // The Xvfb screen of the gui runs, at scale 1.
        outcome_is("1280x1024@1,string,true,boolean,boolean,E_NOT_SUPPORTED,landscape"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps);
}

TEST(MiniAppDevice, KeysSharingWifiAndLocationReachTheLogic)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-ui-device-services");
    // The test's bus stands in for the system bus: a network manager with two networks, and no
    // location service, so location is off and reading Wi-Fi names is refused.
    velmora::testing::FakeNetworkManager manager(bus.address(), {
        { .ssid = "Office", .bssid = "a4:2b:b0:12:34:56", .strength = 80, .secure = true, .key = "hunter22" },
        { .ssid = "Cafe", .bssid = "a4:2b:b0:00:00:02", .strength = 40 },
    });
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        run("keys"),
        outcome_is("listening"),
        { { "key", "tab" } },
        run("keysSeen"),
        outcome_is("down:Tab,up:Tab"),
        run("share"),
        { { "dialog", "Copy" } },
        outcome_is("completed:Hello|World"),
        run("shareDismissed"),
        { { "dialog", "Cancel" } },
        outcome_is("dismissed"),
        run("services"),
        outcome_is("12006,Office/true+Cafe/false,12006,4001"),
    });
    run_brevon_steps(bus, home.path(), BREVON_UI_FIXTURE, steps, { "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address() });
}
