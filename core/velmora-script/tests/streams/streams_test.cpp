/*
 * Exercises the web streams from script and the native functions that make, feed, transform and
 * read them. Script tests mostly run an async function through eval_async, which turns the event
 * loop on the test's thread until the promise settles, and call tick() where reactions already
 * queued must run before state is sampled. Native tests put a stream on the global object with
 * expose so that script can hold the other end, or read a script-made stream from C++. A feed can
 * be used from another thread, but script sees its bytes only when the test's thread turns the
 * loop.
 */
#include "script_fixture.h"

#include <velmora/base/text/strings.h>
#include <velmora/script/streams/streams.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::script::testing {
namespace {

class StreamsTest : public ScriptTest {
protected:
    void SetUp() override
    {
        // Creates m_runtime and m_context, which the install and the tick helper below depend on.
        ScriptTest::SetUp();
        auto installed = install_streams(*m_context);
        ASSERT_TRUE(installed) << installed.error().text();
        // A turn of the loop: every promise reaction that is ready has run afterwards.
        ASSERT_TRUE(m_context->evaluate("globalThis.tick = () => new Promise((resolve) => setTimeout(resolve, 0));"));
    }

    // The settled value of an async expression as JSON, or "error: ..." text.
    json::Value eval_async(std::string_view source)
    {
        // The optional tells "not settled yet" from "settled", and the expected inside it tells a
        // value from a rejection. The loop condition looks only at the outer layer.
        std::optional<std::expected<json::Value, ScriptError>> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> settled) {
            result = std::move(settled);
        });
        // Promise reactions and timers make progress only while the loop turns, so the wait has to
        // drive it. A promise that never settles becomes a "timed out" string after five seconds
        // instead of hanging the test.
        if (!m_runtime->loop().run_for([&] { return result.has_value(); }, 5s))
            return json::Value("error: timed out");
        if (!*result)
            return json::Value("error: " + result->error().text());
        return **result;
    }

    // Makes a native value reachable by name from scripts evaluated later, and as a property of
    // the global object it also stays alive across collections. Using the same name again replaces
    // the earlier value.
    void expose(std::string_view name, JSValueRef value)
    {
        ASSERT_TRUE(set_property(ctx(), JSContextGetGlobalObject(ctx()), name, value));
    }
};

// ---- ReadableStream with a default controller

TEST_F(StreamsTest, PullFillsTheQueueUpToTheHighWaterMark)
{
    // desiredSize is the high water mark less what is queued. start sees 2, the two pulls see 2
    // and 1, and at 0 pulling stops. Reading chunk0 brings it back to 1, so exactly one more pull
    // follows. The first tick is needed because pulling begins only after start has settled, which
    // happens asynchronously.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        let n = 0;
        const stream = new ReadableStream({
            start(c) { log.push("start " + c.desiredSize); },
            pull(c) { log.push("pull " + c.desiredSize); c.enqueue("chunk" + n++); },
        }, { highWaterMark: 2 });
        await tick();
        const before = log.slice();
        const reader = stream.getReader();
        const first = await reader.read();
        await tick();
        return [before, first, log.slice(before.length)];
    })())"),
        json::Value::parse(R"([["start 2", "pull 2", "pull 1"], {"value": "chunk0", "done": false}, ["pull 1"]])"));
}

TEST_F(StreamsTest, SizeStrategyWeighsChunks)
{
    // "abcd" weighs 4, so 10 - 4 leaves 6. null has no length, so size() throws a TypeError;
    // enqueue passes it on and the stream is errored, which makes desiredSize null. A negative
    // weight from the second strategy is a RangeError, caught into the same list.
    EXPECT_EQ(eval_async(R"((async () => {
        let controller;
        new ReadableStream({ start(c) { controller = c; } }, { highWaterMark: 10, size: (chunk) => chunk.length });
        const sizes = [controller.desiredSize];
        controller.enqueue("abcd");
        sizes.push(controller.desiredSize);
        let thrown;
        try { controller.enqueue(null); } catch (e) { thrown = e.name; } // size() throws: the stream errors
        sizes.push(controller.desiredSize);
        const bad = new ReadableStream({ start(c) { controller = c; } }, { size: () => -1 });
        try { controller.enqueue(1); } catch (e) { sizes.push(e.name); }
        return [sizes, thrown];
    })())"),
        json::Value::parse(R"([[10, 6, null, "RangeError"], "TypeError"])"));
}

TEST_F(StreamsTest, ReadsSeeCloseAndErrorInOrder)
{
    // A close waits for the queue: the first read still gets 1 and later reads report done. In the
    // second stream the first read has already taken the queued chunk when error() is called, so
    // it succeeds, while the waiting read, a later read and closed reject with the very same error
    // object. An undefined value disappears from a JSON object, hence the bare done entries.
    EXPECT_EQ(eval_async(R"((async () => {
        const closing = new ReadableStream({ start(c) { c.enqueue(1); c.close(); } }).getReader();
        const a = [await closing.read(), await closing.read(), await closing.read(), await closing.closed];
        const boom = new Error("boom");
        let controller;
        const failing = new ReadableStream({ start(c) { controller = c; c.enqueue(1); } });
        const reader = failing.getReader();
        const pending = [reader.read(), reader.read()];
        controller.error(boom);
        const settled = await Promise.allSettled([...pending, reader.read(), reader.closed]);
        return [a, settled.map((s) => s.status === "fulfilled" ? s.value : s.reason === boom)];
    })())"),
        json::Value::parse(R"([[{"value": 1, "done": false}, {"done": true}, {"done": true}, null],
            [{"value": 1, "done": false}, true, true, true]])"));
}

TEST_F(StreamsTest, CancelReachesTheSourceOnceAndDropsTheQueue)
{
    // cancel() settles only after the promise returned by the source has, so "cancel done" is
    // logged before "undefined", and the source's own result is not passed on. While the stream is
    // locked, stream.cancel() is refused with a TypeError. After the release it succeeds on the
    // already closed stream without calling the source again, so "cancel again" never appears.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        const stream = new ReadableStream({
            start(c) { c.enqueue("queued"); },
            cancel(reason) { log.push("cancel " + reason); return tick().then(() => log.push("cancel done")); },
        });
        const reader = stream.getReader();
        const cancelled = await reader.cancel("why");
        const afterCancel = await reader.read();
        log.push(String(cancelled));
        await stream.cancel("again").catch((e) => log.push(e.name)); // still locked
        reader.releaseLock();
        await stream.cancel("again");
        return [log, afterCancel];
    })())"),
        json::Value::parse(R"([["cancel why", "cancel done", "undefined", "TypeError"], {"done": true}])"));
}

