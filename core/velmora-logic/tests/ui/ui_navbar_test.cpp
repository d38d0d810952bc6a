// ny.navigationBar.update: which options are a patch, what a refused one tells the script, and
// what the member does before it reaches a page.

#include "fs_fixture.h"
#include "logic_fixture.h"
#include "ui/page_chrome_api.h"

#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/ny/ny_api.h>
#include <velmora/nyapp/manager/page_instance.h>
#include <velmora/nyapp/package/tab_bar.h>
#include <velmora/testing/nyapp_manager_doubles.h>

#include <fmt/format.h>

namespace velmora::logic::testing {
namespace {

using nyapp::NyAppSessionClass;

// "ok" for a patch, else the detail the script is given (business code 1002).
std::string read(std::string_view options)
{
    auto patch = detail::read_navigation_bar_patch(options);
    if (patch)
        return "ok";
    auto const& data = patch.error().data;
    EXPECT_TRUE(data && data->value("bizCode", 0) == 1002) << options;
    return data ? data->value("detail", "") : patch.error().message;
}

TEST(NavigationBarPatch, OptionsAreReadAsAPatchWithTheColourRules)
{
    struct Case {
        std::string_view options;
        std::string_view outcome; // "ok", or text the detail contains
    };
    Case const cases[] = {
        { "{}", "ok" },
        { R"({"title":""})", "ok" },
        { R"({"title":null,"homeButton":"hidden"})", "ok" },
        { R"({"homeButton":"auto","style":null})", "ok" },
        { R"({"style":{"backgroundColor":"  #12abEF  ","dividerColor":"#00000080","foregroundColor":null}})", "ok" },
        // A translucent bar colour is a valid colour; the commit refuses it, naming the key.
        { R"({"style":{"backgroundColor":"#11223380"}})", "ok" },
        { R"(["Inbox","auto",{"dividerColor":"#FFFFFF"}])", "ok" },
        { R"(["Inbox"])", "ok" },
        { R"(["Inbox","auto",null,1])", "navigationBar: " },
        { R"({"titel":"Inbox"})", "titel" },
        { R"({"homeButton":null})", "navigationBar: " },
        { R"({"homeButton":true})", "navigationBar: " },
        { R"({"style":{"backgroundColor":"123456"}})", "expected #RRGGBB or #RRGGBBAA" },
        { R"({"style":{"backgroundColor":"#123"}})", "expected #RRGGBB or #RRGGBBAA" },
        { R"({"style":{"foregroundColor":"#12345G"}})", "expected hexadecimal #RRGGBB" },
        { R"({"style":{"dividerColor":"#1234567G"}})", "expected hexadecimal #RRGGBBAA" },
        { R"({"style":{"dividerColor":255}})", "navigationBar: " },
        { R"({"style":{"shadow":"#000000"}})", "shadow" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.options);
        auto outcome = read(c.options);
        if (c.outcome == "ok")
            EXPECT_EQ(outcome, "ok");
        else
            EXPECT_TRUE(outcome.starts_with("navigationBar: ") && outcome.find(c.outcome) != std::string::npos) << outcome;
    }
}

class NavigationBarUpdate : public LogicScriptTest {
protected:
    // [kind, business code, detail] of the member's rejection, or "resolved".
    json::Value outcome(std::string_view call)
    {
        EXPECT_TRUE(m_context->evaluate(fmt::format(
            "globalThis.outcome = undefined; {}.then(() => {{ outcome = 'resolved'; }}, "
            "(e) => {{ outcome = [e.code, e.data ? e.data.bizCode : null, e.data ? e.data.detail : null]; }});",
            call)));
        EXPECT_TRUE(run_until_true("outcome !== undefined"));
        return eval("outcome");
    }
};

TEST_F(NavigationBarUpdate, OptionsAreReadBeforeTheAppIsLookedFor)
{
    auto info = app_info(NyAppSessionClass::Standard);
    auto closed = std::make_shared<bool>(false);
    info.current_app = [closed](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
        if (*closed)
            return std::unexpected(i18n::plain_error(i18n::E_ABORT, "NyApp session has been terminated"));
        return std::shared_ptr<nyapp::NyApp>();
    };
    ASSERT_TRUE(install_ny_api(*m_context, std::move(info)));
    *closed = true;
    for (auto argument : { "'Inbox'", "5", "null" })
        EXPECT_EQ(eval(fmt::format(
                      "(() => {{ try {{ ny.navigationBar.update({}); return 'returned'; }} catch (e) {{ return [e.code, e.message]; }} }})()",
                      argument)),
            (json::Value { "E_TYPE", "Not JS Object" }))
            << argument;
    EXPECT_EQ(outcome("ny.navigationBar.update({ style: { backgroundColor: 'red' } })"),
        (json::Value { "E_INVALID_ARG", 1002, "navigationBar: expected #RRGGBB or #RRGGBBAA" }));
    // A member whose value is undefined is left out, as JSON leaves it out.
    EXPECT_EQ(outcome("ny.navigationBar.update({ title: 'Inbox', homeButton: undefined })"),
        json::Value::parse(R"(["E_ABORT", null, null])"));
}

// A tab bar commit that cannot start is the app's state, not a missing resource: the same
// answer as for the navigation bar, with the display text of the app's error.
using ChromeCommit = MiniAppFilesTest;

TEST_F(ChromeCommit, WithoutAPageTheTabBarUpdateAnswersTheAppsState)
{
    EXPECT_EQ(run("return await ny.tabBar.update({ visibility: 'hidden' });"), failure("E_INVALID_STATE", 4000, "active page not found"));
}

// With a page shown, an app that declares no tab bar answers with its state for any patch, and
// a refused item reaches the script as the app's invalid parameter, its display text whole.
TEST_F(ChromeCommit, RefusedTabBarUpdatesAnswerWithTheAppsDisplayText)
{
    {
        // The app's page on top of its stack, loaded and ready, as far as a chrome commit looks
        // at it; its calls go to a log that outlives the app's state.
        static nyapp::testing::CallLog calls;
        auto page = std::make_shared<nyapp::testing::FakePage>(calls,
            nyapp::PageInstance::Identity { "top", m_app->appid(), "pages/home/index", "tag-top" });
        page->loaded = true;
        page->ready = true;
        auto guard = m_app->lock_state();
        std::lock_guard pages(guard.state.page_instances.mutex);
        std::lock_guard stack(guard.state.page_stack.mutex);
        guard.state.page_instances.value["top"] = std::move(page);
        guard.state.page_stack.value.push_back("top");
    }
    struct Case {
        std::string_view options;
        json::Value outcome;
    };
    Case const undeclared[] = {
        { "{ visibility: 'hidden' }", failure("E_INVALID_STATE", 4000, "declared tabbar not found") },
        { "{}", failure("E_INVALID_STATE", 4000, "declared tabbar not found") },
    };
    for (auto const& c : undeclared) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(run(fmt::format("return await ny.tabBar.update({});", c.options)), c.outcome);
    }

    {
        nyapp::TabBar bar;
        bar.items.resize(2);
        bar.items[0].page_path = "pages/home/index";
        bar.items[1].page_path = "pages/list/index";
        m_app->lock_state().state.tab_bar = std::move(bar);
    }
    Case const refused[] = {
        { "{ items: [{ index: 7 }] }", failure("E_INVALID_ARG", 1002, "Invalid parameter: tabBar.items[0].index: index 7 is out of range") },
        { "{ items: [{ index: 1 }, { index: 1, badge: 'x' }] }",
            failure("E_INVALID_ARG", 1002, "Invalid parameter: tabBar.items[1].index: duplicate index 1") },
        { "{ items: [{ index: 0, badge: '3', redDot: true }] }",
            failure("E_INVALID_ARG", 1002, "Invalid parameter: tabBar.items[0]: badge and redDot true are mutually exclusive") },
        { "{ items: [{ index: 0, iconPath: '../icon.png' }] }",
            failure("E_INVALID_ARG", 1002, "Invalid parameter: tabBar.items[0].iconPath: directory traversal not allowed") },
    };
    for (auto const& c : refused) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(run(fmt::format("return await ny.tabBar.update({});", c.options)), c.outcome);
    }
}

}
}
