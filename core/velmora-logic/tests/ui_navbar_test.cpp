// ny.navigationBar.update: which options are a patch, what a refused one tells the script, and
// what the member does before it reaches a page.

#include "fs_fixture.h"
#include "logic_fixture.h"
#include "page_chrome_api.h"

#include <velmora/logic/ny_api.h>
#include <velmora/logic/script_errors.h>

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

}
}
