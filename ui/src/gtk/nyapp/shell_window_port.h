#pragma once

// A shell window as the mini-app layer below it sees one: told of the sessions the core opens
// and closes and of the chrome to redraw. The shell window implements it; the application's
// start gives the layer its own window's shell, and the shell windows install how the layer
// finds the active one (the application's or an embedding host's). Main thread only.

#include <velmora/platform/ui_callbacks.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::ui::nyapp::gtk {

class ShellWindowPort {
public:
    virtual ~ShellWindowPort() = default;

    // Redraws the app's chrome (its aside's too) in the shell's next pass; the core's waiting
    // tab bar updates are answered after it.
    virtual void schedule_host_chrome_sync(std::string const& app_id, bool tab_bar_changed) = 0;
    virtual void refresh_navigation_bar(std::string const& app_id) = 0;
    // The sidebar actions the runtime sends, shown in the shell's sidebar area.
    virtual void set_runtime_sidebar_actions(std::vector<platform::SidebarAction> actions) = 0;
    // The session goes on the shell's record, so that closing the app there ends it with the core.
    virtual void store_session(std::uint64_t session_id, std::string const& app_id) = 0;
    // The core's close of a session no active controller answered.
    virtual void handle_runtime_close(std::string const& app_id, std::uint64_t session_id) = 0;
    // The core closed the app's session: the shell closes it in full (the core hears it, the next
    // mini-app on its stack comes forward).
    virtual void close_ended_session(std::string const& app_id) = 0;
};

// The active shell window, through the lookup the shell windows installed; none before.
std::shared_ptr<ShellWindowPort> active_shell_window();
void set_active_shell_lookup(std::function<std::shared_ptr<ShellWindowPort>()> lookup);

}
