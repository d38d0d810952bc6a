// Byte streams fed by native producers. The producer's feed may be used from any thread: its
// calls queue operations that the runtime's thread applies in order (at once when the call is
// made on that thread). The runtime side keeps the stream's controller alive while the producer
// may still deliver, and lets go of it once the stream is closed, errored or cancelled.

#include "engine/runtime_impl.h"
#include "engine/streams_support.h"

#include <velmora/base/try.h>
#include <velmora/script/streams/streams.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <variant>
#include <vector>

namespace velmora::script {

using namespace platform_detail;

namespace {

struct CloseOp { };
using FeedOp = std::variant<std::string, CloseOp, ScriptError>;

struct NativeSource;

// What the producer's threads and the runtime's thread share.
struct SourceShared {
    std::mutex mutex;
    std::deque<FeedOp> ops;
    bool drain_posted = false;
    std::atomic<bool> accepting { true };
    std::atomic<bool> cancelled { false };
    std::atomic<std::size_t> pending_bytes { 0 };
    std::shared_ptr<EventLoop> loop;
    std::weak_ptr<Context> context;
    // Locked on the runtime's thread only.
    std::weak_ptr<NativeSource> runtime_side;
};

// The runtime thread's side. Owned by the stream's pull and cancel functions, so it lives as
// long as the stream can call them.
struct NativeSource {
    Protected controller; // the byte controller; reset once the stream is finished
    std::move_only_function<void()> pull;
    std::move_only_function<void(ScriptError const&)> cancel;
    std::optional<Deferred> pull_answer;
    std::shared_ptr<SourceShared> shared;
    bool draining = false;

    void answer_pull()
    {
        if (!pull_answer)
            return;
        auto answer = std::move(*pull_answer);
        pull_answer.reset();
        answer.resolve_undefined();
    }
    void finish()
    {
        shared->accepting = false;
        answer_pull();
        controller.reset();
    }
};

// Lets go of every live source when the context shuts down, so that no stream keeps the
// context's objects alive afterwards.
struct NativeSources final : ContextService {
    std::vector<std::weak_ptr<NativeSource>> sources;
    void on_context_shutdown(Context&) override
    {
        for (auto& weak : sources) {
            if (auto source = weak.lock()) {
                source->shared->accepting = false;
                source->pull_answer.reset();
                source->controller.reset();
            }
        }
        sources.clear();
    }
    void add(std::shared_ptr<NativeSource> const& source)
    {
        std::erase_if(sources, [](auto const& weak) { return weak.expired(); });
        sources.push_back(source);
    }
};

void apply(JSContextRef ctx, NativeSource& source, FeedOp op)
{
    if (auto* bytes = std::get_if<std::string>(&op)) {
        source.shared->pending_bytes -= bytes->size();
        if (!source.controller)
            return;
        auto array = make_uint8_array(ctx, std::move(*bytes));
        auto taken = array ? call_internal(ctx, "streams", "enqueue", { source.controller.get(), *array })
                           : std::expected<JSValueRef, ScriptError>(std::unexpected(array.error()));
        if (!taken || !JSValueToBoolean(ctx, *taken)) {
            source.finish();
            return;
        }
        source.answer_pull();
        return;
    }
    if (!source.controller)
        return;
    if (std::holds_alternative<CloseOp>(op))
        (void)call_internal(ctx, "streams", "close", { source.controller.get() });
    else
        (void)call_internal(ctx, "streams", "error", { source.controller.get(), make_error(ctx, std::get<ScriptError>(op)) });
    source.finish();
}

// Runtime thread: applies the queued operations in order.
void drain(std::shared_ptr<SourceShared> const& shared)
{
    auto source = shared->runtime_side.lock();
    auto context = shared->context.lock();
    if (!source || !context || context->is_shutting_down()) {
        std::lock_guard lock(shared->mutex);
        shared->ops.clear();
        shared->drain_posted = false;
        shared->accepting = false;
        return;
    }
    // A producer that answers a pull at once comes back here from inside `apply`; the loop
    // below picks its operation up in turn.
    if (source->draining)
        return;
    source->draining = true;
    JSContextRef ctx = global_context(*context);
    while (true) {
        FeedOp op;
        {
            std::lock_guard lock(shared->mutex);
            if (shared->ops.empty()) {
                shared->drain_posted = false;
                break;
            }
            op = std::move(shared->ops.front());
            shared->ops.pop_front();
        }
        apply(ctx, *source, std::move(op));
    }
    source->draining = false;
}

class Feed final : public ByteStreamFeed {
public:
    explicit Feed(std::shared_ptr<SourceShared> shared)
        : m_shared(std::move(shared))
    {
    }

