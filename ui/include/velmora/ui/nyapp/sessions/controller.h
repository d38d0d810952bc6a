#pragma once

// The mini-app controller: the user-interface layer's record of the sessions it shows, where
// opens, navigations and closes are carried out, offered to the host's interceptors and
// announced to subscribers. Work that may wait (an interceptor's answer, a host view mount)
// continues in a completion callback on the main thread; everything runs on the main thread.

#include <velmora/ui/nyapp/core/subscription.h>
#include <velmora/ui/nyapp/core/values.h>

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp {

class NyAppCore;

// A host view as the controller mounts a session in it.
class NyAppHostMountTarget {
public:
    virtual ~NyAppHostMountTarget() = default;
    using MountDone = std::move_only_function<void(std::expected<void, NyAppErrorPayload>)>;
    virtual void mount(NyAppSession const& session, bool notify_visible_on_mount, MountDone done) = 0;
};

class NyAppController : public std::enable_shared_from_this<NyAppController> {
public:
    struct Services {
        std::shared_ptr<NyAppCore> core;
        // The page instance a session shows now (the web view manager's answer).
        std::function<std::optional<std::string>(std::string const& app_id, std::uint64_t session_id)> current_page_instance_id;
        // The live host view registered under an id.
        std::function<std::shared_ptr<NyAppHostMountTarget>(NyAppHostViewID const&)> resolve_host_view;
        // The home app id the runtime reported, when it reported one.
        std::function<std::optional<std::string>()> runtime_home_app_id;
    };

    using Sessions = std::map<NyAppSessionID, NyAppSession>;
    using DecisionDone = std::move_only_function<void(std::optional<NyAppInterceptDecision>)>;
    using InterceptorHandler = std::function<void(NyAppInterceptContext const&, DecisionDone)>;
    using OpenDone = std::move_only_function<void(std::expected<NyAppSession, NyAppErrorPayload>)>;
    using HandleOpenDone = std::move_only_function<void(std::optional<NyAppSession>)>;
    using CloseDone = std::move_only_function<void(bool)>;

    static std::shared_ptr<NyAppController> create(Services services);

    NyAppControllerID const& id() const { return m_id; }
    Sessions const& sessions() const { return m_sessions; }

    // Every event emitted from now on, until the subscription is dropped.
    Subscription subscribe(std::function<void(NyAppControllerEvent const&)> handler);

    // Stores the handler for the kind, replacing any earlier one; no handler removes it.
    void set_interceptor(NyAppControllerInterceptor kind, InterceptorHandler handler);
    bool has_interceptors() const { return !m_interceptors.empty(); }

    std::optional<NyAppSession> session_for_app(std::string_view app_id) const;

    void open(NyAppOpenRequest request, OpenDone done);
    std::expected<NyAppSession, NyAppErrorPayload> open_sync(NyAppOpenRequest const& request, std::uint64_t session_id,
        std::optional<std::string> const& page_instance_id);
    void open_home_app(std::string const& path, OpenDone done);
    void handle_open(std::string const& app_id, std::string const& path, std::optional<std::string> const& page_instance_id,
        std::uint64_t session_id, NyAppOpenPresentation presentation, std::string const& panel_id, UserInfo user_info,
        HandleOpenDone done);

    bool navigate_returning_success(NyAppNavigateRequest const& request);
    void navigate(NyAppNavigateRequest const& request) { (void)navigate_returning_success(request); }

    // The host asks to close a session / the core reports that it closed one.
    void close(NyAppSessionID id, CloseDone done);
    void handle_close(std::string const& app_id, std::uint64_t session_id, CloseDone done);
    // Forgets a session without any event.
    std::optional<NyAppSession> discard_session(std::string const& app_id, std::uint64_t session_id);

private:
    explicit NyAppController(Services services);
    void emit(NyAppControllerEvent event);
    void fail_open(NyAppOpenRequest const& request, NyAppErrorPayload const& error);
    void ask(NyAppControllerInterceptor kind, NyAppJSONValue payload, DecisionDone done);
    NyAppSession record(std::uint64_t session_id, NyAppOpenRequest const& request, UserInfo user_info);
    void finish_close(NyAppSession session, bool tell_core, CloseDone done);
    void log_error(std::string const& message);

    Services m_services;
    NyAppControllerID m_id;
    Sessions m_sessions;
    SubscriberList<NyAppControllerEvent> m_subscribers;
    std::map<NyAppControllerInterceptor, InterceptorHandler> m_interceptors;
};

// The payload a willOpen interceptor is given for a request.
NyAppJSONValue will_open_payload(NyAppOpenRequest const& request);

}
