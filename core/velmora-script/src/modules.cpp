#include <velmora/script/modules.h>

#include <velmora/script/context.h>

namespace velmora::script {

std::vector<ScriptModule> const& standard_modules()
{
    static std::vector<ScriptModule> const modules {};
    return modules;
}

std::expected<void, ScriptError> install_standard_modules(Context& context)
{
    for (auto const& module : standard_modules()) {
        if (auto installed = module.install(context); !installed) {
            auto error = installed.error();
            error.message = "module " + module.name + " failed to initialise: " + error.message;
            return std::unexpected(std::move(error));
        }
    }
    return {};
}

}
