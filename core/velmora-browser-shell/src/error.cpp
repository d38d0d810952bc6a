#include <velmora/browser_shell/error.h>

#include "shell_error.h"

#include <velmora/nyapp/package/error.h>
#include <velmora/shell/error.h>
#include <velmora/shell/pin.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::browser_shell {

nyapp::NyAppError from_shell_error(shell::ShellError const& error)
{
    switch (error.kind()) {
    case shell::ShellError::Kind::PinLimit: {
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

BrowserShellError BrowserShellError::shell(shell::ShellError error)
{
    BrowserShellError out(Kind::Shell, error.to_string());
    out.m_shell = std::make_shared<shell::ShellError const>(std::move(error));
    return out;
}

std::string BrowserShellError::to_string() const
{
    // The runtime's display text for the same kind and text: one table of texts, which a
    // mini-app and this component's logs both read.
    return to_nyapp_error(*this).to_string();
}

nyapp::NyAppError to_nyapp_error(BrowserShellError const& error)
{
    using NK = nyapp::NyAppError::Kind;
    switch (error.kind()) {
    case BrowserShellError::Kind::ResourceNotFound: return { NK::ResourceNotFound, error.text() };
    case BrowserShellError::Kind::InvalidJsonFile: return { NK::InvalidJsonFile, error.text() };
    case BrowserShellError::Kind::InvalidParameter: return { NK::InvalidParameter, error.text() };
    case BrowserShellError::Kind::Io: return { NK::IoError, error.text() };
    case BrowserShellError::Kind::Runtime: break;
    case BrowserShellError::Kind::Bridge: return { NK::Bridge, error.text() };
    case BrowserShellError::Kind::Shell: return from_shell_error(*error.shell_error());
    }
    return { NK::Runtime, error.text() };
}

}
