/*
 * Works out whether the host is shown dark and tells observers, apps and the platform when that
 * changes. The stored preference decides, and only Auto asks the system through the installed
 * receivers. A change runs from the setter or a system refresh into announce_if_changed, which
 * raises the revision, and from there to notify. The mutex covers the receivers, the last state
 * and the revision, and callbacks are invoked after it is released.
 */
#include <velmora/surface/appearance.h>

#include <velmora/surface/nyapp_surfaces.h>

#include <nlohmann/json.hpp>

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
    // The copied shared pointers keep each observer alive during its call. One added meanwhile is
    // first called by the next notification.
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

namespace velmora::surface {

std::int32_t host_color_mode(AppearancePreference preference)
{
    switch (preference) {
    case AppearancePreference::Auto:
        return 0;
    case AppearancePreference::Light:
        return 1;
    case AppearancePreference::Dark:
        return 2;
    }
    return 0;
}

void LiveHostAppearance::set_receivers(AppearanceReceivers receivers)
{
    std::lock_guard lock(m_mutex);
    m_receivers = std::move(receivers);
}

AppearanceReceivers LiveHostAppearance::receivers() const
{
    std::lock_guard lock(m_mutex);
    return m_receivers;
}

bool LiveHostAppearance::host_appearance_dark() const
{
    switch (preference_slot().get()) {
    case AppearancePreference::Light:
        return false;
    case AppearancePreference::Dark:
        return true;
    case AppearancePreference::Auto:
        break;
    }
    // Reached only for Auto. Without a running platform or a way to ask the system, the answer is
    // light.
    auto r = receivers();
    if (!r.has_platform || !r.has_platform() || !r.system_dark)
        return false;
    return r.system_dark();
}

AppearanceState LiveHostAppearance::host_appearance_state() const
{
    auto preference = preference_slot().get();
    return { host_appearance_dark(), preference };
}

AppearanceUpdate LiveHostAppearance::host_appearance_update() const
{
    // The state is computed before locking, since it calls receivers(), which takes m_mutex
    // itself.
    auto state = host_appearance_state();
    std::lock_guard lock(m_mutex);
    return { m_revision, state.dark, state.preference };
}

void LiveHostAppearance::publish_host_color_mode(AppearancePreference preference)
{
    if (auto r = receivers(); r.set_host_color_mode)
        r.set_host_color_mode(host_color_mode(preference));
}

// Sends the current state without raising the revision; that is announce_if_changed's part.
// Observers in the process are told before the apps.
void LiveHostAppearance::notify()
{
    auto update = host_appearance_update();
    AppearanceReceivers r;
    {
        std::lock_guard lock(m_mutex);
        m_last = AppearanceState { update.dark, update.preference };
        r = m_receivers;
    }
    host_appearance::observers().notify(update);
    if (r.publish_to_apps) {
        json::Value payload = json::Value::object();
        payload["revision"] = update.revision;
        payload["preference"] = std::string(app_context::as_str(update.preference));
        r.publish_to_apps("HostAppearanceChange", payload);
    }
}

bool LiveHostAppearance::announce_if_changed()
{
    auto const state = host_appearance_state();
    {
        // Comparing, storing and counting happen under one lock, so a state already stored is not
        // counted again. With nothing stored yet, the first call counts as a change. The revision
        // rises before notify reads it: after revision 4, observers receive 5.
        std::lock_guard lock(m_mutex);
        if (m_last && *m_last == state)
            return false;
        m_last = state;
        ++m_revision;
    }
    notify();
    return true;
}

// The apps' automatic appearances are refreshed even when the host's own state did not change,
// hence the ignored result.
void LiveHostAppearance::refresh_automatic_appearances()
{
    (void)announce_if_changed();
    if (auto r = receivers(); r.refresh_auto_apps)
        r.refresh_auto_apps();
    else
        refresh_auto_appearances_through_manager();
}

std::expected<AppearanceState, SurfaceError> LiveHostAppearance::set_host_appearance_preference(
    AppearancePreference preference)
{
    auto r = receivers();
    if (!r.has_platform || !r.has_platform())
        return std::unexpected(SurfaceError::runtime("platform runtime is not initialized"));
    // Saving comes before the switch, so a failed save leaves the preference in use as it was and
    // tells nobody.
    if (r.save_preference) {
        if (auto saved = r.save_preference(preference); !saved)
            return std::unexpected(SurfaceError::runtime(saved.error()));
    }
    // The slot must hold the new value before the refresh, which reads it back. Choosing the same
    // preference again is saved but not published.
    auto const previous = preference_slot().exchange(preference);
    if (previous != preference) {
        publish_host_color_mode(preference);
        refresh_automatic_appearances();
    }
    return host_appearance_state();
}

std::shared_ptr<LiveHostAppearance> host_appearance_service()
{
    static auto const service = std::make_shared<LiveHostAppearance>();
    return service;
}

}
