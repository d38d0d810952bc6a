/*
 * Tests fetch, its Headers, Request and Response classes, the network guard and the transport's
 * back-pressure, mostly by running script against loopback servers and comparing the settled value
 * as JSON. One route function answers most requests; large bodies follow a byte pattern computed
 * from the offset, so script can check any byte without a copy of the body. The memory tests drop
 * script's references, force collections and watch the counters in fetch_detail. Guard tests put
 * their guard into the context before they fetch and use the server's connection count to prove
 * what was not contacted. The last part drives the transport directly through a sink that refuses
 * data.
 */
#include "crypto/compression_codec.h"
#include "net/fetch_native.h"
#include "net/http_transport.h"
#include "loopback_server.h"

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <set>

// Declared by hand, with C linkage so that the name matches JavaScriptCore's symbol. It collects
// before it returns, which lets the memory tests look at their counters right after dropping a
// body.
extern "C" void JSSynchronousGarbageCollectForDebugging(JSContextRef);

namespace velmora::script::testing {
namespace {

// Writes `size` bytes of a pattern (byte i is (i + shift) % 251) in blocks; false once the client
// is gone.
bool write_pattern(Reply& reply, std::size_t size, std::size_t shift = 0)
{
    std::string block;
    // The step is the size given to the block inside the loop, so a short last block ends it
    // exactly. For 8 MiB + 12345 bytes that is 128 blocks of 65536 and one of 12345. A size of 0
    // writes nothing and returns true.
    for (std::size_t at = 0; at < size; at += block.size()) {
        block.resize(std::min<std::size_t>(65536, size - at));
        // The value depends on the offset in the whole body, not in the block. As 65536 % 251 is
        // 25, the second block starts with 25 rather than 0, so blocks that are swapped, repeated
        // or lost show up as wrong bytes.
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<char>((at + i + shift) % 251);
        if (!reply.write(block))
            return false;
    }
    return true;
}

std::string gzip(std::string_view text)
{
    auto codec = Codec::create("gzip", Codec::Direction::Compress);
    // push may hold input back for better compression, and finish hands out what is left together
    // with the gzip trailer. The two pieces make a valid stream only when joined in this order.
    auto out = (*codec)->push(std::as_bytes(std::span(text.data(), text.size())));
    auto rest = (*codec)->finish();
    return *out + *rest;
}

// The routes every fetch test uses.
void serve(ServedRequest const& request, Reply& reply, std::uint16_t port)
{
    auto const& target = request.target;
    // X-Multi is sent twice to see the values joined, and Set-Cookie to see it withheld from
    // script.
    if (target == "/text") {
        reply.respond(200, "OK",
            { { "Content-Type", "text/plain" }, { "X-Multi", "a" }, { "X-Multi", "b" }, { "Set-Cookie", "s=1" } },
            "hello, world");
    } else if (target.starts_with("/echo")) {
        // Matched by prefix, so that the query the redirect routes add is accepted and comes back
        // in "target". A header sent twice keeps its last value here. dump() throws on text that
        // is not UTF-8, so what is echoed has to be UTF-8; the test of raw header bytes reads the
        // server's own record of requests instead.
        nlohmann::json headers = nlohmann::json::object();
        for (auto const& [name, value] : request.headers)
            headers[name] = value;
        nlohmann::json echo { { "method", request.method }, { "target", target }, { "headers", headers }, { "body", request.body } };
        reply.respond(200, "OK", { { "Content-Type", "application/json" } }, echo.dump());
    } else if (target == "/r301" || target == "/r302" || target == "/r303" || target == "/r307" || target == "/r308") {
        // One branch serves five statuses. For "/r307", substr(2) is "307", the status to send,
        // and substr(1) is "r307", which goes into the query so that the echo shows which redirect
        // led to it.
        reply.respond(std::stoi(target.substr(2)), "Moved", { { "Location", "/echo?from=" + target.substr(1) } }, "moved");
    } else if (target == "/loop") {
        reply.respond(302, "Found", { { "Location", "/loop" } }, "");
    } else if (target == "/to-localhost") {
        // The same server and port under another host name. A client that follows would succeed,
        // which leaves the guard as the one thing that can stop it.
        reply.respond(302, "Found", { { "Location", "http://localhost:" + std::to_string(port) + "/echo" } }, "");
    } else if (target == "/latin") {
        // A lone E9 byte is é in Latin-1 and not valid UTF-8, so a client that decoded header
        // values as UTF-8 would not get "é" from it.
        reply.respond(200, "OK", { { "X-Latin", "caf\xE9" } }, "");
    } else if (target == "/nocontent") {
        // Just a head, with no length declared and no body written.
        reply.head(204, "No Content", {}, std::nullopt);
    } else if (target == "/missing") {
        reply.respond(404, "Not Found", {}, "missing");
    } else if (target == "/gzip") {
        reply.respond(200, "OK", { { "Content-Encoding", "gzip" } }, gzip("squeezed text, squeezed text, squeezed text"));
    } else if (target == "/big") {
        // The declared length matches what is written. head() reports whether the client is still
        // there, and the pattern is skipped if it is not.
        std::size_t constexpr size = 8 * 1024 * 1024;
        if (reply.head(200, "OK", {}, size))
            write_pattern(reply, size);
    } else if (target == "/big-shifted") {
        // Byte i is (i + 7) % 251 here and i % 251 in "/big". The two differ at every offset, so a
        // byte left over from one body cannot pass for a byte of the other.
        std::size_t constexpr size = 8 * 1024 * 1024;
        if (reply.head(200, "OK", {}, size))
            write_pattern(reply, size, 7);
    } else if (target == "/big-unsized") {
        // No length: the body ends when the connection closes.
        if (reply.head(200, "OK", {}, std::nullopt))
            write_pattern(reply, 8 * 1024 * 1024 + 12345);
    } else if (target == "/overstated") {
        // Declares far more than it sends, then closes.
        if (reply.head(200, "OK", {}, std::size_t { 8'000'000'000 }))
            write_pattern(reply, 3 * 1024 * 1024);
    } else if (target == "/stall") {
        // No head is sent, so the fetch stays pending until the client drops the connection, and
        // the handler returns at that point.
        reply.wait_for_close();
    } else if (target == "/trickle") {
        // Promises 1 MiB, sends 11 bytes and keeps the connection open. The response resolves and
        // its first chunk arrives, and then the body stays unfinished for as long as the client
        // holds on.
        reply.head(200, "OK", {}, 1 << 20);
        reply.write("first chunk");
        reply.wait_for_close();
    } else {
        // An unknown path gives a 500 with the path as the body, so a mistyped route in a test
        // shows itself in the failure output.
        reply.respond(500, "Unknown", {}, target);
    }
}

class FetchTest : public NetworkTest {
protected:
    void SetUp() override
    {
        NetworkTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone; without this check
        // set_base would run on a fixture that is not ready.
        if (HasFatalFailure())
            return;
        set_base(m_server);
    }

    // The port is asked for when a request arrives, not when the handler is created, because the
    // server is still being constructed at that moment.
    LoopbackServer m_server { [this](ServedRequest const& request, Reply& reply) { serve(request, reply, m_server.port()); } };
};

TEST_F(FetchTest, GetsStatusHeadersUrlAndText)
{
    // settle runs the loop until the promise settles and gives its value as JSON. The properties
    // of the literal are evaluated in order, so "used" is read after text() has consumed the body
    // and must be true. The fragment in the requested URL does not appear in r.url.
    auto result = settle(R"((async () => {
        const r = await fetch(base + "/text#fragment");
        return { status: r.status, ok: r.ok, statusText: r.statusText, type: r.type, url: r.url,
            redirected: r.redirected, type_: r.headers.get("content-type"), multi: r.headers.get("x-multi"),
            cookie: r.headers.get("set-cookie"), text: await r.text(), used: r.bodyUsed };
    })())");
    EXPECT_EQ(result["status"], 200);
    EXPECT_EQ(result["ok"], true);
    EXPECT_EQ(result["statusText"], "OK");
    EXPECT_EQ(result["type"], "basic");
    EXPECT_EQ(result["url"], m_server.url("/text"));
    EXPECT_EQ(result["redirected"], false);
    EXPECT_EQ(result["type_"], "text/plain");
    EXPECT_EQ(result["multi"], "a, b");
    EXPECT_EQ(result["cookie"], nullptr) << "Set-Cookie never reaches script";
    EXPECT_EQ(result["text"], "hello, world");
    EXPECT_EQ(result["used"], true);

    // An HTTP error status still resolves the promise: 404 gives ok = false and a readable body.
    // Rejection is for failures to get a response at all.
    auto missing = settle(R"((async () => { const r = await fetch(base + "/missing"); return [r.status, r.ok, await r.text()]; })())");
    EXPECT_EQ(missing, json::Value::parse(R"([404, false, "missing"])"));
}

TEST_F(FetchTest, SendsMethodHeadersAndBodies)
{
    // Each init tests one body type and the Content-Type it implies. The first also has a
    // lower-case method, a header value padded with spaces, and two headers script may not set.
    // The echo returns what went over the wire, so the checks below see the client's real output
    // rather than script's view of it.
    auto result = settle(R"((async () => {
        const echo = async (init) => (await fetch(base + "/echo", init)).json();
        const text = await echo({ method: "post", body: "plain", headers: { "X-Custom": "  one  ", Cookie: "c=1", Host: "evil" } });
        const bytes = await echo({ method: "PUT", body: new Uint8Array([104, 105]) });
        const form = new URLSearchParams([["a", "1 2"], ["b", "é"]]);
        const params = await echo({ method: "POST", body: form });
        const data = new FormData();
        data.append("field", "value");
        data.append("file", new Blob(["content"], { type: "text/x-test" }), "a.txt");
        const multipart = await echo({ method: "POST", body: data });
        return { text, bytes, params, multipart };
    })())");
    auto const& text = result["text"];
    EXPECT_EQ(text["method"], "POST");
    EXPECT_EQ(text["body"], "plain");
    EXPECT_EQ(text["headers"]["x-custom"], "one");
    EXPECT_EQ(text["headers"]["content-type"], "text/plain;charset=UTF-8");
    EXPECT_EQ(text["headers"]["accept"], "*/*");
    EXPECT_FALSE(text["headers"].contains("cookie")) << "forbidden request headers are dropped";
    // The value "evil" given by script is ignored and the client writes its own Host from the URL.
    EXPECT_EQ(text["headers"]["host"], "127.0.0.1:" + std::to_string(m_server.port()));
    EXPECT_EQ(result["bytes"]["method"], "PUT");
    EXPECT_EQ(result["bytes"]["body"], "hi");
    // Raw bytes say nothing about their type, so no Content-Type is made up for them, unlike for
    // the string, the form and the parameters.
    EXPECT_FALSE(result["bytes"]["headers"].contains("content-type"));
    // Form encoding writes the space as "+" and é as its two UTF-8 bytes, %C3%A9.
    EXPECT_EQ(result["params"]["body"], "a=1+2&b=%C3%A9");
    EXPECT_EQ(result["params"]["headers"]["content-type"], "application/x-www-form-urlencoded;charset=UTF-8");
    std::string const multipart = result["multipart"]["body"];
    std::string const type = result["multipart"]["headers"]["content-type"];
    ASSERT_TRUE(type.starts_with("multipart/form-data; boundary=")) << type;
    // The boundary is chosen by the client, so it is taken from the header: all that follows the
    // first "=", as boundary is the only parameter. The body is then searched for parts delimited
    // by that very string.
    auto const boundary = type.substr(type.find('=') + 1);
    EXPECT_NE(multipart.find("--" + boundary + "\r\nContent-Disposition: form-data; name=\"field\"\r\n\r\nvalue\r\n"), std::string::npos);
    EXPECT_NE(multipart.find("name=\"file\"; filename=\"a.txt\"\r\nContent-Type: text/x-test\r\n\r\ncontent\r\n"), std::string::npos);
    // The closing delimiter carries two extra dashes. Without it a multipart parser cannot tell a
    // complete body from one cut short.
    EXPECT_TRUE(multipart.ends_with("--" + boundary + "--\r\n"));
}

// A body of script's own stream, a blob or a request that was cloned reaches the server whole.
TEST_F(FetchTest, SendsStreamBlobAndClonedBodies)
{
    // The two chunks are the bytes of "str" and "eamed", so the server must see them joined and in
    // order. A stream implies no Content-Type, hence the null. The request is cloned before either
    // copy is sent, and both must then deliver the whole body, each through a fetch of its own.
    auto result = settle(R"((async () => {
        const echo = async (input, init) => { const e = await (await fetch(input, init)).json(); return [e.body, e.headers["content-type"] || null]; };
        const stream = new ReadableStream({ start(c) { c.enqueue(new Uint8Array([115, 116, 114])); c.enqueue(new Uint8Array([101, 97, 109, 101, 100])); c.close(); } });
        const streamed = await echo(base + "/echo", { method: "POST", body: stream, duplex: "half" });
        const blob = await echo(base + "/echo", { method: "POST", body: new Blob(["blob ", "body"], { type: "text/x-blob" }) });
        const request = new Request(base + "/echo", { method: "PUT", body: "cloned" });
        const copy = request.clone();
        return { streamed, streamUsed: stream.locked, blob, original: await echo(request), copy: await echo(copy), requestUsed: request.bodyUsed };
    })())");
    EXPECT_EQ(result, json::Value::parse(R"({"streamed": ["streamed", null], "streamUsed": true, "blob": ["blob body", "text/x-blob"],
        "original": ["cloned", "text/plain;charset=UTF-8"], "copy": ["cloned", "text/plain;charset=UTF-8"], "requestUsed": true})"));
}