TEST_F(StreamsTest, ReadersLockTheStream)
{
    // Releasing the lock rejects the read still pending, the reader's closed promise and any later
    // read on that reader with TypeError, while the stream itself stays usable by a new reader. A
    // byob reader needs a byte stream, so asking a default stream for one is refused even when it
    // is not locked.
    EXPECT_EQ(eval_async(R"((async () => {
        const stream = new ReadableStream();
        const reader = stream.getReader();
        const results = [stream.locked];
        try { stream.getReader(); } catch (e) { results.push(e.name); }
        try { new ReadableStreamDefaultReader(stream); } catch (e) { results.push(e.name); }
        try { stream.getReader({ mode: "byob" }); } catch (e) { results.push(e.name); }
        const pending = reader.read();
        reader.releaseLock();
        results.push(await pending.catch((e) => e.name), await reader.closed.catch((e) => e.name), stream.locked);
        results.push(await reader.read().catch((e) => e.name));
        const again = stream.getReader();
        results.push(again !== reader, stream.locked);
        try { new ReadableStream().getReader({ mode: "byob" }); } catch (e) { results.push(e.name); }
        try { stream.getReader({ mode: "other" }); } catch (e) { results.push(e.name); }
        return results;
    })())"),
        json::Value::parse(R"([true, "TypeError", "TypeError", "TypeError", "TypeError", "TypeError", false, "TypeError",
            true, true, "TypeError", "TypeError"])"));
}

TEST_F(StreamsTest, ConstructorsReadOptionsInTheWebsOrder)
{
    // The proxies log string keys and answer undefined, so the constructors carry on with their
    // defaults. Strategies are read before the source, sink or transformer, because they are
    // converted as arguments while the first argument is taken as a plain object and read later in
    // the constructor. Within one object the members are read in alphabetical order.
    EXPECT_EQ(eval(R"(
        const log = [];
        const spy = (name) => new Proxy({}, { get(target, key) { if (typeof key === "string") log.push(name + "." + key); return undefined; } });
        new ReadableStream(spy("source"), spy("strategy"));
        new WritableStream(spy("sink"), spy("strategy"));
        new TransformStream(spy("transformer"), spy("writable"), spy("readable"));
        log
    )"),
        json::Value::parse(R"(["strategy.highWaterMark", "strategy.size",
            "source.autoAllocateChunkSize", "source.cancel", "source.pull", "source.start", "source.type",
            "strategy.highWaterMark", "strategy.size", "sink.abort", "sink.close", "sink.start", "sink.type", "sink.write",
            "writable.highWaterMark", "writable.size", "readable.highWaterMark", "readable.size",
            "transformer.cancel", "transformer.flush", "transformer.readableType", "transformer.start",
            "transformer.transform", "transformer.writableType"])"));
}

TEST_F(StreamsTest, ConstructorsRejectBadArguments)
{
    struct Case {
        std::string_view source;
        std::string_view name;
    };
    // The kinds of error differ on purpose. An unknown type for a ReadableStream is a bad enum
    // value and so a TypeError, whereas type on a WritableStream and readableType or writableType
    // on a TransformStream are reserved, and any value there is a RangeError. An exception thrown
    // by start leaves the constructor unchanged. The controllers and the BYOB request exist as
    // classes but cannot be constructed by script, and the locked getter refuses a receiver that
    // is not a stream.
    Case const cases[] = {
        { "new ReadableStream(5)", "TypeError" },
        { "new ReadableStream({ type: 'other' })", "TypeError" },
        { "new ReadableStream({ pull: 5 })", "TypeError" },
        { "new ReadableStream({}, { highWaterMark: -1 })", "RangeError" },
        { "new ReadableStream({}, { highWaterMark: NaN })", "RangeError" },
        { "new ReadableStream({ type: 'bytes' }, { size: () => 1 })", "RangeError" },
        { "new ReadableStream({ type: 'bytes', autoAllocateChunkSize: 0 })", "TypeError" },
        { "new ReadableStream({ start() { throw new SyntaxError('from start') } })", "SyntaxError" },
        { "ReadableStream()", "TypeError" },
        { "new WritableStream({ type: 'bytes' })", "RangeError" },
        { "new WritableStream({ write: 'no' })", "TypeError" },
        { "new TransformStream({ readableType: 'bytes' })", "RangeError" },
        { "new TransformStream({ writableType: 'bytes' })", "RangeError" },
        { "new ReadableStreamDefaultController()", "TypeError" },
        { "new ReadableByteStreamController()", "TypeError" },
        { "new ReadableStreamBYOBRequest()", "TypeError" },
        { "new WritableStreamDefaultController()", "TypeError" },
        { "new TransformStreamDefaultController()", "TypeError" },
        { "new CountQueuingStrategy()", "TypeError" },
        { "new ByteLengthQueuingStrategy({})", "TypeError" },
        { "ReadableStream.from(5)", "TypeError" },
        { "Object.getOwnPropertyDescriptor(ReadableStream.prototype, 'locked').get.call({})", "TypeError" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.source);
        // Evaluated without eval so that the error name can be compared on its own. The rows are
        // plain expressions that declare nothing, so they need no block around them.
        auto result = script::evaluate(ctx(), c.source);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, c.name);
    }
}

TEST_F(StreamsTest, InterfacesLookLikeTheWebs)
{
    // Interface objects are not enumerable on the global object, but their methods are enumerable
    // on the prototype. Scripts can also depend on identity: Symbol.asyncIterator and values are
    // one function, and two CountQueuingStrategy objects share one size function. The length of 1
    // for ByteLengthQueuingStrategy reflects its required argument; the stream constructors have
    // only optional ones.
    EXPECT_EQ(eval(R"(
        const names = ["ReadableStream", "ReadableStreamDefaultReader", "ReadableStreamBYOBReader",
            "ReadableStreamDefaultController", "ReadableByteStreamController", "ReadableStreamBYOBRequest",
            "WritableStream", "WritableStreamDefaultWriter", "WritableStreamDefaultController", "TransformStream",
            "TransformStreamDefaultController", "ByteLengthQueuingStrategy", "CountQueuingStrategy"];
        const tags = names.every((name) => globalThis[name].prototype[Symbol.toStringTag] === name
            && !Object.getOwnPropertyDescriptor(globalThis, name).enumerable);
        const count = new CountQueuingStrategy({ highWaterMark: 4 });
        const bytes = new ByteLengthQueuingStrategy({ highWaterMark: 16 });
        [tags, ReadableStream.length, WritableStream.length, TransformStream.length, ByteLengthQueuingStrategy.length,
         Object.getOwnPropertyDescriptor(ReadableStream.prototype, "getReader").enumerable,
         ReadableStream.prototype[Symbol.asyncIterator] === ReadableStream.prototype.values,
         count.highWaterMark, count.size(), count.size === new CountQueuingStrategy({ highWaterMark: 1 }).size,
         bytes.highWaterMark, bytes.size({ byteLength: 5 }), bytes.size.name, bytes.size.length,
         Object.prototype.toString.call(new ReadableStream().values())]
    )"),
        json::Value::parse(R"([true, 0, 0, 0, 1, true, true, 4, 1, true, 16, 5, "size", 1, "[object ReadableStream AsyncIterator]"])"));
}

