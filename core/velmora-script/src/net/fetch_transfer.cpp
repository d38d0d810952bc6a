// Transfers as script sees them: `start` checks the network guard and begins one HTTP exchange,
// the head arrives as a promise, and the body is pulled with `read`, each read taking every byte
// that arrived since the one before, or whole with `readAll`. The network thread stops reading
// from the socket while a transfer holds a window of bytes that script has not taken yet, so a
// large body that script reads slowly is never held in memory whole.

#include "fetch_native.h"
#include "http_transport.h"
#include "engine/runtime_impl.h"

#include <velmora/base/try.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/net/fetch.h>
#include <velmora/script/engine/modules.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <deque>
#include <mutex>
#include <new>
#include <optional>

namespace velmora::script {

namespace {

JSObjectRef as_object(JSValueRef value) { return const_cast<JSObjectRef>(reinterpret_cast<OpaqueJSValue const*>(value)); }

constexpr std::string_view TRANSFER_CLASS = "FetchTransfer";
// Bytes a transfer may hold that script has not read yet; past it the socket is not read until
// script has taken half of them.
constexpr std::size_t WINDOW = 4 * 1024 * 1024;
// A body read whole is collected in one block sized up front from its Content-Length, but never
// beyond this: a length the server lies about must not claim memory before any bytes come. A
// larger body grows the block as it arrives.
constexpr std::size_t MAX_RESERVE = 64 * 1024 * 1024;

using fetch_detail::ByteBuffer;

// Shared between the network thread and the runtime thread.
struct Flow {
    std::mutex mutex;
    // Received and not yet taken by the runtime thread, in body blocks filled in order.
    std::deque<ByteBuffer> blocks;
    std::size_t held = 0; // bytes in `blocks`
    // While the body is read whole, the network thread collects it here instead, and the
    // window does not apply: script asked for all of it.
    std::optional<ByteBuffer> whole;
    bool paused = false;
    // A read waits and found nothing: the next bytes that arrive are announced to the runtime
    // thread. Otherwise nothing is posted, and bytes gather until script reads again.
    bool wanted = false;
    // The transfer was cancelled or failed: until the network thread hears of the cancel, it
    // takes no more bytes. It would fill a fresh window of blocks from the pool for no one, and
    // the pool would lack them until the cancel arrived.
    bool stopped = false;

    // Caller holds the mutex.
    void drop()
    {
        for (auto& block : blocks)
            fetch_detail::recycle_body_block(std::move(block));
        blocks.clear();
        held = 0;
        whole.reset();
    }
};

// Runtime thread only.
struct TransferState {
    std::weak_ptr<Context> context;
    http::Transport::Id id = 0;
    std::shared_ptr<Flow> flow = std::make_shared<Flow>();
    std::optional<Deferred> head;
    std::optional<Deferred> read;
    // A read of the whole body: the network thread collects it in one block, so that it is held
    // once rather than in chunks the collector frees much later.
    std::optional<Deferred> read_all;
    // What the flow still held when the body ended, for the reads to come, or the whole body.
    std::deque<ByteBuffer> rest;
    std::optional<ByteBuffer> whole;
    bool done = false;
    bool cancelled = false;
    std::optional<std::string> error;

    // Stops the transfer, or drops what it left unread when it had already ended.
    void cancel()
    {
        if (cancelled)
            return;
        cancelled = true;
        if (!done)
            http::Transport::shared().cancel(id);
        done = true;
        drop_rest();
        {
            std::lock_guard lock(flow->mutex);
            flow->drop();
            flow->stopped = true;
        }
        if (head)
            head->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        if (read)
            read->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        if (read_all)
            read_all->reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        head.reset();
        read.reset();
        read_all.reset();
    }

    void drop_rest()
    {
        for (auto& block : rest)
            fetch_detail::recycle_body_block(std::move(block));
        rest.clear();
        whole.reset();
    }
};

// Cancels the context's transfers when it shuts down, so that no socket outlives its script.
class TransferRegistry final : public ContextService {
public:
    std::vector<std::weak_ptr<TransferState>> transfers;

