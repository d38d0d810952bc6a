/*
 * Pins down how the text of app.json, with an optional user-interface text beside it, becomes an
 * AppConfig. Text that does not decode gives an InvalidJson error, text that decodes but breaks a
 * rule gives InvalidConfig, and the user-interface text adds panels, or nothing when it is
 * unusable. The loader sits on top, fetching through an AssetReader and giving an empty result on
 * failure. Many tests start from app_json(), which supplies the two required members, so that a
 * case shows just the members it is about.
 */
#include <velmora/app_context/app_config.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

using namespace velmora::app_context;

namespace {

// The smallest valid file with `extra` members added at the top level.
std::string app_json(std::string_view extra = {})
{
    // The closing brace is held back so that the extra members can still go inside the object.
    std::string text = R"({"productName": "Brevon", "productVersion": "1.0.0")";
    // The comma is written only when something follows it, since JSON allows no trailing comma. An
    // extra of "env": "dev" thus becomes the third member of the object.
    if (!extra.empty())
        text += ", " + std::string(extra);
    return text + "}";
}

// Decoding errors carry this text in front of the reader's own message; rule errors have a
// different prefix, checked separately below.
constexpr std::string_view JSON_PREFIX = "invalid app.json: Failed to parse app.json: ";

}

// Every way a bundle's app.json can be refused, with the text start-up reports. A broken
// file must give its error, never a crash or a half-read configuration.
TEST(AppConfigReader, RefusesBrokenFilesWithTheirMessages)
{
    using Kind = AppContextError::Kind;
    // One refused text with the error kind and message expected for it.
    struct Case {
        std::string json;
        Kind kind;
        std::string message; // InvalidConfig: exact; InvalidJson: start of the reader's text
    };
    // A valid panel on the left edge showing app x. The last three cases pair it with a second
    // panel that clashes in just one respect: the id, the position or the appId.
    std::string const panel_a = R"({"id": "a", "label": "A", "icon": "i", "position": "left", "content": {"appId": "x"}})";
    // Wraps the given items as the panels member for app_json(), so callers pass only the panel
    // objects, separated by commas.
    auto const panels = [](std::string items) { return R"("panels": {"items": [)" + items + "]}"; };
    // The InvalidJson cases come first, then the InvalidConfig ones, whose texts must decode fully
    // before a rule can refuse them. The colours fail one at a time: "#1a2b3" is a digit short,
    // "1a2b3c0" has the right length but no hash, "#1a2b3g" ends in a non-hex letter, and
    // "#+1a2b3" holds a sign that a lenient number parser would take. In the "staging" case the
    // unknown productName2 is read past, so the error is about env.
    Case const cases[] = {
        { "", Kind::InvalidJson, "" },
        { R"("x")", Kind::InvalidJson, "invalid type: string \"x\", expected struct AppConfig" },
        { app_json() + " x", Kind::InvalidJson, "trailing characters" },
        { R"({"productVersion": "1.0.0"})", Kind::InvalidJson, "missing field `productName`" },
        { R"({"productName": "P"})", Kind::InvalidJson, "missing field `productVersion`" },
        { R"({"productName": "P", "productName": "Q", "productVersion": "1.0.0"})", Kind::InvalidJson, "duplicate field `productName`" },
        { app_json(R"("productName2": 1, "env": "staging")"), Kind::InvalidJson, "unknown variant `staging`, expected `dev` or `prod`" },
        { app_json(R"("cacheMaxSizeMB": -1)"), Kind::InvalidJson, "invalid value: integer `-1`" },
        { app_json(R"("cacheMaxSizeMB": null)"), Kind::InvalidJson, "invalid type: null" },
        { app_json(R"("homeAppId": 7)"), Kind::InvalidJson, "invalid type: integer `7`, expected a string" },
        { app_json(R"("theme": {"light": {"accentColor": "#1a2b3"}})"), Kind::InvalidJson, "theme colors must use opaque #RRGGBB syntax" },
        { app_json(R"("theme": {"light": {"accentColor": "1a2b3c0"}})"), Kind::InvalidJson, "theme colors must use opaque #RRGGBB syntax" },
        { app_json(R"("theme": {"light": {"accentColor": "#1a2b3g"}})"), Kind::InvalidJson, "theme colors must use opaque #RRGGBB syntax" },
        { app_json(R"("theme": {"light": {"accentColor": "#+1a2b3"}})"), Kind::InvalidJson, "theme colors must use opaque #RRGGBB syntax" },
        { app_json(R"("theme": {"light": {"accentColor": 255}})"), Kind::InvalidJson, "invalid type: integer `255`, expected a string" },
        { app_json(R"("theme": {"light": {"accentColor": "#000000", "glow": "#ffffff"}})"), Kind::InvalidJson, "unknown field `glow`" },
        { app_json(R"("theme": {"shade": {}})"), Kind::InvalidJson, "unknown field `shade`" },
        { app_json(R"("theme": {"defaultAppearance": "dim"})"), Kind::InvalidJson, "unknown variant `dim`" },
        { app_json(R"("capabilities": {"teleport": true})"), Kind::InvalidJson, "unknown field `teleport`" },
        { app_json(R"("capabilities": {"mediaCapture": {"camera": true}})"), Kind::InvalidJson, "unknown field `camera`" },
        { app_json(R"("appLinks": {"hostsByEnv": null})"), Kind::InvalidJson, "invalid type: null" },
        { app_json(R"("panels": {"items": null})"), Kind::InvalidJson, "invalid type: null" },
        { app_json(panels(R"({"id": "a", "label": "A", "content": {"appId": "x"}})")), Kind::InvalidJson, "missing field `icon`" },
        { app_json(panels(R"({"id": "a", "label": "A", "icon": "i", "position": "Left", "content": {}})")), Kind::InvalidJson, "panels.items[0].position: unknown variant `Left`" },
        { app_json(R"("updateChannel": "beta")"), Kind::InvalidJson, "updateChannel: unknown variant `beta`, expected `direct` or `store`" },
        { app_json(R"("updateChannels": {"macos": "nightly"})"), Kind::InvalidJson, "updateChannels.macos: unknown variant `nightly`" },
        { app_json(R"("settingsDestination": {"kind": "ControlAppPage", "appId": "a", "page": "p"})"), Kind::InvalidJson, "unknown variant `ControlAppPage`" },

        { R"({"productName": "", "productVersion": "1.0.0"})", Kind::InvalidConfig, "productName is mandatory and cannot be empty" },
        { R"({"productName": "P", "productVersion": ""})", Kind::InvalidConfig, "productVersion is mandatory and cannot be empty" },
        { R"({"productName": "P", "productVersion": "1.0"})", Kind::InvalidConfig, "productVersion must be a semantic version (major.minor.patch)" },
        { R"({"productName": "P", "productVersion": "01.0.0"})", Kind::InvalidConfig, "productVersion must be a semantic version (major.minor.patch)" },
        { R"({"productName": "P", "productVersion": "1.0.0-"})", Kind::InvalidConfig, "productVersion must be a semantic version (major.minor.patch)" },
        { app_json(R"("homeAppId": "home")"), Kind::InvalidConfig, "homeAppId and homeAppVersion must either both be set or both be omitted" },
        { app_json(R"("homeAppVersion": "1.0.0")"), Kind::InvalidConfig, "homeAppId and homeAppVersion must either both be set or both be omitted" },
        { app_json(R"("homeAppId": "home", "homeAppVersion": "v1")"), Kind::InvalidConfig, "homeAppVersion must be a semantic version (major.minor.patch)" },
        { app_json(R"("settingsDestination": {"kind": "nativeAction", "actionId": "  "})"), Kind::InvalidConfig, "settingsDestination.actionId must not be empty" },
        { app_json(R"("settingsDestination": {"kind": "browserControlPage", "route": "/s", "query": {"k": [1]}})"), Kind::InvalidConfig, "settingsDestination query value for 'k' must be a string, number, boolean, or null" },
        { app_json(panels(R"({"id": "", "label": "A", "icon": "i", "content": {"appId": "x"}})")), Kind::InvalidConfig, "panels.items[].id cannot be empty" },
        { app_json(panels(R"({"id": "a", "label": "", "icon": "i", "content": {"appId": "x"}})")), Kind::InvalidConfig, "panel 'a' label cannot be empty" },
        { app_json(panels(R"({"id": "a", "label": "A", "icon": "i", "content": {"kind": "nyapp"}})")), Kind::InvalidConfig, "panel 'a' content.appId cannot be empty" },
        { app_json(panels(panel_a + "," + R"({"id": "a", "label": "B", "icon": "i", "position": "right", "content": {"appId": "y"}})")), Kind::InvalidConfig, "duplicate panel id 'a'" },
        { app_json(panels(panel_a + "," + R"({"id": "b", "label": "B", "icon": "i", "position": "left", "content": {"appId": "y"}})")), Kind::InvalidConfig, "only one panel is supported at position 'left'" },
        { app_json(panels(panel_a + "," + R"({"id": "b", "label": "B", "icon": "i", "content": {"appId": "x"}})")), Kind::InvalidConfig, "panel appId 'x' must be unique" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.json);
        auto config = read_app_config(c.json, std::nullopt);
        // Stops the test if a broken text is accepted, because the lines below read the error,
        // which a successful result does not have.
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().kind, c.kind);
        // Rule messages are compared whole, so changing their wording, or which rule is checked
        // first, shows up here.
        if (c.kind == Kind::InvalidConfig) {
            EXPECT_EQ(config.error().text(), "invalid app config: " + c.message);
        } else {
            auto const text = config.error().text();
            EXPECT_TRUE(text.starts_with(JSON_PREFIX)) << text;
            // The expected part may stand anywhere after the prefix, which leaves room for a path
            // or position around it. An empty expected message matches whatever the text says, as
            // for the empty file.
            EXPECT_NE(text.find(c.message), std::string::npos) << text;
        }
    }
}

// Separates members that have a default value, such as env and the cache size, from those that
// stay unset when the file leaves them out.
TEST(AppConfigReader, TheSmallestFileTakesEveryDefault)
{
    auto config = read_app_config(app_json(), std::nullopt);
    // The text after << is evaluated only when the check fails, so error() is not touched on a
    // good result.
    ASSERT_TRUE(config) << config.error().text();
    EXPECT_EQ(config->env, AppEnv::Prod);
    // The default is in force although the file has no storage record; the optional storage stays
    // empty rather than being filled with defaults.
    EXPECT_EQ(config->cache_max_size_mb, 2048u);
    EXPECT_TRUE(config->browser.bookmarks);
    EXPECT_FALSE(config->storage);
    EXPECT_FALSE(config->theme);
    EXPECT_FALSE(config->panels);
    EXPECT_FALSE(config->capabilities);
    EXPECT_TRUE(config->product_names.empty());
    EXPECT_FALSE(config->update_check_interval_secs);
}

// The settings query is free-form data, so it follows the last-value rule, while records with
// fixed fields refuse a repeated key.
TEST(AppConfigReader, ARepeatedKeyOfTheSettingsQueryKeepsItsLastValue)
{
    auto config = read_app_config(app_json(R"("settingsDestination": {"kind": "controlAppPage", "appId": "a", "page": "p",
        "query": {"tab": "one", "x": 1, "tab": "two"}})"), std::nullopt);
    ASSERT_TRUE(config) << config.error().text();
    ASSERT_TRUE(config->settings_destination);
    auto const* page = std::get_if<SettingsDestination::ControlAppPage>(&config->settings_destination->value);
    ASSERT_TRUE(page);
    ASSERT_TRUE(page->query);
    // Three members were written, but "tab" came twice, which leaves "tab" and "x".
    EXPECT_EQ(page->query->size(), 2u);
    EXPECT_EQ(page->query->at("tab").get(), velmora::json::Value("two"));

    // A record's repeated key is still refused, the destination's own included.
    for (auto const& text : { app_json(R"("settingsDestination": {"kind": "controlAppPage", "appId": "a", "appId": "b", "page": "p"})"),
             app_json(R"("productName": "Again")") }) {
        // The first text repeats appId inside the destination; the second repeats the productName
        // that app_json() has already written.
        auto refused = read_app_config(text, std::nullopt);
        ASSERT_FALSE(refused);
        EXPECT_NE(refused.error().text().find("duplicate field"), std::string::npos) << refused.error().text();
    }
}

// The counterpart to the refusals: forms that look unusual but must keep loading.
TEST(AppConfigReader, AcceptsWhatTheRulesAllow)
{
    struct Case {
        std::string json;
        std::string_view what;
    };
    // Null is accepted for these whole optional records, whereas the refusals above include null
    // for cacheMaxSizeMB, hostsByEnv and panels.items. The two terminals have no appId, so the
    // rules on empty and repeated app ids must not apply to them; they still use different edges,
    // left and top. Unknown keys pass at the top level and in storage and browser, though theme
    // and capabilities refuse them.
    Case const cases[] = {
        { R"({"productName": "P", "productVersion": "1.0.0-beta.1+build.7"})", "pre-release and build parts" },
        { app_json(R"("homeAppId": "home", "homeAppVersion": "2.3.4")"), "both home fields" },
        { app_json(R"("unknownTopLevel": {"x": 1}, "storage": {"bogus": 1}, "browser": {"tabs": 3})"), "unknown keys in open records" },
        { app_json(R"("capabilities": null, "theme": null, "settingsDestination": null, "panels": null)"), "null optional records" },
        { app_json(R"("panels": {"items": [{"id": "t1", "label": "T", "icon": "i", "position": "left", "content": {"kind": "terminal"}},
                                        {"id": "t2", "label": "T", "icon": "i", "position": "top", "content": {"kind": "terminal"}}]})"),
            "two terminals without app ids" },
        { app_json(R"("appLinks": [["a.example"]])"), "app links in array form" },
        { app_json(R"("updateChannel": {"store": null})"), "channel in one-key object form" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto config = read_app_config(c.json, std::nullopt);
        // A failure here does not end the loop, so the remaining forms are still tried.
        EXPECT_TRUE(config) << config.error().text();
    }
}

// Follows the theme through two reductions: an appearance without colours is dropped, and then a
// theme with nothing left in it.
TEST(AppConfigReader, ReadsColoursAndDropsAThemeThatSaysNothing)
{
    auto config = read_app_config(app_json(R"("theme": {"light": {"accentColor": "#1a2B3c", "foregroundColor": null}, "dark": {}})"), std::nullopt);
    ASSERT_TRUE(config) << config.error().text();
    ASSERT_TRUE(config->theme);
    ASSERT_TRUE(config->theme->light);
    // Hex digits may come in either case: "#1a2B3c" reads as 0x1A2B3C, and color_text writes it
    // back in capitals.
    EXPECT_EQ(config->theme->light->accent_color, 0x1A2B3Cu);
    // An explicit null colour reads the same as a colour left out.
    EXPECT_FALSE(config->theme->light->foreground_color);
    // The file does have a "dark" record, but it is empty, so it counts as absent.
    EXPECT_FALSE(config->theme->dark);
    EXPECT_EQ(color_text(*config->theme->light->accent_color), "#1A2B3C");
    // Small values are padded to six digits; unpadded, 0x00000A would be written "#A", which the
    // reader refuses.
    EXPECT_EQ(color_text(0x00000A), "#00000A");

    // An empty light record and "auto" add nothing to the defaults, so the result is the same as
    // without a theme.
    auto silent = read_app_config(app_json(R"("theme": {"light": {}, "defaultAppearance": "auto"})"), std::nullopt);
    ASSERT_TRUE(silent) << silent.error().text();
    EXPECT_FALSE(silent->theme);
}

TEST(AppConfigReader, ReadsNestedRecordsAndDefaults)
{
    // Several nested records are given in part, so the checks below can tell given values from
    // filled-in ones in the same record.
    auto config = read_app_config(app_json(R"(
        "capabilities": {"browser": true, "mediaCapture": {"microphone": true}},
        "storage": {"dataMaxSizeMB": 1},
        "appLinks": {"hosts": ["a"], "hostsByEnv": {"dev": ["b"]}},
        "velmoraServers": {"dev": " https://dev.example ", "prod": "  "},
        "panels": {"items": [{"id": "p", "label": "P", "icon": "i", "content": {"appId": "x", "query": null}}]},
        "productNames": {"zh": "B", "ZH-tw": "A"})"),
        std::nullopt);
    ASSERT_TRUE(config) << config.error().text();
    ASSERT_TRUE(config->capabilities);
    EXPECT_TRUE(config->capabilities->browser);
    EXPECT_TRUE(config->capabilities->media_capture.microphone);
    EXPECT_FALSE(config->capabilities->media_capture.visual);
    ASSERT_TRUE(config->storage);
    EXPECT_EQ(config->storage->data_max_size_mb, 1u);
    // Setting one size in the storage record leaves its other sizes at their defaults.
    EXPECT_EQ(config->storage->cache_max_size_mb, 2048u);
    ASSERT_TRUE(config->app_links);
    EXPECT_EQ(config->app_links->hosts, std::vector<std::string> { "a" });
    EXPECT_EQ(config->app_links->hosts_by_env.dev, std::vector<std::string> { "b" });
    // Only dev was listed. The missing prod list stays unset, which is distinct from an empty
    // list.
    EXPECT_FALSE(config->app_links->hosts_by_env.prod);
    // Server texts are read without the blanks around them, and a text of blanks alone, as for
    // prod, counts as not set.
    EXPECT_EQ(config->velmora_servers.get(AppEnv::Dev), "https://dev.example");
    EXPECT_EQ(config->velmora_servers.get(AppEnv::Prod), std::nullopt);
    ASSERT_TRUE(config->panels);
    // The panel names no position, so it goes to the right edge. That default matters to the rule
    // of one panel per position.
    EXPECT_EQ(config->panels->items.at(0).position, PanelPosition::Right);
    EXPECT_FALSE(config->panels->items.at(0).content.query);
    // Keys are kept as separate entries as written; their letter case is dealt with at lookup, not
    // here.
    EXPECT_EQ(config->product_names.size(), 2u);
}

TEST(AppearancePreference, ParsesTheThreeWordsOnly)
{
    EXPECT_EQ(appearance_preference_from_str("dark"), AppearancePreference::Dark);
    EXPECT_EQ(appearance_preference_from_str("auto"), AppearancePreference::Auto);
    // Wrong in two ways, the capital and the trailing blank: the word is neither folded nor
    // trimmed. The message quotes it in full, so the blank can be seen.
    auto bad = appearance_preference_from_str("Dark ");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "appearance: expected auto, light, or dark; received 'Dark '");
    EXPECT_EQ(appearance_preference_from_json(velmora::json::Value("light")), AppearancePreference::Light);
    // A JSON value that is not a string is refused instead of being converted.
    EXPECT_FALSE(appearance_preference_from_json(velmora::json::Value(1)));
}

namespace {

// Nine surfaces of which three are usable: chat, term and plain. The others each lack one thing:
// main has another role, noapp has no appId, nokind has an unsupported kind, noedge has an unknown
// edge, nocontent has no content, and one id is blank. The activators hold two entries for term
// and one that is not an object, which must be passed over. Blanks around several values check the
// trimming.
std::string const UI_JSON = R"({
    "activators": [
        {"label": " Chat ", "icon": "chat.svg", "action": {"surface": " chat "}},
        {"label": "ignored", "action": {"surface": "term"}},
        {"label": "", "icon": "t.svg", "action": {"surface": "term"}},
        "not an object"
    ],
    "surfaces": [
        {"id": " chat ", "role": "aside", "edge": " left ", "content": {"kind": "nyapp", "appId": " com.chat ", "page": " home ", "path": " ", "query": {"a": 1}}},
        {"id": "term", "role": "aside", "edge": "bottom", "content": {"kind": " native ", "name": "terminal"}},
        {"id": "main", "role": "main", "edge": "right", "content": {"kind": "nyapp", "appId": "m"}},
        {"id": "noapp", "role": "aside", "edge": "right", "content": {"kind": "nyapp"}},
        {"id": "nokind", "role": "aside", "edge": "right", "content": {"kind": "web"}},
        {"id": "noedge", "role": "aside", "edge": "middle", "content": {"kind": "nyapp", "appId": "e"}},
        {"id": "nocontent", "role": "aside", "edge": "top"},
        {"id": "  ", "role": "aside", "edge": "top", "content": {"kind": "nyapp", "appId": "e"}},
        {"id": "plain", "role": "aside", "edge": "top", "content": {"kind": "nyapp", "appId": "p"}}
    ]
})";

}

// Surfaces decide which panels exist and in what order; activators contribute only the label and
// icon, matched by surface id.
TEST(UiJsonPanels, DeriveOnePanelPerUsableAsideSurface)
{
    auto panels = panels_from_ui_json(UI_JSON);
    ASSERT_EQ(panels.size(), 3u);

    // The surface and the activator both write " chat " with blanks, so the two ids match after
    // trimming.
    EXPECT_EQ(panels[0].id, "chat");
    EXPECT_EQ(panels[0].label, "Chat");
    EXPECT_EQ(panels[0].icon, "chat.svg");
    EXPECT_EQ(panels[0].position, PanelPosition::Left);
    EXPECT_EQ(panels[0].content.kind, PanelContentKind::Nyapp);
    EXPECT_EQ(panels[0].content.app_id, "com.chat");
    EXPECT_EQ(panels[0].content.page, "home");
    // The path was a single blank, which reads as nothing rather than as an empty path.
    EXPECT_FALSE(panels[0].content.path);
    ASSERT_TRUE(panels[0].content.query);
    EXPECT_EQ(panels[0].content.query->get(), velmora::json::Value::parse(R"({"a": 1})"));

    // The later activator for a surface replaces the earlier; a blank label falls back.
    EXPECT_EQ(panels[1].id, "term");
    EXPECT_EQ(panels[1].label, "term");
    EXPECT_EQ(panels[1].icon, "t.svg");
    // A native surface named "terminal" becomes a terminal panel, even with blanks around its
    // kind, and needs no app id.
    EXPECT_EQ(panels[1].content.kind, PanelContentKind::Terminal);
    EXPECT_EQ(panels[1].content.app_id, "");

    // No activator refers to this surface, so its label falls back to the appId "p", not to the id
    // "plain", and its icon stays empty.
    EXPECT_EQ(panels[2].label, "p");
    EXPECT_EQ(panels[2].icon, "");

    // Empty text, cut-off JSON, a wrong top-level type, surfaces of the wrong type and missing
    // surfaces all give an empty list, not an error.
    for (std::string_view broken : { "", "{", "[]", R"({"surfaces": {}})", R"({"activators": []})" })
        EXPECT_TRUE(panels_from_ui_json(broken).empty()) << broken;
}

TEST(UiJsonPanels, MergeAfterTheConfiguredPanels)
{
    // With no panels in app.json, the derived ones alone are enough to create the panels record.
    auto alone = read_app_config(app_json(), UI_JSON);
    ASSERT_TRUE(alone) << alone.error().text();
    ASSERT_TRUE(alone->panels);
    EXPECT_EQ(alone->panels->items.size(), 3u);

    // An unreadable user-interface text costs the derived panels, not the configuration; the
    // record then stays unset instead of being present but empty.
    auto none = read_app_config(app_json(), std::string_view("not json"));
    ASSERT_TRUE(none) << none.error().text();
    EXPECT_FALSE(none->panels);

    // A configured panel with a derived panel's id keeps its place and its values.
    auto merged = read_app_config(app_json(R"("panels": {"items": [{"id": "chat", "label": "Mine", "icon": "m", "position": "right", "content": {"appId": "mine"}}]})"),
        std::string_view(R"({"surfaces": [{"id": "chat", "role": "aside", "edge": "left", "content": {"kind": "nyapp", "appId": "c"}},
                                          {"id": "term", "role": "aside", "edge": "bottom", "content": {"kind": "native", "name": "terminal"}}]})"));
    ASSERT_TRUE(merged) << merged.error().text();
    // The derived chat panel is dropped because its id is taken, so one configured and one derived
    // panel remain, in that order.
    ASSERT_EQ(merged->panels->items.size(), 2u);
    EXPECT_EQ(merged->panels->items[0].label, "Mine");
    EXPECT_EQ(merged->panels->items[1].id, "term");
}

// Derived panels are not validated as configured ones are: a second panel on an occupied edge
// or an app shown in two panels is kept as the declared user interface lays it out, and the
// configuration still loads.
TEST(UiJsonPanels, DerivedPanelsAreKeptAsDeclared)
{
    // left2 shares the left edge with the configured panel, again repeats its appId, and right1
    // and right2 share an edge between themselves. Their ids differ, so the merge has no reason to
    // drop one.
    auto config = read_app_config(app_json(R"("panels": {"items": [{"id": "mine", "label": "Mine", "icon": "m", "position": "left", "content": {"appId": "mine"}}]})"),
        std::string_view(R"({"surfaces": [
            {"id": "left2", "role": "aside", "edge": "left", "content": {"kind": "nyapp", "appId": "other"}},
            {"id": "again", "role": "aside", "edge": "top", "content": {"kind": "nyapp", "appId": "mine"}},
            {"id": "right1", "role": "aside", "edge": "right", "content": {"kind": "nyapp", "appId": "r"}},
            {"id": "right2", "role": "aside", "edge": "right", "content": {"kind": "nyapp", "appId": "r2"}}]})"));
    ASSERT_TRUE(config) << config.error().text();
    std::vector<std::string> ids;
    for (auto const& item : config->panels->items)
        ids.push_back(item.id);
    // The configured panel comes first, and the derived ones follow in the order of their
    // surfaces.
    EXPECT_EQ(ids, (std::vector<std::string> { "mine", "left2", "again", "right1", "right2" }));

    // The same two panels written in app.json itself are refused.
    EXPECT_FALSE(read_app_config(app_json(R"("panels": {"items": [
        {"id": "a", "label": "A", "icon": "a", "position": "right", "content": {"appId": "r"}},
        {"id": "b", "label": "B", "icon": "b", "position": "right", "content": {"appId": "r2"}}]})"),
        std::string_view("")));
}

TEST(AppConfigLoader, ReadsThroughTheAssetReaderAndNeverFailsLoudly)
{
    // Only app.json is present, so a request for another asset gets the "not found" error, and the
    // first load must succeed regardless. The transparent comparison lets find() take a
    // string_view without building a string.
    std::map<std::string, std::string, std::less<>> assets { { "app.json", app_json() } };
    // The map is captured by reference, so the changes made to it below reach the loader through
    // this same reader.
    AssetReader reader = [&](std::string_view name) -> std::expected<std::string, std::string> {
        if (auto found = assets.find(name); found != assets.end())
            return found->second;
        return std::unexpected(std::string("asset not found"));
    };
    auto loaded = load_app_config(reader);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->product_name, "Brevon");

    // Three failures follow: JSON that is cut off, bytes that are not UTF-8, and a missing asset.
    // Each gives an empty result, so the caller learns that there is no configuration but not why.
    assets["app.json"] = "{";
    EXPECT_FALSE(load_app_config(reader));
    assets["app.json"] = "\xff";
    EXPECT_FALSE(load_app_config(reader));
    assets.clear();
    EXPECT_FALSE(load_app_config(reader));
}

