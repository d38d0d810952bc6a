/*
 * Keeps tabs in the order they were added, with a copy of the active one, and calls back when the
 * active tab or the list changes. Aside tabs and others are treated alike here, so any tab can be
 * selected or follow a closed one. Tab bar waiters are collected by app and answered together, by
 * an explicit completion or by a timer.
 */
#include <velmora/ui/nyapp/tab_manager.h>

#include <algorithm>

namespace velmora::ui::nyapp {

void NyAppTabManager::add_tab(std::string const& app_id, std::optional<std::string> aside_surface_id, bool activate)
{
    // For an app that already has a tab, the given aside surface id is dropped and the list
    // callback isn't called, as the list stays the same.
    if (has_tab(app_id)) {
        if (activate)
            select_tab(app_id);
        return;
    }
    m_tabs.push_back({ app_id, std::move(aside_surface_id) });
    if (activate) {
        m_active = m_tabs.back();
        // Runs after the tab is in the list and before the list callback, so a listener can
        // already find the new tab.
        if (on_tab_changed)
            on_tab_changed(*m_active);
    }
    if (on_tabs_changed)
        on_tabs_changed(m_tabs);
}

// An unknown id leaves the active tab as it was. Selecting the tab that is already active calls
// the callback again.
void NyAppTabManager::select_tab(std::string const& app_id)
{
    auto found = std::ranges::find(m_tabs, app_id, &NyAppTab::app_id);
    if (found == m_tabs.end())
        return;
    m_active = *found;
    if (on_tab_changed)
        on_tab_changed(*m_active);
}

void NyAppTabManager::close_tab(std::string const& app_id)
{
    auto found = std::ranges::find(m_tabs, app_id, &NyAppTab::app_id);
    if (found == m_tabs.end())
        return;
    bool was_active = m_active && m_active->app_id == app_id;
    m_tabs.erase(found);
    if (was_active) {
        // The first tab follows, wherever the closed one stood: in A, B, C, closing active B or C
        // gives A. Closing the last tab leaves none active, and only the list callback runs.
        m_active = m_tabs.empty() ? std::nullopt : std::optional(m_tabs.front());
        if (m_active && on_tab_changed)
            on_tab_changed(*m_active);
    }
    if (on_tabs_changed)
        on_tabs_changed(m_tabs);
}

bool NyAppTabManager::has_tab(std::string const& app_id) const
{
    return std::ranges::find(m_tabs, app_id, &NyAppTab::app_id) != m_tabs.end();
}

TabBarUpdateWaiters::TabBarUpdateWaiters(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler)
    : m_core(std::move(core))
    , m_scheduler(std::move(scheduler))
{
}

void TabBarUpdateWaiters::add(std::string const& app_id, std::uint64_t callback_id)
{
    m_pending[app_id].push_back(callback_id);
    // The number is the key of the timer's handle in m_timers, which lets the callback take out
    // its own entry when it fires.
    auto timer = m_next_timer++;
    // If the object is gone when the timer fires, the lock fails and nothing is answered.
    std::weak_ptr<TabBarUpdateWaiters> weak = weak_from_this();
    m_timers.emplace(timer, m_scheduler->after(TIMEOUT, [weak, timer, app_id] {
        auto waiters = weak.lock();
        if (!waiters)
            return;
        // The fired timer's handle goes after the completion, which may arm nothing new.
        auto done = waiters->m_timers.extract(timer);
        waiters->complete(app_id);
    }));
}

void TabBarUpdateWaiters::complete(std::string const& app_id)
{
    // An app with no waiters is normal here: a timer that fires after an earlier completion ends
    // at the empty test.
    auto entry = m_pending.extract(app_id);
    if (entry.empty())
        return;
    // Removed before answering: each callback id is answered exactly once.
    for (auto id : entry.mapped())
        m_core->on_callback(id, true, "{}");
}

std::size_t TabBarUpdateWaiters::pending(std::string const& app_id) const
{
    auto it = m_pending.find(app_id);
    return it == m_pending.end() ? 0 : it->second.size();
}

}
