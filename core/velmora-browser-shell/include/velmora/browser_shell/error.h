#pragma once

// The error of the browser shell's own stores and assets: the history database, the bookmarks
// file, the browser mini-app's bundled files and the bookmarks' pins in the shell's sidebar. Its
// routes answer a mini-app in the runtime's error and convert at that point, so what the
// mini-app sees is what it saw before.

#include <cstdint>
#include <memory>
#include <string>

namespace velmora::nyapp {
class NyAppError;
}
namespace velmora::shell {
class ShellError;
}

namespace velmora::browser_shell {

class BrowserShellError {
public:
    enum class Kind : std::uint8_t {
        ResourceNotFound,
        InvalidJsonFile,
        InvalidParameter,
        Io,
        Runtime,
        // The bookmarks could not be put into JSON; shown as the bridge's failure it always was.
        Bridge,
        // The shell refused a pin change; its error is kept whole, for the answer a mini-app
        // gets (the pin limit is a host error with its code and detail).
        Shell,
    };

    static BrowserShellError resource_not_found(std::string text)
    {
        return { Kind::ResourceNotFound, std::move(text) };
    }
    static BrowserShellError invalid_json_file(std::string text) { return { Kind::InvalidJsonFile, std::move(text) }; }
    static BrowserShellError invalid_parameter(std::string text)
    {
        return { Kind::InvalidParameter, std::move(text) };
    }
    static BrowserShellError io(std::string text) { return { Kind::Io, std::move(text) }; }
    static BrowserShellError runtime(std::string text) { return { Kind::Runtime, std::move(text) }; }
    static BrowserShellError bridge(std::string text) { return { Kind::Bridge, std::move(text) }; }
    static BrowserShellError shell(shell::ShellError error);

    Kind kind() const { return m_kind; }
    // The payload text; for Shell the shell's message.
    std::string const& text() const { return m_text; }
    // Shell only: the shell's error, else null.
    shell::ShellError const* shell_error() const { return m_shell.get(); }

    // "... not found", "... is not valid JSON file", "Invalid parameter: ...", "I/O error: ...",
    // "Runtime error: ...", "Bridge error: ..."; for Shell the text of the runtime error a route
    // answers with.
    std::string to_string() const;

private:
    BrowserShellError(Kind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    std::string m_text;
    // Never changed once made; boxed so that this header needs only the declaration.
    std::shared_ptr<shell::ShellError const> m_shell;
};

// The failure as the runtime's error of the same kind and text, for a route's answer.
nyapp::NyAppError to_nyapp_error(BrowserShellError const& error);

}
