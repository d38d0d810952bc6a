// The chrome palette: hex colours, and a palette applied whole or not at all.

#include <velmora/ui/terminal/chrome.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

TEST(TerminalChrome, HexColoursAndWholePalettes)
{
    struct Case {
        std::string text;
        bool read;
    };
    std::vector<Case> const hexes { { "#1E2127", true }, { "1e2127", true }, { "#123", false }, { "#1E212780", false }, { "red", false },
        { "#1E21G7", false } };
    for (auto const& c : hexes)
        EXPECT_EQ(hex_colour(c.text).has_value(), c.read) << c.text;
    EXPECT_EQ(hex_colour("#1E2127"), hex_colour("1e2127"));
    EXPECT_FLOAT_EQ((*hex_colour("#ff0080"))[2], 128 / 255.0f);

    velmora::bridge::TerminalChrome const full { .surface = "#101010", .header = "#202020", .separator = "#303030",
        .text = "#ffffff", .textMuted = "#aaaaaa", .cursor = "#00ff00", .selectionBackground = "#0000ff",
        .selectionForeground = "#000000" };
    auto with_cursor = [&](std::string cursor) {
        auto colours = full;
        colours.cursor = std::move(cursor);
        return colours;
    };
    // The palette is the process's: the test starts from the first one, whatever came before.
    reload_chrome(full);
    int heard = 0;
    auto remove = on_chrome_change([&] { ++heard; });
    EXPECT_FALSE(reload_chrome(std::nullopt));
    // One colour that is none, or no hex colour, keeps the whole palette.
    EXPECT_FALSE(reload_chrome(with_cursor("")));
    EXPECT_FALSE(reload_chrome(with_cursor("green")));
    EXPECT_EQ(heard, 0);
    ASSERT_TRUE(reload_chrome(with_cursor("#ff0000")));
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(chrome().cursor, (Colour { 1, 0, 0, 1 }));
    EXPECT_FALSE(reload_chrome(with_cursor("#ff0000"))); // the same palette again: nobody is told
    EXPECT_EQ(heard, 1);
    remove();
    reload_chrome(full);
    EXPECT_EQ(heard, 1);
}