TEST_F(FetchTest, HeaderValuesAreBytesBothWays)
{
    auto result = settle(R"(fetch(base + "/latin", { headers: { "X-Sent": "caf\u00e9" } }).then((r) => r.headers.get("x-latin")))");
    EXPECT_EQ(result, "caf\u00e9");
    // Makes sure that there is a request to look at before it is indexed.
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].header("x-sent"), "caf\xE9");
}

TEST_F(FetchTest, FollowsRedirectsByTheirRules)
{
    struct Case {
        std::string_view path, method, mode;
        json::Value expected;
    };
    // 303 turns the POST into a GET and drops the body, and 302 does the same for a POST. The 301
    // row uses PUT, which that rewriting leaves alone, so method and payload survive. 307 and 308
    // keep both in any case. In manual mode script gets an opaque response with status 0 and a
    // null body. The last two rows reject, which settle reports as a string starting with "error:
    // ".
    Case const cases[] = {
        { "/r303", "POST", "follow", { { "method", "GET" }, { "body", "" }, { "redirected", true }, { "target", "/echo?from=r303" } } },
        { "/r302", "POST", "follow", { { "method", "GET" }, { "body", "" }, { "redirected", true }, { "target", "/echo?from=r302" } } },
        { "/r301", "PUT", "follow", { { "method", "PUT" }, { "body", "payload" }, { "redirected", true }, { "target", "/echo?from=r301" } } },
        { "/r307", "POST", "follow", { { "method", "POST" }, { "body", "payload" }, { "redirected", true }, { "target", "/echo?from=r307" } } },
        { "/r308", "POST", "follow", { { "method", "POST" }, { "body", "payload" }, { "redirected", true }, { "target", "/echo?from=r308" } } },
        { "/r302", "POST", "manual", { { "type", "opaqueredirect" }, { "status", 0 }, { "body", nullptr } } },
        { "/r302", "GET", "error", "error: TypeError: Failed to fetch: the server redirected a request whose redirect mode is 'error'" },
        { "/loop", "GET", "follow", "error: TypeError: Failed to fetch: too many redirects" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + std::string(c.method) + " " + std::string(c.mode));
        // The payload is set only for methods other than GET, because a GET with a body is itself
        // a TypeError and would hide the redirect's result. The script also compares r.url with
        // the target the server saw, so a response that kept the first URL throws instead of
        // matching.
        auto const source = "(async () => { const init = { method: '" + std::string(c.method) + "', redirect: '" + std::string(c.mode)
            + "' }; if (init.method !== 'GET') init.body = 'payload';"
              " const r = await fetch(base + '" + std::string(c.path) + "', init);"
              " if (r.type === 'opaqueredirect') return { type: r.type, status: r.status, body: r.body };"
              " const echo = await r.json();"
              " if (r.url !== base + echo.target) throw new Error('url ' + r.url);"
              " return { method: echo.method, body: echo.body, redirected: r.redirected, target: echo.target }; })()";
        EXPECT_EQ(settle(source), c.expected);
    }
}

TEST_F(FetchTest, HeadAndNullBodyStatusesHaveNoBody)
{
    // /text answers with content for a GET, yet after HEAD the body must be null, not an empty
    // stream. The 204 has a null body too, and reading that as text gives an empty string rather
    // than an error.
    auto result = settle(R"((async () => {
        const head = await fetch(base + "/text", { method: "HEAD" });
        const none = await fetch(base + "/nocontent");
        return [head.status, head.body, none.status, none.body, await none.text()];
    })())");
    EXPECT_EQ(result, json::Value::parse(R"([200, null, 204, null, ""])"));
}

TEST_F(FetchTest, DecodesContentEncoding)
{
    // Script gets the decoded text, with nothing for it to do about the encoding.
    EXPECT_EQ(settle("fetch(base + '/gzip').then((r) => r.text())"), "squeezed text, squeezed text, squeezed text");
}

TEST_F(FetchTest, StreamsALargeBodyThroughAReader)
{
    // "size" holds the bytes of the chunks before this one, so size + i is the offset in the whole
    // body and the check works however the body is cut into chunks. The stride of 4093 moves the
    // expected value by 77 each time (4093 % 251), so the samples run through many different
    // values while the loop stays cheap.
    auto result = settle(R"((async () => {
        const r = await fetch(base + "/big");
        const reader = r.body.getReader();
        let size = 0, sum = 0, wrong = 0;
        for (;;) {
            const { value, done } = await reader.read();
            if (done) break;
            for (let i = 0; i < value.length; i += 4093) {
                if (value[i] !== (size + i) % 251) wrong++;
                sum = (sum + value[i]) % 1000003;
            }
            size += value.length;
        }
        return { size, wrong, used: r.bodyUsed };
    })())",
        30s);
    EXPECT_EQ(result["size"], 8 * 1024 * 1024);
    EXPECT_EQ(result["wrong"], 0);
    EXPECT_EQ(result["used"], true);
}

// Chunks that script keeps are its own: the bytes of later chunks and of other bodies, read
// meanwhile, never show through them.
TEST_F(FetchTest, ChunksThatScriptKeepsStayIntact)
{
    // The two bodies are read in turn so that their chunks are alive at the same time. Those of
    // "/big" are kept while those of the other are dropped at once, which offers memory for reuse.
    // The zero timeout in each round lets the loop turn between reads. In the end all bytes of the
    // kept chunks are compared, not a sample, since a single overwritten block is what the test
    // looks for.
    auto result = settle(R"((async () => {
        const kept = [];
        const first = (await fetch(base + "/big")).body.getReader();
        const second = (await fetch(base + "/big-unsized")).body.getReader();
        for (let done = [false, false]; !done[0] || !done[1];) {
            for (const [i, reader] of [first, second].entries()) {
                if (done[i]) continue;
                const chunk = await reader.read();
                if (chunk.done) done[i] = true;
                else if (i === 0) kept.push(chunk.value);
            }
            await new Promise((resolve) => setTimeout(resolve, 0));
        }
        let size = 0, wrong = 0;
        for (const chunk of kept) {
            for (let i = 0; i < chunk.length; i++) if (chunk[i] !== (size + i) % 251) wrong++;
            size += chunk.length;
        }
        return [size, wrong];
    })())",
        60s);
    EXPECT_EQ(result, json::Value::parse("[8388608, 0]"));
}

