// The trusted document of a tab reaching a real page bridge through the tab's inbound checks.

#include <velmora/browser/inbound.h>

#include <velmora/nyapp/bridge/host_calls.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/testing/nyapp_app_bed.h>
#include <velmora/testing/nyapp_manager_doubles.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

namespace bridge = nyapp::bridge;

// Accepts every command and does nothing with it, so a page bridge can be built without a real app
// service.
class QuietBackend final : public bridge::AppServiceBackend {
public:
    std::expected<void, nyapp::NyAppError> forward(std::shared_ptr<nyapp::NyApp> const&, std::string,
        std::optional<std::string>, nyapp::AppServiceCommand) override
    {
        return {};
    }
};

// Keeps what the bridge sends, in order and split by target: messages for the document and
// messages for the view.
class RecordingPage final : public bridge::BridgePage {
public:
    std::string const& bridge_instance_id() const override { return m_id; }
    std::string const& bridge_path() const override { return m_path; }
    std::optional<std::string> bridge_nonce() const override { return std::nullopt; }
    std::expected<void, nyapp::NyAppError> post_message_to_document(
        std::uint64_t, std::shared_ptr<bridge::DocumentOutboundGate> const& gate, std::string text) override
    {
        // Delivered only through the document's gate, as the web view does.
        if (gate)
            gate->with_active([&] { document.push_back(text); });
        // Reports success even when the gate is absent or lets nothing through, so a test has to
        // look at the recorded list and not at the result.
        return {};
    }
    std::expected<void, nyapp::NyAppError> post_message_to_view(std::string text) override
    {
        view.push_back(std::move(text));
        return {};
    }
    bool resolve_view_call(std::string const&, std::optional<bridge::SessionWorkId>,
        std::expected<std::string, bridge::RpcError>) override
    {
        return false;
    }
    void cancel_view_calls(bridge::SessionWorkId, bridge::RpcError const&) override { }
    std::vector<std::string> document;
    std::vector<std::string> view;

private:
    std::string m_id = "page-tab";
    std::string m_path = "/tabs/tab-1";
};

// A host without routes: requests are accepted and dropped, and the channel calls answer false
// because no channel is ever opened here.
class NoHost final : public bridge::HostCallDispatch {
public:
    std::expected<void, nyapp::NyAppError> dispatch_host_req(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, nyapp::NyAppError> dispatch_host_notify(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::optional<std::string>) override
    {
        return {};
    }
    std::expected<void, nyapp::NyAppError> dispatch_host_ch_open(bridge::PageBridge const&, bridge::BridgePage&,
        bridge::CapturedSessionWork, std::string, std::string, std::optional<std::string>) override
    {
        return {};
    }
    bool deliver_host_channel_data(bridge::SessionWorkId, std::string const&, std::string) override { return false; }
    bool close_host_channel(bridge::SessionWorkId, std::string const&, std::optional<std::string>,
        std::optional<std::string>) override
    {
        return false;
    }
    void cancel_notifies(bridge::SessionWorkId) override { }
    void cancel_channels(bridge::PageBridge const&, bridge::BridgePage&, bridge::SessionWorkId, std::string const&) override
    {
    }
    void list_routes(nyapp::AuthenticatedCaller const&, bridge::ReadyMsg&) const override { }
};

// Joins the inbound handler of a tab to a real page bridge. After SetUp the document is admitted
// but not yet active, so each test has to send the hello itself.
class TrustedBridge : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto generated = DocumentAuthority::generate();
        ASSERT_TRUE(generated);
        authority = *generated;
        auto held = sessions->lock();
        auto& registry = sessions->registry(held);
        // The three steps run in this order and must agree: 1 names the web view throughout, 40 is
        // the navigation bound in the second step, and admit repeats the 9, 5 and 6 that were
        // reserved. The 7 is what send() later passes along with each frame.
        registry.reserve(1, { InternalPageTarget::Kind::StartPage, "index.html" }, authority, 5, 6, 9);
        registry.bind_started(1, 40);
        registry.admit(1, 7, 40, 9, 5, 6);
    }
    // Wraps the body, a list of JSON members without outer braces, in the envelope with session id
    // and secret. Both come from the live binding unless a test passes another secret.
    std::string frame(std::string_view body, std::optional<std::string> secret = std::nullopt)
    {
        auto binding = authority->control()->v3_inbound_binding();
        return fmt::format(R"({{"v":3,"sessionId":"{}","secret":"{}",{}}})", binding.session_id(),
            secret.value_or(binding.secret()), body);
    }
    // An empty result means the frame was accepted; otherwise it holds the reason for the refusal.
    std::optional<InboundRejection> send(std::string body)
    {
        return handler.handle({ {}, std::move(body) }, { 1, 0, 0, 7 }, std::chrono::steady_clock::now());
    }
    DocumentSessionState::Kind state()
    {
        auto held = sessions->lock();
        auto const* current = sessions->registry(held).state(1);
        // A view without an entry in the registry is reported as revoked, so callers need no
        // separate case for it.
        return current ? current->kind : DocumentSessionState::Kind::Revoked;
    }

    // Members are built in the order they are declared, and later ones use earlier ones: the live
    // authority needs the app's platform, the sessions need that authority, and the handler needs
    // the sessions. Keep this order when adding members.
    nyapp::testing::AppBed app;
    nyapp::testing::RegisteredPlatform registered { app.platform };
    nyapp::NativeControlPlaneAuthority live { app.platform };
    std::shared_ptr<BrowserDocumentSessions> sessions = std::make_shared<BrowserDocumentSessions>(live);
    DocumentMaterial authority;
    std::shared_ptr<RecordingPage> page = std::make_shared<RecordingPage>();
    bridge::PageBridge page_bridge { nullptr, std::make_shared<QuietBackend>(), std::make_shared<NoHost>() };
    // The first function always names web view 1, the one reserved in SetUp. The second builds the
    // port to the bridge when it is called, from members that the captured fixture keeps alive.
    InboundFrameHandler handler { sessions,
        { [] { return std::optional<webview::NativeWebViewId>(1); },
            [this] { return make_page_bridge_port(page_bridge, page, live); }, {} },
        std::chrono::steady_clock::now() };
};

