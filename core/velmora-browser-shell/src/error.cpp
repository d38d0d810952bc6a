#include <velmora/browser_shell/error.h>

#include <velmora/nyapp/package/error.h>

namespace velmora::browser_shell {

std::string BrowserShellError::to_string() const
{
    switch (m_kind) {
    case Kind::ResourceNotFound: return m_text + " not found";
    case Kind::InvalidJsonFile: return m_text + " is not valid JSON file";
    case Kind::InvalidParameter: return "Invalid parameter: " + m_text;
    case Kind::Io: return "I/O error: " + m_text;
    case Kind::Runtime: return "Runtime error: " + m_text;
    case Kind::Bridge: return "Bridge error: " + m_text;
    }
    return m_text;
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
