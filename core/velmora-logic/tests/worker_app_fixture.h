#pragma once

// A mini-app running on the logic worker pool, for tests that drive the `ny` API where the
// workers install it: its package is written under the platform's data directory, and code
// is evaluated in its logic context on its worker.

#include <velmora/logic/ny/ny_api.h>

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/workers/logic_extensions.h>
#include <velmora/nyapp/workers/worker_pool.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/recording_ui.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>

namespace velmora::logic::testing {

class WorkerApp {
protected:
    explicit WorkerApp(std::string_view prefix)
        : m_dir(prefix)
    {
    }

    // The framework's `ny` runtime as start-up registers it, once per process.
    static void register_ny_runtime()
    {
        for (auto const& registered : nyapp::logic_extensions())
            if (registered.extension && registered.extension->name() == "NyLogicRuntime")
                return;
        nyapp::register_logic_extension(std::make_shared<NyLogicRuntime>(), true);
    }

    // The installed mini-app `appid` with the logic script, as the home app when `home`.
    std::shared_ptr<nyapp::NyApp> running_app(std::string const& appid, std::string_view logic, bool home = false)
    {
        auto const dir = m_dir.path() / "data" / "velmora" / "nyapps" / "installed";
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "nyapp.json") << R"({"appId": ")" << appid << R"(", "appName": "W", "version": "1.0.0",
            "pages": [{"name": "home", "path": "pages/home/index.html"}]})";
        std::ofstream(dir / "logic.js") << logic;
        nyapp::NyAppStoreAccess store {
            .installed_record = [](std::string_view, update::Channel) { return std::optional<nyapp::metadata::NyAppRecord>(); },
            .fingermark = [](std::string_view, update::Channel) { return std::string("installed"); },
            .bundled_asset_available = [](std::string_view) { return false; },
        };
        auto made = home ? nyapp::NyApp::new_as_home(appid, m_platform, m_pool, update::Channel::Release, store)
                         : nyapp::NyApp::new_(appid, m_platform, m_pool, update::Channel::Release, store);
        EXPECT_TRUE(made) << made.error().to_string();
        if (!made)
            return nullptr;
        std::shared_ptr<nyapp::NyApp> app = std::move(*made);
        nyapp::NyApp::bind_and_seal_resource_grants(app);
        return app;
    }

    nyapp::EvalReply eval_on_worker(std::shared_ptr<nyapp::NyApp> const& app, std::string code,
        std::chrono::milliseconds wait = std::chrono::seconds(5))
    {
        auto promise = std::make_shared<std::promise<nyapp::EvalReply>>();
        auto answer = promise->get_future();
        m_pool->eval_app_service(app, std::move(code), [promise](nyapp::EvalReply reply) { promise->set_value(std::move(reply)); });
        if (answer.wait_for(wait) != std::future_status::ready)
            return std::unexpected(nyapp::NyAppError::runtime("timed out"));
        return answer.get();
    }

    velmora::testing::TempDir m_dir;
    std::shared_ptr<platform::Platform> m_platform = platform::Platform::create({
        .data_dir = (m_dir.path() / "data").string(),
        .cache_dir = (m_dir.path() / "cache").string(),
        .market_name = "test",
        .ui = std::make_shared<platform::testing::RecordingUi>(),
    });
    std::shared_ptr<nyapp::LogicWorkerPool> m_pool = nyapp::LogicWorkerPool::init({}).value();
};

}
