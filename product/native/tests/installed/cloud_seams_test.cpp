/*
 * Runs the function commands through the real cloud client against a test server on the loopback
 * interface, in one long test. The steps build on each other: no cloud client, signed out, signed
 * in with a shared manifest, then with a manifest for one app, and last a consent prompt that
 * refuses. Requests seen by the server show what was sent, and the list asked shows when the user
 * would have seen a card. Configuration, platform, functions client, prompt and cloud runtime are
 * installed for the process, so their order matters and the hooks are reset at the end.
 */
#include <brevon/native/cloud_seams.h>

#include <brevon/product_cli/consent.h>
#include <brevon/product_cli/function.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/cloud/runtime.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>
#include <mutex>

namespace brevon::native {
namespace {

namespace cloud = velmora::cloud;
using velmora::json::Value;

// The host's channels in memory; sign-in runs the device flow, so no surface is shown.
class MemoryHost final : public cloud::CloudAppHost {
public:
    // State, secrets and metadata share one map, so the same key used in two of these channels
    // would name the same value.
    cloud::Result<std::optional<std::string>> read_state(std::string const& key) override { return read(key); }
    cloud::Result<void> write_state(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    cloud::Result<void> delete_state(std::string const& key) override { return remove(key); }
    cloud::Result<std::optional<std::string>> read_auth_secret(std::string const& key) override { return read(key); }
    cloud::Result<void> write_auth_secret(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    cloud::Result<void> delete_auth_secret(std::string const& key) override { return remove(key); }
    cloud::Result<std::optional<std::string>> read_auth_meta(std::string const& key) override { return read(key); }
    cloud::Result<void> write_auth_meta(std::string const& key, std::string_view bytes) override { return write(key, bytes); }
    cloud::Result<void> delete_auth_meta(std::string const& key) override { return remove(key); }
    cloud::Result<std::unique_ptr<cloud::LoginPresentation>> present_login(std::string const&, std::string const&, double) override
    {
        return std::unexpected(cloud::cloud_error("E_NOT_SUPPORTED", "no sign-in surface in this test"));
    }
    // Holding back and draining mini-apps succeeds without doing anything, which fits PlatformOnly
    // below, where no app is live.
    cloud::Result<void> block_non_home_admission() override { return {}; }
    cloud::Result<void> drain_non_home_nyapps() override { return {}; }
    cloud::Result<void> resume_non_home_nyapps() override { return {}; }
    cloud::Result<std::string> fingerprint() override { return std::string("fp-device-1"); }
    void on_auth_language(std::string const&) override { }
    cloud::Result<std::optional<std::string>> home_nyapp_id() override { return std::optional<std::string>("app.home"); }
    cloud::Result<std::filesystem::path> app_state_dir() override { return std::filesystem::path("/nonexistent/state"); }
    std::filesystem::path app_cache_dir() override { return "/nonexistent/cache"; }
    cloud::Result<std::string> grant_cached_asset(std::string const&, std::filesystem::path const&) override
    {
        return std::unexpected(cloud::cloud_error("E_NOT_SUPPORTED", "no assets in this test"));
    }

private:
    cloud::Result<std::optional<std::string>> read(std::string const& key)
    {
        // The lock covers the lookup and the copying of the value, so a write from another thread
        // cannot change it halfway.
        std::lock_guard lock(m_mutex);
        auto found = m_values.find(key);
        // A key that was never written is a successful, empty answer and not an error.
        return found == m_values.end() ? std::nullopt : std::optional(found->second);
    }
    cloud::Result<void> write(std::string const& key, std::string_view bytes)
    {
        std::lock_guard lock(m_mutex);
        m_values[key] = std::string(bytes);
        return {};
    }
    cloud::Result<void> remove(std::string const& key)
    {
        std::lock_guard lock(m_mutex);
        // Erasing a missing key changes nothing and still counts as success.
        m_values.erase(key);
        return {};
    }
    std::mutex m_mutex;
    std::map<std::string, std::string> m_values;
};

// The running host's platform, with no mini-app live.
class PlatformOnly final : public velmora::nyapp::NyAppsManager {
public:
    explicit PlatformOnly(std::shared_ptr<velmora::platform::Platform> platform)
        : m_platform(std::move(platform))
    {
    }
    // Every app id gets null, which tells callers that the app is not running.
    std::shared_ptr<velmora::nyapp::NyApp> live(std::string_view) const override { return nullptr; }
    std::shared_ptr<velmora::platform::Platform> platform() const override { return m_platform; }

private:
    std::shared_ptr<velmora::platform::Platform> m_platform;
};

// The test service writes its JSON with sorted keys; the service passes the order on as it came.
nlohmann::json unordered(Value const& value) { return nlohmann::json::parse(value.dump()); }

std::expected<Value, std::string> call(std::string_view method, Value params)
{
    // The outcome has two layers. An empty outer one means the method is not a function command;
    // the inner one holds the value or a failure, which becomes text such as "(usage): ..." so
    // that tests can compare one string.
    auto outcome = product_cli::function::handle_function_command(method, velmora::control_runtime::OptionalValue(std::move(params)));
    if (!outcome)
        return std::unexpected(std::string("not handled"));
    if (!*outcome)
        return std::unexpected(velmora::control_runtime::failure_text(outcome->error()));
    return **outcome;
}

// The function service on the running cloud client, against the loopback cloud service.
TEST(CloudSeams, TheFunctionServiceReadsTheManifestAndCallsTheSignedInCloudAfterAskingForConsent)
{
    velmora::testing::TempDir dir("brevon-cloud-seams");
    velmora::app_context::AppConfig config;
    config.product_name = "Brevon";
    config.product_version = "1.0.0";
    config.velmora_id = "velmora.test";
    config.home_app_id = "app.home";
    // The configuration and the platform go in first, before the cloud runtime is created and
    // installed. The ids here match those used in context_for.
    ASSERT_TRUE(velmora::app_context::install_app_config(config));
    ASSERT_TRUE(velmora::nyapp::runtime_registry::install_nyapps_manager(std::make_shared<PlatformOnly>(velmora::platform::Platform::create(
        { .data_dir = (dir / "data").string(), .cache_dir = (dir / "cache").string(), .market_name = "test" }))));
    velmora::testing::CloudTestServer server;
    // Together with the host's refusal to present a sign-in surface, this leaves the login below
    // to go through without a user.
    server.set_interactive(false);
    auto host = std::make_shared<MemoryHost>();
    // The host and the server address are captured by value, so copies of this lambda stay usable
    // inside the runtime. Sign-in and later calls thus see the same tenant and the same stored
    // credentials.
    auto context_for = [host, base = server.base_url()](std::string const& app_id, std::uint64_t session) {
        return cloud::CloudAppContext { "velmora.test", app_id, base, host, cloud::ServiceEnvName::Dev, session, {}, {}, {} };
    };
    cloud::CloudOptions options;
    // Waits of 5 milliseconds keep polling and retries from slowing the test.
    options.device_poll_interval = std::chrono::milliseconds(5);
    options.retry_base_delay = std::chrono::milliseconds(5);
    options.persistent_network_retry = false;
    auto state = cloud::CloudState::create(options);
    auto const home = context_for("app.home", 1);

    // The client can be installed ahead of the cloud runtime because it asks for the cloud state
    // anew on each call. The first call below relies on that.
    product_cli::function::install_functions_client(cloud_functions_client());
    std::vector<std::string> asked;
    // The prompt notes app, function and effect in one string and then agrees. It holds a
    // reference to asked, so it must not stay installed after this test.
    product_cli::consent::install_prompt([&](product_cli::consent::ConsentRequest const& request) -> std::expected<bool, std::string> {
        asked.push_back(request.app_id + " " + request.function_name + " " + std::string(product_cli::consent::to_string(request.effect)));
        return true;
    });

    // Before the cloud client runs every call says so.
    EXPECT_EQ(call("function.invoke", Value { { "app", "notes" }, { "name", "echo" } }),
        std::unexpected(std::string("(unsupported): Cloud is not initialized.")));
    // The runtime receives state while the test keeps using its own object for the login below;
    // the calls after that login have to see the sign-in through the runtime.
    ASSERT_TRUE(cloud::install_cloud_runtime({ state, [context_for](std::string const& app, std::uint64_t session) -> cloud::Result<cloud::CloudAppContext> {
        return context_for(app, session);
    } }));

    // Signed out: the sign-in hint, before any card, as the manifest cannot be read.
    EXPECT_EQ(call("function.invoke", Value { { "app", "notes" }, { "name", "echo" } }),
        std::unexpected(std::string("(permission): Authentication required. Sign in from the app, then retry.")));
    // Failing without a card matters: the user should not be asked about a call that cannot go
    // ahead anyway.
    EXPECT_TRUE(asked.empty());

    auto tenant = state.login(home, {});
    ASSERT_TRUE(tenant) << tenant.error().message;
    auto const well_known = std::string("/api/v1/functions/_orbane/well_known");

    // The manifest's validator is kept for the tenant and app: an unchanged manifest is a 304.
    auto const shared = Value::parse(R"({"functions":[{"name":"count","effect":"read","delegate":true}]})");
    server.set_delegate_manifest(shared, "m1");
    // Later checks count from here, so requests made before this point do not matter.
    auto const sent_before = server.count(well_known);
    // Two equal rounds: the first fetches the manifest without a validator, the second sends "m1"
    // back and must still give the full list.
    for (int round = 0; round < 2; ++round) {
        auto listed = call("function.list", Value { { "app", "notes" } });
        ASSERT_TRUE(listed) << listed.error();
        EXPECT_EQ(unordered((*listed)["functions"]), unordered(shared["functions"]));
    }
    auto requests = server.requests(well_known);
    // Both rounds reach the server, so the list is confirmed each time and not simply served from
    // memory.
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(sent_before + 2));
    EXPECT_FALSE(requests[requests.size() - 2].headers.contains("if-none-match"));
    EXPECT_EQ(requests.back().headers["if-none-match"], "m1");

    // A token the service no longer takes is refreshed once and the manifest read with the new one.
    server.invalidate_access_tokens();
    // One command makes two requests here, the first with the rejected token and the second with
    // the new one, which takes the count from 2 to 4.
    auto refreshed = call("function.info", Value { { "app", "notes" }, { "name", "count" } });
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ((*refreshed)["effect"], "read");
    requests = server.requests(well_known);
    ASSERT_EQ(requests.size(), static_cast<std::size_t>(sent_before + 4));
    // Different authorization values on the last two requests show that the token was really
    // renewed and the old one not just sent again.
    EXPECT_NE(requests[requests.size() - 2].authorization, requests.back().authorization);
    // Without an upload entry an upload is one the manifest does not name.
    EXPECT_EQ(call("function.info", Value { { "app", "notes" }, { "name", "upload" } }),
        std::unexpected(std::string("(not_found): Cloud upload is not available to delegates.")));
    // "hidden" has no delegate flag, so it must be missing from the list and be refused by name.
    // The three effects read, write and sensitive serve the consent checks further down.
    auto const manifest = Value::parse(R"({"functions":[
        {"name":"echo","effect":"read","delegate":true,"description":"Echoes"},
        {"name":"fail","effect":"write","delegate":true},
        {"name":"hidden","effect":"read"}],
        "upload":{"effect":"sensitive","delegate":true}})");
    // This manifest is set for "notes" alone and takes the place of the shared one for that app.
    server.set_app_delegate_manifest("notes", manifest);

