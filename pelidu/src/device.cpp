#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include "device_inner.h"
#include "log.h"
#include "text.h"

#include <pelidu/apps.h>
#include <pelidu/install.h>
#include <pelidu/sync.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace pelidu::device {

using error::Error;
using error::ErrorKind;
using namespace std::chrono_literals;

namespace {
bool shell_safe(unsigned char c)
{
    if (c >= 128)
        return false;
    if (std::isalnum(c))
        return true;
    return std::string_view("_-./=:,@%+").find(char(c)) != std::string_view::npos;
}

// Unicode white space at the end of UTF-8 text: ASCII blanks, U+0085, U+00A0 and the
// U+1680, U+2000..U+200A, U+2028/2029, U+202F, U+205F, U+3000 forms.
bool ends_with_white_space(std::string_view s)
{
    if (s.empty())
        return false;
    unsigned char last = static_cast<unsigned char>(s.back());
    if (last < 0x80)
        return detail::is_ascii_space(char(last)) || last == 0x1C || last == 0x1D || last == 0x1E || last == 0x1F;
    static constexpr std::array<std::string_view, 18> FORMS { "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87",
        "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE3\x80\x80" };
    for (auto form : FORMS)
        if (s.ends_with(form))
            return true;
    return s.ends_with("\xE2\x81\x9F");
}
}

std::string shell_quote(std::string_view text)
{
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return shell_safe(static_cast<unsigned char>(c)); }))
        return std::string(text);
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string padded_service(std::string_view prefix, std::string_view argument)
{
    while (!argument.empty() && argument.back() == '\0')
        argument.remove_suffix(1);
    std::string out(prefix);
    out += argument;
    if (!ends_with_white_space(argument))
        out += ' ';
    out += '\0';
    return out;
}

std::expected<stream::AdbStream, Error> Device::open_stream(std::string_view service) const
{
    auto conn = VELMORA_TRY(connection());
    touch();
    return conn->open_stream(service);
}

namespace {
// Opens within the connection's open time-out, cut short by the caller's deadline when it comes first.
std::expected<stream::AdbStream, Error> open_until(Device const& device, std::string_view service, std::optional<net::Clock::time_point> deadline)
{
    if (!deadline)
        return device.open_stream(service);
    auto conn = VELMORA_TRY(device.connection());
    device.touch();
    auto limit = std::chrono::duration_cast<net::Duration>(*deadline - net::Clock::now());
    auto open_timeout = device.inner()->client->options.reply_timeout;
    return conn->open_within(service, std::max(net::Duration(0), std::min(limit, open_timeout)));
}
}

std::expected<std::vector<std::uint8_t>, Error> Device::shell_raw_bytes(std::string_view command,
    std::optional<net::Clock::time_point> deadline, std::size_t limit) const
{
    auto stream = VELMORA_TRY(open_until(*this, padded_service("shell:", command), deadline));
    return stream.read_all(deadline, limit);
}

std::expected<std::string, Error> Device::shell_raw(std::string_view command, std::optional<net::Clock::time_point> deadline,
    std::size_t limit) const
{
    auto bytes = VELMORA_TRY(shell_raw_bytes(command, deadline, limit));
    return detail::lossy(bytes);
}

std::expected<std::vector<std::uint8_t>, Error> Device::exec_raw(std::string_view command, std::optional<net::Clock::time_point> deadline,
    std::size_t limit) const
{
    auto stream = VELMORA_TRY(open_until(*this, padded_service("exec:", command), deadline));
    return stream.read_all(deadline, limit);
}

net::Clock::time_point Device::command_deadline() const { return net::Clock::now() + m_inner->client->options.command_timeout; }

ShellCommand Device::shell(std::string_view program) const { return ShellCommand(*this, shell_quote(program)); }

ShellCommand ShellCommand::arg(std::string_view argument) &&
{
    m_command += ' ';
    m_command += shell_quote(argument);
    return std::move(*this);
}

ShellCommand ShellCommand::args(std::span<std::string const> arguments) &&
{
    for (auto const& a : arguments) {
        m_command += ' ';
        m_command += shell_quote(a);
    }
    return std::move(*this);
}

std::expected<std::string, Error> ShellCommand::run() &&
{
    auto const deadline = m_device.command_deadline();
    return std::move(*this).run_until(deadline);
}

std::expected<std::string, Error> ShellCommand::run_until(std::optional<net::Clock::time_point> deadline) &&
{
    return m_device.shell_raw(m_command, deadline);
}

