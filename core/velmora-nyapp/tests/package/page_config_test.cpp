/*
 * Checks how a page's configuration file is found, read and validated, and how the navigation bar
 * state built from it reacts to patches. File lookups run against a temporary package, while the
 * validation cases pass parsed JSON straight in with a file name for the messages. Configured
 * values form the base of the state; patches lay runtime values over them, and clearing those
 * brings the configured ones back.
 */
#include "package/folder_package_host.h"

#include <velmora/json/text.h>
#include <velmora/nyapp/package/page_config.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;
using velmora::nyapp::testing::FolderPackageHost;

TEST(PageConfig, FindsTheConfigurationFileOfAPage)
{
    struct Case { std::string_view page; std::optional<std::string_view> file; };
    // A blank page has no file, but slashes alone mean the index page. Otherwise a leading slash
    // is dropped and ".html" gives way to ".json". A dot in a directory name is not an extension,
    // so "pages/a.b/list" becomes "pages/a.b/list.json".
    for (auto const& c : {
             Case { "", std::nullopt },
             Case { "  ", std::nullopt },
             Case { "/", "pages/index/index.json" },
             Case { "///", "pages/index/index.json" },
             Case { "pages/home/index", "pages/home/index.json" },
             Case { "/pages/home/index.html", "pages/home/index.json" },
             Case { "pages/a.b/list", "pages/a.b/list.json" },
         }) {
        SCOPED_TRACE(c.page);
        EXPECT_EQ(page_config_file(c.page), c.file);
    }
}

TEST(PageConfig, ReadsThePackageFileOrDefaults)
{
    // Each host has its own copy of the fixture package, so the broken file written below is seen
    // by this test alone.
    FolderPackageHost app;
    auto const config = PageConfig::from_json(app, "pages/index/index.html");
    ASSERT_TRUE(config) << config.error().to_string();
    // The colour and the titles come from the fixture's index page file, so a change there has to
    // be matched here.
    EXPECT_EQ(config->navigation_bar.style.background_color, PageChromeColor::parse("#112233").value());
    auto const state = config->create_navbar_state();
    EXPECT_EQ(state.title("zh-Hans-CN"), "主页");
    EXPECT_EQ(state.title("fr"), "Home");
    EXPECT_TRUE(state.show_navbar);

    // A missing file is not an error: the result holds a default configuration. A file that exists
    // but does not parse is one, as the next check shows.
    EXPECT_EQ(PageConfig::from_json(app, "pages/none/index.html"), PageConfig {});
    app.dir.write("nyapp/pages/bad.json", "{nope");
    auto const bad = PageConfig::from_json(app, "pages/bad.html");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), "pages/bad.json is not valid JSON file");
    // The short text leaves out the parser's reason, and the longer one adds it. Column 2 is the
    // "n" right after the opening brace.
    EXPECT_EQ(bad.error().to_string_with_cause(), "pages/bad.json is not valid JSON file (key must be a string at line 1 column 2)");
}

