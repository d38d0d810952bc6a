#include <velmora/nyapp/bridge/host_calls.h>

#include "bridge/bridge_support.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/json/text.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

namespace velmora::nyapp::bridge {

namespace {

thread_local std::optional<CapturedSessionWork> const* t_host_effect_work = nullptr;

// Holds HOST_EFFECT_WORK for the synchronous part of a host task on this thread.
class HostEffectScope {
public:
    explicit HostEffectScope(std::optional<CapturedSessionWork> const& work) : m_previous(t_host_effect_work)
    {
        t_host_effect_work = &work;
    }
    ~HostEffectScope() { t_host_effect_work = m_previous; }

private:
    std::optional<CapturedSessionWork> const* m_previous;
};

RpcError page_unloaded() { return RpcError(std::string(BRIDGE_CANCELED), "Page unloaded"); }

std::expected<HostInvocationContext, NyAppError> default_invocation_context(
    PageBridge const& bridge, BridgePage& page, AuthenticatedCaller const& caller)
{
    auto context = HostInvocationContext::for_dispatch(bridge.app(), caller, page.bridge_instance_id());
    if (!context)
        return std::unexpected(NyAppError::bridge("authenticated caller does not match the native nyapp session"));
    return std::move(*context);
}

// One host request in flight: the first of cancellation and completion decides its outcome.
struct RequestRun : std::enable_shared_from_this<RequestRun> {
    explicit RequestRun(PageBridge handle) : bridge(std::move(handle)) { }

    PageBridge bridge;
    std::weak_ptr<BridgePage> page;
    CapturedSessionWork work;
    std::string request_id;
    std::string route;
    std::unique_ptr<PendingRequestGuard> guard;
    std::optional<CancelSignal> cancel;         // the document's cancel or the work's end
    std::optional<CancelTrigger> handler_cancel; // fired towards the handler
    std::shared_ptr<base::HostExecutor> executor;
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();

    std::mutex mutex;
    bool finished = false;
    std::optional<HostStream> stream;
    std::shared_ptr<RequestRun> keep_alive;
    bool draining = false;
    bool drain_again = false;
    std::uint64_t events = 0;

    using Outcome = std::expected<std::string, RpcError>;

    // Claims the right to reply; false when another path already did.
    bool claim()
    {
        std::lock_guard lock(mutex);
        return !std::exchange(finished, true);
    }

    // Sends the one reply; `cancelled` also tells the handler to stop.
    void finish(Outcome outcome, bool cancelled = false)
    {
        if (cancelled && handler_cancel)
            handler_cancel->send(CancelToken {});
        auto target = page.lock();
        if (target) {
            std::expected<void, NyAppError> sent = outcome
                ? bridge.send_res_ok_for_context(*target, work.work, work.outbound, request_id, std::move(*outcome))
                : bridge.send_res_err_for_context(*target, work.work, work.outbound, request_id, outcome.error());
            auto elapsed = std::chrono::steady_clock::now() - started;
            if (elapsed > std::chrono::seconds(3))
                warn_for_page(fmt::format("[{}] host req '{}' slow: {}", target->bridge_path(), route,
                         std::chrono::duration<double>(elapsed)), bridge.app().get(), *target);
            if (!sent)
                warn_for_page(fmt::format("host req '{}' reply failed: {}", route, sent.error().to_string()), bridge.app().get(), *target);
        }
        guard.reset();
        std::shared_ptr<RequestRun> self;
        std::lock_guard lock(mutex);
        stream.reset();
        self = std::move(keep_alive);
    }

    void watch_cancellation()
    {
        std::weak_ptr<RequestRun> weak = shared_from_this();
        auto cancelled = [weak] {
            if (auto self = weak.lock(); self && self->claim())
                self->finish(std::unexpected(page_unloaded()), true);
        };
        // A revoked execution permit ends the call like a cancellation by the document.
        if (work.permit)
            work.permit->on_revoked(cancelled);
        cancel->on_ready(cancelled);
    }

    bool permit_revoked() const { return work.permit && !work.permit->is_valid(); }

    void complete(HostCallResult result)
    {
        if (!result) {
            if (claim())
                finish(std::unexpected(rpc_error_from_nyapp_error(result.error())));
            return;
        }
        if (auto* json = std::get_if<HostOutput::Json>(&result->value)) {
            if (claim())
                finish(std::move(json->text));
            return;
        }
        auto receiver = std::move(std::get<HostStream>(result->value));
        // The callback is set on the receiver while it is still this call's alone, outside the
        // run's lock: it runs at once when the stream already holds something, and a drain takes
        // that lock. A drain it starts before the stream is in place finds none; the one below
        // reads what came meanwhile.
        std::weak_ptr<RequestRun> weak = shared_from_this();
        receiver.set_ready_callback([weak] {
            if (auto self = weak.lock())
                self->schedule_drain();
        });
        {
            std::lock_guard lock(mutex);
            if (finished)
                return;
            stream.emplace(std::move(receiver));
            // The run outlives its task while the stream is read; the reply releases it.
            keep_alive = shared_from_this();
        }
        schedule_drain();
    }

