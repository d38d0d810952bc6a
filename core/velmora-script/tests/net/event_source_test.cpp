/*
 * Tests an event-stream parser on its own, then EventSource as script sees it over real loopback
 * connections. The parser table feeds byte chunks to one parser and compares its items, flattened
 * to strings. The EventSource fixture has a server play prepared bodies and record the last event
 * id each connection sent, while a script logs what it observes. A test sets the bodies first,
 * then evaluates the script, then turns the runtime's loop until the log shows the awaited entry.
 * A mutex guards what the server's handler and the test body share.
 */
#include "net/event_source_parser.h"
#include "loopback_server.h"

#include <condition_variable>

namespace velmora::script::testing {
namespace {

using namespace std::string_view_literals;

// The parser's items in a compact form: "retry:N", or "type|data|id" for an event that fires
// and "-|id" for a blank line that only moves the last event id.
std::vector<std::string> parse(std::vector<std::string_view> const& chunks)
{
    // One parser takes all the chunks, so a half-read line, a trailing CR or the last event id
    // carries over from one feed to the next. A parser per chunk would break the split cases
    // below.
    EventStreamParser parser;
    std::vector<std::string> out;
    for (auto chunk : chunks) {
        for (auto const& item : parser.feed(chunk)) {
            if (auto const* retry = std::get_if<EventStreamParser::Retry>(&item)) {
                out.push_back("retry:" + std::to_string(retry->milliseconds));
                continue;
            }
            // With Retry ruled out, std::get throws for anything but a Dispatch, so a new kind of
            // item fails the test instead of vanishing from the output.
            auto const& dispatch = std::get<EventStreamParser::Dispatch>(item);
            out.push_back(dispatch.fire ? dispatch.type + "|" + dispatch.data + "|" + dispatch.last_event_id
                                        : "-|" + dispatch.last_event_id);
        }
    }
    return out;
}

TEST(EventStreamParser, ParsesFieldsLinesAndChunkBoundaries)
{
    struct Case {
        std::string_view name;
        std::vector<std::string_view> chunks;
        std::vector<std::string> expected;
    };
    // The sv suffix keeps a literal's full length, which the case with a NUL inside an id needs.
    // The BOM literals are cut in two before "data" because 'd' and 'a' are hex digits and would
    // extend the \xBF escape. In the case split between CR and LF, the LF that opens the next
    // chunk belongs to the line already ended; taken as a line of its own it would add an item.
    // After a second BOM the field name is no longer "data", so the blank line yields just "-|".
    Case const cases[] = {
        { "one message", { "data: hello\n\n"sv }, { "message|hello|" } },
        { "multi-line data", { "data: a\ndata:b\ndata\n\n"sv }, { "message|a\nb\n|" } },
        { "named event and id", { "event: add\nid: 7\ndata: x\n\n"sv }, { "add|x|7" } },
        { "id persists, type does not", { "event: e\nid: 1\ndata: a\n\ndata: b\n\n"sv }, { "e|a|1", "message|b|1" } },
        { "CRLF, CR and LF", { "data: a\r\n\r\ndata: b\r\rdata: c\n\n"sv }, { "message|a|", "message|b|", "message|c|" } },
        { "CR and LF in different chunks", { "data: a\r"sv, "\n"sv, "\r"sv, "\ndata: b\n\n"sv }, { "message|a|", "message|b|" } },
        { "field split over chunks", { "da"sv, "ta: sp"sv, "lit\n"sv, "\n"sv }, { "message|split|" } },
        { "comments are ignored", { ": keep-alive\n\ndata: x\n\n"sv }, { "-|", "message|x|" } },
        { "blank event only moves the id", { "id: 5\n\n"sv }, { "-|5" } },
        { "an id with NUL is ignored", { "id: 1\ndata: a\n\nid: x\0y\ndata: b\n\n"sv }, { "message|a|1", "message|b|1" } },
        { "retry takes digits only", { "retry: 1500\nretry: 12a\nretry:\n"sv }, { "retry:1500" } },
        { "an unfinished event never fires", { "data: partial"sv }, {} },
        { "one leading BOM is dropped", { "\xEF\xBB"sv, "\xBF" "data: a\n\n"sv }, { "message|a|" } },
        { "only the first BOM is dropped", { "\xEF\xBB\xBF\xEF\xBB\xBF" "data: a\n\n"sv }, { "-|" } },
        { "a value keeps all but one leading space", { "data:  two\n\n"sv }, { "message| two|" } },
        { "unknown fields are ignored", { "foo: bar\ndata: x\n\n"sv }, { "message|x|" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse(c.chunks), c.expected);
    }
}

// The event stream that the loopback server plays: per connection, what to send and whether to
// hold the connection open afterwards.
struct StreamScript {
    std::mutex mutex;
    std::vector<std::string> bodies; // one per connection; the last repeats
    // Grows by one per stream connection, before the body is picked, so its size is also the
    // number of the current connection. The two refusing routes return earlier and add nothing.
    std::vector<std::string> last_event_ids;
    bool hold_last = true;
};

class EventSourceTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // An ASSERT that fails in the base SetUp leaves that function alone, so the failure has to
        // be looked for here before the context is used.
        if (HasFatalFailure())
            return;
        set_base(m_server);
    }

