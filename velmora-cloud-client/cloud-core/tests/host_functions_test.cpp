// The host's own cloud calls for a mini-app's cloud worker: the delegate manifest with its
// validator cache, the refresh after a 401, the host's invoke and upload, and the blocking
// native API's checks and failures.

#include "cloud_fixture.h"

#include <velmora/cloud/host_functions.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <unistd.h>

using namespace velmora::cloud;
using namespace std::chrono_literals;
using velmora::testing::CloudTestServer;
using J = velmora::json::Value;

namespace {

constexpr auto MANIFEST_PATH = "/api/v1/functions/_orbane/well_known";

// Builds a manifest with one delegate function whose effect is read. Tests tell manifests apart by
// that function's name.
J manifest_with(std::string const& name)
{
    // The doubled braces inside "functions" make an array of one object, which is why fetch() can
    // read the name at index 0.
    return { { "functions", { { { "name", name }, { "effect", "read" }, { "delegate", true } } } } };
}

// Signs an identity in before each test body. The login is made for app.home, yet the tests ask
// for other apps: their contexts share one host object and server, so the same sign-in serves them
// all.
class HostFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        server.set_interactive(false);
        CloudOptions options;
        // The 5 ms intervals keep polling and retry waits from slowing each test's own login and
        // requests.
        options.device_poll_interval = 5ms;
        options.retry_base_delay = 5ms;
        state = CloudState::create(options);
        // A fatal failure here stops the test body from running, so no test goes on without an
        // identity.
        ASSERT_TRUE(state.login(ctx_for("app.home"), {}));
    }
    CloudAppContext ctx_for(std::string app_id) { return cloud_test::context_for(host, server.base_url(), std::move(app_id)); }

    // The "if-none-match" of the last manifest request, "-" without one.
    std::string last_validator()
    {
        // Reads what the server recorded, so it tells about the latest fetch only if it is called
        // after that fetch.
        auto const requests = server.requests(MANIFEST_PATH);
        // Calling back() on an empty list is undefined. The marker matches no expected value, so a
        // request that was never sent shows up as a failed comparison.
        if (requests.empty())
            return "<none sent>";
        auto const& headers = requests.back().headers;
        auto it = headers.find("if-none-match");
        return it == headers.end() ? "-" : it->second;
    }
    // The first function's name in the manifest the fetch gave, or the error's message.
    std::string fetch(std::string app_id)
    {
        // A failure comes back as text in place of the name, so a caller's EXPECT_EQ prints the
        // reason instead of ending the test.
        auto manifest = delegate_manifest_for_app(state, ctx_for(std::move(app_id)));
        if (!manifest)
            return manifest.error().message;
        return manifest->second.document["functions"][0]["name"].get<std::string>();
    }
    // Counts the token requests that carry a refresh grant. Requests to the same path with another
    // grant, or with none, add nothing.
    int refreshes()
    {
        int count = 0;
        // The count() test comes first because at() throws when the form has no grant_type. Each
        // request then adds 0 or 1.
        for (auto const& request : server.requests("/oauth/token"))
            count += request.form.count("grant_type") && request.form.at("grant_type") == "refresh_token";
        return count;
    }

    // Members are destroyed in reverse order, so the server outlives the state that talks to it.
    CloudTestServer server;
    std::shared_ptr<cloud_test::MemoryHost> host = std::make_shared<cloud_test::MemoryHost>();
    // A placeholder built with default options; SetUp replaces it with one that has the short
    // intervals.
    CloudState state = CloudState::create({});
};

