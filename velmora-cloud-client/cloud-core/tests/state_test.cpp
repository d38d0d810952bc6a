/*
 * Runs sign-in, token refresh, identity switching and function calls through CloudState against a
 * local test server and an in-memory host. A test first sets the server's mode and scripted
 * answers, then makes the call, and at the end checks the result, the requests the server counted
 * and what the host still stores. The host keeps the stored session, so a second CloudState on the
 * same context stands for a restarted process: it finds the identity but has not synced it yet.
 * Tests about concurrent calls hold an answer back and wait until its request has arrived before
 * they start the second call.
 */
#include "cloud_fixture.h"
#include "state_inner.h"

#include <velmora/cloud/functions.h>
#include <velmora/cloud/runtime.h>
#include <velmora/cloud/state.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/loopback_http_peer.h>
#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace cloud_test;
using velmora::testing::CloudTestServer;
using velmora::testing::RecordingLogger;
using velmora::testing::ScriptedAnswer;

namespace {

// Delays of 5 ms keep polling and retrying fast enough for a test. Without an argument the sign-in
// mode is left open and follows the server: the device flow after set_interactive(false), the code
// flow otherwise.
CloudOptions quick_options(std::optional<bool> interactive = std::nullopt)
{
    CloudOptions options;
    options.interactive_auth = interactive;
    options.device_poll_interval = std::chrono::milliseconds(5);
    options.retry_base_delay = std::chrono::milliseconds(5);
    return options;
}

// Records each reported phase with its attempt number, such as "polling 2", so that a test can
// compare the whole order at once. The reporter keeps a pointer to this object, which must
// therefore outlive the login, and it returns success so that the login goes on.
struct Phases {
    std::mutex mutex;
    std::vector<std::string> seen;
    StatusReporter reporter()
    {
        return [this](std::string_view phase, std::uint64_t attempt) -> Result<void> {
            std::lock_guard lock(mutex);
            seen.push_back(fmt::format("{} {}", phase, attempt));
            return {};
        };
    }
};

// Device polls and refreshes go to the same path, so they are told apart by their grant_type. A
// request counts once it has arrived, also when its answer is an error or is still held back; the
// tests that wait for a refresh to begin depend on this.
int grants(CloudTestServer const& server, std::string const& grant)
{
    int n = 0;
    for (auto const& request : server.requests("/oauth/token"))
        if (request.form.contains("grant_type") && request.form.at("grant_type") == grant)
            ++n;
    return n;
}

// The order of the members matters: ctx is built from host and from the server's address, so both
// must be initialised before it.
struct Bed {
    CloudTestServer server;
    std::shared_ptr<MemoryHost> host = std::make_shared<MemoryHost>();
    CloudAppContext ctx = context_for(host, server.base_url());
};

}

TEST(CloudSession, NetworkFailuresOfADeviceBoundAppAreRetriedWithGrowingDelays)
{
    auto* logger = RecordingLogger::install();
    Bed bed;
    bed.server.set_interactive(false);
    // Five failures and then the server's normal answer: the call succeeds at its sixth request,
    // after five reported retries.
    bed.server.script("/api/v1/discovery", { 503, "{}" }, 5);
    auto state = CloudState::create(quick_options());
    std::vector<std::uint64_t> attempts;
    StatusNotifier notifier { .retrying = [&](std::uint64_t n) { attempts.push_back(n); } };
    auto config = state.ensure_discovery(bed.ctx, notifier);
    ASSERT_TRUE(config) << config.error().message;
    EXPECT_EQ(attempts, (std::vector<std::uint64_t> { 1, 2, 3, 4, 5 }));
    // The mode learnt from discovery is written to the host, not just kept in this CloudState.
    EXPECT_EQ(bed.host->values().begin()->second, "device");
    // There is no logger when another one already holds the process; the checks on the log are
    // then left out and the rest of the test still counts.
    if (logger) {
        std::vector<std::string> delays;
        for (auto const& message : logger->messages())
            if (message.rfind("[velmora-cloud] Network error:", 0) == 0)
                delays.push_back(message.substr(message.find("Retrying in ")));
        // The delay doubles from its base of 5 ms and stops at six times the base: 5, 10, 20, then
        // 30 where doubling would give 40.
        EXPECT_EQ(delays,
            (std::vector<std::string> { "Retrying in 5ms (attempt 1)...", "Retrying in 10ms (attempt 2)...",
                "Retrying in 20ms (attempt 3)...", "Retrying in 30ms (attempt 4)...", "Retrying in 30ms (attempt 5)..." }));
    }
    // Cached now: no further request.
    auto const requests = bed.server.count("/api/v1/discovery");
    EXPECT_TRUE(state.ensure_discovery(bed.ctx));
    EXPECT_EQ(bed.server.count("/api/v1/discovery"), requests);
}

