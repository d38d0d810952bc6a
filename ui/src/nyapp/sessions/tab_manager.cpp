/*
 * Keeps an ordered list of tabs and a copy of the active one, and reports changes through one
 * callback for the active tab and one for the list. In these methods only a main tab, one without
 * an aside surface, can become active. The second class gathers callback ids by app and answers
 * them together, on completion or when a timer fires.
 */
#include <velmora/ui/nyapp/sessions/tab_manager.h>

#include <algorithm>

namespace velmora::ui::nyapp {

// An app id has one entry at most. Adding it again can turn an aside tab into a main one, but a
// main tab stays main even when an aside surface id is given.
void NyAppTabManager::add_tab(std::string const& app_id, std::optional<std::string> aside_surface_id, bool activate)
{
    bool const main = !aside_surface_id;
    auto found = std::ranges::find(m_tabs, app_id, &NyAppTab::app_id);
    if (found != m_tabs.end()) {
        if (main && !found->is_main()) {
            // This has to come before select_tab, which ignores a tab that is not main.
            found->aside_surface_id.reset();
            if (on_tabs_changed)
                on_tabs_changed(m_tabs);
        }
        if (activate && main)
            select_tab(app_id);
        return;
    }
    m_tabs.push_back({ app_id, std::move(aside_surface_id) });
    if (activate && main) {
        // Stored as a copy, so later growth or erasure in m_tabs can't leave it dangling.
        m_active = m_tabs.back();
        if (on_tab_changed)
            on_tab_changed(*m_active);
    }
    if (on_tabs_changed)
        on_tabs_changed(m_tabs);
}

void NyAppTabManager::select_tab(std::string const& app_id)
{
    auto found = std::ranges::find(m_tabs, app_id, &NyAppTab::app_id);
    if (found == m_tabs.end() || !found->is_main())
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
        // The successor is the first main tab in list order, not the neighbour: with main tabs A,
        // B, C, closing active C picks A. With no main tab left the active one becomes empty and
        // on_tab_changed stays silent.
        auto next = std::ranges::find_if(m_tabs, &NyAppTab::is_main);
        m_active = next == m_tabs.end() ? std::nullopt : std::optional(*next);
        if (m_active && on_tab_changed)
            on_tab_changed(*m_active);
    }
    if (on_tabs_changed)
        on_tabs_changed(m_tabs);
}

// Unlike close_tab, picks no successor and doesn't call on_tab_changed; removing the active tab
// leaves none active.
void NyAppTabManager::remove_tab(std::string const& app_id)
{
    if (std::erase_if(m_tabs, [&](NyAppTab const& tab) { return tab.app_id == app_id; }) == 0)
        return;
    if (m_active && m_active->app_id == app_id)
        m_active.reset();
    if (on_tabs_changed)
        on_tabs_changed(m_tabs);
}

// Calls no callback, and an unknown or aside id clears the active tab, where select_tab would
// leave it alone.
void NyAppTabManager::set_active_tab(std::string const& app_id)
{
    auto found = std::ranges::find_if(m_tabs, [&](NyAppTab const& tab) { return tab.app_id == app_id && tab.is_main(); });
    m_active = found == m_tabs.end() ? std::nullopt : std::optional(*found);
}

bool NyAppTabManager::has_tab(std::string const& app_id) const
{
    return std::ranges::find(m_tabs, app_id, &NyAppTab::app_id) != m_tabs.end();
}

bool NyAppTabManager::has_main_tab(std::string const& app_id) const
{
    auto found = std::ranges::find(m_tabs, app_id, &NyAppTab::app_id);
    return found != m_tabs.end() && found->is_main();
}

TabBarUpdateWaiters::TabBarUpdateWaiters(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler)
    : m_core(std::move(core))
    , m_scheduler(std::move(scheduler))
{
}

// Every call arms its own timer, but a timer answers all ids waiting for the app. If 7 and then 8
// wait for one app, the timer of 7 answers both, and the timer of 8 finds nothing.
void TabBarUpdateWaiters::add(std::string const& app_id, std::uint64_t callback_id)
{
    m_pending[app_id].push_back(callback_id);
    auto timer = m_next_timer++;
    // The timers are kept in this object, so a strong pointer in the callback could keep it alive
    // through its own member.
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
    // Extracting takes the whole list out of the map, so an add made during the answers starts a
    // new list and doesn't disturb this loop.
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