    // One drain at a time, so events leave in the order the stream produced them.
    void schedule_drain()
    {
        {
            std::lock_guard lock(mutex);
            if (draining) {
                drain_again = true;
                return;
            }
            draining = true;
        }
        executor->spawn([self = shared_from_this()] {
            for (;;) {
                self->drain();
                std::lock_guard lock(self->mutex);
                if (!std::exchange(self->drain_again, false)) {
                    self->draining = false;
                    return;
                }
            }
        });
    }

    // Takes what the stream holds: events go out as "event" frames, the final item or an
    // error ends the request.
    void drain()
    {
        for (;;) {
            if (permit_revoked()) {
                if (claim())
                    finish(std::unexpected(page_unloaded()), true);
                return;
            }
            base::Recv<HostStreamResult> next { base::RecvStatus::Empty, std::nullopt };
            {
                std::lock_guard lock(mutex);
                if (finished || !stream)
                    return;
                next = stream->try_recv();
            }
            if (next.status == base::RecvStatus::Empty)
                return;
            if (next.status == base::RecvStatus::Closed) {
                if (claim())
                    finish(std::string("null"));
                return;
            }
            auto item = std::move(*next.value);
            if (!item) {
                if (claim())
                    finish(std::unexpected(rpc_error_from_nyapp_error(item.error())));
                return;
            }
            // Checked, not read: the text goes on as it is, and its tree was one more copy of an
            // item that can be megabytes.
            if (item->kind == HostStreamItem::Kind::Result) {
                if (!claim())
                    return;
                if (auto parsed = check_text(item->json); !parsed)
                    finish(std::unexpected(RpcError(std::string(BRIDGE_INTERNAL_ERROR),
                        fmt::format("Host stream returned invalid JSON: {}", parsed.error().text()))));
                else
                    finish(std::move(item->json));
                return;
            }
            // A bound document's frame writer checks an event's text as it frames it; the legacy
            // frame takes the text as it is, so it is checked here for that form alone.
            if (!(work.outbound && work.outbound->session_id)) {
                if (auto parsed = check_text(item->json); !parsed) {
                    if (claim())
                        finish(std::unexpected(emitted_invalid(parsed.error())));
                    return;
                }
            }
            auto target = page.lock();
            if (!target)
                return;
            std::uint64_t seq;
            {
                std::lock_guard lock(mutex);
                if (finished)
                    return;
                seq = events++;
            }
            auto sent = bridge.send_owned_seq_frame_for_context(
                *target, work.work, work.outbound, OutboundKind::Event, request_id, seq, std::move(item->json));
            if (!sent) {
                if (!claim())
                    return;
                // A refused text is still here: only a failed send reads it a second time, for
                // the parser's words.
                if (auto parsed = check_text(item->json); !parsed)
                    finish(std::unexpected(emitted_invalid(parsed.error())));
                else
                    finish(std::unexpected(RpcError(std::string(BRIDGE_INTERNAL_ERROR), sent.error().to_string())));
                return;
            }
        }
    }

    static std::expected<void, json::Error> check_text(std::string_view text)
    {
        return json::check(text, { .duplicate_keys = json::DuplicateKeys::KeepLast });
    }

    static RpcError emitted_invalid(json::Error const& error)
    {
        return RpcError(std::string(BRIDGE_INTERNAL_ERROR), fmt::format("Host stream emitted invalid JSON: {}", error.text()));
    }
};

class HostCalls final : public HostCallDispatch, public std::enable_shared_from_this<HostCalls> {
public:
    explicit HostCalls(HostCallOptions options) : m_options(std::move(options))
    {
        if (!m_options.invocation_context)
            m_options.invocation_context = default_invocation_context;
    }

