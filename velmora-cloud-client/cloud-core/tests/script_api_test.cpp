// ny.auth and ny.device.getFingerprint as a mini-app's logic calls them, in a script context of
// its own against the loopback cloud server.

#include "background.h"
#include "cloud_fixture.h"

#include <velmora/cloud/script_api.h>
#include <velmora/cloud/script_members.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/loopback_http_peer.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

using namespace cloud_test;
using velmora::testing::CloudTestServer;
using velmora::testing::LoopbackHttpPeer;
using velmora::testing::ScriptedAnswer;
namespace script = velmora::script;
using namespace std::chrono_literals;

namespace {

// Every test gets two script contexts, `app.home` and `app.guest`, installed against one
// CloudState, one MemoryHost and one loopback server. Members are destroyed in reverse order of
// declaration, so the server, declared first, outlives the state and the contexts that talk to it.
class CloudScriptTest : public ::testing::Test {
protected:
    // The order matters: the options must be filled in before CloudState::create takes them, and
    // the state must exist before context_with() hands it to the installation.
    void SetUp() override
    {
        server.set_interactive(false);
        auto runtime = script::Runtime::create();
        ASSERT_TRUE(runtime) << runtime.error().text();
        m_runtime = std::move(*runtime);
        // Short intervals keep polling and retrying sign-ins fast: one pending answer costs about
        // 5 ms of waiting.
        options.device_poll_interval = 5ms;
        options.retry_base_delay = 5ms;
        state = CloudState::create(options);
        home = context_with("app.home");
        guest = context_with("app.guest");
    }
    // A cloud state as after a new start: nothing cached, no discovery yet. What is stored
    // stays with the host.
    void restart()
    {
        // The contexts were installed with the old state, so they go before it is replaced, and
        // new ones are made afterwards. `host` is left alone, which is why a stored sign-in
        // survives a restart.
        home.reset();
        guest.reset();
        state = CloudState::create(options);
        home = context_with("app.home");
        guest = context_with("app.guest");
    }
    // Contexts are released before the runtime that created them. This also runs after a failed
    // SetUp, where resetting an empty pointer does nothing.
    void TearDown() override
    {
        home.reset();
        guest.reset();
        m_runtime.reset();
    }

    // Returns null when the context, its `ny` object or the installation fails, rather than
    // failing the test itself. That is why tests begin with ASSERT_TRUE on the contexts they use.
    std::shared_ptr<script::Context> context_with(std::string app_id)
    {
        auto context = m_runtime->create_context({ .name = app_id });
        if (!context || !(*context)->evaluate("globalThis.ny = {};"))
            return nullptr;
        // A factory, not a fixed value: each call builds a CloudAppContext from the current host
        // and server address. `app_id` is captured by value because the closure may be called
        // after this function has returned; `this` is a plain pointer, so the fixture must outlive
        // the context.
        auto make = [this, app_id]() -> Result<CloudAppContext> { return context_for(host, server.base_url(), app_id); };
        // The test's uploads come from one folder, as a mini-app's come from its sandbox.
        auto resolve = [this](std::string_view path) -> Result<std::filesystem::path> {
            // Any path containing two dots in a row is refused, and so is a directory or a file
            // that does not exist. All of them end in the same E_PERMISSION_DENIED, so a script
            // cannot tell a missing file from a forbidden one.
            auto file = sandbox.path() / path;
            if (path.find("..") != std::string_view::npos || !std::filesystem::is_regular_file(file))
                return std::unexpected(cloud_error("E_PERMISSION_DENIED", "Cloud upload filePath must stay inside the nyapp sandbox."));
            return file;
        };
        if (!install_cloud_api(**context, state, make, make, resolve))
            return nullptr;
        return *context;
    }

    // How `expression` ends: ["resolved", value] or [code, message].
    nlohmann::json settle(std::shared_ptr<script::Context> const& context, std::string const& expression)
    {
        // `settled` is cleared first so that the result of an earlier call is not taken for this
        // one. The expression runs inside the `try`, so a synchronous throw and a rejected promise
        // both end as [code, message]; a plain JavaScript error without a `code` gives its name.
        // An undefined result becomes the text "undefined", because JSON would turn it into null
        // inside the array.
        auto const source = fmt::format(R"(
            globalThis.settled = undefined;
            (async () => {{ try {{ const v = await ({}); settled = ["resolved", v === undefined ? "undefined" : v]; }}
                catch (e) {{ settled = [e.code ?? e.name, e.message]; }} }})();
        )", expression);
        // Evaluating only starts the async function. Source that does not run, for instance
        // through a syntax error, comes back as a plain string, which then shows up in the
        // caller's failed comparison.
        if (!context->evaluate(source))
            return "error: could not run";
        auto* ctx = script::global_context(*context);
        // JSON null means "not settled yet". That is unambiguous because a settled result is an
        // array, even for a null value: ["resolved", null]. A failed evaluation also reads as null
        // and so counts as still waiting.
        auto read = [&] {
            auto value = script::evaluate(ctx, "JSON.stringify(settled === undefined ? null : settled)");
            auto text = value ? script::to_string(ctx, *value) : std::expected<std::string, script::ScriptError>("null");
            return nlohmann::json::parse(text.value_or("null"));
        };
        // Promises and timers advance only while the loop runs, so the wait drives the loop and
        // checks `settled` from there. The 20 s limit turns a call that hangs into a failed
        // comparison instead of a stuck test.
        if (!m_runtime->loop().run_for([&] { return !read().is_null(); }, 20s))
            return "error: never settled";
        return read();
    }

