/*
 * Checks how frames from a browser document are admitted to a page bridge bound to the V3
 * protocol, and how that binding is undone. V3Bed joins a PageBridge to recording doubles for the
 * page, the host and the app service; bind installs a session on the bridge, and prepare takes a
 * raw frame through decoding and admission. An admitted frame carries a browser caller and a
 * permit from the document's gate, and can then be executed on the same bridge. Order counts: a
 * binding has to be in place before a frame is prepared, and a later binding or a revocation ends
 * what was read before it.
 */
#include <velmora/nyapp/pages/required_v3.h>

#include "pages/required_v3_admission.h"

#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/pages/control_document.h>
#include <velmora/testing/nyapp_app_bed.h>
#include <velmora/testing/nyapp_manager_doubles.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <mutex>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::bridge;

namespace {

// Records the kinds of command that reach the page logic.
class Backend final : public AppServiceBackend {
public:
    std::expected<void, NyAppError> forward(
        std::shared_ptr<NyApp> const&, std::string, std::optional<std::string>, AppServiceCommand command) override
    {
        // Keeps the index of the command's active alternative and drops the command itself.
        commands.push_back(command.value.index());
        return {};
    }
    std::vector<std::size_t> commands;
};

// Plays the page. Posting succeeds in every case, and texts are kept in order of arrival with
// document and view traffic apart, so a test can check both the content and the sequence of the
// answers.
class Page final : public BridgePage {
public:
    std::string const& bridge_instance_id() const override { return m_id; }
    std::string const& bridge_path() const override { return m_path; }
    std::optional<std::string> bridge_nonce() const override { return std::nullopt; }
    std::expected<void, NyAppError> post_message_to_document(
        std::uint64_t, std::shared_ptr<DocumentOutboundGate> const&, std::string text) override
    {
        document.push_back(std::move(text));
        return {};
    }
    std::expected<void, NyAppError> post_message_to_view(std::string text) override
    {
        view.push_back(std::move(text));
        return {};
    }
    bool resolve_view_call(std::string const&, std::optional<SessionWorkId>, std::expected<std::string, RpcError>) override
    {
        return false;
    }
    void cancel_view_calls(SessionWorkId work, RpcError const& error) override
    {
        // An error without a message is stored as an empty text, so the entry still shows which
        // work was cancelled.
        cancelled_view_calls.emplace_back(work, error.message.value_or(""));
    }
    std::vector<std::string> document;
    std::vector<std::string> view;
    std::vector<std::pair<SessionWorkId, std::string>> cancelled_view_calls;

private:
    std::string m_id = "page-1";
    std::string m_path = "pages/index";
};

// The host side, only as far as cancellation shows: which work's channels were closed, and why.
class Host final : public HostCallDispatch {
public:
    // Requests, notifies and channel opens are accepted and dropped, so a frame that gets as far
    // as the host is never answered by this double.
    std::expected<void, NyAppError> dispatch_host_req(
        PageBridge const&, BridgePage&, CapturedSessionWork, std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, NyAppError> dispatch_host_notify(
        PageBridge const&, BridgePage&, CapturedSessionWork, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, NyAppError> dispatch_host_ch_open(PageBridge const&, BridgePage&, CapturedSessionWork,
        std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    bool deliver_host_channel_data(SessionWorkId, std::string const&, std::string) override { return false; }
    bool close_host_channel(SessionWorkId, std::string const&, std::optional<std::string>, std::optional<std::string>) override
    {
        return false;
    }
    void cancel_notifies(SessionWorkId) override { }
    void cancel_channels(PageBridge const&, BridgePage&, SessionWorkId work, std::string const& reason) override
    {
        // One entry per call, so the length of the list also tells whether a second revocation
        // reached the host again.
        cancelled.emplace_back(work, reason);
    }
    void list_routes(AuthenticatedCaller const&, ReadyMsg&) const override { }
    std::vector<std::pair<SessionWorkId, std::string>> cancelled;
};

// Handler for the two test channels. Opening does nothing, because the tests take channel frames
// no further than preparation.
class NoChannel final : public ChannelHandler {
public:
    void open(HostInvocationContext, std::shared_ptr<ChannelContext>, std::optional<std::string>) const override { }
};

// Routes of both audiences in the process-wide registry, registered once per process.
void register_test_routes()
{
    // Every V3Bed calls this function, while the registry keeps its entries from one bed to the
    // next. The flag stops the same names from being registered again.
    static std::once_flag once;
    std::call_once(once, [] {
        auto& registry = get_route_registry();
        // Each audience gets one method and one channel, so the same audience check can be tried
        // on both kinds of route.
        for (auto [method, policy] : { std::pair { "browser", HostRoutePolicy::BrowserControlOnly },
                 std::pair { "apps", HostRoutePolicy::AppSessionOnly } }) {
            // A failed ASSERT returns from the lambda alone: the failure is reported, but the test
            // that built the bed goes on without the remaining routes.
            ASSERT_TRUE(registry.try_register({ .ns = "v3test", .method = method, .handler = nullptr, .policy = policy }));
            // Gives v3test.browserchan and v3test.appschan. Frames name them with a host. prefix,
            // as in host.v3test.appschan.
            ASSERT_TRUE(registry.try_register_effective(fmt::format("v3test.{}chan", method),
                { .kind = HostRouteKind::Channel, .policy = policy, .channel = std::make_shared<NoChannel>() }));
        }
    });
}

// Wraps a body in the envelope of a bound V3 frame. The body is a run of JSON members without
// braces and is pasted in as it is, so it must be well formed for the whole to parse. Doubled
// braces are fmt's way to write a literal one: a body of "kind":"hello" ends up as the last
// member, just before the closing brace. Passing another secret gives a frame that does not fit
// the default binding.
std::string bound_frame(std::string_view body, std::string_view secret = "secret-1")
{
    return fmt::format(R"({{"v":3,"sessionId":"session-1","secret":"{}",{}}})", secret, body);
}

// Members only, without the enclosing braces, because bound_frame adds those together with the
// envelope.
constexpr std::string_view V3_HELLO = R"("kind":"hello","nonce":"n","role":"view","protocolsSupported":[3])";

struct V3Bed {
    // All members exist by the time this body runs, so get_platform() returns the platform that
    // registered has put in place, and the live authority is tied to that one.
    V3Bed()
    {
        register_test_routes();
        live = std::make_unique<NativeControlPlaneAuthority>(get_platform());
    }

    // Binds the document to the control document's binding; the new work.
    SessionWorkId bind(std::string secret = "secret-1")
    {
        // Each successful call makes a new work current, and frames decoded under the previous one
        // are refused from then on. The session id is fixed, so a test makes a binding that is
        // foreign to the document through the secret alone.
        auto work = bridge.install_binding(page, BoundV3Protocol("session-1", std::move(secret)),
            OutboundContext { 7, nullptr, {} }, AppCaller { "app", 1, {} });
        EXPECT_TRUE(work);
        // EXPECT_TRUE does not stop the test, so a failed binding comes back as 0 instead of
        // reading a value that is not there.
        return work.value_or(0);
    }
    // A null authority means the live one. The frame is prepared for the bed's document together
    // with that document's own gate, which is why revoking the gate later ends the permit in the
    // result.
    std::expected<pages::PreparedRequiredV3Incoming, NyAppError> prepare(
        std::string body, NativeControlPlaneAuthority const* authority = nullptr)
    {
        return pages::prepare_required_v3_incoming(bridge, authority ? *authority : *live,
            webview::IncomingWebMessage { {}, std::move(body) }, document, document->shared_gate());
    }

    // The order of declaration matters: registered is built from app.platform, so it has to come
    // after app, and it is destroyed before app is.
    nyapp::testing::AppBed app;
    // The process's platform while the test runs; the live authority is made from it.
    nyapp::testing::RegisteredPlatform registered { app.platform };
    std::unique_ptr<NativeControlPlaneAuthority> live;
    // Made from an empty weak_ptr, so there is no platform to lock and the authority is dead from
    // the start, without any platform having to be torn down.
    NativeControlPlaneAuthority dead { std::weak_ptr<platform::Platform>() };
    // Uses the same session and secret as bind() does by default. A plain bind() therefore matches
    // this document, and bind("other-secret") does not.
    std::shared_ptr<ControlDocumentAuthority const> document
        = std::make_shared<ControlDocumentAuthority const>("session-1", "secret-1");
    std::shared_ptr<Backend> backend = std::make_shared<Backend>();
    std::shared_ptr<Host> host = std::make_shared<Host>();
    std::shared_ptr<Page> page_owner = std::make_shared<Page>();
    // Refers to the object held by page_owner, so it has to be declared after it.
    Page& page = *page_owner;
    PageBridge bridge { nullptr, backend, host };
};

}

TEST(RequiredV3Document, ABoundFrameIsPreparedAsTheBrowserDocumentAndExecutesUnderAPermit)
{
    V3Bed bed;
    auto work = bed.bind();
    auto prepared = bed.prepare(bound_frame(V3_HELLO));
    // The text after << is evaluated only if the assertion fails, so error() is never called on a
    // successful result.
    ASSERT_TRUE(prepared) << prepared.error().to_string();
    EXPECT_EQ(prepared->message.body, bound_frame(V3_HELLO));
    EXPECT_TRUE(prepared->decoded.bound);
    // The frame is tied to the work that bind() returned, and a later binding makes this number
    // outdated.
    EXPECT_EQ(prepared->decoded.work.work, work);
    EXPECT_EQ(prepared->gate, bed.document->shared_gate());
    auto const* caller = std::get_if<BrowserCaller>(&prepared->caller);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->authority, bed.document);
    // The browser caller is present twice: beside the decoded frame, and inside the work that goes
    // along to execution.
    ASSERT_TRUE(prepared->decoded.work.caller);
    EXPECT_TRUE(std::holds_alternative<BrowserCaller>(*prepared->decoded.work.caller));
    ASSERT_TRUE(prepared->decoded.work.permit);
    EXPECT_TRUE(prepared->decoded.work.permit->is_valid());

    // The browser's document path executes it as it stands: the hello is answered.
    ASSERT_TRUE(bed.bridge.execute_decoded_incoming(bed.page, prepared->decoded));
    // One hello gives two answers in a fixed order, helloAck and then ready. The size is asserted
    // first because the next lines index into the list.
    ASSERT_EQ(bed.page.document.size(), 2u);
    EXPECT_NE(bed.page.document[0].find(R"("kind":"helloAck")"), std::string::npos) << bed.page.document[0];
    EXPECT_NE(bed.page.document[1].find(R"("kind":"ready")"), std::string::npos) << bed.page.document[1];

    // Revoking the document's gate ends what was admitted under it.
    bed.document->gate().revoke_all();
    // The permit object is still held by prepared, so validity is a state that changes after
    // issue, and whoever holds a permit has to ask again before relying on it.
    EXPECT_FALSE(prepared->decoded.work.permit->is_valid());
}

TEST(RequiredV3Document, PreparationRefusesWithTheReasonOfTheFirstFailedCheck)
{
    struct Case {
        std::string_view name;
        std::function<void(V3Bed&)> arrange;
        std::string body;
        bool dead_authority;
        // Empty means that preparation is expected to succeed.
        std::string_view error;
    };
    auto const req = [](std::string_view method) {
        return bound_frame(fmt::format(R"("kind":"req","id":"1","method":"{}","cap":"host")", method));
    };
    auto const open = [](std::string_view topic) {
        return bound_frame(fmt::format(R"("kind":"ch.open","id":"c","topic":"{}","cap":"host")", topic));
    };
    // The two cases with a foreign secret fail at different points. A frame whose secret does not
    // fit the binding is refused as an invalid envelope, just like text that is not JSON. A frame
    // that does fit the binding gets through decoding and is refused because the binding is not
    // the document's. The audience refusal concerns known app-only routes; an unknown route and a
    // page method both pass preparation.
    Case const cases[] = {
        { "dead host authority", [](V3Bed& bed) { bed.bind(); }, bound_frame(V3_HELLO), true,
            "Unsupported operation: browser caller promotion requires the live native host authority" },
        { "never bound", [](V3Bed&) { }, bound_frame(V3_HELLO), false, "Bridge error: required V3 protocol is not bound" },
        { "legacy session", [](V3Bed& bed) {
              // Running a version 2 hello starts a session without a V3 binding, so the expected
              // error is the same as for a bridge that was never bound.
              auto decoded = bed.bridge.predecode_inbound(R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[2]})");
              ASSERT_TRUE(decoded && bed.bridge.execute_decoded_incoming(bed.page, std::move(*decoded)));
          },
            bound_frame(V3_HELLO), false, "Bridge error: required V3 protocol is not bound" },
        { "bound to another document", [](V3Bed& bed) { bed.bind("other-secret"); }, bound_frame(V3_HELLO, "other-secret"),
            false, "Bridge error: browser document binding is not current" },
        { "frame with a wrong secret", [](V3Bed& bed) { bed.bind(); }, bound_frame(V3_HELLO, "guess"), false,
            "Bridge error: invalid bridge protocol envelope" },
        { "not json", [](V3Bed& bed) { bed.bind(); }, "{", false, "Bridge error: invalid bridge protocol envelope" },
        { "app-only route", [](V3Bed& bed) { bed.bind(); }, req("host.v3test.apps"), false,
            "Bridge error: route audience rejected browser caller" },
        { "app-only route notified", [](V3Bed& bed) { bed.bind(); },
            bound_frame(R"("kind":"notify","method":"host.v3test.apps","cap":"host")"), false,
            "Bridge error: route audience rejected browser caller" },
        { "app-only channel", [](V3Bed& bed) { bed.bind(); }, open("host.v3test.appschan"), false,
            "Bridge error: route audience rejected browser caller" },
        { "browser route", [](V3Bed& bed) { bed.bind(); }, req("host.v3test.browser"), false, "" },
        { "browser channel", [](V3Bed& bed) { bed.bind(); }, open("host.v3test.browserchan"), false, "" },
        { "unknown route (answered later as not found)", [](V3Bed& bed) { bed.bind(); }, req("host.v3test.nope"),
            false, "" },
        { "page logic method", [](V3Bed& bed) { bed.bind(); },
            bound_frame(R"("kind":"req","id":"1","method":"onTap","cap":"page")"), false, "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bed for each case, so that no binding or session carries over into the next one.
        V3Bed bed;
        c.arrange(bed);
        auto prepared = bed.prepare(c.body, c.dead_authority ? &bed.dead : nullptr);
        if (c.error.empty()) {
            EXPECT_TRUE(prepared) << prepared.error().to_string();
        } else {
            // A failure here ends the whole test, later cases included, because error() may not be
            // read from a result that holds a value.
            ASSERT_FALSE(prepared);
            EXPECT_EQ(prepared.error().to_string(), c.error);
        }
    }
}

// Decoding and admission are called one by one here, where prepare covers both in one call, so
// that the binding or the host can change between the two.
TEST(RequiredV3Document, AFrameWhoseWorkWentAfterItWasReadIsRevoked)
{
    V3Bed bed;
    bed.bind();
    auto decoded = bed.bridge.predecode_inbound(bound_frame(V3_HELLO));
    ASSERT_TRUE(decoded);
    bed.bind(); // the document is bound again: a new work
    auto admitted = pages::admit_required_v3_decoded(bed.bridge, *bed.live, {}, *decoded, bed.document,
        bed.document->shared_gate());
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().to_string(), "Bridge error: browser document work was revoked");