// ---- tee, iteration, from

TEST_F(StreamsTest, TeeGivesEachBranchEveryChunkAndCancelsTheSourceWithBothReasons)
{
    // tee() reads through its own reader, so the source stays locked. Cancelling one branch only
    // records its reason; the source is cancelled after the second, with both reasons in branch
    // order. That is why firstCancel is not awaited until two has been cancelled: awaiting it
    // sooner would wait forever. An error in the source reaches both branches.
    EXPECT_EQ(eval_async(R"((async () => {
        let cancelReason;
        const source = new ReadableStream({
            start(c) { c.enqueue("a"); c.enqueue("b"); c.close(); },
        });
        const [left, right] = source.tee();
        const read = async (stream) => { const out = []; for await (const x of stream) out.push(x); return out; };
        const both = await Promise.all([read(left), read(right)]);

        const endless = new ReadableStream({ pull(c) { c.enqueue(1); }, cancel(reason) { cancelReason = reason; } });
        const [one, two] = endless.tee();
        // Cancelling one branch settles only once both are cancelled.
        const firstCancel = one.cancel("first");
        await tick();
        const beforeSecond = cancelReason;
        await two.cancel("second");
        await firstCancel;

        let controller;
        const failing = new ReadableStream({ start(c) { controller = c; } });
        const branches = failing.tee();
        controller.error(new RangeError("fail"));
        const errors = await Promise.all(branches.map((b) => b.getReader().read().catch((e) => e.name)));
        return [both, source.locked, beforeSecond === undefined, cancelReason, errors];
    })())"),
        json::Value::parse(R"([[["a", "b"], ["a", "b"]], true, true, ["first", "second"], ["RangeError", "RangeError"]])"));
}

TEST_F(StreamsTest, AsyncIterationCancelsOnEarlyExitUnlessPrevented)
{
    // Breaking out of the first loop cancels its stream, with undefined as the reason. With
    // preventCancel the loop only gives up the lock, so the log keeps its single entry and the
    // next read still finds data. n is shared by both streams, so the second loop starts at a
    // higher number, and its condition is written to hold whatever that is. The three next() calls
    // made without waiting settle in order, and return() hands back its argument.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        let n = 0;
        const make = () => new ReadableStream({
            pull(c) { c.enqueue(n++); },
            cancel(reason) { log.push("cancel " + reason); },
        });
        const first = make();
        for await (const x of first) { if (x === 2) break; }
        const kept = make();
        for await (const x of kept.values({ preventCancel: true })) { if (x > 4) break; }
        const unlockedAfter = !kept.locked;
        const next = await kept.getReader().read();

        const iterator = new ReadableStream({ start(c) { c.enqueue("x"); c.close(); } })[Symbol.asyncIterator]();
        const steps = await Promise.all([iterator.next(), iterator.next(), iterator.next()]);
        const returned = await iterator.return("r");

        const failing = new ReadableStream({ start(c) { c.error(new TypeError("bad")); } });
        let caught;
        try { for await (const x of failing) { } } catch (e) { caught = e.message; }
        return [log, unlockedAfter, next.done, steps, returned, caught];
    })())"),
        json::Value::parse(R"([["cancel undefined"], true, false,
            [{"value": "x", "done": false}, {"done": true}, {"done": true}], {"value": "r", "done": true}, "bad"])"));
}

TEST_F(StreamsTest, FromTakesIterablesOfEveryKind)
{
    // A promise inside a plain iterable is awaited, a string gives its characters, and another
    // stream is taken through its async iterator. Cancelling calls return() on the generator,
    // which runs its finally block. The read before the cancel matters: return() on a generator
    // that has not started ends it without entering the try.
    EXPECT_EQ(eval_async(R"((async () => {
        const read = async (stream) => { const out = []; for await (const x of stream) out.push(x); return out; };
        const log = [];
        async function* generate() {
            try { yield 1; yield 2; yield 3; } finally { log.push("generator closed"); }
        }
        const fromGenerator = ReadableStream.from(generate());
        const reader = fromGenerator.getReader();
        const first = await reader.read();
        await reader.cancel("stop");
        return [await read(ReadableStream.from([1, Promise.resolve(2), 3])), await read(ReadableStream.from("ab")),
            await read(ReadableStream.from(new ReadableStream({ start(c) { c.enqueue("s"); c.close(); } }))),
            first.value, log];
    })())"),
        json::Value::parse(R"([[1, 2, 3], ["a", "b"], ["s"], 1, ["generator closed"]])"));
}

// ---- WritableStream

TEST_F(StreamsTest, WritesRunOneAtATimeUnderBackPressure)
{
    // A chunk counts against the high water mark until its write has finished, so two writes take
    // desiredSize from 2 to 0 although only "a" has reached the sink. ready is fetched after the
    // writes because back-pressure replaces it with a new pending promise. The first finishWrite()
    // ends "a"; the sink then receives "b" and stores a new resolver, so the second call ends "b".
    // close runs after that, and a late write is rejected.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        let finishWrite;
        const stream = new WritableStream({
            write(chunk) { log.push("write " + chunk); return new Promise((resolve) => { finishWrite = resolve; }); },
            close() { log.push("close"); },
        }, { highWaterMark: 2 });
        const writer = stream.getWriter();
        await tick();
        const sizes = [writer.desiredSize];
        const writes = [writer.write("a"), writer.write("b")];
        sizes.push(writer.desiredSize);
        let ready = false;
        writer.ready.then(() => { ready = true; });
        await tick();
        const readyWhileFull = ready;
        finishWrite();
        await tick();
        const readyAfterOne = ready;
        const closing = writer.close();
        finishWrite();
        await Promise.all([...writes, closing]);
        return [log, sizes, readyWhileFull, readyAfterOne, await writer.closed, writer.desiredSize,
            await writer.write("late").catch((e) => e.name)];
    })())"),
        json::Value::parse(R"([["write a", "write b", "close"], [2, 0], false, true, null, 0, "TypeError"])"));
}

