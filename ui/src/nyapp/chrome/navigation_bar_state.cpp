/*
 * Holds the navigation bar state of the current page, fetched from the core, and tells subscribers
 * whenever it is set or cleared.
 */
#include <velmora/ui/nyapp/chrome/navigation_bar_state.h>

namespace velmora::ui::nyapp {

NavigationBarStateManager::NavigationBarStateManager(std::shared_ptr<NyAppCorePort> core)
    : m_core(std::move(core))
{
}

NavigationBarStateManager& NavigationBarStateManager::shared()
{
    static NavigationBarStateManager manager;
    return manager;
}

void NavigationBarStateManager::update_state(std::string const& app_id, std::string const& path)
{
    if (app_id.empty() || path.empty() || !m_core) {
        m_current_state.reset();
        m_subscribers.emit(Field::CurrentState);
        return;
    }
    m_current_state = m_core->get_navigation_bar_state(app_id, path);
    // Emitted without comparing to the old state; m_current_app_id still holds its previous value
    // at this point.
    m_subscribers.emit(Field::CurrentState);
    m_current_app_id = app_id;
    m_subscribers.emit(Field::CurrentAppId);
}

}
