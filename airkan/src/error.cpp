#include <airkan/error.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstring>
#include <optional>

namespace airkan::error {

namespace {
struct KindText {
    std::string_view name, text;
};
constexpr std::array<KindText, 18> KINDS { {
    { "Unreachable", "unreachable" },
    { "Timeout", "timeout" },
    { "NoNetwork", "no network" },
    { "NotPaired", "not paired" },
    { "WrongCode", "wrong code" },
    { "Rejected", "rejected" },
    { "InstallFailed", "install failed" },
    { "NotFound", "not found" },
    { "UninstallFailed", "uninstall failed" },
    { "SystemApp", "system app" },
    { "InvalidArg", "invalid argument" },
    { "InvalidApk", "invalid apk" },
    { "Unsupported", "unsupported" },
    { "Store", "credential store" },
    { "Protocol", "protocol" },
    { "Crypto", "crypto" },
    { "Io", "i/o" },
    { "Cancelled", "cancelled" },
} };
}

std::string_view kind_name(ErrorKind kind) { return KINDS[std::size_t(kind)].name; }
std::string_view kind_display(ErrorKind kind) { return KINDS[std::size_t(kind)].text; }

Error::Error(ErrorKind kind, std::string message)
    : m_kind(kind)
    , m_message(std::move(message))
{
}

Error Error::invalid_apk(std::string_view path, std::string_view text)
{
    return { ErrorKind::InvalidApk, fmt::format("{}: {}", path, text) };
}

Error Error::io(int code)
{
    char buffer[256];
    std::string text = fmt::format("{} (os error {})", strerror_r(code, buffer, sizeof buffer), code);
    Error e(ErrorKind::Io, text);
    e.m_source = std::make_shared<std::string const>(text);
    return e;
}

std::string Error::display() const { return fmt::format("{} ({})", m_message, kind_display(m_kind)); }

}

namespace airkan::client {

namespace {
struct KeyEntry {
    Key key;
    std::string_view wire;
    std::array<std::string_view, 4> names;
};
constexpr std::array<KeyEntry, 11> KEYS { {
    { Key::Up, "up", { "up" } },
    { Key::Down, "down", { "down" } },
    { Key::Left, "left", { "left" } },
    { Key::Right, "right", { "right" } },
    { Key::Enter, "enter", { "enter", "ok", "select", "center" } },
    { Key::Back, "back", { "back", "return", "esc" } },
    { Key::Home, "home", { "home" } },
    { Key::Menu, "menu", { "menu" } },
    { Key::VolumeUp, "volumeup", { "volumeup", "volup", "v+", "+" } },
    { Key::VolumeDown, "volumedown", { "volumedown", "voldown", "v-", "-" } },
    { Key::Power, "power", { "power", "pwr" } },
} };

std::optional<Key> lookup(std::string_view name)
{
    for (auto const& e : KEYS)
        for (auto n : e.names)
            if (!n.empty() && n == name)
                return e.key;
    return std::nullopt;
}
}

std::string_view key_as_str(Key key)
{
    for (auto const& e : KEYS)
        if (e.key == key)
            return e.wire;
    return {};
}

error::Result<Key> parse_key(std::string_view name)
{
    auto trimmed = name;
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.front())))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && std::isspace(static_cast<unsigned char>(trimmed.back())))
        trimmed.remove_suffix(1);
    std::string const lower = velmora::base::to_ascii_lower(trimmed);
    if (auto k = lookup(lower))
        return *k;
    std::string squeezed;
    for (char c : lower)
        if (c != '-' && c != '_' && c != ' ')
            squeezed += c;
    if (auto k = lookup(squeezed))
        return *k;
    return std::unexpected(error::Error(error::ErrorKind::InvalidArg, fmt::format(
        "unknown key '{}' (expected one of: up, down, left, right, enter, back, home, menu, volumeup, volumedown, power)", name)));
}

}
