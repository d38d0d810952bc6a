/*
 * Checks how extension lists become glob patterns that match either letter case.
 */
#include <velmora/platform/file_service.h>
#include <velmora/ui/file_dialogs.h>

#include <gtest/gtest.h>

using namespace velmora;

TEST(ChooserFilters, NamesExtensionsAndLetterCase)
{
    auto filters = ui::chooser_filters({
        { "Images", { "png", "JPG" } },
        { "", {} }, // no extensions: left out
        { "", { "tar.gz", "a*b" } },
    });
    ASSERT_EQ(filters.size(), 2u);
    EXPECT_EQ(filters[0], (ui::ChooserFilter { "Images", { "*.[pP][nN][gG]", "*.[jJ][pP][gG]" } }));
    // The empty name becomes "Files", and the star is bracketed to match itself.
    EXPECT_EQ(filters[1], (ui::ChooserFilter { "Files", { "*.[tT][aA][rR].[gG][zZ]", "*.[aA][*][bB]" } }));
}