std::expected<std::string, Error> ShellCommand::run_unless(std::function<bool()> const& cancelled) &&
{
    auto stream = VELMORA_TRY(m_device.open_stream(padded_service("shell:", m_command)));
    auto bytes = VELMORA_TRY(stream.read_all(std::nullopt, TEXT_ANSWER_LIMIT, cancelled));
    return detail::lossy(bytes);
}

// Device operations.

namespace {
struct KeyEntry {
    DeviceKey key;
    std::uint32_t code;
    std::array<std::string_view, 4> names;
};
constexpr std::array<KeyEntry, 11> KEYS { {
    { DeviceKey::Up, 19, { "up" } },
    { DeviceKey::Down, 20, { "down" } },
    { DeviceKey::Left, 21, { "left" } },
    { DeviceKey::Right, 22, { "right" } },
    { DeviceKey::Enter, 66, { "enter", "ok", "select", "center" } },
    { DeviceKey::Back, 4, { "back", "return", "esc" } },
    { DeviceKey::Home, 3, { "home" } },
    { DeviceKey::Menu, 82, { "menu" } },
    { DeviceKey::VolumeUp, 24, { "volumeup", "volup", "v+", "+" } },
    { DeviceKey::VolumeDown, 25, { "volumedown", "voldown", "v-", "-" } },
    { DeviceKey::Power, 26, { "power", "pwr" } },
} };
}

std::expected<DeviceKey, Error> parse_key(std::string_view name)
{
    std::string const lower = velmora::base::to_ascii_lower(detail::trim(name));
    if (lower == "v-" || lower == "-")
        return DeviceKey::VolumeDown;
    std::string key;
    for (char c : lower)
        if (c != '-' && c != '_' && c != ' ')
            key += c;
    for (auto const& entry : KEYS)
        for (auto n : entry.names)
            if (!n.empty() && n == key)
                return entry.key;
    return std::unexpected(Error(ErrorKind::InvalidArg, fmt::format(
        "unknown key '{}' (expected one of: up, down, left, right, enter, back, home, menu, volumeup, volumedown, power)", name)));
}

std::uint32_t key_code(DeviceKey key)
{
    for (auto const& entry : KEYS)
        if (entry.key == key)
            return entry.code;
    return 0;
}

bool valid_activity_name(std::string_view a)
{
    if (a.size() >= 256)
        return false;
    if (!a.empty() && a.front() == '.')
        a.remove_prefix(1);
    if (a.empty())
        return false;
    std::size_t start = 0;
    for (;;) {
        auto dot = a.find('.', start);
        auto part = a.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!types::is_java_ident(part, true))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

namespace {
std::expected<void, Error> ignore_output(std::expected<std::string, Error> r)
{
    VELMORA_TRY_VOID(r);
    return {};
}
}

std::expected<void, Error> Device::force_stop(std::string_view package) const
{
    return ignore_output(shell("am").arg("force-stop").arg(package).run());
}

std::expected<void, Error> Device::uninstall(std::string_view package) const
{
    auto out = VELMORA_TRY(shell("pm").arg("uninstall").arg(package).run());
    auto refusal = install::expect_success(out, ErrorKind::Rejected, "pm uninstall");
    if (refusal)
        return {};
    auto system = shell("pm").arg("list").arg("packages").arg("-s").run();
    std::string_view listing = system ? std::string_view(*system) : std::string_view();
    while (!listing.empty()) {
        auto nl = listing.find('\n');
        auto line = detail::trim(listing.substr(0, nl));
        listing = nl == std::string_view::npos ? std::string_view() : listing.substr(nl + 1);
        if (line.starts_with("package:") && line.substr(8) == package)
            return std::unexpected(Error(ErrorKind::SystemApp,
                fmt::format("'{}' is a system app; the device does not allow uninstalling it", package)));
    }
    return refusal;
}

std::expected<void, Error> Device::launch(std::string_view package) const
{
    auto out = VELMORA_TRY(shell("monkey").arg("-p").arg(package).arg("-c").arg("android.intent.category.LAUNCHER").arg("1").run());
    if (out.find("No activities found") == std::string::npos)
        return {};
    auto am = VELMORA_TRY(shell("am").arg("start").arg("-a").arg("android.intent.action.MAIN").arg("-c").arg("android.intent.category.LAUNCHER").arg("-p").arg(package).run());
    if (am.find("Error:") != std::string::npos)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("{} has no launcher activity", package)));
    return {};
}

