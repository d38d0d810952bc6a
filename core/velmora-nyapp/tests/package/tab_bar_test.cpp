/*
 * Checks how a declared tab bar is changed by patches that arrive as JSON. A text is decoded into
 * a TabBarPatch, where wrong types and unknown fields are refused; apply_tab_bar_patch then checks
 * it against the bar and returns a changed copy or an error. Most tests start from the three items
 * of installed_bar().
 */
#include <velmora/json/text.h>
#include <velmora/nyapp/package/tab_bar.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;

namespace {

TabBar installed_bar()
{
    TabBar bar;
    for (auto const* name : { "home", "list", "me" }) {
        TabBarItem item;
        item.page = name;
        item.page_path = std::string("pages/") + name + ".html";
        item.icon_path = std::string("icons/") + name + ".png";
        // The plain name is the default and "fr" the one translation, so the label tells which
        // language was used: "list" or "fr-list".
        item.configured_text = LocalizedText(LocalizedText::Map { name, { { "fr", std::string("fr-") + name } } });
        bar.items.push_back(item);
    }
    // Comes after the items are in place, as it works on those the bar holds. The folder given
    // here is the one a cleared icon falls back to, /pkg/icons/me.png.
    bar.install("/pkg", "fr");
    return bar;
}

// The text must be valid JSON that decodes as a patch; malformed ones are tested on decode_as
// directly. The language is "en", unlike the "fr" at installation.
std::expected<TabBar, NyAppError> patch(TabBar const& bar, std::string_view text)
{
    auto const value = json::parse(text);
    EXPECT_TRUE(value);
    auto const decoded = json::decode_as<TabBarPatch>(*value);
    EXPECT_TRUE(decoded) << decoded.error().text();
    auto resolve = [](std::string_view path) -> std::expected<std::string, NyAppError> {
        if (path.starts_with("ny://"))
            return "/data/" + std::string(path.substr(5));
        return std::unexpected(NyAppError::resource_not_found("directory traversal not allowed"));
    };
    return apply_tab_bar_patch(bar, *decoded, resolve, "en");
}

}

TEST(TabBar, AppliesItemPatchesOnACopy)
{
    auto const bar = installed_bar();
    auto const patched = patch(bar, R"({"visibility":"hidden","items":[{"index":0,"badge":"3"},{"index":1,"redDot":true,"text":"Mine"},{"index":2,"iconPath":"ny://userdata/i.png"}]})");
    ASSERT_TRUE(patched) << patched.error().to_string();
    EXPECT_FALSE(patched->shown());
    EXPECT_EQ(patched->items[0].badge, "3");
    EXPECT_TRUE(patched->items[1].red_dot);
    EXPECT_EQ(patched->items[1].text, "Mine");
    EXPECT_EQ(patched->items[2].icon_path, "/data/userdata/i.png");
    EXPECT_EQ(bar.items[0].badge, std::nullopt) << "the stored bar is untouched";

    // A badge clears the red dot, a red dot the badge; null and "" clear.
    auto const flipped = patch(*patched, R"({"items":[{"index":0,"redDot":true},{"index":1,"badge":"9","text":null},{"index":2,"iconPath":null}]})");
    ASSERT_TRUE(flipped);
    EXPECT_EQ(flipped->items[0].badge, std::nullopt);
    EXPECT_TRUE(flipped->items[0].red_dot);
    EXPECT_FALSE(flipped->items[1].red_dot);
    // There is no "en" label, so the default is used and not the "fr-list" of the installation.
    EXPECT_EQ(flipped->items[1].text, "list") << "the configured label, resolved for the current language";
    EXPECT_EQ(flipped->items[2].icon_path, "/pkg/icons/me.png");
    EXPECT_EQ(patch(*flipped, R"({"items":[{"index":1,"badge":""}]})")->items[1].badge, std::nullopt);
}

TEST(TabBar, RefusesBadPatchesWhole)
{
    auto const bar = installed_bar();
    struct Case { std::string_view patch, message; };
    for (auto const& c : {
             // Its first item is valid and the second is not, yet the result is an error and no
             // half-changed bar. With three items, 0 to 2 are the valid indexes.
             Case { R"({"visibility":"visible","items":[{"index":0,"badge":"1"},{"index":3}]})", "Invalid parameter: tabBar.items[1].index: index 3 is out of range" },
             Case { R"({"items":[{"index":-1}]})", "Invalid parameter: tabBar.items[0].index: index -1 is out of range" },
             Case { R"({"items":[{"index":1,"badge":"1"},{"index":1}]})", "Invalid parameter: tabBar.items[1].index: duplicate index 1" },
             Case { R"({"items":[{"index":0,"badge":"3","redDot":true}]})", "Invalid parameter: tabBar.items[0]: badge and redDot true are mutually exclusive" },
             Case { R"({"items":[{"index":0,"iconPath":"../x.png"}]})", "Invalid parameter: tabBar.items[0].iconPath: directory traversal not allowed" },
         }) {
        SCOPED_TRACE(c.patch);
        auto const result = patch(bar, c.patch);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().to_string(), c.message);
    }

    TabBarPatch const empty;
    // With no bar to patch, the error comes before a resolver is needed, so an empty one will do.
    auto const none = apply_tab_bar_patch(std::nullopt, empty, {}, "en");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "declared tabbar not found");
}

TEST(TabBar, RejectsMalformedPatchObjects)
{
    struct Case { std::string_view patch, message; };
    // Null is refused for visibility and redDot, although it is a valid way to clear text and
    // iconPath.
    for (auto const& c : {
             Case { R"({"visibility":null})", "invalid type: null, expected string or map" },
             Case { R"({"items":[{"index":0,"redDot":null}]})", "invalid type: null, expected a boolean" },
             Case { R"({"items":[{"badge":"1"}]})", "missing field `index`" },
             Case { R"({"hidden":true})", "unknown field `hidden`, expected `visibility` or `items`" },
         }) {
        SCOPED_TRACE(c.patch);
        auto const decoded = json::decode_as<TabBarPatch>(*json::parse(c.patch));
        ASSERT_FALSE(decoded);
        EXPECT_EQ(decoded.error().text(), c.message);
    }
}

TEST(TabBar, AnswersVisibilityAndLookups)
{
    auto bar = installed_bar();
    // Now items 0 and 2 share a path, and the lookup has to give the first.
    bar.items[2].page_path = "pages/home.html";
    EXPECT_EQ(bar.find_index_by_path("pages/home.html"), 0u);
    EXPECT_EQ(bar.find_index_by_path(""), std::nullopt);
    bar.route_visible = false;
    EXPECT_FALSE(bar.shown());
    // An explicit preference for visible wins over a route that hides the bar.
    bar.visibility = TabBarVisibilityPreference::Visible;
    EXPECT_TRUE(bar.shown());

    TabBarItem item;
    EXPECT_TRUE(item.shows_on(HostClass::Mobile));
    // An empty list differs from none: without a list the item shows, with an empty one it is
    // hidden.
    item.show_on = std::vector<HostClass> {};
    EXPECT_FALSE(item.shows_on(HostClass::Desktop));
}
