#pragma once

// Web streams (ReadableStream with default and byte controllers, readers including BYOB,
// WritableStream, TransformStream, the queuing strategies) and the native side of them: byte
// streams fed by native producers, native readers of script streams and byte transforms run by
// native code. Network bodies, compression and file readers are built on these.
//
// Bytes travel as std::string (any byte values, not text). Unless a member says otherwise,
// everything here runs on the thread of the runtime that owns the context.

#include <velmora/script/engine/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The engine's handle types, declared here so that this header needs no engine header.
typedef struct OpaqueJSContext const* JSContextRef;
typedef struct OpaqueJSValue const* JSValueRef;
typedef struct OpaqueJSValue* JSObjectRef;

namespace velmora::script {

class Context;

// Defines ReadableStream, ReadableStreamDefaultReader, ReadableStreamBYOBReader,
// ReadableStreamDefaultController, ReadableByteStreamController, ReadableStreamBYOBRequest,
// WritableStream, WritableStreamDefaultWriter, WritableStreamDefaultController,
// TransformStream, TransformStreamDefaultController, ByteLengthQueuingStrategy and
// CountQueuingStrategy.
std::expected<void, ScriptError> install_streams(Context& context);

// Whether the value is a ReadableStream of this context, and its lock state. A disturbed
// stream has been read from or cancelled (a body that was used).
struct ReadableStreamInfo {
    bool locked = false;
    bool disturbed = false;
};
std::optional<ReadableStreamInfo> readable_stream_info(JSContextRef ctx, JSValueRef value);

// ---- streams fed by native code

// The producer's end of a byte stream made by `make_byte_stream`. Calls from one producer
// thread keep their order. The stream lives until it is closed, errored or cancelled, or the
// context shuts down; dropping the feed does not close it.
class ByteStreamFeed {
public:
    virtual ~ByteStreamFeed() = default;
    // Any thread. Queues a chunk (empty chunks are skipped); false once the stream takes no
    // more chunks (closed, errored, cancelled, or its context is gone).
    virtual bool enqueue(std::string bytes) = 0;
    // Any thread. Ends the stream after the queued chunks have been read.
    virtual bool close() = 0;
    // Any thread. Errors the stream: queued chunks are dropped, and reads fail with the error.
    virtual bool error(ScriptError reason) = 0;
    // Any thread. Whether the consumer cancelled the stream (the producer may stop).
    virtual bool cancelled() const = 0;
    // Runtime thread. Bytes the stream still takes before its high-water mark; zero or less
    // asks the producer to wait for the next pull. None once the stream is closed or errored.
    virtual std::optional<double> desired_size() const = 0;
};

struct ByteStreamOptions {
    // Runtime thread. The stream wants more bytes. It asks again only once the producer has
    // answered this request with an enqueue, a close or an error. Optional: a producer that
    // pushes on its own needs none (and watches `desired_size` for back-pressure).
    std::move_only_function<void()> pull;
    // Runtime thread, at most once: the consumer cancelled the stream with this reason.
    std::move_only_function<void(ScriptError const& reason)> cancel;
    // Bytes queued before the stream stops pulling.
    double high_water_mark = 0;
};

struct NativeByteStream {
    JSObjectRef stream; // the ReadableStream (type "bytes", so BYOB readers work)
    std::shared_ptr<ByteStreamFeed> feed;
};
std::expected<NativeByteStream, ScriptError> make_byte_stream(JSContextRef ctx, ByteStreamOptions options);

// ---- native readers of script streams

// A reader that native code holds on a ReadableStream: the stream is locked to it until it is
// released, cancelled or destroyed (destroying releases). Chunks must be ArrayBuffers or views
// of one; any other chunk fails the read with a TypeError and cancels the stream. Destroy it on
// the runtime thread.
class StreamReader {
public:
    // Bytes of the next chunk, none at the end of the stream, or the stream's error.
    using ReadResult = std::expected<std::optional<std::string>, ScriptError>;

    virtual ~StreamReader() = default;
    // One read at a time: `done` runs from the microtask queue (possibly before this returns)
    // and is dropped uncalled when the context shuts down first. A reader that was released or
    // cancelled, or whose context is closed, fails the read at once.
    virtual void read(std::move_only_function<void(ReadResult)> done) = 0;
    // Cancels the stream with the reason (as a script error) and releases it.
    virtual void cancel(ScriptError reason) = 0;
    virtual void release() = 0;
};

// Locks the stream to a new native reader; a TypeError when the value is no ReadableStream
// or is locked already.
std::expected<std::unique_ptr<StreamReader>, ScriptError> get_stream_reader(JSContextRef ctx, JSValueRef stream);

// Reads the whole stream and hands over its bytes, or the first error. At most `limit` bytes
// are taken: past it the stream is cancelled and the read fails with a RangeError. A value
// that is no ReadableStream, or a locked one, fails before this returns; `done` is dropped
// uncalled when the context shuts down first.
void read_stream_bytes(JSContextRef ctx, JSValueRef stream,
    std::move_only_function<void(std::expected<std::string, ScriptError>)> done,
    std::size_t limit = SIZE_MAX);

// ---- transforms run by native code

// A TransformStream whose writable side takes ArrayBuffers and views (anything else errors
// the stream with a TypeError) and whose readable side gives Uint8Arrays. Both callbacks run
// on the runtime thread; an empty result enqueues nothing, an error errors both sides.
struct ByteTransformOptions {
    std::move_only_function<std::expected<std::string, ScriptError>(std::string_view chunk)> transform;
    // At the end of the writable side; optional.
    std::move_only_function<std::expected<std::string, ScriptError>()> flush;
};
std::expected<JSObjectRef, ScriptError> make_byte_transform_stream(JSContextRef ctx, ByteTransformOptions options);

}
