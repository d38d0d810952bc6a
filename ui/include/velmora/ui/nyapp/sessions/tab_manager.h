#pragma once

// Two pieces of the window's bookkeeping: the list of mini-apps open as tabs with the active one,
// and the core's pending tab-bar update requests, each answered once the window has redrawn the
// app's tab bar, or after one second at the latest. Main thread only.

#include <velmora/ui/nyapp/core/core_port.h>
#include <velmora/ui/nyapp/core/page_web_view.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::nyapp {

// A mini-app's tab. One opened for an aside carries the aside's surface id: it is not a tab of
// the main area and never becomes the active tab, so it never switches the main area.
struct NyAppTab {
    std::string app_id;
    std::optional<std::string> aside_surface_id;
    bool is_main() const { return !aside_surface_id; }
    bool operator==(NyAppTab const&) const = default;
};

class NyAppTabManager {
public:
    std::vector<NyAppTab> const& tabs() const { return m_tabs; }
    std::optional<NyAppTab> const& active_tab() const { return m_active; }

    std::function<void(NyAppTab const&)> on_tab_changed;
    std::function<void(std::vector<NyAppTab> const&)> on_tabs_changed;

    // A known app keeps its tab (and is only selected when asked), except that a main tab takes
    // the place of the app's aside tab: the app came into the main area. An aside tab is never
    // activated.
    void add_tab(std::string const& app_id, std::optional<std::string> aside_surface_id, bool activate);
    // Reports the change even when the tab already was the active one; an aside tab is not
    // selected.
    void select_tab(std::string const& app_id);
    // Closing the active tab makes the first remaining main tab active.
    void close_tab(std::string const& app_id);
    // The app left the main area for an aside: its tab goes, and when it was the active one no
    // tab is active and no other is switched to.
    void remove_tab(std::string const& app_id);
    // Makes the app's main tab the active one without reporting it (none when it has none).
    void set_active_tab(std::string const& app_id);
    bool has_tab(std::string const& app_id) const;
    bool has_main_tab(std::string const& app_id) const;

private:
    std::vector<NyAppTab> m_tabs;
    std::optional<NyAppTab> m_active;
};

class TabBarUpdateWaiters : public std::enable_shared_from_this<TabBarUpdateWaiters> {
public:
    static constexpr std::chrono::milliseconds TIMEOUT { 1000 };

    TabBarUpdateWaiters(std::shared_ptr<NyAppCorePort> core, std::shared_ptr<Scheduler> scheduler);

    // Registers the core's callback id and arms a time-out that completes the whole app.
    void add(std::string const& app_id, std::uint64_t callback_id);
    // Answers every waiter of the app with success, in arrival order; nothing without waiters.
    void complete(std::string const& app_id);
    std::size_t pending(std::string const& app_id) const;

private:
    std::shared_ptr<NyAppCorePort> m_core;
    std::shared_ptr<Scheduler> m_scheduler;
    std::map<std::string, std::vector<std::uint64_t>> m_pending;
    std::map<std::uint64_t, Subscription> m_timers;
    std::uint64_t m_next_timer = 0;
};

}
