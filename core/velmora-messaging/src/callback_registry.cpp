#include <velmora/messaging/callback_registry.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <variant>

namespace velmora::messaging {

namespace {

// The three kinds of waiter an id can stand for.
struct OneShot {
    base::OneShotSender<CallbackResult> sender;
};
struct Stream {
    base::Sender<CallbackResult> sender;
};
struct Handler {
    std::shared_ptr<CallbackHandler const> function;
};
using CallbackEntry = std::variant<OneShot, Stream, Handler>;

}

struct CallbackRegistry::Impl {
    mutable std::mutex mutex;
    std::unordered_map<CallbackId, CallbackEntry> entries;
    std::atomic<CallbackId> next_id { 1 };

    CallbackId insert(CallbackEntry entry)
    {
        auto id = next_id.fetch_add(1, std::memory_order_relaxed);
        std::lock_guard lock(mutex);
        entries.emplace(id, std::move(entry));
        return id;
    }

    // Takes the entry out of the map. The caller drops it after the lock is released: dropping
    // a sender wakes its receiver, whose ready callback may call back into the registry.
    std::optional<CallbackEntry> extract(CallbackId id)
    {
        std::lock_guard lock(mutex);
        auto node = entries.extract(id);
        if (node.empty())
            return std::nullopt;
        return std::move(node.mapped());
    }

    DeliveryOutcome deliver_to_stream(CallbackId id, base::Sender<CallbackResult> sender, CallbackResult result)
    {
        switch (sender.try_send(std::move(result))) {
        case base::SendStatus::Sent:
            return DeliveryOutcome::Delivered;
        case base::SendStatus::Full:
            return DeliveryOutcome::StreamFull;
        case base::SendStatus::Closed:
            break;
        }
        // NB: ids are never reused, so whatever sits under this id is still the stream whose
        // receiver has gone (unless its owner removed it meanwhile).
        extract(id);
        return DeliveryOutcome::StreamClosed;
    }
};

CallbackRegistry::CallbackRegistry()
    : m_impl(std::make_unique<Impl>())
{
}

CallbackRegistry::~CallbackRegistry() = default;

std::pair<CallbackId, base::OneShotReceiver<CallbackResult>> CallbackRegistry::get_callback()
{
    auto [sender, receiver] = base::make_oneshot<CallbackResult>();
    auto id = m_impl->insert(OneShot { std::move(sender) });
    return { id, std::move(receiver) };
}

std::pair<CallbackId, base::Receiver<CallbackResult>> CallbackRegistry::get_stream_callback()
{
    auto [sender, receiver] = base::make_channel<CallbackResult>(STREAM_CALLBACK_CAPACITY);
    auto id = m_impl->insert(Stream { std::move(sender) });
    return { id, std::move(receiver) };
}

CallbackId CallbackRegistry::register_callback_handler(std::shared_ptr<CallbackHandler const> handler)
{
    return m_impl->insert(Handler { std::move(handler) });
}

CallbackId CallbackRegistry::register_callback_handler(CallbackHandler handler)
{
    return register_callback_handler(std::make_shared<CallbackHandler const>(std::move(handler)));
}

DeliveryOutcome CallbackRegistry::deliver_callback(CallbackId id, CallbackResult result)
{
    // Under the lock only decide what to do: a one-shot entry leaves the map, a stream or a
    // handler lends a second handle. The send or the call happens after the lock is released.
    std::optional<OneShot> one_shot;
    std::optional<base::Sender<CallbackResult>> stream;
    std::shared_ptr<CallbackHandler const> handler;
    {
        std::lock_guard lock(m_impl->mutex);
        auto it = m_impl->entries.find(id);
        if (it == m_impl->entries.end())
            return DeliveryOutcome::NotFound;
        if (auto* entry = std::get_if<OneShot>(&it->second)) {
            one_shot.emplace(std::move(*entry));
            m_impl->entries.erase(it);
        } else if (auto* entry = std::get_if<Stream>(&it->second)) {
            stream.emplace(entry->sender);
        } else {
            handler = std::get<Handler>(it->second).function;
        }
    }

    if (one_shot)
        return one_shot->sender.send(std::move(result)) ? DeliveryOutcome::Delivered : DeliveryOutcome::Discarded;
    if (stream)
        return m_impl->deliver_to_stream(id, std::move(*stream), std::move(result));
    if (handler && *handler)
        (*handler)(std::move(result));
    return DeliveryOutcome::Delivered;
}

bool CallbackRegistry::invoke_callback(CallbackId id, CallbackResult result)
{
    return is_delivered(deliver_callback(id, std::move(result)));
}

void CallbackRegistry::remove_callback(CallbackId id)
{
    // The extracted entry is dropped here, after extract() has released the lock.
    m_impl->extract(id);
}

bool CallbackRegistry::contains(CallbackId id) const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->entries.contains(id);
}

CallbackRegistry& get_callback_registry()
{
    // Deliberately never destroyed: answers may still arrive from other threads while the
    // process exits, after static destructors have begun.
    static auto* registry = new CallbackRegistry;
    return *registry;
}

std::pair<CallbackId, base::OneShotReceiver<CallbackResult>> get_callback()
{
    return get_callback_registry().get_callback();
}

std::pair<CallbackId, base::Receiver<CallbackResult>> get_stream_callback()
{
    return get_callback_registry().get_stream_callback();
}

CallbackId register_callback_handler(std::shared_ptr<CallbackHandler const> handler)
{
    return get_callback_registry().register_callback_handler(std::move(handler));
}

CallbackId register_callback_handler(CallbackHandler handler)
{
    return get_callback_registry().register_callback_handler(std::move(handler));
}

bool invoke_callback(CallbackId id, CallbackResult result)
{
    return get_callback_registry().invoke_callback(id, std::move(result));
}

DeliveryOutcome deliver_callback(CallbackId id, CallbackResult result)
{
    return get_callback_registry().deliver_callback(id, std::move(result));
}

void remove_callback(CallbackId id)
{
    get_callback_registry().remove_callback(id);
}

}
