/*
 * Runs the life of app sessions: it opens, navigates and closes them, keeps them in m_sessions by
 * id, and tells subscribers about each step. Opens and closes first go through ask, where an
 * installed interceptor may decide now or later, so the rest of the work sits in a continuation
 * that keeps the controller alive. An open that goes ahead then calls the core, records the
 * session, and reports DidOpen. open_sync takes the same path without the interceptor step and is
 * refused while interceptors are installed.
 */
#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::ui::nyapp {

namespace {

using Json = nlohmann::ordered_json;

NyAppErrorPayload error(std::string code, std::string message) { return { std::move(code), std::move(message), std::nullopt }; }

NyAppErrorPayload no_session(std::string const& app_id) { return error("OPEN_REJECTED", "no session available for " + app_id); }

NyAppErrorPayload rejected(std::string const& app_id) { return error("OPEN_REJECTED", "open was rejected for " + app_id); }

}

// Builds what a WillOpen interceptor sees. The panelId and userInfo keys are left out when there
// is nothing to put in them, so a reader must allow for their absence.
NyAppJSONValue will_open_payload(NyAppOpenRequest const& request)
{
    Json json { { "appId", request.app_id }, { "path", request.path },
        { "presentation", std::string(raw_value(request.presentation)) } };
    if (request.panel_id)
        json["panelId"] = *request.panel_id;
    if (!request.user_info.empty()) {
        Json info = Json::object();
        // Each value is held as JSON text and parsed again so that it nests as JSON: the text 3
        // becomes the number 3, not the string "3".
        for (auto const& [key, value] : request.user_info)
            info[key] = velmora::json::parse_lenient_or_throw<Json>(value.text());
        json["userInfo"] = std::move(info);
    }
    return NyAppJSONValue::parse(json.dump()).value();
}

// Handing out a shared_ptr is required: handle_open and finish_close call shared_from_this, which
// throws when no shared_ptr owns the controller.
std::shared_ptr<NyAppController> NyAppController::create(Services services)
{
    return std::shared_ptr<NyAppController>(new NyAppController(std::move(services)));
}

NyAppController::NyAppController(Services services)
    : m_services(std::move(services))
{
}

Subscription NyAppController::subscribe(std::function<void(NyAppControllerEvent const&)> handler)
{
    return m_subscribers.subscribe(std::move(handler));
}

void NyAppController::emit(NyAppControllerEvent event) { m_subscribers.emit(event); }

void NyAppController::fail_open(NyAppOpenRequest const& request, NyAppErrorPayload const& failure)
{
    emit({ NyAppControllerEvent::DidFailOpen { request, failure } });
}

void NyAppController::log_error(std::string const& message)
{
    if (m_services.core)
        m_services.core->log_error("NyAppController", message);
}

void NyAppController::set_interceptor(NyAppControllerInterceptor kind, InterceptorHandler handler)
{
    // An empty handler removes the entry. ask calls whatever it finds in the table, so an empty
    // function must not be stored there.
    if (handler)
        m_interceptors.insert_or_assign(kind, std::move(handler));
    else
        m_interceptors.erase(kind);
}

// Without an interceptor, done runs at once with nullopt, which both callers take as leave to go
// on. With one, done belongs to the handler, and the open or close stays pending until the handler
// calls it.
void NyAppController::ask(NyAppControllerInterceptor kind, NyAppJSONValue payload, DecisionDone done)
{
    auto it = m_interceptors.find(kind);
    if (it == m_interceptors.end()) {
        done(std::nullopt);
        return;
    }
    // A copy: the handler may replace itself while it runs.
    auto handler = it->second;
    handler(NyAppInterceptContext { m_id, std::move(payload) }, std::move(done));
}

// Scans the table and returns a copy of the first match, so an app with several sessions yields
// whichever comes first in the table's order.
std::optional<NyAppSession> NyAppController::session_for_app(std::string_view app_id) const
{
    for (auto const& [id, session] : m_sessions)
        if (session.app_id == app_id)
            return session;
    return std::nullopt;
}

NyAppSession NyAppController::record(std::uint64_t session_id, NyAppOpenRequest const& request, UserInfo user_info)
{
    NyAppSession session { NyAppSessionID { session_id }, request.app_id, request.path, request.presentation,
        std::move(user_info), std::chrono::system_clock::now() };
    // Opening again under an id already in the table replaces the old entry, including its path,
    // user info and start time.
    m_sessions.insert_or_assign(session.id, session);
    return session;
}

