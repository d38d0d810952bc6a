#pragma once

// Small value types of page chrome that package files name: colours and the visibility and
// presentation preferences of the navigation bar and tab bar, with their JSON readers.

#include <velmora/json/decode.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::nyapp {

// A colour of page chrome, written "#RRGGBB" (opaque) or "#RRGGBBAA".
struct PageChromeColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;

    // White space around the text is ignored. Failures: "expected #RRGGBB or #RRGGBBAA",
    // "expected hexadecimal #RRGGBB", "expected hexadecimal #RRGGBBAA".
    static std::expected<PageChromeColor, std::string> parse(std::string_view text);

    bool is_opaque() const { return alpha == 255; }
    // "#" and six upper-case hexadecimal digits when opaque, otherwise eight.
    std::string to_string() const;

    friend bool operator==(PageChromeColor const&, PageChromeColor const&) = default;
};

enum class VisibilityPreference : std::uint8_t { Auto, Hidden };
enum class TabBarPresentation : std::uint8_t { Standard, Immersive };
enum class TabBarVisibilityPreference : std::uint8_t { Auto, Visible, Hidden };

// A JSON string holding a colour; a parse failure is an "invalid value" of the reader.
json::Result decode(json::Value const& value, PageChromeColor& out);
json::Result decode(json::Value const& value, VisibilityPreference& out);        // "auto", "hidden"
json::Result decode(json::Value const& value, TabBarPresentation& out);          // "standard", "immersive"
json::Result decode(json::Value const& value, TabBarVisibilityPreference& out);  // "auto", "visible", "hidden"

}