    std::expected<void, NyAppError> dispatch_host_req(PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string request_id, std::string route, std::optional<std::string> params) override
    {
        if (!bridge.is_current(work) || !work.caller)
            return {};
        auto handler = registry().get_host_for_caller(route, *work.caller);
        if (!handler) {
            (void)bridge.send_res_err_for_context(page, work.work, work.outbound, request_id,
                RpcError(std::string(BRIDGE_METHOD_NOT_FOUND), fmt::format("Method not found: host.{}", route)));
            return {};
        }
        if (!work.work)
            return {};
        auto context = m_options.invocation_context(bridge, page, *work.caller);
        if (!context)
            return std::unexpected(NyAppError::bridge("authenticated caller does not match the native nyapp session"));
        auto [signal, guard] = bridge.pending().register_request(request_id, *work.work);
        if (!bridge.is_current(work)) {
            guard.reset();
            (void)bridge.send_res_err_for_context(page, work.work, work.outbound, request_id, page_unloaded());
            return {};
        }

        auto run = std::make_shared<RequestRun>(bridge);
        run->page = page.weak_from_this();
        run->work = work;
        run->request_id = std::move(request_id);
        run->route = route;
        run->guard = std::move(guard);
        run->cancel.emplace(std::move(signal));
        run->executor = executor();
        executor()->spawn([run, handler = std::move(handler), context = std::move(*context),
                              params = std::move(params)]() mutable {
            std::optional<CapturedSessionWork> effect = run->work;
            HostEffectScope scope(effect);
            if (run->permit_revoked()) {
                if (run->claim())
                    run->finish(std::unexpected(page_unloaded()));
                return;
            }
            auto [trigger, handler_signal] = make_cancel_signal();
            run->handler_cancel.emplace(std::move(trigger));
            auto operation = handler->call(std::move(context), std::move(params), std::move(handler_signal));
            run->watch_cancellation();
            operation([run](HostCallResult result) { run->complete(std::move(result)); });
        });
        return {};
    }

    std::expected<void, NyAppError> dispatch_host_notify(PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string route, std::optional<std::string> params) override
    {
        if (!bridge.is_current(work) || !work.caller)
            return {};
        auto handler = registry().get_host_for_caller(route, *work.caller);
        if (!handler || !work.work)
            return {};
        auto context = m_options.invocation_context(bridge, page, *work.caller);
        if (!context)
            return std::unexpected(NyAppError::bridge("authenticated caller does not match the native nyapp session"));
        auto token = take_counter(m_next_notify, "host notify token space exhausted");
        auto [trigger, signal] = make_cancel_signal();
        {
            std::lock_guard lock(m_mutex);
            m_notifies.emplace(token, Notify { *work.work, std::move(trigger) });
        }
        if (!bridge.is_current(work)) {
            remove_notify(token);
            return {};
        }
        std::weak_ptr<HostCalls> self = shared_from_this();
        auto weak_page = page.weak_from_this();
        auto app = bridge.app();
        executor()->spawn([self, weak_page, app, work, token, route = std::move(route), handler = std::move(handler),
                              context = std::move(*context), params = std::move(params),
                              signal = std::move(signal)]() mutable {
            std::optional<CapturedSessionWork> effect = work;
            HostEffectScope scope(effect);
            auto done = [self, token] {
                if (auto calls = self.lock())
                    calls->remove_notify(token);
            };
            if (work.permit && !work.permit->is_valid())
                return done();
            auto operation = handler->call(std::move(context), std::move(params), std::move(signal));
            operation([done, weak_page, app, route](HostCallResult result) {
                auto page = weak_page.lock();
                if (page && !result)
                    warn_for_page(fmt::format("host notify '{}' failed: {}", route, result.error().to_string()), app.get(), *page);
                else if (page && std::holds_alternative<HostStream>(result->value))
                    warn_for_page(fmt::format("host notify '{}' returned a stream; dropping output", route), app.get(), *page);
                done();
            });
        });
        return {};
    }

