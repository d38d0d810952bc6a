#pragma once

// Which registered logic extensions a new logic context runs. An extension counts as trusted
// when the host registered it during start-up (inside its extension registration phase, or
// as the framework's own); privileged sessions - the Control app and the control surfaces -
// run only trusted ones, so that nothing registered later reaches them.
//
//     for (auto const& extension : logic_extensions_for(app->session_class()))
//         ... init the extension for the new context ...

#include <velmora/nyapp/app/resource_grants.h>

#include <memory>
#include <vector>

namespace velmora::nyapp {

class LogicExtension;

// Registers an add-on's extension, trusted exactly when the calling thread is inside the
// host's extension registration phase.
void register_logic_extension(std::shared_ptr<LogicExtension> extension);

// The extensions for a session of `session_class`, in registration order: all of them for an
// ordinary session, only the trusted ones for the Control app and control surfaces.
std::vector<std::shared_ptr<LogicExtension>> logic_extensions_for(NyAppSessionClass session_class);

}
