/*
 * Reads a backdrop setting into a kind or a colour, decides whether dark content suits a given
 * colour, and places a banner's title. The functions share no state and depend on their arguments
 * alone. Text that cannot be read as a backdrop gives the default value, the same as "system", and
 * no error.
 */
#include <velmora/base/text/strings.h>
#include <velmora/ui/desktop/banner_card.h>

#include <cctype>

namespace velmora::ui {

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
    // Eight hex digits are the most that get past this test, and they just fill the 32-bit number
    // below.
    if (value.size() != 3 && value.size() != 6 && value.size() != 8)
        return {};
    std::uint32_t number = 0;
    for (char c : value) {
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return {};
        number = number * 16 + static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
    }
    // One digit per channel is divided by 15, so "f80" gives 1, 8/15 and 0, the same colour as
    // "ff8800".
    if (value.size() == 3)
        return { Kind::Color, ((number >> 8) & 0xF) / 15.0, ((number >> 4) & 0xF) / 15.0, (number & 0xF) / 15.0, 1 };
    if (value.size() == 6)
        return { Kind::Color, ((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0, (number & 0xFF) / 255.0, 1 };
    // The last pair fills the field that the shorter forms set to 1.
    return { Kind::Color, ((number >> 24) & 0xFF) / 255.0, ((number >> 16) & 0xFF) / 255.0, ((number >> 8) & 0xFF) / 255.0,
        (number & 0xFF) / 255.0 };
}

bool prefers_dark_content(double red, double green, double blue)
{
    // Green weighs most: pure green gives 0.7152 and passes, pure red gives 0.2126 and does not.
    return 0.2126 * red + 0.7152 * green + 0.0722 * blue > 0.55;
}

BannerTitlePlacement banner_title_placement(bool has_source, bool has_body, bool has_actions)
{
    if (has_source)
        return BannerTitlePlacement::BelowSource;
    return has_body || has_actions ? BannerTitlePlacement::Top : BannerTitlePlacement::CentredOnIcon;
}

}
