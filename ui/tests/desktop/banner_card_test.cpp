#include <velmora/ui/desktop/banner_card.h>

#include <gtest/gtest.h>

using namespace velmora::ui;

TEST(BannerBackdrops, SyntaxTable)
{
    using K = BannerBackdrop::Kind;
    EXPECT_EQ(parse_banner_backdrop(" \n DARK \t").kind, K::Dark);
    EXPECT_EQ(parse_banner_backdrop("light").kind, K::Light);
    EXPECT_EQ(parse_banner_backdrop("").kind, K::System);
    EXPECT_EQ(parse_banner_backdrop("#fff"), (BannerBackdrop { K::Color, 1, 1, 1, 1 }));
    EXPECT_EQ(parse_banner_backdrop("336699"), (BannerBackdrop { K::Color, 0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0, 1 }));
    EXPECT_EQ(parse_banner_backdrop("#00000080"), (BannerBackdrop { K::Color, 0, 0, 0, 0x80 / 255.0 }));
    for (char const* bad : { "#fffff", "blue", "#ggg", "#", "system" })
        EXPECT_EQ(parse_banner_backdrop(bad).kind, K::System) << bad;
    EXPECT_TRUE(prefers_dark_content(1, 1, 1));
    EXPECT_FALSE(prefers_dark_content(0.2, 0.2, 0.6));
}

TEST(BannerLayout, TitlePlacement)
{
    EXPECT_EQ(banner_title_placement(true, false, false), BannerTitlePlacement::BelowSource);
    EXPECT_EQ(banner_title_placement(false, true, false), BannerTitlePlacement::Top);
    EXPECT_EQ(banner_title_placement(false, false, true), BannerTitlePlacement::Top);
    EXPECT_EQ(banner_title_placement(false, false, false), BannerTitlePlacement::CentredOnIcon);
}