TEST_F(FetchTest, ReadsLargeBodiesWholeWithOrWithoutALength)
{
    // "read" is a script expression that yields the bytes from the response r, and "expected" is
    // the JSON of [length, misses], or the name of the error thrown. 8400953 is 8 MiB + 12345, the
    // size of the body without a length.
    struct Case {
        char const* path;
        char const* read;
        char const* expected;
    };
    // The checks sample every 4093rd byte against the pattern, and count the misses.
    for (auto const& [path, read, expected] : std::initializer_list<Case> {
             { "/big", "new Uint8Array(await r.arrayBuffer())", "[8388608, 0]" },
             { "/big", "await r.bytes()", "[8388608, 0]" },
             { "/big-unsized", "new Uint8Array(await r.arrayBuffer())", "[8400953, 0]" },
             { "/big-unsized", "new Uint8Array(await (await r.blob()).arrayBuffer())", "[8400953, 0]" },
             // The body is read whole after script has taken the stream (without reading it).
             { "/big", "(r.body, new Uint8Array(await r.arrayBuffer()))", "[8388608, 0]" },
             // A length the server does not keep to fails as a network error, however large it was.
             { "/overstated", "new Uint8Array(await r.arrayBuffer())", R"("TypeError")" },
             { "/overstated", "(r.body, new Uint8Array(await r.arrayBuffer()))", R"("TypeError")" },
         }) {
        // The stride may pass over the tail, so the last byte is compared separately: for 8388608
        // bytes that is offset 8388607, which must hold 187. The try covers both fetch and read,
        // so an error from either one is returned by name. In the rows with a comma expression,
        // r.body is evaluated first and its value dropped, which makes the response create its
        // stream before the whole read begins.
        auto const result = settle(std::string(R"((async () => {
            try {
                const r = await fetch(base + ")") + path + R"(");
                const bytes = )" + read + R"(;
                let wrong = 0;
                for (let i = 0; i < bytes.length; i += 4093) if (bytes[i] !== i % 251) wrong++;
                if (bytes[bytes.length - 1] !== (bytes.length - 1) % 251) wrong++;
                return [bytes.length, wrong];
            } catch (e) { return e.name; }
        })())",
            30s);
        EXPECT_EQ(result, json::Value::parse(expected)) << path << ": " << read;
    }
}

// The memory of a large body that script let go of is taken by the next body read whole, which
// gets its own bytes in it, and goes back to the system once it has waited unused for a second
// or two.
TEST_F(FetchTest, ABodyReadWholeReusesTheMemoryOfOneLetGoOf)
{
    // The bytes are stored in globalThis.last, so the body stays reachable after the call and lets
    // go of its memory only when let_go clears that global. All bytes are compared, because
    // leftovers of an earlier body could lie anywhere.
    auto const read_whole = [&](char const* path, int shift) {
        return settle(std::string(R"((async () => {
            const bytes = new Uint8Array(await (await fetch(base + ")") + path + R"(")).arrayBuffer());
            let wrong = 0;
            for (let i = 0; i < bytes.length; i++) if (bytes[i] !== (i + )" + std::to_string(shift) + R"() % 251) wrong++;
            globalThis.last = bytes;
            return [bytes.length, wrong];
        })())",
            30s);
    };
    // One collection need not free a body let go of: a stale word on the stack, or a compilation
    // of the reading loop still under way (the optimizing compiler holds the loop's values
    // while it works, longer on a loaded machine), keeps it alive through that one. Collected
    // until the collector has freed it, the body's memory is kept.
    auto const let_go = [&] {
        // A failed ASSERT in this lambda ends the lambda and not the test; the exact byte count
        // asserted after the first call is what stops the test then.
        ASSERT_TRUE(m_context->evaluate("globalThis.last = null;"));
        // A kept amount above zero is the sign that the collector has freed the body and its
        // memory has been put aside. The deadline ends the loop if that does not happen, and the
        // callers' checks then report it.
        for (auto const deadline = std::chrono::steady_clock::now() + 60s;;) {
            JSSynchronousGarbageCollectForDebugging(ctx());
            // The empty task and the run until idle turn the loop once after each collection, so
            // that work queued there gets done before the counter is read.
            m_runtime->loop().post([] { });
            m_runtime->loop().run_until_idle();
            if (fetch_detail::kept_large_bytes() != 0 || std::chrono::steady_clock::now() > deadline)
                break;
            std::this_thread::sleep_for(20ms);
        }
    };
    // The result wanted from each whole read: 8388608 bytes and no wrong one.
    auto const whole = json::Value::array({ 8 * 1024 * 1024, 0 });

    ASSERT_EQ(read_whole("/big", 0), whole);
    let_go();
    // An exact match: the full 8 MiB of the one body let go of. It has to be an ASSERT, because
    // the reuse below means nothing if no memory was kept.
    ASSERT_EQ(fetch_detail::kept_large_bytes(), std::size_t { 8 * 1024 * 1024 });
    // Another pattern, so that bytes of the earlier body would show.
    EXPECT_EQ(read_whole("/big-shifted", 7), whole);
    // Zero here means that the kept memory was taken by the second body, which is still alive in
    // globalThis.last. Had that body gone into fresh memory, the 8 MiB would still be counted.
    EXPECT_EQ(fetch_detail::kept_large_bytes(), 0u) << "the body was not written into the kept memory";
    let_go();
    EXPECT_EQ(fetch_detail::kept_large_bytes(), std::size_t { 8 * 1024 * 1024 });

    auto const deadline = std::chrono::steady_clock::now() + 60s;
    // The test only sleeps and polls here. It runs no script and does not turn the loop, so the
    // memory has to be given back without help from either.
    while (fetch_detail::kept_large_bytes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(50ms);
    EXPECT_EQ(fetch_detail::kept_large_bytes(), 0u) << "unused memory was kept";
}

// A body that script let go of is often still waiting for the collector when the next large body
// is read whole: the next one is written into its memory all the same, not into fresh pages.
TEST_F(FetchTest, ABodyReadWholeTakesTheMemoryOfOneNotCollectedYet)
{
    // The same read as in the test before: the body stays alive in globalThis.last until that
    // global is cleared, and all of its bytes are compared with the shifted pattern.
    auto const read_whole = [&](char const* path, int shift) {
        return settle(std::string(R"((async () => {
            const bytes = new Uint8Array(await (await fetch(base + ")") + path + R"(")).arrayBuffer());
            let wrong = 0;
            for (let i = 0; i < bytes.length; i++) if (bytes[i] !== (i + )" + std::to_string(shift) + R"() % 251) wrong++;
            globalThis.last = bytes;
            return [bytes.length, wrong];
        })())",
            30s);
    };
    // Gives the address of the stored body's bytes. A failed evaluation is passed on as an error,
    // so both ways to fail end in nullptr.
    auto const bytes_of_last = [&] {
        auto last = script::evaluate(ctx(), "globalThis.last");
        auto bytes = last ? fetch_detail::bytes_of(ctx(), *last) : std::unexpected(last.error());
        return bytes ? bytes->data() : nullptr;
    };
    auto const whole = json::Value::array({ 8 * 1024 * 1024, 0 });

    ASSERT_EQ(read_whole("/big", 0), whole);
    // Addresses of all bodies so far. They are compared and not dereferenced, since the memory
    // behind an old one may be gone or belong to another body.
    std::set<void const*> earlier { bytes_of_last() };
    // A null in the set would make a later failed lookup look like reused memory.
    ASSERT_FALSE(earlier.contains(nullptr));
    // The collector scans the stack conservatively: a stale word left there may keep a body let
    // go of alive through one collection, and the next body then takes fresh memory. So each
    // body is let go of in turn, and one of the next few must take the memory of one before; a
    // read that never does fails every time.
    bool reused = false;
    for (int read = 0; read < 5 && !reused; ++read) {
        // The body becomes unreachable, but no collection is forced here. That is the difference
        // from the test above: the next read has to find the memory by itself.
        ASSERT_TRUE(m_context->evaluate("globalThis.last = null;"));
        // Another pattern, so that bytes of the earlier body would show.
        ASSERT_EQ(read_whole(read % 2 ? "/big" : "/big-shifted", read % 2 ? 0 : 7), whole);
        auto const* bytes = bytes_of_last();
        // The lookup has to come before the insert; the other way round each address would be
        // found and the test would pass whatever happened.
        reused = earlier.contains(bytes);
        earlier.insert(bytes);
    }
    EXPECT_TRUE(reused) << "each body was written into fresh memory";
}