    bool enqueue(std::string bytes) override
    {
        if (!m_shared->accepting)
            return false;
        if (bytes.empty())
            return true;
        m_shared->pending_bytes += bytes.size();
        return submit(std::move(bytes));
    }
    bool close() override
    {
        if (!m_shared->accepting.exchange(false))
            return false;
        return submit(CloseOp {});
    }
    bool error(ScriptError reason) override
    {
        if (!m_shared->accepting.exchange(false))
            return false;
        return submit(std::move(reason));
    }
    bool cancelled() const override { return m_shared->cancelled; }
    std::optional<double> desired_size() const override
    {
        auto source = m_shared->runtime_side.lock();
        auto context = m_shared->context.lock();
        if (!source || !source->controller || !context || context->is_shutting_down())
            return std::nullopt;
        JSContextRef ctx = global_context(*context);
        auto size = call_internal(ctx, "streams", "desiredSize", { source->controller.get() });
        if (!size || !JSValueIsNumber(ctx, *size))
            return std::nullopt;
        return JSValueToNumber(ctx, *size, nullptr) - static_cast<double>(m_shared->pending_bytes.load());
    }

private:
    bool submit(FeedOp op)
    {
        bool post = false;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->ops.push_back(std::move(op));
            post = !m_shared->drain_posted;
            m_shared->drain_posted = true;
        }
        if (m_shared->loop->is_owner_thread()) {
            drain(m_shared);
            return true;
        }
        if (post && !m_shared->loop->post([shared = m_shared] { drain(shared); })) {
            m_shared->accepting = false;
            return false;
        }
        return true;
    }

    std::shared_ptr<SourceShared> m_shared;
};

}

std::expected<NativeByteStream, ScriptError> make_byte_stream(JSContextRef ctx, ByteStreamOptions options)
{
    auto* context = context_of(ctx);
    if (!context || context->is_shutting_down())
        return std::unexpected(ScriptError::context_closed());
    auto sources = context->ensure_service<NativeSources>([] { return std::make_shared<NativeSources>(); });
    if (!sources)
        return std::unexpected(ScriptError::context_closed());

    auto shared = std::make_shared<SourceShared>();
    shared->loop = context->impl().runtime->loop;
    shared->context = context->weak_from_this();
    auto source = std::make_shared<NativeSource>();
    source->pull = std::move(options.pull);
    source->cancel = std::move(options.cancel);
    source->shared = shared;
    shared->runtime_side = source;

    JSObjectRef pull = make_function(ctx, "pull", 0, [source](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        // Without a pull callback the producer pushes on its own: nothing to wait for.
        if (!source->pull || !source->controller || source->pull_answer)
            return JSValueMakeUndefined(call.ctx);
        auto [promise, answer] = VELMORA_TRY(Deferred::create(call.ctx));
        source->pull_answer.emplace(std::move(answer));
        source->pull();
        return promise;
    });
    JSObjectRef cancel = make_function(ctx, "cancel", 1, [source](CallArgs const& call) -> std::expected<JSValueRef, ScriptError> {
        source->shared->cancelled = true;
        auto reason = error_from_exception(call.ctx, call.arg(0));
        source->finish();
        if (source->cancel) {
            auto callback = std::move(source->cancel);
            source->cancel = nullptr;
            callback(reason);
        }
        return JSValueMakeUndefined(call.ctx);
    });
    JSValueRef made = VELMORA_TRY(call_internal(ctx, "streams", "nativeByteStream",
        { pull, cancel, JSValueMakeNumber(ctx, options.high_water_mark) }));
    JSValueRef stream = VELMORA_TRY(get_property(ctx, as_object(made), "stream"));
    JSValueRef controller = VELMORA_TRY(get_property(ctx, as_object(made), "controller"));
    source->controller = Protected(ctx, controller);
    sources->add(source);
    return NativeByteStream { .stream = as_object(stream), .feed = std::make_shared<Feed>(std::move(shared)) };
}

}
