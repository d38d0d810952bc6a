#include <velmora/browser_shell/error.h>

#include <velmora/nyapp/package/error.h>

namespace velmora::browser_shell {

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
    }
    return { NK::Runtime, error.text() };
}

}
