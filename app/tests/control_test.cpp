// The control channel's in-process road in the running program: requests dispatched as the
// agent tools dispatch them reach the application commands, which list, report and capture the
// real windows, and the mini-app commands, which inspect, operate and navigate the pages of the
// app the window shows.

#include "brevon_env.h"
#include "status_watcher.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <fstream>
#include <string_view>

using namespace brevon_steps;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

TEST(Control, InProcessRequestsReachTheApplicationCommands)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-control");
    auto control = [](std::string method, std::string contains, nlohmann::json params = nullptr) {
        nlohmann::json step { { "control", method }, { "contains", contains } };
        if (!params.is_null())
            step["params"] = params;
        return step;
    };
    nlohmann::json const steps = nlohmann::json::array({
        page_is("first"),
        control("echo", R"("result":[1,"two"])", nlohmann::json::parse(R"([1,"two"])")),
        control("app.windows", R"("focused":true,"main":true,"visible":true)"),
        control("app.doctor", R"("platform":"linux")"),
        control("app.screenshot", R"("format":"png")"),
        control("app.mouse", R"("error":{"code":"request_failed","message":"missing args for app.mouse"})"),
        control("desktop.click", R"("error":{"code":"unknown_method")"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}

TEST(Control, InProcessRequestsOpenInspectOperateAndNavigateTheShownMiniApp)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-control-nyapp");
    auto control = [](std::string method, std::string contains, nlohmann::json params = nullptr) {
        nlohmann::json step { { "control", method }, { "contains", contains } };
        if (!params.is_null())
            step["params"] = params;
        return step;
    };
    nlohmann::json const steps = nlohmann::json::array({
        control("nyapp.page.wait", R"("state":"ready","selector":null,"page":{)"),
        control("nyapp.current", R"("path":"pages/first/index.html")"),
        control("nyapp.list", R"("status":"opened","current":true,"page":"pages/first/index.html","pages_count":3})"),
        control("nyapp.page.list", R"("pages_count":3,"opened_pages_count":1,)", { { "appid", "current" } }),
        control("nyapp.page.eval", R"("result":{"value":"Tabs"})", { { "js", "return document.title" } }),
        control("nyapp.page.query", R"("exists":true,"index":0,"count":1,"tag":"p")", { { "selector", "#page" } }),
        control("nyapp.page.click", R"("ok":true,"action":"click","page":{)", { { "selector", "#page" } }),
        control("nyapp.page.wait", R"("message":"timed out after 100ms waiting for page )",
            { { "selector", "#absent" }, { "state", "attached" }, { "timeout_ms", 100 } }),
        control("nyapp.nav.redirect", R"("message":"redirectTo cannot navigate to a tabBar page")", { { "page", "second" } }),
        control("nyapp.nav.switch_tab", R"("path":"pages/second/index.html")", { { "page", " second " } }),
        control("nyapp.page.eval", R"("result":{"value":"second"})", { { "js", "return document.getElementById('page').textContent" } }),
        control("nyapp.nav.relaunch", R"("name":"third","path":"pages/third/index.html","query":{"id":"7"},"current":true,"in_stack":true)",
            { { "page", "third" }, { "query", { { "id", 7 } } } }),
        control("nyapp.nav.to", R"x("message":"unknown page name: pages/first/index.html (this session knows: first, second, third)")x",
            { { "page", "pages/first/index.html" } }),
        control("nyapp.page.back", R"("ok":true,"action":"back","page":{)"),
        control("nyapp.page.screenshot", R"("target":"page","kind":"screenshot","coordinate_space":"css_pixels","format":"png","width":)"),
        control("nyapp.info", R"("release_type":)", { { "appid", " CURRENT " } }),
        control("nyapp.eval", R"("result":{"value":{"sum":3}})", { "current", "({ sum: 1 + 2 })" }),
        control("nyapp.pages", R"({"name":"third","path":"pages/third/index.html","current":true,"in_stack":true})", { "current" }),
        control("nyapp.open", R"("path":"pages/first/index.html","page":{)", { { "appid", "app.brevon.tabs" }, { "path", "pages/first/index.html" } }),
        control("nyapp.current", R"("path":"pages/first/index.html")"),
        // A restart reloads the open app's page and answers once the page is ready again.
        control("nyapp.restart", R"("ok":true,"action":"restart","appid":"app.brevon.tabs","page":{)",
            { { "appid", "app.brevon.tabs" } }),
        control("nyapp.page.eval", R"("result":{"value":"Tabs"})", { { "js", "return document.title" } }),
    });
    run_brevon_steps(bus, home.path(), BREVON_CHROME_FIXTURE, steps);
}

// The control app leaving as the only app does not stay on screen under its ended session (the
// shell used to open it again as the next app of the stack, and every page call then failed):
// the shell window closes, and with no status-bar item that could bring it back the application
// ends, as it does when any other app leaves alone.
TEST(Control, TheControlAppLeavingAloneClosesTheShellWindowAndEndsTheApplication)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-control-leave");
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("first"), run("leaveApp") }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(), { std::string("VELMORA_NYAPP_PATH=") + BREVON_CONTROL_FIXTURE, "BREVON_UI_STEPS=" + steps_file.string() }));
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(60)), 0) << "the application went on with no window\n" << brevon.output;
    EXPECT_EQ(failed_step(brevon.output), "") << brevon.output;
}

// With a status-bar item the window only hides: the item can bring it back, so the application
// keeps running.
TEST(Control, WithAStatusItemTheControlAppLeavingAloneOnlyHidesTheShellWindow)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    FakeWatcher watcher(bus.env().substr(std::string_view("DBUS_SESSION_BUS_ADDRESS=").size()));
    ASSERT_TRUE(watcher.owned());
    TempDir home("brevon-control-leave-status");
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE,
        nlohmann::json::array({
            page_is("first"),
            { { "status_item", true } },
            run("leaveApp"),
            { { "control", "app.windows" }, { "contains", R"("visible":false)" } },
        }));
}
