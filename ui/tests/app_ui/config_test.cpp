#include <velmora/ui/app_ui/config.h>
#include <velmora/ui/app_ui/validation.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>

using namespace velmora::ui::app_ui;

namespace {

// Used where a bundle needs a ui.json that decodes; its single surface is also the initial one.
constexpr std::string_view MINIMAL_UI = R"({"launch":{"initialSurface":"home"},"surfaces":[
    {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}}],"activators":[]})";

TEST(AppConfigDecoding, ReadsTheListedKeysAndIgnoresTheRest)
{
    // The unlisted "env" and the extra "route" must not cause an error, and an empty actionId is
    // kept as an empty string. Capabilities without a terminal entry leave the terminal off.
    auto config = decode_app_config(R"({"productName":"Brevon","env":"prod","homeAppId":"app.home",
        "cacheMaxSizeMB":512,"capabilities":{},"theme":{"dark":{"accentColor":"#112233"}},
        "settingsDestination":{"kind":"nativeAction","actionId":"","route":"ignored"}})");
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->product_name, "Brevon");
    EXPECT_EQ(config->home_app_id, "app.home");
    EXPECT_EQ(config->cache_max_size_mb, 512);
    EXPECT_FALSE(config->terminal_enabled());
    ASSERT_TRUE(config->theme);
    EXPECT_FALSE(config->theme->light);
    EXPECT_EQ(config->theme->dark->accent_color, "#112233");
    EXPECT_EQ(config->settings_destination, NyAppGeneratedSettingsDestination(NativeAction { "" }));
    EXPECT_FALSE(config->product_version);

    // An empty product name is accepted, and a null version reads the same as an absent one; the
    // comparison covers all the other fields as well.
    auto only_name = decode_app_config(R"({"productName":"","productVersion":null})");
    ASSERT_TRUE(only_name);
    EXPECT_EQ(*only_name, NyAppGeneratedAppConfig { .product_name = "" });
}

TEST(AppConfigDecoding, RefusesMissingAndMistypedValues)
{
    // The cases cover a missing or null required name, values of the wrong type at several depths,
    // and settings destinations with a missing kind, a kind in the wrong case or no page. The last
    // is no JSON at all.
    for (auto const* text : {
             R"({})",
             R"({"productName":null})",
             R"({"productName":3})",
             R"({"productName":"B","cacheMaxSizeMB":"512"})",
             R"({"productName":"B","capabilities":{"terminal":1}})",
             R"({"productName":"B","theme":{"light":{"accentColor":3}}})",
             R"({"productName":"B","settingsDestination":{"appId":"a","page":"p"}})",
             R"({"productName":"B","settingsDestination":{"kind":"ControlAppPage","appId":"a","page":"p"}})",
             R"({"productName":"B","settingsDestination":{"kind":"controlAppPage","appId":"a"}})",
             R"(not json)",
         })
        EXPECT_FALSE(decode_app_config(text)) << text;
}

TEST(AppConfigDecoding, SettingsDestinationsCarryTheirQueries)
{
    auto config = decode_app_config(R"({"productName":"B","settingsDestination":)"
                                    R"({"kind":"controlAppPage","appId":"a","page":"settings","query":{"n":null,"list":[1],"o":{"x":1}}}})");
    ASSERT_TRUE(config) << config.error();
    ASSERT_TRUE(config->settings_destination);
    auto const& control = std::get<ControlAppPage>(*config->settings_destination);
    ASSERT_TRUE(control.query);
    // Query values are kept as JSON text whatever their type, so null becomes the text "null"
    // instead of vanishing as an absent optional would.
    EXPECT_EQ(control.query->at("n").text(), "null");
    EXPECT_EQ(control.query->at("list").text(), "[1]");
    EXPECT_EQ(control.query->at("o").text(), R"({"x":1})");
    EXPECT_FALSE(decode_app_config(R"({"productName":"B","settingsDestination":{"kind":"elsewhere"}})"));
}

