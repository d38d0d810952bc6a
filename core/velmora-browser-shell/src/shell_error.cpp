/*
 * Maps each kind of shell refusal to the host error a browser route answers with.
 */
#include "shell_error.h"

#include <velmora/shell/pin.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

namespace velmora::browser_shell {

nyapp::NyAppError from_shell_error(shell::ShellError const& error)
{
    switch (error.kind()) {
    case shell::ShellError::Kind::PinLimit: {
        // The limit also goes into the details as a number, so a caller need not parse it out of
        // the message.
        json::Value details = json::Value::object();
        details["max"] = shell::PIN_LIMIT;
        return nyapp::NyAppError::script_runtime_host(
            std::string(SHELL_PIN_LIMIT_CODE), fmt::format("the sidebar holds {} Pins", shell::PIN_LIMIT), std::move(details));
    }
    case shell::ShellError::Kind::InvalidState:
        return nyapp::NyAppError::invalid_parameter(error.to_string());
    default:
        return nyapp::NyAppError::runtime(error.to_string());
    }
}

}