TEST_F(StreamsTest, AbortSignalsTheSinkAndRejectsPendingWrites)
{
    // Only "a" has reached the sink; "b" is still queued and is rejected without being written.
    // The signal fires before the sink's abort is called, because abort waits for the write in
    // progress. This sink ends that write only when the signal tells it to, so with the steps the
    // other way round nothing would settle. The catch handlers are attached at once, before the
    // abort causes the rejections.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        const stream = new WritableStream({
            write(chunk, c) {
                log.push("write " + chunk);
                return new Promise((_, reject) => c.signal.addEventListener("abort", () => reject(c.signal.reason)));
            },
            abort(reason) { log.push("abort " + reason); },
        });
        const writer = stream.getWriter();
        await tick();
        const writes = [writer.write("a"), writer.write("b")].map((p) => p.catch((e) => "rejected " + e));
        const aborted = await writer.abort("why");
        return [log, await Promise.all(writes), aborted, await writer.closed.catch((e) => "closed " + e),
            await writer.ready.catch((e) => "ready " + e)];
    })())"),
        json::Value::parse(R"([["write a", "abort why"], ["rejected why", "rejected why"], null, "closed why", "ready why"])"));
}

TEST_F(StreamsTest, AbortWithoutAReasonLeavesTheSignalsReasonUndefined)
{
    // AbortController.abort() without an argument would supply an AbortError, but a stream passes
    // its missing reason on as undefined. The comparison is made in script since JSON would turn
    // undefined into null, and without awaiting, since the signal is aborted before abort()
    // returns.
    EXPECT_EQ(eval_async(R"((async () => {
        let controller;
        const stream = new WritableStream({ start(c) { controller = c; } });
        await tick();
        stream.getWriter().abort();
        return [controller.signal.aborted, controller.signal.reason === undefined];
    })())"),
        json::Value::parse("[true, true]"));
}

TEST_F(StreamsTest, SinkFailuresErrorTheStream)
{
    // The error thrown for chunk 2 also rejects the queued write of 3, which never reaches the
    // sink. Closing the errored stream then gives a TypeError of its own instead of repeating the
    // RangeError. In the second half, closed carries the error set in start, while a second
    // getWriter() and an abort() on the locked stream fail with TypeError because of the lock.
    EXPECT_EQ(eval_async(R"((async () => {
        const failing = new WritableStream({ write(chunk) { if (chunk === 2) throw new RangeError("no 2"); } });
        const writer = failing.getWriter();
        const results = await Promise.allSettled([writer.write(1), writer.write(2), writer.write(3)]);
        const closeResult = await writer.close().catch((e) => e.name);
        const controllerError = new WritableStream({ start(c) { c.error(new URIError("start")); } });
        const other = controllerError.getWriter();
        const lockedTwice = (() => { try { controllerError.getWriter(); } catch (e) { return e.name; } })();
        return [results.map((r) => r.status === "fulfilled" ? "ok" : r.reason.name), closeResult,
            await other.closed.catch((e) => e.name), lockedTwice, await controllerError.abort().catch((e) => e.name)];
    })())"),
        json::Value::parse(R"([["ok", "RangeError", "RangeError"], "TypeError", "URIError", "TypeError", "TypeError"])"));
}

// ---- TransformStream

TEST_F(StreamsTest, TransformMapsChunksAndFlushes)
{
    // One chunk may produce several, and flush runs after the last of them but before the readable
    // side closes, so "end" comes out last. The writes are not awaited: they wait for the reader,
    // and awaiting them before the loop starts would hang. Without a transformer, chunks pass
    // through unchanged.
    EXPECT_EQ(eval_async(R"((async () => {
        const upper = new TransformStream({
            transform(chunk, c) { c.enqueue(chunk.toUpperCase()); c.enqueue("!"); },
            flush(c) { c.enqueue("end"); },
        });
        const writer = upper.writable.getWriter();
        writer.write("a");
        writer.write("b");
        writer.close();
        const out = [];
        for await (const x of upper.readable) out.push(x);
        const identity = new TransformStream();
        const w = identity.writable.getWriter();
        w.write(1);
        const r = identity.readable.getReader();
        return [out, (await r.read()).value];
    })())"),
        json::Value::parse(R"([["A", "!", "B", "!", "end"], 1])"));
}

TEST_F(StreamsTest, TransformWritesWaitForTheReader)
{
    // The readable side of a TransformStream has a high water mark of 0 by default, so a write
    // stays pending until somebody reads, even with nothing else queued. The read lifts the
    // back-pressure, the chunk goes through, and by the next tick the write has settled.
    EXPECT_EQ(eval_async(R"((async () => {
        const transform = new TransformStream();
        const writer = transform.writable.getWriter();
        let written = false;
        writer.write("a").then(() => { written = true; });
        await tick();
        const before = written;
        const reader = transform.readable.getReader();
        const chunk = await reader.read();
        await tick();
        return [before, chunk.value, written];
    })())"),
        json::Value::parse(R"([false, "a", true])"));
}

TEST_F(StreamsTest, TransformErrorsAndTerminationReachBothSides)
{
    // terminate() lets the chunk already queued be read, then ends the readable side normally,
    // while the writable side fails with a TypeError. A transform that throws gives both sides the
    // same error. Cancelling the readable side calls the transformer's cancel and errors the
    // writable side with the reason itself, here the string "stop".
    EXPECT_EQ(eval_async(R"((async () => {
        const failing = new TransformStream({ transform() { throw new RangeError("bad chunk"); } });
        const writer = failing.writable.getWriter();
        const reader = failing.readable.getReader();
        // The write waits for a read (the readable side starts with back-pressure).
        const [write, read] = await Promise.all([writer.write("x").catch((e) => e.name), reader.read().catch((e) => e.name)]);

        const ending = new TransformStream({ transform(chunk, c) { c.enqueue(chunk); c.terminate(); } });
        const w = ending.writable.getWriter();
        const r = ending.readable.getReader();
        w.write("last");
        const afterTerminate = [await r.read(), await r.read(), await w.closed.catch((e) => e.name)];

        const log = [];
        const cancelled = new TransformStream({ cancel(reason) { log.push("cancel " + reason); } });
        await cancelled.readable.cancel("stop");
        const writerAfterCancel = cancelled.writable.getWriter();
        return [write, read, afterTerminate, log, await writerAfterCancel.closed.catch((e) => e)];
    })())"),
        json::Value::parse(R"(["RangeError", "RangeError", [{"value": "last", "done": false}, {"done": true}, "TypeError"],
            ["cancel stop"], "stop"])"));
}

// ---- piping