    CloudTestServer server;
    CloudOptions options;
    velmora::testing::TempDir sandbox { "cloud-upload" };
    std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
    // Holds a state with default options only until SetUp replaces it with one made from the
    // test's own options.
    CloudState state = CloudState::create({});
    std::unique_ptr<script::Runtime> m_runtime;
    std::shared_ptr<script::Context> home;
    std::shared_ptr<script::Context> guest;
};

}

// The reference lists the members from the table the installation reads: nothing else is
// installed, and every member has the table's parameter count.
TEST_F(CloudScriptTest, InstallsTheMembersItsTableListsAndNoOthers)
{
    ASSERT_TRUE(home);
    auto* ctx = script::global_context(*home);
    // Walks the live objects and writes each member as its full path, a space and the function's
    // `length`, the form the table is put into below. Both lists are sorted, so the order of
    // installation does not matter, while a missing, extra or miscounted member makes them differ.
    auto walked = script::evaluate(ctx, R"(JSON.stringify(["auth", "cloud", "device"].flatMap((space) =>
        Object.entries(ny[space]).map(([name, value]) => `ny.${space}.${name} ${value.length}`)).sort()))");
    ASSERT_TRUE(walked);
    std::vector<std::string> tabled;
    for (auto const& member : SCRIPT_MEMBERS)
        tabled.push_back(std::string(member.path) + " " + std::to_string(member.length));
    std::ranges::sort(tabled);
    // If the text cannot be read, "null" parses to a JSON null, which does not equal a list, so
    // the check fails instead of throwing.
    EXPECT_EQ(nlohmann::json::parse(script::to_string(ctx, *walked).value_or("null")), nlohmann::json(tabled));
}

TEST_F(CloudScriptTest, LoginChecksItsOptionsAndReportsEveryStatus)
{
    ASSERT_TRUE(home && guest);
    struct Case {
        char const* call;
        nlohmann::json outcome;
    };
    // A value that is no object at all is E_TYPE, whereas an object with a bad field is
    // E_INVALID_ARG. The message names the field as `on_auth_status`, not in the script's spelling
    // `onAuthStatus`.
    Case const refused[] = {
        { "ny.auth.login(null)", { "E_TYPE", "Not JS Object" } },
        { "ny.auth.login(3)", { "E_TYPE", "Not JS Object" } },
        { "ny.auth.login({ onAuthStatus: 5 })", { "E_INVALID_ARG", "Failed to convert field 'on_auth_status': value is not a function" } },
        { "ny.auth.login({ signal: {} })", { "E_INVALID_ARG", "Failed to convert field 'signal': value is not an AbortSignal" } },
    };
    for (auto const& c : refused)
        EXPECT_EQ(settle(home, c.call), c.outcome) << c.call;
    EXPECT_EQ(settle(home, "ny.device.getFingerprint()"), nlohmann::json({ "resolved", "fp-device-1" }));

    // One pending answer makes the first sign-in poll again before it is granted.
    server.set_device_pending(1);
    // A null `onAuthStatus` and an undefined `signal` count as left out. The second login finds
    // the identity already signed in, so it reports only `started` and `completed`, both with
    // attempt 0, and no polling phase. The identity the guest receives has no `logout`.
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
    // With nobody signed in, the list is empty rather than an error.
    EXPECT_EQ(settle(home, "ny.auth.list()"), nlohmann::json({ "resolved", nlohmann::json::array() }));
    // Only the tenant id is returned, because settle() passes results through JSON, which drops
    // functions such as those an identity carries.
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // The guest is refused even though an identity now exists, so the answer depends on the app
    // that asks and not on the sign-in state.
    EXPECT_EQ(settle(guest, "ny.auth.list()"),
        nlohmann::json({ "E_PERMISSION_DENIED", "This auth operation is only available to the home nyapp." }));
    EXPECT_EQ(settle(guest, "ny.auth.add()"),
        nlohmann::json({ "E_PERMISSION_DENIED", "This auth operation is only available to the home nyapp." }));
    // Any options object is refused, even an empty one. Null counts as no options, so the next
    // call gets past this check and fails for want of an authorization UI instead.
    EXPECT_EQ(settle(home, "ny.auth.add({})"), nlohmann::json({ "E_INVALID_ARG", "ny.auth.add() does not accept options." }));
    EXPECT_EQ(settle(home, "ny.auth.add(null)"),
        nlohmann::json({ "E_NOT_SUPPORTED",
            "ny.auth.add() requires an interactive authorization UI and is not available for device-bound apps." }));
    auto listed = settle(home, R"(ny.auth.list().then((all) => all.map((i) => [i.tenant.id, i.active, typeof i.activate, typeof i.logout])))");
    EXPECT_EQ(listed, nlohmann::json({ "resolved", { { "tenant-a", true, "function", "function" } } }));
    // Activating resolves to an identity that still has its own `logout`, so a script can go on
    // with the returned object.
    auto activated = settle(home, "ny.auth.list().then((all) => all[0].activate()).then((me) => [me.active, typeof me.logout])");
    EXPECT_EQ(activated, nlohmann::json({ "resolved", { true, "function" } }));
    // `me` is kept past its own logout on purpose. Its `activate` must then fail with E_NOT_FOUND
    // instead of bringing the identity back, and the list must be empty, hence the leading 0.
    auto left = settle(home, R"((async () => {
        const [me] = await ny.auth.list();
        await me.logout();
        try { await me.activate(); } catch (e) { return [(await ny.auth.list()).length, e.code, e.message]; }
        return "activated";
    })())");
    EXPECT_EQ(left, nlohmann::json({ "resolved", { 0, "E_NOT_FOUND", "Identity 'tenant-a' not found" } }));
    // The logout revokes once at the service; the failed activation adds no further request.
    EXPECT_EQ(server.count("/oauth/revoke"), 1);
}

