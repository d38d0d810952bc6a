/*
 * Checks how a package manifest is decoded, validated and then used for routes, tab bar items,
 * runtime requirements and hints about unknown keys. Small helpers paste extra members into a
 * valid two-page manifest, so that a case differs from a good one in just the part it is about.
 * Error texts are compared in full, so the table of rejected manifests also fixes which problem is
 * reported first when there are several. Later tests take an accepted configuration further, by
 * installing its tab bar or comparing its runtime floor.
 */
#include <velmora/json/text.h>
#include <velmora/nyapp/package/manifest.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora;
using namespace velmora::nyapp;

namespace {

// Syntax errors and manifest errors leave through the same result type, so a test has one place to
// look for the message.
std::expected<NyAppConfig, json::Error> read_config(std::string_view text)
{
    auto value = json::parse(text);
    if (!value)
        return std::unexpected(value.error());
    return NyAppConfig::from_value(*value);
}

// A bare member without outer braces, to be pasted into an object. Its page names, home and list,
// are the ones the tab bar cases refer to, so renaming one here breaks them.
constexpr std::string_view PAGES = R"("pages":[{"name":"home","path":"pages/home.html"},{"name":"list","path":"pages/list.html"}])";

// members is pasted straight after the pages array, so it must be empty or begin with a comma. The
// doubled braces are fmt escapes for single ones.
std::string with(std::string_view members) { return fmt::format(R"({{"version":"1.0.0",{}{}}})", PAGES, members); }

// In the run of three braces, two print one literal brace and the third belongs to the
// placeholder, so a body of "x":1 comes out as "tabBar":{"x":1}.
std::string tab_bar(std::string_view body) { return with(fmt::format(R"(,"tabBar":{{{}}})", body)); }

// Two items are the fewest a tab bar accepts, so a case built on this list fails for its own
// reason and not for the count.
constexpr std::string_view TWO_ITEMS = R"("items":[{"page":"home"},{"page":"list"}])";

}

TEST(Manifest, AcceptsAMinimalManifestWithDefaults)
{
    // The version is trimmed and may have a leading zero in a part, but the page path keeps its
    // outer spaces, as the route checks below show. Unknown keys, both at the top and inside a
    // page, do not stop the load.
    auto const config = read_config(R"({"version":" 1.02.3 ","pages":[{"name":"a_1","path":" pages/a/ ","extra":1}],"unknown":true})");
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->app_id, "");
    EXPECT_EQ(config->version, "1.02.3");
    // With no "logic" key the entry falls back to this name; only an explicit false removes it.
    EXPECT_EQ(config->logic_entry(), "logic.js");
    EXPECT_EQ(config->appearance, app_context::AppearancePreference::Auto);
    EXPECT_FALSE(config->tab_bar);
    EXPECT_TRUE(config->plugins.empty());
    EXPECT_EQ(config->get_initial_route(), " pages/a/ ");
    EXPECT_EQ(config->page_paths(), std::vector<std::string> { " pages/a/ " });
}

TEST(Manifest, ReadsTheOptionalEntries)
{
    // A "minRuntime" of blanks counts as not given. The logic entry loses its outer spaces but
    // keeps the "./" in its middle; a leading "./" is refused in the table of rejected manifests.
    auto const config = read_config(with(R"(,"name":"Shop","minRuntime":"   ","logic":" src/./main.js ","appearance":"dark",)"
                                  R"("plugins":{"zeta":{"version":" 2.0.0 "},"alpha":{"version":"1.0.0","pages":{"p":"x.html"}}})"));
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->app_name, "Shop");
    EXPECT_FALSE(config->min_runtime);
    EXPECT_EQ(config->logic_entry(), "src/./main.js");
    EXPECT_EQ(config->appearance, app_context::AppearancePreference::Dark);
    ASSERT_EQ(config->plugins.size(), 2u);
    // Plugins are ordered by name, so alpha comes first although zeta is written first.
    EXPECT_EQ(config->plugins.begin()->first, "alpha");
    EXPECT_EQ(config->plugins.at("zeta").version, "2.0.0");
    EXPECT_EQ(config->plugins.at("alpha").pages.at("p"), "x.html");
    EXPECT_EQ(read_config(with(R"(,"logic":false)"))->logic_entry(), std::nullopt);
}

