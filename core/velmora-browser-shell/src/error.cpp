#include <velmora/browser_shell/error.h>

#include "shell_error.h"

#include <velmora/nyapp/package/error.h>
#include <velmora/shell/error.h>

namespace velmora::browser_shell {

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