// A service that keeps failing kept a device-bound sign-in retrying for ever (5, 10, 20, 30,
// 30 s ...), `ny.auth.login` pending after minutes: failures in a row are retried only within
// their budget, and then the last one is final. So for a discovery answer cut short at the
// HTTP level, and for a token poll answered 500.
TEST(CloudSession, NetworkFailuresInARowAreRetriedOnlyWithinTheirBudget)
{
    auto options = quick_options(false);
    // The first three waits add up to 1,400 ms, which leaves 1,100 ms of the budget for the
    // requests. With a fourth wait the sum would be 2,600 ms, over the 2,500 allowed. So each
    // block below expects three retries, that is four requests.
    options.retry_base_delay = std::chrono::milliseconds(200);
    // 200, 400 and 800 ms fit, though each failing request took half a second on a loaded
    // machine; the next 1,200 ms would end past the budget however quick the requests were.
    options.network_retry_budget = std::chrono::milliseconds(2500);
    // Ends a run the budget did not end, so that the test fails rather than hangs.
    auto bounded = [](auto run) {
        // The run goes on a thread of its own, while this one waits for at most 20 s and then
        // aborts it. get() comes after the abort and blocks until the run has returned, so the
        // references the run captured stay valid for as long as it uses them.
        auto source = std::make_shared<AbortSource>();
        auto running = std::async(std::launch::async, [&] { return run(AbortHandle(source)); });
        bool const ended = running.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        if (!ended)
            source->abort();
        auto outcome = running.get();
        EXPECT_TRUE(ended) << "still retrying after 20 s";
        return outcome;
    };
    {
        Bed bed;
        bed.server.set_interactive(false);
        bed.server.script("/api/v1/discovery", { 503, "{}" }, 1000);
        auto state = CloudState::create(options);
        std::vector<std::uint64_t> attempts;
        StatusNotifier notifier { .retrying = [&](std::uint64_t n) { attempts.push_back(n); } };
        auto failed = bounded([&](AbortHandle const& abort) { return state.ensure_discovery(bed.ctx, notifier, abort); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "Cloud service is unavailable during discovery.");
        EXPECT_EQ(attempts, (std::vector<std::uint64_t> { 1, 2, 3 }));
        EXPECT_EQ(bed.server.count("/api/v1/discovery"), 4);
    }
    {
        // Declared before the peer, whose handler refers to it, so that it is destroyed after the
        // peer.
        std::atomic<int> asked { 0 };
        velmora::testing::LoopbackHttpPeer peer([&](std::string const&) {
            ++asked;
            // The status is 200, but the header promises 100,000 bytes and only a few follow. Such
            // an answer has to count as a failed connection and be retried, not be handed to the
            // JSON parser as a malformed document.
            return velmora::testing::LoopbackHttpPeer::Answer { .reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                                                                         "Content-Length: 100000\r\n\r\n{\"issuer\":\"cut short here\"" };
        });
        auto host = std::make_shared<MemoryHost>();
        auto ctx = context_for(host, peer.base());
        auto state = CloudState::create(options);
        auto failed = bounded([&](AbortHandle const& abort) { return state.ensure_discovery(ctx, {}, abort); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, "Cannot reach the cloud service.");
        EXPECT_EQ(asked.load(), 4);
    }
    {
        Bed bed;
        bed.server.set_interactive(false);
        // Discovery succeeds here, so it is the token poll that uses up the budget. The polls are
        // counted by their grant type, and the error kind stays E_NETWORK after the last one.
        bed.server.script("/oauth/token", { 500, "{}" }, 1000);
        auto state = CloudState::create(options);
        auto failed = bounded([&](AbortHandle const& abort) { return state.login(bed.ctx, { abort, {} }); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(error_kind(failed.error()), "E_NETWORK") << failed.error().message;
        EXPECT_EQ(grants(bed.server, "urn:ietf:params:oauth:grant-type:device_code"), 4);
    }
}

TEST(CloudSession, AnInteractiveAppStopsAtTheFirstNetworkFailureAndAnAbortEndsAWait)
{
    auto* logger = RecordingLogger::install();
    Bed bed;
    bed.server.script("/api/v1/discovery", { 503, "{}" });
    // An interactive app has a user who can try again, so its first network failure is final: the
    // log line shows persistent=false although the error is a network one.
    auto interactive = CloudState::create(quick_options(true));
    auto failed = interactive.ensure_discovery(bed.ctx);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Cloud service is unavailable during discovery.");
    if (logger) {
        EXPECT_EQ(logger->messages().back(),
            "[velmora-cloud] retry stop: persistent=false is_network=true err=Error: Cloud service is unavailable during discovery.");
    }

    auto options = quick_options(false);
    // The wait before the first retry now lasts 30 s, so the abort after 50 ms falls into it.
    // Returning within 10 s then proves that the wait was broken off and did not run out.
    options.retry_base_delay = std::chrono::seconds(30);
    auto device = CloudState::create(options);
    bed.server.script("/api/v1/discovery", { 503, "{}" });
    auto source = std::make_shared<AbortSource>();
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        source->abort();
    });
    auto const started = std::chrono::steady_clock::now();
    auto aborted = device.ensure_discovery(bed.ctx, {}, source);
    // Joined before the first ASSERT: a failing ASSERT leaves the function, and destroying a
    // thread that is still joinable ends the process.
    aborter.join();
    ASSERT_FALSE(aborted);
    EXPECT_EQ(error_kind(aborted.error()), "E_ABORT");
    EXPECT_EQ(aborted.error().message, "login aborted");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(CloudSession, TheDeviceFlowPollsUntilGrantedAndStoresTheTenantAsActive)
{
    Bed bed;
    bed.server.set_interactive(false);
    // Two polls are answered as pending and the third is granted, which gives the phases polling 1
    // to polling 3 and the three device grants counted at the end.
    bed.server.set_device_pending(2);
    auto state = CloudState::create(quick_options());
    Phases phases;
    auto tenant = state.login(bed.ctx, { {}, phases.reporter() });
    ASSERT_TRUE(tenant) << tenant.error().message;
    EXPECT_EQ(tenant->id, "tenant-a");
    EXPECT_EQ(tenant->client_id, "velmora.test");
    EXPECT_EQ(phases.seen,
        (std::vector<std::string> { "started 0", "polling 1", "polling 2", "polling 3", "syncing 0", "completed 0" }));
    auto const polls = bed.server.requests("/oauth/token");
    // The device flow sends the app's own id as the client id, and the stored tenant keeps it. The
    // code flow takes its client id from the callback instead.
    EXPECT_EQ(polls.at(0).body, "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&client_id=velmora.test&device_code=fp-device-1");
    auto stored = auth_store::read_auth_store(bed.ctx);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->active_tenant_id, "tenant-a");
    auto list = state.list_identities(bed.ctx);
    ASSERT_TRUE(list);
    ASSERT_EQ(list->size(), 1u);
    // Compares the dumped text, so the names of the keys and their order count as well as the
    // values. The tokens must not appear in this list.
    EXPECT_EQ(list->at(0).to_json().dump(),
        R"({"tenant":{"id":"tenant-a","name":"Tenant A","shortName":"A","logoUrl":""},"active":true,"user":{"id":"user-1","name":"Ada","avatar":""},"extra":{"plan":"test"}})");

    // A second login confirms the stored identity without polling again.
    Phases again;
    ASSERT_TRUE(state.login(bed.ctx, { {}, again.reporter() }));
    EXPECT_EQ(again.seen, (std::vector<std::string> { "started 0", "completed 0" }));
    EXPECT_EQ(grants(bed.server, "urn:ietf:params:oauth:grant-type:device_code"), 3);
}

TEST(CloudSession, ADevicePollRefusalEndsTheSignInWithItsKind)
{
    struct Case {
        ScriptedAnswer answer;
        char const* kind;
        char const* message;
    };
    // The message is the error code, followed by a colon and the description if there is one. A
    // refusal by the service becomes E_PERMISSION_DENIED, while a status that the poll does not
    // expect becomes E_NETWORK and names the status.
    Case const cases[] = {
        { { 400, R"({"error":"access_denied","error_description":"no"})" }, "E_PERMISSION_DENIED", "access_denied: no" },
        { { 400, R"({"error":"expired_token"})" }, "E_PERMISSION_DENIED", "expired_token" },
        { { 418, "{}" }, "E_NETWORK", "Unexpected token polling HTTP status 418" },
    };
    for (auto const& c : cases) {
        Bed bed;
        bed.server.set_interactive(false);
        bed.server.script("/oauth/token", c.answer);
        auto state = CloudState::create(quick_options(false));
        auto options = quick_options(false);
        // With persistent retrying off, a network error ends the login at once. Without this the
        // 418 case, which is E_NETWORK, could be polled again and reach a normal answer.
        options.persistent_network_retry = false;
        auto once = CloudState::create(options);
        auto tenant = once.login(bed.ctx, {});
        ASSERT_FALSE(tenant);
        EXPECT_EQ(error_kind(tenant.error()), c.kind);
        EXPECT_EQ(tenant.error().message, c.message);
        // A login that fails must leave no partial tenant behind in the store.
        EXPECT_TRUE(auth_store::read_auth_store(bed.ctx)->tenants.empty());
    }
}

TEST(CloudSession, TheCodeFlowChecksTheNonceAndExchangesTheCode)
{
    Bed bed;
    auto state = CloudState::create(quick_options());
    Phases phases;
    auto tenant = state.login(bed.ctx, { {}, phases.reporter() });
    ASSERT_TRUE(tenant) << tenant.error().message;
    // This id came with the callback; the page request below still carries the app's id in
    // velmora_id.
    EXPECT_EQ(tenant->client_id, "brevon-test-client");
    EXPECT_EQ(phases.seen, (std::vector<std::string> { "started 0", "authorizing 0", "syncing 0", "completed 0" }));
    auto const page = bed.server.requests("/authorize").at(0);
    EXPECT_EQ(page.form.at("velmora_id"), "velmora.test");
    EXPECT_EQ(page.form.at("velmora_redirect_url"), "velmora-auth://callback");
    EXPECT_EQ(page.form.at("velmora_nonce").size(), 43u);

    // Stands in for the sign-in window: it returns a prepared callback address at once and ignores
    // the function it is given.
    struct Forged final : LoginPresentation {
        std::string url;
        Result<std::string> wait(std::function<bool()> const&) override { return url; }
    };
    struct Case {
        std::string callback;
        char const* kind;
        char const* message;
    };
    // The cases fix the order of the checks. The first callback carries a code, an error and a
    // wrong nonce, and the nonce is what gets reported. An error comes next, then a missing code,
    // then a missing client id. Only access_denied is a refusal; server_error counts as a network
    // failure.
    Case const cases[] = {
        { "velmora-auth://callback?code=c&client_id=x&velmora_nonce=forged&error=access_denied", "E_PERMISSION_DENIED",
            "Authorization callback nonce did not match; discarding." },
        { "velmora-auth://callback?error=access_denied&error_description=User%20cancelled&velmora_nonce={nonce}",
            "E_PERMISSION_DENIED", "access_denied: User cancelled" },
        { "velmora-auth://callback?error=server_error&velmora_nonce={nonce}", "E_NETWORK", "server_error" },
        { "velmora-auth://callback?client_id=x&language=de&velmora_nonce={nonce}", "E_NETWORK",
            "Authorization callback missing authorization code." },
        { "velmora-auth://callback?code=c&velmora_nonce={nonce}", "E_NETWORK", "Authorization callback missing OAuth client_id." },
    };
    for (auto const& c : cases) {
        bed.host->present = [&](std::string const& url) -> Result<std::unique_ptr<LoginPresentation>> {
            // 14 is the length of "velmora_nonce=", and 7 further down that of "{nonce}". The
            // nonce is taken up to the end of the address, so this works only while it is the last
            // parameter there.
            auto const at = url.find("velmora_nonce=") + 14;
            auto forged = std::make_unique<Forged>();
            forged->url = c.callback;
            if (auto hole = forged->url.find("{nonce}"); hole != std::string::npos)
                forged->url.replace(hole, 7, url.substr(at));
            return std::unique_ptr<LoginPresentation>(std::move(forged));
        };
        // A tenant is already stored from the login above, and add_identity opens a sign-in
        // regardless, so every case reaches its forged callback.
        auto added = state.add_identity(bed.ctx, false);
        ASSERT_FALSE(added) << c.callback;
        EXPECT_EQ(error_kind(added.error()), c.kind);
        EXPECT_EQ(added.error().message, c.message);
    }
    // One callback carried language=de; since its sign-in failed, the host must not be given a
    // language.
    EXPECT_TRUE(bed.host->languages.empty());
}

TEST(CloudSession, AStaleTokenIsRefreshedOnceEvenForTwoCallersAtOnce)
{
    Bed bed;
    bed.server.set_interactive(false);
    // A token that lives 60 s is inside the five-minute margin, so it is stale as soon as it is
    // stored. The lifetime is raised after the login, so that the refreshed token is fresh and the
    // caller that comes second has no reason to refresh again.
    bed.server.set_expires_in(60);
    auto state = CloudState::create(quick_options());
    ASSERT_TRUE(state.login(bed.ctx, {}));
    bed.server.set_expires_in(3600);
    Result<EnsuredTenant> first = std::unexpected(internal_error("unset"));
    Result<EnsuredTenant> second = std::unexpected(internal_error("unset"));
    std::thread a([&] { first = state.ensure_active_tenant_session(bed.ctx); });
    std::thread b([&] { second = state.ensure_active_tenant_session(bed.ctx); });
    a.join();
    b.join();
    ASSERT_TRUE(first) << first.error().message;
    ASSERT_TRUE(second) << second.error().message;
    // The two flags add up to 1: one caller refreshed, and the other took over the stored result.
    // Which of them did it depends on the scheduling, so the test does not ask.
    EXPECT_EQ(first->refreshed + second->refreshed, 1);
    EXPECT_EQ(first->tenant.access_token, second->tenant.access_token);
    EXPECT_EQ(grants(bed.server, "refresh_token"), 1);
    EXPECT_EQ(auth_store::read_auth_store(bed.ctx)->tenants.at(0).access_token, first->tenant.access_token);
}

// A function call that found the token stale while another call refreshed it goes on with what
// that refresh stored, not with what it read before its wait: the new token, without a second
// refresh, or, when the refresh was refused and signed the tenant out, the request to sign in.
TEST(CloudSession, ACallThatWaitedForAnotherCallsRefreshGoesOnWithWhatItStored)
{
    using namespace std::chrono_literals;
    for (bool const refused : { false, true }) {
        SCOPED_TRACE(refused ? "refresh refused" : "refresh answered");
        Bed bed;
        bed.server.set_interactive(false);
        bed.server.set_expires_in(60);
        auto state = CloudState::create(quick_options());
        ASSERT_TRUE(state.login(bed.ctx, {}));
        bed.server.set_expires_in(3600);
        if (refused)
            bed.server.revoke_refresh_tokens();
        // The first call holds the session while the service takes its time with the refresh.
        bed.server.delay("/oauth/token", 1500ms);
        auto call = [&] { return functions::invoke_for_ctx(state, bed.ctx, "echo", R"({"n":1})", functions::EntryOptions {}); };
        Result<velmora::json::Value> first = std::unexpected(internal_error("unset"));
        Result<velmora::json::Value> second = std::unexpected(internal_error("unset"));
        std::thread a([&] { first = call(); });
        auto const until = std::chrono::steady_clock::now() + 20s;
        // Starting the second call on a timer could let it run before the first one. Waiting until
        // the refresh has reached the server makes sure that the first call is in the middle of
        // it; the limit of 20 s keeps a failure from hanging.
        while (grants(bed.server, "refresh_token") == 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(5ms);
        ASSERT_EQ(grants(bed.server, "refresh_token"), 1) << "the first call's refresh never reached the service";
        std::thread b([&] { second = call(); });
        a.join();
        b.join();
        // One refresh in both runs. After a refusal the second call finds the tenant gone from the
        // store and asks for a sign-in, instead of trying the refused refresh token again.
        EXPECT_EQ(grants(bed.server, "refresh_token"), 1);
        if (!refused) {
            ASSERT_TRUE(first) << first.error().message;
            ASSERT_TRUE(second) << second.error().message;
            EXPECT_EQ((*second)["payload"], (velmora::json::Value { { "n", 1 } }));
            auto const calls = bed.server.requests("/api/v1/functions/_orbane/invoke");
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[1].authorization, calls[0].authorization) << "both calls go out with the refreshed token";
        } else {
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error().message, "Cloud session expired (invalid_grant: refresh token is not valid). Call ny.auth.login() again.");
            ASSERT_FALSE(second);
            EXPECT_EQ(second.error().message, "Authentication required. Call ny.auth.login() first.");
        }
    }
}

// A function call made while the first sign-in runs found no identity in the store; it waits for
// the sign-in and goes out as the identity that the sign-in stored.
TEST(CloudSession, ACallMadeDuringTheFirstSignInGoesOutAsTheSignedInIdentity)
{
    using namespace std::chrono_literals;
    Bed bed;
    bed.server.set_interactive(false);
    auto state = CloudState::create(quick_options());
    // The grant's answer takes its time, so the call starts while the sign-in waits for it.
    bed.server.delay("/oauth/token", 1000ms);
    Result<StoredTenant> signed_in = std::unexpected(internal_error("unset"));
    std::thread login([&] { signed_in = state.login(bed.ctx, {}); });
    auto const until = std::chrono::steady_clock::now() + 20s;
    while (bed.server.count("/oauth/token") == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(5ms);
    ASSERT_EQ(bed.server.count("/oauth/token"), 1) << "the sign-in never asked for its grant";
    auto called = functions::invoke_for_ctx(state, bed.ctx, "echo", R"({"n":2})", functions::EntryOptions {});
    // signed_in is written by the other thread, so it may be read only after this join.
    login.join();
    ASSERT_TRUE(signed_in) << signed_in.error().message;
    ASSERT_TRUE(called) << called.error().message;
    auto const calls = bed.server.requests("/api/v1/functions/_orbane/invoke");
    ASSERT_EQ(calls.size(), 1u);
    // The bearer equals the token that the sign-in returned, so the call waited for it rather than
    // failing for want of an identity.
    EXPECT_EQ(calls[0].authorization, "Bearer " + signed_in->access_token);
}

TEST(CloudSession, AnInvalidGrantSignsTheTenantOutAndAsksForANewLogin)
{
    Bed bed;
    bed.server.set_interactive(false);
    bed.server.set_expires_in(60);
    auto state = CloudState::create(quick_options());
    ASSERT_TRUE(state.login(bed.ctx, {}));
    // The login's token is already stale with its 60 s, so the next use has to refresh and meets
    // the revoked token.
    bed.server.revoke_refresh_tokens();
    auto ensured = state.ensure_active_tenant_session(bed.ctx);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message, "Cloud session expired (invalid_grant: refresh token is not valid). Call ny.auth.login() again.");
    ASSERT_TRUE(ensured.error().data);
    // The data carries a code as well, so a caller can recognise a missing session without
    // comparing message texts.
    EXPECT_EQ((*ensured.error().data)["code"], "NO_SESSION");
    EXPECT_TRUE(auth_store::read_auth_store(bed.ctx)->tenants.empty());
    // The tenant is gone now, so the same call no longer speaks of an expired session but asks for
    // a first login, and there is nothing left to refresh.
    auto none = state.ensure_active_tenant_session(bed.ctx);
    EXPECT_EQ(none.error().message, "Authentication required. Call ny.auth.login() first.");
}

TEST(CloudSession, TheStartupSyncRefreshesOnceOnA401AndRemembersARepeatedRejection)
{
    auto* logger = RecordingLogger::install();
    Bed bed;
    bed.server.set_interactive(false);
    // This CloudState lives for the one login only; what the tests below find was kept by the
    // host.
    ASSERT_TRUE(CloudState::create(quick_options()).login(bed.ctx, {}));

    // A new process: the identity is synced at its first use.
    bed.server.script("/api/v1/idinfo", { 401, R"({"error":"expired"})" });
    auto restarted = CloudState::create(quick_options());
    auto ensured = restarted.ensure_active_tenant_session(bed.ctx);
    ASSERT_TRUE(ensured) << ensured.error().message;
    EXPECT_EQ(grants(bed.server, "refresh_token"), 1);
    // The three requests are the sync during the login, the scripted 401 after the restart, and
    // the repeat with the refreshed token. Another use of the same CloudState adds none, as the
    // identity has been synced by then.
    EXPECT_EQ(bed.server.count("/api/v1/idinfo"), 3);
    ASSERT_TRUE(restarted.ensure_active_tenant_session(bed.ctx));
    EXPECT_EQ(bed.server.count("/api/v1/idinfo"), 3);

    // A resource that refuses even the refreshed token: recorded, then refused without refresh.
    bed.server.script("/api/v1/idinfo", { 401, "no\n" }, 2);
    auto third = CloudState::create(quick_options());
    auto rejected = third.ensure_active_tenant_session(bed.ctx);
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error().message, "Cloud service could not verify the refreshed session. Try again later.");
    EXPECT_EQ(grants(bed.server, "refresh_token"), 2);
    bed.server.script("/api/v1/idinfo", { 401, "" });
    auto suppressed = third.ensure_active_tenant_session(bed.ctx);
    ASSERT_FALSE(suppressed);
    // Still two refreshes: the rejection recorded by this CloudState stops a further one, which
    // would otherwise be spent at each use while the resource keeps refusing.
    EXPECT_EQ(grants(bed.server, "refresh_token"), 2);
    if (logger) {
        auto const messages = logger->messages();
        EXPECT_NE(std::ranges::find(messages, "[velmora-cloud] IdInfo rejected the refreshed access token: access token rejected"),
            messages.end());
    }
}