TEST(Manifest, RejectsEachProblemWithItsMessage)
{
    // json owns its text because with() and tab_bar() return new strings, while message can be a
    // view since it points at literals.
    struct Case { std::string json; std::string_view message; };
    // Some rows hold two problems to fix the order of the checks: the row with version "x", a page
    // named "-" and "tabBar.color" must report the colour key. For showOn, an item without it
    // counts for both hosts and an empty list counts for none. So home with [], list without
    // showOn and list for mobile leave two on mobile but one on desktop, and desktop is named.
    // "appName" and "name" fill the same field, so giving both is a duplicate.
    for (auto const& c : {
             Case { with(R"(,"appService":{})"), R"("appService" is no longer supported; use "logic" instead)" },
             Case { R"({"version":"1.0.0","pages":[]})", R"("pages" must not be empty)" },
             Case { R"({"pages":[{"name":"a","path":"a.html"}]})", R"("version" must not be empty)" },
             Case { R"({"version":"1.0","pages":[{"name":"a","path":"a"}]})", R"("version" must be a semantic version (major.minor.patch))" },
             Case { R"({"version":"1.0.0-beta","pages":[{"name":"a","path":"a"}]})", R"("version" must be a semantic version (major.minor.patch))" },
             Case { with(R"(,"minRuntime":"0.30")"), R"("minRuntime" must be a semantic version (major.minor.patch))" },
             Case { with(R"(,"logic":" ")"), R"("logic" entry must not be empty)" },
             Case { with(R"(,"logic":"./main.js")"), R"("logic" entry must stay within the nyapp package: "./main.js")" },
             Case { with(R"(,"logic":"a/../main.js")"), R"("logic" entry must stay within the nyapp package: "a/../main.js")" },
             Case { with(R"(,"logic":"/main.js")"), R"("logic" entry must stay within the nyapp package: "/main.js")" },
             Case { with(R"(,"logic":7)"), "logic: data did not match any variant of untagged enum NyAppLogicEntry" },
             Case { R"({"version":"1.0.0","pages":[{"name":"-a","path":"a.html"}]})", R"("pages" entry name must use letters, numbers, '_' or '-': "-a")" },
             Case { R"({"version":"1.0.0","pages":[{"name":"a b","path":"a.html"}]})", R"("pages" entry name must use letters, numbers, '_' or '-': "a b")" },
             Case { R"({"version":"1.0.0","pages":[{"name":"a","path":"a.html"},{"name":"a","path":"b.html"}]})", R"("pages" entry name must be unique: "a")" },
             Case { R"({"version":"1.0.0","pages":[{"name":"a","path":"x/../a.html"}]})", R"("pages" entry path must stay within the nyapp package: "x/../a.html")" },
             Case { R"({"version":"1.0.0","pages":[{"name":"a","path":"  "}]})", R"("pages" entry path must stay within the nyapp package: "  ")" },
             Case { R"({"version":"1.0.0","pages":[{"name":"a"}]})", "pages[0]: missing field `path`" },
             // A value of the wrong type names the key it was given for.
             Case { R"({"version":"1.0.0","pages":"pages/list/index.html"})", R"(pages: invalid type: string "pages/list/index.html", expected a sequence)" },
             Case { R"({"version":1,"pages":[{"name":"a","path":"a"}]})", "version: invalid type: integer `1`, expected a string" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list"},{"page":"home","text":7}])"),
                 "tabBar.items[2].text: invalid type: integer `7`, expected a string, or an object with a `default` and language tags mapping to strings" },
             Case { with(R"(,"plugins":{"a:b":{"version":"1"}})"), R"("plugins" names must be safe path components: "a:b")" },
             Case { with(R"(,"plugins":{"..":{"version":"1"}})"), R"("plugins" names must be safe path components: "..")" },
             Case { with(R"(,"plugins":{"p":{}})"), R"("plugins.p.version" must be a safe path component: "")" },
             Case { with(R"(,"appName":"a","name":"b")"), "duplicate field `appName`" },
             // Tab bar: removed keys come first, before any other check.
             Case { R"({"version":"x","pages":[{"name":"-","path":"a"}],"tabBar":{"color":"#000000"}})", "tabBar.color: removed; use tabBar.style.foregroundColor" },
             Case { tab_bar(R"("position":"top")"), "tabBar.position: removed; use remove it; the host owns tabbar placement" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list","pagePath":"x"}])"), "tabBar.items[1].pagePath: removed; use page (the configured page name from pages[].name)" },
             Case { tab_bar(R"("items":[{"page":"home"}])"), "tabBar.items: expected 2 to 10 items" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"},{"page":"home"}])"), "tabBar.items: expected 2 to 10 items" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list","showOn":["desktop"]},{"page":"home","showOn":["desktop"]}])"), "tabBar.items: 1 item(s) left for mobile; showOn must leave every host at least 2" },
             Case { tab_bar(R"("items":[{"page":"home","showOn":[]},{"page":"list"},{"page":"list","showOn":["mobile"]}])"), "tabBar.items: 1 item(s) left for desktop; showOn must leave every host at least 2" },
             Case { tab_bar(std::string(TWO_ITEMS) + R"(,"style":{"selectedForegroundColor":"#00000080"})"), "tabBar.style.selectedForegroundColor: expected opaque #RRGGBB" },
             Case { tab_bar(std::string(TWO_ITEMS) + R"(,"presentation":"immersive","style":{"dividerColor":"#00000080"})"), "tabBar.style.dividerColor: must be omitted when tabBar.presentation is immersive" },
             Case { tab_bar(R"("items":[{"page":" "},{"page":"list"}])"), "tabBar.items[0].page: expected a non-empty configured page name" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":" nope "}])"), "tabBar.items[1].page: 'nope' is not a registered page name" },
             Case { tab_bar(R"("items":[{"page":"home","iconPath":"/abs.png"},{"page":"list"}])"), "tabBar.items[0].iconPath: path must stay within the nyapp package" },
             Case { tab_bar(R"("items":[{"page":"home","iconPath":"a\\b.png"},{"page":"list"}])"), "tabBar.items[0].iconPath: path must stay within the nyapp package" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list","iconPath":"./x.png"}])"), "tabBar.items[1].iconPath: path must stay within the nyapp package" },
             Case { tab_bar(R"("items":[{"page":"home"},{"page":"list","iconPath":"i/../../x.png"}])"), "tabBar.items[1].iconPath: path must stay within the nyapp package" },
             Case { tab_bar(R"("items":[{"page":"home","label":"x"},{"page":"list"}])"), "tabBar.items[0]: unknown field `label`, expected one of `page`, `text`, `iconPath`, `showOn`" },
             // The tab bar's page check runs only after every page and plugin check passed.
             Case { R"({"version":"1.0.0","pages":[{"name":"-a","path":"a"}],"tabBar":{"items":[{"page":"x"},{"page":"y"}]}})", R"("pages" entry name must use letters, numbers, '_' or '-': "-a")" },
         }) {
        SCOPED_TRACE(c.json);
        auto const config = read_config(c.json);
        // This has to be an ASSERT, because asking a successful result for its error is not
        // allowed.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().text(), c.message);
    }
}

