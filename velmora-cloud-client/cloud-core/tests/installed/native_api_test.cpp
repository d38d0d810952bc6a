// The blocking cloud calls of native code as the product reaches them in a running host: the
// cloud client installed once for the process, the configuration naming the host, a platform,
// and an identity signed in. These fill process-wide slots, so they run in an executable of
// their own.

#include "cloud_fixture.h"

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/cloud/host_functions.h>
#include <velmora/cloud/runtime.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace velmora::cloud;
using namespace std::chrono_literals;
using velmora::testing::CloudTestServer;
using J = velmora::json::Value;
namespace fns = velmora::cloud::functions;

namespace {

// Supplies the platform and nothing else: every lookup of a live app gives null, so the cloud
// calls here have to work without a running app.
class PlatformOnly final : public velmora::nyapp::NyAppsManager {
public:
    explicit PlatformOnly(std::shared_ptr<velmora::platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    std::shared_ptr<velmora::nyapp::NyApp> live(std::string_view) const override { return nullptr; }
    std::shared_ptr<velmora::platform::Platform> platform() const override { return m_platform; }

private:
    std::shared_ptr<velmora::platform::Platform> m_platform;
};

// One host for the whole executable, as a process has one.
struct Host {
    // Declared first and so destroyed last, after the state and the adapter that use it.
    CloudTestServer server;
    velmora::testing::TempDir dir { "cloud-native-api" };
    std::shared_ptr<cloud_test::MemoryHost> adapter = std::make_shared<cloud_test::MemoryHost>();
    CloudState state = CloudState::create({});

    Host()
    {
        server.set_interactive(false);
        velmora::app_context::AppConfig config;
        config.product_name = "Brevon";
        config.product_version = "1.0.0";
        config.velmora_id = "velmora.test";
        // The same app id that sign_in() uses for its login.
        config.home_app_id = "app.home";
        (void)velmora::app_context::install_app_config(config);
        velmora::nyapp::runtime_registry::install_nyapps_manager(std::make_shared<PlatformOnly>(velmora::platform::Platform::create(
            { .data_dir = (dir / "data").string(), .cache_dir = (dir / "cache").string(), .market_name = "test" })));
        CloudOptions options;
        options.device_poll_interval = 5ms;
        options.retry_base_delay = 5ms;
        // Replaces the default state before the runtime is installed, so that the runtime is given
        // the one with the short intervals.
        state = CloudState::create(options);
        // Tests sign in and out through this object's state, while the native calls go through the
        // installed runtime, so both must see the same identity. The function captures this, so
        // the Host has to live as long as the runtime can call it.
        install_cloud_runtime({ state, [this](std::string const& app_id, std::uint64_t) -> Result<CloudAppContext> {
                                   return cloud_test::context_for(adapter, server.base_url(), app_id);
                               } });
    }
    // Each test signs in for itself, so none depends on the identity another one left or removed.
    Result<StoredTenant> sign_in() { return state.login(cloud_test::context_for(adapter, server.base_url(), "app.home"), {}); }
};

Host& host()
{
    // Built on first use and kept until the process ends, so the process-wide slots are filled
    // once however many tests ask for it.
    static Host instance;
    return instance;
}

TEST(NativeCloudApi, DelegatesSeeTheManifestsEntriesAndCallTheAppTheyName)
{
    auto& h = host();
    auto tenant = h.sign_in();
    ASSERT_TRUE(tenant) << tenant.error().text();
    h.server.set_delegate_manifest({ { "functions", { { { "name", "echo" }, { "effect", "read" }, { "delegate", true } } } },
                                       { "upload", { { "effect", "write" }, { "delegate", true } } } },
        "m1");

    // Both arguments are trimmed: the header checked below carries the bare app id, and the bare
    // name is found in the manifest.
    auto entry = fns::delegate_info(" app.worker ", " echo ");
    ASSERT_TRUE(entry) << entry.error().message;
    EXPECT_EQ((*entry)["effect"], "read");
    auto upload_entry = fns::delegate_info("app.worker", "upload");
    ASSERT_TRUE(upload_entry) << upload_entry.error().message;
    EXPECT_EQ((*upload_entry)["effect"], "write");
    auto missing = fns::delegate_info("app.worker", "pay");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().failure_class, fns::FunctionFailureClass::NotFound);
    EXPECT_EQ(missing.error().function, "pay");
    auto const manifests = h.server.requests("/api/v1/functions/_orbane/well_known");
    // Each lookup asks the service again, so three lookups make three requests, the second already
    // with the validator. The server is shared by the whole executable, so this count holds only
    // if no earlier test has fetched a manifest.
    ASSERT_EQ(manifests.size(), 3u);
    EXPECT_EQ(manifests[0].headers.at("x-orbane-worker-id"), "app.worker");
    EXPECT_EQ(manifests[1].headers.at("if-none-match"), "m1");

