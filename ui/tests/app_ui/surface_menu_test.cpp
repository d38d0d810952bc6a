#include <velmora/ui/app_ui/surface_menu.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::app_ui;
using Json = nlohmann::json;

namespace {

Json item(Json action, std::optional<std::string> label, bool enabled = true)
{
    Json json = { { "action", action }, { "enabled", enabled }, { "role", "normal" } };
    if (label)
        json["label"] = *label;
    return json;
}

Json menu()
{
    return { { "revision", 18446744073709551615ull }, { "surfaceId", "home" },
        { "sections",
            { { { "kind", "content" },
                  { "items",
                      { item({ { "owner", "information" } }, std::nullopt, false),
                          item({ { "owner", "external" }, { "namespace", "app.a" }, { "generation", 0 }, { "actionId", "x" } },
                              "Share") } } },
                { { "kind", "management" }, { "items", Json::array() } },
                { { "kind", "lifecycle" },
                    { "items",
                        { item({ { "owner", "switcher" }, { "action", "close" } }, "Close it"),
                            item({ { "owner", "switcher" }, { "action", "unknownThing" } }, std::nullopt) } } } } } };
}

struct SurfaceMenuTest : ::testing::Test {
    std::string answer;
    std::vector<std::string> sent;
    std::vector<std::string> errors;
    SurfaceMenuBridge bridge { SurfaceMenuCore {
        .surface_menu = [this](std::string const& owner, std::string const& surface, std::string const& rows) {
            sent.push_back(owner + " " + surface + " " + rows);
            return answer;
        },
        .browser_tab_menu = [this](std::string const&, std::string const&) { return answer; },
        .perform_surface_menu_intent = [this](std::string const& owner, std::string const& intent) {
            sent.push_back(owner + " " + intent);
            return answer;
        },
        .log_error = [this](std::string const& message) { errors.push_back(message); },
    } };
};

TEST_F(SurfaceMenuTest, TheMenuComesFromTheCoreAndItsEntriesAreShownInSections)
{
    answer = menu().dump();
    auto snapshot = bridge.snapshot("owner", "home", { { "home", false }, { "tab-1", true } });
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(sent.back(), R"(owner home [{"closable":false,"id":"home"},{"closable":true,"id":"tab-1"}])");
    auto entries = surface_menu_entries(*snapshot, [](std::string_view action) {
        return action == "close" ? std::string("Close") : std::string();
    });
    std::vector<std::string> lines;
    for (auto const& entry : entries)
        lines.push_back(entry.separator ? "---" : entry.title + (entry.enabled ? "" : " (disabled)"));
    // The empty management section still separates; an untitled built-in entry is left out.
    EXPECT_EQ(lines, (std::vector<std::string> { " (disabled)", "Share", "---", "---", "Close" }));
    EXPECT_EQ(entries.back().revision, 18446744073709551615ull);

    // The chosen entry goes back with the revision and the action as read.
    answer = "";
    EXPECT_FALSE(bridge.perform("owner", snapshot->revision, "home", entries[1].action, std::nullopt));
    EXPECT_EQ(Json::parse(sent.back().substr(6)),
        (Json { { "revision", 18446744073709551615ull }, { "surfaceId", "home" },
            { "action", { { "owner", "external" }, { "namespace", "app.a" }, { "generation", 0 }, { "actionId", "x" } } } }));
    bridge.perform("owner", 1, "home", SurfaceMenuAction { "switcher", "rename" }, "");
    EXPECT_EQ(Json::parse(sent.back().substr(6)),
        (Json { { "revision", 1 }, { "surfaceId", "home" }, { "action", { { "owner", "switcher" }, { "action", "rename" } } }, { "value", "" } }));
}

TEST_F(SurfaceMenuTest, NoMenuForEmptyNullOrBrokenAnswers)
{
    for (auto const* text : { "", "null" }) {
        answer = text;
        EXPECT_FALSE(bridge.snapshot("owner", "home", {}));
    }
    EXPECT_TRUE(errors.empty());
    auto broken = menu();
    broken["sections"][2]["items"][0].erase("enabled");
    answer = broken.dump();
    EXPECT_FALSE(bridge.snapshot("owner", "home", {}));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("surface menu decode failed surface=home: ")) << errors[0];
    answer = "null";
    EXPECT_FALSE(bridge.browser_tab_snapshot({}, "tab"));
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(SurfaceMenuTest, AnExecutionNeedsItsSnapshot)
{
    Json snapshot = { { "revision", 2 }, { "items", Json::array() } };
    answer = Json { { "accepted", true }, { "removedSurfaceIds", { "a", "b" } }, { "snapshot", snapshot }, { "extra", 1 } }.dump();
    auto execution = bridge.perform("owner", 1, "a", SurfaceMenuAction { "switcher", "close" }, std::nullopt);
    ASSERT_TRUE(execution);
    EXPECT_TRUE(execution->accepted);
    EXPECT_EQ(execution->removed_surface_ids, (std::vector<std::string> { "a", "b" }));
    EXPECT_EQ(execution->snapshot.revision, 2u);
    answer = Json { { "accepted", true }, { "removedSurfaceIds", Json::array() } }.dump();
    EXPECT_FALSE(bridge.perform("owner", 1, "a", SurfaceMenuAction { "switcher", "close" }, std::nullopt));
}

}

TEST(MainAreaRowsClose, OthersOrTheRowsBelowCloseWhenClosableAndTheRowInFrontIsKeptOrTheOneTheMenuWasOn)
{
    std::vector<MainAreaRow> const rows { { "a", true }, { "b", false }, { "c", true }, { "d", true } };
    struct Case {
        char const* name;
        std::vector<MainAreaRow> rows;
        std::string around;
        bool below;
        std::optional<std::string> selected;
        std::optional<MainAreaRowsClose> plan;
    };
    std::vector<Case> const cases {
        { "others: every closable row but this one", rows, "c", false, "c", MainAreaRowsClose { { "a", "d" }, "c" } },
        { "below: the closable rows after it", rows, "a", true, "a", MainAreaRowsClose { { "c", "d" }, "a" } },
        { "a selected row that survives stays selected", rows, "c", true, "b", MainAreaRowsClose { { "d" }, "b" } },
        { "a selected row that closes gives way to the menu's row", rows, "a", true, "d", MainAreaRowsClose { { "c", "d" }, "a" } },
        { "nothing selected: the menu's row", rows, "d", false, std::nullopt, MainAreaRowsClose { { "a", "c" }, "d" } },
        { "below the last row nothing closes", rows, "d", true, "d", std::nullopt },
        { "a single row has no others", { { "a", true } }, "a", false, "a", std::nullopt },
        { "only rows that cannot close", { { "a", true }, { "b", false } }, "a", true, "a", std::nullopt },
        { "a row that is not listed", rows, "z", false, "a", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(main_area_rows_to_close(c.rows, c.around, c.below, c.selected), c.plan) << c.name;
}