TEST(Manifest, FillsInTabBarItemsFromThePages)
{
    // The whole text passes through fmt::format, so each literal brace is doubled even though
    // there are no arguments. The null divider colour counts as omitted; a real colour would be
    // refused with the immersive presentation.
    auto const config = read_config(fmt::format(R"({{"version":"1.0.0","pages":[{{"name":"home","path":" pages/home.html "}},{{"name":"list","path":"pages/list.html"}}],)"
                                         R"("tabBar":{{"presentation":"immersive","style":{{"dividerColor":null}},"items":[{{"page":" home ","text":{{"default":"Home","fr":"Accueil"}},"iconPath":"icons/home.png"}},{{"page":"list","showOn":["mobile","desktop"]}}]}}}})"));
    ASSERT_TRUE(config) << config.error().text();
    auto const& bar = *config->tab_bar;
    EXPECT_EQ(bar.presentation, TabBarPresentation::Immersive);
    // The page name is trimmed before it is matched, so " home " finds the page named home.
    EXPECT_EQ(bar.items[0].page, "home");
    // The path is filled in from the matching pages entry and trimmed on the way, unlike the
    // initial route, which keeps its spaces.
    EXPECT_EQ(bar.items[0].page_path, "pages/home.html");
    EXPECT_EQ(bar.items[0].icon_path, "icons/home.png");
    EXPECT_TRUE(bar.is_tabbar_page("pages/list.html"));
    EXPECT_FALSE(bar.is_tabbar_page(""));

    // install changes the object it is called on, so it runs on a copy and leaves bar as it was
    // loaded.
    auto installed = bar;
    // No entry is named "fr-CA", so the text falls back to the "fr" one, "Accueil". The first
    // argument is put in front of icon paths.
    installed.install("/pkg", "fr-CA");
    EXPECT_EQ(installed.items[0].icon_path, "/pkg/icons/home.png");
    EXPECT_EQ(installed.items[0].configured_icon_path, "/pkg/icons/home.png");
    EXPECT_EQ(installed.items[0].text, "Accueil");
    // An item without an icon stays empty and does not become the bare package directory; in the
    // same way, missing text stays unset.
    EXPECT_EQ(installed.items[1].icon_path, "");
    EXPECT_EQ(installed.items[1].text, std::nullopt);
}

