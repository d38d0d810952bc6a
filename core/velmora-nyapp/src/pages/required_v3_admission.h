#pragma once

// The second half of preparing a control document's frame, once it has been read: the checks
// that follow the decoding (the frame is bound and its work still current, the host is still
// live, the routes it names admit the browser document) and the prepared frame itself. Apart
// so that a frame whose work went between its decoding and these checks can be tested.

#include <velmora/nyapp/pages/required_v3.h>

namespace velmora::nyapp::pages {

std::expected<PreparedRequiredV3Incoming, NyAppError> admit_required_v3_decoded(bridge::PageBridge const& bridge,
    NativeControlPlaneAuthority const& authority, webview::IncomingWebMessage message, bridge::DecodedIncoming decoded,
    std::shared_ptr<ControlDocumentAuthority const> document, std::shared_ptr<RequiredV3ExecutionGate> gate);

}
