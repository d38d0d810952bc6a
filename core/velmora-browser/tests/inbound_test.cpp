/*
 * Drives frames from a web page through envelope classification and then through a handler that
 * decides whether they may reach the bridge behind a browser view. The classification cases need
 * only a string, while the handler cases need a document reserved, started and admitted in a
 * shared session registry. A hello frame must come first to activate that document, after which
 * requests and console lines are accepted. A fake bridge port writes its calls into a list owned
 * by the fixture, so the tests can check both the order of dispatch and that refused frames left
 * no trace. Time is passed in by hand, which keeps the rate limit test free of sleeping.
 */
#include <velmora/browser/inbound.h>

#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/recording_logger.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velmora::browser {
namespace {

using WindowClock = ConsoleWindow::Clock;

// The defaults match the session id and secret that admit() gives its document, so a frame built
// from its kind alone carries the right binding, and a test overrides just the part it wants
// refused.
std::string frame(std::string_view kind, std::string_view session = "sid", std::string_view secret = "secret",
    int version = 3)
{
    // Doubled braces are fmt's escape for literal ones. The arguments are pasted in without JSON
    // escaping, so a quote or backslash in one of them would change the envelope itself.
    return fmt::format(R"({{"v":{},"kind":"{}","sessionId":"{}","secret":"{}","id":"1"}})", version, kind, session,
        secret);
}

// The session id is fixed to "sid" here. The kind can still be changed, which lets a test put the
// console marker on a frame of another kind.
std::string console_frame(std::string_view message, std::string_view kind = "console", std::string_view secret = "secret",
    std::string_view level = "warn")
{
    return fmt::format(R"({{"v":3,"kind":"{}","sessionId":"sid","secret":"{}","__velmora_console__":true,"level":"{}","message":"{}"}})",
        kind, secret, level, message);
}

TEST(InboundFrames, ClassifyEnvelopesBeforeAnyDocumentIsAsked)
{
    // Builds a valid envelope of exactly 65536 bytes. The text goes in before the closing brace,
    // and the 9 subtracted is the length of `,"pad":""` without its filler, so the JSON stays well
    // formed and size alone decides the result.
    std::string padded = frame("req");
    padded.insert(padded.size() - 1, fmt::format(R"(,"pad":"{}")", std::string(65536 - padded.size() - 9, 'x')));
    ASSERT_EQ(padded.size(), 65536u);
    // One space before the closing brace is legal JSON, so this 65537-byte body differs from the
    // accepted one in nothing but its length.
    std::string over = padded;
    over.insert(over.size() - 1, " ");

    // An empty result means the frame has to be accepted.
    struct Case {
        std::string body;
        std::optional<InboundRejection> result;
    };
    // Probes both ends of the allowed session id length: 512 characters pass, while 513 and 0 are
    // malformed.
    auto session_of = [](std::size_t n) { return frame("req", std::string(n, 's')); };
    // Similar defects give different reasons. Version 2 or no version is UnsupportedVersion, but
    // 300 or the string "3" is malformed. A missing kind is UnsupportedKind, while a missing
    // secret is malformed. A repeated key and text after the object are malformed too. The console
    // marker doesn't rescue a frame whose kind is hello, and a console frame needs its level and
    // message. The array form, with the same four values by position, is accepted.
    for (auto const& [body, result] : std::vector<Case> {
             { padded, std::nullopt },
             { over, InboundRejection::Oversized },
             { "not json", InboundRejection::MalformedEnvelope },
             { "\"text\"", InboundRejection::MalformedEnvelope },
             { frame("req") + " x", InboundRejection::MalformedEnvelope },
             { R"({"v":3,"v":3,"kind":"req","sessionId":"s","secret":"t"})", InboundRejection::MalformedEnvelope },
             { R"({"v":300,"kind":"req","sessionId":"s","secret":"t"})", InboundRejection::MalformedEnvelope },
             { R"({"v":"3","kind":"req","sessionId":"s","secret":"t"})", InboundRejection::MalformedEnvelope },
             { frame("req", "sid", "secret", 2), InboundRejection::UnsupportedVersion },
             { R"({"kind":"req","sessionId":"s","secret":"t"})", InboundRejection::UnsupportedVersion },
             { session_of(512), std::nullopt },
             { session_of(513), InboundRejection::MalformedEnvelope },
             { session_of(0), InboundRejection::MalformedEnvelope },
             { R"({"v":3,"kind":"req","sessionId":"s"})", InboundRejection::MalformedEnvelope },
             { frame("navigate"), InboundRejection::UnsupportedKind },
             { R"({"v":3,"sessionId":"s","secret":"t"})", InboundRejection::UnsupportedKind },
             { console_frame("hi", "hello"), InboundRejection::UnsupportedKind },
             { R"({"v":3,"kind":"console","sessionId":"s","secret":"t","__velmora_console__":true})",
                 InboundRejection::MalformedEnvelope },
             { R"([3,"hello","s","t"])", std::nullopt },
             { console_frame("hi"), std::nullopt },
         }) {
        auto classified = classify_inbound_frame(body);
        // The body is cut to 120 characters because two of the cases are about 64 KiB long and
        // would flood a failure report.
        if (result)
            EXPECT_EQ(classified.error(), *result) << body.substr(0, 120);
        else
            EXPECT_TRUE(classified) << body.substr(0, 120);
    }
    // The level word of this frame is the default "warn", which classification has already turned
    // into the number 3.
    EXPECT_EQ(classify_inbound_frame(console_frame("hi"))->console_level, 3);
}

TEST(InboundFrames, LogRejectionsAtPowersOfTwo)
{
    auto* logger = testing::RecordingLogger::install();
    ASSERT_TRUE(logger);
    BrowserInboundDiagnostics diagnostics;
    for (int i = 0; i < 8; ++i)
        diagnostics.reject(InboundRejection::ChildFrame);
    std::vector<std::string> logged;
    // The recorder may hold lines from other code, so only those with the inbound prefix are
    // compared.
    for (auto const& message : logger->messages())
        if (message.starts_with("[BrowserInbound]"))
            logged.push_back(message);
    EXPECT_EQ(logged,
        (std::vector<std::string> { "[BrowserInbound] rejected reason=child_frame count=1",
            "[BrowserInbound] rejected reason=child_frame count=2", "[BrowserInbound] rejected reason=child_frame count=4",
            "[BrowserInbound] rejected reason=child_frame count=8" }));
    // Skipping a log line doesn't skip the count: rejections 3, 5, 6 and 7 are silent but still
    // included in the 8.
    EXPECT_EQ(diagnostics.count(InboundRejection::ChildFrame), 8u);
}

// Stands in for the bridge. It notes calls in order and can be told to fail at prepare or at
// execute, which the handler reports as different rejections.
class FakePort final : public InboundBridgePort {
public:
    explicit FakePort(std::vector<std::string>& calls, bool prepare_ok = true, bool execute_ok = true)
        : m_calls(calls)
        , m_prepare_ok(prepare_ok)
        , m_execute_ok(execute_ok)
    {
    }
    bool bind_document(DocumentMaterial const& authority, std::shared_ptr<PendingDocumentLease>) override
    {
        m_calls.push_back("bind");
        s_bound = authority;
        return true;
    }
    // Not recorded in the call list, so the expected sequences in the tests leave this query out.
    bool bound_to(DocumentMaterial const& authority) const override { return s_bound == authority; }
    bool prepare(webview::IncomingWebMessage const& message, DocumentMaterial const&,
        std::shared_ptr<nyapp::RequiredV3ExecutionGate> const&) override
    {
        // Twenty characters reach just far enough to show the kind: `{"v":3,"kind":"hello` is
        // exactly 20 long.
        m_calls.push_back("prepare " + message.body.substr(0, 20));
        return m_prepare_ok;
    }
    void cancel_set_aside() override { m_calls.push_back("cancel set aside"); }
    bool execute() override
    {
        m_calls.push_back("execute");
        return m_execute_ok;
    }
    // Static because the fixture's factory builds a new port whenever it is called, so the binding
    // made during a hello must outlive the port that made it. It also outlives a test, hence the
    // reset in SetUp and TearDown.
    static inline DocumentMaterial s_bound;

private:
    // A reference to the fixture's vector, so the record survives the port; the vector must
    // outlive any port.
    std::vector<std::string>& m_calls;
    bool m_prepare_ok;
    bool m_execute_ok;
};

class InboundHandlerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        FakePort::s_bound = nullptr;
        // Clears whatever platform an earlier test left registered before this fixture registers
        // its own.
        nyapp::clear_platform();
        ASSERT_TRUE(nyapp::register_platform(platform));
    }
    void TearDown() override
    {
        FakePort::s_bound = nullptr;
        nyapp::clear_platform();
    }

    // A document reserved for view 1, admitted at generation 7.
    DocumentMaterial admit()
    {
        auto authority = std::make_shared<DocumentAuthority>(
            std::make_shared<nyapp::ControlDocumentAuthority const>("sid", "secret"));
        // The registry is reached through the held lock, which is kept across all three steps and
        // released on return.
        auto held = sessions->lock();
        auto& registry = sessions->registry(held);
        // The steps must agree with one another. The 5, 6 and 9 reserved here come back in admit
        // as 9, 5, 6, and the 40 from bind_started is repeated there and again when a test revokes
        // the navigation.
        registry.reserve(1, { InternalPageTarget::Kind::StartPage, "index.html" }, authority, 5, 6, 9);
        registry.bind_started(1, 40);
        registry.admit(1, 7, 40, 9, 5, 6);
        return authority;
    }
    // The default context is view 1, main frame, generation 7, matching what admit() sets up.
    // Changing one of those fields is enough to get a frame refused.
    std::optional<InboundRejection> send(std::string body, InboundContext context = { 1, 0, 0, 7 },
        WindowClock::time_point at = {})
    {
        // A default time point stands for "not given" and is replaced by the fixture's start, so
        // the clock's epoch itself can't be sent as a time.
        return handler.handle({ {}, std::move(body) }, context, at == WindowClock::time_point {} ? start : at);
    }

    std::shared_ptr<platform::Platform> platform = platform::Platform::create({ .market_name = "test" });
    // Members are initialised in declaration order: this needs platform above it, and handler
    // below needs both sessions and start. Reordering them would pass on values not yet
    // constructed.
    std::shared_ptr<BrowserDocumentSessions> sessions
        = std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority(platform));
    std::vector<std::string> calls;
    std::vector<std::string> console;
    std::vector<log::LogLevel> levels;
    // Set to false, it makes the port factory return null, as if no page could be found for the
    // view.
    bool page_resolves = true;
    WindowClock::time_point start = WindowClock::now();
    InboundFrameHandler handler { sessions,
        { [] { return std::optional<webview::NativeWebViewId>(1); },
            [this]() -> std::unique_ptr<InboundBridgePort> {
             if (!page_resolves)
                 return nullptr;
             return std::make_unique<FakePort>(calls);
         },
            [this](log::LogLevel level, std::string const& text) {
                console.push_back(text);
                levels.push_back(level);
            } },
        start };
};