    std::expected<void, NyAppError> dispatch_host_ch_open(PageBridge const& bridge, BridgePage& page,
        CapturedSessionWork work, std::string channel_id, std::string route, std::optional<std::string> params) override
    {
        if (!bridge.is_current(work) || !work.caller)
            return {};
        auto handler = registry().get_channel_for_caller(route, *work.caller);
        if (!handler) {
            (void)bridge.send_ch_ack_err_for_context(page, work.work, work.outbound, channel_id,
                RpcError(std::string(BRIDGE_TOPIC_NOT_FOUND), fmt::format("Channel not found: host.{}", route)));
            return {};
        }
        if (!work.work)
            return {};
        auto [inbound_sender, inbound] = base::make_channel<RawChannelInbound>();
        auto [outbound, outbound_receiver] = base::make_channel<ChannelOutbound>();
        auto token = take_counter(m_next_channel, "host channel token space exhausted");
        auto key = std::make_pair(*work.work, channel_id);
        std::optional<ChannelContextSender> replaced;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_channels.find(key);
            if (found != m_channels.end()) {
                replaced.emplace(std::move(found->second.sender));
                m_channels.erase(found);
            }
            m_channels.emplace(key, Channel { work.outbound, ChannelContextSender(std::move(inbound_sender)), token });
        }
        if (replaced)
            replaced->send_close(std::string(BRIDGE_CANCELED), "Channel replaced");
        auto take_back = [&] {
            if (auto taken = take_host_channel(*work.work, channel_id, token))
                taken->sender.send_close(std::string(BRIDGE_CANCELED), "Page unloaded");
        };
        if (!bridge.is_current(work)) {
            take_back();
            return {};
        }
        if (auto acked = bridge.send_json_for_context(page, work.work, work.outbound, ChAck { channel_id, true, std::nullopt });
            !acked)
            return acked;
        start_forwarding(bridge, page, *work.work, work.outbound, channel_id, token, std::move(outbound_receiver));
        if (!bridge.is_current(work)) {
            take_back();
            return {};
        }
        auto context = m_options.invocation_context(bridge, page, *work.caller);
        if (!context) {
            take_back();
            return std::unexpected(NyAppError::bridge("authenticated caller does not match the native nyapp session"));
        }
        std::optional<CapturedSessionWork> effect = work;
        HostEffectScope scope(effect);
        handler->open(std::move(*context),
            std::make_shared<ChannelContext>(channel_id, std::move(inbound), std::move(outbound)), std::move(params));
        return {};
    }

    bool deliver_host_channel_data(SessionWorkId work, std::string const& channel_id, std::string payload) override
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find({ work, channel_id });
        if (found == m_channels.end())
            return false;
        found->second.sender.send_data(std::move(payload));
        return true;
    }