// An unknown top-level key is read past, as the file's readers on older versions must, but named
// for the author, with the key meant when it is a near miss.
TEST(AppConfigReader, NamesAnIgnoredKeyAndTheOneItMayHaveMeant)
{
    // The first key lacks one letter, the second differs only in case, and the third resembles no
    // known key, so just the first two bring a suggestion.
    auto config = read_app_config(
        app_json(R"("velmoraServr": "https://cloud.example", "ENV": "dev", "somethingElse": 1)"), std::nullopt);
    ASSERT_TRUE(config) << config.error().text();
    // The suggestion is only a hint: the value under the misspelt key is not taken over.
    EXPECT_EQ(config->velmora_server, std::nullopt);
    // The messages follow the order of the file; sorted by byte, ENV would have come first.
    EXPECT_EQ(config->ignored_keys, (std::vector<std::string> {
                                        "unknown key `velmoraServr` is ignored; did you mean `velmoraServer`?",
                                        "unknown key `ENV` is ignored; did you mean `env`?",
                                        "unknown key `somethingElse` is ignored",
                                    }));
    auto clean = read_app_config(app_json(), std::nullopt);
    ASSERT_TRUE(clean);
    EXPECT_TRUE(clean->ignored_keys.empty());
}

// Installing a configuration twice succeeds only when the two are equal, so equality must not
// depend on how the file was laid out.
TEST(AppConfig, EqualityIsFieldByField)
{
    // The first two texts differ only in the order of their names, which the map does away with;
    // the third lacks the entry "b" and must compare unequal.
    auto a = read_app_config(app_json(R"("productNames": {"a": "1", "b": "2"})"), std::nullopt);
    auto b = read_app_config(app_json(R"("productNames": {"b": "2", "a": "1"})"), std::nullopt);
    auto c = read_app_config(app_json(R"("productNames": {"a": "1"})"), std::nullopt);
    ASSERT_TRUE(a);
    ASSERT_TRUE(b);
    ASSERT_TRUE(c);
    EXPECT_EQ(*a, *b);
    EXPECT_NE(*a, *c);
}
