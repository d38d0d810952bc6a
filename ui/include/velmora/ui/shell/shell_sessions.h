#pragma once

// The shell window's record of the core sessions it shows a mini-app under, and the end of a
// session in the shell: the core hears of it (or has told us), the mini-app's page view
// controllers, aside, tab and session go together, and the next mini-app on the core's stack
// comes into the main area, or the window closes when nothing is left. The first tab of a
// shell that opens the Home mini-app itself is set up here too. Main thread only.

#include <velmora/ui/shell/shell_tabs.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::ui::shell {

// The mini-app on top of the core's stack; empty texts and session 0 when there is none.
struct ShellCurrentNyApp {
    std::string app_id;
    std::string path;
    std::string page_instance_id;
    std::uint64_t session_id = 0;
};

// What closing a session and opening the first tab need of the core, the user interface's
// bookkeeping, the mini-app controller and the shell's views. Unset members do nothing, answer
// none, 0 or false.
struct ShellSessionPorts {
    std::function<ShellCurrentNyApp()> current_nyapp;
    std::function<std::uint64_t(std::string const& app_id)> core_session_id;
    // The core finalises the close; false when the session is not the app's current one.
    std::function<bool(std::string const& app_id, std::uint64_t session_id)> on_nyapp_closed;
    std::function<bool(std::string const& app_id, std::uint64_t session_id)> is_restart_closing;
    std::function<ShellTabPage(std::string const& app_id, std::string const& path, std::uint64_t session_id)>
        create_page_instance;

    std::function<std::optional<std::string>()> home_app_id;
    std::function<std::optional<std::uint64_t>(std::string const& app_id)> bookkeeping_session;
    std::function<void(std::string const& app_id, std::uint64_t session_id)> record_bookkeeping_session;
    std::function<void(std::string const& app_id)> forget_bookkeeping_session;
    std::function<void(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id)>
        set_current_app;
    // The bookkeeping's open of a mini-app in the main area, as the core's own opens go.
    std::function<void(std::string const& app_id, std::string const& path, std::uint64_t session_id,
        std::optional<std::string> const& page_instance_id)>
        execute_open;

    // The mini-app controller lets go of a session the shell closed itself.
    std::function<void(std::string const& app_id, std::uint64_t session_id)> discard_controller_session;
    // The main area lets the app's page view controller go (its native components are torn
    // down first), the shown one too when it is the app's.
    std::function<void(std::string const& app_id)> drop_main_controller;
    // The app's aside lets its page view controller go; the panel it was in, when it was in one.
    std::function<std::optional<std::string>(std::string const& app_id)> drop_aside;
    std::function<void(std::string const& app_id)> close_tab;
    // Adds the app's main tab and makes it the active one (which switches the main area to it).
    std::function<void(std::string const& app_id)> add_active_tab;
    std::function<bool()> has_tabs;
    // A mini-app that lived in an aside panel was closed.
    std::function<void(std::string const& panel_id)> aside_closed;
    std::function<void()> close_window;

    std::function<void(std::string const& line)> log_info;
    // The page host's own channel, which names the opens it carries out.
    std::function<void(std::string const& line)> log_page_host;
    // Errors the core should see in its log.
    std::function<void(std::string const& line)> log_core_error;
};

class ShellSessions {
public:
    explicit ShellSessions(ShellSessionPorts ports);
    // The recorded sessions stay.
    void set_ports(ShellSessionPorts ports) { m_ports = std::move(ports); }

    // Whether closing a session brings the next mini-app of the core's stack into the main
    // area; an embedding host's shell leaves that to its host.
    bool auto_reveal_on_close = true;

    // The session the shell shows the app under (0 too); a non-zero one also goes to the
    // bookkeeping.
    void store_session(std::uint64_t session_id, std::string const& app_id);
    std::optional<std::uint64_t> stored_session(std::string const& app_id) const;
    // The shell's record, the bookkeeping's, the core's: the first that is not 0.
    std::optional<std::uint64_t> resolved_session_id(std::string const& app_id) const;

    // `notify_runtime`: the shell ends the session and tells the core (else the core ended it);
    // `close_window_when_empty`: the window closes when no mini-app is left to show;
    // `reveal_next`: the core's current mini-app comes into the main area.
    void close_session(std::string const& app_id, bool notify_runtime, bool close_window_when_empty, bool reveal_next);
    // The core closed the app's session: closed here only when it is the one the shell shows.
    void handle_runtime_close(std::string const& app_id, std::uint64_t session_id);

    // The window closes: the core hears that the session of each of these tabs' apps ended,
    // and the bookkeeping forgets them. The shell's own record stays with its tabs, for the
    // window may be shown again.
    void end_sessions_as_window_closes(std::vector<std::string> const& tab_app_ids);

    // The Home mini-app, under the session the core has for it, as the shell's first tab.
    void setup_initial_tab();

private:
    ShellSessionPorts m_ports;
    std::map<std::string, std::uint64_t> m_sessions;
};

}
