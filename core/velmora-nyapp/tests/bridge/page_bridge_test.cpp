/*
 * Drives a PageBridge with JSON frames and compares what comes out on its two far ends: the
 * commands a recording backend receives and the frames a recording page receives. An inbound frame
 * passes two stages, predecode_inbound and then execute_decoded_incoming; most tests run them back
 * to back, while some step in between to change the session, the caller or the permit. The first
 * group of tests covers handshake, routing, cancellation and outbound framing with doubles alone.
 * The PageBridgeHostCalls group adds a route registry, scripted handlers and an opened app; its
 * replies may come from another thread, so tests wait for them with a time limit. Most frames are
 * compared as exact text, so key order and error wording are part of what is checked.
 */
#include <velmora/nyapp/bridge/host_calls.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/pages/control_document.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/json/text.h>
#include <velmora/testing/nyapp_app_bed.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <tuple>
#include <vector>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::bridge;

namespace {

// Records every command forwarded to the page logic; can be told to refuse.
class RecordingBackend final : public AppServiceBackend {
public:
    std::expected<void, NyAppError> forward(std::shared_ptr<NyApp> const&, std::string path,
        std::optional<std::string> instance_id, AppServiceCommand command) override
    {
        // Refusal comes before the checks and the recording, so a refused command leaves no trace
        // in commands. The error text given here reappears in the frames that
        // AForwardingFailureAnswersTheRequest expects, behind the prefix "Channel error: ".
        if (refuse)
            return std::unexpected(NyAppError::channel("sending on a closed channel"));
        // These two literals have to match m_path and m_id of RecordingPage; together they check
        // that each command is addressed to the page the frame came in for. An absent instance id
        // fails the check as well, since an empty optional does not equal a string.
        EXPECT_EQ(path, "pages/index");
        EXPECT_EQ(instance_id, "page-1");
        commands.push_back(std::move(command));
        return {};
    }
    std::vector<std::string> names() const
    {
        // Indexed by the position of the alternative held in the command's variant, so the order
        // here has to follow the order of alternatives there: index 0 prints "BridgeReady", index
        // 8 "BeginSessionWork". Reordering the variant still compiles but gives wrong names, and a
        // new alternative needs its entry here before names() meets it.
        static constexpr std::string_view NAMES[] = { "BridgeReady", "GetStateSnapshot", "Req", "Notify", "ChOpen",
            "ChData", "ChClose", "StateAck", "BeginSessionWork", "CancelSessionWork" };
        std::vector<std::string> out;
        for (auto const& command : commands)
            out.emplace_back(NAMES[command.value.index()]);
        return out;
    }
    // Tests turn this on after the handshake, because a hello fails when its BeginSessionWork is
    // refused.
    bool refuse = false;
    std::vector<AppServiceCommand> commands;
};

// A page whose transports record the frames and whose view-call registry records answers.
class RecordingPage final : public BridgePage {
public:
    std::string const& bridge_instance_id() const override { return m_id; }
    std::string const& bridge_path() const override { return m_path; }
    std::optional<std::string> bridge_nonce() const override { return nonce; }
    // Keeps the generation beside the text so that a test can tell which document a frame was
    // meant for. The gate is ignored, which lets tests pass a null one in their OutboundContext.
    std::expected<void, NyAppError> post_message_to_document(
        std::uint64_t generation, std::shared_ptr<DocumentOutboundGate> const&, std::string text) override
    {
        std::lock_guard lock(mutex);
        document.emplace_back(generation, std::move(text));
        changed.notify_all();
        return {};
    }
    std::expected<void, NyAppError> post_message_to_view(std::string text) override
    {
        std::lock_guard lock(mutex);
        view.push_back(std::move(text));
        changed.notify_all();
        return {};
    }
    // The frames sent to the view once at least `count` arrived (bounded wait).
    std::vector<std::string> wait_view(std::size_t count)
    {
        // Returns a copy of all frames since the last clear, possibly more than count. If the ten
        // seconds run out it returns what there is, so a missing frame shows up as a failed
        // comparison in the caller and not as a hang.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return view.size() >= count; });
        return view;
    }
    // The frames sent to the document once at least `count` arrived (bounded wait).
    std::vector<std::string> wait_document(std::size_t count)
    {
        // Works like wait_view but drops the generations; a test that needs them reads document
        // directly.
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return document.size() >= count; });
        std::vector<std::string> texts;
        for (auto const& [generation, text] : document)
            texts.push_back(text);
        return texts;
    }
    // Guards view and document only. The answers and cancelled_calls lists are written without it,
    // so read them just where the bridge calls back on the test's own thread.
    std::mutex mutex;
    std::condition_variable changed;
    bool resolve_view_call(std::string const& id, std::optional<SessionWorkId> work,
        std::expected<std::string, RpcError> result) override
    {
        // Accepts an id that no view call ever registered, so a test can send an answer for "lv_0"
        // without first making the call.
        answers.push_back({ id, work, std::move(result) });
        return true;
    }
    void cancel_view_calls(SessionWorkId work, RpcError const& error) override { cancelled_calls.push_back({ work, error }); }

    // Empty means the page expects no particular nonce and a hello with any nonce passes; once
    // set, the hello has to carry the same text.
    std::optional<std::string> nonce;
    std::vector<std::string> view;
    std::vector<std::pair<std::uint64_t, std::string>> document;
    struct Answer {
        std::string id;
        std::optional<SessionWorkId> work;
        std::expected<std::string, RpcError> result;
    };
    std::vector<Answer> answers;
    std::vector<std::pair<SessionWorkId, RpcError>> cancelled_calls;

private:
    // RecordingBackend::forward compares against these two values, so change them together.
    std::string m_id = "page-1";
    std::string m_path = "pages/index";
};

// Builds a legacy hello frame. The protocols argument is pasted in as raw JSON and needs its
// brackets: hello("n", "[3]") gives "protocolsSupported":[3]. Nonce and role are put between
// quotes without escaping, so they must not contain quotes or backslashes. The doubled braces are
// fmt's way to write a single literal brace.
std::string hello(std::string_view nonce = "n", std::string_view protocols = "[2]", std::string_view role = "view")
{
    return fmt::format(R"({{"v":2,"kind":"hello","nonce":"{}","role":"{}","protocolsSupported":{}}})", nonce, role,
        protocols);
}

// One bridge with its two doubles. Without arguments there is neither a host dispatch nor an app,
// which is enough for frames that go to the page logic.
struct Bed {
    explicit Bed(std::shared_ptr<HostCallDispatch> host = nullptr, std::shared_ptr<NyApp> app = nullptr)
        : bridge(std::move(app), backend, std::move(host))
    {
    }

