#pragma once

// The error of the browser. Its own failures carry a kind and a text; a failure of the mini-app
// runtime that the browser's host answers with is passed on whole, so that a caller answering a
// mini-app in the runtime's error hands on exactly what the runtime said.

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::nyapp {
class NyAppError;
}
namespace velmora::webview {
class WebViewError;
}

namespace velmora::browser {

class BrowserError {
public:
    enum class Kind : std::uint8_t {
        WebView,
        ResourceNotFound,
        InvalidParameter,
        UnsupportedOperation,
        Runtime,
        // A failure of the mini-app runtime, passed on as it is.
        App,
    };

    static BrowserError web_view(std::string text) { return { Kind::WebView, std::move(text) }; }
    // A web view's own failure: its message, or for a refused option or feature its whole text.
    static BrowserError web_view(webview::WebViewError const& error);
    static BrowserError resource_not_found(std::string text) { return { Kind::ResourceNotFound, std::move(text) }; }
    static BrowserError invalid_parameter(std::string text) { return { Kind::InvalidParameter, std::move(text) }; }
    static BrowserError unsupported_operation(std::string text)
    {
        return { Kind::UnsupportedOperation, std::move(text) };
    }
    static BrowserError runtime(std::string text) { return { Kind::Runtime, std::move(text) }; }
    static BrowserError app(nyapp::NyAppError error);

    Kind kind() const { return m_kind; }
    // The payload text; for App the runtime error's own.
    std::string const& text() const { return m_text; }
    // App only: the runtime's error.
    nyapp::NyAppError const* app_error() const { return m_app.get(); }
    // Something the call named is not there, whether the browser or the runtime found it missing.
    bool is_not_found() const;
    // The browser's own kind nearest to the failure: its kind, or for a failure of the runtime the
    // one it reads as (a surface conflict as an invalid parameter, a locked surface role as an
    // unsupported operation, and Runtime where the browser has no kind like it).
    Kind nearest_kind() const;

    // The display text, the one the runtime's error of the same kind shows ("Runtime error: ...").
    std::string to_string() const;

private:
    BrowserError(Kind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    std::string m_text;
    // Never changed once made; boxed so that this header needs only the declaration.
    std::shared_ptr<nyapp::NyAppError const> m_app;
};

// The browser's failure as the runtime's error, for callers that answer a mini-app or the
// control socket: the same kind, text and code as the runtime would have made.
nyapp::NyAppError to_nyapp_error(BrowserError const& error);

}
