#pragma once

// The error of the core's top level.

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::platform {
class PlatformError;
}

namespace velmora::error {

// The error of the core's top level: start-up, runtime accessors, the data and state
// directories, host updates, add-on hooks and the functions the interface bridge exposes.
// Callers outside the core see only its display text.
class Error {
public:
    enum class Kind : std::uint8_t { InvalidRequest, PermissionDenied, NotFound, Io, Platform, Internal };

    static Error invalid_request(std::string text) { return { Kind::InvalidRequest, std::move(text) }; }
    static Error permission_denied(std::string text) { return { Kind::PermissionDenied, std::move(text) }; }
    static Error not_found(std::string text) { return { Kind::NotFound, std::move(text) }; }
    static Error io(std::error_code code);
    static Error platform(std::string text) { return { Kind::Platform, std::move(text) }; }
    static Error internal(std::string text) { return { Kind::Internal, std::move(text) }; }
    // A task on the asynchronous runtime that ended abnormally or was cancelled.
    static Error task_failed(std::string_view description);
    static Error from(platform::PlatformError const& error);

    Kind kind() const { return m_kind; }
    // The carried text; for Io the I/O error's own text.
    std::string const& text() const { return m_text; }

    // "invalid request: {}", "permission denied: {}", "not found: {}", "I/O error: {}",
    // "platform error: {}", "internal error: {}".
    std::string to_string() const;

    bool operator==(Error const&) const = default;

private:
    Error(Kind kind, std::string text, std::error_code io = {})
        : m_kind(kind)
        , m_text(std::move(text))
        , m_io(io)
    {
    }

    Kind m_kind;
    std::string m_text;
    std::error_code m_io;
};

}
