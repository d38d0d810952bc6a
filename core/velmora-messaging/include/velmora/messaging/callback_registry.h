#pragma once

// The registry of pending callbacks through which work finished later by the user interface or a
// core service is awaited.

#include <velmora/base/threads/channel.h>
#include <velmora/base/threads/oneshot.h>
#include <velmora/messaging/callback_result.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace velmora::messaging {

// Work that the user-interface layer (or a core service) finishes later is awaited through this
// registry: the waiting side registers an entry, passes its id along with the work, and the
// answer comes back through invoke_callback with that id.

using CallbackId = std::uint64_t;
using CallbackHandler = std::function<void(CallbackResult)>;

// Room in a stream entry's queue; a delivery that finds it full is dropped, never waited for.
inline constexpr std::size_t STREAM_CALLBACK_CAPACITY = 16;

// What became of one delivery. invoke_callback folds this into "delivered or not"; callers
// that report failures use it to tell a missing id from a live entry that could not take it.
enum class DeliveryOutcome {
    Delivered,     // handed to the receiver or the handler
    Discarded,     // a one-shot answer whose receiver had gone; the entry is consumed
    NotFound,      // no entry under the id (never registered, answered, or removed)
    StreamFull,    // the stream's queue is full; the answer is dropped, the entry stays
    StreamClosed,  // the stream's receiver has gone; the entry is removed
};

// True for the outcomes that invoke_callback reports as delivered.
constexpr bool is_delivered(DeliveryOutcome outcome)
{
    return outcome == DeliveryOutcome::Delivered || outcome == DeliveryOutcome::Discarded;
}

// All members are thread-safe. The registry's lock is held only for map lookups, insertions
// and removals, never while a channel is written, an entry is dropped or a handler runs, so a
// handler (or a receiver's ready callback) may itself register, invoke or remove entries.
class CallbackRegistry {
public:
    CallbackRegistry();
    ~CallbackRegistry();
    CallbackRegistry(CallbackRegistry const&) = delete;
    CallbackRegistry& operator=(CallbackRegistry const&) = delete;

    // A one-shot entry: the receiver yields exactly one result, or Closed when the entry is
    // removed without an answer.
    std::pair<CallbackId, base::OneShotReceiver<CallbackResult>> get_callback();

    // A stream entry: results arrive in delivery order through a queue of
    // STREAM_CALLBACK_CAPACITY; the receiver ends once the entry is removed.
    std::pair<CallbackId, base::Receiver<CallbackResult>> get_stream_callback();

    // A handler entry: the function is called, on the delivering thread, for every answer
    // until the entry is removed.
    CallbackId register_callback_handler(std::shared_ptr<CallbackHandler const> handler);
    CallbackId register_callback_handler(CallbackHandler handler);

    // Delivers one result; true when it reached its entry (a one-shot answer whose receiver
    // has gone counts as delivered). Never blocks.
    bool invoke_callback(CallbackId id, CallbackResult result);
    DeliveryOutcome deliver_callback(CallbackId id, CallbackResult result);

    // Removes and drops the entry, closing a one-shot or stream receiver. Unknown ids are
    // ignored.
    void remove_callback(CallbackId id);

    bool contains(CallbackId id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The process-wide registry, created on first use and kept until the process ends.
CallbackRegistry& get_callback_registry();

// The same operations on the process-wide registry.
std::pair<CallbackId, base::OneShotReceiver<CallbackResult>> get_callback();
std::pair<CallbackId, base::Receiver<CallbackResult>> get_stream_callback();
CallbackId register_callback_handler(std::shared_ptr<CallbackHandler const> handler);
CallbackId register_callback_handler(CallbackHandler handler);
bool invoke_callback(CallbackId id, CallbackResult result);
DeliveryOutcome deliver_callback(CallbackId id, CallbackResult result);
void remove_callback(CallbackId id);

}
