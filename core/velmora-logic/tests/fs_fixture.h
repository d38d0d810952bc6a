/*
 * Builds a real NyApp from a small package written into a temporary folder, and a script context
 * whose `ny` functions act on it. SetUp makes the app, binds the inherited context to it and
 * creates its data and cache folders. Tests hand JavaScript bodies to run, which drives the
 * runtime's loop until the script settles and gives back JSON to compare; failure builds the value
 * expected for a rejection. Derived fixtures can call make_app and run_in for further apps and
 * contexts.
 */
#pragma once

// A running mini-app with its own storage folders, bound to the test's logic context with the
// whole `ny` API installed.

#include "logic_fixture.h"

#include <velmora/logic/ny/ny_api.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <filesystem>
#include <fstream>

namespace velmora::logic::testing {

class MiniAppFilesTest : public LogicScriptTest {
protected:
    void SetUp() override
    {
        LogicScriptTest::SetUp();
        m_app = make_app();
        // make_app returns null on failure and bind reads the app's id, so setup has to stop here.
        ASSERT_TRUE(m_app);
        ASSERT_TRUE(bind(*m_context, m_app));
        std::filesystem::create_directories(m_app->user_data_dir());
        std::filesystem::create_directories(m_app->user_cache_dir());
    }

    // The fixture's package as an ordinary mini-app, or opened as the Control app.
    std::shared_ptr<nyapp::NyApp> make_app(bool as_home = false)
    {
        // Lies under the data_dir given to m_platform; the last folder name is the text the
        // fingermark callback below returns.
        auto const dir = m_dir.path() / "data" / "velmora" / "nyapps" / "installed";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "nyapp.json") << R"({"appId": "com.example.files", "appName": "F", "version": "1.0.0",
            "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        nyapp::NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::optional<nyapp::metadata::NyAppRecord>(); },
            .fingermark = [](std::string_view, update::Channel) { return std::string("installed"); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        auto made = as_home ? nyapp::NyApp::new_as_home("com.example.files", m_platform, m_pool, update::Channel::Release, store)
                            : nyapp::NyApp::new_("com.example.files", m_platform, m_pool, update::Channel::Release, store);
        EXPECT_TRUE(made) << made.error().to_string();
        // EXPECT_TRUE records a failure but carries on, so this return keeps the move below from
        // reading a result that holds an error.
        if (!made)
            return nullptr;
        std::shared_ptr<nyapp::NyApp> app = std::move(*made);
        nyapp::NyApp::bind_and_seal_resource_grants(app);
        return app;
    }

    // Binds the context to the app (held weakly, as the workers hold it) and installs `ny`.
    static bool bind(script::Context& context, std::shared_ptr<nyapp::NyApp> const& app)
    {
        // The callback lives on inside the context. A strong pointer would keep the app alive as
        // long as the context does; with a weak one, a released app turns into a script error.
        std::weak_ptr<nyapp::NyApp> weak = app;
        auto info = app_info(nyapp::NyAppSessionClass::Standard, nullptr, app->appid());
        info.current_app = [weak](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
            if (auto live = weak.lock())
                return live;
            return std::unexpected(script::ScriptError::error("NyApp has been released"));
        };
        return install_ny_api(context, std::move(info)).has_value();
    }

    // Runs the body as an async function: its value as JSON, or {error: [code, bizCode,
    // detail or message]} for what it threw or rejected with.
    json::Value run(std::string_view body) { return run_in(*m_context, body); }
    json::Value run_in(script::Context& context, std::string_view body)
    {
        // Doubled braces are literal to fmt; the single pair takes the body. __out is reset first
        // so that an earlier run's outcome cannot be taken for this one.
        std::string const source = fmt::format(R"(
            globalThis.__out = undefined;
            (async () => {{ {} }})().then((v) => {{ __out = {{ value: v === undefined ? null : v }}; }},
                (e) => {{ __out = {{ error: [e?.code ?? e?.name ?? null, e?.data?.bizCode ?? null, e?.data?.detail ?? e?.message ?? String(e)] }}; }});
        )", body);
        if (!context.evaluate(source))
            return "error: could not run";
        if (!m_runtime->loop().run_for([&] { return eval_in(context, "__out !== undefined") == json::Value(true); }, 5s))
            return "error: never settled";
        auto out = eval_in(context, "__out");
        // A value is unwrapped while an error keeps its key: `return 1` gives 1, a throw gives an
        // object of the shape failure builds.
        return out.contains("value") ? out["value"] : out;
    }

    static json::Value failure(std::string_view code, int biz, std::string_view detail)
    {
        json::Value out = json::Value::object();
        out["error"] = json::Value::array({ code, biz, detail });
        return out;
    }

    std::filesystem::path userdata() const { return m_app->user_data_dir(); }
    std::filesystem::path usercache() const { return m_app->user_cache_dir(); }

    // Must stay above m_platform, whose initializer reads this path. Members are destroyed in
    // reverse order, so the folder outlasts the platform, the pool and the app.
    velmora::testing::TempDir m_dir { "logic-files" };
    std::shared_ptr<platform::Platform> m_platform = platform::Platform::create({
        .data_dir = (m_dir.path() / "data").string(),
        .cache_dir = (m_dir.path() / "cache").string(),
        .market_name = "test",
        .ui = std::make_shared<platform::testing::RecordingUi>(),
    });
    std::shared_ptr<nyapp::LogicWorkerPool> m_pool = nyapp::LogicWorkerPool::init({}).value();
    std::shared_ptr<nyapp::NyApp> m_app;
};

}
