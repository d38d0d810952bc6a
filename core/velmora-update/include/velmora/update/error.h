#pragma once

// The update component's error: its kinds, each with one message and a fixed display form.

#include <cstdint>
#include <string>

namespace velmora::update {

// The error of the update component. Every kind carries one message; the displayed form puts
// the kind's prefix before it ("invalid parameter: {}"), except for a required runtime
// upgrade, which shows the message alone. The mini-app runtime converts it kind by kind.
class UpdateError {
public:
    enum class Kind : std::uint8_t {
        InvalidParameter,       // "invalid parameter: {}"
        UnsupportedOperation,   // "unsupported operation: {}"
        RuntimeUpgradeRequired, // "{}"
        ResourceNotFound,       // "resource not found: {}"
        Io,                     // "I/O error: {}"
        Runtime,                // "runtime error: {}"
    };

    static UpdateError invalid_parameter(std::string message) { return { Kind::InvalidParameter, std::move(message) }; }
    static UpdateError unsupported_operation(std::string message) { return { Kind::UnsupportedOperation, std::move(message) }; }
    static UpdateError runtime_upgrade_required(std::string message) { return { Kind::RuntimeUpgradeRequired, std::move(message) }; }
    static UpdateError resource_not_found(std::string message) { return { Kind::ResourceNotFound, std::move(message) }; }
    static UpdateError io(std::string message) { return { Kind::Io, std::move(message) }; }
    static UpdateError runtime(std::string message) { return { Kind::Runtime, std::move(message) }; }

    Kind kind() const { return m_kind; }
    // The carried text, without the prefix.
    std::string const& message() const { return m_message; }
    // The displayed form.
    std::string to_string() const;

    bool operator==(UpdateError const&) const = default;

private:
    UpdateError(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind m_kind;
    std::string m_message;
};

}