TEST_F(CloudScriptTest, AnAbortedSignalEndsASignInThatIsStillPolling)
{
    ASSERT_TRUE(home);
    // At 5 ms a poll, a million pending answers last about 5,000 s, far beyond the 20 s settle()
    // allows, so only the abort can end this sign-in.
    server.set_device_pending(1000000);
    auto outcome = settle(home, R"((async () => {
        const controller = new AbortController();
        const phases = [];
        // Aborted once it polls: a timer of its own let a loaded machine abort it before then.
        const status = (s) => { phases.push(s.phase); if (s.phase === "polling") controller.abort(); };
        try {
            await ny.auth.login({ signal: controller.signal, onAuthStatus: status });
            return "signed in";
        } catch (e) {
            return [e.code, e.message, phases[0], phases.includes("polling")];
        }
    })())");
    EXPECT_EQ(outcome, nlohmann::json({ "resolved", { "E_ABORT", "login aborted", "started", true } }));
}

namespace {

// How a cloud call ends, as a script sees it: ["ok", result] or [code, message, outcome].
std::string outcome_of(std::string const& call)
{
    // The error is caught inside the script, so settle() reports "resolved" either way and the
    // outcome sits in the inner array. An error without `data` gives null as its outcome. Doubled
    // braces are literal braces to fmt; the single pair takes the call.
    return fmt::format(R"((async () => {{
        try {{ return ["ok", await ({})]; }}
        catch (e) {{ return [e.code, e.message, e.data ? e.data.outcome : null]; }}
    }})())",
        call);
}

constexpr auto INVOKE = "/api/v1/functions/_orbane/invoke";

}

