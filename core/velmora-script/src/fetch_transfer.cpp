// Transfers as script sees them: `start` checks the network guard and begins one HTTP exchange,
// the head arrives as a promise, and the body is pulled chunk by chunk with `read`. The network
// thread stops reading from the socket while a transfer has a window of bytes that script has
// not taken yet, so a large body that script reads slowly is never held in memory whole.

#include "fetch_native.h"
#include "http_transport.h"
#include "runtime_impl.h"

#include <velmora/script/context.h>
#include <velmora/script/event_loop.h>
#include <velmora/script/fetch.h>
#include <velmora/script/modules.h>

#include <nlohmann/json.hpp>

#include <deque>
#include <mutex>
#include <optional>

namespace velmora::script {

namespace {

// Changes only the pointer type: nothing is checked or converted, so the value has to be an object
// already.
JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

// Ties three places together: define_transport_host defines the class under this name,
// start_transfer makes instances of it, and transfer_of accepts no other object.
constexpr std::string_view TRANSFER_CLASS = "FetchTransfer";
// Bytes a transfer may hold that script has not read yet; past it the socket is not read.
constexpr std::size_t WINDOW = 1024 * 1024;

// Shared between the network thread and the runtime thread.
struct Flow {
    // Guards the fields below, which both threads touch. It is held for short copies and counter
    // updates and let go before any call to the transport or the event loop.
    std::mutex mutex;
    std::string pending;        // received, not yet handed to the runtime thread
    // Covers the bytes in `pending` and also those already moved to `chunks`: take_pending leaves
    // it alone and release_window lowers it, so a slow reader keeps the window full even when
    // `pending` is empty.
    std::size_t buffered = 0;   // received and not yet read by script
    // Set by on_data when it refuses bytes and cleared by release_window, which then resumes the
    // transport.
    bool paused = false;
    // True while a task that will empty `pending` is queued, so a burst of blocks costs one task
    // instead of one each.
    bool drain_posted = false;
};

// Runtime thread only.
struct TransferState {
    // Weak, so that a transfer does not keep its context alive; on_loop locks it for each task and
    // drops the task when that fails.
    std::weak_ptr<Context> context;
    http::Transport::Id id = 0;
    // Shared with the sink, not held by value: the network thread may still call on_data after
    // this state is gone and needs a live mutex to lock.
    std::shared_ptr<Flow> flow = std::make_shared<Flow>();
    // Emptied when the promise is settled or dropped; on_head and on_done test it, so the promise
    // is settled at most once.
    std::optional<Deferred> head;
    std::optional<Deferred> read;
    // A read of the whole body: chunks go straight into `whole`, so that a body read at once
    // is held in one buffer rather than in chunks the collector frees much later.
    std::optional<Deferred> read_all;
    std::string whole;
    std::deque<std::string> chunks;
    // Set by on_done or by cancel. Chunks may still be queued while it is true, so the readers
    // look at `chunks` first.
    bool done = false;
    bool cancelled = false;
    // Filled by on_done when the exchange failed; if it is still empty after on_done, the body
    // ended normally.
    std::optional<std::string> error;

    // Stops the transfer, or drops what it left unread when it had already ended.
    void cancel()
    {
        if (cancelled)
            return;
        // Set before the promises are rejected: a second call returns at once, and take_pending
        // throws away bytes that arrive later.
        cancelled = true;
        if (!done)
            http::Transport::shared().cancel(id);
        // Makes a late on_done return before it records an error, and keeps the destructor of
        // TransferObject from cancelling the same id again.
        done = true;
        chunks.clear();
        if (head)
            head->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        if (read)
            read->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        if (read_all)
            read_all->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        head.reset();
        read.reset();
        read_all.reset();
        whole.clear();
    }
};

// Cancels the context's transfers when it shuts down, so that no socket outlives its script.
class TransferRegistry final : public ContextService {
public:
    // Weak, so that the registry does not keep a transfer alive whose script object has been
    // collected.
    std::vector<std::weak_ptr<TransferState>> transfers;

