/*
 * Checks the helpers behind the update notice: release notes become trimmed, non-empty lines, and
 * the kind of update picks a callout state, which in turn picks what a click does.
 */
#include <velmora/ui/shell/update_notice.h>

#include <gtest/gtest.h>

using namespace velmora::ui::shell;

TEST(UpdateNotice, TheCardShowsEachNoteAsATrimmedLineAndDropsEmptyOnes)
{
    // The last note holds only blanks, so it is empty once trimmed and goes too: four notes leave
    // two.
    EXPECT_EQ(shown_release_notes({ "  Faster start \n", "", "Fixes", " \t " }), (std::vector<std::string> { "Faster start", "Fixes" }));
    EXPECT_EQ(shown_release_notes({ "a b" }), (std::vector<std::string> { "a b" }));
    EXPECT_TRUE(shown_release_notes({}).empty());
}

TEST(UpdateNotice, AStoreUpdateRestartsIntoTheStoreAndAReadyOneOpensTheCard)
{
    EXPECT_EQ(callout_state({ .open_store = true }), UpdateCalloutState::store);
    EXPECT_EQ(callout_state({ .open_store = false }), UpdateCalloutState::ready);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::available), UpdateCalloutClick::install);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::ready), UpdateCalloutClick::openCard);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::store), UpdateCalloutClick::restart);
}
