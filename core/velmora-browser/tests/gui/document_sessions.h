#pragma once

// The document sessions of a test process. Start-up installs them once, before any tab exists,
// and they are set once for the process: every suite of the program installs them through here,
// with the one platform whose authority they check a document's hello against, so that the
// suite that runs first leaves the sessions the others expect.

#include <velmora/browser/document_sessions.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>

#include <gtest/gtest.h>

#include <memory>

namespace velmora::browser {

inline std::shared_ptr<platform::Platform> const& test_sessions_platform()
{
    static auto const platform = platform::Platform::create({ .market_name = "test" });
    return platform;
}

inline void install_test_document_sessions()
{
    if (browser_document_sessions())
        return;
    ASSERT_TRUE(install_browser_document_sessions(
        std::make_shared<BrowserDocumentSessions>(nyapp::NativeControlPlaneAuthority(test_sessions_platform()))));
}

}