TEST_F(InboundHandlerTest, RefusesPagesThatAreNotTheActiveTrustedDocument)
{
    // No trusted document at all: a web page forging frames gets nowhere.
    EXPECT_EQ(send(frame("hello")), InboundRejection::SessionNotReady);
    EXPECT_EQ(send(frame("req")), InboundRejection::SessionNotReady);
    EXPECT_EQ(send(console_frame("forged")), InboundRejection::SessionNotReady);
    page_resolves = false;
    admit();
    // The document is now admitted, but there is no port to talk to, so even a correct hello is
    // not ready.
    EXPECT_EQ(send(frame("hello")), InboundRejection::SessionNotReady);
    page_resolves = true;
    // A request before the hello.
    EXPECT_EQ(send(frame("req")), InboundRejection::SessionNotReady);
    EXPECT_EQ(send(frame("hello", "sid", "guess")), InboundRejection::WrongBinding);
    EXPECT_EQ(send(frame("hello"), { 2, 0, 0, 7 }), InboundRejection::WrongNativeView);
    EXPECT_EQ(send(frame("hello"), { 1, 1, 0, 7 }), InboundRejection::ChildFrame);
    EXPECT_EQ(send(frame("hello"), { 1, 0, 0, 8 }), InboundRejection::StaleGeneration);
    // None of the refusals above reached bind, prepare or execute on a port.
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(console.empty());
    {
        auto held = sessions->lock();
        // Still Admitted, so a bad hello neither activates the document nor uses up its admission.
        EXPECT_EQ(sessions->registry(held).state(1)->kind, DocumentSessionState::Kind::Admitted);
    }
}

