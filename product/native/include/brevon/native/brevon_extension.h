#pragma once

// `ny.brevon`, the product's script namespace in every mini-app's logic context: `setApps`
// for the Control app, through which Home publishes the signed-in identity's app directory.
// The agent and television members join it from their own components.

#include <velmora/nyapp/workers/logic_extension_install.h>

namespace brevon::native {

class BrevonExtension final : public velmora::nyapp::InstallableLogicExtension {
public:
    std::string name() const override { return "BrevonExtension"; }
    std::expected<void, velmora::script::ScriptError> init(
        velmora::script::Context& context, std::shared_ptr<velmora::nyapp::NyApp> const& app) override;
};

// Succeeds when the context serves the Control app; otherwise the permission error.
std::expected<void, velmora::script::ScriptError> require_home(velmora::script::Context const& context);

}
