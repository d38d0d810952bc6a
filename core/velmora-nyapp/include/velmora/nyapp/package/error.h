#pragma once

// The error of the mini-app runtime. Every fallible operation of the package model, the
// resource handler and the running apps answers with a NyAppError; errors of the layers below
// are converted here, at the boundary, so callers see one type.

#include <velmora/json/value.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

namespace velmora::platform {
class PlatformError;
}
namespace velmora::json {
struct Error;
}
namespace velmora::update {
class UpdateError;
}

namespace velmora::nyapp {

// Structured detail of a host error raised inside the script runtime: null, a boolean, text,
// a signed, unsigned or floating number, a list, or a map with text keys.
struct ErrorData {
    using List = std::vector<ErrorData>;
    using Map = std::map<std::string, ErrorData>;
    std::variant<std::monostate, bool, std::string, std::int64_t, std::uint64_t, double, List, Map> value;

    friend bool operator==(ErrorData const&, ErrorData const&) = default;
};

// The seams towards layers that have no component of their own yet. Each carries exactly what
// the conversion into NyAppError reads; the owning layer converts its own type into these.

// An error of the web view layer.
struct WebViewError {
    enum class Kind : std::uint8_t { General, InvalidCreateOptions, NotSupported };
    Kind kind = Kind::General;
    std::string message; // the message, or for NotSupported the feature

    // "WebView error: {}", "Invalid WebView create options: {}", "{} is not supported on this platform".
    std::string to_string() const;
};

// A failure of the script runtime: a host error (code, message, optional detail) or any other
// failure, known only by its display text.
struct ScriptError {
    struct Host {
        std::string code;
        std::string message;
        std::optional<ErrorData> data;
    };
    struct Other {
        std::string text;
    };
    std::variant<Host, Other> value;
};

// A send to a logic worker whose receiving end is gone; the undelivered message was dropped.
struct SendError { };

class NyAppError {
public:
    // In this order; the numbers are part of the error's shape.
    enum class Kind : std::uint8_t {
        WebView = 0,
        ResourceNotFound,
        InvalidJsonFile,
        InvalidParameter,
        UnsupportedOperation,
        SurfaceConflict,
        SurfaceRoleLocked,
        IoError,
        Runtime,
        ChannelError,
        ResourceExhausted,
        Bridge,
        ScriptRuntime,
        ScriptRuntimeHost,
        PluginNotConfigured,
        PluginDownloadFailed,
    };

    // The short name of the script runtime in the display text of ScriptRuntime errors.
    static constexpr std::string_view SCRIPT_RUNTIME_NAME = "JavaScriptCore";
    // The business code of a package that needs a newer runtime.
    static constexpr std::string_view RUNTIME_UPGRADE_CODE = "6002";

    // An error of any kind but ScriptRuntimeHost, carrying `text`.
    NyAppError(Kind kind, std::string text);

    static NyAppError web_view(std::string text) { return { Kind::WebView, std::move(text) }; }
    static NyAppError resource_not_found(std::string text) { return { Kind::ResourceNotFound, std::move(text) }; }
    static NyAppError invalid_json_file(std::string text) { return { Kind::InvalidJsonFile, std::move(text) }; }
    // A package file that does not read as JSON: the display names the file alone, and the
    // reader's words ("EOF while parsing a value at line 1 column 20") stay as its cause, for
    // the console line of an author who must mend it.
    static NyAppError invalid_json_file(std::string path, std::string cause);
    static NyAppError invalid_parameter(std::string text) { return { Kind::InvalidParameter, std::move(text) }; }
    static NyAppError unsupported_operation(std::string text) { return { Kind::UnsupportedOperation, std::move(text) }; }
    static NyAppError io(std::string text) { return { Kind::IoError, std::move(text) }; }
    static NyAppError runtime(std::string text) { return { Kind::Runtime, std::move(text) }; }
    static NyAppError channel(std::string text) { return { Kind::ChannelError, std::move(text) }; }
    static NyAppError bridge(std::string text) { return { Kind::Bridge, std::move(text) }; }
    static NyAppError script_runtime_host(std::string code, std::string message, std::optional<json::Value> data);

    // A ScriptRuntimeHost error with code "6002": the package needs a newer runtime.
    static NyAppError requires_runtime_upgrade(std::string message);

    // Conversions from the layers below; each consumes the source error.
    static NyAppError from(platform::PlatformError error);
    static NyAppError from(std::error_code error);
    static NyAppError from(json::Error error);
    static NyAppError from(WebViewError error);
    static NyAppError from(ScriptError error);
    static NyAppError from(SendError error);
    static NyAppError from(update::UpdateError error);

    Kind kind() const { return m_kind; }
    // The payload text; for ScriptRuntimeHost the message.
    std::string const& text() const { return m_text; }
    // ScriptRuntimeHost only: the code and the optional detail.
    std::string const& code() const { return m_code; }
    // The detail, or null when there is none.
    json::Value const* data() const { return m_data.get(); }

    // The display text as a person is shown it (a start that ends): a runtime error's words
    // without the "Runtime error: " label, which says nothing to them; every other kind's as
    // to_string gives it.
    std::string words() const { return m_kind == Kind::Runtime ? m_text : to_string(); }

    // True only for a Bridge error whose text is exactly "Canceled": a cancelled host operation.
    bool is_cancellation() const { return m_kind == Kind::Bridge && m_text == "Canceled"; }

    // What the error knows beyond its display text, or empty: where a file breaks. Not part of
    // the error's shape (equality ignores it).
    std::string const& cause() const { return m_cause; }

    // The display text ("Runtime error: ...").
    std::string to_string() const;
    // The display text followed by the cause in parentheses, when there is one.
    std::string to_string_with_cause() const;
    // What a person reads of it in a window, without the kind's name: a package file that could
    // not be read names the file and what is wrong in it ("nyapp.json could not be read:
    // version: ..."); other kinds read as their display text with the cause.
    std::string to_plain_string() const;
    // The form used in logs: the variant name and its payload (`Runtime("x")`).
    std::string debug_string() const;

    friend bool operator==(NyAppError const& a, NyAppError const& b);

private:
    Kind m_kind = Kind::Runtime;
    std::string m_text;
    std::string m_code;
    std::string m_cause;
    // Never changed once made, so copies may share it; boxed so that this header needs only
    // the forward declaration of the JSON value.
    std::shared_ptr<json::Value const> m_data;
};

// The structured detail of a host error as JSON: numbers keep their form, non-finite floats
// become "NaN", "inf" or "-inf", maps list their members in ascending key order.
json::Value error_data_to_json(ErrorData const& data);

}
