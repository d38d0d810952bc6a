#pragma once

// Frames of the browser's own control document. Its pages are ordinary page instances, but a
// frame bound to the required version 3 protocol never takes the ordinary message path: the
// browser's tab delegate, which holds the live native host's authority and the document's
// control authority, prepares it here and then executes the prepared frame itself. The same
// delegate unbinds a control document here when the document goes.

#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/bridge/page_bridge.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/webview/traits.h>

#include <expected>
#include <memory>

namespace velmora::nyapp {
class ControlDocumentAuthority;
class NativeControlPlaneAuthority;
class RequiredV3ExecutionGate;
}

namespace velmora::nyapp::pages {

// A bound frame admitted for execution. `decoded`'s captured work already carries `caller` and
// a permit of `gate`, so executing it (`PageBridge::execute_decoded_incoming`) runs it as the
// browser document, and revoking the gate ends whatever it started.
struct PreparedRequiredV3Incoming {
    webview::IncomingWebMessage message;
    bridge::DecodedIncoming decoded;
    AuthenticatedCaller caller;
    std::shared_ptr<RequiredV3ExecutionGate> gate;
};

// Checks, in this order: the native authority is live ("browser caller promotion requires the
// live native host authority", unsupported operation); the document is bound ("required V3
// protocol is not bound") with the control document's binding and a current work ("browser
// document binding is not current"); the frame decodes (the decoding error unchanged); it is
// bound and its work still current ("browser document work was revoked"); the authority is
// still live; any host route it names admits the browser document ("route audience rejected
// browser caller"). Nothing is executed here. The bridge's lock is held only while its state
// is read.
std::expected<PreparedRequiredV3Incoming, NyAppError> prepare_required_v3_incoming(bridge::PageBridge const& bridge,
    NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message,
    std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate);

// Unbinds the page's document when the native authority is live and the document is bound
// with `document`'s binding; its work is then cancelled with "Browser document revoked".
// Otherwise nothing changes.
void revoke_required_v3_document(bridge::PageBridge const& bridge, bridge::BridgePage& page,
    NativeControlPlaneAuthority const& authority, std::shared_ptr<ControlDocumentAuthority const> const& document);

}
