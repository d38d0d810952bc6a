// The home mini-app signs in to the cloud account through the sign-in surface: the service's
// sign-in page in a web view, whose redirect to the app's callback the web view's navigation
// policy catches. The identity is listed afterwards, and signing it out revokes its token at
// the service. No token or code the service handed out appears in the application's output.

#include "ui_step_builders.h"

#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/package_publisher.h>
#include <velmora/testing/temp_dir.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

using velmora::testing::CloudTestServer;
using velmora::testing::sha256_hex;
using velmora::testing::Publisher;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

// The shipped bundle with the fixture as the home mini-app of a build that talks to `server`
// and trusts the package keys given.
void cloud_bundle(TempDir const& home, std::string const& server, std::vector<std::string> const& trusted_keys = {},
    std::optional<std::string> velmora_id = "velmora.test.cloud")
{
    configured_bundle(home.path(), [&](nlohmann::json& config) {
        config["homeAppId"] = "app.test.cloud";
        if (velmora_id)
            config["velmoraId"] = *velmora_id;
        else
            config.erase("velmoraId");
        config["velmoraServer"] = server;
        if (!trusted_keys.empty())
            config["updateTrustedPublicKeys"] = trusted_keys;
    }, main_only_declaration("app.test.cloud"));
}

// Runs brevon through the steps on the cloud fixture with the bundle that names the test server,
// and quits it; the ended child keeps its output for the checks that follow.
velmora::testing::Child run_cloud_steps(SessionBus const& bus, TempDir const& home, nlohmann::json const& steps,
    std::vector<std::string> const& extra = {})
{
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto env = brevon_env(bus, home.path(),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_CLOUD_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(),
            "BREVON_UI_STEPS=" + steps_file.string() });
    env.insert(env.end(), extra.begin(), extra.end());
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN }, env);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon;
}

constexpr auto REMOTE_APP = "app.test.remote";

// The package of `version` of a remote mini-app, made with the tar and zstd programs: a page
// that names its version, and logic that applies a ready update when the test asks.
std::string remote_package(TempDir const& home, std::string const& version, std::string const& app_id = REMOTE_APP)
{
    auto const dir = app_id + "-" + version;
    home.write(dir + "/nyapp.json", std::string(R"({"appId":")") + app_id + R"(","appName":"Remote","version":")" + version
            + R"(","pages":[{"name":"home","path":"pages/home/index.html"}]})");
    home.write(dir + "/logic.js", R"(const updates = ny.getUpdateManager();
const ready = new Promise((resolve) => updates.onUpdateReady(() => resolve()));
__registerPage("pages/home/index.html", {
  data: {},
  async update() {
    await ready;
    updates.applyUpdate();
    return "applying";
  },
});
)");
    home.write(dir + "/pages/home/index.html", R"(<!DOCTYPE html>
<html><head><meta charset="utf-8"></head>
<body data-page="remote-)" + version + R"(">
<p id="outcome"></p>
<script src="ny://assets/bridge-runtime.js"></script>
<script>
  window.run = (method) => {
    nyPage.ready.then(() => nyPage.call(method)).then(
      (value) => { document.getElementById("outcome").textContent = String(value); },
      (error) => { document.getElementById("outcome").textContent = "failed: " + error.code + " " + error.message; });
    return true;
  };
</script>
</body></html>
)");
    auto const archive = home / (dir + ".tar.zst");
    auto const command = "tar --zstd -cf " + archive.string() + " -C " + (home / dir).string() + " nyapp.json logic.js pages";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(archive, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The update check's answer offering `version`, its signed manifest naming the archive's digest.
nlohmann::json signed_offer(CloudTestServer& server, Publisher const& publisher, std::string const& version, std::string bytes,
    std::string const& app_id = REMOTE_APP)
{
    auto const url = server.serve_file(app_id + "-" + version + ".tar.zst", bytes);
    return publisher.update_offer(app_id, version, bytes, url);
}

}