// The body blocks of chunks that script let go of are kept for the next bodies, more of them
// than the pool keeps for good, until they have lain unused for a second or two, while small
// bodies keep coming and borrow from the pool.
TEST_F(FetchTest, BlocksOfChunksLetGoOfAreKeptForAWhile)
{
    // Each transfer fills its window before script reads, so that its first chunks are whole
    // blocks whatever the speed of the machine; three of them hold more than the pool keeps.
    std::size_t constexpr size = 64 * 1024 * 1024;
    // Held by pointer, so each server stays at its address when the vector grows while earlier
    // handlers are still writing.
    std::vector<std::unique_ptr<LoopbackServer>> servers;
    // Keeps the three responses reachable without reading them. A response that was collected
    // could end its transfer before it filled its window.
    ASSERT_TRUE(m_context->evaluate("globalThis.held = [];"));
    for (int i = 0; i < 3; ++i) {
        servers.push_back(std::make_unique<LoopbackServer>([&](ServedRequest const&, Reply& reply) {
            if (reply.head(200, "OK", {}, size))
                write_pattern(reply, size);
        }));
        // push returns the new length of the array, so i + 1 confirms that this response arrived
        // and was stored.
        ASSERT_EQ(settle("fetch(" + json::Value(servers.back()->url("/huge")).dump() + ").then((r) => held.push(r))"), i + 1);
    }
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    // A server counts as stalled when its write has to wait for the client, which means that the
    // client has stopped taking bytes. The loop is turned in slices of 1 ms so that the fetches
    // can go on meanwhile.
    while (!std::ranges::all_of(servers, [](auto const& server) { return server->stalled(); }) && std::chrono::steady_clock::now() < deadline)
        m_runtime->loop().run_for([] { return false; }, 1ms);
    // Asked again because the loop above also ends when its time is up, and the count of whole
    // blocks below depends on full windows.
    ASSERT_TRUE(std::ranges::all_of(servers, [](auto const& server) { return server->stalled(); }));

    // Reads the first 4 MiB of each response and counts the chunks of exactly 512 KiB. That is 8
    // chunks per response and 24 for the three, provided that all are whole blocks. The chunks are
    // pushed onto a global so that none comes free too early. cancel() then gives up the rest of
    // each 64 MiB body, and clearing "held" drops the responses.
    auto const result = settle(R"((async () => {
        globalThis.chunks = [];
        let whole = 0, wrong = 0;
        for (const r of held) {
            const reader = r.body.getReader();
            for (let size = 0; size < 4 * 1024 * 1024;) {
                const { value } = await reader.read();
                for (let i = 0; i < value.length; i += 4093) if (value[i] !== (size + i) % 251) wrong++;
                if (value.length === 512 * 1024) whole++;
                size += value.length;
                chunks.push(value);
            }
            await reader.cancel();
        }
        held = null;
        return [whole, wrong];
    })())",
        30s);
    ASSERT_EQ(result, json::Value::array({ 24, 0 }));
    // With the readers cancelled and the responses dropped, this array was script's last reference
    // to the chunks, so their blocks may now go back to the pool.
    ASSERT_TRUE(m_context->evaluate("globalThis.chunks = null;"));
    // The collector scans the stack conservatively: one collection may find a stale word that
    // still points at the chunks (or at the array that held them) and let go of none. The
    // blocks come back with the collection that finds them unreachable; script runs between
    // the collections, so that the words left on the stack change.
    auto const collected_by = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        JSSynchronousGarbageCollectForDebugging(ctx());
        m_runtime->loop().post([] { });
        m_runtime->loop().run_until_idle();
        // More blocks than the pool keeps for good shows that the extra ones were taken back and
        // not freed at once. The test is made after the collection and the turn of the loop, so
        // blocks returned by either are counted.
        if (fetch_detail::pooled_body_blocks() > fetch_detail::BODY_BLOCKS_KEPT_FOR_GOOD
            || std::chrono::steady_clock::now() >= collected_by)
            break;
        ASSERT_TRUE(m_context->evaluate("[1, 2, 3].map((n) => n * 2).length"));
    }
    // Repeated as a check because the loop also ends at its deadline.
    EXPECT_GT(fetch_detail::pooled_body_blocks(), fetch_detail::BODY_BLOCKS_KEPT_FOR_GOOD);

    // Each small body borrows a block and gives it back; the one lent last may be above the rest.
    auto const kept_for_good = fetch_detail::BODY_BLOCKS_KEPT_FOR_GOOD + 1;
    auto const given_back_by = std::chrono::steady_clock::now() + 10s;
    while (fetch_detail::pooled_body_blocks() > kept_for_good && std::chrono::steady_clock::now() < given_back_by) {
        // A small body in each round keeps the pool busy. If borrowing a block counted as use of
        // the whole pool, the extra blocks would stay for as long as these requests came, and the
        // limit below would not be reached.
        ASSERT_EQ(settle(R"(fetch(base + "/text").then((r) => r.text()))"), "hello, world");
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_LE(fetch_detail::pooled_body_blocks(), kept_for_good) << "unused blocks were kept";
}

// The transfer stops taking bytes from the socket while script holds a window of them unread,
// and goes on in full when script reads, in pieces or whole.
TEST_F(FetchTest, AnUnreadBodyIsLeftOnTheSocketUntilScriptReads)
{
    // Far more than the socket buffers and one window hold together, so the server cannot finish
    // writing unless the client goes on reading.
    std::size_t constexpr size = 64 * 1024 * 1024;
    // The two ways to take up the body again after the stall: chunk by chunk through a reader, and
    // whole in one buffer. Each pass has a server of its own, so a stall seen in one says nothing
    // about the other.
    for (char const* read : { "r.body.getReader()", "r.arrayBuffer()" }) {
        LoopbackServer server([&](ServedRequest const&, Reply& reply) {
            if (reply.head(200, "OK", {}, size))
                write_pattern(reply, size);
        });
        ASSERT_TRUE(m_context->evaluate("var huge = " + json::Value(server.url("/huge")).dump() + ";"));
        // The response is put in a global and only its status is returned, so the body stays alive
        // and unread while the test waits for the stall.
        ASSERT_EQ(settle("fetch(huge).then((r) => { globalThis.held = r; return r.status; })"), 200);
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (!server.stalled() && std::chrono::steady_clock::now() < deadline)
            m_runtime->loop().run_for([] { return false; }, 1ms);
        ASSERT_TRUE(server.stalled()) << read << ": the whole body was taken from the socket unread";

        // getReader() returns a reader and arrayBuffer() a promise, so the instanceof test picks
        // the way to read. check() adds up the length as it goes, so the same offsets hold for
        // many chunks and for one buffer. A byte lost or repeated around the pause shifts the
        // pattern and shows as misses, as a wrong total, or as both.
        auto const result = settle(std::string(R"((async () => {
            const r = held;
            let size = 0, wrong = 0;
            const check = (bytes) => {
                for (let i = 0; i < bytes.length; i += 4093) if (bytes[i] !== (size + i) % 251) wrong++;
                size += bytes.length;
            };
            const source = )") + read + R"(;
            if (source instanceof Promise) {
                check(new Uint8Array(await source));
            } else {
                for (;;) {
                    const { value, done } = await source.read();
                    if (done) break;
                    check(value);
                }
            }
            return [size, wrong];
        })())",
            30s);
        // The whole 67108864 bytes, with no sampled byte out of place.
        EXPECT_EQ(result, json::Value::array({ size, 0 })) << read;
    }
}

TEST_F(FetchTest, AbortRejectsWithTheSignalsReason)
{
    // /stall sends no head, so the abort meets a fetch that is still pending. abort() without an
    // argument supplies the default reason, whose name is AbortError.
    auto before = settle(R"((async () => {
        const controller = new AbortController();
        const pending = fetch(base + "/stall", { signal: controller.signal });
        setTimeout(() => controller.abort(), 20);
        try { await pending; return "resolved"; } catch (e) { return e.name; }
    })())");
    EXPECT_EQ(before, "AbortError");

    // Here the response has resolved and one chunk of 11 bytes has been read. The pending body
    // must fail with the very error given to abort(), so its message is compared and not a generic
    // name.
    auto during = settle(R"((async () => {
        const controller = new AbortController();
        const r = await fetch(base + "/trickle", { signal: controller.signal });
        const reader = r.body.getReader();
        const first = await reader.read();
        controller.abort(new Error("stop"));
        try { await reader.read(); return "read"; } catch (e) { return [first.value.length, e.message]; }
    })())");
    EXPECT_EQ(during, json::Value::parse(R"([11, "stop"])"));

    // The same abort against a whole read under way, which does not go through a reader of
    // script's own. The delay gives the read time to start, and the promise must reject with the
    // reason that script gave.
    auto whole = settle(R"((async () => {
        const controller = new AbortController();
        const r = await fetch(base + "/trickle", { signal: controller.signal });
        const pending = r.arrayBuffer();
        setTimeout(() => controller.abort(new Error("stop whole")), 20);
        try { await pending; return "read"; } catch (e) { return e.message; }
    })())");
    EXPECT_EQ(whole, "stop whole");

    // Taken before the fetch, because the tests above already made connections; the count must not
    // move.
    auto const connections = m_server.connections();
    auto early = settle(R"(fetch(base + "/text", { signal: AbortSignal.abort() }).then(() => "resolved", (e) => e.name))");
    EXPECT_EQ(early, "AbortError");
    EXPECT_EQ(m_server.connections(), connections) << "an aborted signal makes no connection";
}

TEST_F(FetchTest, NetworkFailureIsATypeError)
{
    // Binding to port 0 makes the system choose a free port, which getsockname reads back. Once
    // the socket is closed, connecting to that port is refused, and that is the network failure
    // wanted here.
    int const probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(probe); // nothing listens there now
    auto const url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
    // dump() writes the URL as a quoted and escaped literal that can stand in the script. Only the
    // start of the message is compared, since the rest describes the failure.
    auto result = settle("fetch(" + json::Value(url).dump() + ").then(() => 'resolved', (e) => [e.name, e.message.startsWith('Failed to fetch')])");
    EXPECT_EQ(result, json::Value::parse(R"(["TypeError", true])"));
    // A scheme that fetch does not support rejects with the same type as a failed connection.
    EXPECT_EQ(settle("fetch('ftp://example.com/').then(() => 'resolved', (e) => e.name)"), "TypeError");
}