TEST_F(CloudScriptTest, InvokeRefusesBadArgumentsBeforeAnyRequest)
{
    ASSERT_TRUE(home);
    // Signing in first matters: without an identity, a call is refused with E_PERMISSION_DENIED,
    // which could hide the argument errors checked here.
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    struct Case {
        char const* call;
        char const* message;
    };
    // The numeric deadlines sit just outside the range of 1 to 300000 or between whole numbers,
    // while the string '5' has the wrong type and gets a different message. The last `a` refers to
    // itself, so it cannot be written as JSON.
    Case const cases[] = {
        { "ny.cloud.invoke('echo', 1, 3)", "Cloud call options must be an object." },
        { "ny.cloud.invoke('echo', 1, { deadlineMs: '5' })", "`deadlineMs` must be a whole number of milliseconds." },
        { "ny.cloud.invoke('echo', 1, { deadlineMs: 0 })", "`deadlineMs` must be a whole number from 1 to 300000 (five minutes)." },
        { "ny.cloud.invoke('echo', 1, { deadlineMs: 1.5 })", "`deadlineMs` must be a whole number from 1 to 300000 (five minutes)." },
        { "ny.cloud.invoke('echo', 1, { deadlineMs: 300001 })", "`deadlineMs` must be a whole number from 1 to 300000 (five minutes)." },
        { "ny.cloud.invoke('echo', 1, { signal: {} })", "`signal` must be an AbortSignal." },
        { "ny.cloud.invoke('echo', 1, { onProgress: () => {} })", "`onProgress` applies to `upload` only." },
        { "ny.cloud.invoke('  ', 1)", "Cloud function name cannot be empty." },
        { "ny.cloud.invoke('echo', NaN)", "Cloud payload contains a non-finite number." },
        { "ny.cloud.invoke('echo', () => 1)", "Cloud payload must be JSON-serializable." },
        { "(() => { const a = {}; a.a = a; return ny.cloud.invoke('echo', a); })()", "Cloud payload must be JSON-serializable." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(settle(home, outcome_of(c.call)), nlohmann::json({ "resolved", { "E_INVALID_ARG", c.message, "notRun" } })) << c.call;
    // A signal aborted before the call gives "notRun", because nothing was sent. The same abort
    // during a running request gives "unknown".
    auto cancelled = settle(home, outcome_of("(() => { const c = new AbortController(); c.abort(); return ny.cloud.invoke('echo', 1, { signal: c.signal }); })()"));
    EXPECT_EQ(cancelled, nlohmann::json({ "resolved", { "E_ABORT", "The cloud call was cancelled.", "notRun" } }));
    // The outcome "notRun" is only the client's word; the server's count of zero confirms it.
    EXPECT_EQ(server.count(INVOKE), 0);
}

TEST_F(CloudScriptTest, InvokeCallsTheFunctionAsTheSignedInIdentity)
{
    ASSERT_TRUE(home);
    // With no identity and no sign-in under way, the call is refused at once instead of waiting.
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('echo')")),
        nlohmann::json({ "resolved", { "E_PERMISSION_DENIED", "Authentication required. Call ny.auth.login() first.", "notRun" } }));
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // The spaces around the name are trimmed: the result and the `x-function-name` header both say
    // "echo".
    auto echoed = settle(home, "ny.cloud.invoke(' echo ', { n: [1, 'two'] }, { deadlineMs: 5000, signal: undefined })");
    ASSERT_EQ(echoed[0], "resolved") << echoed;
    EXPECT_EQ(echoed[1]["function"], "echo");
    EXPECT_EQ(echoed[1]["worker"], "app.home");
    EXPECT_EQ(echoed[1]["payload"], nlohmann::json({ { "n", { 1, "two" } } }));
    // The server may see less than the 5000 ms asked for, since time passes before the request
    // goes out. The bounds allow just under a second for that and do not allow the deadline to
    // grow.
    EXPECT_GT(echoed[1]["deadlineMs"].get<int>(), 4000);
    EXPECT_LE(echoed[1]["deadlineMs"].get<int>(), 5000);
    auto const sent = server.requests(INVOKE);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.at("x-velmora-id"), "velmora.test");
    EXPECT_EQ(sent[0].headers.at("x-function-name"), "echo");
    EXPECT_FALSE(sent[0].headers.at("accept-language").empty());
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix.
    EXPECT_EQ(sent[0].authorization.rfind("Bearer access-", 0), 0u);

    struct Payload {
        char const* value;
        char const* sent;
    };
    // Each value is paired with the exact body sent. An undefined payload travels as null and the
    // whole number 42 as 42.0. A non-finite number inside an array becomes null, although a bare
    // NaN is refused before sending.
    Payload const payloads[] = { { "undefined", "null" }, { "null", "null" }, { "42", "42.0" }, { "0.1", "0.1" }, { "'hi'", "\"hi\"" },
        { "[1, Infinity]", "[1,null]" }, { "true", "true" } };
    for (auto const& p : payloads) {
        ASSERT_EQ(settle(home, fmt::format("ny.cloud.invoke('echo', {}).then(() => 1)", p.value)), nlohmann::json({ "resolved", 1 }));
        // Each call has settled before the next begins, so the last recorded request belongs to
        // this payload.
        EXPECT_EQ(server.requests(INVOKE).back().body, p.sent) << p.value;
    }

    // Three failures, three outcomes: the function ran and reported an error, the function was not
    // found and so did not run, or the service answered 503 and nobody can say. A caller deciding
    // whether to repeat a call depends on this difference.
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('fail')")), nlohmann::json({ "resolved", { "E_ERROR", "Not enough credit.", "ran" } }));
    // `e.code` is the general E_ERROR; the function's own code, NO_CREDIT, is found in
    // `e.data.code`.
    EXPECT_EQ(settle(home, "ny.cloud.invoke('fail').catch((e) => [e.data.code, e.data.kind, e.data.function])"),
        nlohmann::json({ "resolved", { "NO_CREDIT", "business", "fail" } }));
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('missing')")),
        nlohmann::json({ "resolved", { "E_NOT_FOUND", "Cloud function 'missing' is unavailable.", "notRun" } }));
    server.script(INVOKE, { .status = 503, .body = "overloaded", .content_type = "text/plain" });
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('echo')")), nlohmann::json({ "resolved", { "E_INTERNAL", "Cloud function failed.", "unknown" } }));
}

