/*
 * Gathers change signals per app and hands them on as one batch about a millisecond after the
 * first, so a burst costs a single flush. An app appears once in a batch, at the place of its
 * first signal.
 */
#include <velmora/ui/shell/host_chrome_sync.h>

#include <algorithm>
#include <chrono>

namespace velmora::ui::shell {

HostChromeSync::HostChromeSync(std::shared_ptr<nyapp::Scheduler> scheduler, std::function<void(Batch const&)> flush)
    : m_scheduler(std::move(scheduler))
    , m_flush(std::move(flush))
{
}

void HostChromeSync::schedule(std::string const& app_id, bool tab_bar_changed)
{
    auto found = std::ranges::find(m_pending, app_id, &Batch::value_type::first);
    if (found == m_pending.end())
        m_pending.emplace_back(app_id, tab_bar_changed);
    else
        found->second = found->second || tab_bar_changed;
    if (m_scheduled)
        return;
    m_scheduled = true;
    // The queued call must not keep this object alive. The object has to be owned by a shared
    // pointer, or the lock fails and nothing is flushed.
    std::weak_ptr<HostChromeSync> weak = weak_from_this();
    m_queued = m_scheduler->after(std::chrono::milliseconds(1), [weak] {
        if (auto live = weak.lock())
            live->flush();
    });
}

void HostChromeSync::flush()
{
    // Signals that arrive while the batch is applied start the next one.
    m_scheduled = false;
    // Emptied before the callback runs, so a nested schedule call cannot alter the list being
    // read.
    auto batch = std::exchange(m_pending, {});
    if (m_flush)
        m_flush(batch);
}

}
