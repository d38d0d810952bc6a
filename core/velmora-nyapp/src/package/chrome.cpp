#include <velmora/nyapp/package/chrome.h>
#include <velmora/nyapp/package/host_class.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace velmora::nyapp {

std::expected<PageChromeColor, std::string> PageChromeColor::parse(std::string_view text)
{
    auto const trimmed = base::trim(text);
    if (trimmed.empty() || trimmed.front() != '#' || (trimmed.size() != 7 && trimmed.size() != 9))
        return std::unexpected("expected #RRGGBB or #RRGGBBAA");
    bool const with_alpha = trimmed.size() == 9;
    std::uint8_t bytes[4] = { 0, 0, 0, 255 };
    for (std::size_t i = 0; i + 1 < trimmed.size(); i += 2) {
        int const high = base::hex_digit_value(trimmed[i + 1]);
        int const low = i + 2 < trimmed.size() ? base::hex_digit_value(trimmed[i + 2]) : -1;
        if (high < 0 || low < 0)
            return std::unexpected(with_alpha ? "expected hexadecimal #RRGGBBAA" : "expected hexadecimal #RRGGBB");
        bytes[i / 2] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return PageChromeColor { bytes[0], bytes[1], bytes[2], bytes[3] };
}

std::string PageChromeColor::to_string() const
{
    if (is_opaque())
        return fmt::format("#{:02X}{:02X}{:02X}", red, green, blue);
    return fmt::format("#{:02X}{:02X}{:02X}{:02X}", red, green, blue, alpha);
}

json::Result decode(json::Value const& value, PageChromeColor& out)
{
    if (!value.is_string())
        return std::unexpected(json::Error::invalid_type(value, "a string"));
    auto color = PageChromeColor::parse(value.get_ref<std::string const&>());
    if (!color)
        return std::unexpected(json::Error { color.error(), std::nullopt });
    out = *color;
    return {};
}

json::Result decode(json::Value const& value, VisibilityPreference& out)
{
    return json::decode_enum(value, out, { "auto", "hidden" });
}

json::Result decode(json::Value const& value, TabBarPresentation& out)
{
    return json::decode_enum(value, out, { "standard", "immersive" });
}

json::Result decode(json::Value const& value, TabBarVisibilityPreference& out)
{
    return json::decode_enum(value, out, { "auto", "visible", "hidden" });
}

std::string_view as_str(HostClass host_class) { return host_class == HostClass::Mobile ? "mobile" : "desktop"; }

json::Result decode(json::Value const& value, HostClass& out)
{
    return json::decode_enum(value, out, { "mobile", "desktop" });
}

}
