#include <velmora/base/try.h>

#include "helper_dex.h"
#include "log.h"
#include "text.h"

#include <pelidu/apps.h>
#include <pelidu/device.h>
#include <pelidu/sync.h>

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace pelidu::types {

bool is_java_ident(std::string_view text, bool allow_dollar)
{
    if (text.empty())
        return false;
    auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!letter(text[0]) && text[0] != '_')
        return false;
    for (char c : text.substr(1))
        if (!letter(c) && !(c >= '0' && c <= '9') && c != '_' && !(allow_dollar && c == '$'))
            return false;
    return true;
}

bool is_package_name(std::string_view name)
{
    if (name.size() >= 256)
        return false;
    std::size_t start = 0;
    for (;;) {
        auto dot = name.find('.', start);
        auto part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (!is_java_ident(part, false))
            return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

}

namespace pelidu::apps {

namespace {
template<typename F>
void for_each_line(std::string_view text, F&& f)
{
    while (!text.empty()) {
        auto nl = text.find('\n');
        auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        f(line);
    }
}
}

std::vector<App> parse_helper_list(std::string_view output)
{
    std::vector<App> out;
    for_each_line(output, [&](std::string_view line) {
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        auto t1 = line.find('\t');
        if (t1 == std::string_view::npos)
            return;
        auto t2 = line.find('\t', t1 + 1);
        if (t2 == std::string_view::npos)
            return;
        auto package = line.substr(0, t1);
        if (!types::is_package_name(package))
            return;
        auto label = line.substr(t2 + 1);
        App app { std::string(package), std::nullopt, line.substr(t1 + 1, t2 - t1 - 1) == "1" };
        if (!detail::trim(label).empty())
            app.label = std::string(label);
        out.push_back(std::move(app));
    });
    return out;
}

std::vector<App> parse_pm_list(std::string_view output)
{
    std::vector<App> out;
    for_each_line(output, [&](std::string_view line) {
        line = detail::trim(line);
        if (!line.starts_with("package:"))
            return;
        auto rest = line.substr(8);
        auto eq = rest.rfind('=');
        if (eq == std::string_view::npos) {
            out.push_back({ std::string(rest), std::nullopt, true });
            return;
        }
        auto path = rest.substr(0, eq);
        out.push_back({ std::string(rest.substr(eq + 1)), std::nullopt, !path.starts_with("/data/") });
    });
    return out;
}

}

namespace pelidu::apps {

std::uint32_t fnv1a(std::span<std::uint8_t const> bytes)
{
    std::uint32_t h = 2166136261u;
    for (auto b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

std::span<std::uint8_t const> helper_dex()
{
    return { reinterpret_cast<std::uint8_t const*>(embedded::helper_dex), embedded::helper_dex_size };
}

std::string const& remote_path()
{
    // The name follows the bytes, so a changed helper is pushed under a new name.
    static std::string const remote = fmt::format("/data/local/tmp/pelidu-helper-{:08x}.dex", fnv1a(helper_dex()));
    return remote;
}

}

namespace pelidu::device {

std::expected<std::vector<std::uint8_t>, error::Error> Device::helper(std::optional<std::string_view> producer, std::string_view args,
    std::size_t limit) const
{
    auto const& remote = apps::remote_path();
    std::string inner = producer ? fmt::format("{} | CLASSPATH={} app_process / pelidu.Helper {}", *producer, remote, args)
                                 : fmt::format("CLASSPATH={} exec app_process / pelidu.Helper {}", remote, args);
    auto wrapped = fmt::format("if [ -f {} ]; then {}; else echo {}; fi", remote, inner, apps::MISSING_MARKER);
    auto out = exec_raw(wrapped, command_deadline(), limit);
    if (!out)
        return out;
    std::string_view text(reinterpret_cast<char const*>(out->data()), out->size());
    if (detail::trim(text) != apps::MISSING_MARKER)
        return out;
    VELMORA_TRY_VOID(push_bytes_with_mode(apps::helper_dex(), remote, sync::MODE_PLAIN));
    return exec_raw(wrapped, command_deadline(), limit);
}

std::expected<std::vector<apps::App>, error::Error> Device::list_apps(bool all) const
{
    auto out = VELMORA_TRY(helper(std::nullopt, all ? "apps all" : "apps"));
    return apps::parse_helper_list(detail::lossy(out));
}

std::expected<std::vector<std::uint8_t>, error::Error> Device::screenshot(std::uint32_t width, std::uint32_t quality) const
{
    auto const w = std::max<std::uint32_t>(width, 1);
    auto const q = std::clamp<std::uint32_t>(quality, 1, 100);
    // The capture tool's raw screen goes straight into the helper on the device, so only the
    // scaled JPEG crosses the network.
    auto jpeg = helper("screencap", fmt::format("shot {} {}", w, q), PICTURE_ANSWER_LIMIT);
    if (jpeg && jpeg->size() >= 3 && (*jpeg)[0] == 0xFF && (*jpeg)[1] == 0xD8 && (*jpeg)[2] == 0xFF)
        return jpeg;
    if (!jpeg && (jpeg.error().kind() == error::ErrorKind::Unauthorized || jpeg.error().kind() == error::ErrorKind::Disconnected))
        return jpeg;
    detail::log_warn(fmt::format("helper screenshot unavailable, sending a full PNG: {}",
        jpeg ? fmt::format("Ok({} bytes)", jpeg->size()) : fmt::format("Err({})", jpeg.error().debug())));
    return screencap();
}

}