TEST(UiDeclarationDecoding, DecodesTheDeclaration)
{
    auto config = decode_ui_config(R"({"launch":{"initialSurface":"home","openOnLaunch":false,"hideDockIcon":null},
        "surfaces":[{"id":"home","role":"main","content":{"kind":"nyapp","appId":"a","page":"index","query":{"k":"v"}},
                     "size":{"width":800,"height":0},"platforms":["Linux"],"future":true},
                    {"id":"term","role":"aside","edge":"bottom","attachTo":"home",
                     "content":{"kind":"native","name":"terminal","instanceKey":"t1"}}],
        "activators":[{"id":"t","kind":"titlebarItem","hostSurface":"home","icon":"icons/t.png",
                       "action":{"kind":"toggleSurface","surface":"term"}}]})");
    ASSERT_TRUE(config) << config.error();
    // An explicit false is kept, while null leaves the option unset, so the two stay
    // distinguishable.
    EXPECT_EQ(config->launch.open_on_launch, false);
    EXPECT_FALSE(config->launch.hide_dock_icon);
    ASSERT_EQ(config->surfaces.size(), 2u);
    auto const& home = config->surfaces[0];
    // A size with a zero height decodes, but it does not count as a usable size.
    EXPECT_FALSE(home.size->counts());
    EXPECT_TRUE(home.available_here());
    EXPECT_FALSE(home.content.is_native_terminal());
    EXPECT_TRUE(config->surfaces[1].content.is_native_terminal());
    EXPECT_EQ(config->surfaces[1].edge, NyAppUIConfig::Edge::Bottom);
    EXPECT_EQ(config->activators[0].kind, NyAppUIConfig::Activator::Kind::TitlebarItem);
    EXPECT_EQ(config->activators[0].action.kind, NyAppUIConfig::Action::Kind::ToggleSurface);

    // Empty lists are valid here, and "x" names no surface: decoding does not check references
    // between parts.
    auto bare = decode_ui_config(R"({"launch":{"initialSurface":"x"},"surfaces":[],"activators":[]})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->surfaces.empty());
}

TEST(UiDeclarationDecoding, RefusesWhatTheFormatForbids)
{
    // The head leaves the surfaces array open, and the loop closes it after one surface. The cases
    // include names in the wrong case, unknown kinds and edges, and a platforms string where a
    // list belongs.
    std::string const surface_head = R"({"launch":{"initialSurface":"a"},"activators":[],"surfaces":[)";
    for (std::string const surface : {
             R"({"id":"a","role":"main"})",
             R"({"id":"a","role":"Main","content":{"kind":"nyapp"}})",
             R"({"id":"a","role":"main","content":{"kind":"web"}})",
             R"({"id":"a","role":"main","content":{"kind":"native","name":"Terminal"}})",
             R"({"id":"a","role":"main","size":{"width":"10"},"content":{"kind":"url"}})",
             R"({"id":"a","role":"main","platforms":"linux","content":{"kind":"url"}})",
             R"({"id":null,"role":"main","content":{"kind":"url"}})",
             R"({"id":"a","role":"aside","edge":"middle","content":{"kind":"url"}})",
         })
        EXPECT_FALSE(decode_ui_config(surface_head + surface + "]}")) << surface;
    // In turn: no launch section, a launch without its initial surface, and an openSurface action
    // that names no surface.
    EXPECT_FALSE(decode_ui_config(R"({"surfaces":[],"activators":[]})"));
    EXPECT_FALSE(decode_ui_config(R"({"launch":{},"surfaces":[],"activators":[]})"));
    EXPECT_FALSE(decode_ui_config(R"({"launch":{"initialSurface":"a"},"surfaces":[],"activators":[
        {"id":"x","kind":"menuBarItem","action":{"kind":"openSurface"}}]})"));
}