TEST_F(StreamsTest, PipeToCarriesChunksAndClose)
{
    // The end of the source closes the sink unless preventClose is set, and in either case the
    // pipe gives up its locks. That is why getWriter() works on keepOpen and 5 follows 4 with no
    // "closed" between them, and why source.locked is false.
    EXPECT_EQ(eval_async(R"((async () => {
        const written = [];
        const sink = () => new WritableStream({ write(c) { written.push(c); }, close() { written.push("closed"); } });
        const source = ReadableStream.from([1, 2, 3]);
        await source.pipeTo(sink());
        const keepOpen = sink();
        await ReadableStream.from([4]).pipeTo(keepOpen, { preventClose: true });
        const writer = keepOpen.getWriter();
        await writer.write(5);
        const piped = ReadableStream.from(["x", "y"]).pipeThrough(new TransformStream({
            transform(chunk, c) { c.enqueue(chunk + chunk); },
        }));
        const out = [];
        for await (const x of piped) out.push(x);
        return [written, source.locked, out];
    })())"),
        json::Value::parse(R"([[1, 2, 3, "closed", 4, 5], false, ["xx", "yy"]])"));
}

TEST_F(StreamsTest, PipeToPropagatesErrorsBothWays)
{
    // The failing source delivers 1 and 2, then its error aborts the sink; in the other direction
    // a failing write cancels the source with the sink's error. pipeTo reports bad arguments and
    // locked streams by rejecting its promise, but pipeThrough has no promise to return and throws
    // at once.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        let n = 0;
        const failingSource = new ReadableStream({
            pull(c) { if (n < 2) c.enqueue(++n); else c.error(new Error("source broke")); },
        });
        const sink = new WritableStream({ write(c) { log.push("write " + c); }, abort(r) { log.push("abort " + r.message); } });
        const forward = await failingSource.pipeTo(sink).catch((e) => e.message);

        const source = new ReadableStream({ pull(c) { c.enqueue("chunk"); }, cancel(r) { log.push("cancel " + r.message); } });
        const failingSink = new WritableStream({ write() { throw new Error("sink broke"); } });
        const backward = await source.pipeTo(failingSink).catch((e) => e.message);

        const lockedSource = new ReadableStream();
        lockedSource.getReader();
        const locked = await lockedSource.pipeTo(new WritableStream()).catch((e) => e.name);
        const notWritable = await new ReadableStream().pipeTo({}).catch((e) => e.name);
        let throwsSync;
        try { lockedSource.pipeThrough(new TransformStream()); } catch (e) { throwsSync = e.name; }
        return [forward, backward, log, locked, notWritable, throwsSync];
    })())"),
        json::Value::parse(R"(["source broke", "sink broke", ["write 1", "write 2", "abort source broke", "cancel sink broke"],
            "TypeError", "TypeError", "TypeError"])"));
}

TEST_F(StreamsTest, PipeToStopsOnAbortSignal)
{
    // The signal fires during the write of chunk 1, so two writes are logged and then only the
    // shutdown. The order of abort and cancel is not part of the check, so that part of the log is
    // sorted. With a signal already aborted nothing is written, preventAbort leaves the sink
    // alone, and the pipe rejects with the signal's own reason, "now". An object that is not an
    // AbortSignal is refused with TypeError.
    EXPECT_EQ(eval_async(R"((async () => {
        const log = [];
        const controller = new AbortController();
        let n = 0;
        const source = new ReadableStream({
            pull(c) { c.enqueue(n++); },
            cancel(r) { log.push("cancel " + r.name); },
        });
        const sink = new WritableStream({
            write(chunk) { log.push("write " + chunk); if (chunk === 1) controller.abort(); },
            abort(r) { log.push("abort " + r.name); },
        });
        const result = await source.pipeTo(sink, { signal: controller.signal }).catch((e) => e.name);

        const early = [];
        const already = await new ReadableStream({ cancel(r) { early.push("cancel " + r); } })
            .pipeTo(new WritableStream({ abort(r) { early.push("abort " + r); } }), { signal: AbortSignal.abort("now"), preventAbort: true })
            .catch((e) => e);
        const badSignal = await new ReadableStream().pipeTo(new WritableStream(), { signal: {} }).catch((e) => e.name);
        return [result, log.slice(0, 2), log.slice(2).sort(), source.locked, sink.locked, already, early, badSignal];
    })())"),
        json::Value::parse(R"(["AbortError", ["write 0", "write 1"], ["abort AbortError", "cancel AbortError"], false, false,
            "now", ["cancel now"], "TypeError"])"));
}

// ---- byte streams

TEST_F(StreamsTest, ByobReadsFillTheCallersBuffer)
{
    // Each pull supplies one byte, equal to the pull count. The first read is content with 1 byte;
    // the second asks for at least 4 and so takes pulls 2 to 5, with view covering what is still
    // to be filled each time. Reading moves the caller's memory: buffer drops to length 0 and the
    // result sits on a new 4-byte one. The invalid reads are rejected before any pull, so the
    // count stays at 5. A min above the view's length is a RangeError, a min of 0 a TypeError.
    EXPECT_EQ(eval_async(R"((async () => {
        let pulls = 0;
        const stream = new ReadableStream({
            type: "bytes",
            pull(c) {
                pulls++;
                const view = c.byobRequest.view;
                view[0] = pulls;
                c.byobRequest.respond(1);
            },
        });
        const reader = stream.getReader({ mode: "byob" });
        const buffer = new ArrayBuffer(4);
        const one = await reader.read(new Uint8Array(buffer));
        const detachedView = new Uint8Array(2);
        detachedView.buffer.transfer();
        const full = await reader.read(new Uint8Array(4), { min: 4 });
        const errors = [
            await reader.read(new Uint8Array(0)).catch((e) => e.name),
            await reader.read(new Uint8Array(2), { min: 3 }).catch((e) => e.name),
            await reader.read(new Uint8Array(2), { min: 0 }).catch((e) => e.name),
            await reader.read(buffer).catch((e) => e.name),
            await reader.read(detachedView).catch((e) => e.name),
        ];
        return [buffer.byteLength, one.value.buffer.byteLength, [...one.value], [...full.value], pulls, errors];
    })())"),
        json::Value::parse(R"([0, 4, [1], [2, 3, 4, 5], 5, ["TypeError", "RangeError", "TypeError", "TypeError", "TypeError"]])"));
}