// A refusal body is logged as text: bytes that are not UTF-8 become U+FFFD, also a sequence
// the 2048-byte cut splits, and control characters become spaces.
TEST(CloudSession, ARefusalBodyIsLoggedAsCleanText)
{
    auto* logger = RecordingLogger::install();
    ASSERT_TRUE(logger) << "another logger holds the process";
    velmora::cloud::StoredTenant tenant;
    tenant.access_token = "secret-token";
    struct Case {
        std::string body;
        std::string logged;
    };
    // In the first body each bad byte gives one U+FFFD, also the lone lead byte at its end. In the
    // second, 2,046 blanks and the x make 2,047 bytes, so the cut leaves just the first byte of
    // the two-byte letter. The blanks go after the cut; trimmed before it, the letter would have
    // stayed whole. The third body repeats the tenant's own token, which is masked.
    for (auto const& c : {
             Case { "  bad \xff\xfe body\tend\xc3 ", "bad \xef\xbf\xbd\xef\xbf\xbd body end\xef\xbf\xbd" },
             Case { std::string(2046, ' ') + "x\xc3\xa9", "x\xef\xbf\xbd" },
             Case { "token secret-token refused", "token [redacted] refused" },
         }) {
        logger->clear();
        auto error = velmora::cloud::resource_auth_rejected_error("IdInfo", c.body, tenant);
        // The body goes to the log alone; the caller gets the same fixed message whatever the
        // service wrote.
        EXPECT_EQ(error.message, "Cloud service could not verify the refreshed session. Try again later.");
        auto const messages = logger->messages();
        std::string const expected = "[velmora-cloud] IdInfo rejected the refreshed access token: " + c.logged;
        EXPECT_NE(std::ranges::find(messages, expected), messages.end()) << ::testing::PrintToString(messages);
    }
}

