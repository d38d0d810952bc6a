/*
 * Joins the controller's side to the bookkeeping in ui::NyAppCore. The constructor installs
 * callbacks that lead from the bookkeeping to the core port, and set_presenter installs those that
 * lead to the screen. Calls therefore go down through the execute functions and come back out
 * through these callbacks. The callbacks hold the port and the presenter weakly and fall back to a
 * neutral answer or do nothing once these are gone.
 */
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

#include <velmora/ui/nyapp/sessions/bookkeeping.h>

namespace velmora::ui::nyapp {

namespace {

// The two enumerations are separate types, so they are matched name by name and their numeric
// values need not agree. None and unknown values both come out as None.
ui::NyAppAnimation to_bookkeeping(NyAppAnimation animation)
{
    switch (animation) {
    case NyAppAnimation::Push:
        return ui::NyAppAnimation::Push;
    case NyAppAnimation::Pop:
        return ui::NyAppAnimation::Pop;
    case NyAppAnimation::Fade:
        return ui::NyAppAnimation::Fade;
    case NyAppAnimation::None:
        break;
    }
    return ui::NyAppAnimation::None;
}

NyAppAnimation from_bookkeeping(ui::NyAppAnimation animation)
{
    switch (animation) {
    case ui::NyAppAnimation::Push:
        return NyAppAnimation::Push;
    case ui::NyAppAnimation::Pop:
        return NyAppAnimation::Pop;
    case ui::NyAppAnimation::Fade:
        return NyAppAnimation::Fade;
    case ui::NyAppAnimation::None:
        break;
    }
    return NyAppAnimation::None;
}

// The application's shared bookkeeping, held without ownership.
std::shared_ptr<ui::NyAppCore> shared_bookkeeping()
{
    // The deleter does nothing because the object is a function-local static; deleting it when the
    // last pointer goes would be undefined behaviour.
    return std::shared_ptr<ui::NyAppCore>(&ui::NyAppCore::shared(), [](ui::NyAppCore*) {});
}

}

// Without a bookkeeping argument the shared one is used, and the calls set below then replace
// those that shared() installed. An instance built later on the same bookkeeping replaces them
// again.
NyAppCore::NyAppCore(std::shared_ptr<NyAppCorePort> port, std::shared_ptr<ui::NyAppCore> bookkeeping)
    : m_port(std::move(port))
    , m_bookkeeping(bookkeeping ? std::move(bookkeeping) : shared_bookkeeping())
{
    // The bookkeeping may live as long as the program. A strong pointer stored in its callbacks
    // would keep the port alive just as long.
    std::weak_ptr<NyAppCorePort> weak = m_port;
    ui::NyAppCoreCalls calls;
    calls.create_page_instance_for_open = [weak](std::string const& app_id, std::string const& path,
                                              std::uint64_t session_id, std::int32_t presentation,
                                              std::string const& page_instance_id) -> PageInstanceForOpen {
        auto port = weak.lock();
        if (!port)
            return { .error = "the core is gone" };
        // Asked for "/cart" with nothing resolved, the answer carries "/cart"; if the requested
        // path is empty as well, it carries "/". The path is thus never empty here, and a refusal
        // shows through ok alone.
        auto created = port->create_page_instance_for_open(app_id, path, session_id, presentation, page_instance_id);
        // The bookkeeping takes an empty path for a refusal; a page that resolved to no path
        // keeps the one asked for.
        return { created.ok, created.page_instance_id, created.app_id,
            created.resolved_path.empty() ? (path.empty() ? std::string("/") : path) : created.resolved_path, created.query,
            created.error };
    };
    calls.on_nyapp_closed = [weak](std::string const& app_id, std::uint64_t session_id) {
        auto port = weak.lock();
        // A port that is gone reads as not closed, which execute_close_nyapp logs as a stale
        // session.
        return port && port->on_nyapp_closed(app_id, session_id);
    };
    // The port's log call has no place for an app id or path, so both are dropped here; text that
    // needs them must have them in the message.
    calls.forward_host_log = [weak](std::int32_t level, std::string const& tag, std::string const&, std::string const&,
                                 std::string const& message) {
        if (auto port = weak.lock())
            port->forward_host_log(level, tag, message);
    };
    calls.nyapp_session_id = [weak](std::string const& app_id) -> std::uint64_t {
        auto port = weak.lock();
        // Zero is the "no session" value used throughout, so a missing port looks like an app
        // without a session.
        return port ? port->get_nyapp_session_id(app_id) : 0;
    };
    m_bookkeeping->set_core_calls(std::move(calls));
}

// The installed callbacks can outlast this object inside the bookkeeping. They capture only weak
// pointers, never this, so calling them afterwards is still valid.
NyAppCore::~NyAppCore() = default;

// May be called again to change presenter: it builds a whole new set of views and hands it over in
// one step.
void NyAppCore::set_presenter(std::weak_ptr<MainAreaPresenter> presenter)
{
    std::weak_ptr<NyAppCorePort> weak_port = m_port;
    ui::NyAppViews views;
    views.page_web_view = [weak_port](std::string const& app_id, std::uint64_t session_id,
                              std::optional<std::string> const& page_instance_id) -> std::uintptr_t {
        auto port = weak_port.lock();
        // Zero is also what look_up_web_view stores when it has no web view, so both cases read
        // alike.
        if (!port || session_id == 0)
            return 0;
        return port->page_binding(app_id, session_id, page_instance_id.value_or("")).webview;
    };
    views.open_in_page_host = [presenter](std::string const& app_id, std::string const& path,
                                  std::string const& page_instance_id, std::uint64_t session_id) {
        // The bookkeeping passes the page instance as a plain string, so an empty one is turned
        // back into nullopt for the presenter.
        if (auto shown = presenter.lock())
            shown->handle_open_nyapp(app_id, path,
                page_instance_id.empty() ? std::nullopt : std::optional<std::string>(page_instance_id), session_id);
    };
    views.regular_navigation = [presenter](std::string const& app_id, std::string const& path,
                                   std::optional<std::string> const& page_instance_id, ui::NyAppAnimation animation) {
        if (auto shown = presenter.lock())
            shown->handle_regular_navigation(app_id, path, page_instance_id, from_bookkeeping(animation));
    };
    // The bar is refreshed by app id alone, and the path is not passed on. execute_navigation
    // calls this after regular_navigation, so the presenter has been told of the new page by then.
    views.update_shell_navbar = [presenter](std::string const& app_id, std::string const&) {
        if (auto shown = presenter.lock())
            shown->refresh_navigation_bar(app_id);
    };
    m_bookkeeping->set_views(std::move(views));
}

std::optional<std::string> NyAppCore::execute_open_nyapp(std::string const& app_id, std::string const& path,
    std::uint64_t session_id, std::int32_t presentation, std::string const& panel_id,
    std::optional<std::string> const& page_instance_id)
{
    return m_bookkeeping->execute_open_nyapp(app_id, path, session_id, presentation, panel_id, page_instance_id);
}

bool NyAppCore::execute_navigation(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, NyAppAnimation animation)
{
    return m_bookkeeping->execute_navigation(app_id, path, page_instance_id, to_bookkeeping(animation));
}

void NyAppCore::execute_close_nyapp(std::string const& app_id, std::uint64_t session_id)
{
    m_bookkeeping->execute_close_nyapp(app_id, session_id);
}

std::optional<std::string> NyAppCore::home_nyapp_id() const
{
    // An override wins as soon as it is set, even if it holds an empty string; open_home_app would
    // then report that no home app is available.
    return m_home_override ? m_home_override : m_bookkeeping->home_nyapp_id();
}

std::optional<std::uint64_t> NyAppCore::session_id_for(std::string const& app_id) const { return m_bookkeeping->session_id(app_id); }

// A session id of 0 is ignored by the bookkeeping, so this cannot clear an entry.
void NyAppCore::store_session(std::string const& app_id, std::uint64_t session_id) { m_bookkeeping->set_session_id(app_id, session_id); }

void NyAppCore::set_current_app(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id)
{
    m_bookkeeping->set_current_app(app_id, path, page_instance_id);
}

void NyAppCore::set_current_path(std::string const& path, std::optional<std::string> const& page_instance_id)
{
    // Has no effect until set_current_app has named an app.
    m_bookkeeping->set_current_path(path, page_instance_id);
}

std::optional<std::string> NyAppCore::current_app_id() const { return m_bookkeeping->current_app_id(); }

}