    void add(std::shared_ptr<TransferState> const& state)
    {
        std::erase_if(transfers, [](auto const& weak) { return weak.expired(); });
        transfers.push_back(state);
    }
    void on_context_shutdown(Context&) override
    {
        for (auto& weak : transfers) {
            if (auto state = weak.lock()) {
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
    ~TransferObject() override
    {
        if (!state->done)
            http::Transport::shared().cancel(state->id);
    }
    std::shared_ptr<TransferState> state;
};

ScriptError network_error(std::string const& detail)
{
    return ScriptError::type_error(detail.empty() ? "Failed to fetch" : "Failed to fetch: " + detail);
}

ScriptError no_guard_error()
{
    auto error = ScriptError::with_code("E_PERMISSION_DENIED", "Permission denied");
    error.data = std::make_shared<json::Value const>(json::Value { { "bizCode", 3000 }, { "detail", "network access is denied" } });
    return error;
}

// Takes the first block the flow holds for script, and lets a transfer paused on a full window
// go on once half of it is free. With `want`, a read is waiting: when nothing is there, the
// network thread announces the next bytes.
ByteBuffer take_block(TransferState& state, bool want)
{
    ByteBuffer taken;
    bool resume = false;
    {
        std::lock_guard lock(state.flow->mutex);
        auto& flow = *state.flow;
        if (!flow.blocks.empty()) {
            taken = std::move(flow.blocks.front());
            flow.blocks.pop_front();
            flow.held -= taken.size();
        }
        flow.wanted = want && taken.empty();
        resume = flow.paused && flow.held <= WINDOW / 2;
        if (resume)
            flow.paused = false;
    }
    if (resume)
        http::Transport::shared().resume(state.id);
    return taken;
}

// The body has ended: everything the flow still holds moves to the runtime thread.
void take_rest(TransferState& state)
{
    std::lock_guard lock(state.flow->mutex);
    auto& flow = *state.flow;
    state.rest = std::move(flow.blocks);
    flow.blocks.clear();
    flow.held = 0;
    state.whole = std::move(flow.whole);
    flow.whole.reset();
}

void settle_read_all(TransferState& state, JSContextRef ctx)
{
    if (!state.done)
        return; // the network thread is still collecting the body
    auto deferred = std::move(*state.read_all);
    state.read_all.reset();
    if (state.error) {
        state.drop_rest();
        deferred.reject(network_error(*state.error));
        return;
    }
    // Blocks are left only when the body had ended before script asked for all of it.
    ByteBuffer whole = state.whole ? std::move(*state.whole) : ByteBuffer();
    for (auto& block : state.rest) {
        whole.append(std::span<char const>(block.data(), block.size()));
        fetch_detail::recycle_body_block(std::move(block));
    }
    state.rest.clear();
    state.whole.reset();
    auto array = fetch_detail::make_uint8_array(ctx, std::move(whole));
    if (array)
        deferred.resolve(*array);
    else
        deferred.reject(array.error());
}

// Hands a waiting read the next block of bytes, or the end, or the failure; with nothing yet,
// it waits.
void settle_read(TransferState& state, JSContextRef ctx)
{
    if (state.read_all)
        return settle_read_all(state, ctx);
    if (!state.read)
        return;
    ByteBuffer chunk;
    if (!state.rest.empty()) {
        chunk = std::move(state.rest.front());
        state.rest.pop_front();
    } else if (!state.done) {
        chunk = take_block(state, true);
        if (chunk.empty())
            return;
    }
    auto read = std::move(*state.read);
    state.read.reset();
    if (!chunk.empty()) {
        auto array = fetch_detail::make_body_chunk(ctx, std::move(chunk));
        if (array)
            read.resolve(*array);
        else
            read.reject(array.error());
    } else if (state.error) {
        read.reject(network_error(*state.error));
    } else {
        read.resolve(JSValueMakeNull(ctx));
    }
}

// Ends a transfer that cannot go on: what it held is dropped and its reads fail.
void fail(TransferState& state, JSContextRef ctx, std::string reason)
{
    if (state.done)
        return;
    http::Transport::shared().cancel(state.id);
    state.done = true;
    state.error = std::move(reason);
    state.drop_rest();
    {
        std::lock_guard lock(state.flow->mutex);
        state.flow->drop();
        state.flow->stopped = true;
    }
    settle_read(state, ctx);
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
        valid = valid && units[i] <= 0xFF;
        bytes[i] = static_cast<char>(units[i] & 0xFF);
    }
    JSStringRelease(string);
    if (!valid)
        return std::unexpected(ScriptError::type_error("Value is not a valid ByteString."));
    return bytes;
}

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
            if (!state.head)
                return;
            JSObjectRef object = JSObjectMake(ctx, nullptr, nullptr);
            (void)set_property(ctx, object, "status", JSValueMakeNumber(ctx, static_cast<double>(head.status)));
            (void)set_property(ctx, object, "statusText", make_byte_string(ctx, head.status_text));
            ArrayBuilder pairs(ctx);
            for (auto const& [name, value] : head.headers) {
                JSValueRef pair[] = { make_byte_string(ctx, name), make_byte_string(ctx, value) };
                pairs.push(JSObjectMakeArray(ctx, 2, pair, nullptr));
            }
            (void)set_property(ctx, object, "headers", pairs.array());
            auto deferred = std::move(*state.head);
            state.head.reset();
            deferred.resolve(object);
        });
    }

