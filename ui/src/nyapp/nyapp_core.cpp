/*
 * Carries out app open, navigation and close requests between a core port and a presenter, and
 * keeps the session of each app and the current location. An open asks the port first and reaches
 * the presenter only once the port has supplied a page instance. Navigation goes to the presenter
 * and is then announced through a process-wide notification center. The presenter is held weakly,
 * so requests still complete when it is gone.
 */
#include <velmora/ui/nyapp/nyapp_core.h>

#include <fmt/format.h>

#include <vector>

namespace velmora::ui::nyapp {

// The returned token is the only handle for removing the handler, so the caller has to keep it.
// Registering the same handler twice gives two entries, and both run.
std::size_t NotificationCenter::observe(std::string_view name, Handler handler)
{
    auto token = m_next++;
    m_entries.emplace(token, Entry { std::string(name), std::move(handler) });
    return token;
}

void NotificationCenter::remove(std::size_t token) { m_entries.erase(token); }

void NotificationCenter::post(std::string_view name, std::string const& app_id)
{
    // The handlers are copied out first, so one of them may observe or remove during the post
    // without breaking the iteration. One removed midway still runs in this round.
    std::vector<Handler> handlers;
    for (auto const& [token, entry] : m_entries)
        if (entry.name == name)
            handlers.push_back(entry.handler);
    for (auto const& handler : handlers)
        handler(app_id);
}

// Created on first use. No lock guards its entries, so callers on several threads must do their
// own ordering.
NotificationCenter& NotificationCenter::shared()
{
    static NotificationCenter center;
    return center;
}

NyAppCore::NyAppCore(std::shared_ptr<NyAppCorePort> port)
    : m_port(std::move(port))
{
}

std::optional<std::string> NyAppCore::execute_open_nyapp(std::string const& app_id, std::string const& path,
    std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
    std::optional<std::string> const& page_instance_id)
{
    if (session_id == 0) {
        log_error("NyAppCore", "executeOpenNyApp rejected invalid session for " + app_id);
        return std::nullopt;
    }
    // An ok answer with an empty instance id is treated as a refusal too, since the presenter
    // needs the id.
    auto created = m_port->create_page_instance_for_open(app_id, path, session_id, presentation, page_instance_id.value_or(""));
    if (!created.ok || created.page_instance_id.empty()) {
        log_error("NyAppCore",
            fmt::format("executeOpenNyApp: the core refused to open {} (session {}, ok={}): {}", app_id, session_id,
                created.ok, created.error));
        return std::nullopt;
    }
    // Stored before the presenter is called, so session_id_for already answers while the page is
    // being shown.
    store_session(app_id, session_id);
    // Panels belong to the declared user-interface runtime, which this build does not have: a
    // panel open is shown in the main area like a normal one.
    (void)panel_id;
    // The path resolved by the core wins, and the requested one is used only when the core returns
    // none.
    auto shown_path = created.resolved_path.empty() ? path : created.resolved_path;
    if (auto presenter = m_presenter.lock())
        presenter->handle_open_nyapp(app_id, shown_path, created.page_instance_id, session_id);
    return created.page_instance_id;
}

// Only an empty app id gives false. Without a presenter the refresh is still posted and the result
// is true, so true does not prove that a page was shown.
bool NyAppCore::execute_navigation(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
{
    if (app_id.empty()) {
        log_error("NyAppCore", "Empty appId provided for navigation");
        return false;
    }
    if (auto presenter = m_presenter.lock()) {
        presenter->handle_regular_navigation(app_id, path, page_instance_id, animation);
        presenter->refresh_navigation_bar(app_id);
    }
    NotificationCenter::shared().post(SIDEBAR_NEEDS_REFRESH, app_id);
    return true;
}

void NyAppCore::execute_close_nyapp(std::string const& app_id, std::uint64_t session_id)
{
    if (!m_port->on_nyapp_closed(app_id, session_id))
        log_error("NyAppCore", fmt::format("executeCloseNyApp: the core does not know session {} of {}", session_id, app_id));
}

// Gives the session stored last for the app, or nullopt if none was stored.
std::optional<std::uint64_t> NyAppCore::session_id_for(std::string const& app_id) const
{
    auto it = m_sessions.find(app_id);
    return it == m_sessions.end() ? std::nullopt : std::optional(it->second);
}

// One session is kept per app, so a newer one replaces the older.
void NyAppCore::store_session(std::string const& app_id, std::uint64_t session_id) { m_sessions[app_id] = session_id; }

void NyAppCore::set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id)
{
    m_current_app = app_id;
    m_current_path = path;
    m_current_page_instance = page_instance_id;
}

// Has no effect until set_current_app has named an app. After that it replaces the page instance
// as well, so passing nullopt clears it.
void NyAppCore::set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id)
{
    if (!m_current_app)
        return;
    m_current_path = path;
    m_current_page_instance = page_instance_id;
}

}