    void add(std::shared_ptr<TransferState> const& state)
    {
        // Prunes on each add; otherwise a long-lived context would gather one dead entry for each
        // finished fetch.
        std::erase_if(transfers, [](auto const& weak) { return weak.expired(); });
        transfers.push_back(state);
    }
    void on_context_shutdown(Context&) override
    {
        for (auto& weak : transfers) {
            if (auto state = weak.lock()) {
                // The promises are dropped before cancel(), which would otherwise reject them in a
                // context that is shutting down.
                state->head.reset();
                state->read.reset();
                state->read_all.reset();
                state->cancel();
            }
        }
        transfers.clear();
    }
};

// The script object of a transfer; when script drops it unread, the transfer stops.
class TransferObject final : public NativeObject {
public:
    explicit TransferObject(std::shared_ptr<TransferState> state)
        : state(std::move(state))
    {
    }
    // The registry and the sink hold the state weakly, so this object is its lasting owner. Once
    // it is gone, later sink tasks find no state and do nothing, so the exchange has to be stopped
    // here. After a normal end or a cancel `done` is already true and the transport is left alone.
    ~TransferObject() override
    {
        if (!state->done)
            http::Transport::shared().cancel(state->id);
    }
    std::shared_ptr<TransferState> state;
};

// A detail of "timed out" gives "Failed to fetch: timed out"; an empty one gives the bare message
// without a colon.
ScriptError network_error(std::string const& detail)
{
    return ScriptError::type_error(detail.empty() ? "Failed to fetch" : "Failed to fetch: " + detail);
}

// Thrown by start_transfer when the context has no NetworkGuard service: without a guard, network
// access is denied, not left open.
ScriptError no_guard_error()
{
    auto error = ScriptError::with_code("E_PERMISSION_DENIED", "Permission denied");
    error.data = std::make_shared<json::Value const>(json::Value { { "bizCode", 3000 }, { "detail", "network access is denied" } });
    return error;
}

// Script has taken these bytes: they leave the window, and a paused transfer may go on.
void release_window(TransferState& state, std::size_t size)
{
    // The choice is made under the lock but resume() is called after it: a transport that answered
    // with on_data at once would block on the same mutex.
    bool resume = false;
    {
        std::lock_guard lock(state.flow->mutex);
        // The min keeps the unsigned counter from wrapping below zero.
        state.flow->buffered -= std::min(state.flow->buffered, size);
        // With a window of 1,048,576 bytes, a paused transfer goes on once 524,288 or fewer are
        // unread. The gap between the two marks avoids a pause and a resume around each small
        // read.
        if (state.flow->paused && state.flow->buffered <= WINDOW / 2) {
            state.flow->paused = false;
            resume = true;
        }
    }
    if (resume)
        http::Transport::shared().resume(state.id);
}

// Runs after each drain and once more at the end, but settles the promise only when the transfer
// is done. Bytes leave the window as soon as they are gathered here, so a body larger than the
// window does not stall a whole read.
void settle_read_all(TransferState& state, JSContextRef ctx)
{
    while (!state.chunks.empty()) {
        std::string chunk = std::move(state.chunks.front());
        state.chunks.pop_front();
        std::size_t const size = chunk.size();
        // An empty `whole` without enough room takes over the chunk's buffer, which saves a copy.
        // If read_whole_transfer reserved 300,000 bytes and the first chunk has 64,000, the chunk
        // is appended instead and the reservation is kept.
        if (state.whole.empty() && state.whole.capacity() < size)
            state.whole = std::move(chunk);
        else
            state.whole.append(chunk);
        release_window(state, size);
    }
    if (!state.done)
        return;
    auto deferred = std::move(*state.read_all);
    // The slot is emptied before the promise is settled, so that script reached by settling finds
    // no read pending.
    state.read_all.reset();
    // A failure rejects the whole read even when part of the body arrived; settle_read, by
    // contrast, first hands out the chunks it has.
    if (state.error) {
        deferred.reject(network_error(*state.error));
        return;
    }
    auto array = fetch_detail::make_uint8_array(ctx, std::move(state.whole));
    // A moved-from string has an unspecified value, so it is emptied explicitly.
    state.whole = {};
    if (array)
        deferred.resolve(*array);
    else
        deferred.reject(array.error());
}

// Hands the next chunk to a waiting read, or the end, or the failure.
void settle_read(TransferState& state, JSContextRef ctx)
{
    // A whole read comes first, since it takes all the queued chunks.
    if (state.read_all)
        return settle_read_all(state, ctx);
    if (!state.read)
        return;
    if (!state.chunks.empty()) {
        std::string chunk = std::move(state.chunks.front());
        state.chunks.pop_front();
        // Has to come before the move below, after which the chunk's size can no longer be relied
        // on.
        release_window(state, chunk.size());
        auto array = fetch_detail::make_uint8_array(ctx, std::move(chunk));
        auto read = std::move(*state.read);
        state.read.reset();
        if (array)
            read.resolve(*array);
        else
            read.reject(array.error());
        return;
    }
    // No bytes and no end yet: `read` stays set, and the next on_data or on_done task comes back
    // here.
    if (!state.done)
        return;
    auto read = std::move(*state.read);
    state.read.reset();
    // Reached only with `chunks` empty, so bytes received before a failure are delivered ahead of
    // the error. Later reads get the same answer again, null or the error.
    if (state.error)
        read.reject(network_error(*state.error));
    else
        read.resolve(JSValueMakeNull(ctx));
}

// Turns everything gathered since the last drain into one chunk: three blocks of 16 KB that arrive
// before the task runs become a single chunk of 48 KB.
void take_pending(TransferState& state)
{
    std::string taken;
    {
        std::lock_guard lock(state.flow->mutex);
        taken.swap(state.flow->pending);
        // Cleared under the same lock as the swap. A block appended afterwards then posts a new
        // task; cleared later, that block could lie in `pending` with no task to fetch it.
        state.flow->drain_posted = false;
    }
    // An empty drain, common when on_done follows an earlier one, adds no chunk; otherwise a read
    // would resolve with a zero-length array.
    if (!taken.empty() && !state.cancelled)
        state.chunks.push_back(std::move(taken));
}

// Header names and values are byte strings: each code unit of the script string is one byte,
// as the web's isomorphic encoding has it (not UTF-8).
std::expected<std::string, ScriptError> byte_string(JSContextRef ctx, JSValueRef value)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(ctx, value, &exception);
    if (exception || !string)
        return std::unexpected(error_from_exception(ctx, exception ? exception : JSValueMakeUndefined(ctx)));
    std::size_t const length = JSStringGetLength(string);
    JSChar const* units = JSStringGetCharactersPtr(string);
    std::string bytes(length, '\0');
    bool valid = true;
    for (std::size_t i = 0; i < length; ++i) {
        // The loop runs on after a bad unit so that the string is released in one place. U+00E9
        // becomes the byte 0xE9, while U+20AC is above 0xFF and makes the whole value invalid.
        valid = valid && units[i] <= 0xFF;
        bytes[i] = static_cast<char>(units[i] & 0xFF);
    }
    // `units` points into this string, so it is released only after the loop.
    JSStringRelease(string);
    if (!valid)
        return std::unexpected(ScriptError::type_error("Value is not a valid ByteString."));
    return bytes;
}

// The inverse of byte_string. The cast through unsigned char matters where char is signed: the
// byte 0xE9 would otherwise widen to 0xFFE9 instead of 0x00E9.
JSValueRef make_byte_string(JSContextRef ctx, std::string_view bytes)
{
    std::u16string units(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    JSStringRef string = JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), units.size());
    JSValueRef value = JSValueMakeString(ctx, string);
    JSStringRelease(string);
    return value;
}

