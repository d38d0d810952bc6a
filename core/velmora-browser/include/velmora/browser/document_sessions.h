#pragma once

// The process-wide registry of the browser's trusted documents (the pages of its own user
// interface). Start-up creates it empty, bound to the browser's native control authority,
// when the mini-app runtime hands the authorities over.

#include <velmora/nyapp/package/authority.h>

#include <expected>
#include <memory>
#include <string>

namespace velmora::browser {

class BrowserDocumentSessions {
public:
    explicit BrowserDocumentSessions(nyapp::NativeControlPlaneAuthority host_authority)
        : m_host_authority(std::move(host_authority))
    {
    }
    nyapp::NativeControlPlaneAuthority const& host_authority() const { return m_host_authority; }

private:
    nyapp::NativeControlPlaneAuthority m_host_authority;
};

// Fills BROWSER_DOCUMENT_SESSIONS once; a second call keeps the first registry and fails
// with "browser native control authority was already installed".
std::expected<void, std::string> install_browser_document_sessions(std::shared_ptr<BrowserDocumentSessions> sessions);
// The installed registry, or null before start-up installed it.
std::shared_ptr<BrowserDocumentSessions> browser_document_sessions();

}