TEST_F(FetchTest, ContextShutdownCancelsTransfers)
{
    ASSERT_TRUE(m_context->evaluate("fetch(base + '/stall');"));
    auto const deadline = std::chrono::steady_clock::now() + 10s;
    // The request must have reached the server before the shutdown. A transfer cancelled before it
    // connected would leave no handler to finish, and the check at the end could not be met.
    while (m_server.requests().empty() && std::chrono::steady_clock::now() < deadline)
        m_runtime->loop().run_for([] { return false; }, 1ms);
    ASSERT_EQ(m_server.requests().size(), 1u);
    // From here on the loop is not turned any more, so the connection has to be closed by the
    // shutdown itself or by what it sets going.
    m_context->shutdown();
    // The stalled request's handler returns only once the client has closed the connection.
    while (m_server.finished() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(m_server.finished(), 1u);
}

// ---- the network guard

TEST_F(FetchTest, WithoutAGuardNothingIsFetched)
{
    // A context of its own, to which no guard was ever given.
    auto bare = m_runtime->create_context({ .name = "unguarded" });
    ASSERT_TRUE(bare);
    // The fixture's helpers work on m_context, so the bare context takes its place. Its globals
    // are its own: fetch has to be installed and the base set again before the script can use
    // them.
    m_context = std::move(*bare);
    ASSERT_TRUE(install_fetch(*m_context));
    set_base(m_server);
    // A refusal carries a code and a detail for script to read, unlike a network failure, which is
    // a plain TypeError.
    auto result = settle("fetch(base + '/text').then(() => 'resolved', (e) => [e.code, e.message, e.data.detail])");
    EXPECT_EQ(result, json::Value::parse(R"(["E_PERMISSION_DENIED", "Permission denied", "network access is denied"])"));
    EXPECT_EQ(m_server.connections(), 0u);
}

TEST_F(FetchTest, APublicOnlyGuardRefusesLoopbackAndAPermissiveOneAllowsIt)
{
    // Takes the place of the fixture's guard in the same context. The server's address is
    // loopback, which this guard does not count as public.
    m_context->set_service<NetworkGuard>(std::make_shared<PublicOnlyGuard>());
    auto refused = settle("fetch(base + '/text').then(() => 'resolved', (e) => [e.code, e.data.bizCode, e.data.detail])");
    EXPECT_EQ(refused, json::Value::parse(R"(["E_PERMISSION_DENIED", 3000, "domain '127.0.0.1' is not allowed by nyapp security policy"])"));
    EXPECT_EQ(m_server.connections(), 0u) << "the guard runs before any connection";

    // Replaced again without a new context, so the guard has to be looked up for each fetch and
    // not remembered from the first.
    m_context->set_service<NetworkGuard>(std::make_shared<PermissiveGuard>());
    EXPECT_EQ(settle("fetch(base + '/text').then((r) => r.text())"), "hello, world");
}

TEST_F(FetchTest, TheGuardChecksEveryRedirectHop)
{
    m_context->set_service<NetworkGuard>(std::make_shared<SingleHostGuard>("127.0.0.1"));
    auto result = settle("fetch(base + '/to-localhost').then(() => 'resolved', (e) => e.data.detail)");
    EXPECT_EQ(result, "domain 'localhost' is not allowed by nyapp security policy");
    // One request means that the redirect was answered but the hop to localhost was not made,
    // although the same server would have served it.
    ASSERT_EQ(m_server.requests().size(), 1u);
    EXPECT_EQ(m_server.requests()[0].target, "/to-localhost");
}

// Admits every URL, for the given addresses only.
class PinningGuard final : public NetworkGuard {
public:
    explicit PinningGuard(std::vector<std::string> addresses)
        : m_addresses(std::move(addresses))
    {
    }
    // No URL is refused here, so whatever fails in the test below fails because of the addresses.
    std::expected<void, ScriptError> check(std::string_view) const override { return {}; }
    // Returns the same list whatever the URL, which lets the test pair a host with an address it
    // does not resolve to.
    std::expected<std::vector<std::string>, ScriptError> admit(std::string_view) const override { return m_addresses; }

private:
    std::vector<std::string> m_addresses;
};

TEST_F(FetchTest, ARequestConnectsOnlyToTheAddressesItsGuardAdmitted)
{
    // A name no resolver knows: the connection goes to the admitted address, not to a lookup.
    m_context->set_service<NetworkGuard>(std::make_shared<PinningGuard>(std::vector<std::string> { "127.0.0.1" }));
    // The .invalid domain is reserved and does not resolve, so a successful fetch proves that the
    // admitted address was used for the connection.
    set_base(m_server, "pinned.invalid");
    EXPECT_EQ(settle("fetch(base + '/text').then((r) => r.text())"), "hello, world");
    ASSERT_EQ(m_server.connections(), 1u);

    // Whatever curl would connect to otherwise is refused, a literal host included.
    m_context->set_service<NetworkGuard>(std::make_shared<PinningGuard>(std::vector<std::string> { "127.0.0.2", "::1" }));
    set_base(m_server);
    EXPECT_EQ(settle("fetch(base + '/text').then(() => 'resolved', (e) => e.name)"), "TypeError");
    EXPECT_EQ(m_server.connections(), 1u);
}

// ---- Headers, Request and Response without the network

TEST_F(NetworkTest, HeadersFollowTheirGuardsAndOrdering)
{
    auto result = settle(R"((() => {
        const h = new Headers([["b", "2"], ["A", " 1 "], ["set-cookie", "x"], ["Set-Cookie", "y"], ["b", "3"]]);
        const request = new Request("http://example.com/", { headers: { Cookie: "c", "Sec-Thing": "1", "X-Ok": "1", "X-HTTP-Method-Override": "TRACE" } });
        const response = new Response("", { headers: { "Set-Cookie": "no", "X-Yes": "1" } });
        const throws = (f) => { try { f(); return "none"; } catch (e) { return e.name; } };
        return {
            entries: [...h],
            keys: [...h.keys()],
            cookies: h.getSetCookie(),
            tag: Object.prototype.toString.call(h.entries()),
            request: [...request.headers],
            response: [...response.headers],
            immutable: throws(() => Response.error().headers.set("x", "1")),
            badName: throws(() => h.append("bad name", "v")),
            badValue: throws(() => h.append("x", "a\nb")),
            notBytes: throws(() => h.append("x", "\u0100")),
            badPair: throws(() => new Headers([["only-one"]])),
        };
    })())");
    // Names come out in lower case and sorted, " 1 " is trimmed, and the two values of "b" are
    // joined although another header stood between them. Set-Cookie values stay separate, because
    // a cookie may contain a comma and could not be split again.
    EXPECT_EQ(result["entries"], json::Value::parse(R"([["a","1"],["b","2, 3"],["set-cookie","x"],["set-cookie","y"]])"));
    EXPECT_EQ(result["keys"], json::Value::parse(R"(["a","b","set-cookie","set-cookie"])"));
    EXPECT_EQ(result["cookies"], json::Value::parse(R"(["x","y"])"));
    EXPECT_EQ(result["tag"], "[object Headers Iterator]");
    // Cookie and the Sec- prefix are refused by name. The override header is refused for its
    // value, since TRACE is a method that a request may not use.
    EXPECT_EQ(result["request"], json::Value::parse(R"([["x-ok","1"]])"));
    // Set-Cookie is dropped without an error. The Content-Type comes from the string body, which
    // implies one even when it is empty.
    EXPECT_EQ(result["response"], json::Value::parse(R"([["content-type","text/plain;charset=UTF-8"],["x-yes","1"]])"));
    for (auto const* key : { "immutable", "badName", "badValue", "notBytes", "badPair" })
        EXPECT_EQ(result[key], "TypeError") << key;
}

TEST_F(NetworkTest, RequestAndResponseValidateTheirInit)
{
    struct Case {
        std::string_view expression, expected;
    };
    // Statuses from 200 to 599 are accepted, so 199 and 600 throw a RangeError. 204 is in range
    // but allows no body, which makes it a TypeError with 'x' and fine with null. Only certain
    // method names are put in upper case: 'post' becomes POST, while 'patch' stays as written. A
    // stream body needs duplex 'half'.
    Case const cases[] = {
        { "new Request('http://x/', { method: 'GET', body: 'b' })", "TypeError" },
        { "new Request('http://x/', { method: 'CONNECT' })", "TypeError" },
        { "new Request('http://x/', { method: 'bad method' })", "TypeError" },
        { "new Request('relative')", "TypeError" },
        { "new Request('http://user:pw@x/')", "TypeError" },
        { "new Request('http://x/', { mode: 'navigate' })", "TypeError" },
        { "new Request('http://x/', { signal: {} })", "TypeError" },
        { "new Request('http://x/', { method: 'POST', body: new ReadableStream() })", "TypeError" },
        { "new Request('http://x/', { method: 'POST', body: new ReadableStream(), duplex: 'half' }).duplex", "half" },
        { "new Request('http://x/', { method: 'patch' }).method", "patch" },
        { "new Request('http://x/', { method: 'post' }).method", "POST" },
        { "new Response('x', { status: 199 })", "RangeError" },
        { "new Response('x', { status: 600 })", "RangeError" },
        { "new Response('x', { status: 204 })", "TypeError" },
        { "new Response(null, { status: 204 }).status", "204" },
        { "new Response('x', { statusText: 'bad\\n' })", "TypeError" },
        { "Response.redirect('http://x/', 200)", "RangeError" },
        { "Response.redirect('http://x/a', 307).headers.get('location')", "http://x/a" },
        { "Response.error().type + ' ' + Response.error().status", "error 0" },
        { "Response.json(undefined)", "TypeError" },
        { "Response.json({ a: 1 }).headers.get('content-type')", "application/json" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.expression);
        // String() brings each result to one form, so the number 204 is compared as "204", and a
        // thrown error gives its name. The same table can then hold values and failures.
        auto const source = "(() => { try { return String(" + std::string(c.expression) + "); } catch (e) { return e.name; } })()";
        EXPECT_EQ(settle(source), c.expected);
    }
}

TEST_F(NetworkTest, BodiesAreReadOnceAndClonesSeeTheSameBytes)
{
    // The clone is made first and read last, so it must have its own access to the bytes after the
    // original is used up. Reading or cloning the original again fails. Building a request from
    // another one moves the body: the input counts as used and the new request has the content.
    // The last pair repeats the clone with a body that begins as a stream.
    auto result = settle(R"((async () => {
        const response = new Response("twice");
        const copy = response.clone();
        const first = await response.text();
        let again;
        try { await response.text(); again = "read"; } catch (e) { again = e.name; }
        let cloneAfter;
        try { response.clone(); cloneAfter = "cloned"; } catch (e) { cloneAfter = e.name; }
        const request = new Request("http://x/", { method: "POST", body: "moved" });
        const taken = new Request(request);
        const streamed = new Response(new Blob(["in a stream"]).stream());
        const streamCopy = streamed.clone();
        return { first, copy: await copy.text(), again, cloneAfter, inputUsed: request.bodyUsed,
            taken: await taken.text(), streamed: await streamed.text(), streamCopy: await streamCopy.text() };
    })())");
    EXPECT_EQ(result["first"], "twice");
    EXPECT_EQ(result["copy"], "twice");
    EXPECT_EQ(result["again"], "TypeError");
    EXPECT_EQ(result["cloneAfter"], "TypeError");
    // The input was not read by script; handing its body to the new request is what used it.
    EXPECT_EQ(result["inputUsed"], true);
    EXPECT_EQ(result["taken"], "moved");
    EXPECT_EQ(result["streamed"], "in a stream");
    EXPECT_EQ(result["streamCopy"], "in a stream");
}