// The steps form one story: each expects the cache the step before left behind, so they can't be
// reordered or run alone. One binding is kept at a time, which is why asking for app.b makes the
// next app.a request go out without a validator.
TEST_F(HostFunctionsTest, TheManifestIsCachedPerTenantAndAppWithItsValidator)
{
    struct Step {
        char const* what;
        // Without a value the server keeps the answer an earlier step gave it.
        std::optional<J> manifest;
        std::optional<std::string> etag;
        // When true, the server answers 304 even though it was given another manifest. In the
        // third step it holds "two" under "v2" while the fetch still gives "one", which proves
        // that the document came from the cache and only the validator moved on.
        bool unchanged;
        char const* app;
        // The validator expected on the request, "-" for none.
        char const* sent;
        // The function name expected from the fetch.
        char const* got;
    };
    Step const steps[] = {
        { "a first fetch sends no validator", manifest_with("one"), "v1", false, "app.a", "-", "one" },
        { "the second carries the etag and a 304 keeps the manifest", std::nullopt, {}, false, "app.a", "v1", "one" },
        { "a 304 with a new etag keeps the manifest", manifest_with("two"), "v2", true, "app.a", "v1", "one" },
        { "and stores the new validator", std::nullopt, {}, false, "app.a", "v2", "one" },
        { "another app is asked without a validator", std::nullopt, {}, false, "app.b", "-", "two" },
        { "which replaced the first app's binding", std::nullopt, {}, false, "app.a", "-", "two" },
        { "an answer without etag stores no validator", manifest_with("three"), std::nullopt, false, "app.a", "v2", "three" },
        { "so the next request carries none", std::nullopt, {}, false, "app.a", "-", "three" },
    };
    for (auto const& step : steps) {
        if (step.manifest)
            server.set_delegate_manifest(*step.manifest, step.etag, step.unchanged);
        // The fetch has to come before last_validator(), which looks at the newest recorded
        // request.
        EXPECT_EQ(fetch(step.app), step.got) << step.what;
        EXPECT_EQ(last_validator(), step.sent) << step.what;
    }
    auto const requests = server.requests(MANIFEST_PATH);
    ASSERT_FALSE(requests.empty());
    // Index 0 is the first step's request, made for app.a. Only the start of the authorization is
    // compared, because the token itself is issued by the server.
    EXPECT_EQ(requests[0].headers.at("x-orbane-worker-id"), "app.a");
    EXPECT_EQ(requests[0].headers.at("x-velmora-id"), "velmora.test");
    EXPECT_EQ(requests[0].authorization.rfind("Bearer ", 0), 0u);
}

// No failed answer leaves a binding behind, so each case starts with an empty cache. That is what
// makes the 304 an error: no validator was sent, so there is no document it could confirm.
TEST_F(HostFunctionsTest, ManifestAnswersThatAreNoManifestFailWithTheirReason)
{
    struct Case {
        // In the rejected answers the body becomes the reason in parentheses: "  boom  " is
        // trimmed to "boom", while an empty body and one that isn't valid UTF-8 both give "request
        // failed". The 403 has a fixed message without its body.
        velmora::testing::ScriptedAnswer answer;
        char const* kind;
        // The expected start of the message, not the whole. The last case ends at its open
        // parenthesis because the detail that follows isn't checked.
        char const* message;
    };
    Case const cases[] = {
        { { .status = 304, .body = "" }, "E_NETWORK", "Cloud service returned 304 without a cached manifest validator." },
        { { .status = 500, .body = "  boom  " }, "E_NETWORK", "Cloud service rejected the Orbane manifest request. (boom)" },
        { { .status = 500, .body = "" }, "E_NETWORK", "Cloud service rejected the Orbane manifest request. (request failed)" },
        { { .status = 502, .body = "\xff\xfe" }, "E_NETWORK", "Cloud service rejected the Orbane manifest request. (request failed)" },
        { { .status = 403, .body = "no" }, "E_PERMISSION_DENIED", "Cloud service denied this request." },
        { { .status = 200, .body = "[]" }, "E_NETWORK", "Cloud service returned an invalid Orbane manifest. (" },
    };
    for (auto const& c : cases) {
        server.script(MANIFEST_PATH, c.answer);
        auto manifest = delegate_manifest_for_app(state, ctx_for("app.a"));
        ASSERT_FALSE(manifest) << c.message;
        EXPECT_EQ(manifest.error().code, c.kind) << c.message;
        EXPECT_EQ(manifest.error().message.rfind(c.message, 0), 0u) << manifest.error().message;
    }
    EXPECT_FALSE(state.functions_binding()) << "a failed fetch stores nothing";
}