TEST_F(CloudScriptTest, ARejectedTokenIsRefreshedOnceAndARefusedRefreshIsRemembered)
{
    ASSERT_TRUE(home);
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // The token address serves the device sign-in as well, so only requests with the refresh grant
    // are counted. The `count` check comes first because `at` throws on a missing field.
    auto const refreshes = [&] {
        int n = 0;
        for (auto const& request : server.requests("/oauth/token"))
            n += request.form.count("grant_type") && request.form.at("grant_type") == "refresh_token";
        return n;
    };
    // The client still holds its token but the server no longer accepts it: the first attempt is
    // refused, one refresh follows and the second attempt succeeds, which makes two calls and one
    // refresh.
    server.invalidate_access_tokens();
    EXPECT_EQ(settle(home, "ny.cloud.invoke('echo', 7).then((r) => r.payload)"), nlohmann::json({ "resolved", 7 }));
    EXPECT_EQ(server.count(INVOKE), 2);
    EXPECT_EQ(refreshes(), 1);

    // The refreshed token is refused as well: no third attempt, and the next call with that same
    // token makes one attempt and no refresh.
    server.script(INVOKE, { .status = 401, .body = R"({"error":"revoked"})" }, 3);
    auto const denied = nlohmann::json({ "resolved",
        { "E_PERMISSION_DENIED", "Cloud service could not verify the refreshed session. Try again later.", "notRun" } });
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('echo')")), denied);
    // Two attempts from before, plus a refused one and its repeat after the refresh, make 4.
    EXPECT_EQ(server.count(INVOKE), 4);
    EXPECT_EQ(refreshes(), 2);
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('echo')")), denied);
    // This call takes the third scripted refusal and stops there: 4 and 1 make 5, and the refresh
    // count stays at 2.
    EXPECT_EQ(server.count(INVOKE), 5);
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(CloudScriptTest, ASlowFunctionEndsByDeadlineOrAbortWithTheOutcomeUnknown)
{
    ASSERT_TRUE(home);
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // The request may take its deadline and five seconds more before the client gives up.
    server.script(INVOKE, { .status = 200, .body = R"({"ok":true})", .delay = 6s });
    auto const started = std::chrono::steady_clock::now();
    // A deadline of 100 ms plus the five seconds ends the call at about 5.1 s, before the answer
    // due at 6 s. The outcome is "unknown" because the request had already gone out.
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.invoke('echo', 1, { deadlineMs: 100 })")),
        nlohmann::json({ "resolved", { "E_TIMEOUT", "Cloud service did not respond in time.", "unknown" } }));
    // Under 5.9 s, it was the client's limit that ended the call and not the delayed answer.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5900ms);

    // The abort comes after 200 ms and the answer only after 3 s, so ending within 2 s shows that
    // the abort does not wait for the answer.
    server.script(INVOKE, { .status = 200, .body = R"({"ok":true})", .delay = 3s });
    auto aborted = settle(home, R"((async () => {
        const c = new AbortController();
        setTimeout(() => c.abort(), 200);
        const began = Date.now();
        try { await ny.cloud.invoke('echo', 1, { signal: c.signal }); return "ran"; }
        catch (e) { return [e.code, e.message, e.data.outcome, e.data.cancelled, Date.now() - began < 2000]; }
    })())");
    EXPECT_EQ(aborted, nlohmann::json({ "resolved", { "E_ABORT", "The cloud call was cancelled.", "unknown", true, true } }));
}

TEST_F(CloudScriptTest, ACallWithoutIdentityWaitsForARunningSignInWithinItsDeadline)
{
    ASSERT_TRUE(home && guest);
    server.set_device_pending(1000000);
    // The 100 ms pause lets the sign-in get under way, so the call waits for it instead of being
    // refused for lack of an identity. It has 150 ms, runs out before anything is sent and is
    // marked retryable. The sign-in is then aborted and awaited so that it does not run on past
    // the test.
    auto waited = settle(guest, R"((async () => {
        const c = new AbortController();
        const login = ny.auth.login({ signal: c.signal }).catch((e) => e.code);
        await new Promise((r) => setTimeout(r, 100));
        let call;
        try { await ny.cloud.invoke('echo', 1, { deadlineMs: 150 }); call = "ran"; }
        catch (e) { call = [e.code, e.message, e.data.outcome, e.data.retryable]; }
        c.abort();
        return [call, await login];
    })())");
    EXPECT_EQ(waited, nlohmann::json({ "resolved",
        { { "E_TIMEOUT", "The call's deadline passed before its request could be sent.", "notRun", true }, "E_ABORT" } }));
    EXPECT_EQ(server.count(INVOKE), 0);
}

TEST_F(CloudScriptTest, ACallInFlightWhenTheIdentityChangesIsDiscarded)
{
    ASSERT_TRUE(home);
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // The handlers are attached at once, so the rejection that comes during the logout is not left
    // unhandled. The 300 ms give the request time to leave, which is why the outcome is "unknown"
    // and not "notRun".
    auto discarded = settle(home, R"((async () => {
        const call = ny.cloud.invoke('slow').then(() => "ran", (e) => [e.code, e.message, e.data.outcome]);
        await new Promise((r) => setTimeout(r, 300));
        const [me] = await ny.auth.list();
        await me.logout();
        return await call;
    })())");
    EXPECT_EQ(discarded, nlohmann::json({ "resolved", { "E_ABORT", "Cloud tenant changed; discard the previous operation.", "unknown" } }));
    // One request: it did reach the server, and it was not sent again after the identity changed.
    EXPECT_EQ(server.count(INVOKE), 1);
}

// A context that ends takes its running calls with it: the request is dropped at once rather
// than left to run on to its answer or its time-out.
TEST_F(CloudScriptTest, TheEndOfTheContextEndsItsRunningCalls)
{
    ASSERT_TRUE(home);
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    // Leftover work of the sign-in would otherwise be counted in the final wait, which is meant to
    // measure the cloud call alone.
    ASSERT_TRUE(velmora::cloud::wait_for_background_runs(10s)) << "work of the sign-in still runs";
    // The answer takes 8 s while the final wait allows 6 s, so the test passes only if the request
    // is dropped and not left to finish.
    server.script(INVOKE, { .status = 200, .body = R"({"ok":true,"result":1})", .delay = 8s });
    // Evaluated directly, because settle() would wait for the answer.
    ASSERT_TRUE(home->evaluate("ny.cloud.invoke('echo', 1);"));
    // The loop runs until the server has seen the request; ending the context earlier would not
    // test a call in flight.
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return server.count(INVOKE) == 1; }, 10s)) << "the request was never sent";
    home->shutdown();
    EXPECT_TRUE(velmora::cloud::wait_for_background_runs(6s)) << "the call ran on after its context ended";
}

