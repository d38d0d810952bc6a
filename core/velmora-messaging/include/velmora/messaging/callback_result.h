#pragma once

// The answer to one pending callback: a success text or a failure code.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace velmora::messaging {

// The answer to one pending callback: a success payload (normally JSON text, passed through
// untouched) or a failure code whose meaning belongs to the service that registered the id.
class CallbackResult {
public:
    struct Success {
        std::string text;
        bool operator==(Success const&) const = default;
    };
    struct Failure {
        std::uint32_t code;
        bool operator==(Failure const&) const = default;
    };

    CallbackResult(Success success)
        : m_value(std::move(success))
    {
    }
    CallbackResult(Failure failure)
        : m_value(failure)
    {
    }
    static CallbackResult success(std::string text) { return Success { std::move(text) }; }
    static CallbackResult failure(std::uint32_t code) { return Failure { code }; }

    bool is_success() const { return std::holds_alternative<Success>(m_value); }
    // Null when the result is the other variant.
    Success const* if_success() const { return std::get_if<Success>(&m_value); }
    Failure const* if_failure() const { return std::get_if<Failure>(&m_value); }
    std::variant<Success, Failure> const& value() const { return m_value; }

    bool operator==(CallbackResult const&) const = default;

private:
    std::variant<Success, Failure> m_value;
};

// The failure code used when the user interface reports a failure without a readable code.
inline constexpr std::uint32_t UNREADABLE_FAILURE_CODE = 1000;

// Builds the result the user-interface layer reports as (ok, text). A failure's text must be an
// unsigned 32-bit decimal number with at most one leading "+"; anything else, including the
// empty text, becomes UNREADABLE_FAILURE_CODE.
CallbackResult callback_result_from_bridge(bool ok, std::string_view text);

}
