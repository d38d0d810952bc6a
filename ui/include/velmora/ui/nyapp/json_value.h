#pragma once

// The JSON values the mini-app layer hands around (user info, error details, interceptor
// payloads) and its error value. A value is kept as its compact JSON text, so this header needs
// no JSON library. Two values are equal when they hold the same data: member order, the
// spelling of a number (1 or 1.0) and of an accented letter do not count.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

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

}