TEST_F(InboundHandlerTest, ActivatesOnHelloThenDispatchesBoundFrames)
{
    admit();
    EXPECT_EQ(send(frame("hello")), std::nullopt);
    // The document is bound before the hello is prepared, and anything set aside is cancelled
    // between prepare and execute.
    EXPECT_EQ(calls, (std::vector<std::string> { "bind", "prepare {\"v\":3,\"kind\":\"hello", "cancel set aside", "execute" }));
    calls.clear();
    EXPECT_EQ(send(frame("req")), std::nullopt);
    // A later request finds the document bound already, so bind and the cancel are absent.
    EXPECT_EQ(calls, (std::vector<std::string> { "prepare {\"v\":3,\"kind\":\"req\",", "execute" }));
    EXPECT_EQ(send(frame("req", "sid", "wrong")), InboundRejection::WrongBinding);
    EXPECT_EQ(send(frame("hello")), std::nullopt);
    EXPECT_EQ(send(console_frame("from the page")), std::nullopt);
    EXPECT_EQ(console, std::vector<std::string> { "from the page" });
    EXPECT_EQ(send(console_frame("child"), { 1, 1, 0, 7 }), InboundRejection::ChildFrame);
}

// A page's console line is logged at the level its console word names, as every other way a
// console line comes in logs it: "verbose" at debug, as a delegate's levels 0 and 1 both are.
TEST_F(InboundHandlerTest, LogsEachConsoleLineAtTheLevelOfItsWord)
{
    admit();
    ASSERT_EQ(send(frame("hello")), std::nullopt);
    for (auto word : { "verbose", "debug", "log", "info", "warn", "error", "shout" })
        EXPECT_EQ(send(console_frame(word, "console", "secret", word)), std::nullopt) << word;
    using enum log::LogLevel;
    // The unknown word "shout" is not refused but falls back to Info, the same as "log" and
    // "info".
    EXPECT_EQ(levels, (std::vector<log::LogLevel> { Debug, Debug, Info, Info, Warn, Error, Info }));
}