    auto value = fns::invoke("app.worker", " echo ", R"({"n":7})");
    ASSERT_TRUE(value) << value.error().message;
    auto const calls = h.server.requests("/api/v1/functions/_orbane/invoke");
    ASSERT_FALSE(calls.empty());
    // The last call is taken, not the first, because the shared server may hold calls from other
    // tests.
    EXPECT_EQ(calls.back().headers.at("x-function-name"), "echo");
    EXPECT_EQ(calls.back().headers.at("x-orbane-worker-id"), "app.worker");
    EXPECT_EQ(calls.back().body, R"({"n":7})");

    h.dir.write("up/data.txt", "hello");
    auto uploaded = fns::upload("app.worker", (h.dir / "up" / "data.txt").string(), "{}");
    ASSERT_TRUE(uploaded) << uploaded.error().message;
    EXPECT_EQ((*uploaded)["bytes"], 5);
    // A folder is refused before anything is sent, which is why the outcome is NotRun.
    auto outside = fns::upload("app.worker", (h.dir / "up").string(), "{}");
    ASSERT_FALSE(outside);
    EXPECT_EQ(outside.error().message, "Cloud upload filePath must refer to a file.");
    EXPECT_EQ(outside.error().outcome, fns::CallOutcome::NotRun);

    // The check of the name is reached here because the runtime is installed and the app id is
    // given.
    auto blank = fns::invoke("app.worker", "  ", "{}");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Cloud function name cannot be empty.");
}

TEST(NativeCloudApi, ASignOutDuringACallEndsItAndLaterCallsHaveNotRun)
{
    auto& h = host();
    auto tenant = h.sign_in();
    ASSERT_TRUE(tenant) << tenant.error().text();
    // The server's count includes calls of earlier tests, so arrival is measured against this
    // value.
    auto const before = h.server.count("/api/v1/functions/_orbane/invoke");
    // The call blocks, so it needs a thread of its own while the test signs out.
    auto slow = std::async(std::launch::async, [] { return fns::invoke("app.worker", "slow", "{}"); });
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // Signing out before the request has arrived would test a call that was never sent. The
    // deadline keeps a lost request from hanging the loop.
    while (h.server.count("/api/v1/functions/_orbane/invoke") == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    ASSERT_GT(h.server.count("/api/v1/functions/_orbane/invoke"), before);
    ASSERT_TRUE(h.state.logout_identity(cloud_test::context_for(h.adapter, h.server.base_url(), "app.home"), tenant->id));
    // The wait is bounded so that a call the sign-out didn't end is reported as a failure here and
    // get() isn't reached.
    ASSERT_EQ(slow.wait_for(20s), std::future_status::ready);
    auto ended = slow.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "Cloud tenant changed; discard the previous operation.");

    // No identity now: the call never reached the service.
    auto signed_out = fns::invoke("app.worker", "echo", "{}");
    ASSERT_FALSE(signed_out);
    EXPECT_EQ(signed_out.error().outcome, fns::CallOutcome::NotRun);
}

}