TEST(CloudSession, AnIdentityWhoseBindingMovedIsSignedOut)
{
    Bed bed;
    bed.server.set_interactive(false);
    ASSERT_TRUE(CloudState::create(quick_options()).login(bed.ctx, {}));
    // Only the user changes. The sync of the restarted state then meets a user other than the
    // stored one, and the tenant is signed out instead of being moved to that user.
    velmora::testing::CloudIdentity other;
    other.user_id = "someone-else";
    bed.server.set_identity(other);
    auto restarted = CloudState::create(quick_options());
    auto ensured = restarted.ensure_active_tenant_session(bed.ctx);
    ASSERT_FALSE(ensured);
    EXPECT_EQ(ensured.error().message,
        "Cloud session expired (device tenant binding has been removed; re-login required). Call ny.auth.login() again.");
    EXPECT_TRUE(auth_store::read_auth_store(bed.ctx)->tenants.empty());
}

TEST(CloudSession, IdentitiesAreAddedSwitchedAndLoggedOutByTheHomeAppOnly)
{
    Bed bed;
    auto state = CloudState::create(quick_options());
    ASSERT_TRUE(state.login(bed.ctx, {}));
    velmora::testing::CloudIdentity second;
    second.tenant_id = "tenant-b";
    second.tenant_name = "Tenant B";
    bed.server.set_identity(second);
    auto added = state.add_identity(bed.ctx, false);
    ASSERT_TRUE(added) << added.error().message;
    // Adding an identity switches to it, so the host is drained once; the first login did not
    // drain it. The new identity becomes the active one.
    EXPECT_EQ(bed.host->drains, 1);
    auto list = state.list_identities(bed.ctx).value();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_FALSE(list[0].active);
    EXPECT_TRUE(list[1].active);

    // The blanks round the id are trimmed before the lookup. For the same reason an id of blanks
    // alone counts as empty in the cases below.
    auto activated = state.activate_identity(bed.ctx, " tenant-a ");
    ASSERT_TRUE(activated) << activated.error().message;
    EXPECT_EQ(auth_store::read_auth_store(bed.ctx)->active_tenant_id, "tenant-a");
    EXPECT_EQ(bed.host->drains, 2);
    // Each switch drains the host and resumes it afterwards, so both counts are 2 after the add
    // and this activation.
    EXPECT_EQ(bed.host->resumes, 2);

    // The same host and server under another app id: this app may sign in, as the login further
    // down shows, but it may not list, add or log out identities.
    auto guest = context_for(bed.host, bed.server.base_url(), "app.guest");
    struct Case {
        std::function<Error()> call;
        char const* message;
    };
    Case const refused[] = {
        { [&] { return state.list_identities(guest).error(); }, "This auth operation is only available to the home nyapp." },
        { [&] { return state.logout_identity(guest, "tenant-a").error(); }, "This auth operation is only available to the home nyapp." },
        { [&] { return state.add_identity(guest, false).error(); }, "This auth operation is only available to the home nyapp." },
        { [&] { return state.activate_identity(bed.ctx, "  ").error(); }, "managedIdentity.activate requires a non-empty tenant id" },
        { [&] { return state.logout_identity(bed.ctx, "nobody").error(); }, "Identity 'nobody' not found" },
        { [&] { return state.add_identity(bed.ctx, true).error(); }, "ny.auth.add() does not accept options." },
    };
    for (auto const& c : refused)
        EXPECT_EQ(c.call().message, c.message);
    EXPECT_TRUE(state.login(guest, {}));

    // Logging out the active identity revokes its refresh token and makes the other active.
    ASSERT_TRUE(state.logout_identity(bed.ctx, "tenant-a"));
    auto revoked = bed.server.requests("/oauth/revoke");
    ASSERT_EQ(revoked.size(), 1u);
    EXPECT_EQ(revoked[0].form.at("token_type_hint"), "refresh_token");
    EXPECT_EQ(auth_store::read_auth_store(bed.ctx)->active_tenant_id, "tenant-b");
    // With the last identity gone no other can take over, and the list is empty rather than an
    // error.
    ASSERT_TRUE(state.logout_identity(bed.ctx, "tenant-b"));
    EXPECT_TRUE(state.list_identities(bed.ctx)->empty());
    EXPECT_EQ(bed.host->values().size(), 2u) << "only the manifest and the auth mode are left";
}

