/*
 * Keeps the application-wide record of which app has which session and which page is current, and
 * carries out opens, navigations and closes against it. One shared NyAppCore holds two replaceable
 * sets of callbacks: m_core reaches the core, m_views reaches the screen. An open asks the core
 * for a page instance, records the session, then shows the page in a panel or in the page host; a
 * navigation drives the views and posts a sidebar refresh. The runner functions are entry points
 * over the shared instance, some adding a fallback for values it does not hold.
 */
#include <velmora/ui/nyapp/sessions/bookkeeping.h>

#include <velmora/bridge/entry.h>
#include <velmora/bridge/nyapp_exports.h>
#include <velmora/log/plain.h>
#include <velmora/platform/main_thread.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/nyapp/core/core_port.h>

namespace velmora::ui {

namespace {

constexpr std::int32_t PANEL_PRESENTATION = 1;

}

std::string_view animation_name(NyAppAnimation animation)
{
    switch (animation) {
    case NyAppAnimation::None:
        return "none";
    case NyAppAnimation::Push:
        return "push";
    case NyAppAnimation::Pop:
        return "pop";
    case NyAppAnimation::Fade:
        return "fade";
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; without
    // it the function would run off its end.
    return "none";
}

// The range is checked before the cast: 0 to 3 pass, while -1 or 4 give nullopt and leave the
// fallback to the caller.
std::optional<OpenUrlTarget> open_url_target_from_raw(std::int32_t raw)
{
    if (raw < 0 || raw > 3)
        return std::nullopt;
    return static_cast<OpenUrlTarget>(raw);
}

// create_page_instance_for_open is left unset here, so with these calls alone execute_open_nyapp
// refuses every open; set_core_calls has to supply a set that includes it.
NyAppCoreCalls core_calls()
{
    NyAppCoreCalls calls;
    calls.on_nyapp_closed = [](std::string const& app_id, std::uint64_t session_id) {
        return bridge::on_nyapp_closed(app_id, session_id);
    };
    calls.forward_host_log = [](std::int32_t level, std::string const& tag, std::string const& app_id,
                                 std::string const& path, std::string const& message) {
        bridge::forward_host_log(level, tag, app_id, path, message);
    };
    calls.nyapp_session_id = [](std::string const& app_id) { return bridge::get_nyapp_session_id(app_id); };
    return calls;
}

NyAppCore& NyAppCore::shared()
{
    // The initializer runs once, on first use, and installs the calls before any caller can see
    // the instance.
    static NyAppCore instance = [] {
        NyAppCore core;
        core.set_core_calls(core_calls());
        return core;
    }();
    return instance;
}

void NyAppCore::set_runtime_info(RuntimeInfo const& info)
{
    m_home_nyapp_id = info.nyapp_id;
    m_capabilities = info.capabilities;
}

std::optional<std::uint64_t> NyAppCore::session_id(std::string const& app_id) const
{
    auto found = m_app_sessions.find(app_id);
    if (found == m_app_sessions.end())
        return std::nullopt;
    return found->second;
}

void NyAppCore::set_session_id(std::string const& app_id, std::uint64_t session_id)
{
    // Zero stands for no session and is dropped, not stored: passing 0 while 7 is recorded leaves
    // 7 in place. Clearing an entry takes remove_session_id.
    if (session_id != 0)
        m_app_sessions[app_id] = session_id;
}

void NyAppCore::remove_session_id(std::string const& app_id)
{
    m_app_sessions.erase(app_id);
}

// The page instance is remembered even when there is no session to look up. The web view handle
// falls back to 0 in that case, so the view of the previous page does not stay current.
void NyAppCore::look_up_web_view(std::string const& app_id, std::optional<std::string> const& page_instance_id)
{
    m_current_page_instance_id = page_instance_id;
    auto session = session_id(app_id);
    if (!session || *session == 0 || !m_views.page_web_view) {
        m_current_web_view = 0;
        return;
    }
    m_current_web_view = m_views.page_web_view(app_id, *session, page_instance_id);
}

void NyAppCore::set_current_app(
    std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id)
{
    m_current_app_id = app_id;
    m_current_path = path;
    look_up_web_view(app_id, page_instance_id);
}

void NyAppCore::set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id)
{
    // The lookup needs an app id, so a path that arrives before set_current_app is dropped and
    // nothing changes.
    if (!m_current_app_id)
        return;
    m_current_path = path;
    look_up_web_view(*m_current_app_id, page_instance_id);
}

void NyAppCore::forward_error(std::string const& message) const
{
    if (m_core.forward_host_log)
        m_core.forward_host_log(nyapp::LOG_ERROR, "NyAppCore", "", "", message);
}

// Returns the id of the page instance handed to the views, or nullopt when the session is 0, the
// core refuses, or its answer has no path. A refusal leaves the session table untouched.
std::optional<std::string> NyAppCore::execute_open_nyapp(std::string const& app_id, std::string const& path,
    std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
    std::optional<std::string> const& page_instance_id)
{
    if (session_id == 0) {
        forward_error("executeOpenNyApp rejected invalid session for " + app_id);
        return std::nullopt;
    }
    PageInstanceForOpen answer;
    if (m_core.create_page_instance_for_open)
        answer = m_core.create_page_instance_for_open(app_id, path, session_id, presentation, "");
    else
        answer.error = "the core cannot create page instances";
    if (!answer.ok || answer.path.empty()) {
        VELMORA_LOG_INFO("NyAppCore", "executeOpenNyApp refused app={} session={} ok={} error={}", app_id, session_id,
            answer.ok ? "true" : "false", answer.error);
        return std::nullopt;
    }
    // The caller's page instance wins over the core's, but the path always comes from the core.
    // Asked for "/a" as "p1" and answered "/b" as "p2", this opens "/b" as "p1".
    std::string instance = page_instance_id ? *page_instance_id : answer.page_instance_id;
    // Recorded before the views run, so a view that asks for the session while it shows the page
    // already finds it.
    m_app_sessions[app_id] = session_id;
    // A panel view that is absent or returns false does not fail the open: control falls through
    // and the page host shows the page instead.
    if (presentation == PANEL_PRESENTATION && m_views.open_panel
        && m_views.open_panel(app_id, answer.path, instance, session_id, panel_id))
        return instance;
    if (m_views.open_in_page_host)
        m_views.open_in_page_host(app_id, answer.path, instance, session_id);
    return instance;
}

// True means the request was passed on, not that a page was shown: views that are not installed
// are skipped silently. Only an empty app id gives false.
bool NyAppCore::execute_navigation(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
{
    VELMORA_LOG_INFO("NyAppCore", "Core executeNavigation: {} to {} with type: {}", app_id, path, animation_name(animation));
    if (app_id.empty()) {
        forward_error("Empty appId provided for navigation");
        return false;
    }
    if (m_views.regular_navigation)
        m_views.regular_navigation(app_id, path, page_instance_id, animation);
    if (m_views.update_shell_navbar)
        m_views.update_shell_navbar(app_id, path);
    facade::post(SIDEBAR_NEEDS_REFRESH, app_id);
    return true;
}

void NyAppCore::execute_close_nyapp(std::string const& app_id, std::uint64_t session_id)
{
    // An unset callback counts the same as a core that answers false, and both end in the log line
    // alone.
    bool closed = m_core.on_nyapp_closed && m_core.on_nyapp_closed(app_id, session_id);
    if (!closed)
        VELMORA_LOG_INFO("NyAppCore", "executeCloseNyApp ignored stale session for {} session={}", app_id, session_id);
}

OpenUrlHandlerResult NyAppCore::handle_open_url(
    std::string const& owner_app_id, std::uint64_t owner_session_id, std::string const& url, std::int32_t target) const
{
    if (!m_open_url_handler)
        return OpenUrlHandlerResult::use_default();
    // A target the interface does not know goes the default way, as an external one does.
    auto known = open_url_target_from_raw(target);
    return m_open_url_handler(owner_app_id, owner_session_id, url, known.value_or(OpenUrlTarget::External));
}

void NyAppCore::reset_for_tests()
{
    *this = NyAppCore();
    // The assignment above also wiped the callbacks, so the bridge calls are put back, as shared()
    // does on first use.
    m_core = core_calls();
}

void dispatch_on_main(std::function<void()> job)
{
    platform::dispatch_on_main([job = std::move(job)] { job(); });
}

namespace runner {

void set_open_url_handler(SimpleOpenUrlHandler handler)
{
    // Wrapping an empty handler would give a lambda that tests as set and throws when called, so
    // the stored handler is cleared and handle_open_url returns to its default.
    if (!handler) {
        NyAppCore::shared().set_open_url_handler({});
        return;
    }
    NyAppCore::shared().set_open_url_handler(
        [handler = std::move(handler)](std::string const& owner, std::uint64_t session, std::string const& url,
            OpenUrlTarget target) {
            // The simple handler is not asked about external targets. The other targets reach it
            // with only a flag that tells AsideBrowser from the rest, and its answer is wrapped as
            // accepted.
            if (target == OpenUrlTarget::External)
                return OpenUrlHandlerResult::use_default();
            return OpenUrlHandlerResult::accepted(handler(owner, session, url, target == OpenUrlTarget::AsideBrowser));
        });
}

std::optional<std::uint64_t> session_id(std::string const& app_id)
{
    // The recorded session comes first and the bridge is asked only when there is none. The
    // bridge's 0 becomes nullopt, so callers need not know about the zero convention.
    if (auto recorded = NyAppCore::shared().session_id(app_id))
        return recorded;
    std::uint64_t current = bridge::get_nyapp_session_id(app_id);
    if (current == 0)
        return std::nullopt;
    return current;
}

std::optional<std::string> current_app_id()
{
    return NyAppCore::shared().current_app_id();
}

void set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id)
{
    NyAppCore::shared().set_current_app(app_id, path, page_instance_id);
}

void set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id)
{
    NyAppCore::shared().set_current_path(path, page_instance_id);
}

std::string current_path()
{
    auto const& core = NyAppCore::shared();
    // An empty path, or a path without a current app, reads as the root "/".
    if (core.current_app_id() && !core.current_path().empty())
        return core.current_path();
    return "/";
}

}

}
