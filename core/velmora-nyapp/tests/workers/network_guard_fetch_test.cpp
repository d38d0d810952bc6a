#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp.h>

#include <velmora/json/text.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

namespace velmora::nyapp::testing {
namespace {

// One answer on loopback, counting the requests that reach it.
class LoopbackServer {
public:
    LoopbackServer()
    {
        m_server.Get("/hello", [this](httplib::Request const&, httplib::Response& response) {
            ++m_requests;
            response.set_content("hello from loopback", "text/plain");
        });
        // One request per connection, so that stopping never waits for an idle keep-alive.
        m_server.set_keep_alive_max_count(1);
        // Binding before the thread starts fixes the port, so `url()` is usable once the
        // constructor returns.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~LoopbackServer()
    {
        // Stopping ends the listen loop; without it the join would not return.
        m_server.stop();
        m_thread.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/hello"; }
    int requests() const { return m_requests.load(); }

private:
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    // Atomic because the handler counts on a server thread while the test thread reads.
    std::atomic<int> m_requests { 0 };
};

// The development session follows this variable; the test owns it while it runs.
class DevSessionVariable {
public:
    DevSessionVariable() { ::unsetenv("VELMORA_DEV_WS_URL"); }
    ~DevSessionVariable() { ::unsetenv("VELMORA_DEV_WS_URL"); }
    void start() { ::setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:5173", 1); }
};

// Clearing `result` first keeps a poll from taking the previous fetch's outcome for this one.
constexpr char const* PROBE_LOGIC = R"JS(
globalThis.probe = (url) => {
  globalThis.result = null;
  fetch(url).then((response) => response.text()).then(
    (text) => { globalThis.result = "ok:" + text; },
    (error) => { globalThis.result = "error:" + error.code + ":" + error.message; });
};
)JS";

// The home app's grant admits every host ("*"), so only the address rule decides here.
TEST(NetworkGuardFetch, LoopbackIsReachedFromLogicOnlyInADevelopmentSession)
{
    DevSessionVariable dev;
    LoopbackServer server;
    WorkerBed workers;
    auto const id = AppBed::unique_id("app.fetch");
    auto const dir = workers.bed.installed_dir(id);
    workers.bed.write_package(dir, id);
    std::ofstream(dir / "logic.js") << PROBE_LOGIC;
    auto made = NyApp::new_as_home(id, workers.bed.platform, workers.pool, update::Channel::Release, workers.bed.store());
    ASSERT_TRUE(made) << made.error().to_string();
    std::shared_ptr<NyApp> app = std::move(*made);
    NyApp::bind_and_seal_resource_grants(app);
    ASSERT_TRUE(workers.pool->create_app_svc(app));

    // The URL goes in as JSON text, so it is quoted and escaped for the script. Replies are JSON
    // text too: a pending result reads `null`, and a string keeps its quotes, as in the expected
    // values below.
    auto fetch = [&](std::string const& url) -> std::string {
        auto started = workers.eval(app, "probe(" + json::write_compact(json::Value(url)) + "); true");
        EXPECT_TRUE(started) << (started ? "" : started.error().to_string());
        EvalReply result;
        eventually([&] {
            result = workers.eval(app, "globalThis.result");
            return result && *result != "null";
        });
        return result ? *result : result.error().to_string();
    };

    EXPECT_EQ(fetch(server.url()), R"("error:E_PERMISSION_DENIED:Permission denied")");
    EXPECT_EQ(server.requests(), 0) << "a refused request never leaves the process";

    dev.start();
    EXPECT_EQ(fetch(server.url()), R"("ok:hello from loopback")");
    EXPECT_EQ(server.requests(), 1);
}

}
}