// Carries the transport's callbacks from the network thread to the runtime thread. It touches only
// `m_flow` directly and reaches TransferState through on_loop.
class TransferSink final : public http::Sink {
public:
    TransferSink(std::shared_ptr<EventLoop> loop, std::weak_ptr<TransferState> state, std::shared_ptr<Flow> flow)
        : m_loop(std::move(loop))
        , m_state(std::move(state))
        , m_flow(std::move(flow))
    {
    }

    void on_head(http::ResponseHead head) override
    {
        on_loop([head = std::move(head)](TransferState& state, JSContextRef ctx) mutable {
            // A cancel may have settled the promise while this task was waiting.
            if (!state.head)
                return;
            JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
            (void)set_property(ctx, object, "status", JSValueMakeNumber(ctx, static_cast<double>(head.status)));
            (void)set_property(ctx, object, "statusText", make_byte_string(ctx, head.status_text));
            std::vector<JSValueRef> pairs;
            // Headers go over as a list of pairs, so that repeated names such as Set-Cookie stay
            // separate and in order.
            for (auto const& [name, value] : head.headers) {
                JSValueRef pair[] = { make_byte_string(ctx, name), make_byte_string(ctx, value) };
                pairs.push_back(JSObjectMakeArray(ctx, 2, pair, nullptr));
            }
            (void)set_property(ctx, object, "headers", JSObjectMakeArray(ctx, pairs.size(), pairs.data(), nullptr));
            auto deferred = std::move(*state.head);
            state.head.reset();
            deferred.resolve(object);
        });
    }

