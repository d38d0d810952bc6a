/*
 * Checks the frame log, the reading of downstream requests and the transport itself, the last over
 * real sockets. A test posts messages, calls connect(), takes the descriptor out of the answer's
 * body and compares the bytes read from it with the exact lines expected. Frames are numbered from
 * 1, and a page that reconnects names the last one it has in `from`, so `from=1` is answered with
 * frame 2. A transport test builds its own Transport, which closes when the test ends.
 */
#include <velmora/webview/bridge_transport.h>

#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>

#include <charconv>
#include <chrono>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <vector>

using namespace velmora::webview;
using namespace std::chrono_literals;

namespace {

// `query` is appended as it stands, so a caller passes the leading "?" too.
SchemeRequest downstream(std::string query = "", std::string method = "GET")
{
    SchemeRequest r;
    r.method = std::move(method);
    r.uri = "ny-apple://bridge/downstream" + query;
    return r;
}

// Reads the stream until it ends or `deadline` passes; `ended` tells which.
std::string read_stream(int fd, std::chrono::milliseconds deadline, bool& ended)
{
    std::string out;
    ended = false;
    auto until = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < until) {
        // Polling in slices of 20 ms lets the loop look at the deadline again on a silent stream.
        // A descriptor of -1 is ignored by poll(), so an answer without a stream comes back as
        // empty text with `ended` false once the deadline has passed.
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[4096];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            ended = true;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

// Reads what the stream holds now, without waiting; `ended` tells whether it ended.
std::string read_available(int fd, bool& ended)
{
    std::string out;
    ended = false;
    char buffer[4096];
    while (true) {
        auto n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // A negative result normally means that nothing is waiting, so `ended` stays false; only a
        // zero, the other end having closed, counts as the end.
        if (n < 0)
            return out;
        if (n == 0) {
            ended = true;
            return out;
        }
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// The descriptor stays the response's own: `r` has to be kept for as long as it is read. Gives -1
// when the body is no stream.
int stream_fd(WebResourceResponse const& r)
{
    auto const* body = std::get_if<StreamBody>(&r.body);
    return body ? body->fd->get() : -1;
}

// Closes the transport at the end of each test, also when a failed ASSERT leaves it early. A test
// may have called close() already, so a second close() has to be harmless.
struct Transport {
    explicit Transport(std::chrono::milliseconds drain_grace = BridgeTransport::DRAIN_GRACE)
        : t(*BridgeTransport::create("app:/p#1", drain_grace))
    {
    }
    ~Transport() { t->close(); }
    std::shared_ptr<BridgeTransport> t;
};

}

// A cursor names the next frame wanted. After 5000 pushes the newest 4096 remain, so the earliest
// is 5000 - 4096 + 1 = 905 and the next to come is 5001. Cursor 5001 is therefore caught up and
// 4000, though its frame is gone, still counts as behind.
TEST(FrameLog, KeepsTheNewest4096FramesAndReportsCursorStates)
{
    FrameLog log;
    EXPECT_EQ(log.cursor_state(1), FrameLog::Cursor::CaughtUp);
    for (int i = 0; i < 5000; ++i)
        log.push("{}");
    EXPECT_EQ(log.earliest(), 905u);
    EXPECT_EQ(log.next(), 5001u);
    EXPECT_EQ(log.frame(905)->line, "{\"nyff\":905,\"m\":{}}\n");
    EXPECT_EQ(log.cursor_state(904), FrameLog::Cursor::OutOfWindow);
    EXPECT_EQ(log.cursor_state(5002), FrameLog::Cursor::OutOfWindow);
    EXPECT_EQ(log.cursor_state(5001), FrameLog::Cursor::CaughtUp);
    EXPECT_EQ(log.cursor_state(4000), FrameLog::Cursor::Behind);
}

TEST(DownstreamRequest, IsRecognisedAndItsQueryRead)
{
    EXPECT_TRUE(is_bridge_downstream_request(downstream()));
    EXPECT_TRUE(is_bridge_downstream_request(downstream("?from=3")));
    // The host is compared without regard to case, while a longer path or another scheme makes it
    // a different request.
    SchemeRequest other;
    other.uri = "ny-apple://BRIDGE/downstream";
    EXPECT_TRUE(is_bridge_downstream_request(other));
    other.uri = "ny-apple://bridge/downstream/x";
    EXPECT_FALSE(is_bridge_downstream_request(other));
    other.uri = "ny://bridge/downstream";
    EXPECT_FALSE(is_bridge_downstream_request(other));

    struct Case {
        std::string uri;
        std::uint64_t from;
        std::optional<std::string> doc;
    };
    // What cannot be read falls back by itself and does not spoil the rest: "x" gives 0, a doc
    // with a dot or of 65 characters gives none. Of two `from` values the first counts, here 2 and
    // not 5.
    for (auto const& c : { Case { "ny-apple://bridge/downstream?from=12&doc=ab_C-9", 12, "ab_C-9" },
             Case { "ny-apple://bridge/downstream?from=x&doc=a.b", 0, std::nullopt },
             Case { "ny-apple://bridge/downstream?from=2&from=5&doc=" + std::string(65, 'a'), 2, std::nullopt },
             Case { "ny-apple://bridge/downstream", 0, std::nullopt } }) {
        SCOPED_TRACE(c.uri);
        auto q = parse_downstream_query(c.uri);
        EXPECT_EQ(q.from, c.from);
        EXPECT_EQ(q.doc, c.doc);
    }
}

TEST(DownstreamRequest, CorsOriginIsEchoedOnlyForAppSchemes)
{
    struct Case {
        std::optional<std::string> origin;
        std::string expected;
    };
    // Blanks around the origin are trimmed before it is echoed. A missing origin and a web origin
    // both get the literal text "null", never an empty value.
    for (auto const& c : { Case { std::nullopt, "null" }, Case { " ny://nyapp ", "ny://nyapp" },
             Case { "velmora://x", "velmora://x" }, Case { "https://evil.example", "null" }, Case { "null", "null" } }) {
        auto r = downstream();
        if (c.origin)
            r.headers.emplace_back("Origin", *c.origin);
        EXPECT_EQ(bridge_downstream_cors_origin(r), c.expected);
    }
}

TEST(DownstreamRequest, OnlyTheDocumentsTheStreamServesAreAnswered)
{
    struct Case {
        std::optional<std::string> origin;
        bool served;
    };
    for (auto const& c : { Case { std::nullopt, false }, Case { " ny://nyapp ", true }, Case { "velmora://history", true },
             Case { "http://127.0.0.1:8080", false }, Case { "null", false }, Case { "nyx://nyapp", false } }) {
        auto r = downstream();
        if (c.origin)
            r.headers.emplace_back("Origin", *c.origin);
        EXPECT_EQ(is_bridge_document_origin(r), c.served) << c.origin.value_or("(none)");
    }
}

TEST(BridgeTransportTest, NonGetIsRefused)
{
    Transport t;
    // The refusal comes as plain bytes and opens no stream; std::get would throw if the body were
    // of another kind.
    auto r = t.t->connect(downstream("", "POST"));
    EXPECT_EQ(r.status, 405);
    EXPECT_EQ(std::get<BytesBody>(r.body).bytes, "Bridge downstream only accepts GET.");
}

TEST(BridgeTransportTest, FirstConnectionGetsPrimingLineAndEveryRetainedFrameThenEnds)
{
    Transport t;
    // Posting needs no connected page: the log keeps both frames until one comes. The message is
    // put into the line unquoted, as a JSON value, so "2" becomes `"m":2`.
    ASSERT_TRUE(t.t->post_message("{\"a\":1}"));
    ASSERT_TRUE(t.t->post_message("2"));
    auto r = t.t->connect(downstream());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("content-type"), "application/x-ndjson; charset=utf-8");
    bool ended;
    // The answer begins with an empty line, sent ahead of the first frame. It ends by itself once
    // the frames are out and the drain grace has passed, well before the 3 s limit.
    auto text = read_stream(stream_fd(r), 3s, ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(text, "\n{\"nyff\":1,\"m\":{\"a\":1}}\n{\"nyff\":2,\"m\":2}\n");
}

TEST(BridgeTransportTest, FramesPostedWhileConnectedArriveAndAReconnectResumes)
{
    Transport t;
    auto r = t.t->connect(downstream("?doc=d1"));
    ASSERT_TRUE(t.t->post_message("1"));
    bool ended;
    EXPECT_EQ(read_stream(stream_fd(r), 3s, ended), "\n{\"nyff\":1,\"m\":1}\n");
    EXPECT_TRUE(ended);
    // No answer is open to take this frame, so it waits in the log for the reconnect.
    ASSERT_TRUE(t.t->post_message("2"));
    // `from=1` does two things: it asks for what follows frame 1, and it confirms that frame 1
    // arrived, which lets the log drop it.
    auto again = t.t->connect(downstream("?from=1&doc=d1"));
    EXPECT_EQ(read_stream(stream_fd(again), 3s, ended), "\n{\"nyff\":2,\"m\":2}\n");
    EXPECT_EQ(t.t->earliest(), 2u); // frame 1 was acknowledged
}

// Frames go into the socket from the posting threads when the page is caught up and from the
// writer thread otherwise; with several posters, frames too big for the socket's buffer and a
// page that reads slowly and reconnects whenever an answer ends, the page still gets every
// frame once, whole, and in posting order.
TEST(BridgeTransportTest, FramesFromManyPostingThreadsArriveWholeOnceAndInOrder)
{
    constexpr int THREADS = 4;
    constexpr int PER_THREAD = 100;
    constexpr int TOTAL = THREADS * PER_THREAD;
    auto message = [](int thread, int i) {
        // Every tenth message, starting with i = 0, carries 150,000 characters and the others i *
        // 7, so i = 9 carries 63. The text depends on nothing but its two arguments, so the reader
        // can build it again and compare.
        auto pad = std::string(i % 10 == 0 ? 150'000 : static_cast<std::size_t>(i * 7), 'x');
        return "{\"t\":" + std::to_string(thread) + ",\"i\":" + std::to_string(i) + ",\"p\":\"" + pad + "\"}";
    };
    Transport t;
    auto r = t.t->connect(downstream("?doc=d1"));
    std::vector<std::thread> posters;
    for (int thread = 0; thread < THREADS; ++thread)
        posters.emplace_back([&, thread] {
            for (int i = 0; i < PER_THREAD; ++i) {
                ASSERT_TRUE(t.t->post_message(message(thread, i)));
                if (i % 25 == 0)
                    std::this_thread::sleep_for(15ms); // long enough for an answer to end
            }
        });

    // `last` is both the number of the newest whole frame and the cursor sent on a reconnect. The
    // threads interleave freely, so `next_of` counts for each thread by itself which message must
    // come next.
    std::uint64_t last = 0;
    std::vector<int> next_of(THREADS, 0);
    std::string pending;
    int fd = stream_fd(r);
    auto until = std::chrono::steady_clock::now() + 60s;
    while (last < TOTAL && std::chrono::steady_clock::now() < until) {
        pollfd p { fd, POLLIN, 0 };
        if (::poll(&p, 1, 20) <= 0)
            continue;
        char buffer[8192];
        auto n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The reconnect asks for the frames after `last`; half a line left over here would be
            // glued to the next answer's first line.
            ASSERT_TRUE(pending.empty()) << "an answer ended inside a line";
            r = t.t->connect(downstream("?from=" + std::to_string(last) + "&doc=d1"));
            // The old number belongs to the answer just replaced, so it has to be taken again.
            fd = stream_fd(r);
            continue;
        }
        // One read may hold several lines or a piece of one: a frame of 150,000 characters needs
        // at least 19 reads of 8192 bytes. Only what ends in a newline is taken out, the rest
        // waits for the next read.
        pending.append(buffer, static_cast<std::size_t>(n));
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            auto line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (line.empty())
                continue; // the priming line
            constexpr std::string_view HEAD = "{\"nyff\":";
            ASSERT_TRUE(line.starts_with(HEAD)) << line.substr(0, 80);
            std::uint64_t seq = 0;
            auto [at, ec] = std::from_chars(line.data() + HEAD.size(), line.data() + line.size(), seq);
            ASSERT_EQ(ec, std::errc());
            // One comparison catches a lost frame, a repeated one and a swapped pair.
            ASSERT_EQ(seq, last + 1);
            last = seq;
            auto body = std::string_view(at, line.data() + line.size());
            ASSERT_TRUE(body.starts_with(",\"m\":{\"t\":")) << body.substr(0, 80);
            // The prefix checked above is 10 characters long, so the thread's digit is at index
            // 10. This holds while THREADS is at most 10.
            int thread = body[10] - '0';
            ASSERT_TRUE(thread >= 0 && thread < THREADS);
            ASSERT_EQ(body, ",\"m\":" + message(thread, next_of[thread]) + "}") << "frame " << seq;
            ++next_of[thread];
        }
        std::this_thread::sleep_for(200us); // a slow reader, so that the socket fills up
    }
    // The threads use `t` and `message` by reference, so they must be done before this scope ends.
    for (auto& poster : posters)
        poster.join();
    EXPECT_EQ(last, static_cast<std::uint64_t>(TOTAL));
}

// Frames that follow each other within the drain grace go out from the posting thread without
// waking the writer; the answer must still stay open until the grace has passed after the last
// of them, not the first, and then end. The grace is a second here, so that a loaded machine
// still posts the frames well within it.
TEST(BridgeTransportTest, AnAnswerStaysOpenWhileFramesFollowWithinTheGraceAndEndsAfterTheLast)
{
    constexpr int FRAMES = 12;
    constexpr auto GRACE = std::chrono::milliseconds(1000);
    Transport t(GRACE);
    auto r = t.t->connect(downstream("?doc=d1"));
    int fd = stream_fd(r);
    std::string received;
    bool ended = false;
    // From one post's start to the next one's return, or to the read after it: each bounds
    // the time between two frames' writes. Only a gap past the grace lets the answer end early.
    auto longest_gap = std::chrono::steady_clock::duration::zero();
    auto previous_start = std::chrono::steady_clock::now();
    auto last_start = previous_start;
    for (int i = 1; i <= FRAMES; ++i) {
        auto start = std::chrono::steady_clock::now();
        last_start = start;
        ASSERT_TRUE(t.t->post_message(std::to_string(i)));
        if (i > 1)
            longest_gap = std::max(longest_gap, std::chrono::steady_clock::now() - previous_start);
        previous_start = start;
        std::this_thread::sleep_for(3ms);
        // Reading without waiting keeps the pause between two posts short; a read that waited
        // would itself use up the grace.
        received += read_available(fd, ended);
        longest_gap = std::max(longest_gap, std::chrono::steady_clock::now() - start);
        // Comes before the check of `ended`, so that a machine too slow for the test is reported
        // as that and not as an answer ended too early.
        ASSERT_LT(longest_gap, GRACE) << "frames were further apart than the grace";
        ASSERT_FALSE(ended) << "the answer ended after frame " << i;
    }
    // The limit is only a ceiling: the read returns as soon as the answer ends, about one grace
    // after the last frame.
    received += read_stream(fd, GRACE + 10s, ended);
    EXPECT_TRUE(ended);
    // The last frame went out after its post began, so the answer ended no sooner than the
    // grace after that; one that counted from the first frame would end some 40 ms earlier.
    EXPECT_GE(std::chrono::steady_clock::now() - last_start, GRACE);
    // One priming line for all twelve frames, since they went out on a single answer.
    std::string expected = "\n";
    for (int i = 1; i <= FRAMES; ++i)
        expected += "{\"nyff\":" + std::to_string(i) + ",\"m\":" + std::to_string(i) + "}\n";
    EXPECT_EQ(received, expected);
}

TEST(BridgeTransportTest, ABacklogIsWarnedOfAtPowersOfTwo)
{
    // Has to be installed before the posts below, whose warnings it collects.
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_TRUE(logger);
    Transport t;
    // Nobody reads: every post past the mark finds the backlog.
    for (int i = 0; i < 2048 + 40; ++i)
        ASSERT_TRUE(t.t->post_message("toast"));
    std::vector<std::string> counts;
    for (auto const& message : logger->messages())
        if (message.starts_with("Apple bridge downstream backlog"))
            counts.push_back(message.substr(message.rfind(' ') + 1));
    // 2088 posts leave 40 past the mark of 2048. The powers of two up to 40 end at 32; the next
    // warning would come at 64.
    EXPECT_EQ(counts, (std::vector<std::string> { "count=1", "count=2", "count=4", "count=8", "count=16", "count=32" }));
}

TEST(BridgeTransportTest, ANewDocumentOrAnUnreplayableCursorGetsTheResetLine)
{
    Transport t;
    (void)t.t->connect(downstream("?doc=first"));
    ASSERT_TRUE(t.t->post_message("1"));
    // The first query has a cursor that could be replayed but names another document; the second
    // asks for what follows frame 99 when only one frame was ever posted. Either way the page gets
    // the reset line instead of frames, and the log is left empty.
    for (auto query : { "?from=1&doc=second", "?from=99" }) {
        SCOPED_TRACE(query);
        auto r = t.t->connect(downstream(query));
        bool ended;
        EXPECT_EQ(read_stream(stream_fd(r), 3s, ended), "\n{\"nyreset\":true}\n");
        EXPECT_TRUE(ended);
        EXPECT_EQ(t.t->retained(), 0u);
    }
}

TEST(BridgeTransportTest, CloseSendsTheShutdownLineAndRefusesLaterPosts)
{
    Transport t;
    auto r = t.t->connect(downstream());
    bool ended;
    // Takes the priming line off the stream, so that the next read sees only what close() sends.
    // With no frame posted the answer has to be still open after these 100 ms.
    EXPECT_EQ(read_stream(stream_fd(r), 100ms, ended), "\n");
    t.t->close();
    EXPECT_EQ(read_stream(stream_fd(r), 3s, ended), "{\"nyshutdown\":true}\n");
    EXPECT_TRUE(ended);
    auto posted = t.t->post_message("1");
    ASSERT_FALSE(posted);
    // The text ends in the label the transport was created with.
    EXPECT_EQ(posted.error().display(), "WebView error: Apple bridge downstream is closed for app:/p#1");
    auto refused = t.t->connect(downstream());
    EXPECT_EQ(refused.status, 500);
}

TEST(BridgeTransportTest, ShutdownAnswerOfAStaleWebView)
{
    auto r = downstream_shutdown_response(downstream());
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.header("X-Velmora-Bridge-Shutdown"), "1");
    EXPECT_EQ(std::get<BytesBody>(r.body).bytes, shutdown_frame());
    // The 19 characters of `{"nyshutdown":true}` and the newline.
    EXPECT_EQ(shutdown_frame().size(), 20u);
}