    // Has to stay above bridge: members are initialised in declaration order and the bridge's
    // constructor is given this pointer.
    std::shared_ptr<RecordingBackend> backend = std::make_shared<RecordingBackend>();
    std::shared_ptr<RecordingPage> page_owner = std::make_shared<RecordingPage>();
    // Shorthand for the object page_owner holds. Being a reference, it would still point at the
    // first page if page_owner were given another one.
    RecordingPage& page = *page_owner;
    PageBridge bridge;

    // Runs both inbound stages in one go and returns an error from either through the same result.
    // Use the two calls separately when something has to happen between them, such as a session
    // change or setting work.caller or work.permit.
    std::expected<void, NyAppError> receive(std::string_view text)
    {
        auto decoded = bridge.predecode_inbound(text);
        if (!decoded)
            return std::unexpected(decoded.error());
        return bridge.execute_decoded_incoming(page, std::move(*decoded));
    }
    void handshake()
    {
        // ASSERT_TRUE returns from this helper alone, not from the test that called it; after a
        // failed hello the test goes on, already marked as failed.
        ASSERT_TRUE(receive(hello()));
        // Drops the helloAck and ready frames and the commands of the handshake, so that indexes
        // and sizes in the test start from zero.
        page.view.clear();
        backend->commands.clear();
    }
};

}

TEST(PageBridge, LegacyHelloBeginsWorkThenAnswersHelloAckAndReady)
{
    Bed bed;
    EXPECT_EQ(bed.bridge.next_session_work_id(), 1u); // the first id of a bridge
    ASSERT_TRUE(bed.receive(hello("n1")));
    // The work has to begin before the logic hears that the bridge is ready, hence the fixed order
    // of the two commands.
    EXPECT_EQ(bed.backend->names(), (std::vector<std::string> { "BeginSessionWork", "BridgeReady" }));
    auto begun = std::get<AppServiceCommand::BeginSessionWork>(bed.backend->commands[0].value).work;
    // The direct call to next_session_work_id above used up 1, so the hello draws 2.
    EXPECT_EQ(begun, 2u);
    ASSERT_EQ(bed.page.view.size(), 2u);
    // The comparison stops at the opening quote of the session id, whose value the test does not
    // know.
    EXPECT_TRUE(bed.page.view[0].starts_with(R"({"v":2,"kind":"helloAck","nonce":"n1","protocol":2,"sessionId":")"));
    EXPECT_TRUE(bed.page.view[1].starts_with(R"({"v":2,"kind":"ready","sessionId":")"));
    EXPECT_TRUE(bed.bridge.is_ready());
    EXPECT_TRUE(bed.bridge.is_current_work(begun));

    // A second hello replaces the session: a new work, the old one cancelled.
    bed.backend->commands.clear();
    ASSERT_TRUE(bed.receive(hello("n2")));
    // The new work begins before the old one is cancelled, so a backend that refuses the first
    // command leaves the old session in place; HelloRefusalsSendNothing checks that side.
    EXPECT_EQ(bed.backend->names(),
        (std::vector<std::string> { "BeginSessionWork", "CancelSessionWork", "BridgeReady" }));
    EXPECT_EQ(std::get<AppServiceCommand::CancelSessionWork>(bed.backend->commands[1].value).work, begun);
    EXPECT_FALSE(bed.bridge.is_current_work(begun));
    // One entry after two hellos: the first hello had no earlier work whose view calls could be
    // cancelled, the second cancels those of the work it replaces.
    ASSERT_EQ(bed.page.cancelled_calls.size(), 1u);
    EXPECT_EQ(bed.page.cancelled_calls[0].second, RpcError("BRIDGE_CANCELED", "Document session revoked"));
}

TEST(PageBridge, HelloRefusalsSendNothing)
{
    struct Case {
        std::optional<std::string> page_nonce;
        std::string frame;
        std::string error;
    };
    // Each row breaks one condition and leaves the others right: a protocol list without 2, a role
    // other than view, and a nonce that differs from the page's in its last letter.
    Case const cases[] = {
        { std::nullopt, hello("n", "[3]"), "Bridge error: Protocol 2 not in supported list" },
        { std::nullopt, hello("n", "[2]", "worker"), "Bridge error: Unexpected role: worker" },
        { "abc", hello("abd"), "Bridge error: Nonce mismatch" },
    };
    for (auto const& c : cases) {
        // A fresh bed for each row, so the empty lists below cannot be explained by a session from
        // an earlier row.
        Bed bed;
        bed.page.nonce = c.page_nonce;
        auto result = bed.receive(c.frame);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.error);
        EXPECT_TRUE(bed.page.view.empty());
        EXPECT_TRUE(bed.backend->commands.empty());
    }
    Bed matching;
    // Counterpart to the mismatch row: with equal nonces the hello passes, so the refusal above
    // comes from the comparison and not from the page having a nonce at all.
    matching.page.nonce = "abc";
    EXPECT_TRUE(matching.receive(hello("abc")));

    // A backend that cannot take BeginSessionWork fails the hello; the old session stays.
    Bed refused;
    refused.handshake();
    // The arrow relies on a session being there; capture after the handshake, not before it.
    auto current = refused.bridge.capture_session_work()->work;
    refused.backend->refuse = true;
    EXPECT_FALSE(refused.receive(hello()));
    EXPECT_TRUE(refused.bridge.is_current_work(current));
}

TEST(PageBridge, AStaleFrameIsDroppedAndAStaleHelloChangesNothing)
{
    Bed bed;
    // Decoding ties the frame to the session state of that moment. Here there is none yet, so once
    // the handshake has started a session the frame is stale.
    auto early = bed.bridge.predecode_inbound(hello()); // decoded before any session existed
    bed.handshake();
    auto current = bed.bridge.capture_session_work()->work;
    // A stale frame counts as handled, not as an error. Had the old hello been obeyed, it would
    // have sent helloAck and ready and replaced the current work.
    ASSERT_TRUE(bed.bridge.execute_decoded_incoming(bed.page, std::move(*early)));
    EXPECT_TRUE(bed.page.view.empty());
    EXPECT_TRUE(bed.bridge.is_current_work(current));

    // Decoded while the session is still current and made stale by the reset on the next line. Its
    // id gets no answer, not even BRIDGE_NOT_READY, because the frame belongs to a document that
    // has gone.
    auto stale_req = bed.bridge.predecode_inbound(R"({"v":2,"kind":"req","id":"1","method":"m","cap":"page"})");
    bed.bridge.reset_document(bed.page);
    ASSERT_TRUE(bed.bridge.execute_decoded_incoming(bed.page, std::move(*stale_req)));
    EXPECT_TRUE(bed.page.view.empty());
}

TEST(PageBridge, RequestsAreGatedByReadinessAndCapabilityThenRouted)
{
    Bed early;
    // Receiving succeeds although the request is refused: the refusal goes to the page as a res
    // frame, and the return value is left for failures that cannot be answered that way.
    ASSERT_TRUE(early.receive(R"({"v":2,"kind":"req","id":"1","method":"m","cap":"page"})"));
    EXPECT_EQ(early.page.view,
        (std::vector<std::string> {
            R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"BRIDGE_NOT_READY","message":"Bridge not ready"}})" }));

    Bed bed;
    bed.handshake();
    // When answer and command are both empty, the frame has to vanish without a trace.
    struct Case {
        std::string frame;
        std::string answer; // expected frame, or "" when forwarded
        std::string command;
    };
    // Refusals follow what the page can act on. A request or a channel open has an id, so it gets
    // an error under that id. The notify with cap "x" and the bogus kind without an id have
    // nothing to reply to and are dropped. The host.navigation.back row has the right capability
    // but is answered as an unknown method, this bed having been built without a host dispatch.
    Case const cases[] = {
        { R"({"v":2,"kind":"req","id":"1","method":"m"})",
            R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Missing cap"}})", "" },
        { R"({"v":2,"kind":"req","id":"2","method":"surface.open","cap":"page"})",
            R"({"v":2,"kind":"res","id":"2","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Capability mismatch: expected 'surface'"}})",
            "" },
        { R"({"v":2,"kind":"req","id":"3","method":"onTap","cap":"page","params":{"x":1}})", "", "Req" },
        { R"({"v":2,"kind":"req","id":"4","method":"state.getSnapshot","cap":"state","params":{"scope":"s"}})", "",
            "GetStateSnapshot" },
        { R"({"v":2,"kind":"req","id":"5","method":"host.navigation.back","cap":"host"})",
            R"({"v":2,"kind":"res","id":"5","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: host.navigation.back"}})",
            "" },
        { R"({"v":2,"kind":"notify","method":"onScroll","cap":"page"})", "", "Notify" },
        { R"({"v":2,"kind":"notify","method":"onScroll","cap":"x"})", "", "" },
        { R"({"v":2,"kind":"ch.open","id":"c","topic":"feed","cap":""})",
            R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Capability mismatch: expected 'page'"}})",
            "" },
        { R"({"v":2,"kind":"ch.open","id":"c","topic":"feed","cap":"page"})", "", "ChOpen" },
        { R"({"v":2,"kind":"ch.data","id":"c","payload":[1]})", "", "ChData" },
        { R"({"v":2,"kind":"ch.close","id":"c"})", "", "ChClose" },
        { R"({"v":2,"kind":"state.ack","rev":3})", "", "StateAck" },
        { R"({"v":2,"kind":"bogus","id":"9"})",
            R"({"v":2,"kind":"res","id":"9","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Unknown kind: bogus"}})", "" },
        { R"({"v":2,"id":"9"})",
            R"({"v":2,"kind":"res","id":"9","ok":false,"error":{"code":"BRIDGE_MALFORMED_MESSAGE","message":"Missing 'kind'"}})", "" },
        { R"({"v":2,"kind":"bogus"})", "", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.frame);
        // Both lists are emptied for each row, since the comparisons below are on the whole list
        // and would otherwise see the row before.
        bed.page.view.clear();
        bed.backend->commands.clear();
        ASSERT_TRUE(bed.receive(c.frame));
        EXPECT_EQ(bed.page.view, c.answer.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.answer });
        EXPECT_EQ(bed.backend->names(), c.command.empty() ? std::vector<std::string> {} : std::vector<std::string> { c.command });
    }
    // The table compares command names only; this checks that the scope inside params gets through
    // to the command.
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"req","id":"s","method":"state.getSnapshot","cap":"state","params":{"scope":"top"}})"));
    EXPECT_EQ(std::get<AppServiceCommand::GetStateSnapshot>(bed.backend->commands.back().value).scope, "top");
}

