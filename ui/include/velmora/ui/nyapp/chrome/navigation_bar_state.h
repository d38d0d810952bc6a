#pragma once

// The navigation bar state of the page current in the main area: one process-wide value that
// every piece of chrome reads instead of asking the core itself. Every assignment notifies the
// subscribers, also when the value did not change. Main thread only.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/subscription.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NavigationBarStateManager {
public:
    enum class Field { CurrentState, CurrentAppId };

    explicit NavigationBarStateManager(std::shared_ptr<NyAppCorePort> core = nullptr);
    static NavigationBarStateManager& shared();

    void set_core(std::shared_ptr<NyAppCorePort> core) { m_core = std::move(core); }

    std::optional<bridge::NavigationBarState> const& current_state() const { return m_current_state; }
    std::optional<std::string> const& current_app_id() const { return m_current_app_id; }

    // An empty app id or path clears the state (the app id stays); otherwise the state is
    // fetched from the core, published, and then the app id.
    void update_state(std::string const& app_id, std::string const& path);

    // Called after each assignment with the field that was assigned.
    Subscription subscribe(std::function<void(Field const&)> handler) { return m_subscribers.subscribe(std::move(handler)); }

private:
    std::shared_ptr<NyAppCorePort> m_core;
    std::optional<bridge::NavigationBarState> m_current_state;
    std::optional<std::string> m_current_app_id;
    SubscriberList<Field> m_subscribers;
};

}