TEST_F(CloudScriptTest, AnUploadStreamsTheFileWithProgressAndCanBeCancelled)
{
    ASSERT_TRUE(home);
    // This is 104,857,600 bytes, written below as 100 blocks of 1 MiB. The size gives the upload
    // time to report progress more than once.
    constexpr std::uint64_t size = 100ull << 20;
    {
        // The inner scope closes the stream, so the whole file is written out before any upload
        // opens it.
        std::ofstream out(sandbox.path() / "big.bin", std::ios::binary);
        std::string const block(1 << 20, 'x');
        for (std::uint64_t i = 0; i < size / block.size(); ++i)
            out << block;
    }
    // The file exists by now, so the missing sign-in is the only reason for the refusal.
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.upload('big.bin')")),
        nlohmann::json({ "resolved", { "E_PERMISSION_DENIED", "Authentication required. Call ny.auth.login() first.", "notRun" } }));
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));

    // Each callback's promise settles before the next callback and before the upload's own.
    auto uploaded = settle(home, R"((async () => {
        const seen = [];
        let busy = false, overlapped = false, last = null;
        const result = await ny.cloud.upload('big.bin', { tag: 'a' }, { onProgress: async (p) => {
            overlapped = overlapped || busy;
            busy = true;
            await new Promise((r) => setTimeout(r, 0));
            seen.push(p.uploadedBytes);
            last = p;
            busy = false;
        } });
        const rising = seen.every((v, i) => i === 0 || v > seen[i - 1]);
        return [result.bytes, result.payload, seen.length > 1, rising, overlapped, last.uploadedBytes, last.totalBytes, busy];
    })())");
    // In order: all bytes arrived, the payload as the server received it, more than one progress
    // report, strictly rising counts, no overlapping callbacks, a last report at the full size,
    // and no callback still busy when the upload resolved.
    EXPECT_EQ(uploaded, nlohmann::json({ "resolved", { size, "eyJ0YWciOiJhIn0", true, true, false, size, size, false } }));
    auto const sent = server.requests("/api/v1/functions/_orbane/upload");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].headers.contains("x-function-name"));
    EXPECT_EQ(sent[0].headers.at("content-type"), "application/octet-stream");

    // An error thrown by the progress callback does not fail the upload.
    EXPECT_EQ(settle(home, "ny.cloud.upload('big.bin', null, { onProgress: () => { throw new Error('no'); } }).then((r) => r.bytes)"),
        nlohmann::json({ "resolved", size }));

    // The abort comes from the first progress report, when the transfer is already under way, so
    // the outcome is "unknown".
    auto cancelled = settle(home, R"((async () => {
        const c = new AbortController();
        try { await ny.cloud.upload('big.bin', null, { signal: c.signal, onProgress: () => c.abort() }); return "sent"; }
        catch (e) { return [e.code, e.message, e.data.outcome]; }
    })())");
    EXPECT_EQ(cancelled, nlohmann::json({ "resolved", { "E_ABORT", "The cloud call was cancelled.", "unknown" } }));

    // Earlier uploads used the same path, so the checks below compare against this count. Of the
    // three calls that follow, only the accepted one may add to it.
    auto const before = server.count("/api/v1/functions/_orbane/upload");
    // The payload is sent as a JSON string, whose quotes add two bytes: 4094 + 2 is exactly the
    // limit of 4096, and one more letter makes 4097.
    std::string const exact(4094, 'p');
    // The file `small` does not exist yet, and its path would be refused with E_PERMISSION_DENIED.
    // Getting E_INVALID_ARG shows that the payload's size is checked first.
    EXPECT_EQ(settle(home, outcome_of(fmt::format("ny.cloud.upload('small', '{}')", exact + "q"))),
        nlohmann::json({ "resolved", { "E_INVALID_ARG", "Cloud upload payload must not exceed 4096 bytes.", "notRun" } }));
    sandbox.write("small", "tiny");
    // The 4 is the length of "tiny". The 5462 is what 4096 bytes take in base64 without padding:
    // 1365 groups of three give 5460 characters, and the one byte left over gives 2.
    EXPECT_EQ(settle(home, fmt::format("ny.cloud.upload('small', '{}').then((r) => [r.bytes, r.payload.length])", exact)),
        nlohmann::json({ "resolved", { 4, 5462 } }));
    EXPECT_EQ(settle(home, outcome_of("ny.cloud.upload('../etc/passwd')")),
        nlohmann::json({ "resolved", { "E_PERMISSION_DENIED", "Cloud upload filePath must stay inside the nyapp sandbox.", "notRun" } }));
    EXPECT_EQ(server.count("/api/v1/functions/_orbane/upload"), before + 1);
}