TEST(PageBridge, PendingRequestsAreCancelledByTheDocumentByADuplicateIdAndByTheSessionEnd)
{
    Bed bed;
    bed.handshake();
    // Moves the Req out of the recorded command, so the test owns its cancel signal and its guard
    // and decides when the guard goes. The moved-from command stays in the list and should not be
    // read for its contents again.
    auto request = [&](std::string_view id) {
        EXPECT_TRUE(bed.receive(fmt::format(R"({{"v":2,"kind":"req","id":"{}","method":"m","cap":"page"}})", id)));
        return std::move(std::get<AppServiceCommand::Req>(bed.backend->commands.back().value));
    };
    auto first = request("a");
    auto second = request("a"); // same id and work: the first is cancelled
    EXPECT_TRUE(is_cancelled(*first.cancel));
    EXPECT_FALSE(is_cancelled(*second.cancel));
    first.guard.reset(); // the older guard must not remove the newer registration
    // Only the second "a" is left. A guard that removed by id alone would bring this to 0, and the
    // cancel frame below would then find nothing to cancel.
    EXPECT_EQ(bed.bridge.pending().size(), 1u);

    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"cancel","id":"a"})"));
    EXPECT_TRUE(is_cancelled(*second.cancel));
    // The guard of the second request is still alive here, so it is the cancel frame itself that
    // takes the registration out.
    EXPECT_EQ(bed.bridge.pending().size(), 0u);

    auto third = request("b");
    // The end of the session cancels what is pending without any cancel frame from the page, and
    // the logic is told through CancelSessionWork.
    bed.bridge.reset_document(bed.page);
    EXPECT_TRUE(is_cancelled(*third.cancel));
    EXPECT_EQ(bed.backend->names().back(), "CancelSessionWork");
    EXPECT_FALSE(bed.bridge.is_ready());
}

TEST(PageBridge, AForwardingFailureAnswersTheRequest)
{
    Bed bed;
    bed.handshake();
    bed.backend->refuse = true;
    // Same split as for refusals: the frame has an id, so the backend's error is turned into a res
    // for the page and receive still succeeds.
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"req","id":"1","method":"m","cap":"page"})"));
    EXPECT_EQ(bed.page.view,
        (std::vector<std::string> { R"({"v":2,"kind":"res","id":"1","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"Channel error: sending on a closed channel"}})" }));
    bed.page.view.clear();
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"ch.open","id":"c","topic":"t","cap":"page"})"));
    EXPECT_EQ(bed.page.view,
        (std::vector<std::string> { R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"Channel error: sending on a closed channel"}})" }));
    // A state.ack has no id to answer under, so here the backend's failure comes back to the
    // caller of the bridge.
    EXPECT_FALSE(bed.receive(R"({"v":2,"kind":"state.ack","rev":1})"));
}

