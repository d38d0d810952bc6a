// The control channel's in-process road in the running program: requests dispatched as the
// agent tools dispatch them reach the application commands, which list, report and capture the
// real windows.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/temp_dir.h>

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
        control("app.doctor", R"("platform":"macos")"),
        control("app.screenshot", R"("format":"png")"),
        control("app.mouse", R"("error":{"code":"request_failed","message":"missing args for app.mouse"})"),
        control("desktop.click", R"("error":{"code":"unknown_method")"),
    });
    run_brevon_steps(bus, home.path(), BREVON_CONTROL_FIXTURE, steps);
}