// A query is kept as JSON text: the declaration is read within the strict reader's nesting
// limit, so a hostile file is refused instead of being written back level by level.
TEST(UiDeclarationDecoding, RefusesContentNestedPastTheLimit)
{
    // Builds depth opening brackets followed by as many closing ones, so 3 gives [[[]]]. The
    // surrounding objects and list add five more levels.
    auto const with_query = [](std::size_t depth) {
        return R"({"launch":{"initialSurface":"home"},"surfaces":[{"id":"home","role":"main","content":{"kind":"nyapp",)"
               R"("appId":"app.home","page":"index","query":{"deep":)"
            + std::string(depth, '[') + std::string(depth, ']') + "}}}],\"activators\":[]}";
    };
    auto kept = decode_ui_config(with_query(100));
    ASSERT_TRUE(kept) << kept.error();
    ASSERT_TRUE(kept->surfaces.front().content.query);
    EXPECT_EQ(kept->surfaces.front().content.query->at("deep").text(), std::string(100, '[') + std::string(100, ']'));

    auto refused = decode_ui_config(with_query(200'000));
    ASSERT_FALSE(refused);
    // The depth limit is reported with the general message for invalid JSON, not one of its own.
    EXPECT_EQ(refused.error(), "the text is not valid JSON");
}

TEST(UiDeclarationPlatforms, KeepsSurfacesNamedForThisPlatform)
{
    auto with = [](std::optional<std::vector<std::string>> platforms) {
        NyAppUIConfig::Surface surface;
        surface.platforms = std::move(platforms);
        return surface.available_here();
    };
    // No list and an empty list both mean no restriction. Otherwise one matching name is enough,
    // whatever its case, but the whole name must match, so "linux-x" does not.
    EXPECT_TRUE(with(std::nullopt));
    EXPECT_TRUE(with(std::vector<std::string> {}));
    EXPECT_TRUE(with(std::vector<std::string> { "LINUX" }));
    EXPECT_TRUE(with(std::vector<std::string> { "ios", "Linux" }));
    EXPECT_FALSE(with(std::vector<std::string> { "macos" }));
    EXPECT_FALSE(with(std::vector<std::string> { "linux-x" }));
}

TEST(BundleLoading, FindsBothFilesAndNamesWhatIsMissing)
{
    velmora::testing::TempDir bundle;
    // With both files absent, app.json is the one named; adding only ui.json does not change that,
    // which fixes the order of the checks.
    EXPECT_EQ(load_from_bundle(bundle.path()).error().message, "Missing required bundle resource: app.json");
    bundle.write("ui.json", MINIMAL_UI);
    EXPECT_EQ(load_from_bundle(bundle.path()).error().message, "Missing required bundle resource: app.json");
    std::filesystem::remove(bundle / "ui.json");
    bundle.write("app.json", R"({"productName":"Brevon"})");
    EXPECT_EQ(load_from_bundle(bundle.path()).error().message, "Missing required bundle resource: ui.json");

    // A file named for another platform is not this platform's declaration.
    bundle.write("macos-ui.json", "{}");
    bundle.write("ui.json", MINIMAL_UI);
    auto loaded = load_from_bundle(bundle.path());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->ui_url, bundle / "ui.json");
    EXPECT_EQ(loaded->app_url, bundle / "app.json");
    EXPECT_EQ(loaded->ui.surfaces.at(0).id, "home");
}

TEST(BundleLoading, ReportsTheFirstFileThatDoesNotDecode)
{
    velmora::testing::TempDir bundle;
    // Both files are bad here, and the error names productName, so app.json is decoded first. Only
    // the start of the message is compared, which leaves the decoder free to word the detail.
    bundle.write("app.json", R"({"productVersion":"1"})");
    bundle.write("ui.json", "broken");
    auto failed = load_from_bundle(bundle.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        "Invalid app UI config: failed to decode generated bundle config: productName"))
        << failed.error().message;

    // With app.json mended, the error moves on to ui.json and gives the full path of the missing
    // key.
    bundle.write("app.json", R"({"productName":"Brevon"})");
    bundle.write("ui.json", R"({"launch":{},"surfaces":[],"activators":[]})");
    failed = load_from_bundle(bundle.path());
    ASSERT_FALSE(failed);
    EXPECT_TRUE(failed.error().message.starts_with(
        "Invalid app UI config: failed to decode generated bundle config: launch.initialSurface"))
        << failed.error().message;

    // "app.json" as a folder exists, and then cannot be read.
    std::filesystem::remove(bundle / "app.json");
    std::filesystem::create_directory(bundle / "app.json");
    failed = load_from_bundle(bundle.path());
    ASSERT_FALSE(failed);
    EXPECT_FALSE(failed.error().message.starts_with("Missing")) << failed.error().message;
}