TEST(PageConfig, RejectsEachProblemNamingTheFile)
{
    struct Case { std::string_view json, message; };
    // Broken rules join the key to the file name with a dot, while decoding failures follow it
    // with a colon. That is why "#FF000080", a well-formed colour that is not opaque, reads
    // differently from "#12", which is no colour at all. In the first row navigationBarTextStyle
    // is written first, yet navigationBarTitleText is reported, so the order in the text does not
    // decide.
    for (auto const& c : {
             Case { R"({"navigationBarTextStyle":"x","navigationBarTitleText":"t"})", "pages/a.json.navigationBarTitleText: removed; use navigationBar.title" },
             Case { R"({"navigationBarBackgroundColor":"#000000"})", "pages/a.json.navigationBarBackgroundColor: removed; use navigationBar.style.backgroundColor" },
             Case { R"({"backgroundColor":"#000000"})", "pages/a.json.backgroundColor: removed; page background is host-owned" },
             Case { R"({"title":"x"})", "pages/a.json: unknown field `title`, expected one of `navigationStyle`, `navigationBar`, `enablePullDownRefresh`, `pageOrientation`" },
             Case { R"({"enablePullDownRefresh":null})", "pages/a.json: enablePullDownRefresh: invalid type: null, expected a boolean" },
             Case { R"({"navigationStyle":"none"})", "pages/a.json: navigationStyle: unknown variant `none`, expected `default` or `custom`" },
             Case { R"({"navigationBar":{"style":{"backgroundColor":"#FF000080"}}})", "pages/a.json.navigationBar.style.backgroundColor: expected opaque #RRGGBB" },
             Case { R"({"navigationBar":{"style":{"foregroundColor":"#12"}}})", "pages/a.json: navigationBar.style.foregroundColor: expected #RRGGBB or #RRGGBBAA" },
             Case { R"({"navigationBar":{"style":{"foregroundColor":"#12345G"}}})", "pages/a.json: navigationBar.style.foregroundColor: expected hexadecimal #RRGGBB" },
             Case { R"("text")", "pages/a.json: invalid type: string \"text\", expected struct PageConfig" },
         }) {
        SCOPED_TRACE(c.json);
        auto const config = PageConfig::from_value(*json::parse(c.json), "pages/a.json");
        ASSERT_FALSE(config);
        // The file parses: its log line names the broken rule, not JSON that does not parse.
        EXPECT_EQ(config.error().kind(), NyAppError::Kind::InvalidParameter);
        EXPECT_EQ(config.error().text(), c.message);
        EXPECT_EQ(config.error().to_string(), "Invalid parameter: " + std::string(c.message));
    }
}

TEST(PageConfig, DropsOrientationsItCannotHonour)
{
    struct Case { std::string_view json; std::optional<PageOrientation> orientation; };
    // A bad orientation is dropped and the rest still loads, unlike a null enablePullDownRefresh,
    // which fails. Spaces and letter case are ignored, so " Landscape " is understood. The last
    // row also shows that a divider colour may be translucent.
    for (auto const& c : {
             Case { R"({"pageOrientation":"sideways"})", std::nullopt },
             Case { R"({"pageOrientation":7})", std::nullopt },
             Case { R"({"pageOrientation":null})", std::nullopt },
             Case { R"({"pageOrientation":" Landscape "})", PageOrientation::Landscape },
             Case { R"({"pageOrientation":"auto","navigationStyle":"custom","navigationBar":{"style":{"dividerColor":"#FF000080"}}})", PageOrientation::Auto },
         }) {
        SCOPED_TRACE(c.json);
        auto const config = PageConfig::from_value(*json::parse(c.json), "p.json");
        ASSERT_TRUE(config) << config.error().to_string();
        EXPECT_EQ(config->page_orientation, c.orientation);
    }
    // With the custom style the page has no host navigation bar to show.
    EXPECT_FALSE(PageConfig::from_value(*json::parse(R"({"navigationStyle":"custom"})"), "p.json")->create_navbar_state().show_navbar);
}

TEST(PageConfig, PatchesTheNavigationBarState)
{
    NavigationBarConfig config;
    config.title = LocalizedText(LocalizedText::Map { "Home", { { "fr", "Accueil" } } });
    config.style.foreground_color = PageChromeColor::parse("#FFFFFF").value();
    auto state = NavigationBarState::from_config(NavigationStyle::Default, config);
    // Turned on first, so that the later patch with "hidden" has a button to hide.
    state.show_home_button = true;

    // state is captured by reference, so patches build on one another and the order of the calls
    // below matters. EXPECT_TRUE does not stop the lambda, so each text must decode before the
    // patch is dereferenced.
    auto apply = [&state](std::string_view text) {
        auto const patch = json::decode_as<NavigationBarPatch>(*json::parse(text));
        EXPECT_TRUE(patch) << patch.error().text();
        return apply_navigation_bar_patch(state, *patch);
    };
    // A plain string title replaces the text for every language, so "fr" now gives "Run". The
    // patch names no foreground colour, so the configured white shows through.
    ASSERT_TRUE(apply(R"({"title":"Run","style":{"backgroundColor":"#000000","dividerColor":"#00000010"}})"));
    EXPECT_EQ(state.title("fr"), "Run");
    EXPECT_EQ(state.effective_style().background_color->to_string(), "#000000");
    EXPECT_EQ(state.effective_style().foreground_color->to_string(), "#FFFFFF");
    EXPECT_EQ(state.effective_style().divider_color->to_string(), "#00000010");

    // Null clears a runtime value, which brings back the configured "Accueil". For homeButton null
    // is no such reset and is refused, as the last loop checks.
    ASSERT_TRUE(apply(R"({"title":null,"style":null,"homeButton":"hidden"})"));
    EXPECT_EQ(state.title("fr"), "Accueil");
    EXPECT_EQ(state.runtime_style, NavigationBarStyle {});
    EXPECT_EQ(state.effective_style().foreground_color->to_string(), "#FFFFFF") << "configured colours stay";
    EXPECT_FALSE(state.home_button_visible());

    // This colour decodes and is refused only when applied, because the foreground must be opaque;
    // the divider above was allowed its alpha.
    auto const translucent = apply(R"({"style":{"foregroundColor":"#FFFFFF80"}})");
    ASSERT_FALSE(translucent);
    EXPECT_EQ(translucent.error().text(), "navigationBar.style.foregroundColor: expected opaque #RRGGBB");
    for (auto const* bad : { R"({"homeButton":null})", R"({"homeButton":"visible"})", R"({"color":"#000000"})" })
        EXPECT_FALSE(json::decode_as<NavigationBarPatch>(*json::parse(bad))) << bad;
}
