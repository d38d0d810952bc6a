#pragma once

// The JSON values the mini-app layer hands around (user info, error details, interceptor
// payloads) and its error value. A value is kept as its compact JSON text, so this header needs
// no JSON library. Two values are equal when they hold the same data: member order, the
// spelling of a number (1 or 1.0) and of an accented letter do not count.

#include <cstddef>
#include <cstdint>
#include <exception>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::ui::nyapp {

class NyAppJSONValue {
public:
    // null
    NyAppJSONValue();
    static NyAppJSONValue string(std::string_view text);
    static NyAppJSONValue number(double value);
    static NyAppJSONValue boolean(bool value);
    // Parses any JSON text; "NyAppJSONValue cannot decode value" when it is not JSON.
    static std::expected<NyAppJSONValue, std::string> parse(std::string_view text);

    std::string const& text() const { return m_text; }
    bool is_string() const;
    // The string, when the value is one.
    std::optional<std::string> as_string() const;
    // The member of an object by key, or the element of an array by index; none for another kind
    // of value, a missing key or an index out of range (negative included).
    std::optional<NyAppJSONValue> operator[](std::string_view key) const;
    std::optional<NyAppJSONValue> operator[](std::ptrdiff_t index) const;

    bool operator==(NyAppJSONValue const&) const;

private:
    explicit NyAppJSONValue(std::string text)
        : m_text(std::move(text))
    {
    }
    std::string m_text;
};

// A table of JSON values by key, in key order.
using UserInfo = std::map<std::string, NyAppJSONValue>;

// A failure of the mini-app layer: a code, an English message and optional details.
struct NyAppErrorPayload {
    std::string code;
    std::string message;
    std::optional<NyAppJSONValue> details;
    bool operator==(NyAppErrorPayload const&) const = default;

    // {"code","message","details"?}; "details" only when present.
    std::string to_json() const;
    static std::expected<NyAppErrorPayload, std::string> from_json(std::string_view text);
    // The error as one line for logs: "code: message" and the details' text when present.
    std::string description() const;
};

// Any error as a payload for an embedding host: the error's category names the code, its
// description is the message, and it carries no details.
NyAppErrorPayload error_payload(std::error_code const& error);
// A system error by its code; any other exception by its type's name and its what().
NyAppErrorPayload error_payload(std::exception const& error);

}
