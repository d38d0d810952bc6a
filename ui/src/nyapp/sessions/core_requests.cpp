/*
 * Answers the core's requests to open, close and navigate apps. Opens and navigations first turn a
 * webtag into a page binding through the port and fail if it names no page. The work then goes to
 * the controller when one is set, which keeps sessions and events in step, and otherwise straight
 * to NyAppCore, or to m_runtime_close for a close.
 */
#include <velmora/ui/nyapp/sessions/controller.h>
#include <velmora/ui/nyapp/sessions/core_requests.h>
#include <velmora/ui/nyapp/sessions/nyapp_core.h>

namespace velmora::ui::nyapp {

namespace {

constexpr char const* LOG_TAG = "NyAppFFI";

}

NyAppCoreRequests::NyAppCoreRequests(std::shared_ptr<NyAppCore> core, std::shared_ptr<Scheduler> scheduler)
    : m_core(std::move(core))
    , m_scheduler(std::move(scheduler))
{
}

bool NyAppCoreRequests::open_nyapp(std::string const& app_id, std::string const& webtag, std::uint64_t session_id,
    std::int32_t presentation, std::string const& panel_id)
{
    auto binding = m_core->port().page_binding_for_webtag(app_id, webtag);
    if (binding.page_instance_id.empty()) {
        m_core->log_error(LOG_TAG, "openNyApp: no page for " + webtag);
        return false;
    }
    if (!m_controller)
        return m_core->execute_open_nyapp(app_id, binding.path, session_id, presentation, panel_id, binding.page_instance_id)
            .has_value();
    // Presentation 1 asks for a panel and any other number opens normally, so 2 is treated like 0.
    NyAppOpenRequest request { app_id, binding.path,
        presentation == 1 ? NyAppOpenPresentation::Panel : NyAppOpenPresentation::Normal,
        panel_id.empty() ? std::nullopt : std::optional<std::string>(panel_id), {} };
    if (m_controller->has_interceptors()) {
        // Interceptors may take their time: the core hears at once that the open is under way.
        m_scheduler->post([controller = m_controller, request, page = binding.page_instance_id, session_id] {
            // The completion is empty because the core has had its answer by then; the outcome
            // reaches subscribers as DidOpen or DidFailOpen.
            controller->handle_open(request.app_id, request.path, page, session_id, request.presentation,
                request.panel_id.value_or(""), request.user_info, [](std::optional<NyAppSession>) {});
        });
        return true;
    }
    // No interceptor is installed on this path, so the open finishes here and the core gets the
    // real result.
    auto opened = m_controller->open_sync(request, session_id, binding.page_instance_id);
    if (!opened)
        m_core->log_error(LOG_TAG,
            "openNyApp rejected by active controller for " + app_id + " path=" + binding.path + "\n" + opened.error().description());
    return opened.has_value();
}

bool NyAppCoreRequests::close_nyapp(std::string const& app_id, std::uint64_t session_id)
{
    // The job captures copies, since the arguments are references that may not outlive this call.
    // The returned true does not carry the outcome: the controller may find no matching session,
    // or an interceptor may refuse.
    if (m_controller)
        m_scheduler->post([controller = m_controller, app_id, session_id] { controller->handle_close(app_id, session_id, [](bool) {}); });
    else if (m_runtime_close)
        m_scheduler->post([close = m_runtime_close, app_id, session_id] { close(app_id, session_id); });
    return true;
}

bool NyAppCoreRequests::navigate(std::string const& app_id, std::string const& webtag, std::int32_t animation_type)
{
    auto animation = animation_from_core(animation_type);
    auto binding = m_core->port().page_binding_for_webtag(app_id, webtag);
    if (binding.page_instance_id.empty()) {
        m_core->log_error(LOG_TAG, "navigate: no page for " + webtag);
        return false;
    }
    // With a session, the controller also updates the stored path and sends DidNavigate. An app
    // without one still navigates through the core below, with no session change or event.
    if (m_controller)
        if (auto session = m_controller->session_for_app(app_id))
            return m_controller->navigate_returning_success({ session->id, binding.path, binding.page_instance_id, animation });
    return m_core->execute_navigation(app_id, binding.path, binding.page_instance_id, animation);
}

}
