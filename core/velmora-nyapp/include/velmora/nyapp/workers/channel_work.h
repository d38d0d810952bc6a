#pragma once

// Channel work on the logic worker: the tasks that run a page channel's script handlers for the
// frames of the page's view (open, data, close) and when the page's document departs. The page
// service keeps the channel table and hands out turns; the tasks run the handlers, in frame
// order per channel, as context-bound tasks of the app's logic context. Worker thread only.

#include <velmora/nyapp/workers/page_work.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace velmora::nyapp {

// Orders the operations of one channel: each operation takes a turn when its frame arrives and
// starts once every earlier one has finished. When the channel's work is cancelled, every turn
// still waiting is told so at once.
class ChannelTurns : public std::enable_shared_from_this<ChannelTurns> {
public:
    class Turn {
    public:
        ~Turn();
        Turn(Turn const&) = delete;
        Turn& operator=(Turn const&) = delete;
        // `ready(true)` once every earlier operation has finished, `ready(false)` when the
        // channel's work is cancelled first. Once per turn.
        void wait(std::move_only_function<void(bool)> ready);
        // The operation is over: the next turn may start. Also done when the turn goes.
        void release();

    private:
        friend class ChannelTurns;
        explicit Turn(std::weak_ptr<ChannelTurns> owner)
            : m_owner(std::move(owner))
        {
        }
        std::weak_ptr<ChannelTurns> m_owner;
        std::move_only_function<void(bool)> m_ready;
        bool m_released = false;
    };

    static std::shared_ptr<ChannelTurns> create(std::shared_ptr<WorkCancellation> cancellation);
    std::shared_ptr<Turn> next();
    WorkCancellation& cancellation() { return *m_cancellation; }

private:
    explicit ChannelTurns(std::shared_ptr<WorkCancellation> cancellation)
        : m_cancellation(std::move(cancellation))
    {
    }
    void advance();

    std::shared_ptr<WorkCancellation> m_cancellation;
    std::deque<Turn*> m_queue; // turns not yet released, in frame order
};

// What the channel tasks use of a page service's channel table. Keys name a channel of the page;
// a token names one open of that key, so that work for an older open never touches a newer one.
class ChannelTable {
public:
    virtual ~ChannelTable() = default;
    virtual std::string const& app_id() const = 0;
    virtual std::string const& page_path() const = 0;
    // The data handler of the entry when it exists with this token; empty otherwise.
    virtual script::Protected data_handler(JSContextRef ctx, std::string const& key, std::uint64_t token) = 0;
    // Takes the close handler out of the entry when it exists with this token; empty otherwise.
    virtual script::Protected take_close_handler(JSContextRef ctx, std::string const& key, std::uint64_t token) = 0;
    virtual void remove_channel_if_token(std::string const& key, std::uint64_t token) = 0;
};

using ChannelResult = std::expected<void, BridgeError>;

struct ChannelOp {
    std::shared_ptr<ChannelTable> table;
    std::string key;
    std::uint64_t token = 0;
    std::string channel_id;
    std::shared_ptr<ChannelTurns::Turn> turn;
    std::shared_ptr<WorkCancellation> cancellation;
    DocumentCallbackWork document;
};

// Runs the open handler as a method of the page object (with the open parameters, or a new empty
// object, and the channel's script object) and removes the channel again when it fails.
// `acknowledge` gets the result once, and BRIDGE_CANCELED when the task is refused or aborted
// before it has one; it sends "ch.ack".
void run_channel_open(std::shared_ptr<script::Context> const& context, ChannelOp op, script::Protected open_handler,
    script::Protected page_object, script::Protected channel_object, script::Protected params,
    std::move_only_function<void(ChannelResult const&)> acknowledge);

// Delivers one data message to the channel's data handler; failures other than cancellation
// are logged ("channel '{}' data handler failed: {}" with the error code).
void run_channel_data(std::shared_ptr<script::Context> const& context, ChannelOp op, script::Protected payload);

// Runs the channel's close handler with {code, reason} and removes the channel.
void run_channel_close(std::shared_ptr<script::Context> const& context, ChannelOp op, std::string code, std::string reason);

// The document departed: runs one close handler with {code, reason}; no turn, no removal.
void run_channel_close_on_departure(std::shared_ptr<script::Context> const& context, DocumentCallbackWork document,
    script::Protected close_handler, std::string code, std::string reason);

}