TEST_F(NetworkTest, BodyMixinConvertsEveryWay)
{
    // make() returns a new response each time, because a body can be read once. The form goes
    // through a response and back, so it is written as multipart and parsed again, with the file's
    // name, type and content kept. A response from a plain string has a text type, which
    // formData() cannot parse.
    auto result = settle(R"((async () => {
        const make = () => new Response('{"a":[1,"é"]}', { headers: { "content-type": "application/json" } });
        const blob = await make().blob();
        const buffer = await make().arrayBuffer();
        const bytes = await make().bytes();
        const form = new FormData();
        form.append("name", "x y");
        form.append("upload", new Blob(["file body"], { type: "text/x-a" }), "f.txt");
        const parsed = await new Response(form).formData();
        const file = parsed.get("upload");
        const encoded = await new Response("a=1+2&b=%C3%A9&c", { headers: { "content-type": "application/x-www-form-urlencoded" } }).formData();
        let bad;
        try { await new Response("x").formData(); bad = "parsed"; } catch (e) { bad = e.name; }
        const invalid = await new Response(new Uint8Array([0xEF, 0xBB, 0xBF, 0x61, 0xE2, 0x82, 0x62, 0xFF])).text();
        return {
            json: await make().json(), blob: [blob.type, blob.size], buffer: buffer.byteLength,
            bytes: [bytes.constructor.name, bytes.length],
            form: [parsed.get("name"), file.name, file.type, await file.text()],
            encoded: [...encoded], bad, invalid,
        };
    })())");
    EXPECT_EQ(result["json"], json::Value::parse(R"({"a":[1,"é"]})"));
    // The type comes from the response's header. The size counts bytes: the text has 13
    // characters, and é takes two bytes in UTF-8, which makes 14.
    EXPECT_EQ(result["blob"], json::Value::parse(R"(["application/json", 14])"));
    EXPECT_EQ(result["buffer"], 14);
    EXPECT_EQ(result["bytes"], json::Value::parse(R"(["Uint8Array", 14])"));
    EXPECT_EQ(result["form"], json::Value::parse(R"(["x y", "f.txt", "text/x-a", "file body"])"));
    // "+" becomes a space, the percent escapes are read as UTF-8, and a name without "=" gets an
    // empty value.
    EXPECT_EQ(result["encoded"], json::Value::parse(R"([["a","1 2"],["b","é"],["c",""]])"));
    EXPECT_EQ(result["bad"], "TypeError");
    // EF BB BF is the BOM and 61 is "a". E2 82 begins a sequence of three bytes that 62 breaks
    // off, so the two together give one U+FFFD and the "b" is kept. FF cannot occur in UTF-8 and
    // gives another.
    EXPECT_EQ(result["invalid"], "a\uFFFDb\uFFFD") << "the BOM goes, each ill-formed sequence is one U+FFFD";
}

// Every body init read back through every body method, by a Request and by a Response: what
// comes out, the Content-Type the init implied and whether the body counts as used after.
TEST_F(NetworkTest, BodiesReadBackThroughEveryMethod)
{
    struct Case {
        std::string_view init, method, expected;
    };
    // Views contribute just the bytes they cover: subarray(1, 3) of [1, 104, 105, 2] is "hi".
    // 0x6968 lies in memory as 68 69 on a little-endian machine, so the Uint16Array reads "hi!!".
    // The header keeps "UTF-8" while the type of a Blob is put in lower case. A stream must
    // deliver Uint8Array chunks to be read this way, so a string or a Uint16Array ends in a
    // TypeError. The body counts as used even when the read fails.
    Case const cases[] = {
        { "'héllo'", "text", R"(["text/plain;charset=UTF-8", "héllo", true])" },
        { "'héllo'", "bytes", R"(["text/plain;charset=UTF-8", ["Uint8Array", [104, 195, 169, 108, 108, 111]], true])" },
        { "'héllo'", "blob", R"(["text/plain;charset=UTF-8", ["Blob", "text/plain;charset=utf-8", "héllo"], true])" },
        { "'{\"a\":[1]}'", "json", R"(["text/plain;charset=UTF-8", {"a": [1]}, true])" },
        { "'not json'", "json", R"(["text/plain;charset=UTF-8", "SyntaxError", true])" },
        { "''", "text", R"(["text/plain;charset=UTF-8", "", true])" },
        { "''", "arrayBuffer", R"(["text/plain;charset=UTF-8", ["ArrayBuffer", []], true])" },
        { "new Uint8Array([104, 105]).buffer", "arrayBuffer", R"([null, ["ArrayBuffer", [104, 105]], true])" },
        { "new Uint8Array([104, 105]).buffer", "blob", R"([null, ["Blob", "", "hi"], true])" },
        { "new Uint8Array([1, 104, 105, 2]).subarray(1, 3)", "bytes", R"([null, ["Uint8Array", [104, 105]], true])" },
        { "new Uint16Array([0x6968, 0x2121])", "text", R"([null, "hi!!", true])" },
        { "new DataView(new Uint8Array([1, 104, 105, 2]).buffer, 1, 2)", "text", R"([null, "hi", true])" },
        { "new Float32Array(1)", "arrayBuffer", R"([null, ["ArrayBuffer", [0, 0, 0, 0]], true])" },
        { "new Blob(['blob body'], { type: 'Text/X-Thing' })", "text", R"(["text/x-thing", "blob body", true])" },
        { "new Blob(['blob body'], { type: 'text/x-thing' })", "blob", R"(["text/x-thing", ["Blob", "text/x-thing", "blob body"], true])" },
        { "new Blob([])", "bytes", R"([null, ["Uint8Array", []], true])" },
        { "new URLSearchParams('a=1&b=é')", "text", R"(["application/x-www-form-urlencoded;charset=UTF-8", "a=1&b=%C3%A9", true])" },
        { "new URLSearchParams('a=1&b=é')", "formData", R"(["application/x-www-form-urlencoded;charset=UTF-8", ["FormData", [["a", "1"], ["b", "é"]]], true])" },
        { "(() => { const f = new FormData(); f.append('k', 'v'); f.append('f', new Blob(['x'], { type: 'a/b' }), 'n.txt'); return f; })()", "formData",
            R"(["multipart/form-data", ["FormData", [["k", "v"], ["f", ["File", "n.txt", "a/b", "x"]]]], true])" },
        { "new ReadableStream({ start(c) { c.enqueue(new Uint8Array([104])); c.enqueue(new Uint8Array([105])); c.close(); } })", "text", R"([null, "hi", true])" },
        { "new ReadableStream({ start(c) { c.enqueue(new Uint8Array([104, 105])); c.close(); } })", "arrayBuffer", R"([null, ["ArrayBuffer", [104, 105]], true])" },
        { "new ReadableStream({ start(c) { c.close(); } })", "bytes", R"([null, ["Uint8Array", []], true])" },
        { "new ReadableStream({ start(c) { c.enqueue('text'); c.close(); } })", "text", R"([null, "TypeError", true])" },
        { "new ReadableStream({ start(c) { c.enqueue(new Uint16Array(1)); c.close(); } })", "text", R"([null, "TypeError", true])" },
        { "new ReadableStream({ start(c) { c.error(new RangeError('broken')); } })", "text", R"([null, "RangeError", true])" },
        { "new Blob(['x'])", "formData", R"([null, "TypeError", true])" },
    };
    // The table runs for both classes, which must agree on each row. The request needs POST to
    // have a body, and is given duplex for the rows whose body is a stream.
    for (auto const* kind : { "Request", "Response" }) {
        for (auto const& c : cases) {
            SCOPED_TRACE(std::string(kind) + " " + std::string(c.init) + " ." + std::string(c.method) + "()");
            // show() turns results into plain JSON with the class name in front. File is tested
            // before Blob because a File is also a Blob and would lose its name otherwise. The
            // multipart type is cut before its boundary, which is not known in advance. bodyUsed
            // is also looked at before the read, so a constructor that consumed the body is
            // caught.
            auto const source = std::string("(async () => {") +
                "const show = async (v) => {"
                "  if (v instanceof ArrayBuffer) return ['ArrayBuffer', [...new Uint8Array(v)]];"
                "  if (v instanceof Uint8Array) return ['Uint8Array', [...v]];"
                "  if (v instanceof File) return ['File', v.name, v.type, await v.text()];"
                "  if (v instanceof Blob) return ['Blob', v.type, await v.text()];"
                "  if (v instanceof FormData) { const out = []; for (const [k, x] of v) out.push([k, await show(x)]); return ['FormData', out]; }"
                "  return v; };"
                "const body = " + std::string(c.init) + ";"
                "const r = '" + kind + "' === 'Request' ? new Request('http://x/', { method: 'POST', body, duplex: 'half' }) : new Response(body);"
                "const type = r.headers.get('content-type');"
                "if (r.bodyUsed) return 'used before it was read';"
                "let value; try { value = await show(await r." + std::string(c.method) + "()); } catch (e) { value = e.name; }"
                "return [type && type.startsWith('multipart/form-data; boundary=') ? 'multipart/form-data' : type, value, r.bodyUsed]; })()";
            EXPECT_EQ(settle(source), json::Value::parse(c.expected));
        }
    }
}