    bool on_data(std::span<char const> bytes) override
    {
        bool out_of_memory = false;
        bool announce = false;
        {
            std::lock_guard lock(m_flow->mutex);
            auto& flow = *m_flow;
            if (flow.stopped)
                return false;
            if (!flow.whole && flow.held >= WINDOW) {
                flow.paused = true;
                return false;
            }
            try {
                if (flow.whole) {
                    flow.whole->append(bytes);
                } else {
                    flow.held += bytes.size();
                    while (!bytes.empty()) {
                        if (flow.blocks.empty() || flow.blocks.back().size() == flow.blocks.back().capacity())
                            flow.blocks.push_back(fetch_detail::take_body_block());
                        auto& block = flow.blocks.back();
                        auto const part = std::min(bytes.size(), block.capacity() - block.size());
                        block.append(bytes.first(part));
                        bytes = bytes.subspan(part);
                    }
                    // A waiting read takes one block: once one is full there is nothing to
                    // gather for it, and it hears at once. Waiting for the socket to run dry
                    // instead let the whole window fill while script sat idle, and the body
                    // went in bursts, the reader and the network each waiting for the other.
                    announce = flow.wanted && flow.blocks.front().size() == flow.blocks.front().capacity();
                    if (announce)
                        flow.wanted = false;
                }
            } catch (std::bad_alloc const&) {
                flow.drop();
                flow.paused = true;
                out_of_memory = true;
            }
        }
        if (out_of_memory) {
            // A body too large for memory fails its fetch, not the process.
            on_loop([](TransferState& state, JSContextRef ctx) { fail(state, ctx, "the body does not fit in memory"); });
            return false;
        }
        if (announce)
            on_loop([](TransferState& state, JSContextRef ctx) { settle_read(state, ctx); });
        return true;
    }

    // A waiting read hears of the bytes once the socket has no more for now, so that it gets
    // them together rather than piece by piece as libcurl hands them over.
    void on_data_end() override
    {
        bool post = false;
        {
            std::lock_guard lock(m_flow->mutex);
            post = m_flow->wanted && m_flow->held > 0;
            if (post)
                m_flow->wanted = false;
        }
        if (post)
            on_loop([](TransferState& state, JSContextRef ctx) { settle_read(state, ctx); });
    }

    void on_done(std::optional<std::string> error) override
    {
        on_loop([error = std::move(error)](TransferState& state, JSContextRef ctx) mutable {
            if (state.done)
                return;
            take_rest(state);
            state.done = true;
            state.error = std::move(error);
            if (state.head) {
                auto head = std::move(*state.head);
                state.head.reset();
                head.reject(network_error(state.error.value_or("")));
            }
            settle_read(state, ctx);
        });
    }

private:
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

std::expected<http::HeaderList, ScriptError> header_list(JSContextRef ctx, JSValueRef value)
{
    http::HeaderList list;
    auto length = VELMORA_TRY(get_property(ctx, as_object(value), "length"));
    auto const count = static_cast<unsigned>(JSValueToNumber(ctx, length, nullptr));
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
    auto guard = call.context->service<NetworkGuard>();
    if (!guard)
        return std::unexpected(no_guard_error());
    auto admitted = VELMORA_TRY(guard->admit(*url));

    http::Request request;
    request.method = std::move(*method);
    request.url = std::move(*url);
    request.addresses = std::move(admitted);
    auto headers = VELMORA_TRY(header_list(call.ctx, call.arg(2)));
    request.headers = std::move(headers);
    if (!JSValueIsNull(call.ctx, call.arg(3)) && !JSValueIsUndefined(call.ctx, call.arg(3))) {
        auto bytes = VELMORA_TRY(fetch_detail::bytes_of(call.ctx, call.arg(3)));
        request.body = std::string(reinterpret_cast<char const*>(bytes.data()), bytes.size());
    }

    auto made = VELMORA_TRY(Deferred::create(call.ctx));
    auto state = std::make_shared<TransferState>();
    state->context = call.context->weak_from_this();
    state->head.emplace(std::move(made.second));
    auto registry = call.context->ensure_service<TransferRegistry>([] { return std::make_shared<TransferRegistry>(); });
    if (!registry)
        return std::unexpected(ScriptError::context_closed());
    registry->add(state);
    auto object = VELMORA_TRY(make_instance(call.ctx, TRANSFER_CLASS, std::make_unique<TransferObject>(state)));
    auto sink = std::make_shared<TransferSink>(call.context->impl().runtime->loop, state, state->flow);
    // Bodies reuse each other's memory from now on; the network thread gives back what stays
    // unused.
    static std::once_flag keeping;
    std::call_once(keeping, [] {
        fetch_detail::keep_freed_blocks();
        http::Transport::shared().every_second(fetch_detail::release_idle_blocks);
    });
    state->id = http::Transport::shared().start(std::move(request), std::move(sink));
    JSValueRef result[] = { object, made.first };
    return JSObjectMakeArray(call.ctx, 2, result, nullptr);
}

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
    auto made = VELMORA_TRY(Deferred::create(call.ctx));
    if (state->cancelled) {
        made.second.reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        return made.first;
    }
    state->read.emplace(std::move(made.second));
    settle_read(*state, call.ctx);
    return made.first;
}

