/*
 * Turns failures from the platform, web view, script, JSON and update layers into one NyAppError
 * and renders it as text. The from overloads pick a kind and store a text, and to_string later
 * adds the wording for that kind, so a message that already carries this wording would show it
 * twice. to_string_with_cause and to_plain_string build on to_string for other readers, while
 * debug_string shows the variant name and the raw fields. Structured data of a script error is
 * converted to JSON on the way in and takes part in comparison.
 */
#include <velmora/nyapp/package/error.h>

#include <velmora/json/error.h>
#include <velmora/json/text.h>
#include <velmora/platform/error.h>
#include <velmora/update/error.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>

namespace velmora::nyapp {

namespace {

// Indexed by the numeric value of NyAppError::Kind in debug_string, so the order here must follow
// the enumerators. A new kind needs its name at the same position and a larger array size, because
// the index is not range-checked.
constexpr std::array<std::string_view, 16> VARIANT_NAMES = {
    "WebView", "ResourceNotFound", "InvalidJsonFile", "InvalidParameter", "UnsupportedOperation",
    "SurfaceConflict", "SurfaceRoleLocked", "IoError", "Runtime", "ChannelError", "ResourceExhausted",
    "Bridge", "ScriptRuntime", "ScriptRuntimeHost", "PluginNotConfigured", "PluginDownloadFailed",
};

// A payload as the debug form shows it: in double quotes, with backslash escapes.
std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\0': out += "\\0"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
            else
                out += c;
        }
    }
    return out + '"';
}

// Non-finite floats have no JSON form; they travel as their display text.
std::string float_text(double number)
{
    // Meant for non-finite values only: a finite 2.0 would come out as "inf". NaN is tested first
    // because it fails the comparison below and would be shown as "-inf".
    if (std::isnan(number))
        return "NaN";
    return number > 0 ? "inf" : "-inf";
}

}

std::string WebViewError::to_string() const
{
    switch (kind) {
    case Kind::General: return "WebView error: " + message;
    case Kind::InvalidCreateOptions: return "Invalid WebView create options: " + message;
    case Kind::NotSupported: return message + " is not supported on this platform";
    }
    return message;
}

NyAppError::NyAppError(Kind kind, std::string text)
    : m_kind(kind)
    , m_text(std::move(text))
{
}

NyAppError NyAppError::script_runtime_host(std::string code, std::string message, std::optional<json::Value> data)
{
    NyAppError error(Kind::ScriptRuntimeHost, std::move(message));
    error.m_code = std::move(code);
    // Without data the pointer stays null, a state that operator== and debug_string both handle.
    if (data)
        error.m_data = std::make_shared<json::Value const>(std::move(*data));
    return error;
}

NyAppError NyAppError::invalid_json_file(std::string path, std::string cause)
{
    // The text holds just the path. The cause is kept apart, so to_string leaves it out and
    // to_string_with_cause adds it.
    NyAppError error(Kind::InvalidJsonFile, std::move(path));
    error.m_cause = std::move(cause);
    return error;
}

NyAppError NyAppError::requires_runtime_upgrade(std::string message)
{
    // An upgrade request has no kind of its own: it is a ScriptRuntimeHost error, told apart from
    // others by its code.
    return script_runtime_host(std::string(RUNTIME_UPGRADE_CODE), std::move(message), std::nullopt);
}

NyAppError NyAppError::from(platform::PlatformError error)
{
    using PK = platform::PlatformError::Kind;
    // The three named kinds hand over the bare text, since to_string adds its own wording around
    // it; the rest keep the platform's full text under Runtime.
    switch (error.kind()) {
    case PK::NotSupported: return { Kind::UnsupportedOperation, error.text() };
    case PK::AssetNotFound: return { Kind::ResourceNotFound, error.text() };
    case PK::InvalidParameter: return { Kind::InvalidParameter, error.text() };
    default: return { Kind::Runtime, error.to_string() };
    }
}

NyAppError NyAppError::from(std::error_code error) { return { Kind::IoError, error.message() }; }

NyAppError NyAppError::from(json::Error error)
{
    return { Kind::Bridge, "JSON Processing Error: " + error.text() };
}

NyAppError NyAppError::from(WebViewError error)
{
    // to_string of the result adds "WebView error: " again, so a General error passes its bare
    // message; otherwise "no window" would read "WebView error: WebView error: no window".
    if (error.kind == WebViewError::Kind::General)
        return { Kind::WebView, std::move(error.message) };
    return { Kind::WebView, error.to_string() };
}

NyAppError NyAppError::from(ScriptError error)
{
    // Anything that is not a Host is read as Other below, where std::get throws for a different
    // alternative; a new one in ScriptError needs its own branch here.
    if (auto* host = std::get_if<ScriptError::Host>(&error.value)) {
        std::optional<json::Value> data;
        if (host->data)
            data = error_data_to_json(*host->data);
        return script_runtime_host(std::move(host->code), std::move(host->message), std::move(data));
    }
    return { Kind::ScriptRuntime, std::move(std::get<ScriptError::Other>(error.value).text) };
}

NyAppError NyAppError::from(SendError) { return { Kind::ChannelError, "sending on a closed channel" }; }

NyAppError NyAppError::from(update::UpdateError error)
{
    using UK = update::UpdateError::Kind;
    auto message = error.message();
    switch (error.kind()) {
    case UK::InvalidParameter: return { Kind::InvalidParameter, std::move(message) };
    case UK::UnsupportedOperation: return { Kind::UnsupportedOperation, std::move(message) };
    case UK::RuntimeUpgradeRequired: return requires_runtime_upgrade(std::move(message));
    case UK::ResourceNotFound: return { Kind::ResourceNotFound, std::move(message) };
    case UK::Io: return { Kind::IoError, std::move(message) };
    // Leaves the switch for the return below, which also takes a value outside the listed kinds.
    case UK::Runtime: break;
    }
    return { Kind::Runtime, std::move(message) };
}