TEST(PageBridge, ViewCallAnswersReachTheRegistryWithConvertedErrors)
{
    Bed bed;
    bed.handshake();
    // An answer without a result is handed on as the JSON text null, so the registry gets a value
    // in either case.
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"res","id":"lv_0","ok":true})"));
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"res","id":"lv_1","ok":true,"result":{"a":[1]}})"));
    // Has no "ok" field, yet counts as a failure because of its error. The numeric code 404 is
    // turned into the text "404".
    ASSERT_TRUE(bed.receive(R"({"v":2,"kind":"res","id":"lv_2","error":{"code":404,"message":"gone"}})"));
    ASSERT_EQ(bed.page.answers.size(), 3u);
    EXPECT_EQ(bed.page.answers[0].result, "null");
    EXPECT_EQ(bed.page.answers[1].result, R"({"a":[1]})");
    EXPECT_EQ(bed.page.answers[2].result.error(), RpcError("404", "gone"));
    // The answer carries the work it arrived under, which lets a registry tell it from an answer
    // to an earlier session.
    EXPECT_EQ(bed.page.answers[2].work, bed.bridge.capture_session_work()->work);
}

TEST(PageBridge, OutboundFramesFollowTheCurrencyRuleAndTheBinding)
{
    Bed bed;
    // No connection and no work named: the legacy bootstrap case is delivered.
    ASSERT_TRUE(bed.bridge.send_event_for_context(bed.page, std::nullopt, std::nullopt, "r", 0, "1"));
    EXPECT_EQ(bed.page.view.size(), 1u);
    bed.handshake();
    // The very call that was delivered before the handshake. It still reports success, so a caller
    // cannot tell from the result that the event was dropped.
    ASSERT_TRUE(bed.bridge.send_event_for_context(bed.page, std::nullopt, std::nullopt, "r", 0, "1"));
    EXPECT_TRUE(bed.page.view.empty()); // dropped: a connection exists

    auto work = bed.bridge.capture_session_work()->work;
    // Generation 7, no gate, session id "S". The binding travels with each call, so this bridge
    // sends bound frames without install_binding having been called.
    OutboundContext bound { 7, nullptr, std::string("S") };
    // The payload is parsed before a bound frame is built, so broken JSON sends nothing; the size
    // check below counts only the two sends that follow.
    auto bad = bed.bridge.send_event_for_context(bed.page, work, bound, "r", 0, "{nope");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "Bridge error: invalid V3 outbound payload");
    // The payload has its own "v" and "secret" keys on purpose: they have to stay as they are
    // inside payload while the envelope gets its own "v":3.
    ASSERT_TRUE(bed.bridge.send_event_for_context(bed.page, work, bound, "r", 1, R"({"v":1,"secret":"x"})"));
    ASSERT_TRUE(bed.bridge.send_res_ok_for_context(bed.page, work, bound, "q", R"({"x":1})"));
    ASSERT_EQ(bed.page.document.size(), 2u);
    EXPECT_EQ(bed.page.document[0].first, 7u);
    // In a bound frame the envelope keys v, kind and sessionId come after the frame's own fields;
    // in a legacy frame v and kind come first.
    EXPECT_EQ(bed.page.document[0].second, R"({"id":"r","seq":1,"payload":{"v":1,"secret":"x"},"v":3,"kind":"event","sessionId":"S"})");
    EXPECT_EQ(bed.page.document[1].second, R"({"id":"q","ok":true,"result":{"x":1},"v":3,"kind":"res","sessionId":"S"})");

    // A result that is no JSON fails the send, and the call still ends for the page, with an error.
    bed.page.view.clear();
    // With a work but no binding the frame takes the legacy way, so the substitute error is found
    // in view and not in document.
    auto not_json = bed.bridge.send_res_ok_for_context(bed.page, work, std::nullopt, "q", "{");
    EXPECT_FALSE(not_json);
    ASSERT_EQ(bed.page.view.size(), 1u);
    // rfind with start position 0 can match only at the very beginning, which makes this a prefix
    // test. What follows the prefix is the parser's own message and is left open.
    EXPECT_EQ(bed.page.view[0].rfind(R"({"v":2,"kind":"res","id":"q","ok":false,"error":{"code":"BRIDGE_INTERNAL_ERROR","message":"Result is not valid JSON: )", 0), 0u)
        << bed.page.view[0];

    // The business code rule applies to "res" but "ch.ack" always sends the code text.
    RpcError business("E_X", std::string("m"), std::string(R"({"bizCode":2001})"));
    // With bizCode 2001 in its data the error goes out in a res as the number 2001 in place of
    // "E_X", while the ch.ack keeps "E_X". The data goes along in both.
    bed.page.view.clear();
    ASSERT_TRUE(bed.bridge.send_res_err_for_context(bed.page, work, std::nullopt, "q", business));
    ASSERT_TRUE(bed.bridge.send_ch_ack_err_for_context(bed.page, work, std::nullopt, "c", business));
    EXPECT_EQ(bed.page.view,
        (std::vector<std::string> {
            R"({"v":2,"kind":"res","id":"q","ok":false,"error":{"code":2001,"message":"m","data":{"bizCode":2001}}})",
            R"({"v":2,"kind":"ch.ack","id":"c","ok":false,"error":{"code":"E_X","message":"m","data":{"bizCode":2001}}})" }));
}

