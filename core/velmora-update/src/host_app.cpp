#include <velmora/update/host_app.h>

#include <deque>
#include <mutex>

namespace velmora::update {

bool AppUpdateEvent::is_terminal() const
{
    return std::holds_alternative<InstallRequested>(value) || std::holds_alternative<StoreOpened>(value)
        || std::holds_alternative<Failed>(value);
}

namespace detail {

struct AppUpdateChannel {
    std::mutex mutex;
    std::deque<AppUpdateEvent> events;
    bool sender_gone = false;
    bool reader_gone = false;
    AppUpdateApply::NextDone waiter;
};

}

AppUpdateEventSender::AppUpdateEventSender(std::shared_ptr<detail::AppUpdateChannel> channel)
    : m_channel(std::move(channel))
{
}

AppUpdateEventSender& AppUpdateEventSender::operator=(AppUpdateEventSender&& other) noexcept
{
    if (this != &other) {
        close();
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AppUpdateEventSender::~AppUpdateEventSender() { close(); }

bool AppUpdateEventSender::send(AppUpdateEvent event)
{
    if (!m_channel)
        return false;
    AppUpdateApply::NextDone waiter;
    {
        std::lock_guard lock(m_channel->mutex);
        if (m_channel->reader_gone)
            return false;
        if (!m_channel->waiter) {
            m_channel->events.push_back(std::move(event));
            return true;
        }
        waiter = std::move(m_channel->waiter);
        m_channel->waiter = nullptr;
    }
    // The waiter only exists while the queue is empty, so handing it this event keeps order.
    waiter(std::move(event));
    return true;
}

void AppUpdateEventSender::close()
{
    if (!m_channel)
        return;
    auto channel = std::move(m_channel);
    AppUpdateApply::NextDone waiter;
    {
        std::lock_guard lock(channel->mutex);
        channel->sender_gone = true;
        waiter = std::move(channel->waiter);
        channel->waiter = nullptr;
    }
    if (waiter)
        waiter(std::nullopt);
}

AppUpdateApply::AppUpdateApply(std::shared_ptr<detail::AppUpdateChannel> channel)
    : m_channel(std::move(channel))
{
}

AppUpdateApply& AppUpdateApply::operator=(AppUpdateApply&& other) noexcept
{
    if (this != &other) {
        if (m_channel) {
            std::lock_guard lock(m_channel->mutex);
            m_channel->reader_gone = true;
        }
        m_channel = std::move(other.m_channel);
    }
    return *this;
}

AppUpdateApply::~AppUpdateApply()
{
    if (!m_channel)
        return;
    NextDone dropped;
    {
        std::lock_guard lock(m_channel->mutex);
        m_channel->reader_gone = true;
        m_channel->events.clear();
        dropped = std::move(m_channel->waiter);
        m_channel->waiter = nullptr;
    }
}

std::optional<AppUpdateApply::Next> AppUpdateApply::try_next()
{
    std::lock_guard lock(m_channel->mutex);
    if (!m_channel->events.empty()) {
        auto event = std::move(m_channel->events.front());
        m_channel->events.pop_front();
        return Next(std::move(event));
    }
    if (m_channel->sender_gone)
        return Next(std::nullopt);
    return std::nullopt;
}

void AppUpdateApply::next(NextDone done)
{
    std::optional<Next> ready;
    {
        std::lock_guard lock(m_channel->mutex);
        if (!m_channel->events.empty()) {
            ready = Next(std::move(m_channel->events.front()));
            m_channel->events.pop_front();
        } else if (m_channel->sender_gone) {
            ready = Next(std::nullopt);
        } else {
            m_channel->waiter = std::move(done);
            return;
        }
    }
    done(std::move(*ready));
}

std::pair<AppUpdateEventSender, AppUpdateApply> make_app_update_apply()
{
    auto channel = std::make_shared<detail::AppUpdateChannel>();
    return { AppUpdateEventSender(channel), AppUpdateApply(channel) };
}

}
