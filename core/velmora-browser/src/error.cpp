#include <velmora/browser/error.h>

#include <velmora/nyapp/package/error.h>
#include <velmora/webview/error.h>

namespace velmora::browser {

BrowserError BrowserError::web_view(webview::WebViewError const& error)
{
    // A plain web view failure keeps its message, which the display text then prefixes; the
    // others are known by their whole text.
    if (error.kind() == webview::WebViewError::Kind::WebView)
        return web_view(error.message());
    return web_view(error.display());
}

BrowserError BrowserError::app(nyapp::NyAppError error)
{
    BrowserError out(Kind::App, error.text());
    out.m_app = std::make_shared<nyapp::NyAppError const>(std::move(error));
    return out;
}

bool BrowserError::is_not_found() const
{
    if (m_kind == Kind::App)
        return m_app->kind() == nyapp::NyAppError::Kind::ResourceNotFound;
    return m_kind == Kind::ResourceNotFound;
}

BrowserError::Kind BrowserError::nearest_kind() const
{
    if (m_kind != Kind::App)
        return m_kind;
    using NK = nyapp::NyAppError::Kind;
    switch (m_app->kind()) {
    case NK::WebView: return Kind::WebView;
    case NK::ResourceNotFound: return Kind::ResourceNotFound;
    case NK::InvalidParameter:
    case NK::SurfaceConflict: return Kind::InvalidParameter;
    case NK::UnsupportedOperation:
    case NK::SurfaceRoleLocked: return Kind::UnsupportedOperation;
    default: return Kind::Runtime;
    }
}

std::string BrowserError::to_string() const
{
    // The runtime's display text for the same kind and text: one table of texts, which a
    // mini-app and this component's logs both read.
    return to_nyapp_error(*this).to_string();
}

nyapp::NyAppError to_nyapp_error(BrowserError const& error)
{
    using NK = nyapp::NyAppError::Kind;
    switch (error.kind()) {
    case BrowserError::Kind::WebView: return { NK::WebView, error.text() };
    case BrowserError::Kind::ResourceNotFound: return { NK::ResourceNotFound, error.text() };
    case BrowserError::Kind::InvalidParameter: return { NK::InvalidParameter, error.text() };
    case BrowserError::Kind::UnsupportedOperation: return { NK::UnsupportedOperation, error.text() };
    case BrowserError::Kind::Runtime: break;
    case BrowserError::Kind::App: return *error.app_error();
    }
    return { NK::Runtime, error.text() };
}

}
