/*
 * Carries a failed web view call as a small comparable value: a kind for code to branch on and,
 * where the kind takes one, a message with the detail. The constructors are private, so new errors
 * come from the named static functions, which fix what goes with each kind. Kinds whose function
 * takes no argument have an empty message. A script error can travel whole inside an input error,
 * while the other types stand apart.
 */
#pragma once

// The three error types of web view operations: WebViewError (operations and creation),
// WebViewScriptError (script evaluation) and WebViewInputError (trusted input).

#include <optional>
#include <string>
#include <string_view>

namespace velmora::webview {

class WebViewError {
public:
    enum class Kind : unsigned char { WebView, InvalidCreateOptions, Unsupported };

    static WebViewError generic(std::string message) { return { Kind::WebView, std::move(message) }; }
    static WebViewError invalid_options(std::string message) { return { Kind::InvalidCreateOptions, std::move(message) }; }
    // The message is the subject of the sentence display() builds, so pass the name of a feature
    // and not a full sentence: "Printing" becomes "Printing is not supported on this platform".
    static WebViewError unsupported(std::string message) { return { Kind::Unsupported, std::move(message) }; }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    // "WebView", "InvalidCreateOptions", "Unsupported".
    std::string_view debug_name() const;
    // "WebView error: m", "Invalid WebView create options: m", "m is not supported on this platform".
    std::string display() const;

    // Compares the text as well as the kind, so two errors of one kind with different messages are
    // unequal. Compare kind() to test for a category.
    friend bool operator==(WebViewError const&, WebViewError const&) = default;

private:
    // Not explicit, because the static functions return braced lists, which an explicit
    // constructor would reject.
    WebViewError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

class WebViewScriptError {
public:
    enum class Kind : unsigned char { JavaScript, Timeout, Unsupported, WebViewDestroyed, NavigationChanged, Platform };

    static WebViewScriptError javascript(std::string message) { return { Kind::JavaScript, std::move(message) }; }
    // Leaves message() empty, as the other functions without an argument do, so text built from
    // message() alone would say nothing.
    static WebViewScriptError timeout() { return { Kind::Timeout, {} }; }
    static WebViewScriptError unsupported(std::string message) { return { Kind::Unsupported, std::move(message) }; }
    static WebViewScriptError webview_destroyed() { return { Kind::WebViewDestroyed, {} }; }
    static WebViewScriptError navigation_changed() { return { Kind::NavigationChanged, {} }; }
    static WebViewScriptError platform(std::string message) { return { Kind::Platform, std::move(message) }; }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    std::string display() const;

    friend bool operator==(WebViewScriptError const&, WebViewScriptError const&) = default;

private:
    WebViewScriptError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    Kind m_kind;
    std::string m_message;
};

class WebViewInputError {
public:
    enum class Kind : unsigned char {
        Script,
        ElementNotFound,
        ElementNotInteractable,
        InputUnsupported,
        WebViewDestroyed,
        NavigationChanged,
        Platform,
    };

    // Keeps the script error as it is, so its own kind and message stay readable through
    // script_error().
    static WebViewInputError script(WebViewScriptError error) { return WebViewInputError(std::move(error)); }
    static WebViewInputError element_not_found(std::string m) { return { Kind::ElementNotFound, std::move(m) }; }
    static WebViewInputError element_not_interactable(std::string m) { return { Kind::ElementNotInteractable, std::move(m) }; }
    static WebViewInputError input_unsupported(std::string m) { return { Kind::InputUnsupported, std::move(m) }; }
    static WebViewInputError webview_destroyed() { return { Kind::WebViewDestroyed, {} }; }
    // Not equal to script(WebViewScriptError::navigation_changed()), whose kind is Script. Code
    // that looks for a changed navigation must check this kind and the kind inside script_error();
    // the same goes for a destroyed web view.
    static WebViewInputError navigation_changed() { return { Kind::NavigationChanged, {} }; }
    static WebViewInputError platform(std::string m) { return { Kind::Platform, std::move(m) }; }

    Kind kind() const { return m_kind; }
    // Empty for Kind::Script, where the text is in script_error()->message().
    std::string const& message() const { return m_message; }
    std::optional<WebViewScriptError> const& script_error() const { return m_script; }
    std::string display() const;

    friend bool operator==(WebViewInputError const&, WebViewInputError const&) = default;

private:
    WebViewInputError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }
    // Takes no kind, so a nested script error cannot be paired with any kind but Script.
    explicit WebViewInputError(WebViewScriptError error)
        : m_kind(Kind::Script)
        , m_script(std::move(error))
    {
    }
    Kind m_kind;
    std::string m_message;
    // Has a value exactly when m_kind is Script, so check the kind or the optional before reading
    // it.
    std::optional<WebViewScriptError> m_script;
};

}
