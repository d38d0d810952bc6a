#pragma once

// What a member of `ny` finds through the context it is called in: the context itself, the host
// services it was installed with, its live mini-app and the platform that app acts through; and
// the promise a member answers through from any thread.

#include <velmora/script/engine/engine.h>

#include <expected>
#include <memory>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::platform {
class Platform;
}

namespace velmora::script {
class Context;
}

namespace velmora::logic {

struct HostServices;

// The context a member was called in, or E_INTERNAL when the call came from elsewhere.
std::expected<script::Context*, script::ScriptError> calling_context(script::CallArgs const& call);
// The host services the context was installed with.
std::expected<HostServices const*, script::ScriptError> host_services(script::Context& context);

// The calling context's live mini-app, or the lookup's error; a context bound without an app
// handle (contexts made for tests) has none to act on.
std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> calling_app(script::CallArgs const& call);

// The platform an app acts through; an internal error while the app has none yet.
std::expected<std::shared_ptr<platform::Platform>, script::ScriptError> app_platform(nyapp::NyApp const& app);
// The platform of the calling context's live mini-app (calling_app, then app_platform).
std::expected<std::shared_ptr<platform::Platform>, script::ScriptError> calling_platform(script::CallArgs const& call);

// A promise and a settler usable from any thread.
struct PendingPromise {
    JSObjectRef promise;
    std::shared_ptr<script::Deferred> settler;
};
std::expected<PendingPromise, script::ScriptError> pending_promise(JSContextRef ctx);

}