TEST(CloudSignIn, TheHomeAppSignsInThroughTheSurfaceListsTheIdentityAndLogsItOut)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    TempDir home("brevon-cloud");
    cloud_bundle(home, server.base_url());
    // The language the person picked on the sign-in page comes back with the redirect.
    server.set_sign_in_language("en-GB");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("badOptions"),
        outcome_is("E_TYPE Not JS Object"),
        run("aborted"),
        outcome_is("E_ABORT login aborted"),
        run("refusedByCallback"),
        outcome_is("not now"),
        run("signIn"),
        outcome_is("tenant-a Tenant A Ada true undefined undefined started:0,authorizing:0,syncing:0,completed:0"),
        run("list"),
        outcome_is("1 tenant-a Tenant A Ada true function function"),
        run("fingerprint"),
        outcome_is("true"),
        run("logoutAll"),
        outcome_is("left 0"),
    });
    auto brevon = run_cloud_steps(bus, home, steps, { "VELMORA_LOG_LEVEL=trace" });

    // Neither the aborted sign-in nor the one its callback refused reached the sign-in page.
    EXPECT_EQ(server.count("/authorize"), 1);
    auto const revoked = server.requests("/oauth/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].form.at("token_type_hint"), "refresh_token");
    EXPECT_EQ(revoked[0].form.at("client_id"), "brevon-test-client");

    auto const secrets = server.secrets();
    ASSERT_GE(secrets.size(), 3u);
    ASSERT_NE(brevon.output.find("cloud client started"), std::string::npos) << brevon.output;
    // The cloud client gave the store the device's fingerprint for the install fingermarks.
    EXPECT_EQ(brevon.output.find("Device fingerprint unavailable"), std::string::npos) << brevon.output;
    for (auto const& secret : secrets)
        EXPECT_EQ(brevon.output.find(secret), std::string::npos) << secret << " was written to the output";

    // The credentials lived only in owner-only files of the state folder.
    auto const state = home / "data";
    bool found_manifest = false;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(state)) {
        auto const name = entry.path().filename().string();
        if (name.rfind("velmora.auth.v2.", 0) != 0)
            continue;
        found_manifest = found_manifest || name.ends_with(".manifest");
        struct stat info {};
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u) << entry.path();
        struct stat dir {};
        ASSERT_EQ(::stat(entry.path().parent_path().c_str(), &dir), 0);
        EXPECT_EQ(dir.st_mode & 0777, 0700u) << entry.path().parent_path();
    }
    EXPECT_TRUE(found_manifest);

    // That language became the host's: saved in its settings for the next start.
    std::optional<nlohmann::json> settings;
    for (auto const& entry : std::filesystem::recursive_directory_iterator(home.path()))
        if (entry.path().filename() == "settings.json")
            settings = nlohmann::json::parse(std::ifstream(entry.path()), nullptr, false);
    ASSERT_TRUE(settings) << "no settings file was written";
    EXPECT_EQ(settings->value("displayLanguage", ""), "en-GB") << settings->dump();
}

// A person who closes the sign-in window instead of signing in ends the sign-in: the page is
// told it was dismissed, and no identity is kept.
// A device-bound sign-in waits between its tries on a service that fails; SIGTERM in such a
// wait took ten seconds to end brevon, which waited for the sign-in's thread until its bound,
// and the sign-in tried again meanwhile. The exit now aborts the sign-in first: it ends with no
// try after the first.
TEST(CloudSignIn, SigtermWhileASignInWaitsToRetryEndsBrevonAtOnce)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    server.set_interactive(false);
    server.script("/api/v1/discovery", { 503, "{}" }, 1000);
    TempDir home("brevon-cloud-backoff");
    cloud_bundle(home, server.base_url());
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << nlohmann::json::array({ page_is("home"), run("signIn"), { { "wait", 120 } } }).dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_CLOUD_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(),
                "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("Retrying in 5s (attempt 1)", std::chrono::seconds(90))) << brevon.output;
    auto const tried = server.count("/api/v1/discovery");
    ::kill(brevon.pid, SIGTERM);
    EXPECT_EQ(brevon.wait_exit(std::chrono::seconds(30)), 0) << brevon.output;
    // An exit that waited for the sign-in's thread saw its back-off end and its next try go out.
    EXPECT_EQ(server.count("/api/v1/discovery"), tried) << brevon.output;
    EXPECT_EQ(brevon.output.find("(attempt 2)"), std::string::npos) << brevon.output;
}