    // Declared before m_server, whose handler uses it: members are destroyed in reverse order, so
    // the script outlives the server.
    StreamScript m_script;
    LoopbackServer m_server { [this](ServedRequest const& request, Reply& reply) {
        // The body is a well-formed event, so a client that skipped the content type check would
        // deliver a message and be noticed. The next route turns this round: the right type with
        // the wrong status.
        if (request.target == "/not-a-stream") {
            reply.respond(200, "OK", { { "Content-Type", "text/plain" } }, "data: no\n\n");
            return;
        }
        if (request.target == "/gone") {
            reply.respond(404, "Not Found", { { "Content-Type", "text/event-stream" } }, "");
            return;
        }
        std::string body;
        bool hold = false;
        {
            std::lock_guard lock(m_script.mutex);
            m_script.last_event_ids.push_back(request.header("last-event-id"));
            // The id was pushed just above, so the size is at least 1. With two bodies, connection
            // 1 gets min(1, 2) - 1 = 0, connection 2 gets 1, and so does connection 5. The bodies
            // must not be empty, or the subtraction wraps.
            auto const index = std::min(m_script.last_event_ids.size(), m_script.bodies.size()) - 1;
            // Copied under the lock and sent after it is released, since the write and the wait
            // for the close may block while the test wants the mutex.
            body = m_script.bodies[index];
            hold = m_script.hold_last && index + 1 == m_script.bodies.size();
        }
        reply.head(200, "OK", { { "Content-Type", "text/event-stream; charset=utf-8" } }, std::nullopt);
        reply.write(body);
        if (hold)
            reply.wait_for_close();
    } };
};

TEST_F(EventSourceTest, DeliversEventsAndReconnectsWithTheLastEventId)
{
    // The retry of 10 ms keeps the reconnect short. The id 42 comes after its event's data and
    // still applies to that event. The second body names no id, so the 42 seen with its message
    // can only have been carried over.
    m_script.bodies = { "retry: 10\nid: 41\ndata: first\n\nevent: custom\ndata: {\"n\":2}\nid: 42\n\n",
        "data: after reconnect\n\n" };
    ASSERT_TRUE(m_context->evaluate(R"(
        var log = [];
        var source = new EventSource(base + "/stream");
        log.push("state " + source.readyState);
        source.onopen = () => log.push("open " + source.readyState);
        source.onmessage = (e) => log.push("message " + e.data + " " + e.lastEventId + " " + (e.origin === base));
        source.addEventListener("custom", (e) => log.push("custom " + JSON.parse(e.data).n + " " + e.lastEventId));
        source.onerror = () => log.push("error " + source.readyState);
    )"));
    ASSERT_TRUE(run_until_true("log.includes('message after reconnect 42 true')", 10s)) << eval("log").dump();
    EXPECT_EQ(eval("log"), json::Value::parse(R"([
        "state 0", "open 1", "message first 41 true", "custom 2 42", "error 0", "open 1", "message after reconnect 42 true"
    ])")) << "the last event id carries over to the new connection";
    std::lock_guard lock(m_script.mutex);
    // Stops the test before the indexing below if there was no second connection.
    ASSERT_GE(m_script.last_event_ids.size(), 2u);
    EXPECT_EQ(m_script.last_event_ids[0], "");
    EXPECT_EQ(m_script.last_event_ids[1], "42");
}

TEST_F(EventSourceTest, CloseStopsTheStream)
{
    // A single body is also the last one, so the server holds the connection open and the end has
    // to come from the client's close().
    m_script.bodies = { "data: one\n\n" };
    ASSERT_TRUE(m_context->evaluate(R"(
        var seen = [];
        var source = new EventSource(base + "/stream");
        source.onmessage = (e) => { seen.push(e.data); source.close(); };
    )"));
    ASSERT_TRUE(run_until_true("seen.length === 1"));
    EXPECT_EQ(eval("source.readyState"), 2);
    // The held connection ends once the client lets it go.
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    while (m_server.finished() == 0 && std::chrono::steady_clock::now() < deadline)
        m_runtime->loop().run_for([] { return false; }, 1ms);
    EXPECT_EQ(m_server.finished(), 1u);
}

TEST_F(EventSourceTest, AWrongResponseFailsTheConnectionForGood)
{
    for (auto const* path : { "/not-a-stream", "/gone" }) {
        SCOPED_TRACE(path);
        // An error adds 1 and a message 100, so one number tells them apart: 1 is a single error,
        // while 101 would mean that the refused body was delivered too.
        ASSERT_TRUE(m_context->evaluate("var errors = 0; var failing = new EventSource(base + '" + std::string(path)
            + "'); failing.onerror = () => errors++; failing.onmessage = () => errors += 100;"));
        ASSERT_TRUE(run_until_true("errors > 0"));
        EXPECT_EQ(eval("[errors, failing.readyState]"), json::Value::parse("[1, 2]"));
    }
}

TEST_F(EventSourceTest, TheNetworkGuardRefusalFailsTheConnection)
{
    m_context->set_service<NetworkGuard>(std::make_shared<PublicOnlyGuard>());
    // The handler could answer if it were reached, so the zero connections below show that the
    // guard refused the request before that.
    m_script.bodies = { "data: never\n\n" };
    ASSERT_TRUE(m_context->evaluate(R"(
        var events = [];
        var guarded = new EventSource(base + "/stream");
        guarded.onerror = () => events.push("error " + guarded.readyState);
        guarded.onmessage = () => events.push("message");
    )"));
    ASSERT_TRUE(run_until_true("events.length > 0"));
    EXPECT_EQ(eval("events"), json::Value::parse(R"(["error 2"])"));
    EXPECT_EQ(m_server.connections(), 0u);
}

TEST_F(NetworkTest, ANetworkErrorKeepsReconnecting)
{
    int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port lets the system pick a free one. It is read back with getsockname, and
    // closing the socket leaves an address that refuses connections.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe); // nothing listens there now
    auto const url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    ASSERT_TRUE(m_context->evaluate("var states = []; var retrying = new EventSource(" + json::Value(url).dump()
        + "); retrying.onerror = () => states.push(retrying.readyState);"));
    ASSERT_TRUE(run_until_true("states.length > 0"));
    // Only the first state is compared, because further attempts may add more entries while the
    // test runs. State 0 is CONNECTING; the refused responses above end in 2.
    EXPECT_EQ(eval("states[0]"), 0) << "a network error reconnects rather than fails";
    ASSERT_TRUE(m_context->evaluate("retrying.close();"));
}

TEST_F(NetworkTest, EventSourceRejectsABadUrl)
{
    EXPECT_EQ(eval("(() => { try { new EventSource('not a url'); return 'made'; } catch (e) { return e.name; } })()"), "SyntaxError");
    EXPECT_EQ(eval("[EventSource.CONNECTING, EventSource.OPEN, EventSource.CLOSED]"), json::Value::parse("[0, 1, 2]"));
}

}
}
