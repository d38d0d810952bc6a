#pragma once

// The process-wide log manager that fans every record out to its subscribers, its history and the
// platform.

#include <velmora/base/threads/broadcast.h>
#include <velmora/log/log_message.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace velmora::log {

using LogReceiver = base::Broadcast<LogMessage>::Receiver;
using LogSink = std::function<void(LogMessage const&)>;

// The process-wide fan-out of log records. Every record goes to three places: a broadcast
// channel for live subscribers, a bounded history of warnings and errors, and the platform
// sink. All members are thread-safe.
class LogManager {
public:
    static constexpr std::size_t CHANNEL_CAPACITY = 1024;
    static constexpr std::size_t HISTORY_LIMIT = 2048;

    // Creates the process's manager with `sink` on the first call; later calls return that
    // manager and drop their sink. The manager lives until the process ends.
    static LogManager& init(LogSink sink);
    // The process's manager, or null before init.
    static LogManager* get();

    // A manager of its own, not installed process-wide (tools and tests).
    static std::unique_ptr<LogManager> create(LogSink sink);

    // Fans the record out: history (warn and error only), channel (only when someone listens),
    // then the sink, called with no lock of the manager held. A record dispatched by the same
    // thread while it is already inside dispatch (the sink logging, say) is dropped, so a sink
    // can never recurse into itself; other threads are not affected.
    void dispatch(LogMessage record) noexcept;

    // A receiver of every record dispatched from now on. One that falls more than
    // CHANNEL_CAPACITY records behind is told how many it missed.
    LogReceiver subscribe();

    // The newest warnings and errors (at most HISTORY_LIMIT), oldest first.
    std::vector<LogMessage> history() const;

    ~LogManager();
    LogManager(LogManager const&) = delete;
    LogManager& operator=(LogManager const&) = delete;

private:
    explicit LogManager(LogSink sink);
    void remember(LogMessage const& record);

    LogSink m_sink;
    base::Broadcast<LogMessage> m_channel { CHANNEL_CAPACITY };

    // A ring over a vector reserved at creation: once full, m_history_head is the oldest
    // record and the next one overwrites it.
    mutable std::mutex m_history_mutex;
    std::vector<LogMessage> m_history;
    std::size_t m_history_head = 0;
};

}