    // The spaces around the id have to be trimmed, as the answer below names the app "notes".
    auto listed = call("function.list", Value { { "app", " notes " } });
    ASSERT_TRUE(listed) << listed.error();
    // The order of keys is checked here because the comparison after it goes through unordered,
    // which ignores order.
    EXPECT_EQ(listed->begin().key(), "app");
    EXPECT_EQ(unordered(*listed),
        unordered(Value({ { "app", "notes" }, { "functions", Value::array({ manifest["functions"][0], manifest["functions"][1] }) },
            { "upload", manifest["upload"] } })));
    // Function names are trimmed in the same way as app ids.
    auto info = call("function.info", Value { { "app", "notes" }, { "name", " echo " } });
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(unordered(*info), unordered(manifest["functions"][0]));
    // The function does exist in the manifest, yet the answer is not_found, the same kind as for
    // an absent upload entry.
    EXPECT_EQ(call("function.info", Value { { "app", "notes" }, { "name", "hidden" } }),
        std::unexpected(std::string("(not_found): Cloud function 'hidden' is not available to delegates.")));
    // An app the service has no manifest for is a request the service rejected.
    auto const unknown = call("function.list", Value { { "app", "mail" } });
    ASSERT_FALSE(unknown);
    // The check stops at the opening bracket because the detail after it comes from the service.
    EXPECT_TRUE(unknown.error().starts_with("(unavailable): Cloud service rejected the Orbane manifest request. (")) << unknown.error();

