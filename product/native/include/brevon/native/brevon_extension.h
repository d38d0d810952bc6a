#pragma once

// `ny.brevon`, the product's script namespace in every mini-app's logic context: `setApps`
// for the Control app, through which Home publishes the signed-in identity's app directory.
// The agent and television members join it from their own components.

#include <velmora/nyapp/workers/logic_extension_install.h>

#include <JavaScriptCore/JavaScript.h>

#include <functional>
#include <memory>
#include <string_view>

namespace brevon::native {

class BrevonExtension final : public velmora::nyapp::InstallableLogicExtension {
public:
    std::string name() const override { return "BrevonExtension"; }
    std::expected<void, velmora::script::ScriptError> init(
        velmora::script::Context& context, std::shared_ptr<velmora::nyapp::NyApp> const& app) override;
};

// A member of `ny.brevon` that another product component adds (the agent and television
// namespaces): called for every logic context with the `ny.brevon` object being built, before it
// is published; an installer decides itself which apps get its member.
using BrevonMemberInstaller = std::function<std::expected<void, velmora::script::ScriptError>(
    velmora::script::Context& context, JSObjectRef brevon, std::shared_ptr<velmora::nyapp::NyApp> const& app)>;

// Adds an installer; made at start-up, before the first logic context, and kept for the process.
void add_brevon_member(BrevonMemberInstaller installer);

// Succeeds when the context serves the Control app; otherwise the permission error, naming
// `member` of ny.brevon.
std::expected<void, velmora::script::ScriptError> require_home(
    velmora::script::Context const& context, std::string_view member = "setApps");

// The permission error a call of ny.brevon's `member` gets outside the Control app.
velmora::script::ScriptError control_app_only(std::string_view member);

}