    bool close_host_channel(SessionWorkId work, std::string const& channel_id, std::optional<std::string> code,
        std::optional<std::string> reason) override
    {
        std::optional<Channel> taken;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_channels.find({ work, channel_id });
            if (found == m_channels.end())
                return false;
            taken.emplace(std::move(found->second));
            m_channels.erase(found);
        }
        taken->sender.send_close(std::move(code), std::move(reason));
        return true;
    }

    void cancel_notifies(SessionWorkId work) override
    {
        std::vector<CancelTrigger> triggers;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_notifies.begin(); it != m_notifies.end();) {
                if (it->second.work == work) {
                    triggers.push_back(std::move(it->second.trigger));
                    it = m_notifies.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& trigger : triggers)
            trigger.send(CancelToken {});
    }

    void cancel_channels(PageBridge const& bridge, BridgePage& page, SessionWorkId work, std::string const& reason) override
    {
        std::vector<std::pair<std::string, Channel>> taken;
        {
            std::lock_guard lock(m_mutex);
            for (auto it = m_channels.begin(); it != m_channels.end();) {
                if (it->first.first == work) {
                    taken.emplace_back(it->first.second, std::move(it->second));
                    it = m_channels.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& [id, channel] : taken) {
            (void)bridge.send_ch_close_for_context(page, work, channel.outbound, id, std::string(BRIDGE_CANCELED), reason);
            channel.sender.send_close(std::string(BRIDGE_CANCELED), reason);
        }
    }

    void list_routes(AuthenticatedCaller const& caller, ReadyMsg& ready) const override
    {
        for (auto const& [name, kind] : registry().routes_for_caller(caller)) {
            if (kind == HostRouteKind::Channel)
                ready.host_channels.push_back(name);
            else
                ready.host_methods.emplace_back(
                    name, kind == HostRouteKind::Stream ? HostMethodKind::Stream : HostMethodKind::Call);
        }
    }

    std::size_t active_notifies() const
    {
        std::lock_guard lock(m_mutex);
        return m_notifies.size();
    }

private:
    struct Channel {
        std::optional<OutboundContext> outbound;
        ChannelContextSender sender;
        std::uint64_t token = 0;
    };

    // The record of (work, id) when it still carries `token`, taken out of the table.
    std::optional<Channel> take_host_channel(SessionWorkId work, std::string const& id, std::uint64_t token)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find({ work, id });
        if (found == m_channels.end() || found->second.token != token)
            return std::nullopt;
        auto taken = std::move(found->second);
        m_channels.erase(found);
        return taken;
    }

    bool channel_is_current(SessionWorkId work, std::string const& id, std::uint64_t token)
    {
        std::lock_guard lock(m_mutex);
        auto found = m_channels.find({ work, id });
        return found != m_channels.end() && found->second.token == token;
    }

    // Forwards what the route sends to the page: data as numbered "ch.data" frames while the
    // channel is still this one, a close as "ch.close" once; a queue the route dropped ends it.
    struct Forward {
        Forward(std::weak_ptr<HostCalls> calls, PageBridge bridge, std::weak_ptr<BridgePage> page, SessionWorkId work,
            std::optional<OutboundContext> outbound, std::string id, std::uint64_t token, base::Receiver<ChannelOutbound> queue)
            : calls(std::move(calls)), bridge(std::move(bridge)), page(std::move(page)), work(work)
            , outbound(std::move(outbound)), id(std::move(id)), token(token), queue(std::move(queue))
        {
        }
        std::weak_ptr<HostCalls> calls;
        PageBridge bridge;
        std::weak_ptr<BridgePage> page;
        SessionWorkId work = 0;
        std::optional<OutboundContext> outbound;
        std::string id;
        std::uint64_t token = 0;
        base::Receiver<ChannelOutbound> queue;
        std::uint64_t seq = 0;
        std::mutex mutex; // one drain at a time
        bool ended = false;
    };

    void start_forwarding(PageBridge const& bridge, BridgePage& page, SessionWorkId work,
        std::optional<OutboundContext> outbound, std::string id, std::uint64_t token, base::Receiver<ChannelOutbound> queue)
    {
        auto forward = std::make_shared<Forward>(weak_from_this(), bridge, page.weak_from_this(), work, std::move(outbound),
            std::move(id), token, std::move(queue));
        auto executor = this->executor();
        // The callback owns the forward until its queue ends; the queue's sender belongs to the
        // route's context, so the channel's end releases it.
        forward->queue.set_ready_callback([forward, executor] {
            executor->spawn([forward] { drain(forward); });
        });
    }

    static void drain(std::shared_ptr<Forward> const& forward)
    {
        std::lock_guard lock(forward->mutex);
        drain_locked(forward);
        // The queue's callback owns the forward: once forwarding ended, let both go.
        if (forward->ended)
            forward->queue.set_ready_callback({});
    }

    static void drain_locked(std::shared_ptr<Forward> const& forward)
    {
        while (!forward->ended) {
            auto next = forward->queue.try_recv();
            if (next.status == base::RecvStatus::Empty)
                return;
            auto calls = forward->calls.lock();
            auto page = forward->page.lock();
            if (next.status == base::RecvStatus::Closed || !calls || !page) {
                forward->ended = true;
                return;
            }
            if (auto* data = std::get_if<std::string>(&next.value->value)) {
                if (!calls->channel_is_current(forward->work, forward->id, forward->token)) {
                    forward->ended = true;
                    return;
                }
                auto sent = forward->bridge.send_seq_frame_with_payload_for_context(
                    *page, forward->work, forward->outbound, OutboundKind::ChData, forward->id, forward->seq++, *data);
                if (!sent)
                    warn_for_page(fmt::format("host channel '{}' data send failed: {}", forward->id, sent.error().to_string()), forward->bridge.app().get(), *page);
                continue;
            }
            auto& close = std::get<ChannelClose>(next.value->value);
            forward->ended = true;
            if (calls->take_host_channel(forward->work, forward->id, forward->token))
                (void)forward->bridge.send_ch_close_for_context(
                    *page, forward->work, forward->outbound, forward->id, std::move(close.code), std::move(close.reason));
            return;
        }
    }

    struct Notify {
        SessionWorkId work;
        CancelTrigger trigger;
    };

    HostRouteRegistry& registry() const { return m_options.registry ? *m_options.registry : get_route_registry(); }
    std::shared_ptr<base::HostExecutor> executor() const
    {
        return m_options.executor ? m_options.executor : base::host_executor();
    }
    void remove_notify(std::uint64_t token)
    {
        std::optional<Notify> gone;
        std::lock_guard lock(m_mutex);
        if (auto it = m_notifies.find(token); it != m_notifies.end()) {
            gone.emplace(std::move(it->second));
            m_notifies.erase(it);
        }
    }

    HostCallOptions m_options;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, Notify> m_notifies;
    std::atomic<std::uint64_t> m_next_notify { 1 };
    std::map<std::pair<SessionWorkId, std::string>, Channel> m_channels;
    std::atomic<std::uint64_t> m_next_channel { 1 };
};

}

std::optional<CapturedSessionWork> current_host_effect_work()
{
    if (t_host_effect_work && *t_host_effect_work)
        return **t_host_effect_work;
    return std::nullopt;
}

std::shared_ptr<HostCallDispatch> make_host_call_dispatch(HostCallOptions options)
{
    return std::make_shared<HostCalls>(std::move(options));
}

}