void NyAppController::open(NyAppOpenRequest request, OpenDone done)
{
    // Without a core the id is 0, so that case ends as "no session" too. Neither emits WillOpen,
    // only DidFailOpen.
    auto session_id = m_services.core ? m_services.core->port().get_nyapp_session_id(request.app_id) : 0;
    if (session_id == 0) {
        auto failure = no_session(request.app_id);
        fail_open(request, failure);
        done(std::unexpected(failure));
        return;
    }
    // The completion may run after this function has returned, when request is gone, so it
    // captures its own copy of the app id.
    auto app_id = request.app_id;
    handle_open(request.app_id, request.path, std::nullopt, session_id, request.presentation, request.panel_id.value_or(""),
        std::move(request.user_info), [app_id, done = std::move(done)](std::optional<NyAppSession> session) mutable {
            // handle_open reports failure only as nullopt, so the caller gets a general
            // OPEN_REJECTED. The precise cause, HOST_VIEW_UNAVAILABLE for example, goes to
            // subscribers through DidFailOpen.
            if (session)
                done(std::move(*session));
            else
                done(std::unexpected(rejected(app_id)));
        });
}

// The session id is taken as given; the check for 0 is left to open and, further down, to
// execute_open_nyapp. An empty panel_id means no panel and becomes nullopt in the request.
void NyAppController::handle_open(std::string const& app_id, std::string const& path,
    std::optional<std::string> const& page_instance_id, std::uint64_t session_id, NyAppOpenPresentation presentation,
    std::string const& panel_id, UserInfo user_info, HandleOpenDone done)
{
    NyAppOpenRequest request { app_id, path, presentation,
        panel_id.empty() ? std::nullopt : std::optional<std::string>(panel_id), std::move(user_info) };
    // Sent before the interceptor is asked, so subscribers also hear of opens that are then turned
    // down. A later DidOpen or DidFailOpen closes the pair.
    emit({ NyAppControllerEvent::WillOpen { request } });
    auto payload = will_open_payload(request);
    // Held by the continuations below, so the controller outlives an interceptor or a host mount
    // that answers late.
    auto self = shared_from_this();
    ask(NyAppControllerInterceptor::WillOpen, std::move(payload),
        [self, request, panel_id, page_instance_id, session_id, done = std::move(done)](
            std::optional<NyAppInterceptDecision> decision) mutable {
            std::shared_ptr<NyAppHostMountTarget> host;
            if (decision) {
                if (auto* reject = std::get_if<NyAppInterceptDecision::Reject>(&decision->value)) {
                    self->fail_open(request, error("OPEN_REJECTED", reject->reason));
                    done(std::nullopt);
                    return;
                }
                // The interceptor has shown the app itself: the core is not asked for a page
                // instance, and the session is recorded with the request's user info unchanged.
                if (std::holds_alternative<NyAppInterceptDecision::Handled>(decision->value)) {
                    auto session = self->record(session_id, request, request.user_info);
                    self->emit({ NyAppControllerEvent::DidOpen { session } });
                    done(std::move(session));
                    return;
                }
                // Reject and Handled have returned by now, so MountInHost is the alternative
                // std::get expects; any other would make it throw.
                auto const& mount = std::get<NyAppInterceptDecision::MountInHost>(decision->value);
                host = self->m_services.resolve_host_view ? self->m_services.resolve_host_view(mount.id) : nullptr;
                // Checked before the core is called, so a missing host view ends the open with no
                // page instance created and no session recorded.
                if (!host) {
                    self->fail_open(request,
                        error("HOST_VIEW_UNAVAILABLE", "host view " + mount.id.raw_value.to_string() + " is not registered"));
                    done(std::nullopt);
                    return;
                }
            }
            auto opened = self->m_services.core
                ? self->m_services.core->execute_open_nyapp(request.app_id, request.path, session_id,
                      core_code(request.presentation), panel_id, page_instance_id)
                : std::nullopt;
            if (!opened) {
                self->fail_open(request, rejected(request.app_id));
                done(std::nullopt);
                return;
            }
            // The page instance returned by the core goes into the session's user info, and the
            // entry is in the table before the host mounts it or subscribers hear of it.
            auto session = self->record(session_id, request, with_page_instance(request.user_info, opened));
            if (!host) {
                self->emit({ NyAppControllerEvent::DidOpen { session } });
                done(std::move(session));
                return;
            }
            host->mount(session, true,
                [self, session, done = std::move(done)](std::expected<void, NyAppErrorPayload> mounted) mutable {
                    // The core has already opened the page and the session is recorded, so a
                    // failed mount is only logged; DidOpen still goes out and the caller still
                    // gets the session.
                    if (!mounted)
                        self->log_error(fmt::format("mountInHost failed for {} session={}\n{}", session.app_id,
                            session.id.raw_value, mounted.error().description()));
                    self->emit({ NyAppControllerEvent::DidOpen { session } });
                    done(std::move(session));
                });
        });
}

std::expected<NyAppSession, NyAppErrorPayload> NyAppController::open_sync(NyAppOpenRequest const& request,
    std::uint64_t session_id, std::optional<std::string> const& page_instance_id)
{
    // An interceptor may answer after this call would have to return, so the open is refused up
    // front. This refusal goes to the caller alone, with no WillOpen or DidFailOpen.
    if (has_interceptors())
        return std::unexpected(
            error("SYNC_OPEN_UNSUPPORTED", "openSync cannot be used when controller interceptors are installed"));
    if (session_id == 0) {
        auto failure = no_session(request.app_id);
        fail_open(request, failure);
        return std::unexpected(failure);
    }
    emit({ NyAppControllerEvent::WillOpen { request } });
    auto opened = m_services.core ? m_services.core->execute_open_nyapp(request.app_id, request.path, session_id,
                                        core_code(request.presentation), request.panel_id.value_or(""), page_instance_id)
                                  : std::nullopt;
    if (!opened) {
        auto failure = rejected(request.app_id);
        fail_open(request, failure);
        return std::unexpected(failure);
    }
    auto session = record(session_id, request, with_page_instance(request.user_info, opened));
    emit({ NyAppControllerEvent::DidOpen { session } });
    return session;
}

