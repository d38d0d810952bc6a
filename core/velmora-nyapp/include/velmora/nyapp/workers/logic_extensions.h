#pragma once

// The registry of logic extensions: the script-API extensions the logic workers install into
// every new logic context, the framework's own and those of the host add-ons, in the order
// they were registered.

#include <velmora/nyapp/package/error.h>

#include <expected>
#include <functional>
#include <memory>
#include <vector>

namespace velmora::nyapp {

class LogicExtension;

struct RegisteredLogicExtension {
    std::shared_ptr<LogicExtension> extension;
    bool framework = false; // the framework's own, not an add-on's
};

void register_logic_extension(std::shared_ptr<LogicExtension> extension, bool framework);
std::vector<RegisteredLogicExtension> logic_extensions();

// Runs `task` at once inside the host's extension registration phase. A registration started
// from inside another is refused with "nested host extension registration" (the task does
// not run).
std::expected<void, NyAppError> run_host_extension_registration(std::move_only_function<void()> task);
// Whether the calling thread is inside the registration phase.
bool in_host_extension_registration();

}