TEST(CloudSession, NoTokenCodeOrSecretReachesTheLogsOrTheErrorsOfAWholeSignInRun)
{
    // Trace lets the most detailed messages through too, so that these are searched as well.
    auto* logger = RecordingLogger::install(velmora::log::plain::LevelFilter::Trace);
    if (!logger)
        GTEST_SKIP() << "another logger owns this process";
    Bed bed;
    auto state = CloudState::create(quick_options());
    std::vector<std::string> errors;
    // Keeps the text of an error and passes over a success. The steps below are not asserted one
    // by one, as the test is about what they write and not about how they end.
    auto note = [&](auto const& result) {
        if (!result)
            errors.push_back(result.error().text());
    };
    note(state.login(bed.ctx, {}));
    bed.server.script("/api/v1/idinfo", { 401, "refused" }, 2);
    note(CloudState::create(quick_options()).ensure_active_tenant_session(bed.ctx));
    // A service that echoes the rejected token in its refusal, which the client logs.
    bed.server.set_reject_bearers(true);
    note(CloudState::create(quick_options()).ensure_active_tenant_session(bed.ctx));
    bed.server.set_reject_bearers(false);
    bed.server.set_expires_in(60);
    // Fails one token request, so the first add ends in an error path. The second gets the
    // server's normal answer with a token of 60 s, which the ensure after it has to refresh. So
    // failed, successful and refreshing runs all leave their text to be searched.
    bed.server.script("/oauth/token", { 500, "{}" });
    note(state.add_identity(bed.ctx, false));
    note(state.add_identity(bed.ctx, false));
    note(state.ensure_active_tenant_session(bed.ctx));
    note(state.logout_identity(bed.ctx, "tenant-a"));
    auto const secrets = bed.server.secrets();
    // Without secrets or without lines the loops below would pass while checking nothing.
    ASSERT_GE(secrets.size(), 6u);
    auto lines = logger->messages();
    lines.insert(lines.end(), errors.begin(), errors.end());
    ASSERT_FALSE(lines.empty());
    for (auto const& line : lines)
        for (auto const& secret : secrets)
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

TEST(CloudSession, AResourceThatRefusesATokenGetsOneRefreshUnlessAnotherPathRefreshedFirst)
{
    Bed bed;
    bed.server.set_interactive(false);
    auto state = CloudState::create(quick_options());
    auto tenant = state.login(bed.ctx, {}).value();
    // The caller hands in the token that was refused. It is still the stored one, so a refresh is
    // due although it has not expired.
    auto refreshed = state.refresh_tenant_after_unauthorized_for_app(bed.ctx, tenant);
    ASSERT_TRUE(refreshed) << refreshed.error().message;
    EXPECT_NE(refreshed->access_token, tenant.access_token);
    EXPECT_EQ(grants(bed.server, "refresh_token"), 1);
    // The old token again: the stored one is newer, so no second refresh.
    auto stored = state.refresh_tenant_after_unauthorized_for_app(bed.ctx, tenant);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->access_token, refreshed->access_token);
    EXPECT_EQ(grants(bed.server, "refresh_token"), 1);

    bed.server.script("/oauth/token", { 401, R"({"error":"invalid_client"})" });
    auto refused = state.refresh_tenant_after_unauthorized_for_app(bed.ctx, *stored);
    EXPECT_EQ(refused.error().message, "invalid_client");
    // Only invalid_grant signs the tenant out. Another refusal, here invalid_client, is reported
    // under its own name and leaves the stored session in place for a later try.
    EXPECT_EQ(auth_store::read_auth_store(bed.ctx)->tenants.size(), 1u);

    bed.server.revoke_refresh_tokens();
    auto expired = state.refresh_tenant_after_unauthorized_for_app(bed.ctx, *stored);
    EXPECT_EQ(expired.error().message, "Cloud session expired (invalid_grant: refresh token is not valid). Call ny.auth.login() again.");
    EXPECT_TRUE(auth_store::read_auth_store(bed.ctx)->tenants.empty());
    // The caller still holds a copy of the tenant, but the store decides: once the tenant is gone
    // from there, the copy cannot bring it back.
    EXPECT_EQ(state.refresh_tenant_after_unauthorized_for_app(bed.ctx, *stored).error().message,
        "Authentication required. Call ny.auth.login() first.");
}

