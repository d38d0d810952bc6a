/*
 * Checks how a surface's menu is put together from its context and optional mini-app parts, and
 * how menu actions and intents are read back from JSON. The two `written` overloads turn a
 * composed snapshot into a JSON value, and `menu_json` composes and serialises in one step, so a
 * test can compare a whole menu with a single string. The tests share no state and can run in any
 * order.
 */
#include <velmora/shell/surface_menu.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::shell {
namespace {

// A composed menu written out, to compare whole menus at a glance.
json::Value written(SurfaceMenuItem const& item)
{
    json::Value entry = json::Value::object();
    entry["action"] = to_json(item.action);
    // An absent label or icon leaves its key out instead of writing null, so the expected strings
    // also show which items have none.
    if (item.label)
        entry["label"] = *item.label;
    if (item.icon)
        entry["icon"] = *item.icon;
    entry["enabled"] = item.enabled;
    entry["role"] = item.role == SurfaceMenuRole::Normal ? "normal" : "destructive";
    return entry;
}

json::Value written(SurfaceMenuSnapshot const& snapshot)
{
    json::Value sections = json::Value::array();
    for (auto const& section : snapshot.sections) {
        json::Value items = json::Value::array();
        for (auto const& item : section.items)
            items.push_back(written(item));
        sections.push_back({ { "kind", section_word(section.kind) }, { "items", std::move(items) } });
    }
    // Key order matters here: the tests compare serialised text, so moving a key breaks them even
    // when the values are equal.
    return { { "revision", snapshot.revision }, { "surfaceId", snapshot.surface_id }, { "sections", std::move(sections) } };
}

std::string menu_json(SurfaceMenuContext const& context, SurfaceMenuParts const& parts = {})
{
    return json::write_compact(written(compose_surface_menu_parts(context, parts)));
}

TEST(SurfaceMenu, RowsRefineCloseOthersAndCloseAfter)
{
    std::vector<MainRow> rows { { "a", true }, { "b", false } };
    // For "b", the other row "a" carries true, which allows close-others, but no row follows it,
    // so close-after stays false. For "a", the only other and later row is "b" with false, so both
    // are off.
    auto b = SurfaceMenuContext { .surface_id = "b" }.with_rows(rows);
    EXPECT_TRUE(b.close_others);
    EXPECT_FALSE(b.close_after);
    auto a = SurfaceMenuContext { .surface_id = "a" }.with_rows(rows);
    EXPECT_FALSE(a.close_others);
    EXPECT_FALSE(a.close_after);
    // An id missing from the rows keeps the flags it came with.
    auto absent = SurfaceMenuContext { .surface_id = "z", .close_others = true, .close_after = true }.with_rows(rows);
    EXPECT_TRUE(absent.close_others && absent.close_after);
}

TEST(SurfaceMenu, ComposedSectionsAndTheirJson)
{
    EXPECT_EQ(menu_json({ .surface_id = "s", .revision = 4 }), R"({"revision":4,"surfaceId":"s","sections":[]})");
    // An overridden title alone adds no section; rename appears below, where `renameable` is set.
    EXPECT_EQ(menu_json({ .surface_id = "s", .title_overridden = true }), R"({"revision":0,"surfaceId":"s","sections":[]})");
    EXPECT_EQ(menu_json({ .surface_id = "s", .revision = 2, .closable = true, .renameable = true, .close_after = true }),
        R"({"revision":2,"surfaceId":"s","sections":[{"kind":"management","items":[{"action":{"owner":"switcher","action":"rename"},)"
        R"("enabled":true,"role":"normal"}]},{"kind":"lifecycle","items":[{"action":{"owner":"switcher","action":"close"},)"
        R"("enabled":true,"role":"destructive"},{"action":{"owner":"switcher","action":"closeAfter"},"enabled":true,"role":"destructive"}]}]})");

    // The blank listing name falls back to the app id, the version is trimmed and the release type
    // is upper-cased in brackets.
    auto parts = nyapp_menu_parts({ .app_id = "app.x",
        .listing_name = "  ",
        .version = " 1.2.0 ",
        .release_type = "Draft",
        .pinned = true,
        .actions_generation = 7,
        .actions = { { "Share", "  " }, { "Find", "search" }, { "Third", std::nullopt } } });
    auto snapshot = compose_surface_menu_parts({ .surface_id = "m", .closable = true }, parts);
    // Must be an ASSERT: the checks below index up to section 6 and would read past the end of a
    // shorter menu.
    ASSERT_EQ(snapshot.sections.size(), 7u);
    EXPECT_EQ(snapshot.sections[0].items[0].label, "app.x · 1.2.0 [DRAFT]");
    EXPECT_FALSE(snapshot.sections[0].items[0].enabled);
    EXPECT_EQ(snapshot.sections[1].items[0].action, SurfaceMenuAction::of(NyappSurfaceMenuAction::Unpin));
    // The action id is the action's zero-based position as text, so "Share" gets "0" and "Third"
    // gets "2". Its blank icon is dropped, as if none were given.
    EXPECT_EQ(json::write_compact(written(snapshot.sections[2].items[0])),
        R"({"action":{"owner":"external","namespace":"app.x","generation":7,"actionId":"0"},"label":"Share","enabled":true,"role":"normal"})");
    EXPECT_EQ(snapshot.sections[2].items[1].icon, "search");
    EXPECT_EQ(snapshot.sections[2].items[2].action.action_id, "2");
    EXPECT_EQ(snapshot.sections[4].kind, SurfaceMenuSectionKind::Placement);
    EXPECT_EQ(snapshot.sections[6].items[0].role, SurfaceMenuRole::Destructive);

    auto home = nyapp_menu_parts({ .app_id = "app.home", .listing_name = "Home", .is_home = true });
    EXPECT_EQ(home.content.size(), 3u) << "no pin group for the home mini-app";
    EXPECT_TRUE(home.placement.empty());
    EXPECT_TRUE(home.removal.empty());
}

TEST(SurfaceMenu, IntentsAndActionsRead)
{
    // The action's keys come in a different order and include an unknown `mine`; neither stops the
    // read.
    auto intent = json::parse_as<SurfaceMenuIntent>(
        R"({"revision":3,"surfaceId":"s","action":{"actionId":"1","owner":"external","namespace":"a","generation":2,"mine":0},"value":"T"})");
    ASSERT_TRUE(intent) << intent.error().text();
    EXPECT_EQ(intent->action, SurfaceMenuAction::external("a", 2, "1"));
    EXPECT_EQ(intent->value, "T");
    // Words match by exact case, so "Switcher" and "Close" are refused. The next two inputs leave
    // out `generation` and `revision`.
    EXPECT_FALSE(json::parse_as<SurfaceMenuAction>(R"({"owner":"Switcher","action":"close"})"));
    EXPECT_FALSE(json::parse_as<SurfaceMenuAction>(R"({"owner":"switcher","action":"Close"})"));
    EXPECT_FALSE(json::parse_as<SurfaceMenuAction>(R"({"owner":"external","namespace":"a","actionId":"1"})"));
    EXPECT_FALSE(json::parse_as<SurfaceMenuIntent>(R"({"surfaceId":"s","action":{"owner":"information"}})"));
    EXPECT_EQ(json::parse_as<SurfaceMenuAction>(R"({"owner":"browser","action":"copyLink"})").value(),
        SurfaceMenuAction::of(BrowserSurfaceMenuAction::CopyLink));
}

}
}
