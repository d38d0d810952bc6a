#pragma once

// The host's appearance: the user's preference (auto, light, dark), whether the host is
// currently dark, and a revision that grows with every change.

#include <velmora/app_context/app_config.h>
#include <velmora/nyapp/package/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace velmora::surface {

using app_context::AppearancePreference;

struct AppearanceState {
    bool dark = false;
    AppearancePreference preference = AppearancePreference::Auto;
    friend bool operator==(AppearanceState const&, AppearanceState const&) = default;
};

struct AppearanceUpdate {
    std::uint64_t revision = 0;
    bool dark = false;
    AppearancePreference preference = AppearancePreference::Auto;
    friend bool operator==(AppearanceUpdate const&, AppearanceUpdate const&) = default;
};

// The process-wide host appearance preference, written under its lock. Start-up fills it
// from the saved setting before anything reads it.
class PreferenceSlot {
public:
    AppearancePreference get() const
    {
        std::lock_guard lock(m_mutex);
        return m_preference;
    }
    void set(AppearancePreference preference)
    {
        std::lock_guard lock(m_mutex);
        m_preference = preference;
    }
    // Replaces the value; returns the one it held.
    AppearancePreference exchange(AppearancePreference preference)
    {
        std::lock_guard lock(m_mutex);
        return std::exchange(m_preference, preference);
    }

private:
    mutable std::mutex m_mutex;
    AppearancePreference m_preference = AppearancePreference::Auto;
};

PreferenceSlot& preference_slot();

// Listeners of appearance changes. Each is called with every update after a change, outside
// the list's lock, in the order they were added.
class AppearanceObservers {
public:
    using Observer = std::function<void(AppearanceUpdate const&)>;

    void add(Observer observer);
    void notify(AppearanceUpdate const& update) const;
    std::size_t size() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::shared_ptr<Observer const>> m_observers;
};

namespace host_appearance {
AppearanceObservers& observers();
}

// The host appearance service: applies the preference to the host and its mini-apps.
class HostAppearance {
public:
    virtual ~HostAppearance() = default;

    virtual AppearanceState host_appearance_state() const = 0;
    virtual AppearanceUpdate host_appearance_update() const = 0;
    // Runtime "platform runtime is not initialized" without a platform; saves the word in the
    // host settings (a settings failure is Runtime with its text); when the preference
    // changed, advances the revision, tells the user interface the colour mode, refreshes the
    // mini-apps that follow the system and notifies the observers. Returns the new state.
    virtual std::expected<AppearanceState, nyapp::NyAppError> set_host_appearance_preference(
        AppearancePreference preference)
        = 0;
    // Tells the host the colour mode for `preference`.
    virtual void publish_host_color_mode(AppearancePreference preference) = 0;
};

}
