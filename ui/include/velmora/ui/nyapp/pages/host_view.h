#pragma once

// The embeddable view that shows one mini-app session: it finds the web view of the session's
// page, makes it its only content, tells the core the page instance is mounted (and visible),
// follows the controller when the session navigates or closes, reports the page hidden when it
// is unmounted, and derives title, back-navigation, loading and failure events from the web
// view. Host views created with a controller are found by id through a process-wide registry
// that never keeps one alive. Main thread only.

#include <velmora/ui/nyapp/core/page_web_view.h>
#include <velmora/ui/nyapp/core/values.h>
#include <velmora/ui/nyapp/sessions/controller.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NyAppCore;
class WebViewManager;

// The toolkit view that holds a host view's page web view.
class HostViewContainer {
public:
    virtual ~HostViewContainer() = default;
    // Makes the web view the container's content, pinned to all four edges and shown.
    virtual void attach(std::shared_ptr<PageWebView> const& view) = 0;
    virtual void detach(PageWebView& view) = 0;
};

class NyAppHostView : public NyAppHostMountTarget, public std::enable_shared_from_this<NyAppHostView> {
public:
    struct Services {
        std::shared_ptr<NyAppCore> core;
        std::shared_ptr<WebViewManager> web_views;
        std::shared_ptr<Scheduler> scheduler;
    };

    static constexpr int MOUNT_ATTEMPTS = 40;
    static constexpr std::chrono::milliseconds MOUNT_RETRY { 50 };

    // A host view bound to the controller: registered under its id and following the
    // controller's navigations and closes of the mounted session.
    static std::shared_ptr<NyAppHostView> create(Services services, std::shared_ptr<NyAppController> controller,
        std::shared_ptr<HostViewContainer> container);
    // A host view with a controller of its own; not registered, follows nothing.
    static std::shared_ptr<NyAppHostView> create_standalone(Services services, std::shared_ptr<HostViewContainer> container);
    ~NyAppHostView() override;

    // The live host view registered under the id; a stale entry is dropped.
    static std::shared_ptr<NyAppHostView> resolve(NyAppHostViewID const& id);

    NyAppHostViewID const& id() const { return m_id; }
    std::shared_ptr<NyAppController> const& controller() const { return m_controller; }
    std::shared_ptr<PageWebView> const& web_view() const { return m_web_view; }
    std::optional<NyAppSession> const& mounted_session() const { return m_mounted_session; }
    std::optional<std::string> const& app_id() const { return m_app_id; }
    std::optional<std::string> const& current_path() const { return m_current_path; }
    bool can_go_back() const { return m_can_go_back; }

    // Shows the session's page: its "pageInstanceId" entry when that is a string, else the
    // session's current page; the web view is looked for up to 40 times, 50 ms apart.
    void mount(NyAppSession const& session, bool notify_visible_on_mount, MountDone done) override;
    void mount(NyAppSessionID session_id, bool notify_visible_on_mount, MountDone done);
    // Reports the page hidden with the reason ("user", "programmatic", "owner_closed",
    // "app_closed") and empties the view.
    void unmount(std::string const& reason);

    Subscription subscribe(std::function<void(NyAppHostViewEvent const&)> handler) { return m_events.subscribe(std::move(handler)); }
    void dispatch(NyAppHostViewCommand const& command);

    // Makes the web view the content; the app id and path default to the web view's labels.
    void attach(std::shared_ptr<PageWebView> const& view, std::optional<std::string> app_id,
        std::optional<std::string> path, bool reports_page_show);

private:
    NyAppHostView(Services services, std::shared_ptr<NyAppController> controller, std::shared_ptr<HostViewContainer> container);
    void emit(NyAppHostViewEvent event) { m_events.emit(event); }
    void attempt(NyAppSession session, bool notify_visible, std::optional<std::string> stated, int attempt, MountDone done);
    void succeed(NyAppSession const& session, bool notify_visible, bool explicit_page, std::string const& reported_id,
        std::string const& candidate, std::shared_ptr<PageWebView> const& view);
    void setup_event_observers(std::shared_ptr<PageWebView> const& view);
    void clear_event_observers();
    void follow_controller();
    void handle_controller_event(NyAppControllerEvent const& event);
    void drain_controller_events();

    Services m_services;
    NyAppHostViewID m_id;
    std::shared_ptr<NyAppController> m_controller;
    std::shared_ptr<HostViewContainer> m_container;
    std::shared_ptr<PageWebView> m_web_view;
    std::optional<NyAppSession> m_mounted_session;
    std::optional<std::string> m_app_id;
    std::optional<std::string> m_current_path;
    bool m_can_go_back = false;
    Subscription m_change_observation;
    Subscription m_failure_observation;
    Subscription m_navigation_observation;
    Subscription m_controller_events;
    std::vector<NyAppControllerEvent> m_pending_controller_events;
    bool m_remounting = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    SubscriberList<NyAppHostViewEvent> m_events;
};

}
