#include <velmora/nyapp/pages/required_v3.h>

#include <velmora/base/try.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/pages/control_document.h>
#include <velmora/nyapp/pages/page.h>

#include "pages/required_v3_admission.h"

#include <string_view>
#include <type_traits>
#include <variant>

namespace velmora::nyapp::pages {

namespace {

constexpr std::string_view HOST_PREFIX = "host.";

NyAppError promotion_refused()
{
    return NyAppError::unsupported_operation("browser caller promotion requires the live native host authority");
}

// Whether every host route the frame names admits `caller`. Requests and notifications are
// tested like a call of the route; a channel opening only when a channel route has the name
// (an unknown name is answered later by the channel's own refusal).
bool route_audience_admits(bridge::IncomingMessage const& message, AuthenticatedCaller const& caller)
{
    auto const& registry = get_route_registry();
    return std::visit(
        [&](auto const& frame) {
            using T = std::decay_t<decltype(frame)>;
            if constexpr (std::is_same_v<T, bridge::ReqMsg> || std::is_same_v<T, bridge::NotifyMsg>) {
                std::string_view method = frame.method;
                return !method.starts_with(HOST_PREFIX)
                    || registry.host_route_is_authorized(method.substr(HOST_PREFIX.size()), caller);
            } else if constexpr (std::is_same_v<T, bridge::ChOpenMsg>) {
                std::string_view topic = frame.topic;
                if (!topic.starts_with(HOST_PREFIX))
                    return true;
                auto policy = registry.channel_route_policy(topic.substr(HOST_PREFIX.size()));
                return !policy || authorize(caller, *policy);
            } else {
                return true;
            }
        },
        message);
}

}

std::expected<PreparedRequiredV3Incoming, NyAppError> prepare_required_v3_incoming(bridge::PageBridge const& bridge,
    NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message,
    std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate)
{
    // 1-3. A live native host, and a document bound with this control document's binding.
    if (!authority.validate())
        return std::unexpected(promotion_refused());
    if (!document)
        return std::unexpected(NyAppError::bridge("browser document binding is not current"));
    VELMORA_TRY_VOID(bridge.check_required_v3_binding(document->v3_inbound_binding()));

    // 4. The frame, read under the binding.
    auto decoded = VELMORA_TRY(bridge.predecode_inbound(message.body));
    return admit_required_v3_decoded(
        bridge, authority, std::move(message), std::move(decoded), std::move(document), std::move(gate));
}

std::expected<PreparedRequiredV3Incoming, NyAppError> admit_required_v3_decoded(bridge::PageBridge const& bridge,
    NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message, bridge::DecodedIncoming decoded,
    std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate)
{
    // 5. It must still belong to the document's current work.
    if (!decoded.bound || !decoded.work.work || !bridge.is_current_work(decoded.work.work))
        return std::unexpected(NyAppError::bridge("browser document work was revoked"));

    // 6. Promote the frame to the browser document's caller while the host is still live.
    if (!document || !authority.validate())
        return std::unexpected(promotion_refused());
    AuthenticatedCaller caller = BrowserCaller { document };

    // 7. The routes it names must admit that caller.
    if (!route_audience_admits(decoded.message, caller))
        return std::unexpected(NyAppError::bridge("route audience rejected browser caller"));

    // 8. Ready to execute as the browser document, under a permit of the document's gate.
    decoded.work.caller = caller;
    if (gate)
        decoded.work.permit = gate->issue_permit();
    return PreparedRequiredV3Incoming { std::move(message), std::move(decoded), std::move(caller), std::move(gate) };
}

void revoke_required_v3_document(bridge::PageBridge const& bridge, bridge::BridgePage& page,
    NativeControlPlaneAuthority const& authority, std::shared_ptr<ControlDocumentAuthority const> const& document)
{
    if (!document || !authority.validate())
        return;
    (void)bridge.revoke_binding(page, document->v3_inbound_binding(), "Browser document revoked");
}

}

namespace velmora::nyapp::pages {

std::expected<PreparedRequiredV3Incoming, NyAppError> Page::prepare_required_v3_incoming(
    NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message,
    std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate) const
{
    return pages::prepare_required_v3_incoming(bridge(), authority, std::move(message), std::move(document), std::move(gate));
}

void Page::revoke_required_v3_document(
    NativeControlPlaneAuthority const& authority, std::shared_ptr<ControlDocumentAuthority const> const& document)
{
    pages::revoke_required_v3_document(bridge(), *this, authority, document);
}

}
