#pragma once

#include "queue.h"

#include <pelidu/connection.h>
#include <pelidu/error.h>
#include <pelidu/packet.h>

#include <velmora/base/threads/thread.h>

#include <atomic>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>
#include <vector>

namespace pelidu::detail {

using Chunk = std::vector<std::uint8_t>;
using PacketQueue = BoundedQueue<packet::AdbPacket>;
using DataQueue = BoundedQueue<Chunk>;
using AckQueue = BoundedQueue<char>;
// A remote id, or the reason the stream did not open.
using OpenReply = std::variant<std::uint32_t, std::string>;

// Why a stream's data ended before the device closed it: the connection broke or was shut
// down under it. Set before the data queue is closed, so a reader that sees the end sees it.
struct StreamLoss {
    std::mutex mutex;
    std::optional<error::Error> error;

    void set(error::Error const& cause)
    {
        std::lock_guard lock(mutex);
        if (!error)
            error = cause;
    }
    std::optional<error::Error> get()
    {
        std::lock_guard lock(mutex);
        return error;
    }
};

inline constexpr std::size_t PACKET_QUEUE = 128;
inline constexpr std::size_t DATA_QUEUE = 64;
inline constexpr std::size_t ACK_QUEUE = 32;

struct StreamEntry {
    std::optional<std::promise<OpenReply>> open_reply;
    std::shared_ptr<DataQueue> data;
    std::shared_ptr<AckQueue> ack;
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<StreamLoss> loss = std::make_shared<StreamLoss>();

    // Losing the entry ends the stream for its reader and its writer.
    ~StreamEntry()
    {
        if (data)
            data->close_sending();
        if (ack)
            ack->close_sending();
    }
    StreamEntry() = default;
    StreamEntry(StreamEntry&&) = default;
};

}

namespace pelidu::connection {

struct AdbConnection::State {
    net::TcpStream socket;
    std::string banner;
    net::Duration open_timeout {};
    std::size_t max_payload = packet::DEFAULT_MAX_PAYLOAD;
    std::uint32_t version = 0;
    std::shared_ptr<detail::PacketQueue> packets = std::make_shared<detail::PacketQueue>(detail::PACKET_QUEUE);
    mutable std::mutex table_mutex;
    std::map<std::uint32_t, detail::StreamEntry> table;
    std::atomic<bool> alive { true };
    std::atomic<bool> stopping { false };
    mutable std::mutex last_mutex;
    net::Clock::time_point last_packet;
    std::atomic<std::uint32_t> next_local { 1 };
    std::unique_ptr<velmora::base::Thread> writer;
    std::unique_ptr<velmora::base::Thread> reader;

    // Ends every stream: an open still waiting is refused for `reason`, an open stream's reader
    // gets `cause`.
    void fail_all(std::string const& reason, error::Error const& cause);
    void stop_threads();
};

}

namespace pelidu::stream {

struct AdbStream::Impl {
    std::uint32_t local = 0;
    std::uint32_t remote = 0;
    std::shared_ptr<detail::PacketQueue> packets;
    std::shared_ptr<detail::DataQueue> data;
    std::shared_ptr<detail::AckQueue> ack;
    std::shared_ptr<std::atomic<bool>> closed;
    std::shared_ptr<detail::StreamLoss> loss;
    std::size_t max_payload = packet::DEFAULT_MAX_PAYLOAD;
    detail::Chunk pending;
    std::size_t pending_pos = 0;
};

}