TEST_F(StreamsTest, ByteStreamsKeepElementsWhole)
{
    // Three bytes hold one whole 16-bit element, 1 + 2 * 256 = 513 in little-endian order, and
    // byte 3 stays in the queue. The 4 that follows completes 3 + 4 * 256 = 1027. A stream that
    // closes with only half an element for the read rejects it with TypeError instead of returning
    // part of one. Enqueuing transfers the chunk's buffer, so the producer's view is detached.
    EXPECT_EQ(eval_async(R"((async () => {
        let controller;
        const stream = new ReadableStream({ type: "bytes", start(c) { controller = c; } });
        const reader = stream.getReader({ mode: "byob" });
        const chunk = new Uint8Array([1, 2, 3]);
        controller.enqueue(chunk);
        const detached = chunk.buffer.detached;
        const first = await reader.read(new Uint16Array(2));
        const second = reader.read(new Uint16Array(2));
        controller.enqueue(new Uint8Array([4]));
        const next = await second;

        const partial = new ReadableStream({ type: "bytes", start(c) { c.enqueue(new Uint8Array([9])); c.close(); } });
        const failed = await partial.getReader({ mode: "byob" }).read(new Uint16Array(1)).catch((e) => e.name);
        return [detached, [...first.value], first.value.constructor.name, [...next.value], failed];
    })())"),
        json::Value::parse(R"([true, [513], "Uint16Array", [1027], "TypeError"])"));
}

TEST_F(StreamsTest, ByteStreamsServeDefaultReadersAndNewViews)
{
    // With autoAllocateChunkSize even a default reader is served through a byobRequest, and its
    // result is a 1-byte view on the 8-byte buffer. respondWithNewView takes a shorter view that
    // starts at the same offset of the same buffer. close() alone does not settle a waiting byob
    // read: respond(0) does, and it hands the caller's 4-byte buffer back under an empty view.
    // After a cancel the buffer is not returned and the result has no value.
    EXPECT_EQ(eval_async(R"((async () => {
        const allocated = new ReadableStream({
            type: "bytes",
            autoAllocateChunkSize: 8,
            pull(c) { const request = c.byobRequest; request.view[0] = 7; request.respond(1); },
        });
        const a = await allocated.getReader().read();

        const newView = new ReadableStream({
            type: "bytes",
            pull(c) {
                const view = c.byobRequest.view;
                const part = new Uint8Array(view.buffer, view.byteOffset, 2);
                part.set([5, 6]);
                c.byobRequest.respondWithNewView(part);
            },
        });
        const b = await newView.getReader({ mode: "byob" }).read(new Uint8Array(3));

        let controller;
        const closing = new ReadableStream({ type: "bytes", start(c) { controller = c; } });
        const reader = closing.getReader({ mode: "byob" });
        const pending = reader.read(new Uint8Array(4));
        controller.close();
        controller.byobRequest.respond(0);
        const closed = await pending;

        const cancelled = new ReadableStream({ type: "bytes" }).getReader({ mode: "byob" });
        const waiting = cancelled.read(new Uint8Array(1));
        await cancelled.cancel();
        return [[...a.value], a.value.buffer.byteLength, [...b.value], closed.done, closed.value.byteLength,
            closed.value.buffer.byteLength, await waiting];
    })())"),
        json::Value::parse(R"([[7], 8, [5, 6], true, 0, 4, {"done": true}])"));
}

TEST_F(StreamsTest, ByteStreamCloseRefusesARequestWhoseBufferWasDetached)
{
    // Passing the request's view to another read moves its buffer away while the request is still
    // open, and close() must then throw. pull can use reader although it is declared further down,
    // because a byte stream has a high water mark of 0 by default and does not pull before the
    // first read. The initial text tells a pull that never ran from either outcome.
    EXPECT_EQ(eval_async(R"((async () => {
        let outcome = "not pulled";
        const stream = new ReadableStream({
            type: "bytes",
            pull(c) {
                reader.read(c.byobRequest.view); // transfers the request's buffer away
                try { c.close(); outcome = "closed"; } catch (e) { outcome = e.constructor.name; }
            },
        });
        const reader = stream.getReader({ mode: "byob" });
        reader.read(new Uint8Array(4));
        await tick();
        return outcome;
    })())"),
        json::Value("TypeError"));
}

// The getter on Object.prototype runs whenever a promise is resolved with an ordinary result
// object, and notes whether a request is still open at that moment. One enqueue of four bytes
// satisfies both two-byte reads: during must be 0, and the lookups made later must find
// byobRequest null. The patch is removed before the reads are awaited, so it does not stay behind
// for later code.
TEST_F(StreamsTest, ByobReadsSettleAfterEnqueueReturns)
{
    // Resolving a read looks up `then` on the result, which app code may have patched: that
    // must not run inside enqueue(), while pull-into descriptors are being filled.
    EXPECT_EQ(eval_async(R"((async () => {
        let controller;
        const stream = new ReadableStream({ type: "bytes", start(c) { controller = c; } });
        const reader = stream.getReader({ mode: "byob" });
        const first = reader.read(new Uint8Array(2));
        const second = reader.read(new Uint8Array(2));
        const seen = [];
        Object.defineProperty(Object.prototype, "then", {
            get() { seen.push(controller.byobRequest === null); return undefined; },
            configurable: true,
        });
        try {
            controller.enqueue(new Uint8Array([1, 2, 3, 4]));
            const during = seen.length;
            await tick();
            return [during, seen.every((x) => x), seen.length > 0];
        } finally {
            delete Object.prototype.then;
            await first;
            await second;
        }
    })())"),
        json::Value::parse("[0, true, true]"));
}

TEST_F(StreamsTest, ByteStreamTeeClonesChunks)
{
    // The branches must not share memory: after 99 is written into the left chunk, the right one
    // still starts with 1. They are byte streams themselves, so a byob reader works on them. A
    // read into 8 bytes returns as soon as the 3 available ones are there, and the next read
    // reports the end.
    EXPECT_EQ(eval_async(R"((async () => {
        const source = new ReadableStream({
            type: "bytes",
            start(c) { c.enqueue(new Uint8Array([1, 2, 3])); c.close(); },
        });
        const [left, right] = source.tee();
        const l = await left.getReader().read();
        l.value[0] = 99;
        const byob = right.getReader({ mode: "byob" });
        const r = await byob.read(new Uint8Array(8));
        const end = await byob.read(new Uint8Array(1));
        return [[...l.value], [...r.value], end.done];
    })())"),
        json::Value::parse(R"([[99, 2, 3], [1, 2, 3], true])"));
}

// ---- native side