TEST(CloudSignIn, ClosingTheSignInWindowEndsTheSignInAsDismissed)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    TempDir home("brevon-cloud-dismissed");
    cloud_bundle(home, server.base_url());
    // A sign-in page that waits for the person.
    server.script("/authorize", { .status = 200, .body = "<p>Sign in</p>", .content_type = "text/html" });
    // The window is closed once its page was asked for: a window closed as soon as it shows may
    // go before its view has sent the request.
    auto const asked = home.path() / "asked";
    std::atomic<bool> ending { false };
    std::thread watching([&] {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
        while (!ending && server.count("/authorize") == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::ofstream(asked) << "asked";
    });
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("dismissed"),
        outcome_is("waiting"),
        { { "mapped", "velmora-login-surface" }, { "expect", true } },
        { { "fileExists", asked.string() } },
        { { "close", "velmora-login-surface" } },
        run("dismissal"),
        outcome_is("E_ABORT Authorization surface dismissed before completing."),
        run("list"),
        outcome_is("0 "),
    });
    run_cloud_steps(bus, home, steps);
    ending = true;
    watching.join();
    EXPECT_EQ(server.count("/authorize"), 1);
    EXPECT_TRUE(server.requests("/oauth/token").empty());
}

// The language picked on the sign-in page is the host's at once: the texts the host gives a page
// after the sign-in are in it, with no new start.
TEST(CloudSignIn, TheLanguagePickedAtSignInIsTheHostsAtOnce)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    TempDir home("brevon-cloud-language");
    cloud_bundle(home, server.base_url());
    server.set_sign_in_language("zh-CN");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("refusedMessage"),
        outcome_is("E_INVALID_ARG Invalid parameter"),
        run("signIn"),
        { { "eval", "document.getElementById('outcome').textContent.startsWith('tenant-a ')" }, { "expect", true } },
        run("refusedMessage"),
        outcome_is("E_INVALID_ARG 参数无效"),
    });
    run_cloud_steps(bus, home, steps);
}

TEST(CloudSignIn, WithAServerButNoVelmoraIdTheCloudDoesNotStartForAnotherAppsId)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    TempDir home("brevon-cloud");
    cloud_bundle(home, server.base_url(), {}, std::nullopt);
    auto brevon = run_cloud_steps(bus, home, nlohmann::json::array({ page_is("home") }));
    EXPECT_NE(brevon.output.find("cloud provider init failed: velmoraId is not configured for fingerprint generation"),
        std::string::npos)
        << brevon.output;
    EXPECT_EQ(brevon.output.find("cloud client started"), std::string::npos) << brevon.output;
    EXPECT_NE(brevon.output.find("cloud provider init skipped: host velmoraId is not configured"), std::string::npos)
        << brevon.output;
}

