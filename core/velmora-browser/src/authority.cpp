#include <velmora/browser/authority.h>
#include <velmora/browser/document_sessions.h>

#include <velmora/base/set_once.h>

namespace velmora::browser {

std::expected<void, nyapp::NyAppError> require_native_control_authority(
    nyapp::NativeControlPlaneAuthority const& authority)
{
    if (!authority.validate())
        return std::unexpected(nyapp::NyAppError::unsupported_operation(
            "trusted browser control operation requires live native host authority"));
    return {};
}

namespace {
base::SetOnce<std::shared_ptr<BrowserDocumentSessions>>& sessions_slot()
{
    static base::SetOnce<std::shared_ptr<BrowserDocumentSessions>> slot;
    return slot;
}
}

std::expected<void, std::string> install_browser_document_sessions(std::shared_ptr<BrowserDocumentSessions> sessions)
{
    if (!sessions_slot().set(std::move(sessions)))
        return std::unexpected(std::string("browser native control authority was already installed"));
    return {};
}

std::shared_ptr<BrowserDocumentSessions> browser_document_sessions()
{
    auto const* sessions = sessions_slot().get();
    return sessions ? *sessions : nullptr;
}

}