    // A read function runs without a card.
    asked.clear();
    auto echoed = call("function.invoke", Value { { "app", "notes" }, { "name", "echo" }, { "payload", { { "n", 1 } } } });
    ASSERT_TRUE(echoed) << echoed.error();
    EXPECT_EQ((*echoed)["function"], "echo");
    // The payload comes back as it was sent, so it passed through the command, the client and the
    // server unchanged.
    EXPECT_EQ((*echoed)["payload"], Value({ { "n", 1 } }));
    EXPECT_EQ((*echoed)["worker"], "notes");
    EXPECT_TRUE(asked.empty());

    // A write asks first; its business error comes back with its code.
    EXPECT_EQ(call("function.invoke", Value { { "app", "notes" }, { "name", "fail" } }),
        std::unexpected(std::string("(failed): NO_CREDIT: Not enough credit.")));
    // Exactly one entry: the card was shown once, and the read call before it left none. The
    // business error came after consent, so the call did reach the server.
    EXPECT_EQ(asked, std::vector<std::string> { "notes fail write" });
    // An id made of spaces is empty after trimming and is refused as a usage error, not looked up.
    EXPECT_EQ(call("function.invoke", Value { { "app", "   " }, { "name", "echo" } }),
        std::unexpected(std::string("(usage): Target nyapp id is required and cannot be empty.")));

