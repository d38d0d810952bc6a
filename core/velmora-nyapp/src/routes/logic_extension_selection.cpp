/*
 * Registers extensions with a flag telling whether the host was registering at the time, and picks
 * those a session may use: a Standard session gets every registry entry, another class just the
 * entries with the flag set.
 */
#include <velmora/nyapp/routes/logic_extension_selection.h>

#include <velmora/nyapp/workers/logic_extensions.h>

namespace velmora::nyapp {

void register_logic_extension(std::shared_ptr<LogicExtension> extension)
{
    // The registry's flag marks what the host itself registered, which is what trust means.
    register_logic_extension(std::move(extension), in_host_extension_registration());
}

std::vector<std::shared_ptr<LogicExtension>> logic_extensions_for(NyAppSessionClass session_class)
{
    bool const privileged = session_class != NyAppSessionClass::Standard;
    std::vector<std::shared_ptr<LogicExtension>> selected;
    for (auto& entry : logic_extensions())
        if (entry.framework || !privileged)
            selected.push_back(std::move(entry.extension));
    return selected;
}

}