TEST(PageBridge, BoundDocumentsAuthenticateEveryFrameAndHelloMarksTheSessionReady)
{
    Bed bed;
    bed.handshake();
    auto legacy_work = bed.bridge.capture_session_work()->work;
    // Frames for this binding have to carry sessionId "S" and secret "k". Installing it replaces
    // the work of the legacy handshake, so that work is no longer current.
    auto work = bed.bridge.install_binding(bed.page, BoundV3Protocol("S", "k"), OutboundContext { 3, nullptr, {} },
        AppCaller { "app", 1, {} });
    ASSERT_TRUE(work);
    EXPECT_FALSE(bed.bridge.is_current_work(legacy_work));
    EXPECT_TRUE(bed.bridge.is_bound());

    // A legacy frame is refused now; a bound one with the wrong secret too.
    EXPECT_FALSE(bed.bridge.predecode_inbound(hello()));
    EXPECT_FALSE(bed.bridge.predecode_inbound(
        R"({"v":3,"kind":"hello","sessionId":"S","secret":"x","nonce":"n","role":"view","protocolsSupported":[3]})"));

    auto decoded = bed.bridge.predecode_inbound(
        R"({"v":3,"kind":"hello","sessionId":"S","secret":"k","nonce":"n","role":"view","protocolsSupported":[3]})");
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(decoded->bound);
    EXPECT_FALSE(decoded->work.caller); // the browser document path supplies it
    decoded->work.caller = AppCaller { "app", 1, {} };
    // Removes what the handshake and the binding left behind, so the next check sees the commands
    // of the hello alone.
    bed.backend->commands.clear();
    ASSERT_TRUE(bed.bridge.execute_decoded_incoming(bed.page, std::move(*decoded)));
    // No BeginSessionWork this time: installing the binding has already provided the work, and the
    // hello only marks it ready.
    EXPECT_EQ(bed.backend->names(), (std::vector<std::string> { "BridgeReady" }));
    ASSERT_EQ(bed.page.document.size(), 2u);
    EXPECT_EQ(bed.page.document[0].second, R"({"nonce":"n","protocol":3,"v":3,"kind":"helloAck","sessionId":"S"})");
    EXPECT_EQ(bed.page.document[1].second, R"({"v":3,"kind":"ready","sessionId":"S"})");

    // A repeated hello resends both frames and tells the logic nothing new.
    auto again = bed.bridge.predecode_inbound(
        R"({"v":3,"kind":"hello","sessionId":"S","secret":"k","nonce":"n","role":"view","protocolsSupported":[3]})");
    again->work.caller = AppCaller { "app", 1, {} };
    bed.backend->commands.clear();
    ASSERT_TRUE(bed.bridge.execute_decoded_incoming(bed.page, std::move(*again)));
    EXPECT_TRUE(bed.backend->commands.empty());
    // Two frames from the first hello and two from the repeated one, as document was not cleared
    // in between.
    EXPECT_EQ(bed.page.document.size(), 4u);

    // Session id and secret are right, so the frame gets through decoding. The protocol list is
    // looked at only on execution, which is where this hello fails.
    auto wrong = bed.bridge.predecode_inbound(
        R"({"v":3,"kind":"hello","sessionId":"S","secret":"k","nonce":"n","role":"view","protocolsSupported":[2]})");
    auto refused = bed.bridge.execute_decoded_incoming(bed.page, std::move(*wrong));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "Bridge error: V3 hello does not negotiate V3");
}

TEST(PageBridge, RequiredCapabilities)
{
    // The capability is the text before the first dot, and "page" for a name without a dot. So
    // "a.b.c" needs "a", and ".x" gives an empty capability because nothing stands before its dot.
    static std::pair<std::string_view, std::string_view> const CASES[] = {
        { "state.getSnapshot", "state" }, { "surface.open", "surface" }, { "host.x", "host" },
        { "onTap", "page" }, { "a.b.c", "a" }, { ".x", "" },
    };
    for (auto [name, cap] : CASES)
        EXPECT_EQ(required_cap_for_name(name), cap) << name;
}

namespace {

// A route whose reply the test chooses: JSON text, a stream fed by the test, or an error.
class ScriptedHandler final : public HostHandler {
public:
    enum class Mode { Json, Stream, Error, Hang, Answered };
    explicit ScriptedHandler(Mode mode) : mode(mode) { }
    // Does nothing yet but return the operation; recording and replying happen when that is run
    // with its completion. The operation holds a plain pointer to the handler, so the handler has
    // to outlive it; HostBed keeps its handlers in members for that. The cancel signal is put in a
    // shared_ptr so that the test can look at the same signal later.
    HostOperation call(HostInvocationContext, std::optional<std::string> input, CancelSignal cancel) const override
    {
        // The interface makes call const, but the test needs to record. The cast is allowed
        // because the handlers are created as non-const objects.
        auto self = const_cast<ScriptedHandler*>(this);
        return [self, input = std::move(input), cancel = std::make_shared<CancelSignal>(std::move(cancel))](
                   HostCompletion done) mutable {
            // Held to the end of the switch, the reply included. A test that takes the lock and
            // sees calls at 1 therefore also finds the cancel signal, and in Hang mode the stored
            // completion.
            std::lock_guard lock(self->mutex);
            self->calls++;
            self->cancels.push_back(cancel);
            switch (self->mode) {
            // Echoes the params as the result, or {"ok":1} when the request had none.
            case Mode::Json: done(HostOutput { HostOutput::Json { input.value_or("{\"ok\":1}") } }); break;
            case Mode::Error:
                done(std::unexpected(NyAppError::script_runtime_host("E_BIZ", "refused", std::nullopt)));
                break;
            case Mode::Stream: {
                // One end of the stream stays here for the test to write to, the other goes out
                // with the reply. The test cannot get at its end before done has returned, because
                // of the lock.
                auto [context, output] = make_host_stream();
                self->stream.emplace(std::move(context));
                done(std::move(output));
                break;
            }
            // Keeps the completion unanswered, so the call stays in flight until it is cancelled
            // and the test can still answer it too late.
            case Mode::Hang: self->pending.push_back(std::move(done)); break;
            case Mode::Answered: {
                // The stream's events and its end are there before the stream is handed over.
                auto [context, output] = make_host_stream();
                (void)context.send(json::Value("early"));
                { auto ended = std::move(context); }
                // The context was destroyed at the end of the inner block, which ended the stream.
                // The output handed over here already holds "early" and the end.
                done(std::move(output));
                break;
            }
            }
        };
    }
    Mode mode;
    std::mutex mutex;
    int calls = 0;
    std::vector<std::shared_ptr<CancelSignal>> cancels;
    // Resetting it destroys the writing end and so ends the stream without a final item.
    std::optional<StreamContext> stream;
    std::vector<HostCompletion> pending;
};

// A running app: host routes run only for the caller of the bridge app's own session.
std::shared_ptr<NyApp> open_app(nyapp::testing::AppBed& apps)
{
    // A new id for each call, so that beds do not share an install directory.
    auto id = nyapp::testing::AppBed::unique_id("app.bridge");
    apps.write_package(apps.installed_dir(id), id);
    auto opened = apps.open(id);
    EXPECT_TRUE(opened) << opened.error().to_string();
    // EXPECT_TRUE records the failure but carries on, so the result has to be tested again before
    // it is dereferenced.
    if (!opened)
        return nullptr;
    (*opened)->session().set_status(NyAppSessionStatus::Opened);
    return *opened;
}

// A Bed whose bridge has a host dispatch and an opened app, with one scripted route for each
// handler mode. The handshake is already done when the constructor returns.
struct HostBed {
    HostBed()
    {
        executor = *base::HostExecutor::create({ .worker_threads = 1, .thread_name = "test-host" });
        // The flag at the end declares a route as a stream and has to be true exactly for the
        // handlers that reply with one, here t.stream and t.answered. Cutting two characters off
        // "t.json" leaves the method "json" in namespace "t", and a page calls it as host.t.json.
        for (auto& [name, handler, stream] : std::initializer_list<std::tuple<std::string, std::shared_ptr<ScriptedHandler>, bool>> {
                 { "t.json", json, false }, { "t.stream", streaming, true }, { "t.fail", failing, false },
                 { "t.hang", hanging, false }, { "t.answered", answered, true } }) {
            EXPECT_TRUE(registry.try_register(
                { .ns = "t", .method = name.substr(2), .handler = handler, .policy = HostRoutePolicy::AnyAuthenticated, .stream = stream }));
        }
        bed.handshake();
    }
    std::shared_ptr<ScriptedHandler> json = std::make_shared<ScriptedHandler>(ScriptedHandler::Mode::Json);
    std::shared_ptr<ScriptedHandler> streaming = std::make_shared<ScriptedHandler>(ScriptedHandler::Mode::Stream);
    std::shared_ptr<ScriptedHandler> failing = std::make_shared<ScriptedHandler>(ScriptedHandler::Mode::Error);
    std::shared_ptr<ScriptedHandler> hanging = std::make_shared<ScriptedHandler>(ScriptedHandler::Mode::Hang);
    std::shared_ptr<ScriptedHandler> answered = std::make_shared<ScriptedHandler>(ScriptedHandler::Mode::Answered);
    // The dispatch holds the address of this registry, so it is declared above bed and destroyed
    // after it. A route registered after the handshake, as t.echo in the channel test, can still
    // be reached.
    HostRouteRegistry registry;
    std::shared_ptr<base::HostExecutor> executor;
    nyapp::testing::AppBed apps;
    std::shared_ptr<NyApp> app = open_app(apps);
    Bed bed { make_host_call_dispatch({ .registry = &registry, .executor = executor }), app };