namespace {

constexpr auto DISCOVERY = "/api/v1/discovery";
constexpr auto TOKEN = "/oauth/token";

// Counts from the start of the server, so a caller takes the number before and after a step and
// compares the two.
int refreshes_at(CloudTestServer const& server)
{
    int n = 0;
    for (auto const& request : server.requests(TOKEN))
        n += request.form.count("grant_type") && request.form.at("grant_type") == "refresh_token";
    return n;
}

// How a sign-in or a call ends: "ran", or [code, message, data.code].
std::string failure_of(std::string const& call, std::optional<std::string_view> also = std::nullopt)
{
    // `also` names one more field of `e.data` to report as a fourth element, null when it is
    // absent. The text is inserted as an argument, so fmt does not read it again as a format.
    auto const more = also ? fmt::format(", e.data ? e.data.{} ?? null : null", *also) : std::string();
    return fmt::format(R"((async () => {{
        try {{ await ({}); return "ran"; }}
        catch (e) {{ return [e.code, e.message, e.data ? e.data.code ?? null : null{}]; }}
    }})())",
        call, more);
}

// A loopback port that refuses every connection: bound, never listening.
class RefusingPort {
public:
    // Port 0 in the zeroed address lets the system pick a free port, and `getsockname` then tells
    // which one. The socket stays open so that no other program can take the port while a test
    // relies on it being refused.
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(m_fd); }
    // The destructor closes the descriptor, so a copy would close it twice.
    RefusingPort(RefusingPort const&) = delete;
    RefusingPort& operator=(RefusingPort const&) = delete;
    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

}