std::string NyAppError::to_string() const
{
    switch (m_kind) {
    case Kind::WebView: return "WebView error: " + m_text;
    case Kind::ResourceNotFound: return m_text + " not found";
    case Kind::InvalidJsonFile: return m_text + " is not valid JSON file";
    case Kind::InvalidParameter: return "Invalid parameter: " + m_text;
    case Kind::UnsupportedOperation: return "Unsupported operation: " + m_text;
    case Kind::SurfaceConflict: return "Surface conflict: " + m_text;
    case Kind::SurfaceRoleLocked: return "Surface role locked: " + m_text;
    case Kind::IoError: return "I/O error: " + m_text;
    case Kind::Runtime: return "Runtime error: " + m_text;
    case Kind::ChannelError: return "Channel error: " + m_text;
    case Kind::ResourceExhausted: return "Resource exhausted: " + m_text;
    case Kind::Bridge: return "Bridge error: " + m_text;
    case Kind::ScriptRuntime: return fmt::format("{} Error: {}", SCRIPT_RUNTIME_NAME, m_text);
    case Kind::ScriptRuntimeHost: return m_code + ": " + m_text;
    case Kind::PluginNotConfigured: return "Plugin not configured: " + m_text;
    case Kind::PluginDownloadFailed: return "Plugin download failed: " + m_text;
    }
    return m_text;
}

std::string NyAppError::to_string_with_cause() const
{
    // With the path "a.json" and the cause "unexpected end" the result is "a.json is not valid
    // JSON file (unexpected end)".
    if (m_cause.empty())
        return to_string();
    return fmt::format("{} ({})", to_string(), m_cause);
}

// Tries the forms that name a file first and falls back to to_string_with_cause. Only the first ":
// " splits the text: "nyapp.json: version: bad" has ".json" before it and gives "nyapp.json could
// not be read: version: bad", while "version: bad" as an InvalidParameter gives "Invalid
// parameter: version: bad".
std::string NyAppError::to_plain_string() const
{
    if (m_kind == Kind::InvalidJsonFile && !m_cause.empty())
        return fmt::format("{} could not be read: {}", m_text, m_cause);
    // A rule of a package file broken, or a value of the wrong type in one that parses:
    // "nyapp.json: version: ...".
    if (m_kind == Kind::InvalidParameter || m_kind == Kind::InvalidJsonFile)
        if (auto const colon = m_text.find(": "); colon != std::string::npos && m_text.substr(0, colon).ends_with(".json"))
            return fmt::format("{} could not be read: {}", m_text.substr(0, colon), m_text.substr(colon + 2));
    // With no cause and no file prefix the text goes out alone, without the ending that to_string
    // would add.
    if (m_kind == Kind::InvalidJsonFile)
        return m_text;
    return to_string_with_cause();
}

std::string NyAppError::debug_string() const
{
    auto const name = VARIANT_NAMES[static_cast<std::size_t>(m_kind)];
    // Plain kinds print like IoError("disk full"); ScriptRuntimeHost has named fields, with data
    // as None or as Some around compact JSON. The cause is not part of either form.
    if (m_kind != Kind::ScriptRuntimeHost)
        return fmt::format("{}({})", name, debug_quoted(m_text));
    auto const data = m_data ? fmt::format("Some({})", json::write_compact(*m_data)) : std::string("None");
    return fmt::format("{} {{ code: {}, message: {}, data: {} }}", name, debug_quoted(m_code), debug_quoted(m_text), data);
}

bool operator==(NyAppError const& a, NyAppError const& b)
{
    // The cause is not compared, so two InvalidJsonFile errors for the same path are equal
    // whatever caused them.
    if (a.m_kind != b.m_kind || a.m_text != b.m_text || a.m_code != b.m_code)
        return false;
    // Past this test both pointers are non-null, so the last line compares the JSON values and not
    // the addresses.
    if (!a.m_data || !b.m_data)
        return !a.m_data && !b.m_data;
    return *a.m_data == *b.m_data;
}

json::Value error_data_to_json(ErrorData const& data)
{
    // There is one overload for each exact type, so signed and unsigned integers stay distinct and
    // a value above the signed 64-bit range survives. Lists and maps call error_data_to_json again
    // for their elements, so the recursion is as deep as the data is nested.
    struct Visitor {
        json::Value operator()(std::monostate) const { return nullptr; }
        json::Value operator()(bool value) const { return value; }
        json::Value operator()(std::string const& value) const { return value; }
        json::Value operator()(std::int64_t value) const { return value; }
        json::Value operator()(std::uint64_t value) const { return value; }
        json::Value operator()(double value) const
        {
            // The JSON library would write NaN or infinity as null, so such a number becomes a
            // string instead.
            if (std::isfinite(value))
                return value;
            return float_text(value);
        }
        json::Value operator()(ErrorData::List const& list) const
        {
            auto out = json::Value::array();
            for (auto const& element : list)
                out.push_back(error_data_to_json(element));
            return out;
        }
        json::Value operator()(ErrorData::Map const& map) const
        {
            // std::map iterates in ascending key order, which the ordered JSON object keeps.
            auto out = json::Value::object();
            for (auto const& [key, element] : map)
                out[key] = error_data_to_json(element);
            return out;
        }
    };
    return std::visit(Visitor {}, data.value);
}

}
