#pragma once

// The television client's error and its kinds.

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace airkan::error {

// The kinds of a television client failure; the television bridge forms script error codes from
// the names, so their order and spelling are fixed.
enum class ErrorKind : std::uint8_t {
    Unreachable,
    Timeout,
    NoNetwork,
    NotPaired,
    WrongCode,
    Rejected,
    InstallFailed,
    NotFound,
    UninstallFailed,
    SystemApp,
    InvalidArg,
    InvalidApk,
    Unsupported,
    Store,
    Protocol,
    Crypto,
    Io,
    Cancelled,
};

std::string_view kind_name(ErrorKind kind);
std::string_view kind_display(ErrorKind kind);

class Error {
public:
    Error(ErrorKind kind, std::string message);
    static Error protocol(std::string message) { return { ErrorKind::Protocol, std::move(message) }; }
    static Error crypto(std::string message) { return { ErrorKind::Crypto, std::move(message) }; }
    // "{path}: {text}", kind InvalidApk.
    static Error invalid_apk(std::string_view path, std::string_view text);
    // An I/O failure: kind Io, the system's text, the error as its cause.
    static Error io(int code);

    ErrorKind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    // The cause's text when there is one.
    std::string const* source() const { return m_source.get(); }
    // "{message} ({kind text})".
    std::string display() const;

private:
    ErrorKind m_kind;
    std::string m_message;
    std::shared_ptr<std::string const> m_source;
};

template<typename T>
using Result = std::expected<T, Error>;

}

namespace airkan::client {

// The remote-control keys with their protocol names.
enum class Key { Up, Down, Left, Right, Enter, Back, Home, Menu, VolumeUp, VolumeDown, Power };
std::string_view key_as_str(Key key);
error::Result<Key> parse_key(std::string_view name);

}
