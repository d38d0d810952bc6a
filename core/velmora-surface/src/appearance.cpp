#include <velmora/surface/appearance.h>

namespace velmora::surface {

PreferenceSlot& preference_slot()
{
    static PreferenceSlot slot;
    return slot;
}

void AppearanceObservers::add(Observer observer)
{
    std::lock_guard lock(m_mutex);
    m_observers.push_back(std::make_shared<Observer const>(std::move(observer)));
}

void AppearanceObservers::notify(AppearanceUpdate const& update) const
{
    std::vector<std::shared_ptr<Observer const>> observers;
    {
        std::lock_guard lock(m_mutex);
        observers = m_observers;
    }
    // NB: called without the lock, so an observer may add observers or read the list.
    for (auto const& observer : observers)
        (*observer)(update);
}

std::size_t AppearanceObservers::size() const
{
    std::lock_guard lock(m_mutex);
    return m_observers.size();
}

namespace host_appearance {
AppearanceObservers& observers()
{
    static AppearanceObservers list;
    return list;
}
}

}