    // Takes the route without its "host." prefix and params as raw JSON. With empty params the key
    // is left out altogether, so the handler sees no input rather than an empty one.
    void request(std::string_view id, std::string_view route, std::string_view params = "")
    {
        auto frame = fmt::format(R"({{"v":2,"kind":"req","id":"{}","method":"host.{}","cap":"host"{}}})", id, route,
            params.empty() ? std::string() : fmt::format(R"(,"params":{})", params));
        ASSERT_TRUE(bed.receive(frame));
    }
};

}

TEST(PageBridgeHostCalls, RepliesErrorsAndTheReadyList)
{
    HostBed host;
    // The ready frame of the handshake lists the routes the caller may use.
    Bed fresh(make_host_call_dispatch({ .registry = &host.registry, .executor = host.executor }), host.app);
    // A second bridge on the same routes is needed because the handshake of HostBed has thrown its
    // own ready frame away.
    ASSERT_TRUE(fresh.receive(hello()));
    // The helloAck comes first and ready second, so the last frame is the one with the route list.
    auto ready = fresh.page.view.back();
    for (auto name : { R"("t.json":"call")", R"("t.stream":"stream")" })
        EXPECT_NE(ready.find(name), std::string::npos) << ready;

    host.request("1", "t.json", R"({"a":1})");
    host.request("2", "t.fail");
    host.request("3", "nope");
    // Covers a result, an error from the handler and a route that does not exist. The replies may
    // come in any order.
    auto frames = host.bed.page.wait_view(3);
    ASSERT_EQ(frames.size(), 3u);
    // The frames are alike up to the id, so sorting the text puts them in the order 1, 2, 3
    // whichever reply came first.
    std::sort(frames.begin(), frames.end());
    EXPECT_EQ(frames[0], R"({"v":2,"kind":"res","id":"1","ok":true,"result":{"a":1}})");
    EXPECT_EQ(frames[1], R"({"v":2,"kind":"res","id":"2","ok":false,"error":{"code":"E_BIZ","message":"refused"}})");
    EXPECT_EQ(frames[2],
        R"({"v":2,"kind":"res","id":"3","ok":false,"error":{"code":"BRIDGE_METHOD_NOT_FOUND","message":"Method not found: host.nope"}})");
    // Each task drops its registration right after its reply has gone out.
    for (int i = 0; i < 1000 && host.bed.bridge.pending().size() != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above gives up after 1000 rounds of 5 ms, about five seconds, so a registration
    // that stays behind fails here and does not hang the test.
    EXPECT_EQ(host.bed.bridge.pending().size(), 0u);
}

TEST(PageBridgeHostCalls, AStreamSendsNumberedEventsThenOneResult)
{
    HostBed host;
    host.request("s", "t.stream");
    // Waits for the handler to run, at most 200 times 5 ms, about one second. The lock is taken
    // for each look and released before the sleep, so the handler can get in.
    for (int i = 0; i < 200 && [&] { std::lock_guard l(host.streaming->mutex); return !host.streaming->stream; }(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(host.streaming->mutex);
        ASSERT_TRUE(host.streaming->stream);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(host.streaming->stream->send(json::Value(i)));
        host.streaming->stream.reset(); // ends without a final item
    }
    // Three events and the closing res. Numbering starts at 0 for the request, and the result is
    // null because the stream ended without a final item.
    auto frames = host.bed.page.wait_view(4);
    EXPECT_EQ(frames,
        (std::vector<std::string> { R"({"v":2,"kind":"event","id":"s","seq":0,"payload":0})",
            R"({"v":2,"kind":"event","id":"s","seq":1,"payload":1})",
            R"({"v":2,"kind":"event","id":"s","seq":2,"payload":2})", R"({"v":2,"kind":"res","id":"s","ok":true,"result":null})" }));
}

// An event whose text is not JSON never reaches the page: the request ends with the parser's
// words, for a legacy document, whose frame takes the text as it is, and a bound one alike.
TEST(PageBridgeHostCalls, AStreamEventThatIsNotJsonEndsTheRequestWithTheParsersWords)
{
    for (bool const bound : { false, true }) {
        SCOPED_TRACE(bound ? "bound" : "legacy");
        HostBed host;
        if (bound) {
            // The caller has to be made from the app itself; the host route would refuse one put
            // together by hand, which is good enough in the tests without host routes.
            ASSERT_TRUE(host.bed.bridge.install_binding(host.bed.page, BoundV3Protocol("S", "k"),
                OutboundContext { 3, nullptr, {} }, AppCaller::for_nyapp(host.app)));
            // The order matters: the hello makes the bound session ready, and the request comes
            // after it.
            for (auto const* frame :
                { R"({"v":3,"kind":"hello","sessionId":"S","secret":"k","nonce":"n","role":"view","protocolsSupported":[3]})",
                    R"({"v":3,"kind":"req","id":"s","method":"host.t.stream","cap":"host","sessionId":"S","secret":"k"})" }) {
                auto decoded = host.bed.bridge.predecode_inbound(frame);
                ASSERT_TRUE(decoded);
                decoded->work.caller = AppCaller::for_nyapp(host.app);
                auto executed = host.bed.bridge.execute_decoded_incoming(host.bed.page, std::move(*decoded));
                ASSERT_TRUE(executed) << executed.error().to_string();
            }
            // Removes helloAck and ready so that the wait below counts stream frames only. No
            // event can be lost, as the test has not sent one yet.
            std::lock_guard lock(host.bed.page.mutex);
            host.bed.page.document.clear();
        } else {
            host.request("s", "t.stream");
        }
        for (int i = 0; i < 200 && [&] { std::lock_guard l(host.streaming->mutex); return !host.streaming->stream; }(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            std::lock_guard lock(host.streaming->mutex);
            ASSERT_TRUE(host.streaming->stream);
            ASSERT_TRUE(host.streaming->stream->send(json::Value(1)));
            // The broken text is accepted at this point and found out only when the event is read
            // for the page. The result of the send after it is ignored, because the request may
            // have ended by then.
            ASSERT_TRUE(host.streaming->stream->send_text("{nope"));
            (void)host.streaming->stream->send(json::Value(2));
        }
        auto const frames = bound ? host.bed.page.wait_document(2) : host.bed.page.wait_view(2);
        // The good event and the final res. The value 2, sent after the broken text, must not show
        // up as a third frame.
        ASSERT_EQ(frames.size(), 2u);
        // Only the error object is compared, since the envelopes of a legacy and a bound frame
        // differ. In "{nope" the parser stops at the n, the second character, hence column 2 in
        // the message.
        auto const refusal = json::parse(frames[1]);
        ASSERT_TRUE(refusal);
        EXPECT_EQ((*refusal)["error"].dump(),
            R"({"code":"BRIDGE_INTERNAL_ERROR","message":"Host stream emitted invalid JSON: key must be a string at line 1 column 2"})")
            << frames[1];
        // This fragment is written the same way in both kinds of frame, so one check serves both
        // rounds.
        EXPECT_NE(frames[0].find(R"("seq":0,"payload":1)"), std::string::npos) << frames[0];
    }
}

// A stream whose events came before the call handed it over is read at once (its reader used to
// take the run's lock a second time on the same thread and stop the host's executor for good).
TEST(PageBridgeHostCalls, AStreamAnsweredBeforeItIsHandedOverIsReadAtOnce)
{
    HostBed host;
    // The event and the end are waiting before the stream is handed over, so the test has nothing
    // to feed and only waits for the two frames.
    host.request("a", "t.answered");
    EXPECT_EQ(host.bed.page.wait_view(2),
        (std::vector<std::string> { R"({"v":2,"kind":"event","id":"a","seq":0,"payload":"early"})",
            R"({"v":2,"kind":"res","id":"a","ok":true,"result":null})" }));
}

TEST(PageBridgeHostCalls, OnlyACallerMadeForTheBridgeAppsOwnSessionReachesARoute)
{
    HostBed host;
    auto const& app = host.app;
    // Opens the same app id a second time, to get a caller with a matching app id that belongs to
    // another object.
    auto other = host.apps.open(app->appid());
    ASSERT_TRUE(other);
    struct Case {
        std::string_view name;
        AuthenticatedCaller caller;
        bool admitted;
    };
    // Matching ids are not enough: the caller made by hand has the right app id, session id and
    // class but a null last field, and is refused. The browser document is let in without
    // belonging to the app object.
    Case const cases[] = {
        { "made for the app", AppCaller::for_nyapp(app), true },
        { "the same ids, made by hand", AppCaller { app->appid(), app->session().id(), app->session_class(), nullptr },
            false },
        { "made for another object of the app", AppCaller::for_nyapp(*other), false },
        { "the browser document", BrowserCaller {}, true },
    };
    // Number of replies expected so far. The view is never cleared between rows, so each admitted
    // row adds one frame.
    std::size_t answered = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = host.bed.bridge.predecode_inbound(
            fmt::format(R"({{"v":2,"kind":"req","id":"{}","method":"host.t.json","cap":"host"}})", c.name));
        ASSERT_TRUE(decoded);
        // The caller is set between decoding and execution, which is why the row does not go
        // through receive.
        decoded->work.caller = c.caller;
        auto executed = host.bed.bridge.execute_decoded_incoming(host.bed.page, std::move(*decoded));
        if (c.admitted) {
            ASSERT_TRUE(executed) << executed.error().to_string();
            EXPECT_EQ(host.bed.page.wait_view(++answered).size(), answered);
        } else {
            // Such a caller gets an error from execution itself and no res frame, so the reply
            // count stays as it was.
            ASSERT_FALSE(executed);
            EXPECT_EQ(executed.error().to_string(), "Bridge error: authenticated caller does not match the native nyapp session");
        }
    }
    std::lock_guard lock(host.json->mutex);
    // Two of the four rows were admitted. The count shows that the refused ones did not get as far
    // as the handler.
    EXPECT_EQ(host.json->calls, 2);
}

TEST(PageBridgeHostCalls, ARevokedExecutionPermitEndsACallInFlightWithPageUnloaded)
{
    HostBed host;
    ControlDocumentAuthority document("session-1", "secret-1");
    auto decoded = host.bed.bridge.predecode_inbound(R"({"v":2,"kind":"req","id":"p","method":"host.t.hang","cap":"host"})");
    ASSERT_TRUE(decoded);
    // Ties this one request to the document's gate; revoking the gate's permits then ends the call
    // although the session itself stays.
    decoded->work.permit = document.gate().issue_permit();
    ASSERT_TRUE(host.bed.bridge.execute_decoded_incoming(host.bed.page, std::move(*decoded)));
    // Revoking has to meet a call that is already inside the handler, so wait until it has been
    // counted.
    for (int i = 0; i < 200 && [&] { std::lock_guard l(host.hanging->mutex); return host.hanging->calls == 0; }(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    document.gate().revoke_all();
    auto frames = host.bed.page.wait_view(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"({"v":2,"kind":"res","id":"p","ok":false,"error":{"code":"BRIDGE_CANCELED","message":"Page unloaded"}})");
    std::lock_guard lock(host.hanging->mutex);
    ASSERT_EQ(host.hanging->cancels.size(), 1u);
    // Both sides learn of the end: the page through the res above and the handler through its
    // cancel signal.
    EXPECT_TRUE(is_cancelled(*host.hanging->cancels[0]));
}

TEST(PageBridgeHostCalls, ADocumentCancelOrDepartureEndsTheCallWithPageUnloaded)
{
    HostBed host;
    host.request("h", "t.hang");
    for (int i = 0; i < 200 && [&] { std::lock_guard l(host.hanging->mutex); return host.hanging->calls == 0; }(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // A cancel sent by the document gives the same code and words as a revoked permit.
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"cancel","id":"h"})"));
    auto frames = host.bed.page.wait_view(1);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], R"({"v":2,"kind":"res","id":"h","ok":false,"error":{"code":"BRIDGE_CANCELED","message":"Page unloaded"}})");
    {
        std::lock_guard lock(host.hanging->mutex);
        EXPECT_TRUE(is_cancelled(*host.hanging->cancels.at(0)));
        // A late completion after the cancellation sends nothing more.
        for (auto& done : host.hanging->pending)
            done(HostOutput { HostOutput::Json { "1" } });
    }
    // One frame is there already, so this returns at once; a second one would mean that the late
    // completion was sent on.
    EXPECT_EQ(host.bed.page.wait_view(1).size(), 1u);

    // Notifications to unknown routes answer nothing; known ones run and end.
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"notify","method":"host.nope","cap":"host"})"));
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"notify","method":"host.t.json","cap":"host"})"));
    for (int i = 0; i < 200 && [&] { std::lock_guard l(host.json->mutex); return host.json->calls == 0; }(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard lock(host.json->mutex);
        // A notification does run the handler, although its result goes nowhere.
        EXPECT_EQ(host.json->calls, 1);
    }
    // Still only the answer to "h": neither the unknown route nor the finished t.json notification
    // has added a frame.
    EXPECT_EQ(host.bed.page.wait_view(1).size(), 1u);
}

