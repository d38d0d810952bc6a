#pragma once

// The members of the page user interface: in-app routing and toasts, and what they share.

#include <velmora/json/value.h>
#include <velmora/script/engine.h>

#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <string_view>

namespace velmora::nyapp {
class NyApp;
}

namespace velmora::logic::ui {

// The routing members.
script::NativeFunction navigate_to();
script::NativeFunction redirect_to();
script::NativeFunction switch_tab();
script::NativeFunction re_launch();
script::NativeFunction navigate_back();
// The toast members.
script::NativeFunction show_toast();
script::NativeFunction hide_toast();
// The "ui.showToast" parameters of ny.showToast's options, in the order the page reads them.
std::expected<json::Value, script::ScriptError> read_toast_options(JSContextRef ctx, JSValueRef argument);

// The calling context's live mini-app, or the lookup's error; a context bound without an app
// handle (contexts made for tests) has none to act on.
std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> calling_app(script::CallArgs const& call);

// A promise and a settler usable from any thread.
struct PendingPromise {
    JSObjectRef promise;
    std::shared_ptr<script::Deferred> settler;
};
std::expected<PendingPromise, script::ScriptError> pending_promise(JSContextRef ctx);

}
