#include <velmora/base/strings.h>
#include <velmora/json/lenient.h>
#include <velmora/ui/desktop/banner_card.h>

#include <nlohmann/json.hpp>

#include <cctype>

namespace velmora::ui {

std::vector<BannerAction> parse_banner_actions(std::string_view json)
{
    std::vector<BannerAction> actions;
    auto parsed = velmora::json::parse_lenient<nlohmann::json>(json);
    if (parsed.is_discarded() || !parsed.is_array())
        return actions;
    for (auto const& element : parsed) {
        if (!element.is_object())
            continue;
        auto id = element.find("id");
        auto label = element.find("label");
        if (id == element.end() || !id->is_string() || id->get<std::string>().empty())
            continue;
        if (label == element.end() || !label->is_string() || label->get<std::string>().empty())
            continue;
        auto style = element.find("style");
        actions.push_back({ id->get<std::string>(), label->get<std::string>(),
            style != element.end() && style->is_string() ? style->get<std::string>() : "default" });
    }
    return actions;
}

BannerBackdrop parse_banner_backdrop(std::string_view text)
{
    std::string value = base::to_ascii_lower(text);
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    while (!value.empty() && blank(value.back()))
        value.pop_back();
    std::size_t start = 0;
    while (start < value.size() && blank(value[start]))
        ++start;
    value.erase(0, start);
    using Kind = BannerBackdrop::Kind;
    if (value.empty() || value == "system")
        return {};
    if (value == "light")
        return { Kind::Light };
    if (value == "dark")
        return { Kind::Dark };
    if (value.front() == '#')
        value.erase(0, 1);
    if (value.size() != 3 && value.size() != 6 && value.size() != 8)
        return {};
    std::uint32_t number = 0;
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        number = number * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    if (value.size() == 3)
        return { Kind::Color, ((number >> 8) & 0xF) / 15.0, ((number >> 4) & 0xF) / 15.0, (number & 0xF) / 15.0, 1 };
    if (value.size() == 6)
        return { Kind::Color, ((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, (number & 0xFF) / 255.0, 1 };
    return { Kind::Color, ((number >> 24) & 0xFF) / 255.0, ((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0,
        (number & 0xFF) / 255.0 };
}

bool prefers_dark_content(double red, double green, double blue)
{
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue > 0.55;
}

BannerTitlePlacement banner_title_placement(bool has_source, bool has_body, bool has_actions)
{
    if (has_source)
        return BannerTitlePlacement::BelowSource;
    return has_body || has_actions ? BannerTitlePlacement::Top : BannerTitlePlacement::CentredOnIcon;
}

}