TEST_F(StreamsTest, NativeProducerFeedsFromAnotherThread)
{
    // Gives two ends of one stream: the script object, used on this thread, and the feed, which
    // native code may call from elsewhere.
    auto made = make_byte_stream(ctx(), {});
    ASSERT_TRUE(made) << made.error().text();
    expose("nativeStream", made->stream);
    // The async function runs up to its first wait for a chunk and then gives control back. It
    // goes on only when the loop turns in run_until_true, which watches finished.
    ASSERT_TRUE(m_context->evaluate(R"(
        globalThis.received = [];
        globalThis.finished = false;
        (async () => {
            for await (const chunk of nativeStream) received.push(String.fromCharCode(...chunk));
            finished = true;
        })();
    )"));
    // The lambda keeps its own copy of the feed and uses nothing else of the runtime, so no script
    // value is touched off the test's thread.
    std::thread producer([feed = made->feed] {
        for (int i = 0; i < 50; ++i)
            EXPECT_TRUE(feed->enqueue("chunk" + std::to_string(i) + ";"));
        // An empty chunk is accepted but must add nothing to the text that arrives.
        EXPECT_TRUE(feed->enqueue(""));
        EXPECT_TRUE(feed->close());
        // The refusal is known on the producer's side at once; the loop has not turned since
        // close(), as the test's thread is waiting in join().
        EXPECT_FALSE(feed->enqueue("late"));
    });
    // Joining before the loop runs means that everything is queued by the time script reads. The
    // producer therefore must not block on a consumer, or the test would never get past this
    // point.
    producer.join();
    ASSERT_TRUE(run_until_true("finished"));
    // The text is compared as a whole, so how the bytes are divided into chunks on the way does
    // not matter, only their order and completeness.
    auto const text = eval("received.join('')");
    std::string expected;
    for (int i = 0; i < 50; ++i)
        expected += "chunk" + std::to_string(i) + ";";
    EXPECT_EQ(text, expected);
}

TEST_F(StreamsTest, NativeProducerIsPulledByDemand)
{
    // The pull callback needs the feed, but the feed exists only once make_byte_stream has
    // returned. The callback captures this slot instead, which is filled right after the call and
    // before anything reads from the stream.
    auto feed_slot = std::make_shared<std::shared_ptr<ByteStreamFeed>>();
    auto pulls = std::make_shared<int>(0);
    auto made = make_byte_stream(ctx(), { .pull = [feed_slot, pulls] {
        // The first three pulls supply "aa", "bb" and "cc", and the fourth closes the stream.
        ++*pulls;
        if (*pulls <= 3)
            (*feed_slot)->enqueue(std::string(2, static_cast<char>('a' + *pulls - 1)));
        else
            (*feed_slot)->close();
    } });
    ASSERT_TRUE(made);
    *feed_slot = made->feed;
    expose("pulledStream", made->stream);
    m_runtime->loop().run_until_idle();
    EXPECT_EQ(*pulls, 0); // nothing asked for bytes yet
    // The one-byte read takes half of "aa", and the next read is served the other "a" from the
    // queue without a pull. "bb" and "cc" take one pull each and the last read triggers the
    // closing one, which makes 4.
    EXPECT_EQ(eval_async(R"((async () => {
        const reader = pulledStream.getReader({ mode: "byob" });
        const first = await reader.read(new Uint8Array(1));
        const rest = [];
        for (;;) {
            const { value, done } = await reader.read(new Uint8Array(10));
            if (done) break;
            rest.push(String.fromCharCode(...value));
        }
        return [String.fromCharCode(...first.value), rest];
    })())"),
        json::Value::parse(R"(["a", ["a", "bb", "cc"]])"));
    EXPECT_EQ(*pulls, 4);
}

TEST_F(StreamsTest, NativeProducerLearnsOfCancelAndBackPressure)
{
    // Shared with the callback, so the text is still there to check after the stream has been
    // cancelled. It stays empty if cancel is never reported.
    auto reason = std::make_shared<std::optional<std::string>>();
    auto made = make_byte_stream(ctx(), {
        .cancel = [reason](ScriptError const& error) { *reason = error.text(); },
        .high_water_mark = 10,
    });
    ASSERT_TRUE(made);
    auto feed = made->feed;
    // Demand is the high water mark less the queued bytes, and it changes as soon as enqueue
    // returns: 10, then 10 - 4 = 6 after "1234". A cancelled stream has no demand at all, which is
    // nullopt and not 0.
    EXPECT_EQ(feed->desired_size(), 10);
    EXPECT_TRUE(feed->enqueue("1234"));
    EXPECT_EQ(feed->desired_size(), 6);
    expose("cancelledStream", made->stream);
    EXPECT_EQ(eval_async("cancelledStream.cancel(new RangeError('enough')).then(() => 'cancelled')"), "cancelled");
    EXPECT_EQ(*reason, "RangeError: enough");
    EXPECT_TRUE(feed->cancelled());
    EXPECT_FALSE(feed->enqueue("more"));
    EXPECT_EQ(feed->desired_size(), std::nullopt);

    auto failing = make_byte_stream(ctx(), {});
    ASSERT_TRUE(failing);
    expose("failingStream", failing->stream);
    // error() throws away what is still queued, so the first read rejects with the error and never
    // sees these bytes.
    EXPECT_TRUE(failing->feed->enqueue("dropped"));
    EXPECT_TRUE(failing->feed->error(ScriptError::type_error("network gone")));
    EXPECT_EQ(eval_async("failingStream.getReader().read().catch((e) => e.name + ': ' + e.message)"), "TypeError: network gone");
}

TEST_F(StreamsTest, NativeFeedOutlivingTheContextIsHarmless)
{
    auto made = make_byte_stream(ctx(), {});
    ASSERT_TRUE(made);
    auto feed = made->feed;
    // The feed is still held while its context goes away. From here on it must answer false, on
    // any thread, instead of reaching for the stream.
    m_context->shutdown();
    std::thread producer([feed] { EXPECT_FALSE(feed->enqueue("after")); });
    producer.join();
    // Runs whatever the refused enqueue may have left on the loop, which must cope with the
    // context having been shut down.
    m_runtime->loop().run_until_idle();
    EXPECT_FALSE(feed->enqueue("again"));
    EXPECT_FALSE(feed->close());
}

