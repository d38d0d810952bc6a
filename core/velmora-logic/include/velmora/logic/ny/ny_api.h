#pragma once

// The framework's script API: installs `ny` with its namespaces, functions and classes into a
// mini-app's logic context, in a fixed order, with optional namespaces left out when their
// feature is not exposed and Control-app namespaces only in the Control app. Privileged
// functions are installed in every app and check their caller on every call.
//
// The worker that creates a logic context puts an empty object on its global object under
// `ny` and then installs the API, before the mini-app's logic script runs:
//
//     VELMORA_TRY_VOID(install_ny_api(*context, logic_app_info(app, lookup)));

#include <velmora/logic/call/capability.h>
#include <velmora/logic/call/logic_app.h>
#include <velmora/nyapp/workers/logic_extension_install.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <string>

namespace velmora::script {
class Context;
}

namespace velmora::logic {

// Binds the context to the app and installs the API. Fails with the first error met; what was
// installed before it stays.
std::expected<void, script::ScriptError> install_ny_api(script::Context& context, LogicAppInfo info);

// The framework's logic extension: no state of its own. The worker that creates an app's
// logic context calls the installer `init` (context, app), which binds the context to the app
// and installs the API. The static `init` installs the API into a context already bound to
// its app (bind_logic_app). A second `init` on one context keeps the first feature snapshot
// and `ny.supports`, the registered classes and the existing namespaces, and replaces every
// function.
class NyLogicRuntime final : public nyapp::InstallableLogicExtension {
public:
    std::string name() const override { return "NyLogicRuntime"; }

    std::expected<void, script::ScriptError> init(script::Context& context,
        std::shared_ptr<nyapp::NyApp> const& app) override;

    static std::expected<void, script::ScriptError> init(script::Context& context,
        capability::Catalogue const& catalogue = capability::registry());
};

}