    bool on_data(std::span<char const> bytes) override
    {
        bool post = false;
        {
            std::lock_guard lock(m_flow->mutex);
            // Tests the count before this block is added, so the window can be passed by one
            // block: at 1,048,575 bytes a block of 16,384 is still taken, giving 1,064,959, and
            // the next one is refused without being stored.
            if (m_flow->buffered >= WINDOW) {
                m_flow->paused = true;
                return false;
            }
            m_flow->pending.append(bytes.data(), bytes.size());
            m_flow->buffered += bytes.size();
            // Only the block that finds no drain queued asks for one; the posting itself waits
            // until the lock is released.
            if (!m_flow->drain_posted)
                post = m_flow->drain_posted = true;
        }
        if (post) {
            on_loop([](TransferState& state, JSContextRef ctx) {
                take_pending(state);
                settle_read(state, ctx);
            });
        }
        return true;
    }

    void on_done(std::optional<std::string> error) override
    {
        on_loop([error = std::move(error)](TransferState& state, JSContextRef ctx) mutable {
            // Collects the last bytes before `done` is set, so that settle_read cannot report the
            // end ahead of them.
            take_pending(state);
            if (state.done)
                return;
            state.done = true;
            state.error = std::move(error);
            // The exchange ended before a head was delivered, so the head promise is rejected;
            // without an error text it gets the plain "Failed to fetch".
            if (state.head) {
                auto head = std::move(*state.head);
                state.head.reset();
                head.reject(network_error(state.error.value_or("")));
            }
            settle_read(state, ctx);
        });
    }

private:
    // Drops the work when the transfer's script object is gone or the context is shutting down.
    // The locked pointers keep both alive while the work runs.
    template<typename Work>
    void on_loop(Work work)
    {
        m_loop->post([weak = m_state, work = std::move(work)]() mutable {
            auto state = weak.lock();
            if (!state)
                return;
            auto context = state->context.lock();
            if (!context || context->is_shutting_down())
                return;
            work(*state, global_context(*context));
        });
    }

    std::shared_ptr<EventLoop> m_loop;
    std::weak_ptr<TransferState> m_state;
    std::shared_ptr<Flow> m_flow;
};

// Keeps the order script gave; one malformed pair fails the whole list, so no request goes out
// with some headers missing.
std::expected<http::HeaderList, ScriptError> header_list(JSContextRef ctx, JSValueRef value)
{
    http::HeaderList list;
    auto length = get_property(ctx, as_object(value), "length");
    if (!length)
        return std::unexpected(length.error());
    auto const count = static_cast<unsigned>(JSValueToNumber(ctx, *length, nullptr));
    for (unsigned i = 0; i < count; ++i) {
        JSValueRef pair = JSObjectGetPropertyAtIndex(ctx, as_object(value), i, nullptr);
        if (!JSValueIsObject(ctx, pair))
            return std::unexpected(ScriptError::type_error("bad header pair"));
        auto name = byte_string(ctx, JSObjectGetPropertyAtIndex(ctx, as_object(pair), 0, nullptr));
        auto text = byte_string(ctx, JSObjectGetPropertyAtIndex(ctx, as_object(pair), 1, nullptr));
        if (!name || !text)
            return std::unexpected(ScriptError::type_error("bad header pair"));
        list.emplace_back(std::move(*name), std::move(*text));
    }
    return list;
}