// readAll(transfer, expected length) -> promise of the rest of the body as one Uint8Array.
std::expected<JSValueRef, ScriptError> read_whole_transfer(CallArgs const& call)
{
    auto* state = transfer_of(call);
    if (!state)
        return std::unexpected(ScriptError::type_error("not a transfer"));
    if (state->read || state->read_all)
        return std::unexpected(ScriptError::type_error("a read is already pending"));
    auto made = VELMORA_TRY(Deferred::create(call.ctx));
    if (state->cancelled) {
        made.second.reject(ScriptError::of_class("AbortError", "The transfer was cancelled."));
        return made.first;
    }
    state->read_all.emplace(std::move(made.second));
    if (!state->done) {
        // From here the network thread collects the body in one block, after what it holds.
        double const expected = JSValueToNumber(call.ctx, call.arg(1), nullptr);
        ByteBuffer whole;
        if (expected > 0) {
            auto const reserve = static_cast<std::size_t>(std::min(expected, static_cast<double>(MAX_RESERVE)));
            fetch_detail::reclaim_large_block(call.ctx, reserve);
            whole.reserve(reserve);
        }
        bool resume = false;
        {
            std::lock_guard lock(state->flow->mutex);
            auto& flow = *state->flow;
            for (auto& block : flow.blocks) {
                whole.append(std::span<char const>(block.data(), block.size()));
                fetch_detail::recycle_body_block(std::move(block));
            }
            flow.blocks.clear();
            flow.held = 0;
            flow.whole = std::move(whole);
            flow.wanted = false;
            resume = std::exchange(flow.paused, false);
        }
        if (resume)
            http::Transport::shared().resume(state->id);
    }
    settle_read(*state, call.ctx);
    return made.first;
}

std::expected<JSValueRef, ScriptError> cancel_transfer(CallArgs const& call)
{
    if (auto* state = transfer_of(call))
        state->cancel();
    return JSValueMakeUndefined(call.ctx);
}

std::expected<JSValueRef, ScriptError> decode_text(CallArgs const& call)
{
    auto bytes = VELMORA_TRY(fetch_detail::bytes_of(call.ctx, call.arg(0)));
    return fetch_detail::decode_utf8(call.ctx, bytes);
}

std::expected<JSValueRef, ScriptError> encode_text(CallArgs const& call)
{
    auto text = VELMORA_TRY(to_string(call.ctx, call.arg(0)));
    auto array = VELMORA_TRY(fetch_detail::make_uint8_array(call.ctx, std::move(text)));
    return array;
}

// Bytes as a string of code units 0-255 and back, so that scripts can search binary bodies
// (multipart) with string functions.
std::expected<JSValueRef, ScriptError> bytes_to_latin1(CallArgs const& call)
{
    auto bytes = VELMORA_TRY(fetch_detail::bytes_of(call.ctx, call.arg(0)));
    std::u16string units(bytes.size(), u'\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        units[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    JSStringRef string = JSStringCreateWithCharacters(reinterpret_cast<JSChar const*>(units.data()), units.size());
    JSValueRef value = JSValueMakeString(call.ctx, string);
    JSStringRelease(string);
    return value;
}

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
    auto array = VELMORA_TRY(fetch_detail::make_uint8_array(call.ctx, std::move(bytes)));
    return array;
}

}

namespace fetch_detail {

std::expected<void, ScriptError> define_transport_host(JSContextRef ctx, JSObjectRef host)
{
    if (!find_class(ctx, TRANSFER_CLASS)) {
        VELMORA_TRY_VOID(define_class(ctx, { .name = std::string(TRANSFER_CLASS), .expose = false }));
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
        VELMORA_TRY_VOID(define_function(ctx, host, entry.name, entry.length, entry.body));
    }
    return {};
}

}

}
