#include <velmora/ui/shell/update_notice.h>

#include <gtest/gtest.h>

using namespace velmora::ui::shell;

TEST(UpdateNotice, TheUpdateInformationKeepsItsDefaultsForWhatCannotBeRead)
{
    struct Case {
        char const* json;
        UpdateReadyInfo info;
    };
    Case const cases[] = {
        { R"({"version":"2.1.0","releaseNotes":["Faster","Fixes"],"openStore":true})", { "2.1.0", { "Faster", "Fixes" }, true } },
        { R"({"version":"2.1.0"})", { "2.1.0", {}, false } },
        { R"({"version":7,"releaseNotes":"Fixes","openStore":"yes"})", {} },
        { R"({"releaseNotes":["a",3,"b"]})", { "", { "a", "b" }, false } },
        // Notes are trimmed lines; one left empty is no note.
        { R"({"releaseNotes":["  Faster start \n","",3,"Fixes"," \t "]})", { "", { "Faster start", "Fixes" }, false } },
        { R"({"version":" 2.1.0 "})", { " 2.1.0 ", {}, false } },
        // The flag may come as the number 0 or 1; other numbers are no flag.
        { R"({"openStore":1})", { "", {}, true } },
        { R"({"openStore":0})", {} },
        { R"({"openStore":2})", {} },
        { "{}", {} },
        { "not json", {} },
        { R"(["2.1.0"])", {} },
    };
    for (auto const& c : cases)
        EXPECT_EQ(UpdateReadyInfo::read(c.json), c.info) << c.json;
}

TEST(UpdateNotice, AStoreUpdateRestartsIntoTheStoreAndAReadyOneOpensTheCard)
{
    EXPECT_EQ(callout_state(UpdateReadyInfo::read(R"({"openStore":true})")), UpdateCalloutState::store);
    EXPECT_EQ(callout_state(UpdateReadyInfo::read(R"({"openStore":false})")), UpdateCalloutState::ready);
    EXPECT_EQ(callout_state(UpdateReadyInfo::read("{}")), UpdateCalloutState::ready);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::available), UpdateCalloutClick::install);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::ready), UpdateCalloutClick::openCard);
    EXPECT_EQ(update_callout_click(UpdateCalloutState::store), UpdateCalloutClick::restart);
}