TEST_F(InboundHandlerTest, CountsFailedPreparationAndExecution)
{
    admit();
    ASSERT_EQ(send(frame("hello")), std::nullopt);
    // A second handler over the same sessions needs no hello of its own: the document is active
    // already, and its ports see the binding through the static s_bound. The console callback is
    // left empty because only requests are sent.
    InboundFrameHandler failing { sessions,
        { [] { return std::optional<webview::NativeWebViewId>(1); },
            [this]() -> std::unique_ptr<InboundBridgePort> { return std::make_unique<FakePort>(calls, false, true); }, {} },
        start };
    EXPECT_EQ(failing.handle({ {}, frame("req") }, { 1, 0, 0, 7 }, start), InboundRejection::MalformedEnvelope);
    InboundFrameHandler broken { sessions,
        { [] { return std::optional<webview::NativeWebViewId>(1); },
            [this]() -> std::unique_ptr<InboundBridgePort> { return std::make_unique<FakePort>(calls, true, false); }, {} },
        start };
    EXPECT_EQ(broken.handle({ {}, frame("req") }, { 1, 0, 0, 7 }, start), InboundRejection::DispatchFailed);
    // The count belongs to this handler's own diagnostics and shows that the failure was recorded
    // as well as returned.
    EXPECT_EQ(broken.diagnostics().count(InboundRejection::DispatchFailed), 1u);
}

TEST_F(InboundHandlerTest, LimitsConsoleOutputToThirtyTwoMessagesASecond)
{
    admit();
    ASSERT_EQ(send(frame("hello")), std::nullopt);
    for (int i = 0; i < 32; ++i)
        ASSERT_EQ(send(console_frame(fmt::format("m{}", i)), { 1, 0, 0, 7 }, start + std::chrono::milliseconds(10)),
            std::nullopt);
    EXPECT_EQ(send(console_frame("m32"), { 1, 0, 0, 7 }, start + std::chrono::milliseconds(900)),
        InboundRejection::ConsoleRateLimited);
    // The window runs from the start time given to the handler. This is 1000 ms after that but
    // only 990 ms after the first message, so a window opened by the first message would still be
    // full.
    EXPECT_EQ(send(console_frame("later"), { 1, 0, 0, 7 }, start + std::chrono::milliseconds(1000)), std::nullopt);
    // The 32 allowed lines plus "later"; the refused "m32" is dropped and not delivered
    // afterwards.
    EXPECT_EQ(console.size(), 33u);
    EXPECT_EQ(console.back(), "later");
}

TEST_F(InboundHandlerTest, ARevokedDocumentReachesNothingMore)
{
    auto authority = admit();
    ASSERT_EQ(send(frame("hello")), std::nullopt);
    {
        auto held = sessions->lock();
        // The 40 must be the navigation started in admit(), since revocation applies only on a
        // match.
        sessions->registry(held).revoke_navigation_if_matches(1, 40);
    }
    calls.clear();
    EXPECT_EQ(send(frame("req")), InboundRejection::SessionNotReady);
    EXPECT_EQ(send(console_frame("late")), InboundRejection::SessionNotReady);
    EXPECT_TRUE(calls.empty());
    // The authority object held from before the revocation reports it too, so other holders of it
    // can notice.
    EXPECT_TRUE(authority->revoked());
}

}
}