TEST(CloudSession, AScopeOfTheActiveIdentityIsStaleOnceASwitchBegan)
{
    Bed bed;
    bed.server.set_interactive(false);
    auto state = CloudState::create(quick_options());
    ASSERT_TRUE(state.login(bed.ctx, {}));
    auto before = state.identity_scope();
    EXPECT_TRUE(before.is_current());
    EXPECT_EQ(before.run<int>([] { return Result<int>(7); }), 7);
    // Work whose identity switches while it runs loses its value.
    auto switched = before.run<int>([&] {
        (void)state.begin_identity_transition(*bed.host);
        return Result<int>(8);
    });
    ASSERT_FALSE(switched);
    EXPECT_EQ(switched.error().message, "Cloud tenant changed; discard the previous operation.");
    // A scope taken in the middle of a switch is stale from the start and stays so after the
    // recovery. Work has to take a new scope once the switch is over.
    auto during = state.identity_scope();
    EXPECT_FALSE(during.is_current());
    ASSERT_TRUE(state.recover_identity(bed.ctx));
    EXPECT_FALSE(before.is_current()) << "a switch always moves the generation on";
    EXPECT_FALSE(during.is_current());
    EXPECT_TRUE(state.identity_scope().is_current());
    EXPECT_EQ(bed.host->resumes, 1);
}

