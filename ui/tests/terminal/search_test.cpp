// One pane's search: stale answers dropped, the active match wrapping, the bar's label.

#include <velmora/ui/terminal/search.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

namespace {

// Lists one match on each line from 0, over columns 0 to 3. The total is given apart, so it may
// exceed the matches listed.
TerminalSearchResults results(std::size_t listed, std::uint64_t total)
{
    TerminalSearchResults out;
    for (std::size_t i = 0; i < listed; ++i)
        out.matches.push_back({ std::int64_t(i), 0, std::int64_t(i), 3 });
    out.total = total;
    return out;
}

}

TEST(TerminalSearch, StaleAnswersAreDroppedAndTheActiveMatchWraps)
{
    PaneSearch search;
    EXPECT_EQ(search.status_text(), "");
    EXPECT_TRUE(search.submit({ "fo" }));
    EXPECT_TRUE(search.submit({ "foo" }));
    // Neither answer fits the latest query: "fo" was replaced by "foo", and the second differs in
    // its option flag.
    EXPECT_FALSE(search.accept({ "fo" }, results(2, 2)));
    EXPECT_FALSE(search.accept({ "foo", true }, results(2, 2)));
    EXPECT_EQ(search.status_text(), "0/0");
    EXPECT_FALSE(search.can_step());
    EXPECT_TRUE(search.can_clear());
    ASSERT_TRUE(search.accept({ "foo" }, results(3, 5000)));
    EXPECT_EQ(search.status_text(), "1/5000");
    // Stepping wraps within the 3 matches listed, not the 5000 counted: from index 0 back to 2,
    // then forward to 0.
    search.step(-1);
    EXPECT_EQ(search.active_index(), 2);
    search.step(+1);
    EXPECT_EQ(search.active_index(), 0);
    EXPECT_EQ(search.active_match()->startLine, 0);
    // An empty query clears what was found and starts no search.
    EXPECT_FALSE(search.submit({ "" }));
    EXPECT_EQ(search.status_text(), "");
    EXPECT_FALSE(search.active_match());
}

TEST(TerminalSearch, HighlightsAreClippedToTheVisibleLines)
{
    PaneSearch search;
    search.submit({ "x" });
    TerminalSearchResults found;
    found.matches = { { 10, 5, 12, 2 }, { 20, 1, 20, 1 }, { 3, 0, 3, 4 } };
    found.total = 3;
    search.accept({ "x" }, found);
    auto spans = search.highlights(11, 5, 80);
    ASSERT_EQ(spans.size(), 2u);
    EXPECT_EQ((std::array { spans[0].row, spans[0].startCol, spans[0].endCol }), (std::array<std::int64_t, 3> { 0, 0, 80 }));
    EXPECT_TRUE(spans[0].active);
    EXPECT_EQ((std::array { spans[1].row, spans[1].startCol, spans[1].endCol }), (std::array<std::int64_t, 3> { 1, 0, 2 }));
}