TEST(BundleLoading, ResolvesResourcesBesideTheDeclaration)
{
    velmora::testing::TempDir bundle;
    bundle.write("icons/tray.png", "png");
    std::filesystem::create_directories(bundle / "folder");
    // The base is the path of the declaration file, not its folder, and the file itself need not
    // exist for this.
    auto const base = bundle / "ui.json";
    EXPECT_EQ(resolve_relative_resource("icons/tray.png", base), bundle / "icons/tray.png");
    // An empty name, a folder and a missing file all give no result; only an existing file
    // resolves.
    EXPECT_FALSE(resolve_relative_resource("", base));
    EXPECT_FALSE(resolve_relative_resource("folder", base));
    EXPECT_FALSE(resolve_relative_resource("icons/none.png", base));
}

TEST(NyAppPathResolution, AsksTheCoreOnlyForPagesAndQueries)
{
    struct Call {
        std::string app, page;
        velmora::bridge::PageQuery query;
    };
    std::vector<Call> calls;
    // The resolver captures this by reference, so assigning a new answer later changes what the
    // same resolver returns.
    std::expected<std::string, std::string> answer = "pages/index?k=v";
    PageTargetResolver resolve = [&](std::string_view app, std::string_view page, velmora::bridge::PageQuery const& query) {
        calls.push_back({ std::string(app), std::string(page), query });
        return answer;
    };
    using Content = NyAppUIConfig::Content;
    // Without page or query the given path is used as it stands, or an empty one if there is none.
    // Content of another kind gives an empty path even when it has a page.
    EXPECT_EQ(resolved_nyapp_path(Content { .kind = Content::Kind::NyApp, .path = "pages/x" }, resolve), "pages/x");
    EXPECT_EQ(resolved_nyapp_path(Content { .kind = Content::Kind::NyApp }, resolve), "");
    EXPECT_EQ(resolved_nyapp_path(Content { .kind = Content::Kind::Url, .page = "p", .url = "https://x" }, resolve), "");
    EXPECT_TRUE(calls.empty());

    // A missing and an empty appId are refused alike, and before the resolver is asked: the later
    // count of one call includes neither.
    EXPECT_EQ(resolved_nyapp_path(Content { .kind = Content::Kind::NyApp, .page = "p" }, resolve).error().message,
        "Invalid app UI config: nyapp content has no appId");
    EXPECT_EQ(
        resolved_nyapp_path(Content { .kind = Content::Kind::NyApp, .app_id = "", .page = "p" }, resolve).error().message,
        "Invalid app UI config: nyapp content has no appId");

    // A query alone is enough to need the resolver; the absent page is then passed as an empty
    // string.
    Content queried { .kind = Content::Kind::NyApp, .app_id = "a",
        .query = JsonObject { { "k", NyAppJSONValue::string("v") } } };
    EXPECT_EQ(resolved_nyapp_path(queried, resolve), "pages/index?k=v");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].page, "");
    // The mini-app's values go to the core as it wrote them, unread.
    EXPECT_EQ(calls[0].query, (velmora::bridge::PageQuery { { "k", { R"("v")" } } }));

    // A resolver failure is wrapped with the app and page, and a placeholder stands in for the
    // page that was not given.
    answer = std::unexpected("nyapp not found: a");
    EXPECT_EQ(resolved_nyapp_path(queried, resolve).error().message,
        "Invalid app UI config: cannot resolve page <initial> for a: nyapp not found: a");
}

TEST(ProductDeclaration, TheShippedDeclarationLoadsAndValidates)
{
    auto loaded = load_from_bundle(std::filesystem::path(VELMORA_SOURCE_DIR) / "resources");
    ASSERT_TRUE(loaded) << loaded.error().message;
    auto validated = validate(loaded->ui);
    ASSERT_TRUE(validated) << validated.error().message;
    // Ties the two shipped files together: the root surface in ui.json must open the app that
    // app.json names as home.
    EXPECT_EQ(validated->root_surface.content.app_id, loaded->app.home_app_id);
}

}