    // A legacy frame never qualifies, even when read while no work was current.
    V3Bed legacy;
    auto plain = legacy.bridge.predecode_inbound(R"({"v":2,"kind":"hello","nonce":"n","role":"view","protocolsSupported":[2]})");
    ASSERT_TRUE(plain);
    admitted = pages::admit_required_v3_decoded(legacy.bridge, *legacy.live, {}, *plain, legacy.document, nullptr);
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().to_string(), "Bridge error: browser document work was revoked");

    // The host going between the decoding and the promotion refuses it as well.
    decoded = bed.bridge.predecode_inbound(bound_frame(V3_HELLO));
    ASSERT_TRUE(decoded);
    admitted = pages::admit_required_v3_decoded(bed.bridge, bed.dead, {}, *decoded, bed.document, nullptr);
    ASSERT_FALSE(admitted);
    EXPECT_EQ(admitted.error().to_string(),
        "Unsupported operation: browser caller promotion requires the live native host authority");
}

// The effect of a revocation is read from the bridge's state and from what the doubles recorded.
// Each block has its own bed.
TEST(RequiredV3Document, RevocationUnbindsOnlyAMatchingDocumentUnderALiveHost)
{
    {
        SCOPED_TRACE("another document's binding");
        V3Bed bed;
        // The bridge is bound with a secret that the document does not have, so its binding and
        // its work must outlive the document's revocation.
        auto work = bed.bind("other-secret");
        pages::revoke_required_v3_document(bed.bridge, bed.page, *bed.live, bed.document);
        EXPECT_TRUE(bed.bridge.is_bound());
        EXPECT_TRUE(bed.bridge.is_current_work(work));
        EXPECT_TRUE(bed.host->cancelled.empty());
    }
    {
        SCOPED_TRACE("dead host authority");
        V3Bed bed;
        auto work = bed.bind();
        pages::revoke_required_v3_document(bed.bridge, bed.page, bed.dead, bed.document);
        EXPECT_TRUE(bed.bridge.is_bound());
        EXPECT_TRUE(bed.bridge.is_current_work(work));
    }
    {
        SCOPED_TRACE("the control document itself");
        V3Bed bed;
        auto work = bed.bind();
        // Registered under the bound work before the revocation, to show that requests still
        // waiting are cancelled with it.
        auto pending = bed.bridge.pending().register_request("r", work);
        pages::revoke_required_v3_document(bed.bridge, bed.page, *bed.live, bed.document);
        EXPECT_FALSE(bed.bridge.is_bound());
        EXPECT_FALSE(bed.bridge.is_ready());
        EXPECT_FALSE(bed.bridge.capture_session_work());
        EXPECT_TRUE(is_cancelled(pending.first));
        // Host channels and view calls are cancelled for the same work but with different reason
        // texts, so both lists are compared in full.
        EXPECT_EQ(bed.host->cancelled, (std::vector<std::pair<SessionWorkId, std::string>> { { work, "Browser document revoked" } }));
        EXPECT_EQ(bed.page.cancelled_view_calls,
            (std::vector<std::pair<SessionWorkId, std::string>> { { work, "Document session revoked" } }));
        // Frames of the old document no longer pass, and a second revocation finds nothing.
        auto again = bed.prepare(bound_frame(V3_HELLO));
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error().to_string(), "Bridge error: required V3 protocol is not bound");
        pages::revoke_required_v3_document(bed.bridge, bed.page, *bed.live, bed.document);
        // Still the one entry from the first revocation: with no binding left, the second call
        // does not cancel anything at the host.
        EXPECT_EQ(bed.host->cancelled.size(), 1u);
    }
}
