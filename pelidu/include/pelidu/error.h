#pragma once

// The debug bridge client's error and its kinds.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace pelidu::error {

// The closed set of failure classes; the television bridge forms script error codes from the
// names, so their order and spelling are fixed.
enum class ErrorKind : std::uint8_t {
    Unreachable,
    Timeout,
    NoNetwork,
    Unauthorized,
    Disconnected,
    Rejected,
    InstallFailed,
    NotFound,
    SystemApp,
    InvalidArg,
    Protocol,
    Key,
    Io,
    Cancelled,
};

// "Unreachable", "NoNetwork", ... exactly as the enumerators are spelled.
std::string_view kind_name(ErrorKind kind);
// "unreachable", "no network", "invalid argument", "i/o", ...
std::string_view kind_display(ErrorKind kind);

// An operating-system error kept as the cause of an Error.
struct IoError {
    int code = 0;         // errno value; 0 for an early end of stream
    std::string text;     // its display text

    static IoError from_errno(int code);
    static IoError early_eof();
    bool timed_out() const;
    std::string debug() const;
};

class Error {
public:
    Error(ErrorKind kind, std::string message);

    static Error disconnected();
    static Error key(std::string message);
    // "cannot connect to {}: {}"; Timeout when the system reported a time-out, else Unreachable.
    static Error connect(std::string_view address, IoError const& io);
    // The conversion every socket and file read or write uses.
    static Error from_io(IoError io);
    static Error from_errno(int code) { return from_io(IoError::from_errno(code)); }
    static Error early_eof() { return from_io(IoError::early_eof()); }

    Error with_source(IoError io) &&;

    ErrorKind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    IoError const* source() const { return m_source.get(); }

    // "{message} ({kind display})".
    std::string display() const;
    // Error { kind: Disconnected, message: "connection closed", source: ... }
    std::string debug() const;

private:
    ErrorKind m_kind;
    std::string m_message;
    std::shared_ptr<IoError const> m_source;
};

}
