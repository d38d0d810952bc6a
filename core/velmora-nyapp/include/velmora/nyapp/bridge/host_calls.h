#pragma once

// Host route calls made by page documents: a "req" or "notify" whose name begins "host." runs
// the route's handler as a task on the host executor, under the session work of the document
// that made the call, so that its reply (or the events of a streamed reply) reaches that
// document only while it is still current.

#include <velmora/nyapp/bridge/page_bridge.h>

#include <functional>
#include <memory>
#include <optional>

namespace velmora::base {
class HostExecutor;
}

namespace velmora::nyapp::bridge {

// The session work of the host route task running on this thread, if any: effects a handler
// causes (a view call, a data update) address the document that made the call.
std::optional<CapturedSessionWork> current_host_effect_work();

struct HostCallOptions {
    HostRouteRegistry* registry = nullptr; // the process-wide registry when null
    std::shared_ptr<base::HostExecutor> executor; // the process-wide executor when null
    // Builds the invocation context of a call; fails when the caller does not belong to the
    // page's app session. By default: the app caller must be the bridge app's own session.
    std::function<std::expected<HostInvocationContext, NyAppError>(
        PageBridge const&, BridgePage&, AuthenticatedCaller const&)>
        invocation_context;
};

// The host side of one page's bridge.
std::shared_ptr<HostCallDispatch> make_host_call_dispatch(HostCallOptions options = {});

}
