/*
 * Shows, replaces, schedules and withdraws desktop notifications under ids the caller chooses.
 * show() either posts at once through the server or arms a host timer whose callback ends in
 * post(). Clicks and closures come back by server id and drop the matching entry. The entries and
 * the last error sit behind m_mutex: the methods ending in _locked expect the caller to hold it,
 * while set_error() and post() take it themselves.
 */
#include <velmora/ui/desktop/notifications.h>

#include <algorithm>
#include <utility>

namespace velmora::ui {

namespace {

// Anything due within this window counts as due now: 500 ms ahead is posted at once, 501 ms is
// scheduled.
constexpr auto NOW_WINDOW = std::chrono::milliseconds(500);
// The longest single wait handed to the host's timers, which count in 32 bits of milliseconds
// (49.7 days): a later notification waits in steps, and each step looks at the clock again.
constexpr auto MAX_TIMER_STEP = std::chrono::milliseconds(std::chrono::hours(24));

}

std::chrono::milliseconds LocalNotifications::time_until(std::int64_t deliver_at_ms) const
{
    // Counted in milliseconds since 1970 on both sides, so no date the caller can give
    // overflows the clock's finer count.
    auto const now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(now().time_since_epoch()).count();
    // Zero, negative and past times all mean "now", so the result is never negative.
    if (deliver_at_ms <= 0 || deliver_at_ms <= now_ms)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(deliver_at_ms - now_ms);
}

void LocalNotifications::arm_locked(std::string const& id, Scheduled scheduled, std::chrono::milliseconds delay)
{
    std::weak_ptr<bool> alive = m_alive;
    m_entries[id].timer = m_host.schedule(std::min(delay, MAX_TIMER_STEP), [this, alive, id, scheduled] {
        // Checked before any member is touched, because the host may run this after the object is
        // gone.
        if (alive.expired() || !*alive.lock())
            return;
        {
            std::lock_guard lock(m_mutex);
            auto found = m_entries.find(id);
            if (found == m_entries.end())
                return;
            // This timer has fired, so its handle is dropped and no later cancel is sent for it.
            found->second.timer.reset();
            // A delivery 60 hours away takes steps of 24, 24 and 12 hours: after the first, 36
            // hours are left and the timer is armed again.
            if (auto left = time_until(scheduled.deliver_at_ms); left > NOW_WINDOW) {
                arm_locked(id, scheduled, left);
                return;
            }
        }
        // Runs after the lock's scope has ended, since post() locks m_mutex itself.
        post(id, scheduled.title, scheduled.body, scheduled.silent);
    });
}

LocalNotifications::LocalNotifications(std::shared_ptr<NotificationServer> server, NotificationHost host)
    : m_server(std::move(server))
    , m_host(std::move(host))
{
}

LocalNotifications::~LocalNotifications()
{
    *m_alive = false;
    std::lock_guard lock(m_mutex);
    // Pending timers are cancelled, but notifications already posted are not closed here.
    for (auto& [id, entry] : m_entries)
        if (entry.timer && m_host.cancel)
            m_host.cancel(*entry.timer);
}

void LocalNotifications::set_error(std::string text)
{
    std::lock_guard lock(m_mutex);
    m_last_error = std::move(text);
}

std::string LocalNotifications::take_last_error()
{
    std::lock_guard lock(m_mutex);
    // Leaves the stored text empty, so an error is handed out once.
    return std::exchange(m_last_error, {});
}

std::string LocalNotifications::permission()
{
    // The desktop asks nothing of the user: a notification service on the bus is the grant.
    auto available = m_server->available();
    // No answer is distinct from "denied": the result is empty and the reason is kept for
    // take_last_error().
    if (!available) {
        set_error("notification settings did not answer");
        return {};
    }
    return *available ? "granted" : "denied";
}

std::string LocalNotifications::request_permission()
{
    return permission();
}

void LocalNotifications::remove_locked(std::string const& id)
{
    auto found = m_entries.find(id);
    if (found == m_entries.end())
        return;
    if (found->second.timer && m_host.cancel)
        m_host.cancel(*found->second.timer);
    // A server id of 0 marks an entry that is scheduled but not yet posted, so there is nothing to
    // close.
    if (found->second.server_id != 0)
        m_server->close(found->second.server_id);
    // Erasing comes last because id may refer to this entry's own key, as it does when called from
    // cancel_all().
    m_entries.erase(found);
}

std::string LocalNotifications::post(std::string const& id, std::string const& title, std::string const& body, bool silent)
{
    // Stays 0 when this id has nothing posted yet, which asks for a new notification.
    std::uint32_t replaces = 0;
    {
        std::lock_guard lock(m_mutex);
        if (auto found = m_entries.find(id); found != m_entries.end())
            replaces = found->second.server_id;
    }
    // Replacing in place keeps a single notification of this id in the desktop's list.
    auto posted = m_server->notify(replaces, title, body, silent);
    if (!posted) {
        set_error(posted.error() == "timeout" ? "notification center did not accept the request" : posted.error());
        std::lock_guard lock(m_mutex);
        // The whole entry goes, including its token and any earlier server id.
        m_entries.erase(id);
        return {};
    }
    std::lock_guard lock(m_mutex);
    // The token that show() stored in this entry is left as it was, ready for a click.
    auto& entry = m_entries[id];
    entry.server_id = *posted;
    entry.timer.reset();
    return "posted";
}

std::string LocalNotifications::show(std::string const& id, std::string const& title, std::string const& body,
    std::string const& activation_token, std::int64_t deliver_at_ms, bool silent)
{
    std::optional<std::chrono::milliseconds> delay;
    if (auto ahead = time_until(deliver_at_ms); ahead > NOW_WINDOW)
        delay = ahead;
    if (!delay && m_host.app_active && m_host.app_active()) {
        std::lock_guard lock(m_mutex);
        // With the app in front nothing new is shown, and an earlier notification or pending timer
        // of this id is withdrawn too.
        remove_locked(id);
        return "suppressed";
    }
    auto word = request_permission();
    if (word != "granted") {
        // An empty word means permission() has already recorded its own error, which must not be
        // overwritten.
        if (!word.empty())
            set_error("notification permission is " + word);
        return {};
    }
    if (!delay) {
        {
            std::lock_guard lock(m_mutex);
            auto& entry = m_entries[id];
            if (entry.timer && m_host.cancel)
                m_host.cancel(*entry.timer);
            entry.timer.reset();
            // Stored before posting, so the token is in place once the entry gets its server id.
            // The old server id is kept for post() to replace.
            entry.token = activation_token;
        }
        return post(id, title, body, silent);
    }
    std::lock_guard lock(m_mutex);
    auto& entry = m_entries[id];
    if (entry.timer && m_host.cancel)
        m_host.cancel(*entry.timer);
    // The server id is untouched: a notification already on screen stays until the scheduled one
    // replaces it.
    entry.token = activation_token;
    arm_locked(id, Scheduled { title, body, silent, deliver_at_ms }, *delay);
    return "scheduled";
}

bool LocalNotifications::cancel(std::string const& id)
{
    std::lock_guard lock(m_mutex);
    remove_locked(id);
    return true;
}

bool LocalNotifications::cancel_all()
{
    std::lock_guard lock(m_mutex);
    while (!m_entries.empty())
        remove_locked(m_entries.begin()->first);
    return true;
}

void LocalNotifications::on_action_invoked(std::uint32_t server_id)
{
    std::optional<std::string> token;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            // Entries not yet posted hold 0, so an event carrying 0 must not match them.
            if (it->second.server_id == server_id && server_id != 0) {
                token = it->second.token;
                m_entries.erase(it);
                break;
            }
        }
    }
    // Called without the lock, so the host may call back into this object from here.
    if (token && m_host.activate)
        m_host.activate(*token);
}

void LocalNotifications::on_closed(std::uint32_t server_id)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (it->second.server_id == server_id && server_id != 0) {
            m_entries.erase(it);
            return;
        }
    }
}

}