TEST(CloudSession, AnIdentityChangeEndsTheWaitOfScopedWorkAtOnce)
{
    auto host = std::make_shared<MemoryHost>();
    auto state = CloudState::create(quick_options());
    auto scope = state.identity_scope();
    std::thread switcher([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        (void)state.begin_identity_transition(*host);
    });
    auto const started = std::chrono::steady_clock::now();
    // The handle passed to the work is aborted when the identity changes, which wakes the sleep
    // long before its 20 s. The work returns its abort error, and run puts the message about the
    // changed tenant in its place.
    auto outcome = scope.run<int>([](AbortHandle const& abort) -> Result<int> {
        if (abortable_sleep(std::chrono::seconds(20), abort))
            return std::unexpected(aborted_error());
        return 1;
    });
    switcher.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message, "Cloud tenant changed; discard the previous operation.");
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // The caller's own abort still ends the work with the work's answer.
    auto settled = CloudState::create(quick_options());
    auto outer = std::make_shared<AbortSource>();
    // Aborted before the work starts, so the sleep ends at once. The identity has not changed, so
    // the work's own error comes through unaltered.
    outer->abort();
    auto aborted = settled.identity_scope().run<int>(
        [](AbortHandle const& abort) -> Result<int> {
            if (abortable_sleep(std::chrono::seconds(20), abort))
                return std::unexpected(aborted_error());
            return 1;
        },
        outer);
    EXPECT_EQ(aborted.error().message, "login aborted");
}