// start(method, url, [[name, value], ...], body | null) -> [transfer, head promise]. Throws the
// guard's error when the URL may not be fetched.
std::expected<JSValueRef, ScriptError> start_transfer(CallArgs const& call)
{
    if (!call.context)
        return std::unexpected(ScriptError::error("not a context of this runtime"));
    auto method = to_string(call.ctx, call.arg(0));
    auto url = to_string(call.ctx, call.arg(1));
    if (!method || !url)
        return std::unexpected(ScriptError::type_error("bad request"));
    // The guard is asked before a promise or request exists, so a refused URL makes `start` throw
    // instead of rejecting the head promise.
    auto guard = call.context->service<NetworkGuard>();
    if (!guard)
        return std::unexpected(no_guard_error());
    if (auto allowed = guard->check(*url); !allowed)
        return std::unexpected(allowed.error());

    http::Request request;
    request.method = std::move(*method);
    request.url = std::move(*url);
    auto headers = header_list(call.ctx, call.arg(2));
    if (!headers)
        return std::unexpected(headers.error());
    request.headers = std::move(*headers);
    if (!JSValueIsNull(call.ctx, call.arg(3)) && !JSValueIsUndefined(call.ctx, call.arg(3))) {
        auto bytes = fetch_detail::bytes_of(call.ctx, call.arg(3));
        if (!bytes)
            return std::unexpected(bytes.error());
        // Copied, because the span is valid only until script runs again, while the request
        // outlives this call.
        request.body = std::string(reinterpret_cast<char const*>(bytes->data()), bytes->size());
    }

    auto made = Deferred::create(call.ctx);
    if (!made)
        return std::unexpected(made.error());
    auto state = std::make_shared<TransferState>();
    state->context = call.context->weak_from_this();
    state->head.emplace(std::move(made->second));
    // The first transfer of a context makes its registry; later ones share it.
    auto registry = call.context->ensure_service<TransferRegistry>([] { return std::make_shared<TransferRegistry>(); });
    if (!registry)
        return std::unexpected(ScriptError::context_closed());
    registry->add(state);
    auto object = make_instance(call.ctx, TRANSFER_CLASS, std::make_unique<TransferObject>(state));
    if (!object)
        return std::unexpected(object.error());
    auto sink = std::make_shared<TransferSink>(call.context->impl().runtime->loop, state, state->flow);
    // Comes after every step that can return an error, so no exchange runs without script getting
    // its handle.
    state->id = http::Transport::shared().start(std::move(request), std::move(sink));
    JSValueRef result[] = { *object, made->first };
    return JSObjectMakeArray(call.ctx, 2, result, nullptr);
}

// Null for anything but a transfer. The pointer is borrowed from the script object, so it is for
// use within the call only.
TransferState* transfer_of(CallArgs const& call)
{
    auto* object = native_cast<TransferObject>(call.ctx, call.arg(0), TRANSFER_CLASS);
    return object ? object->state.get() : nullptr;
}

// read(transfer) -> promise of the next chunk (a Uint8Array), or null at the end.
std::expected<JSValueRef, ScriptError> read_transfer(CallArgs const& call)
{
    auto* state = transfer_of(call);
    if (!state)
        return std::unexpected(ScriptError::type_error("not a transfer"));
    if (state->read)
        return std::unexpected(ScriptError::type_error("a read is already pending"));
    auto made = Deferred::create(call.ctx);
    if (!made)
        return std::unexpected(made.error());
    // Misuse throws from the call itself, but reading a cancelled transfer gives a rejected
    // promise, like a cancel during a read.
    if (state->cancelled) {
        made->second.reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        return made->first;
    }
    state->read.emplace(std::move(made->second));
    // Settles at once when a chunk or the end is already there; otherwise the promise waits for a
    // sink task.
    settle_read(*state, call.ctx);
    return made->first;
}

// readAll(transfer, expected length) -> promise of the rest of the body as one Uint8Array.
std::expected<JSValueRef, ScriptError> read_whole_transfer(CallArgs const& call)
{
    auto* state = transfer_of(call);
    if (!state)
        return std::unexpected(ScriptError::type_error("not a transfer"));
    if (state->read || state->read_all)
        return std::unexpected(ScriptError::type_error("a read is already pending"));
    auto made = Deferred::create(call.ctx);
    if (!made)
        return std::unexpected(made.error());
    if (state->cancelled) {
        made->second.reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        return made->first;
    }
    double const expected = JSValueToNumber(call.ctx, call.arg(1), nullptr);
    // The length is only a hint that spares reallocations. NaN, zero, negative and very large
    // values fail the test and the buffer grows as chunks arrive.
    if (expected > 0 && expected < 1e10)
        state->whole.reserve(static_cast<std::size_t>(expected));
    state->read_all.emplace(std::move(made->second));
    settle_read(*state, call.ctx);
    return made->first;
}

