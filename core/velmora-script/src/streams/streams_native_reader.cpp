// Native readers of script streams: a default reader that native code holds, and the
// whole-body read built on it.

#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/streams/streams.h>

namespace velmora::script {

using namespace platform_detail;

namespace {

// Holds a script reader without keeping its context alive. An empty `m_reader` means cancelled or
// released, and no method fills it again.
class ScriptStreamReader final : public StreamReader {
public:
    ScriptStreamReader(Context& context, Protected reader)
        : m_context(context.weak_from_this())
        , m_reader(std::move(reader))
    {
    }
    // Dropping the reader gives the stream back; after an explicit release or cancel this finds
    // `m_reader` empty and calls no script.
    ~ScriptStreamReader() override { release(); }

    // The failures found up front call `done` before `read` returns, so a caller must have its own
    // state ready by then.
    void read(std::move_only_function<void(ReadResult)> done) override
    {
        JSContextRef ctx = live_context();
        if (!ctx) {
            done(std::unexpected(ScriptError::context_closed()));
            return;
        }
        if (!m_reader) {
            done(std::unexpected(ScriptError::type_error("This reader has been released")));
            return;
        }
        auto promise = call_internal(ctx, "streams", "read", { m_reader.get() });
        if (!promise) {
            done(std::unexpected(promise.error()));
            return;
        }
        await_value(ctx, *promise, [done = std::move(done)](JSContextRef ctx, std::expected<JSValueRef, ScriptError> chunk) mutable {
            if (!chunk) {
                done(std::unexpected(std::move(chunk).error()));
                return;
            }
            // Undefined marks the end of the stream and becomes an empty optional. A chunk of zero
            // bytes becomes an optional holding an empty string, so the two stay distinct.
            if (JSValueIsUndefined(ctx, *chunk)) {
                done(std::optional<std::string>());
                return;
            }
            auto bytes = view_bytes(ctx, *chunk);
            if (!bytes) {
                done(std::unexpected(bytes.error()));
                return;
            }
            // The bytes are copied here because the view points into memory that belongs to the
            // script's chunk.
            done(std::optional<std::string>(std::string(as_chars(*bytes))));
        });
    }

    // Cancelling also releases, in that order, since the cancel call needs the reader still
    // attached. Script failures are ignored, and the handle is dropped even when the context has
    // closed.
    void cancel(ScriptError reason) override
    {
        JSContextRef ctx = live_context();
        if (ctx && m_reader) {
            (void)call_internal(ctx, "streams", "cancel", { m_reader.get(), make_error(ctx, reason) });
            (void)call_internal(ctx, "streams", "release", { m_reader.get() });
        }
        m_reader.reset();
    }

    void release() override
    {
        JSContextRef ctx = live_context();
        if (ctx && m_reader)
            (void)call_internal(ctx, "streams", "release", { m_reader.get() });
        m_reader.reset();
    }

private:
    // Null when the context is gone or shutting down: `read` reports that as an error, while
    // `cancel` and `release` just skip the script calls.
    JSContextRef live_context() const
    {
        auto context = m_context.lock();
        if (!context || context->is_shutting_down())
            return nullptr;
        return global_context(*context);
    }

    std::weak_ptr<Context> m_context;
    Protected m_reader;
};

// State of one whole-body read, kept alive by the callback of the read in progress. `bytes` never
// grows beyond `limit`.
struct WholeRead {
    std::unique_ptr<StreamReader> reader;
    std::string bytes;
    std::size_t limit = 0;
    std::move_only_function<void(std::expected<std::string, ScriptError>)> done;

    // May run once only, as it moves `done` out. The reader is released before the callback runs,
    // so the callback can already take a new reader on the same stream.
    void finish(std::expected<std::string, ScriptError> result)
    {
        auto callback = std::move(done);
        reader.reset();
        callback(std::move(result));
    }
};

// Each delivered chunk starts the next read, so one read is outstanding at a time and chunks are
// appended in stream order.
void read_next(std::shared_ptr<WholeRead> const& state)
{
    state->reader->read([state](StreamReader::ReadResult chunk) {
        if (!chunk) {
            state->finish(std::unexpected(std::move(chunk).error()));
            return;
        }
        if (!*chunk) {
            state->finish(std::move(state->bytes));
            return;
        }
        // Subtracting cannot wrap, because `bytes` stays within `limit`, whereas adding the sizes
        // could overflow with a huge limit. With a limit of 10 and 8 bytes held, a chunk of 2 fits
        // and one of 3 fails.
        if ((*chunk)->size() > state->limit - state->bytes.size()) {
            auto error = ScriptError::range_error("The stream is larger than the " + std::to_string(state->limit)
                + " bytes that may be read");
            state->reader->cancel(error);
            state->finish(std::unexpected(std::move(error)));
            return;
        }
        state->bytes += **chunk;
        read_next(state);
    });
}

}

std::expected<std::unique_ptr<StreamReader>, ScriptError> get_stream_reader(JSContextRef ctx, JSValueRef stream)
{
    auto* context = context_of(ctx);
    if (!context || context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    JSValueRef reader = VELMORA_TRY(call_internal(ctx, "streams", "acquireReader", { stream }));
    return std::make_unique<ScriptStreamReader>(*context, Protected(ctx, reader));
}

// `done` gets the complete body or an error; bytes collected before a failure are dropped. When no
// reader can be acquired, it is called before this function returns.
void read_stream_bytes(JSContextRef ctx, JSValueRef stream,
    std::move_only_function<void(std::expected<std::string, ScriptError>)> done, std::size_t limit)
{
    auto reader = get_stream_reader(ctx, stream);
    if (!reader) {
        done(std::unexpected(reader.error()));
        return;
    }
    auto state = std::make_shared<WholeRead>();
    state->reader = std::move(*reader);
    state->limit = limit;
    state->done = std::move(done);
    read_next(state);
}

}