// How a body's stream, its use and its locking show, and what a used or locked body refuses.
TEST_F(NetworkTest, BodyStreamsUseAndLocking)
{
    // "script" is the body of an async function in which u is a valid URL, and "expected" is JSON.
    // A string result therefore has quotes of its own, and "TypeError" stands for a script that
    // threw.
    struct Case {
        std::string_view script, expected;
    };
    // Used and locked are separate states. Taking a reader locks the body and leaves bodyUsed
    // false; one read makes it used, and releasing the lock does not undo that. In the byob row
    // the view starts at offset 2 of its buffer and has room for 4, so three bytes come back at
    // byteOffset 2. When a stream body is cloned, the original passes on the chunk objects
    // themselves and the clone gets copies, which is what chunks.includes tells apart.
    Case const cases[] = {
        // A stream body is the stream itself, and the body is used once that stream is.
        { "const s = new ReadableStream(); const r = new Request(u, { method: 'POST', body: s, duplex: 'half' }); return r.body === s;", "true" },
        { "const s = new ReadableStream(); return new Response(s).body === s;", "true" },
        { "const s = new ReadableStream({ start(c) { c.enqueue(new Uint8Array(1)); } }); const r = new Response(s);"
          " await s.getReader().read(); return [r.bodyUsed, await r.text().then(() => 'read', (e) => e.name)];", R"([true, "TypeError"])" },
        { "const s = new ReadableStream(); const r = new Response(s); r.body.pipeTo(new WritableStream()); return [r.bodyUsed, s.locked];", "[true, true]" },
        // A stream that is locked or was read from cannot become a body.
        { "const s = new ReadableStream(); s.getReader(); return new Request(u, { method: 'POST', body: s, duplex: 'half' });", R"("TypeError")" },
        { "const s = new ReadableStream(); s.getReader(); return new Response(s);", R"("TypeError")" },
        { "const s = new ReadableStream({ start(c) { c.enqueue(new Uint8Array(1)); } }); const reader = s.getReader();"
          " await reader.read(); reader.releaseLock(); return new Request(u, { method: 'POST', body: s, duplex: 'half' });", R"("TypeError")" },
        { "const s = new ReadableStream({ start(c) { c.enqueue(new Uint8Array(1)); } }); const reader = s.getReader();"
          " await reader.read(); reader.releaseLock(); return new Response(s);", R"("TypeError")" },
        // A stream body needs half duplex, and GET and HEAD take no body at all.
        { "return new Request(u, { method: 'POST', body: new ReadableStream() });", R"("TypeError")" },
        { "return new Request(u, { method: 'POST', body: new ReadableStream(), duplex: 'full' });", R"("TypeError")" },
        { "return new Request(u, { body: new ReadableStream(), duplex: 'half' });", R"("TypeError")" },
        { "return new Request(u, { method: 'POST', body: new ReadableStream(), duplex: 'half', mode: 'no-cors' });", R"("TypeError")" },
        { "const input = new Request(u, { method: 'POST', body: new ReadableStream(), duplex: 'half' }); return new Request(input, { mode: 'no-cors' });", R"("TypeError")" },
        { "return new Request(u, { method: 'POST', body: 'x', mode: 'no-cors' }).mode;", R"("no-cors")" },
        // Reading the stream yields Uint8Array chunks and uses the body; the methods then refuse it.
        { "const r = new Response(new Blob(['a', 'bc'])); const reader = r.body.getReader(); const kinds = [];"
          " for (;;) { const { value, done } = await reader.read(); if (done) break; kinds.push(value.constructor.name); }"
          " return [kinds.length > 0 && kinds.every((k) => k === 'Uint8Array'), r.bodyUsed, await r.text().then(() => 'read', (e) => e.name)];",
            R"([true, true, "TypeError"])" },
        { "const r = new Request(u, { method: 'POST', body: 'text' }); const { value } = await r.body.getReader().read();"
          " return [value.constructor.name, [...value], r.bodyUsed];", R"(["Uint8Array", [116, 101, 120, 116], true])" },
        // A locked body is not used, yet every method rejects and clone throws.
        { "const r = new Response('x'); r.body.getReader(); return [r.bodyUsed, r.body.locked];", "[false, true]" },
        { "const r = new Response('x'); r.body.getReader(); return r.arrayBuffer();", R"("TypeError")" },
        { "const r = new Request(u, { method: 'POST', body: 'x' }); r.body.getReader(); return r.json();", R"("TypeError")" },
        { "const r = new Request(u, { method: 'POST', body: 'x' }); r.body.getReader(); return r.clone();", R"("TypeError")" },
        { "const r = new Request(u, { method: 'POST', body: 'x' }); r.body.getReader(); return new Request(r);", R"("TypeError")" },
        { "const r = new Request(u, { method: 'POST', body: 'xy' }); await r.body.getReader().read(); return new Request(r);", R"("TypeError")" },
        { "const r = new Request(u, { method: 'POST', body: 'xy' }); const reader = r.body.getReader(); await reader.read(); reader.releaseLock();"
          " return [r.bodyUsed, await r.text().then(() => 'read', (e) => e.name)];", R"([true, "TypeError"])" },
        // A byte stream: read into script's own buffer.
        { "const r = new Response(new Uint8Array([1, 2, 3])); const { value } = await r.body.getReader({ mode: 'byob' }).read(new Uint8Array(new ArrayBuffer(8), 2, 4));"
          " return [value.byteOffset, [...value]];", "[2, [1, 2, 3]]" },
        // A used body.
        { "const r = new Request(u, { method: 'POST', body: 'x' }); await r.text(); return [r.bodyUsed, await r.blob().then(() => 'read', (e) => e.name)];",
            R"([true, "TypeError"])" },
        { "const r = new Response('x'); await r.bytes(); return r.clone();", R"("TypeError")" },
        { "const r = new Response('x'); await r.body.cancel(); return [r.bodyUsed, await r.text().then(() => 'read', (e) => e.name)];",
            R"([true, "TypeError"])" },
        // No body: a null stream that is never used, read as empty as often as asked.
        { "const r = new Response(); return [r.body, await r.text(), await r.text(), r.bodyUsed];", R"([null, "", "", false])" },
        { "const r = new Request(u); return [r.body, (await r.arrayBuffer()).byteLength, r.bodyUsed];", "[null, 0, false]" },
        { "const r = new Response(null, { status: 204 }); return [r.body, await r.text()];", R"([null, ""])" },
        // App code replacing the globals changes neither what a body is nor what its stream is.
        { "const s = new ReadableStream({ start(c) { c.enqueue(new Uint8Array([111, 107])); c.close(); } }); const original = ReadableStream;"
          " globalThis.ReadableStream = function () { throw new Error('replaced'); };"
          " try { const r = new Response(s); const other = new Response('x'); return [await r.text(), other.body.constructor === original]; }"
          " finally { globalThis.ReadableStream = original; }", R"(["ok", true])" },
        // A body read whole has its stream taken, and so has one that a new request took over.
        { "const r = new Response('x'); await r.text(); return [r.body.locked, r.bodyUsed, (() => { try { r.body.getReader(); return 'reader'; } catch (e) { return e.name; } })()];",
            R"([true, true, "TypeError"])" },
        { "const input = new Request(u, { method: 'POST', body: 'x' }); const r = new Request(input); return [input.body.locked, await r.text()];", R"([true, "x"])" },
        // An empty body is a body.
        { "const r = new Response(''); return [r.body instanceof ReadableStream, await r.text(), r.bodyUsed];", R"([true, "", true])" },
        // The implied Content-Type never replaces one that was given.
        { "const r = new Request(u, { method: 'POST', body: new URLSearchParams('a=1'), headers: { 'Content-Type': 'text/x' } });"
          " return [r.headers.get('content-type'), (await r.blob()).type];", R"(["text/x", "text/x"])" },
        { "return new Response(new Blob(['x'], { type: 'image/png' }), { headers: [['Content-Type', 'a/b']] }).headers.get('content-type');", R"("a/b")" },
        // Clones of an unused body see the same bytes, a stream body's too.
        { "const r = new Request(u, { method: 'POST', body: new ReadableStream({ start(c) { c.enqueue(new Uint8Array([104, 105])); c.close(); } }), duplex: 'half' });"
          " const copy = r.clone(); return [await copy.text(), await r.text(), copy.headers === r.headers];", R"(["hi", "hi", false])" },
        { "const chunks = [new Int8Array([-1]), new Float64Array([0.5])]; const r = new Response(new ReadableStream({ start(c) { for (const x of chunks) c.enqueue(x); c.close(); } }));"
          " const copy = r.clone(); const read = async (body) => { const out = []; for (const reader = body.getReader();;) {"
          " const { value, done } = await reader.read(); if (done) return out; out.push([value.constructor.name, value[0], chunks.includes(value)]); } };"
          " return [await read(r.body), await read(copy.body)];",
            R"([[["Int8Array", -1, true], ["Float64Array", 0.5, true]], [["Int8Array", -1, false], ["Float64Array", 0.5, false]]])" },
        { "const r = new Response('seen'); const first = r.body; const copy = r.clone(); return [r.body !== first, first.locked, await copy.text(), r.bodyUsed, await r.text()];",
            R"([true, true, "seen", false, "seen"])" },
        { "const r = new Response('x', { headers: { 'X-A': '1' } }); const copy = r.clone(); return [await r.text(), await copy.text(), copy.headers.get('x-a')];",
            R"(["x", "x", "1"])" },
        // A new request takes its input's body over; a body of its own leaves the input alone.
        { "const input = new Request(u, { method: 'POST', body: 'moved' }); const r = new Request(input); return [input.bodyUsed, await r.text()];",
            R"([true, "moved"])" },
        { "const input = new Request(u, { method: 'POST', body: 'kept' }); const r = new Request(input, { body: 'own' });"
          " return [input.bodyUsed, await r.text(), await input.text()];", R"([false, "own", "kept"])" },
        { "const input = new Request(u, { method: 'POST', body: 'kept' }); try { new Request(input, { method: 'GET' }); } catch { } return input.bodyUsed;", "false" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.script);
        // The inner function runs the row and the outer one catches, so a throw and a rejection
        // both become the error's name. An object that is not an array is turned into a string, so
        // a row that wrongly returns a Request gives a readable mismatch and not an attempt to
        // write it as JSON.
        auto const source = "(async () => { const u = 'http://x/'; try { const out = await (async () => { " + std::string(c.script)
            + " })(); return typeof out === 'object' && out !== null && !Array.isArray(out) ? String(out) : out; } catch (e) { return e.name; } })()";
        EXPECT_EQ(settle(source), json::Value::parse(c.expected));
    }
}

