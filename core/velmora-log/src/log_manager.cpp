#include <velmora/log/log_manager.h>

#include <atomic>
#include <utility>

namespace velmora::log {

namespace {

// Set while this thread is inside dispatch: a record produced meanwhile on the same thread
// (typically by the sink) is dropped instead of recursing.
thread_local bool t_dispatching = false;

// The process's manager is never freed: threads may log while the process exits.
std::atomic<LogManager*> g_manager { nullptr };
std::mutex g_init_mutex;

}

LogManager& LogManager::init(LogSink sink)
{
    if (auto* manager = g_manager.load(std::memory_order_acquire))
        return *manager;
    std::lock_guard lock(g_init_mutex);
    if (auto* manager = g_manager.load(std::memory_order_acquire))
        return *manager;
    auto* manager = new LogManager(std::move(sink));
    g_manager.store(manager, std::memory_order_release);
    return *manager;
}

LogManager* LogManager::get() { return g_manager.load(std::memory_order_acquire); }

std::unique_ptr<LogManager> LogManager::create(LogSink sink)
{
    return std::unique_ptr<LogManager>(new LogManager(std::move(sink)));
}

LogManager::LogManager(LogSink sink)
    : m_sink(std::move(sink))
{
    m_history.reserve(HISTORY_LIMIT);
}

LogManager::~LogManager() = default;

void LogManager::dispatch(LogMessage record) noexcept
{
    if (t_dispatching)
        return;
    t_dispatching = true;
    struct Reset {
        ~Reset() { t_dispatching = false; }
    } reset;

    try {
        if (record.level >= LogLevel::Warn)
            remember(record);
        // With nobody listening the channel keeps nothing, so skip the copy altogether.
        if (m_channel.receiver_count() > 0)
            m_channel.send(record);
        if (m_sink)
            m_sink(record);
    } catch (...) {
        // Dispatch has no failure path: a record that cannot be copied (or a sink that throws)
        // loses that record, never the caller's work.
    }
}

void LogManager::remember(LogMessage const& record)
{
    // Copy outside the lock; under it only move the copy in. The record it displaces leaves
    // in `copy` and is freed after the lock is released.
    LogMessage copy = record;
    std::lock_guard lock(m_history_mutex);
    if (m_history.size() < HISTORY_LIMIT) {
        m_history.push_back(std::move(copy));
        return;
    }
    std::swap(m_history[m_history_head], copy);
    m_history_head = (m_history_head + 1) % HISTORY_LIMIT;
}

LogReceiver LogManager::subscribe() { return m_channel.subscribe(); }

std::vector<LogMessage> LogManager::history() const
{
    std::lock_guard lock(m_history_mutex);
    std::vector<LogMessage> out;
    out.reserve(m_history.size());
    out.insert(out.end(), m_history.begin() + static_cast<std::ptrdiff_t>(m_history_head), m_history.end());
    out.insert(out.end(), m_history.begin(), m_history.begin() + static_cast<std::ptrdiff_t>(m_history_head));
    return out;
}

}