    velmora::testing::TempDir files;
    files.write("report.txt", "12345");
    asked.clear();
    // The file "12345" has 5 bytes, the number expected back. The payload {"k":"v"} is 9 bytes
    // long, which base64 turns into 12 characters without padding.
    auto uploaded = call("function.upload", Value { { "app", "notes" }, { "file", (files / "report.txt").string() }, { "payload", { { "k", "v" } } } });
    ASSERT_TRUE(uploaded) << uploaded.error();
    EXPECT_EQ((*uploaded)["bytes"], 5);
    // The payload travels base64-encoded in its header.
    EXPECT_EQ((*uploaded)["payload"], "eyJrIjoidiJ9");
    // Uploads ask under the fixed name "upload", with the effect taken from the manifest's upload
    // entry.
    EXPECT_EQ(asked, std::vector<std::string> { "notes upload sensitive" });

    // A refused card keeps the call from the cloud.
    product_cli::consent::install_prompt([](product_cli::consent::ConsentRequest const&) -> std::expected<bool, std::string> { return false; });
    EXPECT_EQ(call("function.upload", Value { { "app", "notes" }, { "file", (files / "report.txt").string() } }),
        std::unexpected(std::string(product_cli::consent::DECLINED)));
    // The installed prompt now refuses everything, yet this call succeeds, which shows that a read
    // function does not consult it.
    EXPECT_EQ(call("function.invoke", Value { { "app", "notes" }, { "name", "echo" } }).has_value(), true);

    // The hooks outlive the test, while the data they were given does not, so both are cleared
    // before it ends.
    product_cli::consent::reset_for_testing();
    product_cli::function::reset_for_testing();
}

}
}
