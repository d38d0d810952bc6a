#pragma once

// `ny.brevon.tv`: television discovery and the `TvDevice` class, for every mini-app's logic.

#include <velmora/script/engine/error.h>

#include <JavaScriptCore/JavaScript.h>

#include <expected>
#include <memory>

namespace velmora::nyapp {
class NyApp;
}
namespace velmora::script {
class Context;
}

namespace brevon::tv_bridge {

// Registers `TvDevice` in the context (once) and stores the namespace as `tv` on `brevon`.
// Has the shape of a `ny.brevon` member installer.
std::expected<void, velmora::script::ScriptError> install_tv_member(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app);

}