TEST(CloudFunctions, TheHomeAppOpensAfterARegistryCheckCallsItsCloudFunctionsAndUploadsAFile)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    constexpr auto invoke = "/api/v1/functions/_orbane/invoke";
    // The service refuses the first call's token once: the call refreshes it and goes through.
    server.script(invoke, { .status = 401, .body = R"({"error":"expired"})" });
    server.set_registry_record("app.test.cloud", { { "appId", "app.test.cloud" }, { "status", "published" }, { "name", "Cloud" } });
    TempDir home("brevon-cloud-functions");
    cloud_bundle(home, server.base_url());
    // A warning journaled by an earlier run and never uploaded.
    auto const logs = home / "data" / "app.brevon" / "velmora-cloud" / "logs";
    std::filesystem::create_directories(logs);
    std::filesystem::permissions(home / "data" / "app.brevon", std::filesystem::perms::owner_all);
    home.write("data/app.brevon/velmora-cloud/logs/records.jsonl",
        R"({"id":1,"log":{"timestamp_ms":1700000000123,"level":"warn","tag":"NYLogic","nyappId":"app.test.cloud","path":null,"target":null,"message":"left over"}})"
        "\n");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("signIn"),
        outcome_is("tenant-a Tenant A Ada true undefined undefined started:0,authorizing:0,syncing:0,completed:0"),
        run("invokeEcho"),
        outcome_is(R"(echo app.test.cloud {"n":42})"),
        run("invokeFail"),
        outcome_is("E_ERROR Not enough credit. NO_CREDIT ran"),
        run("invokeAborted"),
        outcome_is("E_ABORT The cloud call was cancelled. unknown"),
        run("invokeBadDeadline"),
        outcome_is("E_INVALID_ARG notRun"),
        run("upload"),
        outcome_is("11 11 11 E_PERMISSION_DENIED notRun"),
        run("logoutAll"),
        outcome_is("left 0"),
    });
    auto brevon = run_cloud_steps(bus, home, steps);

    auto const calls = server.requests(invoke);
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_NE(calls[0].authorization, calls[1].authorization) << "the retry carries the refreshed token";
    EXPECT_EQ(calls[1].headers.at("x-function-name"), "echo");
    EXPECT_EQ(calls[1].headers.at("x-orbane-worker-id"), "app.test.cloud");
    EXPECT_EQ(calls[1].headers.at("x-velmora-id"), "velmora.test.cloud");
    EXPECT_EQ(calls[1].body, R"({"n":42})");
    int refreshes = 0;
    for (auto const& request : server.requests("/oauth/token"))
        refreshes += request.form.count("grant_type") && request.form.at("grant_type") == "refresh_token";
    EXPECT_EQ(refreshes, 1);
    // Only the file inside the app's own folder was sent.
    auto const uploads = server.requests("/api/v1/functions/_orbane/upload");
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(uploads[0].body, "hello cloud");

    // Opening the mini-app asked the cloud registry whether it may run, through the provider the
    // host linked at start-up.
    auto const asked = server.requests("/api/v2/nyapp/app.test.cloud");
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked[0].form.at("channel"), "release");

    // The log upload worker that start-up made sent the journaled warning to the server's log
    // ingestion as OTLP, and the cursor remembers it was delivered.
    auto const exports = server.requests("/v1/logs");
    ASSERT_EQ(exports.size(), 1u);
    EXPECT_EQ(exports[0].headers.at("content-encoding"), "gzip");
    EXPECT_EQ(exports[0].headers.at("content-type"), "application/x-protobuf");
    // The server's HTTP library inflates a gzip body before handing it on.
    home.write("export.bin", exports[0].body);
    auto const decoded = home / "export.txt";
    auto const command = std::string(VELMORA_PROTOC) + " --decode=opentelemetry.proto.collector.logs.v1.ExportLogsServiceRequest -I "
        + VELMORA_OTLP_PROTO_DIR + " opentelemetry/proto/collector/logs/v1/logs_service.proto < " + (home / "export.bin").string()
        + " > " + decoded.string();
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream text_file(decoded);
    std::string const text((std::istreambuf_iterator<char>(text_file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("name: \"velmora.nylogic.console\""), std::string::npos) << text;
    EXPECT_NE(text.find("string_value: \"left over\""), std::string::npos) << text;
    EXPECT_NE(text.find("string_value: \"velmora.test.cloud\""), std::string::npos) << text;
    std::ifstream cursor(logs / "records.cursor");
    std::string acknowledged;
    cursor >> acknowledged;
    EXPECT_EQ(acknowledged, "1");
}

// The road a person walks to a mini-app of the cloud: the home app opens an id this host never
// installed; the store asks the cloud registry, finds the package with the update check,
// verifies its signed manifest, downloads and installs it and shows it; the check after it
// opened finds a newer version, which the app applies. A package whose signature no trusted key
// made is refused before anything is downloaded.
TEST(CloudStore, AMiniAppOnlyTheCloudHasIsInstalledShownAndUpdated)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    Publisher const publisher;
    TempDir home("brevon-cloud-store");
    server.set_registry_record(REMOTE_APP, { { "appId", REMOTE_APP }, { "status", "published" }, { "name", "Remote" } });
    server.set_registry_record("app.test.cloud", { { "appId", "app.test.cloud" }, { "status", "published" }, { "name", "Cloud" } });
    auto const update_path = std::string("/api/v2/nyapp/") + REMOTE_APP + "/update";
    // The first check (the install) is offered 1.0.0; every later one 2.0.0.
    server.script(update_path, { .status = 200, .body = signed_offer(server, publisher, "1.0.0", remote_package(home, "1.0.0")).dump() });
    server.set_update_answer(REMOTE_APP, signed_offer(server, publisher, "2.0.0", remote_package(home, "2.0.0")));
    // A package signed by a key the build does not trust.
    Publisher const stranger;
    server.set_registry_record("app.test.forged", { { "appId", "app.test.forged" }, { "status", "published" } });
    server.set_update_answer("app.test.forged", signed_offer(server, stranger, "1.0.0", remote_package(home, "1.0.0", "app.test.forged"), "app.test.forged"));
    cloud_bundle(home, server.base_url(), { publisher.public_key() });
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("openForged"),
        outcome_is("refused E_INVALID_ARG"),
        run("openRemote"),
        page_is("remote-1.0.0"),
        run("update"),
        page_is("remote-2.0.0"),
    });
    auto brevon = run_cloud_steps(bus, home, steps);

    EXPECT_FALSE(server.requests(std::string("/api/v2/nyapp/") + REMOTE_APP).empty()) << "the registry was asked";
    EXPECT_GE(server.requests(update_path).size(), 2u);
    EXPECT_EQ(server.count("/files/app.test.remote-1.0.0.tar.zst"), 1);
    EXPECT_EQ(server.count("/files/app.test.remote-2.0.0.tar.zst"), 1);
    EXPECT_EQ(server.count("/files/app.test.forged-1.0.0.tar.zst"), 0) << "a refused package is never downloaded";
    EXPECT_NE(brevon.output.find("update authentication signature is invalid"), std::string::npos) << brevon.output;
}