// A 2xx answer that came and does not read ends the sign-in or the call at once, saying what was
// wrong with it: the service would send the same again, so no retry waits for another one (each
// answer below is sent once, so a retry would find a good answer and go on).
TEST_F(CloudScriptTest, AnAnswerThatDoesNotReadEndsTheSignInOrTheCallWithoutARetry)
{
    server.set_interactive(false);
    // Stale from the start: every call refreshes its token first.
    server.set_expires_in(60);
    auto const html = ScriptedAnswer { 200, "<!doctype html><title>Sign in to the hotel Wi-Fi</title>", {}, "text/html" };
    // The lifetime is passed as text, so that a value such as 1e308 reaches the client exactly as
    // written.
    auto const expiring = [](char const* seconds) {
        return ScriptedAnswer { 200, fmt::format(R"({{"access_token":"a","token_type":"Bearer","expires_in":{}}})", seconds) };
    };
    // `signed_in` chooses the step that meets the bad answer: the sign-in itself, or the refresh
    // before a call. A `|` in `message` separates the error's message from the text expected in
    // its detail.
    struct Case {
        char const* what;
        char const* path;
        ScriptedAnswer answer;
        bool signed_in;
        std::string message;
    };
    // Discovery keeps the message of one that never arrived, with the reader's words in the detail.
    auto const discovery = [](char const* why) { return fmt::format("Cannot reach the cloud service.|invalid discovery response: {}", why); };
    auto const polled = [](char const* why) { return fmt::format("Cloud service returned an invalid token polling response. ({})", why); };
    auto const refreshed = [](char const* why) { return fmt::format("Cloud service returned an invalid refresh token response. ({})", why); };
    // The failing sign-ins stand before the cases that complete one. restart() keeps what the host
    // has stored, so after those a sign-in would no longer start from nothing.
    Case const cases[] = {
        { "discovery nested 100,000 deep", DISCOVERY, { 200, std::string(100000, '[') }, false, discovery("recursion limit exceeded") },
        { "discovery from a captive portal", DISCOVERY, html, false, discovery("expected value") },
        { "discovery cut short", DISCOVERY, { 200, R"({"token_endpoint": "http://127.0.0.1:1/oau)" }, false,
            discovery("EOF while parsing a string") },
        { "discovery as a number out of range", DISCOVERY, { 200, "1e999999" }, false, discovery("number out of range") },
        { "device token from a captive portal", TOKEN, html, false, polled("expected value") },
        { "device token expiring in -1 s", TOKEN, expiring("-1"), false, polled("invalid type for `expires_in`, expected u64") },
        { "device token expiring in 1e308 s", TOKEN, expiring("1e308"), false, polled("invalid type for `expires_in`, expected u64") },
        { "refresh from a captive portal", TOKEN, html, true, refreshed("expected value") },
        { "refresh cut short", TOKEN, { 200, R"({"access_token":"a","tok)" }, true, refreshed("EOF while parsing a string") },
        { "refresh expiring in -1 s", TOKEN, expiring("-1"), true, refreshed("invalid type for `expires_in`, expected u64") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        restart();
        ASSERT_TRUE(home);
        if (c.signed_in) {
            ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
        }
        // Both counts are taken after the sign-in, which uses the token address too. The bad
        // answer is scripted only after that as well, or the sign-in would use it up.
        auto const asked = server.count(c.path);
        auto const refreshes = refreshes_at(server);
        server.script(c.path, c.answer);
        auto const ended = settle(home, failure_of(c.signed_in ? "ny.cloud.invoke('echo', 1)" : "ny.auth.login()", "detail"));
        // For "A|B" the message is A and the detail B. Without a separator, `told` is `npos`, so
        // `substr(0, told)` gives the whole text and the detail is null.
        auto const told = c.message.find('|');
        nlohmann::json const detail = told == std::string::npos ? nlohmann::json(nullptr) : nlohmann::json(c.message.substr(told + 1));
        EXPECT_EQ(ended, nlohmann::json({ "resolved", { "E_NETWORK", c.message.substr(0, told), "ANSWER_UNREADABLE", detail } }));
        EXPECT_EQ(server.count(c.path), asked + 1) << "asked again";
        if (c.signed_in) {
            // The token address also answers device polling, so this confirms that the one request
            // was a refresh.
            EXPECT_EQ(refreshes_at(server), refreshes + 1);
        }
    }
}

// Listing only reads: it answers while a sign-in waits for the person to confirm it on their
// device, however long that takes.
TEST_F(CloudScriptTest, TheHomeAppListsItsIdentitiesWhileASignInWaits)
{
    ASSERT_TRUE(home);
    server.set_device_pending(1000000);
    // Listing starts only after the sign-in has reported that it polls. The race gives it 5 s: a
    // list blocked behind the sign-in ends as "still waiting", well before settle() gives up. The
    // expected 0 is the empty list, since nobody has confirmed the sign-in.
    auto listed = settle(home, R"((async () => {
        const c = new AbortController();
        let polling;
        const polled = new Promise((r) => { polling = r; });
        const login = ny.auth.login({ signal: c.signal, onAuthStatus: (s) => s.phase === "polling" && polling() })
            .then(() => "signed in", (e) => e.code);
        await polled;
        const waited = new Promise((r) => setTimeout(() => r("still waiting"), 5000));
        const list = await Promise.race([ny.auth.list().then((all) => all.length), waited]);
        c.abort();
        return [list, await login];
    })())");
    EXPECT_EQ(listed, nlohmann::json({ "resolved", { 0, "E_ABORT" } }));
}

// A call's deadline ends it wherever it waits before its request goes out: in the refresh of a
// stale token whose service never answers, or cannot be reached and is retried without end, and
// behind the other call's refresh, which holds the session meanwhile.
TEST_F(CloudScriptTest, ACallEndsAtItsDeadlineWhileARefreshHangs)
{
    ASSERT_TRUE(home);
    server.set_expires_in(60);
    ASSERT_EQ(settle(home, "ny.auth.login().then((me) => me.tenant.id)"), nlohmann::json({ "resolved", "tenant-a" }));
    LoopbackHttpPeer silent { [](std::string const&) { return LoopbackHttpPeer::Answer { LoopbackHttpPeer::Act::Stall }; } };
    RefusingPort refusing;
    struct Case {
        char const* what;
        std::string token_endpoint;
    };
    for (auto const& c : { Case { "never answered", silent.base() + TOKEN }, Case { "refused", refusing.base() + TOKEN } }) {
        SCOPED_TRACE(c.what);
        auto const base = server.base_url();
        // Only the token address is replaced; the others still point at the working server. The
        // refresh is therefore the one step that cannot finish.
        server.set_discovery({ { "token_endpoint", c.token_endpoint }, { "idinfo_endpoint", base + "/api/v1/idinfo" },
            { "orbane_endpoint", base + "/api/v1/functions" } });
        // The old state may still hold the earlier discovery with its working token address, so a
        // new one has to read the changed answer. The stored sign-in stays, and its stale token
        // forces a refresh before the call.
        restart();
        ASSERT_TRUE(home);
        // Both calls start together, the long one first, so the short one finds a refresh already
        // running. The inner array holds the long error, the short error, the short call's time
        // and the long call's time, in that order.
        auto const ended = settle(home, R"((async () => {
            const began = Date.now();
            const call = (deadlineMs) => ny.cloud.invoke('echo', 1, { deadlineMs }).then(() => ["ran"],
                (e) => [e.code, e.message, e.data.outcome, Date.now() - began]);
            const [long, short] = await Promise.all([call(3000), call(300)]);
            return [long.slice(0, 3), short.slice(0, 3), short[3], long[3]];
        })())");
        ASSERT_TRUE(ended.is_array()) << ended;
        ASSERT_EQ(ended[0], "resolved") << ended;
        auto const spent = nlohmann::json({ "E_TIMEOUT", "The call's deadline passed before its request could be sent.", "notRun" });
        EXPECT_EQ(ended[1][0], spent);
        EXPECT_EQ(ended[1][1], spent);
        // Each ends at its own deadline: not before it, and the short one long before the long one.
        EXPECT_GE(ended[1][2].get<int>(), 290);
        // Well below 3000 ms, this shows that the call with 300 ms does not wait for the one ahead
        // of it.
        EXPECT_LT(ended[1][2].get<int>(), 2500);
        // Ten milliseconds of slack below the deadline allow for rounding between the script's
        // clock and the timer.
        EXPECT_GE(ended[1][3].get<int>(), 2990);
        EXPECT_LT(ended[1][3].get<int>(), 10000);
    }
    // Checked once after both cases: no call reached the function, which matches the "notRun" each
    // one reported.
    EXPECT_EQ(server.count(INVOKE), 0);
}
