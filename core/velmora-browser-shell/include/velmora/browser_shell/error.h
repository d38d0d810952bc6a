#pragma once

// The error of the browser shell's own stores and assets: the history database, the bookmarks
// file and the browser mini-app's bundled files. Its routes answer a mini-app in the runtime's
// error and convert at that point, so what the mini-app sees is what it saw before.

#include <cstdint>
#include <string>

namespace velmora::nyapp {
class NyAppError;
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

    Kind kind() const { return m_kind; }
    std::string const& text() const { return m_text; }

    // "... not found", "... is not valid JSON file", "Invalid parameter: ...", "I/O error: ...",
    // "Runtime error: ...", "Bridge error: ...".
    std::string to_string() const;

private:
    BrowserShellError(Kind kind, std::string text)
        : m_kind(kind)
        , m_text(std::move(text))
    {
    }

    Kind m_kind;
    std::string m_text;
};

// The failure as the runtime's error of the same kind and text, for a route's answer.
nyapp::NyAppError to_nyapp_error(BrowserShellError const& error);

}
