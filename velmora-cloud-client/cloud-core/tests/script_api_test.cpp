// ny.auth and ny.device.getFingerprint as a mini-app's logic calls them, in a script context of
// its own against the loopback cloud server.

#include "cloud_fixture.h"

#include <velmora/cloud/script_api.h>
#include <velmora/script/context.h>
#include <velmora/script/engine.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/runtime.h>
#include <velmora/testing/cloud_test_server.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace cloud_test;
using velmora::testing::CloudTestServer;
namespace script = velmora::script;
using namespace std::chrono_literals;

namespace {

class CloudScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.set_interactive(false);
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        CloudOptions options;
        options.device_poll_interval = 5ms;
        options.retry_base_delay = 5ms;
        state = CloudState::create(options);
        home = context_with("app.home");
        guest = context_with("app.guest");
    }
    void TearDown() override
    {
        home.reset();
        guest.reset();
        m_runtime.reset();
    }

    std::shared_ptr<script::Context> context_with(std::string app_id)
    {
        auto context = m_runtime->create_context({ .name = app_id });
        if (!context || !(*context)->evaluate("globalThis.ny = {};"))
            return nullptr;
        auto make = [this, app_id]() -> Result<CloudAppContext> { return context_for(host, server.base_url(), app_id); };
        if (!install_cloud_api(**context, state, make, make))
            return nullptr;
        return *context;
    }

    // How `expression` ends: ["resolved", value] or [code, message].
    nlohmann::json settle(std::shared_ptr<script::Context> const& context, std::string const& expression)
    {
        auto const source = fmt::format(R"(
            globalThis.settled = undefined;
            (async () => {{ try {{ const v = await ({}); settled = ["resolved", v === undefined ? "undefined" : v]; }}
                catch (e) {{ settled = [e.code ?? e.name, e.message]; }} }})();
        )", expression);
        if (!context->evaluate(source))
            return "error: could not run";
        auto* ctx = script::global_context(*context);
        auto read = [&] {
            auto value = script::evaluate(ctx, "JSON.stringify(settled === undefined ? null : settled)");
            auto text = value ? script::to_string(ctx, *value) : std::expected<std::string, script::ScriptError>("null");
            return nlohmann::json::parse(text.value_or("null"));
        };
        if (!m_runtime->loop().run_for([&] { return !read().is_null(); }, 20s))
            return "error: never settled";
        return read();
    }

    CloudTestServer server;
    std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
    CloudState state = CloudState::create({});
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> home;
    std::shared_ptr<script::Context> guest;
};

}

TEST_F(CloudScriptTest, LoginChecksItsOptionsAndReportsEveryStatus)
{
    ASSERT_TRUE(home && guest);
    struct Case {
        char const* call;
        nlohmann::json outcome;
    };
    Case const refused[] = {
        { "ny.auth.login(null)", { "E_TYPE", "Not JS Object" } },
        { "ny.auth.login(3)", { "E_TYPE", "Not JS Object" } },
        { "ny.auth.login({ onAuthStatus: 5 })", { "E_INVALID_ARG", "Failed to convert field 'on_auth_status': value is not a function" } },
        { "ny.auth.login({ signal: {} })", { "E_INVALID_ARG", "Failed to convert field 'signal': value is not an AbortSignal" } },
    };
    for (auto const& c : refused)
        EXPECT_EQ(settle(home, c.call), c.outcome) << c.call;
    EXPECT_EQ(settle(home, "ny.device.getFingerprint()"), nlohmann::json({ "resolved", "fp-device-1" }));

    server.set_device_pending(1);
    auto signed_in = settle(guest, R"((async () => {
        const phases = [];
        const me = await ny.auth.login({ onAuthStatus: null, signal: undefined });
        const again = await ny.auth.login({ onAuthStatus: (s) => phases.push(s.phase + ":" + s.attempt) });
        return [me.tenant.id, me.active, typeof me.logout, Object.keys(me).join(","), phases.join(",")];
    })())");
    EXPECT_EQ(signed_in, nlohmann::json({ "resolved", { "tenant-a", true, "undefined", "tenant,active,user,extra", "started:0,completed:0" } }));
}

TEST_F(CloudScriptTest, OnlyTheHomeAppListsAndSignsIdentitiesOut)
{
    ASSERT_TRUE(home && guest);
    EXPECT_EQ(settle(home, "ny.auth.list()"), nlohmann::json({ "resolved", nlohmann::json::array() }));
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    EXPECT_EQ(settle(guest, "ny.auth.list()"),
        nlohmann::json({ "E_PERMISSION_DENIED", "This auth operation is only available to the home nyapp." }));
    EXPECT_EQ(settle(guest, "ny.auth.add()"),
        nlohmann::json({ "E_PERMISSION_DENIED", "This auth operation is only available to the home nyapp." }));
    EXPECT_EQ(settle(home, "ny.auth.add({})"), nlohmann::json({ "E_INVALID_ARG", "ny.auth.add() does not accept options." }));
    EXPECT_EQ(settle(home, "ny.auth.add(null)"),
        nlohmann::json({ "E_NOT_SUPPORTED",
            "ny.auth.add() requires an interactive authorization UI and is not available for device-bound apps." }));
    auto listed = settle(home, R"(ny.auth.list().then((all) => all.map((i) => [i.tenant.id, i.active, typeof i.activate, typeof i.logout])))");
    EXPECT_EQ(listed, nlohmann::json({ "resolved", { { "tenant-a", true, "function", "function" } } }));
    auto activated = settle(home, "ny.auth.list().then((all) => all[0].activate()).then((me) => [me.active, typeof me.logout])");
    EXPECT_EQ(activated, nlohmann::json({ "resolved", { true, "function" } }));
    auto left = settle(home, R"((async () => {
        const [me] = await ny.auth.list();
        await me.logout();
        try { await me.activate(); } catch (e) { return [(await ny.auth.list()).length, e.code, e.message]; }
        return "activated";
    })())");
    EXPECT_EQ(left, nlohmann::json({ "resolved", { 0, "E_NOT_FOUND", "Identity 'tenant-a' not found" } }));
    EXPECT_EQ(server.count("/oauth/revoke"), 1);
}

TEST_F(CloudScriptTest, AnAbortedSignalEndsASignInThatIsStillPolling)
{
    ASSERT_TRUE(home);
    server.set_device_pending(1000000);
    auto outcome = settle(home, R"((async () => {
        const controller = new AbortController();
        const phases = [];
        setTimeout(() => controller.abort(), 100);
        try {
            await ny.auth.login({ signal: controller.signal, onAuthStatus: (s) => phases.push(s.phase) });
            return "signed in";
        } catch (e) {
            return [e.code, e.message, phases[0], phases.includes("polling")];
        }
    })())");
    EXPECT_EQ(outcome, nlohmann::json({ "resolved", { "E_ABORT", "login aborted", "started", true } }));
}