constexpr std::string_view HELLO = R"("kind":"hello","nonce":"n","role":"view","protocolsSupported":[3])";

TEST_F(TrustedBridge, TheTrustedDocumentsHelloBindsTheBridgeAndIsAnswered)
{
    // A wrong secret must change nothing: the state stays admitted and no answer is posted. The
    // correct hello that follows still works, so a refused frame does not use up the admission.
    EXPECT_EQ(send(frame(HELLO, "not-the-secret")), InboundRejection::WrongBinding);
    EXPECT_EQ(state(), DocumentSessionState::Kind::Admitted);
    EXPECT_TRUE(page->document.empty());

    ASSERT_EQ(send(frame(HELLO)), std::nullopt);
    EXPECT_EQ(state(), DocumentSessionState::Kind::Active);
    // Stops the test if there are not exactly two messages, since both are indexed below. The
    // acknowledgement has to come before the ready message.
    ASSERT_EQ(page->document.size(), 2u);
    EXPECT_NE(page->document[0].find(R"("kind":"helloAck")"), std::string::npos) << page->document[0];
    EXPECT_NE(page->document[1].find(R"("kind":"ready")"), std::string::npos) << page->document[1];
}

TEST_F(TrustedBridge, NothingReachesTheBridgeOnceTheDocumentIsRevoked)
{
    ASSERT_EQ(send(frame(HELLO)), std::nullopt);
    // Forgets the answers to the first hello, so the empty check at the end covers only what
    // happens after the revocation.
    page->document.clear();
    {
        // Revokes navigation 40 of view 1, the pair bound in SetUp. The braces release the lock
        // before send() runs.
        auto held = sessions->lock();
        sessions->registry(held).revoke_navigation_if_matches(1, 40);
    }
    // The frame still carries the right secret, so it is the ended session that refuses it and not
    // the binding check. The same holds for a request.
    EXPECT_EQ(send(frame(HELLO)), InboundRejection::SessionNotReady);
    EXPECT_EQ(send(frame(R"("kind":"req","id":"1","route":"x","params":{})")), InboundRejection::SessionNotReady);
    EXPECT_TRUE(page->document.empty());
    // The revocation was made through the registry, yet it shows on the fixture's own handle: both
    // refer to one authority.
    EXPECT_TRUE(authority->revoked());
}

}
}