void NyAppController::open_home_app(std::string const& path, OpenDone done)
{
    std::optional<std::string> home;
    if (m_services.runtime_home_app_id)
        home = m_services.runtime_home_app_id();
    // The runtime's answer has priority. An empty string counts as no answer, so the core's home
    // app is then tried before giving up.
    if ((!home || home->empty()) && m_services.core)
        home = m_services.core->home_nyapp_id();
    if (!home || home->empty()) {
        done(std::unexpected(error("HOME_APP_UNAVAILABLE", "No home app is available in the current runtime")));
        return;
    }
    open(NyAppOpenRequest { *home, path, NyAppOpenPresentation::Normal, std::nullopt, {} }, std::move(done));
}

bool NyAppController::navigate_returning_success(NyAppNavigateRequest const& request)
{
    auto it = m_sessions.find(request.session_id);
    if (it == m_sessions.end()) {
        log_error("navigate: unknown session " + request.session_id.description());
        return false;
    }
    // Copied because the navigation below may change the table and leave the iterator dangling.
    auto app_id = it->second.app_id;
    if (!m_services.core || !m_services.core->execute_navigation(app_id, request.path, request.page_instance_id, request.animation))
        return false;
    // The page named in the request wins; only without one is the service asked which page is
    // current. The result goes into both the session and the event.
    auto page_instance = request.page_instance_id;
    if (!page_instance && m_services.current_page_instance_id)
        page_instance = m_services.current_page_instance_id(app_id, request.session_id.raw_value);
    // The presenter may have changed the table while it showed the page.
    it = m_sessions.find(request.session_id);
    // If the session was removed during the navigation there is no entry to update, but
    // DidNavigate is still sent and the result is still true.
    if (it != m_sessions.end()) {
        it->second.path = request.path;
        it->second.user_info = with_page_instance(std::move(it->second.user_info), page_instance);
    }
    emit({ NyAppControllerEvent::DidNavigate { request.session_id, request.path, page_instance, request.animation } });
    return true;
}

void NyAppController::close(NyAppSessionID id, CloseDone done)
{
    auto it = m_sessions.find(id);
    if (it == m_sessions.end()) {
        done(false);
        return;
    }
    finish_close(it->second, true, std::move(done));
}

void NyAppController::handle_close(std::string const& app_id, std::uint64_t session_id, CloseDone done)
{
    auto it = m_sessions.find(NyAppSessionID { session_id });
    // Both the id and the app must match, so a request that pairs a known session id with another
    // app closes nothing.
    if (it == m_sessions.end() || it->second.app_id != app_id) {
        done(false);
        return;
    }
    finish_close(it->second, false, std::move(done));
}

// The session is taken by value because the callers pass a reference into m_sessions, and the
// entry may be gone by the time an interceptor answers. tell_core is false for handle_close, which
// serves requests that came from the core.
void NyAppController::finish_close(NyAppSession session, bool tell_core, CloseDone done)
{
    auto payload = NyAppJSONValue::parse(Json { { "sessionId", double(session.id.raw_value) } }.dump()).value();
    auto self = shared_from_this();
    ask(NyAppControllerInterceptor::ShouldClose, std::move(payload),
        [self, session = std::move(session), tell_core, done = std::move(done)](
            std::optional<NyAppInterceptDecision> decision) mutable {
            // Only Reject stops a close. No decision, Handled and MountInHost all let it go on.
            if (decision && std::holds_alternative<NyAppInterceptDecision::Reject>(decision->value)) {
                done(false);
                return;
            }
            if (tell_core && self->m_services.core)
                self->m_services.core->execute_close_nyapp(session.app_id, session.id.raw_value);
            // Erased before DidClose is sent, so a subscriber that looks the session up finds it
            // gone. The event carries the captured copy.
            self->m_sessions.erase(session.id);
            self->emit({ NyAppControllerEvent::DidClose { session } });
            done(true);
        });
}

// Drops a session quietly: no interceptor is asked, no event is sent and the core is not told. The
// caller gets the removed session, or nullopt when id and app do not match an entry.
std::optional<NyAppSession> NyAppController::discard_session(std::string const& app_id, std::uint64_t session_id)
{
    auto it = m_sessions.find(NyAppSessionID { session_id });
    if (it == m_sessions.end() || it->second.app_id != app_id)
        return std::nullopt;
    // Moved out first, since erase destroys the element.
    auto session = std::move(it->second);
    m_sessions.erase(it);
    return session;
}

}
