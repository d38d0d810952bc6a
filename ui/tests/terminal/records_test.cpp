// The runtime's JSON answers, accepted whole or rejected whole.

#include <velmora/ui/terminal/records.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

// Runs tables of JSON texts through the three decoders and compares whether each yields a value
// with the row's accepted flag. Selected accepted texts are then checked field by field, so a
// decoder that accepts a text but misreads it also fails.
TEST(TerminalRecords, TitleStates)
{
    struct Case {
        std::string text;
        bool accepted;
        std::string process;
        std::optional<std::string> title;
    };
    // An absent title and a null one both come out as nullopt, and an unknown key such as "other"
    // is ignored. A missing or negative titleGeneration rejects the text.
    std::vector<Case> const cases {
        { R"({"processTitle":"zsh","titleGeneration":1})", true, "zsh", std::nullopt },
        { R"({"processTitle":"zsh","title":null,"titleGeneration":1})", true, "zsh", std::nullopt },
        { R"({"processTitle":"vim","title":"notes.txt","titleGeneration":7,"other":1})", true, "vim", "notes.txt" },
        { R"({"processTitle":"zsh"})", false, "", std::nullopt },
        { R"({"processTitle":3,"titleGeneration":1})", false, "", std::nullopt },
        { R"({"processTitle":"zsh","titleGeneration":-1})", false, "", std::nullopt },
        { "{}", false, "", std::nullopt },
        { "not json", false, "", std::nullopt },
    };
    for (auto const& c : cases) {
        auto state = decode_title_state(c.text);
        // A mismatch ends the test here, so the comparisons below run just for rows meant to be
        // accepted; the process and title of rejected rows are placeholders.
        ASSERT_EQ(state.has_value(), c.accepted) << c.text;
        if (state) {
            EXPECT_EQ(state->processTitle, c.process);
            EXPECT_EQ(state->title, c.title);
        }
    }
}

TEST(TerminalRecords, ImageSnapshotsAndSearchResults)
{
    // Left without braces and without virtualPlacement: the second snapshot row adds that key and
    // is accepted, the third closes the object without it and is rejected.
    std::string const placement = R"("imageId":1,"placementId":2,"line":10,"col":0,"columns":4,"rows":2,"xOffset":0,"yOffset":0,)"
                                  R"("sourceX":0,"sourceY":0,"sourceWidth":8,"sourceHeight":8,"zIndex":-1,"alternateScreen":false)";
    struct Case {
        std::string text;
        bool accepted;
    };
    // Images and placements may be absent. The id 4294967296 is 2^32, one more than 32 unsigned
    // bits hold, and must be refused, not wrapped to 0.
    std::vector<Case> const snapshots {
        { R"({"changed":true,"generation":3})", true },
        { R"({"changed":true,"generation":3,"images":[{"id":1,"width":8,"height":8,"pngBase64":"AA=="}],"placements":[{)" + placement
                + R"(,"virtualPlacement":false}]})",
            true },
        { R"({"changed":true,"generation":3,"placements":[{)" + placement + "}]}", false },
        { R"({"changed":true,"generation":3,"images":[{"id":-1,"width":8,"height":8,"pngBase64":""}]})", false },
        { R"({"changed":true,"generation":3,"images":[{"id":4294967296,"width":8,"height":8,"pngBase64":""}]})", false },
        { "{}", false },
    };
    for (auto const& c : snapshots)
        EXPECT_EQ(decode_image_snapshot(c.text).has_value(), c.accepted) << c.text;
    // Picked by position, so a row inserted above the full placement would break this.
    auto snapshot = decode_image_snapshot(snapshots[1].text);
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->placements.at(0).zIndex, -1);

    // total may exceed the matches listed: the third row has one match and a total of 9.
    std::vector<Case> const searches {
        { R"({"matches":[],"total":0,"truncated":false,"cancelled":false})", true },
        { R"({"matches":[],"total":0,"truncated":false})", false },
        { R"({"matches":[{"startLine":5,"startCol":2,"endLine":5,"endCol":6}],"total":9,"truncated":true,"cancelled":false})", true },
        { R"({"matches":[{"startLine":5,"startCol":2,"endLine":5}],"total":1,"truncated":false,"cancelled":false})", false },
        { "{}", false },
    };
    for (auto const& c : searches)
        EXPECT_EQ(decode_search_results(c.text).has_value(), c.accepted) << c.text;
    auto results = decode_search_results(searches[2].text);
    ASSERT_TRUE(results);
    EXPECT_EQ(results->total, 9u);
    EXPECT_EQ(results->matches.at(0), (TerminalSearchMatch { 5, 2, 5, 6 }));
}