// A package the store cannot install tells the page why: its digest does not match the signed
// one, or it expands past the size limit. Both had reached the page as a bare "Operation failed"
// or "Resource not found", the reason only in the log.
TEST(CloudStore, APackageThatCannotBeInstalledTellsThePageWhy)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    Publisher const publisher;
    TempDir home("brevon-cloud-broken");
    server.set_registry_record("app.test.cloud", { { "appId", "app.test.cloud" }, { "status", "published" }, { "name", "Cloud" } });
    for (auto const* id : { "app.test.mismatch", "app.test.huge" })
        server.set_registry_record(id, { { "appId", id }, { "status", "published" } });
    // Signed for one package, served another.
    auto offered = remote_package(home, "1.0.0", "app.test.mismatch");
    auto const served = remote_package(home, "1.0.1", "app.test.mismatch");
    auto mismatch = signed_offer(server, publisher, "1.0.0", offered, "app.test.mismatch");
    auto const served_url = server.serve_file("app.test.mismatch-served.tar.zst", served);
    mismatch["updateInfo"]["downloadUrl"] = served_url;
    server.set_update_answer("app.test.mismatch", mismatch);
    // A hole of 2 GiB, a few bytes packed.
    home.write("app.test.huge-1.0.0/nyapp.json",
        R"({"appId":"app.test.huge","appName":"Huge","version":"1.0.0","pages":[{"name":"home","path":"pages/home/index.html"}]})");
    home.write("app.test.huge-1.0.0/pages/home/index.html", "<p>huge</p>");
    auto const dir = home / "app.test.huge-1.0.0";
    std::ofstream(dir / "hole.bin").close();
    ASSERT_EQ(::truncate((dir / "hole.bin").c_str(), std::int64_t { 2 } << 30), 0);
    auto const archive = home / "huge.tar.zst";
    auto const command = "tar -S --zstd -cf " + archive.string() + " -C " + dir.string() + " nyapp.json pages hole.bin";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(archive, std::ios::binary);
    server.set_update_answer("app.test.huge",
        signed_offer(server, publisher, "1.0.0", std::string((std::istreambuf_iterator<char>(in)), {}), "app.test.huge"));
    cloud_bundle(home, server.base_url(), { publisher.public_key() });
    auto const mismatched = "checksum mismatch: expected " + sha256_hex(offered) + ", got " + sha256_hex(served);
    std::string const too_big = "package expands past the expanded size limit of 1073741824 bytes";
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("openBroken"),
        outcome_is("app.test.mismatch | E_INTERNAL | 1001 | message: " + mismatched + " | " + mismatched
            + " ;; app.test.huge | E_INTERNAL | 1001 | message: " + too_big + " | " + too_big),
    });
    auto brevon = run_cloud_steps(bus, home, steps);
    EXPECT_EQ(server.count("/files/app.test.huge-1.0.0.tar.zst"), 1);
}