TEST(Manifest, ComparesTheRuntimeFloorByMajorAndMinor)
{
    struct Case { std::string_view floor; std::optional<std::string_view> error; };
    // The rows assume a running version of 0.30.0, which the messages spell out, so they must
    // change along with it. The patch number is ignored: 0.30.9 is accepted although it is above
    // 0.30.0. The major number decides first, so 1.0.0 is refused even though its minor number is
    // below 30.
    for (auto const& c : {
             Case { "0.30.9", std::nullopt },
             Case { "0.29.0", std::nullopt },
             Case { "0.31.0", "6002: app.x update 1.0.0 requires runtime >= 0.31, current SDK runtime is 0.30.0; update host app first" },
             Case { "1.0.0", "6002: app.x update 1.0.0 requires runtime >= 1.0, current SDK runtime is 0.30.0; update host app first" },
         }) {
        SCOPED_TRACE(c.floor);
        auto const config = read_config(with(fmt::format(R"(,"minRuntime":"{}")", c.floor)));
        ASSERT_TRUE(config);
        // The app id is passed in because the manifest built here has none; it shows up at the
        // start of the message.
        auto const satisfied = config->ensure_runtime_satisfies("app.x");
        // A row without an error expects success, and continue keeps it away from the error checks
        // below, which need a failed result.
        if (!c.error) {
            EXPECT_TRUE(satisfied);
            continue;
        }
        ASSERT_FALSE(satisfied);
        EXPECT_EQ(satisfied.error().kind(), NyAppError::Kind::ScriptRuntimeHost);
        EXPECT_EQ(satisfied.error().to_string(), *c.error);
    }
}

TEST(Manifest, NamesSafePathComponents)
{
    // Both slash directions and the colon are refused whatever the platform.
    for (auto text : { "", ".", "..", "a/b", "a\\b", "a:b" })
        EXPECT_FALSE(is_safe_plugin_component(text)) << text;
    // Only the exact names "." and ".." are special, so "..." and a name with a leading dot pass.
    for (auto text : { "a", "1.0.0", "...", ".hidden" })
        EXPECT_TRUE(is_safe_plugin_component(text)) << text;
}

// A key no member names is read past, and told: with the key meant when one is close, whatever
// its letter case, and alone when none is.
TEST(Manifest, NamesTheKeysItIgnoresAndTheKeyMeant)
{
    auto const manifest = json::parse(
        R"({"version":"1.0.0","appNmae":"Notes","tabbar":{},"pages":[{"name":"home","path":"pages/home.html","pth":"x"}],"colour":"red"})");
    ASSERT_TRUE(manifest);
    // Misspelt keys do not make the load fail. The empty "tabbar" object is skipped as well,
    // whereas a real "tabBar" with no items would have to meet the item count.
    ASSERT_TRUE(NyAppConfig::from_value(*manifest));
    // Top-level keys are listed in written order and nested ones after them, so "colour" precedes
    // "pages[0].pth" although pages stands earlier in the text. "tabbar" differs from its match
    // only in case, and "colour" is close to no known key, so it gets no suggestion.
    EXPECT_EQ(NyAppConfig::unknown_keys(*manifest), (std::vector<std::string> {
        "unknown key `appNmae` is ignored; did you mean `appName`?",
        "unknown key `tabbar` is ignored; did you mean `tabBar`?",
        "unknown key `colour` is ignored",
        "unknown key `pages[0].pth` is ignored; did you mean `pages[0].path`?",
    }));
    // The plain two-page manifest gives an empty list, which shows that known keys are not
    // reported.
    auto const clean = json::parse(with(""));
    ASSERT_TRUE(clean);
    EXPECT_TRUE(NyAppConfig::unknown_keys(*clean).empty());
}