TEST_F(StreamsTest, NativeReaderReadsChunksOfBytes)
{
    // The first three chunks are different kinds of bytes: a Uint8Array with "hi", a DataView
    // showing only the middle byte "!" of its buffer, and a bare ArrayBuffer with "?". The string
    // at the end is not bytes and must make the read fail.
    auto stream = script::evaluate(ctx(), R"(
        globalThis.log = [];
        globalThis.source = new ReadableStream({
            start(c) {
                c.enqueue(new Uint8Array([104, 105]));
                c.enqueue(new DataView(new Uint8Array([0, 33, 0]).buffer, 1, 1));
                c.enqueue(new Uint8Array([63]).buffer);
                c.enqueue("not bytes");
            },
            cancel(reason) { log.push(reason.name); },
        });
        source
    )");
    ASSERT_TRUE(stream);
    auto reader = get_stream_reader(ctx(), *stream);
    ASSERT_TRUE(reader) << reader.error().text();
    // The native reader takes the same lock as a script reader would, so a second one is refused
    // with TypeError.
    EXPECT_EQ(readable_stream_info(ctx(), *stream)->locked, true);
    auto second = get_stream_reader(ctx(), *stream);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().name, "TypeError");

    std::vector<std::string> chunks;
    std::optional<ScriptError> failure;
    bool finished = false;
    // Asks for the next chunk from inside the callback of the previous read, so only one read is
    // open at a time. The function refers to itself and to the locals by reference, so they have
    // to stay in place until finished is set.
    std::function<void()> next = [&] {
        (*reader)->read([&](StreamReader::ReadResult result) {
            // A result has three outcomes: an error, a value that is empty at the end of the
            // stream, or a string of bytes. Both of the first two end the chain.
            if (!result) {
                failure = result.error();
                finished = true;
            } else if (!*result) {
                finished = true;
            } else {
                chunks.push_back(**result);
                next();
            }
        });
    };
    next();
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return finished; }, 5s));
    EXPECT_EQ(chunks, (std::vector<std::string> { "hi", "!", "?" }));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->name, "TypeError");
    // Meeting a chunk that is not bytes also cancels the source, with the same kind of error, so
    // the producer learns that nobody will read on.
    EXPECT_EQ(eval("log"), json::Value::parse(R"(["TypeError"])"));
    // Destroying the reader releases the lock, but disturbed stays true because the stream has
    // been read from. For a value that is not a stream, as with null below, there is no info at
    // all.
    reader->reset();
    EXPECT_EQ(readable_stream_info(ctx(), *stream)->locked, false);
    EXPECT_EQ(readable_stream_info(ctx(), *stream)->disturbed, true);
    EXPECT_FALSE(readable_stream_info(ctx(), JSValueMakeNull(ctx())));
}

TEST_F(StreamsTest, ReadStreamBytesCollectsOrStopsAtTheLimit)
{
    // Held through a shared pointer because the callback runs later from the loop and may outlive
    // the call to read that made it.
    struct Outcome {
        std::optional<std::expected<std::string, ScriptError>> value;
    };
    auto read = [&](std::string_view source, std::size_t limit) {
        auto stream = script::evaluate(ctx(), source);
        EXPECT_TRUE(stream);
        auto outcome = std::make_shared<Outcome>();
        read_stream_bytes(ctx(), *stream, [outcome](std::expected<std::string, ScriptError> bytes) { outcome->value = std::move(bytes); },
            limit);
        EXPECT_TRUE(m_runtime->loop().run_for([&] { return outcome->value.has_value(); }, 5s));
        // The fallback stands in for a read that did not finish in time, so callers can inspect
        // the result either way.
        return outcome->value.value_or(std::unexpected(ScriptError::error("no result")));
    };
    auto whole = read("ReadableStream.from([new Uint8Array([97, 98]), new Uint8Array([99])])", SIZE_MAX);
    ASSERT_TRUE(whole);
    EXPECT_EQ(*whole, "abc");

    // This source never ends, so only the limit can stop the read. Chunks of 4 bytes give 4, then
    // 8, then 12, which is over 10: the result is a RangeError, and the source is cancelled with
    // it.
    auto limited = read("globalThis.cancelled = []; new ReadableStream({ pull(c) { c.enqueue(new Uint8Array(4)); }, "
                        "cancel(r) { cancelled.push(r.name); } })",
        10);
    ASSERT_FALSE(limited);
    EXPECT_EQ(limited.error().name, "RangeError");
    EXPECT_EQ(eval("cancelled"), json::Value::parse(R"(["RangeError"])"));

    // An error of the stream itself comes through with its own name and message, unlike the limit,
    // which makes a new one.
    auto failed = read("new ReadableStream({ start(c) { c.error(new URIError('bad body')); } })", SIZE_MAX);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "URIError: bad body");

    // Even a value that is not a stream is reported through the callback, so callers have one
    // place to handle errors.
    auto not_a_stream = read("({})", SIZE_MAX);
    ASSERT_FALSE(not_a_stream);
    EXPECT_EQ(not_a_stream.error().name, "TypeError");
}

TEST_F(StreamsTest, NativeTransformRunsOnEveryChunk)
{
    // The two callbacks work on plain bytes and never see script values. An error they return
    // takes the place of a thrown exception.
    auto transform = make_byte_transform_stream(ctx(), {
        .transform = [](std::string_view chunk) -> std::expected<std::string, ScriptError> {
            if (chunk == "fail")
                return std::unexpected(ScriptError::range_error("cannot transform"));
            // The chunk is only a view of bytes owned elsewhere, so the result is built in a
            // string of its own.
            std::string out(chunk);
            for (auto& ch : out)
                ch = base::to_ascii_upper(ch);
            return out;
        },
        .flush = [] { return std::expected<std::string, ScriptError>("."); },
    });
    ASSERT_TRUE(transform) << transform.error().text();
    expose("upper", *transform);
    // The empty chunk goes through the transform but puts nothing on the readable side, so "AB" is
    // followed directly by "C". The "." from flush arrives last, when the end of the source closes
    // the writable side.
    EXPECT_EQ(eval_async(R"((async () => {
        const bytes = (text) => new Uint8Array([...text].map((c) => c.charCodeAt(0)));
        const out = [];
        const piped = ReadableStream.from([bytes("ab"), bytes(""), bytes("c")]).pipeThrough(upper);
        for await (const chunk of piped) out.push(String.fromCharCode(...chunk) + ":" + chunk.constructor.name);
        return out;
    })())"),
        json::Value::parse(R"(["AB:Uint8Array", "C:Uint8Array", ".:Uint8Array"])"));

    struct Case {
        std::string_view chunk;
        json::Value expected;
    };
    // The transform here always returns a RangeError, so a TypeError in the first row shows that
    // the string was refused before the callback was reached. In both rows the write and the read
    // must fail with the same error.
    Case const cases[] = {
        { "'text'", json::Value::parse(R"(["TypeError", "TypeError"])") },
        { "new Uint8Array([102])", json::Value::parse(R"(["RangeError", "RangeError"])") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.chunk);
        // Made anew for each row, because a transform stream that has failed stays errored.
        auto failing = make_byte_transform_stream(ctx(), {
            .transform = [](std::string_view) -> std::expected<std::string, ScriptError> {
                return std::unexpected(ScriptError::range_error("cannot transform"));
            },
        });
        ASSERT_TRUE(failing);
        expose("failing", *failing);
        // The write and the read are started together: the write waits until the readable side is
        // asked for data, so awaiting it first would hang.
        EXPECT_EQ(eval_async("Promise.all([failing.writable.getWriter().write(" + std::string(c.chunk)
                + ").catch((e) => e.name), failing.readable.getReader().read().catch((e) => e.name)])"),
            c.expected);
    }
}

}
}