namespace {

// A channel route that echoes every message back and closes when told "bye".
class EchoChannel final : public ChannelHandler {
public:
    // Stores the params and the channel for the test and sets up the echo. The handler is shared
    // by the channels opened on its route, so these fields describe the latest one.
    void open(HostInvocationContext, std::shared_ptr<ChannelContext> channel, std::optional<std::string> params) const override
    {
        auto self = const_cast<EchoChannel*>(this);
        std::lock_guard lock(self->mutex);
        self->opened_with = params.value_or("");
        // This is the strong reference that keeps the channel alive. The callback below holds only
        // a weak one, as a strong one there would make the channel own itself through its inbound
        // queue.
        self->channel = channel;
        channel->inbound().set_ready_callback([weak = std::weak_ptr<ChannelContext>(channel), self] {
            auto channel = weak.lock();
            if (!channel)
                return;
            // Takes messages until the queue has none left, since one ready callback may stand for
            // several of them.
            for (;;) {
                auto next = channel->inbound().try_recv();
                if (next.status != base::RecvStatus::Received)
                    return;
                if (auto* data = std::get_if<std::string>(&next.value->value)) {
                    // Data arrives as JSON text, so the string bye still has its quotes. Anything
                    // else is sent back as the same text.
                    if (*data == "\"bye\"")
                        channel->close(std::string("DONE"), std::string("asked"));
                    else
                        channel->send(*data);
                } else {
                    std::lock_guard lock(self->mutex);
                    // A close that came without a code is stored as empty text.
                    self->closed_by_page = std::get<ChannelClose>(next.value->value).code.value_or("");
                }
            }
        });
    }
    std::mutex mutex;
    std::string opened_with;
    std::string closed_by_page;
    std::shared_ptr<ChannelContext> channel;
};

}

