#pragma once

// What a logic extension does for a new logic context: the registry keeps extensions as
// `LogicExtension`; those that install script APIs implement this interface, and the worker
// calls `init` for each applicable one, in registration order, when it creates an app's logic
// context (after the standard modules and the empty `ny` object, before the app's own logic).

#include <velmora/nyapp/manager/runtime_start.h>
#include <velmora/script/engine/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace velmora::script {
class Context;
}

namespace velmora::nyapp {

class NyApp;

class InstallableLogicExtension : public LogicExtension {
public:
    // Installs the extension into the context of `app`'s logic; an error is logged by the
    // worker with the extension's position, and the next extension runs all the same.
    virtual std::expected<void, script::ScriptError> init(script::Context& context, std::shared_ptr<NyApp> const& app) = 0;
};

// An extension made of a name and an installer function.
class FunctionLogicExtension final : public InstallableLogicExtension {
public:
    using Installer = std::function<std::expected<void, script::ScriptError>(script::Context&, std::shared_ptr<NyApp> const&)>;
    FunctionLogicExtension(std::string name, Installer installer)
        : m_name(std::move(name))
        , m_installer(std::move(installer))
    {
    }
    std::string name() const override { return m_name; }
    std::expected<void, script::ScriptError> init(script::Context& context, std::shared_ptr<NyApp> const& app) override
    {
        return m_installer(context, app);
    }

private:
    std::string m_name;
    Installer m_installer;
};

}