// Blobs and forms are bodies by what they are, and read back as the runtime's own, whatever app
// code did to their globals and methods.
TEST_F(NetworkTest, BodiesIgnoreAppCodesBlobAndFormGlobals)
{
    // The blob and the form are made before the globals are replaced. The forged arrayBuffer would
    // give one byte and the forged iterator a "forged" entry, so either would show in the result.
    // The objects read back are identified by their toString tag, because instanceof would compare
    // them with the replaced classes. The finally block restores everything even after a failure,
    // as the result still has to be passed on by the same context.
    auto result = settle(R"((async () => {
        const saved = { Blob, File, FormData, arrayBuffer: Blob.prototype.arrayBuffer, entries: FormData.prototype.entries,
            iterator: FormData.prototype[Symbol.iterator] };
        const BlobCtor = Blob, FormDataCtor = FormData;
        const blob = new Blob(["blob bytes"], { type: "text/x-a" });
        const form = new FormData();
        form.append("k", "v");
        form.append("f", new Blob(["file bytes"], { type: "text/x-b" }), "f.txt");
        globalThis.Blob = globalThis.File = globalThis.FormData = class { };
        BlobCtor.prototype.arrayBuffer = async () => new ArrayBuffer(1);
        FormDataCtor.prototype.entries = FormDataCtor.prototype[Symbol.iterator] = function* () { yield ["forged", "1"]; };
        try {
            const fromBlob = new Response(blob);
            const fromForm = new Response(form);
            const blobBack = await new Response("back", { headers: { "Content-Type": "text/x-c" } }).blob();
            const formBack = await fromForm.formData();
            return [fromBlob.headers.get("content-type"), await fromBlob.text(), Object.prototype.toString.call(blobBack), blobBack.type,
                Object.prototype.toString.call(formBack), formBack.getAll("k"), formBack.get("f").name, await formBack.get("f").text()];
        } finally {
            Object.assign(globalThis, { Blob: saved.Blob, File: saved.File, FormData: saved.FormData });
            BlobCtor.prototype.arrayBuffer = saved.arrayBuffer;
            FormDataCtor.prototype.entries = saved.entries;
            FormDataCtor.prototype[Symbol.iterator] = saved.iterator;
        }
    })())");
    EXPECT_EQ(result, json::Value::parse(R"(["text/x-a", "blob bytes", "[object Blob]", "text/x-c", "[object FormData]", ["v"], "f.txt", "file bytes"])"));
}

// A body's MIME type is what its Content-Type headers give as the web parses them: the last
// valid one, an earlier charset of the same type kept, commas in quoted strings left alone.
TEST_F(NetworkTest, ABodysMimeTypeIsParsedFromItsContentTypes)
{
    struct Case {
        std::string_view values, blob_type;
    };
    Case const cases[] = {
        { R"(["text/plain;charset=gbk", "text/html"])", "text/html" },
        { R"(["text/html", "text/plain;charset=gbk"])", "text/plain;charset=gbk" },
        { R"(["text/html;charset=gbk", "text/html"])", "text/html;charset=gbk" },
        { R"(["text/html;x=\",text/plain\""])", R"(text/html;x=",text/plain")" },
        { R"(["text/html", "*/*"])", "text/html" },
        { R"(["TEXT/Plain ; Charset=\"UTF-8\" ; q"])", "text/plain;charset=utf-8" },
        { R"(["text/plain;a=\"b c\";a=d"])", R"(text/plain;a="b c")" },
        { R"(["nonsense"])", "" },
        { R"(["text/"])", "" },
        { R"(["*/*"])", "" },
        { "[]", "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.values);
        // The null body implies no Content-Type, so the blob's type comes from the appended
        // headers alone. Each append adds to the same header, which is what makes the parser deal
        // with a list of values.
        auto const source = "(async () => { const headers = new Headers(); for (const v of " + std::string(c.values)
            + ") headers.append('Content-Type', v); return (await new Response(null, { headers }).blob()).type; })()";
        EXPECT_EQ(settle(source), json::Value(c.blob_type));
    }

    // The two types in the first and last calls are the same in opposite order, and the later one
    // decides: the form parses in one and is refused in the other. The quoted boundary contains a
    // ";", at which a plain split of the parameters would cut it. A leading "?" is part of the
    // first name, since a body is not a URL's query.
    auto form = settle(R"((async () => {
        const read = (body, ...types) => {
            const headers = new Headers();
            for (const type of types) headers.append("Content-Type", type);
            return new Request("http://x/", { method: "POST", body, headers }).formData().then((f) => [...f], (e) => e.name);
        };
        return [
            await read("a=1", "text/plain", "application/x-www-form-urlencoded"),
            await read("?a=1&b=%20", "application/x-www-form-urlencoded ; charset=utf-8"),
            await read("--x;y\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--x;y--\r\n", "multipart/form-data; boundary=\"x;y\""),
            await read("a=1", "application/x-www-form-urlencoded", "text/plain"),
        ];
    })())");
    EXPECT_EQ(form, json::Value::parse(R"([[["a", "1"]], [["?a", "1"], ["b", " "]], [["k", "v"]], "TypeError"])"));
}

// This runtime has no base URL to resolve a relative one against: a request for one is refused,
// and the error says why.
TEST_F(NetworkTest, ARelativeUrlIsRefusedForWantOfABase)
{
    // The third URL has a scheme and is simply malformed, so its message must not speak of a
    // missing base. The constructor throws, while fetch turns the same error into a rejection,
    // which is why it is caught through then().
    auto result = settle(R"((async () => {
        const message = (f) => { try { f(); return "constructed"; } catch (e) { return e.name + ": " + e.message; } };
        return [message(() => new Request("relative/path")), message(() => new Request("")), message(() => new Request("http://[bad/")),
            await fetch("/echo").then(() => "fetched", (e) => e.name + ": " + e.message)];
    })())");
    EXPECT_EQ(result, json::Value::parse(R"([
        "TypeError: Failed to construct 'Request': Invalid URL 'relative/path': a relative URL needs a base URL, and this context has none",
        "TypeError: Failed to construct 'Request': Invalid URL '': a relative URL needs a base URL, and this context has none",
        "TypeError: Failed to construct 'Request': Invalid URL 'http://[bad/'",
        "TypeError: Failed to construct 'Request': Invalid URL '/echo': a relative URL needs a base URL, and this context has none"])"));
}

// ---- the transport's back-pressure

class PausingSink final : public http::Sink {
public:
    void on_head(http::ResponseHead) override { }
    bool on_data(std::span<char const> bytes) override
    {
        std::lock_guard lock(mutex);
        // Returning false refuses the bytes, and they are not added to received. The transport has
        // to offer them again after a resume, or the total at the end would fall short.
        if (pause) {
            paused_calls++;
            return false;
        }
        received += bytes.size();
        // The first piece is accepted and the pause starts with the next one, so the test sees a
        // transfer that had begun and then stopped. Once pause_after_first is cleared, this line
        // leaves the sink open.
        pause = pause_after_first;
        return true;
    }
    void on_done(std::optional<std::string> error) override
    {
        std::lock_guard lock(mutex);
        done = true;
        failure = std::move(error);
        // Called with the lock held, after both fields are set, so the waiting test cannot wake up
        // to a half-written result.
        changed.notify_all();
    }
    // Guards the fields below, which the transport's callbacks write while the test reads and
    // changes them.
    std::mutex mutex;
    std::condition_variable changed;
    bool pause_after_first = true;
    bool pause = false;
    std::size_t received = 0;
    std::size_t paused_calls = 0;
    bool done = false;
    std::optional<std::string> failure;
};

TEST(HttpTransport, APausedTransferStopsReadingUntilResumed)
{
    // The size has to exceed what the socket buffers on both sides can take up, or the server
    // would finish writing without having to wait.
    std::size_t constexpr size = 64 * 1024 * 1024;
    LoopbackServer server([&](ServedRequest const&, Reply& reply) {
        std::string const block(1 << 20, 'x');
        reply.head(200, "OK", {}, size);
        for (std::size_t at = 0; at < size; at += block.size())
            if (!reply.write(block))
                return;
    });
    // Shared with the transport, which calls it while the test keeps a reference to look at the
    // counters.
    auto sink = std::make_shared<PausingSink>();
    auto& transport = http::Transport::shared();
    auto const id = transport.start({ .url = server.url("/") }, sink);

    auto const deadline = std::chrono::steady_clock::now() + 20s;
    // No runtime or loop takes part in this test. The transport makes progress by itself, so
    // sleeping between the polls is enough.
    while (!server.stalled() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(server.stalled()) << "the server never had to wait for the client";
    std::size_t held;
    {
        std::lock_guard lock(sink->mutex);
        // Copied under the lock, so that the comparison below can be made without holding it. A
        // transfer that is already done here would have ignored the pause.
        held = sink->received;
        EXPECT_FALSE(sink->done);
    }
    // The limit is 1 MiB out of the 64 on offer. The sink accepts one piece before it refuses, so
    // anything near the limit would mean that it was given more after saying no.
    EXPECT_LT(held, 1u << 20) << "a paused transfer takes no more bytes";

    {
        // Both flags are cleared before the resume. With pause still set, the sink would refuse
        // the bytes again and the transfer would stop with no further resume to come; with
        // pause_after_first set, it would stop one piece later.
        std::lock_guard lock(sink->mutex);
        sink->pause_after_first = false;
        sink->pause = false;
    }
    // Called after the lock is released, so a callback that follows at once can take the mutex.
    transport.resume(id);
    std::unique_lock lock(sink->mutex);
    // The wait releases the mutex while it sleeps, which lets the callbacks run. The predicate is
    // tested first, so a transfer that has already ended is not missed.
    ASSERT_TRUE(sink->changed.wait_until(lock, std::chrono::steady_clock::now() + 20s, [&] { return sink->done; }));
    EXPECT_EQ(sink->failure, std::nullopt);
    // The exact size shows that the refused piece was delivered after the resume, neither lost nor
    // counted twice.
    EXPECT_EQ(sink->received, size);
}

}
}