TEST(PageBridgeHostCalls, HostChannelsCarryDataBothWaysAndCloseFromEitherSide)
{
    HostBed host;
    auto echo = std::make_shared<EchoChannel>();
    // Registered after the handshake and as a Channel, so it is reached by ch.open with the topic
    // "host.t.echo".
    ASSERT_TRUE(host.registry.try_register_effective("t.echo",
        EffectiveRouteRecord { .kind = HostRouteKind::Channel, .policy = HostRoutePolicy::AnyAuthenticated, .channel = echo }));

    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"ch.open","id":"c1","topic":"host.nope","cap":"host"})"));
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"ch.open","id":"c2","topic":"host.t.echo","cap":"host","params":{"a":1}})"));
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"ch.data","id":"c2","payload":"ping"})"));
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"ch.data","id":"c2","payload":"bye"})"));
    // The refusal for c1, the ack for c2, the echoed ping and the close that "bye" brings about.
    // The page's own "bye" is not echoed, and the number of the data frame starts at 0.
    auto frames = host.bed.page.wait_view(4);
    EXPECT_EQ(frames, (std::vector<std::string> {
        R"({"v":2,"kind":"ch.ack","id":"c1","ok":false,"error":{"code":"BRIDGE_TOPIC_NOT_FOUND","message":"Channel not found: host.nope"}})",
        R"({"v":2,"kind":"ch.ack","id":"c2","ok":true})",
        R"({"v":2,"kind":"ch.data","id":"c2","seq":0,"payload":"ping"})",
        R"({"v":2,"kind":"ch.close","id":"c2","code":"DONE","reason":"asked"})",
    }));
    {
        std::lock_guard lock(echo->mutex);
        EXPECT_EQ(echo->opened_with, R"({"a":1})");
    }

    // A channel still open when the document departs is closed towards both sides.
    ASSERT_TRUE(host.bed.receive(R"({"v":2,"kind":"ch.open","id":"c3","topic":"host.t.echo","cap":"host"})"));
    // The ack of c3 is the fifth frame. Waiting for it makes certain that the channel is open
    // before the document goes.
    ASSERT_EQ(host.bed.page.wait_view(5).size(), 5u);
    host.bed.bridge.reset_document(host.bed.page);
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard lock(echo->mutex);
        if (echo->closed_by_page == "BRIDGE_CANCELED")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::lock_guard lock(echo->mutex);
    // The loop above ends quietly when its rounds are used up, so this check decides. The code is
    // the one that pending view calls get when their session is revoked.
    EXPECT_EQ(echo->closed_by_page, "BRIDGE_CANCELED");
}