TEST(CloudSession, AnAbortDuringASlowAnswerEndsTheSignInOnceTheAnswerCame)
{
    Bed bed;
    bed.server.set_interactive(false);
    // Enough pending answers that the sign-in cannot be granted during the test; only the abort
    // can end it.
    bed.server.set_device_pending(1000);
    bed.server.script("/oauth/token", { 400, R"({"error":"authorization_pending"})", std::chrono::milliseconds(400) });
    auto state = CloudState::create(quick_options());
    auto source = std::make_shared<AbortSource>();
    // Aborted once the poll is at the server, whose answer then takes 400 ms: a timer of its own
    // let a loaded machine abort before the poll was sent.
    std::thread aborter([&] {
        auto const limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (bed.server.count("/oauth/token") == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        source->abort();
    });
    auto const started = std::chrono::steady_clock::now();
    auto tenant = state.login(bed.ctx, { source, {} });
    aborter.join();
    ASSERT_FALSE(tenant);
    EXPECT_EQ(tenant.error().message, "login aborted");
    // A request under way is not cut off: the login returns only after the answer has come, at
    // least 400 ms after the start, and notices the abort before it would poll again.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
    EXPECT_EQ(bed.server.count("/oauth/token"), 1) << "no poll after the abort";
}

TEST(CloudSession, ScopedWorkThatFailsOnItsOwnReportsItsOwnError)
{
    auto state = CloudState::create(quick_options());
    // The scope is still current after the work, so its error is passed on as it is and not taken
    // for a changed tenant.
    auto failed = state.identity_scope().run<int>([] { return Result<int>(std::unexpected(cloud_error("E_NETWORK", "down"))); });
    EXPECT_EQ(failed.error().message, "down");
    identity::ScopeError const unavailable { identity::ScopeError::Case::Unavailable, "disk full" };
    EXPECT_EQ(unavailable.text(), "Cloud identity is unavailable: disk full");
    // The CloudState created above does not count here: acquire() takes no state as an argument
    // and reports that none has been set up.
    EXPECT_EQ(identity::IdentityScope::acquire().error().text(), "Cloud is not initialized.");
}