// The refresh counts build on each other through the test: 1 after the first fetch, 2 after the
// second, and still 2 after the third.
TEST_F(HostFunctionsTest, A401IsRefreshedOnceAndARefusedRefreshIsRemembered)
{
    server.set_delegate_manifest(manifest_with("one"), "v1");
    // One 401 is scripted, so the retry after the refresh gets the manifest set above and the
    // caller sees no error.
    server.script(MANIFEST_PATH, { .status = 401, .body = "expired" });
    EXPECT_EQ(fetch("app.a"), "one");
    EXPECT_EQ(refreshes(), 1);

    // Two refusals are scripted: one for the first request and one for the retry with the
    // refreshed token. With a single one the retry would succeed.
    server.script(MANIFEST_PATH, { .status = 401, .body = "still no" }, 2);
    auto refused = delegate_manifest_for_app(state, ctx_for("app.a"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(refreshes(), 2);
    // The same refreshed token refused again within 30 s: no further refresh.
    server.script(MANIFEST_PATH, { .status = 401, .body = "still no" });
    // A single scripted 401 is enough, since without another refresh there is no second request to
    // answer.
    auto again = delegate_manifest_for_app(state, ctx_for("app.a"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, "E_PERMISSION_DENIED");
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(HostFunctionsTest, TheHostInvokesAndUploadsForTheAppItNames)
{
    auto value = invoke_for_app(state, ctx_for("app.worker"), "echo", R"({"n":1})");
    ASSERT_TRUE(value) << value.error().text();
    auto const calls = server.requests("/api/v1/functions/_orbane/invoke");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].headers.at("x-orbane-worker-id"), "app.worker");
    // The arguments reach the service as the text the caller gave.
    EXPECT_EQ(calls[0].body, R"({"n":1})");

    velmora::testing::TempDir dir("host-upload");
    dir.write("data.bin", "0123456789");
    auto uploaded = upload_for_app(state, ctx_for("app.worker"), (dir / "data.bin").string(), R"({"k":"v"})");
    ASSERT_TRUE(uploaded) << uploaded.error().text();
    EXPECT_EQ((*uploaded)["bytes"], 10);
    // The payload is too long and isn't JSON either. The size is what gets reported, so the limit
    // is checked before the text is parsed.
    auto too_big = upload_for_app(state, ctx_for("app.worker"), (dir / "data.bin").string(), std::string(5000, 'x'));
    ASSERT_FALSE(too_big);
    EXPECT_EQ(too_big.error().message, "Cloud upload payload must not exceed 4096 bytes.");
}

TEST(HostUploadFile, RelativePathsCountFromTheCurrentFolderAndOnlyFilesPass)
{
    velmora::testing::TempDir dir("host-upload-file");
    dir.write("inner/file.txt", "x");
    std::filesystem::create_symlink(dir / "inner" / "file.txt", dir / "link");
    // Changes the folder of the whole process, so it must be put back even when an ASSERT leaves
    // the test early. The default initializer of previous runs before the constructor body and so
    // records the old folder. Being declared after dir, the guard is destroyed first and leaves
    // the folder before dir goes away.
    struct InFolder {
        std::filesystem::path previous = std::filesystem::current_path();
        explicit InFolder(std::filesystem::path const& dir) { std::filesystem::current_path(dir); }
        ~InFolder() { std::filesystem::current_path(previous); }
    } in_folder(dir.path());
    struct Case {
        char const* path;
        // Null means that the path must resolve.
        char const* kind;
        std::string resolved;
    };
    // Canonical, because resolving follows links: " link " is trimmed and must give the file it
    // points to, also when the temporary folder itself lies behind a link.
    auto const file = std::filesystem::canonical(dir / "inner" / "file.txt").string();
    Case const cases[] = {
        { "  ", "E_INVALID_ARG", {} },
        { "inner/file.txt", nullptr, file },
        { " link ", nullptr, file },
        { "inner", "E_INVALID_ARG", {} },
        { "missing.txt", "E_NOT_FOUND", {} },
    };
    for (auto const& c : cases) {
        auto resolved = resolve_host_upload_file(c.path);
        if (c.kind) {
            ASSERT_FALSE(resolved) << c.path;
            EXPECT_EQ(resolved.error().code, c.kind) << c.path;
        } else {
            ASSERT_TRUE(resolved) << c.path << resolved.error().text();
            EXPECT_EQ(resolved->string(), c.resolved);
        }
    }
    auto absolute = resolve_host_upload_file(file);
    EXPECT_TRUE(absolute);
}

TEST(NativeFunctions, ArgumentsAreCheckedInOrderBeforeTheCloudStateIsLookedAt)
{
    using functions::FunctionFailureClass;
    struct Case {
        char const* what;
        // The calls run while the table is being built; the loop only looks at their results.
        functions::NativeResult result;
        FunctionFailureClass failure_class;
        char const* message;
    };
    // This test executable never installs the cloud client.
    Case const cases[] = {
        { "blank app id", functions::delegate_info("   ", "x"), FunctionFailureClass::InvalidArgument,
            "Target nyapp id is required and cannot be empty." },
        { "blank app id before a blank name", functions::invoke(" ", " ", "{}"), FunctionFailureClass::InvalidArgument,
            "Target nyapp id is required and cannot be empty." },
        { "no cloud state", functions::invoke("app.a", " ", "{}"), FunctionFailureClass::NotSupported, "Cloud is not initialized." },
        { "no cloud state for uploads", functions::upload("app.a", "f", "{}"), FunctionFailureClass::NotSupported,
            "Cloud is not initialized." },
    };
    // The third case has a blank function name too, yet reports the missing cloud state: the app
    // id is checked before that state, the name after it.
    for (auto const& c : cases) {
        ASSERT_FALSE(c.result) << c.what;
        EXPECT_EQ(c.result.error().failure_class, c.failure_class) << c.what;
        EXPECT_EQ(c.result.error().message, c.message) << c.what;
    }
    auto blank = host_app_context("  ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message, "Orbane nyappId cannot be empty.");
}

TEST(NativeFunctions, TheEntryOfANameIsTheManifestsFunctionOrItsUpload)
{
    // A repeated function name doesn't make the manifest invalid: "pay" is listed twice and
    // validation still passes.
    auto manifest = functions::validate_delegate_manifest(R"({"functions": [
        {"name": "pay", "effect": "write", "delegate": true},
        {"name": "pay", "effect": "read", "delegate": true},
        {"name": "peek", "effect": "read", "delegate": false}],
        "upload": {"effect": "write", "delegate": true}})");
    ASSERT_TRUE(manifest) << manifest.error();
    auto without_upload = functions::validate_delegate_manifest(R"({"functions": []})");
    ASSERT_TRUE(without_upload);
    struct Case {
        // Points into the results above, which therefore have to outlive the table.
        functions::DelegateManifest const* manifest;
        char const* name;
        // Without a value the lookup must fail with the message.
        std::optional<char const*> effect;
        char const* message;
    };
    // A function closed to delegates and one that doesn't exist give the same message, so a caller
    // can't tell them apart. The name "upload" is looked up in the manifest's own upload entry and
    // has its own message.
    Case const cases[] = {
        { &*manifest, "upload", "write", "" },
        { &*manifest, "peek", std::nullopt, "Cloud function 'peek' is not available to delegates." },
        { &*manifest, "nothing", std::nullopt, "Cloud function 'nothing' is not available to delegates." },
        { &*without_upload, "upload", std::nullopt, "Cloud upload is not available to delegates." },
    };
    for (auto const& c : cases) {
        auto entry = functions::delegate_entry(*c.manifest, c.name);
        if (c.effect) {
            ASSERT_TRUE(entry) << c.name;
            EXPECT_EQ((*entry)["effect"], *c.effect);
            continue;
        }
        ASSERT_FALSE(entry) << c.name;
        EXPECT_EQ(entry.error().code, "E_NOT_FOUND");
        EXPECT_EQ(entry.error().message, c.message);
        // The conversion must keep the requested name, for "upload" as well, so that native
        // callers learn which function was missing.
        auto const failure = functions::function_failure_from(entry.error());
        EXPECT_EQ(failure.failure_class, functions::FunctionFailureClass::NotFound);
        EXPECT_EQ(failure.function, std::string(c.name));
    }
}

}
