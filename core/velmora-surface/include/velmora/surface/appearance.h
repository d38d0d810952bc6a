#pragma once

// The host's appearance: the user's preference (auto, light, dark), whether the host is
// currently dark, and a revision that grows with every change.

#include <velmora/app_context/app_config.h>
#include <velmora/json/value.h>
#include <velmora/surface/error.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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
    virtual std::expected<AppearanceState, SurfaceError> set_host_appearance_preference(
        AppearancePreference preference)
        = 0;
    // Tells the host the colour mode for `preference`.
    virtual void publish_host_color_mode(AppearancePreference preference) = 0;
};

// The host colour mode the user interface takes: 0 auto, 1 light, 2 dark.
std::int32_t host_color_mode(AppearancePreference preference);

// What the host appearance reaches beyond its observers. Each member may be empty.
struct AppearanceReceivers {
    std::function<bool()> has_platform;
    // Saves `hostAppearance` in the host settings; the error's text.
    std::function<std::expected<void, std::string>(AppearancePreference)> save_preference;
    // Whether the operating system shows the host dark (asked of the user interface).
    std::function<bool()> system_dark;
    std::function<void(std::int32_t mode)> set_host_color_mode;
    // Publishes an app event to every running mini-app.
    std::function<void(std::string const& event, json::Value const& payload)> publish_to_apps;
    // Repaints the mini-apps whose own appearance follows the host. Empty: the running
    // manager's refresh of automatic appearances (`refresh_auto_appearances_through_manager`).
    std::function<void()> refresh_auto_apps;
};

// The process-wide host appearance over `preference_slot()`, `host_appearance::observers()`,
// a revision that starts at 1 and the pair last announced.
class LiveHostAppearance final : public HostAppearance {
public:
    void set_receivers(AppearanceReceivers receivers);

    bool host_appearance_dark() const;
    AppearanceState host_appearance_state() const override;
    AppearanceUpdate host_appearance_update() const override;
    std::expected<AppearanceState, SurfaceError> set_host_appearance_preference(
        AppearancePreference preference) override;
    void publish_host_color_mode(AppearancePreference preference) override;
    // The refresh after a change of the operating system's appearance or of the preference:
    // announces a state that differs from the last announced one (or the first), then
    // repaints the apps that follow the host.
    void refresh_automatic_appearances();
    // Announces the current state when it differs from the last announced one (or none was
    // announced yet), with the next revision; whether it did.
    bool announce_if_changed();
    // Announces the current state to observers and running apps.
    void notify();

private:
    AppearanceReceivers receivers() const;

    mutable std::mutex m_mutex;
    AppearanceReceivers m_receivers;
    std::uint64_t m_revision = 1;
    std::optional<AppearanceState> m_last;
};

// The process-wide host appearance.
std::shared_ptr<LiveHostAppearance> host_appearance_service();

}