// A second cancel, or an argument that is not a transfer, does nothing and raises no error.
std::expected<JSValueRef, ScriptError> cancel_transfer(CallArgs const& call)
{
    if (auto* state = transfer_of(call))
        state->cancel();
    return JSValueMakeUndefined(call.ctx);
}

std::expected<JSValueRef, ScriptError> decode_text(CallArgs const& call)
{
    auto bytes = fetch_detail::bytes_of(call.ctx, call.arg(0));
    if (!bytes)
        return std::unexpected(bytes.error());
    return fetch_detail::decode_utf8(call.ctx, *bytes);
}

std::expected<JSValueRef, ScriptError> encode_text(CallArgs const& call)
{
    auto text = to_string(call.ctx, call.arg(0));
    if (!text)
        return std::unexpected(text.error());
    auto array = fetch_detail::make_uint8_array(call.ctx, std::move(*text));
    if (!array)
        return std::unexpected(array.error());
    return *array;
}

// Bytes as a string of code units 0-255 and back, so that scripts can search binary bodies
// (multipart) with string functions.
std::expected<JSValueRef, ScriptError> bytes_to_latin1(CallArgs const& call)
{
    auto bytes = fetch_detail::bytes_of(call.ctx, call.arg(0));
    if (!bytes)
        return std::unexpected(bytes.error());
    std::u16string units(bytes->size(), u'\0');
    for (std::size_t i = 0; i < bytes->size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>((*bytes)[i]));
    JSStringRef string = JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), units.size());
    JSValueRef value = JSValueMakeString(call.ctx, string);
    JSStringRelease(string);
    return value;
}

// Keeps the low byte of each unit: 0x20AC becomes 0xAC, where byte_string would refuse it.
std::expected<JSValueRef, ScriptError> latin1_to_bytes(CallArgs const& call)
{
    JSValueRef exception = nullptr;
    JSStringRef string = JSValueToStringCopy(call.ctx, call.arg(0), &exception);
    if (exception || !string)
        return std::unexpected(error_from_exception(call.ctx, exception ? exception : JSValueMakeUndefined(call.ctx)));
    std::size_t const length = JSStringGetLength(string);
    JSChar const* units = JSStringGetCharactersPtr(string);
    std::string bytes(length, '\0');
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(units[i] & 0xFF);
    JSStringRelease(string);
    auto array = fetch_detail::make_uint8_array(call.ctx, std::move(bytes));
    if (!array)
        return std::unexpected(array.error());
    return *array;
}

}

namespace fetch_detail {

std::expected<void, ScriptError> define_transport_host(JSContextRef ctx, JSObjectRef host)
{
    // A context can have several hosts but defines the class once, so an existing one is reused.
    if (!find_class(ctx, TRANSFER_CLASS)) {
        if (auto defined = define_class(ctx, { .name = std::string(TRANSFER_CLASS), .expose = false }); !defined)
            return std::unexpected(defined.error());
    }
    struct Entry {
        char const* name;
        unsigned length;
        std::expected<JSValueRef, ScriptError> (*body)(CallArgs const&);
    };
    for (auto const& entry : { Entry { "start", 4, start_transfer }, Entry { "read", 1, read_transfer }, Entry { "readAll", 2, read_whole_transfer },
             Entry { "cancel", 1, cancel_transfer }, Entry { "decodeUtf8", 1, decode_text },
             Entry { "encodeUtf8", 1, encode_text }, Entry { "toLatin1", 1, bytes_to_latin1 },
             Entry { "fromLatin1", 1, latin1_to_bytes } }) {
        if (auto defined = define_function(ctx, host, entry.name, entry.length, entry.body); !defined)
            return std::unexpected(defined.error());
    }
    return {};
}

}

}
