/*
 * Hosts one page web view in a container and turns its changes into host view events. A mount
 * looks up the web view of the session's page, retries on a timer until it exists, then attaches
 * it and tells the core that the page is mounted. Views made by create() also follow their
 * controller: a navigation of the mounted session mounts it again, and its closing unmounts it.
 * Controller events pass through a queue that stands still during such a re-mount. Callbacks hold
 * the host view weakly, so a pending timer or observer does not keep it alive.
 */
#include <velmora/ui/nyapp/pages/host_view.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>
#include <velmora/ui/nyapp/sessions/web_view_manager.h>

#include <velmora/base/text/strings.h>

#include <nlohmann/json.hpp>

#include <map>

namespace velmora::ui::nyapp {

namespace {

// Holds weak references, so being listed here does not keep a view alive; resolve() and the
// destructor remove dead entries.
std::map<NyAppHostViewID, std::weak_ptr<NyAppHostView>>& registry()
{
    static std::map<NyAppHostViewID, std::weak_ptr<NyAppHostView>> views;
    return views;
}

NyAppErrorPayload not_ready(NyAppSession const& session, std::optional<std::string> const& stated)
{
    // The details are built as ordered JSON, then dumped and parsed again to become the payload's
    // own value type. The session id goes in as a double, so session 7 is written as 7.0.
    nlohmann::ordered_json details { { "appId", session.app_id }, { "path", session.path },
        { "sessionId", double(session.id.raw_value) } };
    if (stated)
        details["pageInstanceId"] = *stated;
    return { "webview_not_ready",
        stated ? "Timed out waiting for the page instance webview to be ready" : "Timed out waiting for the session webview to be ready",
        NyAppJSONValue::parse(details.dump()).value() };
}

}

std::shared_ptr<NyAppHostView> NyAppHostView::create(Services services, std::shared_ptr<NyAppController> controller,
    std::shared_ptr<HostViewContainer> container)
{
    auto view = std::shared_ptr<NyAppHostView>(new NyAppHostView(std::move(services), std::move(controller), std::move(container)));
    registry()[view->m_id] = view;
    // Must follow the construction of the shared pointer: weak_from_this() yields an empty pointer
    // inside the constructor, and the subscription would then ignore every event.
    view->follow_controller();
    return view;
}

std::shared_ptr<NyAppHostView> NyAppHostView::create_standalone(Services services, std::shared_ptr<HostViewContainer> container)
{
    // The controller is made while services.core is still valid; services is moved from in the
    // return below. A standalone view is neither registered nor subscribed to its controller, so
    // resolve() does not find it and controller events do not re-mount it.
    auto controller = NyAppController::create({ .core = services.core,
        .current_page_instance_id = {}, .resolve_host_view = {}, .runtime_home_app_id = {} });
    return std::shared_ptr<NyAppHostView>(new NyAppHostView(std::move(services), std::move(controller), std::move(container)));
}

NyAppHostView::NyAppHostView(Services services, std::shared_ptr<NyAppController> controller, std::shared_ptr<HostViewContainer> container)
    : m_services(std::move(services))
    , m_controller(std::move(controller))
    , m_container(std::move(container))
{
}

NyAppHostView::~NyAppHostView()
{
    *m_alive = false;
    // By the time the destructor runs, the last shared owner is gone and this view's own entry has
    // expired. An entry that still points to a live view is left alone.
    if (auto it = registry().find(m_id); it != registry().end() && it->second.expired())
        registry().erase(it);
}

std::shared_ptr<NyAppHostView> NyAppHostView::resolve(NyAppHostViewID const& id)
{
    auto it = registry().find(id);
    if (it == registry().end())
        return nullptr;
    if (auto view = it->second.lock())
        return view;
    registry().erase(it);
    return nullptr;
}

void NyAppHostView::mount(NyAppSessionID session_id, bool notify_visible_on_mount, MountDone done)
{
    auto it = m_controller->sessions().find(session_id);
    if (it == m_controller->sessions().end()) {
        // An unknown session is answered at once, inside this call, so callers must be ready for
        // done to run before mount() returns.
        done(std::unexpected(NyAppErrorPayload { "session_not_found",
            "No controller session exists for " + std::to_string(session_id.raw_value), std::nullopt }));
        return;
    }
    mount(it->second, notify_visible_on_mount, std::move(done));
}

void NyAppHostView::mount(NyAppSession const& session, bool notify_visible_on_mount, MountDone done)
{
    attempt(session, notify_visible_on_mount, session.page_instance_id(), 1, std::move(done));
}

// Makes one lookup and, if it fails, arms a timer for the next. Parameters are taken by value
// because the timer outlives the caller's frame. Each try without a stated page asks the core for
// its page binding again, so a page bound between two tries is picked up.
void NyAppHostView::attempt(NyAppSession session, bool notify_visible, std::optional<std::string> stated, int attempt, MountDone done)
{
    std::string reported;
    std::string candidate;
    if (stated) {
        // The trimmed id is used for the lookup, while the id as given is kept for the
        // notifications: for " p1 " the web view is looked up as "p1" and the core is told " p1 ".
        reported = *stated;
        candidate = std::string(base::trim(*stated));
    } else if (session.id.raw_value != 0) {
        reported = m_services.core->port().page_binding(session.app_id, session.id.raw_value, "").page_instance_id;
        candidate = std::string(base::trim(reported));
    }
    // With no stated page and session id 0 the candidate stays empty, so no lookup is made and the
    // mount fails once the tries are used up.
    if (!candidate.empty())
        if (auto view = m_services.web_views->find_web_view(candidate)) {
            succeed(session, notify_visible, stated.has_value(), reported, candidate, view);
            done({});
            return;
        }
    std::weak_ptr<NyAppHostView> weak = weak_from_this();
    // The timer's job must own what it uses: the completion lives in a shared slot.
    auto slot = std::make_shared<MountDone>(std::move(done));
    auto timer = std::make_shared<Subscription>();
    *timer = m_services.scheduler->after(MOUNT_RETRY, [weak, slot, session, notify_visible, stated, attempt, timer]() mutable {
        auto self = weak.lock();
        // A host view destroyed during the wait still answers its caller, with "cancelled", so the
        // completion is not lost.
        if (!self) {
            (*slot)(std::unexpected(NyAppErrorPayload { "cancelled", "The mount was cancelled", std::nullopt }));
            return;
        }
        // The limit is checked after the wait, so a limit of 3 would mean three lookups and three
        // waits before the error.
        if (attempt >= MOUNT_ATTEMPTS) {
            (*slot)(std::unexpected(not_ready(session, stated)));
            return;
        }
        self->attempt(std::move(session), notify_visible, std::move(stated), attempt + 1, std::move(*slot));
    });
    // The timer keeps itself: its subscription is only dropped when the job is done with it.
    (void)timer;
}

void NyAppHostView::succeed(NyAppSession const& session, bool notify_visible, bool explicit_page, std::string const& reported_id,
    std::string const&, std::shared_ptr<PageWebView> const& view)
{
    // Set before attach(), which may replace it with the controller's own session for the app when
    // that one has the same path.
    m_mounted_session = session;
    // Page show is reported to the web view manager just when the page was worked out from the
    // binding, not when the session named it.
    attach(view, session.app_id, session.path, !explicit_page);
    auto& port = m_services.core->port();
    (void)port.notify_page_instance_mounted(reported_id);
    if (notify_visible)
        (void)port.notify_page_instance_visible(reported_id);
}

void NyAppHostView::attach(std::shared_ptr<PageWebView> const& view, std::optional<std::string> app_id,
    std::optional<std::string> path, bool reports_page_show)
{
    // The old observers go first, so that changes made to the view during the attachment are not
    // reported through them.
    clear_event_observers();
    if (m_web_view && m_web_view != view)
        m_container->detach(*m_web_view);
    m_services.web_views->configure_transparency(*view, false);
    // An app id or path that the caller left out is taken from the view's labels. If either is
    // still missing, setup() and the session match below are skipped.
    if (!app_id)
        app_id = view->labels.app_id;
    if (!path)
        path = view->labels.current_path;
    if (app_id && path)
        m_services.web_views->setup(view, *app_id, *path);
    m_web_view = view;
    m_app_id = app_id;
    m_current_path = path;
    m_can_go_back = view->can_go_back();
    if (m_app_id && m_current_path)
        if (auto session = m_controller->session_for_app(*m_app_id); session && session->path == *m_current_path)
            m_mounted_session = session;
    m_container->attach(view);
    if (reports_page_show)
        m_services.web_views->report_page_show(*view);
    setup_event_observers(view);
    // Observers report later changes, not the present state, so the title, back state and any
    // running load are emitted once here.
    emit({ NyAppHostViewEvent::DidChangeTitle { view->title() } });
    emit({ NyAppHostViewEvent::DidUpdateCanGoBack { m_can_go_back } });
    if (view->is_loading())
        emit({ NyAppHostViewEvent::DidStartLoading {} });
}

void NyAppHostView::unmount(std::string const& reason)
{
    // The core is told first, because the page id is derived from the mounted session that is
    // cleared below. The session's stated page wins over the manager's current one, and with
    // neither no notice is sent. A second unmount finds nothing mounted and sends no notice.
    if (m_mounted_session) {
        auto& port = m_services.core->port();
        if (auto stated = m_mounted_session->page_instance_id())
            (void)port.notify_page_instance_hidden(*stated, reason);
        else if (auto current = m_services.web_views->current_page_instance_id(
                     m_mounted_session->app_id, m_mounted_session->id.raw_value))
            (void)port.notify_page_instance_hidden(*current, reason);
    }
    clear_event_observers();
    if (m_web_view)
        m_container->detach(*m_web_view);
    m_web_view.reset();
    m_mounted_session.reset();
    m_app_id.reset();
    m_current_path.reset();
    m_can_go_back = false;
}

void NyAppHostView::setup_event_observers(std::shared_ptr<PageWebView> const& view)
{
    std::weak_ptr<NyAppHostView> weak = weak_from_this();
    auto scheduler = m_services.scheduler;
    // Derived events are emitted on a later turn of the main loop, after the change itself.
    m_change_observation = view->observe([weak, view, scheduler](PageWebView::Change change) {
        // The job reads the view when it runs, not when the change came in: if the title goes from
        // A to B to C before that turn, both events carry C.
        scheduler->post([weak, view, change] {
            auto self = weak.lock();
            if (!self)
                return;
            switch (change) {
            case PageWebView::Change::Title:
                self->emit({ NyAppHostViewEvent::DidChangeTitle { view->title() } });
                break;
            case PageWebView::Change::CanGoBack:
                self->m_can_go_back = view->can_go_back();
                self->emit({ NyAppHostViewEvent::DidUpdateCanGoBack { view->can_go_back() } });
                break;
            case PageWebView::Change::Loading:
                if (view->is_loading())
                    self->emit({ NyAppHostViewEvent::DidStartLoading {} });
                else
                    self->emit({ NyAppHostViewEvent::DidFinishLoading {} });
                break;
            }
        });
    });
    m_failure_observation = view->observe_failures([weak](NyAppErrorPayload const& error) {
        if (auto self = weak.lock())
            self->emit({ NyAppHostViewEvent::DidFail { error } });
    });
    // These events are emitted straight from the callback, without a later turn. Loading is also
    // reported by the change observer, so subscribers must accept the same start or finish twice.
    m_navigation_observation = view->observe_navigation([weak](bool started) {
        if (auto self = weak.lock()) {
            if (started)
                self->emit({ NyAppHostViewEvent::DidStartLoading {} });
            else
                self->emit({ NyAppHostViewEvent::DidFinishLoading {} });
        }
    });
}

void NyAppHostView::clear_event_observers()
{
    m_change_observation.reset();
    m_failure_observation.reset();
    m_navigation_observation.reset();
}

void NyAppHostView::dispatch(NyAppHostViewCommand const& command)
{
    std::visit(
        [this](auto const& c) {
            using C = std::decay_t<decltype(c)>;
            // A capsule action needs just an app id and works with no web view attached; the other
            // commands are dropped without one.
            if constexpr (std::is_same_v<C, NyAppHostViewCommand::TriggerCapsuleAction>) {
                if (m_app_id)
                    (void)m_services.core->port().on_nyapp_event(*m_app_id, NyAppUiEvent::CapsuleClick, raw_value(c.action));
            } else if (m_web_view) {
                // The last branch reloads for whatever command type is left, so a type added to
                // the variant would reload the page unless it gets its own branch.
                if constexpr (std::is_same_v<C, NyAppHostViewCommand::ScrollToTop>)
                    m_web_view->run_script("window.scrollTo(0,0)");
                else if constexpr (std::is_same_v<C, NyAppHostViewCommand::GoBack>)
                    m_web_view->go_back();
                else
                    m_web_view->reload();
            }
        },
        command.value);
}

void NyAppHostView::follow_controller()
{
    std::weak_ptr<NyAppHostView> weak = weak_from_this();
    m_controller_events = m_controller->subscribe([weak](NyAppControllerEvent const& event) {
        if (auto self = weak.lock()) {
            self->m_pending_controller_events.push_back(event);
            self->drain_controller_events();
        }
    });
}

void NyAppHostView::drain_controller_events()
{
    // One event at a time: a re-mount holds the events behind it until it has ended.
    while (!m_remounting && !m_pending_controller_events.empty()) {
        auto event = std::move(m_pending_controller_events.front());
        // The event leaves the queue before it is handled, because a re-mount that finishes at
        // once calls this method again from inside the handler and would otherwise handle it
        // twice.
        m_pending_controller_events.erase(m_pending_controller_events.begin());
        handle_controller_event(event);
    }
}

void NyAppHostView::handle_controller_event(NyAppControllerEvent const& event)
{
    if (!m_mounted_session)
        return;
    if (auto const* navigated = std::get_if<NyAppControllerEvent::DidNavigate>(&event.value)) {
        if (navigated->session_id != m_mounted_session->id)
            return;
        // The session is read anew from the controller, since the mounted copy may still have the
        // path from before the navigation.
        auto it = m_controller->sessions().find(navigated->session_id);
        if (it == m_controller->sessions().end())
            return;
        // Must be set before mount(), which can complete inside the call. Set afterwards, the flag
        // would stay true and the queue would stop for good.
        m_remounting = true;
        std::weak_ptr<NyAppHostView> weak = weak_from_this();
        // The result is ignored: if the re-mount fails, the earlier web view and session stay in
        // place and the queued events go on.
        mount(it->second, true, [weak](std::expected<void, NyAppErrorPayload>) {
            if (auto self = weak.lock()) {
                self->m_remounting = false;
                self->drain_controller_events();
            }
        });
        return;
    }
    if (auto const* closed = std::get_if<NyAppControllerEvent::DidClose>(&event.value))
        if (closed->session.id == m_mounted_session->id)
            unmount("programmatic");
}

}
