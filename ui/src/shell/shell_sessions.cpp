/*
 * Keeps the session id each mini-app of a window runs under and carries a close through the
 * window. Work outside the map goes through ports, each tested before it is called, so an unset
 * one is skipped or read as a plain default. A close runs in a fixed order: ask the core, drop the
 * views, erase the session, then bring the next app forward or close the window.
 */
#include <velmora/ui/shell/shell_sessions.h>

#include <fmt/format.h>

namespace velmora::ui::shell {

ShellSessions::ShellSessions(ShellSessionPorts ports)
    : m_ports(std::move(ports))
{
}

void ShellSessions::store_session(std::uint64_t session_id, std::string const& app_id)
{
    // A new session of an app replaces the old one. Zero is stored too but not recorded in
    // bookkeeping, and resolved_session_id and close_session treat it as no session.
    m_sessions[app_id] = session_id;
    if (session_id != 0 && m_ports.record_bookkeeping_session)
        m_ports.record_bookkeeping_session(app_id, session_id);
}

std::optional<std::uint64_t> ShellSessions::stored_session(std::string const& app_id) const
{
    auto found = m_sessions.find(app_id);
    return found == m_sessions.end() ? std::nullopt : std::optional(found->second);
}

std::optional<std::uint64_t> ShellSessions::resolved_session_id(std::string const& app_id) const
{
    // Zero counts as no session at each step, so the search goes on: with 0 stored and 7 in
    // bookkeeping the answer is 7. What is found is not written back to the map.
    if (auto stored = stored_session(app_id); stored && *stored != 0)
        return stored;
    if (m_ports.bookkeeping_session)
        if (auto kept = m_ports.bookkeeping_session(app_id); kept && *kept != 0)
            return kept;
    if (m_ports.core_session_id)
        if (auto session = m_ports.core_session_id(app_id); session != 0)
            return session;
    return std::nullopt;
}

void ShellSessions::close_session(std::string const& app_id, bool notify_runtime, bool close_window_when_empty, bool reveal_next)
{
    // Just the map is asked here, so an app known to bookkeeping or the core alone is logged and
    // left as it is.
    auto const session = stored_session(app_id).value_or(0);
    if (session == 0) {
        if (m_ports.log_core_error)
            m_ports.log_core_error("closeSession missing session for " + app_id);
        return;
    }
    bool restart = false;
    if (notify_runtime) {
        // An unset port counts as a refusal too, and returning here leaves the map, the tab and
        // the aside untouched.
        if (!m_ports.on_nyapp_closed || !m_ports.on_nyapp_closed(app_id, session)) {
            // The core no longer knows this session: whatever shows it now belongs to a newer one.
            if (m_ports.log_info)
                m_ports.log_info(fmt::format("Ignoring stale close callback for {} (session={})", app_id, session));
            return;
        }
        if (m_ports.discard_controller_session)
            m_ports.discard_controller_session(app_id, session);
    } else {
        restart = m_ports.is_restart_closing && m_ports.is_restart_closing(app_id, session);
        // This path goes on whatever the core answers, so the views are dropped even when the core
        // has already let the session go.
        if (m_ports.on_nyapp_closed)
            (void)m_ports.on_nyapp_closed(app_id, session);
    }
    if (m_ports.drop_main_controller)
        m_ports.drop_main_controller(app_id);
    auto const panel_id = m_ports.drop_aside ? m_ports.drop_aside(app_id) : std::nullopt;
    if (m_ports.close_tab)
        m_ports.close_tab(app_id);
    // Erased before the ports below run, so a second close of the app started from one of them
    // finds no session and stops at the top.
    m_sessions.erase(app_id);
    if (m_ports.forget_bookkeeping_session)
        m_ports.forget_bookkeeping_session(app_id);
    // A restart reopens the app in the same place: its aside stays declared and nothing else
    // comes forward.
    if (restart)
        return;
    if (panel_id && m_ports.aside_closed)
        m_ports.aside_closed(*panel_id);
    if (!reveal_next || !auto_reveal_on_close)
        return;
    auto const current = m_ports.current_nyapp ? m_ports.current_nyapp() : ShellCurrentNyApp {};
    // The core tells the window to close a session before it takes the app off its stack (an
    // app leaving by itself): the closed session itself is not an app to bring forward, and
    // reopening it would show a page whose calls all fail.
    bool const closed_is_current = current.app_id == app_id && current.session_id == session;
    // With session 5 of an app closing, a core that still names session 5 counts as having nothing
    // to show, while session 6 of the same app would be opened.
    if (current.session_id == 0 || current.app_id.empty() || closed_is_current) {
        if (close_window_when_empty && !(m_ports.has_tabs && m_ports.has_tabs()) && m_ports.close_window)
            m_ports.close_window();
        return;
    }
    if (m_ports.log_info)
        m_ports.log_info(fmt::format("Opening next NyApp from stack as tab: {}:{}", current.app_id, current.path));
    if (m_ports.log_page_host)
        m_ports.log_page_host(fmt::format("macOS openNyApp: {} at path: {}", current.app_id, current.path));
    if (m_ports.execute_open)
        m_ports.execute_open(current.app_id, current.path, current.session_id,
            current.page_instance_id.empty() ? std::nullopt : std::optional(current.page_instance_id));
}

void ShellSessions::handle_runtime_close(std::string const& app_id, std::uint64_t session_id)
{
    // A late close for session 5 does nothing once the app runs under 6, and an app with no entry
    // matches no id, not even 0.
    if (stored_session(app_id) == session_id)
        close_session(app_id, false, true, true);
}

void ShellSessions::end_sessions_as_window_closes(std::vector<std::string> const& tab_app_ids)
{
    for (auto const& app_id : tab_app_ids) {
        if (auto session = stored_session(app_id).value_or(0); session != 0)
            if (!m_ports.on_nyapp_closed || !m_ports.on_nyapp_closed(app_id, session))
                if (m_ports.log_info)
                    m_ports.log_info(fmt::format("Ignoring stale close callback during cleanup for {} (session={})", app_id, session));
        // Bookkeeping is forgotten even for a tab with no session or one the core refused; the map
        // keeps its entries.
        if (m_ports.forget_bookkeeping_session)
            m_ports.forget_bookkeeping_session(app_id);
    }
}

void ShellSessions::setup_initial_tab()
{
    auto const home = m_ports.home_app_id ? m_ports.home_app_id() : std::nullopt;
    if (!home || home->empty())
        return;
    auto const current = m_ports.current_nyapp ? m_ports.current_nyapp() : ShellCurrentNyApp {};
    std::uint64_t const session = current.app_id == *home ? current.session_id
        : m_ports.core_session_id                           ? m_ports.core_session_id(*home)
                                                            : 0;
    if (session == 0) {
        if (m_ports.log_core_error)
            m_ports.log_core_error("setupInitialTab missing home session for " + *home);
        return;
    }
    auto const page = m_ports.create_page_instance ? m_ports.create_page_instance(*home, "", session)
                                                   : ShellTabPage { .error = "the core cannot create page instances" };
    if (!page.ok || page.resolved_path.empty()) {
        if (m_ports.log_info)
            m_ports.log_info(fmt::format("setupInitialTab rejected by core for {} error={}", *home, page.error));
        return;
    }
    // Stored once the core has accepted the page, so a rejected page leaves no session behind, and
    // before the tab is added, so whatever that sets off can find it.
    store_session(session, *home);
    if (m_ports.set_current_app)
        m_ports.set_current_app(*home, page.resolved_path,
            page.page_instance_id.empty() ? std::nullopt : std::optional(page.page_instance_id));
    if (m_ports.add_active_tab)
        m_ports.add_active_tab(*home);
}

}