std::expected<void, Error> Device::launch_activity(std::string_view package, std::string_view activity) const
{
    if (!valid_activity_name(activity))
        return std::unexpected(Error(ErrorKind::InvalidArg, fmt::format("invalid activity name '{}'", activity)));
    std::string component = activity.starts_with('.') ? fmt::format("{}/{}{}", package, package, activity) : fmt::format("{}/{}", package, activity);
    auto out = VELMORA_TRY(shell("am").arg("start").arg("-n").arg(component).run());
    if (out.find("Error:") != std::string::npos)
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("am start {}: {}", component, detail::trim(out))));
    return {};
}

std::optional<Foreground> parse_foreground(std::string_view output)
{
    while (!output.empty()) {
        auto nl = output.find('\n');
        auto line = output.substr(0, nl);
        output = nl == std::string_view::npos ? std::string_view() : output.substr(nl + 1);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto at = line.find(" u0 ");
        if (at == std::string_view::npos)
            continue;
        auto rest = line.substr(at + 4);
        auto end = rest.find_first_of("} ");
        auto token = detail::trim(rest.substr(0, end));
        if (token.empty() || token == "null")
            continue;
        auto slash = token.find('/');
        if (slash == std::string_view::npos)
            return Foreground { std::string(token), std::nullopt };
        auto package = token.substr(0, slash);
        auto activity = token.substr(slash + 1);
        return Foreground { std::string(package),
            activity.starts_with('.') ? fmt::format("{}{}", package, activity) : std::string(activity) };
    }
    return std::nullopt;
}

std::expected<std::optional<Foreground>, Error> Device::foreground() const
{
    auto out = VELMORA_TRY(shell_raw("dumpsys window | grep -E 'mCurrentFocus|mFocusedApp'", command_deadline()));
    return parse_foreground(out);
}

std::expected<void, Error> Device::press_code(std::uint32_t code) const
{
    return ignore_output(shell("input").arg("keyevent").arg(std::to_string(code)).run());
}

std::expected<void, Error> Device::press(DeviceKey key) const { return press_code(key_code(key)); }

std::expected<void, Error> Device::press_seq(std::span<DeviceKey const> keys) const
{
    for (auto key : keys)
        if (auto r = press(key); !r)
            return r;
    return {};
}

namespace {
bool is_png(std::span<std::uint8_t const> bytes)
{
    static constexpr std::uint8_t SIG[8] = { 0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A };
    return bytes.size() >= 8 && std::equal(SIG, SIG + 8, bytes.begin());
}
}

std::expected<std::vector<std::uint8_t>, Error> Device::screencap() const
{
    auto fast = exec_raw("screencap -p", net::Clock::now() + 1500ms, PICTURE_ANSWER_LIMIT);
    if (fast && is_png(*fast))
        return std::move(*fast);
    sync::RemoteFile file(*this, fmt::format("/data/local/tmp/pelidu_shot_{}.png", sync::to_decimal(sync::now_millis())));
    VELMORA_TRY_VOID(shell("screencap").arg("-p").arg(file.path()).run());
    auto pulled = pull_bytes(file.path());
    file.remove();
    VELMORA_TRY_VOID(pulled);
    if (!is_png(*pulled))
        return std::unexpected(Error(ErrorKind::Protocol, "screencap did not produce a PNG"));
    return std::move(*pulled);
}

std::expected<std::vector<apps::App>, Error> Device::pm_list(bool all) const
{
    auto cmd = shell("pm").arg("list").arg("packages").arg("-f");
    if (!all)
        cmd = std::move(cmd).arg("-3");
    auto out = VELMORA_TRY(std::move(cmd).run());
    return apps::parse_pm_list(out);
}

std::expected<std::vector<apps::App>, Error> Device::apps(bool all) const
{
    auto list = list_apps(all);
    if (!list) {
        auto kind = list.error().kind();
        if (kind == ErrorKind::Unauthorized || kind == ErrorKind::Disconnected)
            return list;
        detail::log_debug(fmt::format("helper unavailable, falling back to pm: {}", list.error().display()));
    }
    if (!list || list->empty()) {
        list = pm_list(all);
        if (!list)
            return list;
    }
    std::stable_sort(list->begin(), list->end(), [](auto const& a, auto const& b) { return a.package < b.package; });
    return list;
}

}
