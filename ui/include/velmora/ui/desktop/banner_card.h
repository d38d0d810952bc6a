#pragma once

// What a desktop banner card is drawn from: its texts, image and actions.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui {

// What a desktop banner card is drawn from, read the way the card reads the core's request.

struct BannerBackdrop {
    enum class Kind { System, Light, Dark, Color };
    Kind kind = Kind::System;
    double red = 0, green = 0, blue = 0, alpha = 1;
    bool operator==(BannerBackdrop const&) const = default;
};

// "system" (or empty), "light", "dark", or a colour "#RGB", "#RRGGBB", "#RRGGBBAA" ("#"
// optional), after trimming and lower-casing; anything else is the system look.
BannerBackdrop parse_banner_backdrop(std::string_view text);

// A light colour (relative luminance above 0.55) carries dark text.
bool prefers_dark_content(double red, double green, double blue);

// Where the title sits: under the source line, at the top when a body or actions follow, or
// centred on the icon when it is alone.
enum class BannerTitlePlacement { BelowSource, Top, CentredOnIcon };
BannerTitlePlacement banner_title_placement(bool has_source, bool has_body, bool has_actions);

// The card's width and its distance from the usable area's top-right corner.
inline constexpr int BANNER_WIDTH = 328;
inline constexpr int BANNER_MARGIN_RIGHT = 16;
inline constexpr int BANNER_MARGIN_TOP = 12;

}
