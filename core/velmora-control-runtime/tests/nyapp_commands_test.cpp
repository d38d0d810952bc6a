// The mini-app, page, navigation and runner methods before any mini-app runs: what they read
// from their params, and what they answer when nothing is there to act on.

#include "devtool.h"

#include <velmora/control_runtime/dispatch.h>
#include <velmora/control_runtime/framework_routes.h>

#include <gtest/gtest.h>

namespace velmora::control_runtime {
namespace {

Routes framework_routes()
{
    Routes routes;
    routes.nyapp_nav = nyapp_nav::handle_nyapp_nav_command;
    routes.nyapp_page = nyapp_page::handle_nyapp_page_command_impl;
    routes.runner = runner::handle_runner_command;
    routes.nyapp = nyapp::handle_nyapp_command_impl;
    return routes;
}

ControlResponse call(std::string method, std::optional<std::string> params)
{
    ControlRequest request;
    request.id = "t";
    request.method = std::move(method);
    if (params)
        request.params = OptionalValue(Value::parse(*params));
    return dispatch(std::move(request), framework_routes());
}

TEST(NyAppCommands, ParamsThatDoNotFitTheRecordAreRefusedBeforeAnythingIsLookedUp)
{
    struct Case {
        std::string method;
        std::optional<std::string> params;
        std::string message;
    };
    Case const cases[] = {
        { "nyapp.page.click", std::nullopt, "invalid args for nyapp.page.click: missing field `selector`" },
        { "nyapp.page.type", R"({"selector":"a"})", "invalid args for nyapp.page.type: missing field `text`" },
        { "nyapp.page.type", "{}", "invalid args for nyapp.page.type: missing field `selector`" },
        { "nyapp.page.click", R"(["app"])",
            "invalid args for nyapp.page.click: invalid length 2, expected struct SelectorActionArgs with 4 elements" },
        { "nyapp.page.click", R"(["a",null,"b",0,1])",
            "invalid args for nyapp.page.click: invalid length 5, expected fewer elements in array" },
        { "nyapp.page.query", R"("text")", "invalid args for nyapp.page.query: invalid type: string \"text\", expected struct QueryArgs" },
        { "nyapp.page.wait", R"({"index":-1})", "invalid args for nyapp.page.wait: invalid value: integer `-1`, expected usize" },
        { "nyapp.page.wait", R"({"index":1.5})", "invalid args for nyapp.page.wait: invalid type: floating point `1.5`, expected usize" },
        { "nyapp.page.query", R"({"selector":"a","all":null})", "invalid args for nyapp.page.query: invalid type: null, expected a boolean" },
        { "nyapp.page.eval", R"({"js":null})", "invalid args for nyapp.page.eval: invalid type: null, expected a string" },
        { "nyapp.page.wait", R"({"state":"Ready"})",
            "invalid args for nyapp.page.wait: unknown variant `Ready`, expected one of `ready`, `attached`, `detached`, `visible`, "
            "`hidden`, `enabled`, `editable`" },
        { "nyapp.page.wait", R"({"state":7,"colour":"red"})",
            "invalid args for nyapp.page.wait: invalid type: integer `7`, expected string or map" },
        { "nyapp.nav.to", std::nullopt, "invalid args for nyapp.nav.to: missing field `page`" },
        { "nyapp.nav.redirect", R"(["app"])",
            "invalid args for nyapp.nav.redirect: invalid length 1, expected struct PageNavArgs with 3 elements" },
        { "nyapp.nav.back", R"({"delta":-1})", "invalid args for nyapp.nav.back: invalid value: integer `-1`, expected u32" },
        { "nyapp.page.back", R"({"delta":0.5})", "invalid args for nyapp.page.back: invalid type: floating point `0.5`, expected u32" },
        { "nyapp.eval", R"(["app"])", "invalid args for nyapp.eval: invalid length 1, expected struct EvalArgs with 3 elements" },
        { "nyapp.info", std::nullopt, "invalid args for nyapp.info: missing field `appid`" },
        { "nyapp.list", "3", "invalid args for nyapp.list: invalid type: integer `3`, expected struct ListArgs" },
        { "nyapp.open", R"({"appid":"a","placement":{}})", "invalid args for nyapp.open: missing field `region`" },
        { "runner.set", R"(["a",true,"dark","en",1])", "invalid args for runner.set: invalid length 5, expected fewer elements in array" },
    };
    for (auto const& c : cases) {
        auto response = call(c.method, c.params);
        ASSERT_TRUE(response.error) << c.method << " " << c.params.value_or("-");
        EXPECT_EQ(response.error->code, "request_failed") << c.method;
        EXPECT_EQ(response.error->message, c.message) << c.method << " " << c.params.value_or("-");
    }
}

TEST(NyAppCommands, WithoutARunningAppTheLookupsAndChecksAnswerTheirOwnTexts)
{
    // The development server has nothing newer for any app.
    install_dev_bundle_sync([](std::string const&) { return std::expected<void, ControlError> {}; });
    struct Case {
        std::string method;
        std::optional<std::string> params;
        std::string code;
        std::string message;
    };
    Case const cases[] = {
        { "nyapp.foo", std::nullopt, "request_failed", "unknown nyapp handler: nyapp.foo" },
        { "nyapp.page.foo", R"({"selector":1})", "request_failed", "unknown nyapp page handler: nyapp.page.foo" },
        { "nyapp.nav.foo", std::nullopt, "request_failed", "unknown nyapp nav handler: nyapp.nav.foo" },
        { "runner.foo", std::nullopt, "request_failed", "unknown runner handler: runner.foo" },
        { "nyapp.info", R"({"appid":"  "})", "request_failed", "appid is required" },
        { "nyapp.close", R"({"appid":" Current "})", "request_failed", "no current nyapp" },
        { "nyapp.info", R"({"appid":"app.absent"})", "request_failed", "nyapp 'app.absent' is not installed" },
        { "nyapp.restart", R"({"appid":"app.absent"})", "not_open", "nyapp is not open: app.absent" },
        { "nyapp.uninstall", R"(["app.absent"])", "request_failed", "Runtime error: NyApps manager not initialized" },
        { "nyapp.open", R"({"appid":"a","channel":" beta "})", "request_failed", "invalid channel: beta" },
        { "nyapp.open", R"({"appid":"a","placement":{"region":" Aside "}})", "request_failed",
            "placement.region must be `main` or `aside`; got `Aside`" },
        { "nyapp.page.current", std::nullopt, "request_failed", "no current nyapp" },
        { "nyapp.page.list", R"({"appid":" "})", "request_failed", "appid is required" },
        { "nyapp.page.wait", R"({"appid":"app.x"})", "request_failed", "nyapp is not active: app.x" },
        { "nyapp.page.screenshot", R"({"appid":""})", "request_failed", "appid is required" },
        { "nyapp.page.info", R"({"appid":""})", "request_failed", "no current nyapp" },
        { "nyapp.nav.back", std::nullopt, "request_failed", "no current nyapp" },
        { "nyapp.nav.to", R"({"appid":"app.x","page":"first"})", "request_failed", "nyapp is not active: app.x" },
        { "runner.set", std::nullopt, "request_failed", "runner.set requires at least one of id, landscape, appearance, language" },
        { "runner.set", R"({"id":null,"colour":"red"})", "request_failed",
            "runner.set requires at least one of id, landscape, appearance, language" },
        { "runner.set", R"({"appearance":"Dark"})", "request_failed", "unknown appearance: Dark (expected system|light|dark)" },
        { "runner.set", R"({"landscape":true})", "request_failed", "device switching is not supported by this host" },
        { "runner.presets", std::nullopt, "request_failed", "device switching is not supported by this host" },
        { "runner.get", std::nullopt, "request_failed", "device switching is not supported by this host" },
    };
    for (auto const& c : cases) {
        auto response = call(c.method, c.params);
        ASSERT_TRUE(response.error) << c.method << " " << c.params.value_or("-");
        EXPECT_EQ(response.error->code, c.code) << c.method;
        EXPECT_EQ(response.error->message, c.message) << c.method << " " << c.params.value_or("-");
    }
}

TEST(NyAppCommands, ReportsThatNeedNoRunningAppAnswerEmptyOrFixed)
{
    auto wire = [](ControlResponse const& response) { return response.result ? response.result->dump() : std::string("-"); };
    EXPECT_EQ(wire(call("nyapp.list", "[true]")), "[]");
    EXPECT_EQ(wire(call("nyapp.current", std::nullopt)), R"({"appid":"","path":""})");
    EXPECT_EQ(wire(call("nyapp.doctor", R"({"ignored":1})")),
        R"({"target":"nyapp","platform":"linux","backend":"runner","capabilities":{"page_screenshot":{"supported":true},)"
        R"("page_input":{"supported":true,"tier":"native","coordinate_space":"css_pixels"},"runner":{"supported":true}},)"
        R"("coordinate_spaces":{"page":"css_pixels"}})");
}

TEST(DevPages, PathsMatchByTheirKeyAndOnlyATrueMemberCounts)
{
    struct Case {
        std::string_view a, b;
        bool match;
    };
    Case const cases[] = {
        { "/a/b?x=1", "a/b", true },
        { "//pages/home", "pages/home?tab=2", true },
        { "a/b#c", "a/b", false },
        { "A/b", "a/b", false },
        { "pages/home", "pages/home/index", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(devtool::dev_page_paths_match(c.a, c.b), c.match) << c.a << " " << c.b;
    EXPECT_EQ(devtool::dev_page_path_key("///"), "");

    auto const element = Value::parse(R"({"exists":true,"visible":"yes","enabled":false})");
    EXPECT_TRUE(devtool::json_bool(element, "exists"));
    EXPECT_FALSE(devtool::json_bool(element, "visible"));
    EXPECT_FALSE(devtool::json_bool(element, "enabled"));
    EXPECT_FALSE(devtool::json_bool(element, "editable"));
    EXPECT_FALSE(devtool::json_bool(Value::parse("[true]"), "exists"));
}

TEST(DevPages, ARecordKeepsItsTwentyOneMembersInOrder)
{
    devtool::NyAppDevPageInfo info;
    info.appid = "app.a";
    info.instance_id = "i";
    info.path = "pages/a";
    info.query = Value::object();
    info.owner = Value { { "kind", "host" } };
    info.stack_index = 0;
    info.in_stack = true;
    info.render_state = "finished";
    EXPECT_EQ(info.to_json().dump(),
        R"({"appid":"app.a","declared":false,"opened":true,"instance_id":"i","name":"","path":"pages/a","query":{},)"
        R"("current":false,"in_stack":true,"stack_index":0,"owner":{"kind":"host"},"presentation":null,"lifecycle":null,)"
        R"("surface_ids":[],"ready":false,"webview_attached":false,"webview_ready":false,"webview_error":null,)"
        R"("bridge_ready":false,"render_state":"finished","input_supported":true})");
    devtool::NyAppDevPageWaitResult ready { devtool::NyAppDevPageWaitState::Ready, std::nullopt, info, std::nullopt };
    auto const written = ready.to_json();
    EXPECT_EQ(written.begin().key(), "state");
    EXPECT_EQ(written["selector"], nullptr);
    EXPECT_FALSE(written.contains("element"));
}

}
}
