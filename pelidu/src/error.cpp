#include <pelidu/error.h>

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace pelidu::error {

namespace {
struct KindText {
    std::string_view name;
    std::string_view display;
};
constexpr std::array<KindText, 14> KINDS { {
    { "Unreachable", "unreachable" },
    { "Timeout", "timeout" },
    { "NoNetwork", "no network" },
    { "Unauthorized", "unauthorized" },
    { "Disconnected", "disconnected" },
    { "Rejected", "rejected" },
    { "InstallFailed", "install failed" },
    { "NotFound", "not found" },
    { "SystemApp", "system app" },
    { "InvalidArg", "invalid argument" },
    { "Protocol", "protocol" },
    { "Key", "key" },
    { "Io", "i/o" },
    { "Cancelled", "cancelled" },
} };

std::string debug_quoted(std::string_view text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}
}

std::string_view kind_name(ErrorKind kind) { return KINDS[static_cast<std::size_t>(kind)].name; }
std::string_view kind_display(ErrorKind kind) { return KINDS[static_cast<std::size_t>(kind)].display; }

IoError IoError::from_errno(int code)
{
    char buffer[256];
    char const* text = strerror_r(code, buffer, sizeof buffer);
    return { code, fmt::format("{} (os error {})", text, code) };
}

IoError IoError::early_eof() { return { 0, "early eof" }; }

bool IoError::timed_out() const { return code == ETIMEDOUT; }

std::string IoError::debug() const
{
    if (code == 0)
        return fmt::format("Custom {{ kind: UnexpectedEof, error: {} }}", debug_quoted(text));
    return fmt::format("Os {{ code: {}, message: {} }}", code, debug_quoted(text));
}

Error::Error(ErrorKind kind, std::string message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

Error Error::disconnected() { return { ErrorKind::Disconnected, "connection closed" }; }

Error Error::key(std::string message) { return { ErrorKind::Key, std::move(message) }; }

Error Error::connect(std::string_view address, IoError const& io)
{
    Error e(io.timed_out() ? ErrorKind::Timeout : ErrorKind::Unreachable,
        fmt::format("cannot connect to {}: {}", address, io.text));
    e.m_source = std::make_shared<IoError const>(io);
    return e;
}

Error Error::from_io(IoError io)
{
    ErrorKind kind = ErrorKind::Io;
    switch (io.code) {
    case 0:
    case ECONNRESET:
    case ECONNABORTED:
    case EPIPE:
        kind = ErrorKind::Disconnected;
        break;
    case ETIMEDOUT:
        kind = ErrorKind::Timeout;
        break;
    default:
        break;
    }
    Error e(kind, io.text);
    e.m_source = std::make_shared<IoError const>(std::move(io));
    return e;
}

Error Error::with_source(IoError io) &&
{
    m_source = std::make_shared<IoError const>(std::move(io));
    return std::move(*this);
}

std::string Error::display() const { return fmt::format("{} ({})", m_message, kind_display(m_kind)); }

std::string Error::debug() const
{
    std::string out = fmt::format("Error {{ kind: {}, message: {}", kind_name(m_kind), debug_quoted(m_message));
    if (m_source)
        out += fmt::format(", source: {}", m_source->debug());
    return out + " }";
}

}
