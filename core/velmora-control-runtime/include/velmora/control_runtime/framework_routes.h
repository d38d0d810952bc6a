#pragma once

// The handlers the framework itself serves over the control channel, installed into the
// dispatcher's routes at start-up.

#include <velmora/control_runtime/outcome.h>

namespace velmora::control_runtime {

// Fills the dispatcher's routes with every framework handler this build has.
void install_framework_routes();

namespace app {
// The "app." methods: the capability report, the windows, their pictures, synthetic input,
// raising a window and handing over an application link. Never declines.
HandlerOutcome handle_app_command_impl(std::string_view method, OptionalValue params);
}

}
