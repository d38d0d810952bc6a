/*
 * Checks how a shell configuration is written to JSON and read back, and the rule that gives a
 * hidden sidebar a home entry. Most reader checks start from the standard configuration, swap or
 * erase one key and look at whether the result holds a value, so a failure points at that key.
 * Reading is strict about missing keys and wrong types and ignores extra keys; an unknown sidebar
 * type is the lenient case and becomes hidden. Native sidebars live in a process-wide registry
 * under handles, so they do not survive the trip through JSON.
 */
#include <velmora/ui/shell/shell_configuration.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::shell;
using velmora::ui::nyapp::NyAppToolbarMode;
using velmora::ui::nyapp::NyAppTrafficLightPlacement;

namespace {

class Provider final : public NyAppSidebarProviding {
public:
    void* sidebar_view() override { return nullptr; }
};

NyAppSidebarMode declared(NyAppSidebarTree tree) { return { NyAppSidebarMode::Declarative { std::move(tree) } }; }
NyAppSidebarMode hidden() { return { NyAppSidebarMode::Hidden {} }; }

// Builds a new object for each caller, so a test may erase or overwrite keys without affecting the
// next one.
nlohmann::json standard_json()
{
    return nlohmann::json::parse(to_json(NyAppShellConfiguration::for_declared_user_interface()));
}

// The configuration's reader, on the standard configuration with one key replaced.
auto read_with(char const* key, nlohmann::json value)
{
    // The assignment would add a key that is not there yet, and the reader ignores unknown keys,
    // so a misspelt name would test nothing.
    auto json = standard_json();
    json[key] = std::move(value);
    return shell_configuration_from_json(json.dump());
}

}

TEST(ShellConfiguration, SidebarModesReadOnlyDeclaredAndHiddenAndEverythingElseIsHidden)
{
    // The tree has no "width", which is why the expected mode below carries std::nullopt in that
    // place.
    std::string const tree = R"({"sections":[],"minWidth":148,"maxWidth":400})";
    struct Case {
        std::string json;
        std::optional<NyAppSidebarMode> mode; // none: the decoding fails
    };
    // There are three outcomes. "declarative" needs a complete tree or the read fails; any other
    // string, even "Declarative" with a capital, gives hidden although a good tree stands beside
    // it; a type that is absent or not a string fails the read.
    Case const cases[] = {
        { R"({"type":"hidden"})", hidden() },
        { R"({"type":"declarative","tree":)" + tree + "}", declared({ {}, std::nullopt, 148, 400 }) },
        { R"({"type":"declarative"})", std::nullopt },
        { R"({"type":"declarative","tree":{"sections":[]}})", std::nullopt },
        { R"({"type":"__platformNative","tree":)" + tree + "}", hidden() },
        { R"({"type":"floating"})", hidden() },
        { R"({"type":"Declarative","tree":)" + tree + "}", hidden() },
        { R"({"tree":)" + tree + "}", std::nullopt },
        { R"({"type":3})", std::nullopt },
        { "[]", std::nullopt },
    };
    for (auto const& c : cases) {
        auto read = read_with("sidebar", nlohmann::json::parse(c.json));
        // Must stop the test on a mismatch, because the comparison below dereferences c.mode
        // whenever the read succeeded.
        ASSERT_EQ(read.has_value(), c.mode.has_value()) << c.json;
        if (read) {
            EXPECT_EQ(read->sidebar, *c.mode) << c.json;
        }
    }
}

TEST(ShellConfiguration, DeclaredTreesKeepEveryValueAndWriteOnlyPresentOptionals)
{
    NyAppSidebarTree const tree {
        { { "apps", "Apps", { { "t1", "Mail", "envelope", "app.mail", "/" }, { "t2", "Notes", std::nullopt, "app.notes", "pages/a" } }, true },
            { "more", std::nullopt, {}, false } },
        std::nullopt,
        500, // a minimum above the maximum is stored as it is
        120,
    };
    auto written = nlohmann::json::parse(to_json(tree));
    // Absent optionals are left out of the JSON altogether, not written as null.
    EXPECT_FALSE(written.contains("width"));
    EXPECT_FALSE(written["sections"][1].contains("label"));
    EXPECT_FALSE(written["sections"][0]["tabs"][1].contains("icon"));
    // The braces hold pairs that begin with a string, which nlohmann::json turns into an object
    // and not an array.
    auto const read_tree = [](nlohmann::json const& tree) {
        return read_with("sidebar", nlohmann::json { { "type", "declarative" }, { "tree", tree } });
    };
    EXPECT_EQ(read_tree(written)->sidebar, declared(tree));
    for (auto const& mode : { declared(tree), hidden() })
        EXPECT_EQ(read_with("sidebar", nlohmann::json::parse(to_json(mode)))->sidebar, mode);

    // A null label is absent; a section without "isCollapsed" or a tab without "path" fails the
    // whole tree.
    auto null_label = written;
    // The second section had no label to begin with, so null must give back exactly the original
    // tree.
    null_label["sections"][1]["label"] = nullptr;
    EXPECT_EQ(read_tree(null_label)->sidebar, declared(tree));
    auto no_collapse = written;
    no_collapse["sections"][1].erase("isCollapsed");
    EXPECT_FALSE(read_tree(no_collapse));
    auto no_path = written;
    no_path["sections"][0]["tabs"][0].erase("path");
    EXPECT_FALSE(read_tree(no_path));

    // An absent width is another tree than any present one.
    auto wide = tree;
    wide.width = 220;
    EXPECT_NE(declared(wide), declared(tree));
    EXPECT_EQ(read_tree(nlohmann::json::parse(to_json(wide)))->sidebar, declared(wide));
}

TEST(ShellConfiguration, ProvidersAreKeptUnderAFreshHandleEachTime)
{
    auto provider = std::make_shared<Provider>();
    auto first = NyAppSidebarHandle::register_provider(provider);
    auto second = NyAppSidebarHandle::register_provider(provider);
    // Once provider is reset, the registry holds the only strong references, so weak can be locked
    // only if registering took ownership.
    std::weak_ptr<Provider> weak = provider;
    provider.reset();
    EXPECT_NE(first, second);
    EXPECT_EQ(NyAppSidebarRegistry::shared().resolve(first), weak.lock());
    EXPECT_EQ(NyAppSidebarRegistry::shared().resolve(second), weak.lock());
    // Without this check, two null pointers would satisfy both comparisons above.
    EXPECT_NE(weak.lock(), nullptr);
    EXPECT_EQ(NyAppSidebarRegistry::shared().resolve({ "never-registered" }), nullptr);
    // Modes compare by handle, not by the view behind it: first and second resolve to the same
    // object, yet a and b differ.
    NyAppSidebarMode const a { NyAppSidebarMode::PlatformNative { first } };
    NyAppSidebarMode const b { NyAppSidebarMode::PlatformNative { second } };
    EXPECT_NE(a, b);
    EXPECT_EQ(a, (NyAppSidebarMode { NyAppSidebarMode::PlatformNative { first } }));
    // A provider cannot come back from a file.
    EXPECT_EQ(read_with("sidebar", nlohmann::json::parse(to_json(a)))->sidebar, hidden());
}

TEST(ShellConfiguration, ChromeColoursAndPanelLayoutNeedEveryKeyAndIgnoreOthers)
{
    auto const json = [](char const* text) { return nlohmann::json::parse(text); };
    // "contentPadding" is missing here and the read fails; the next line has it, plus an unknown
    // "x" that is ignored.
    EXPECT_FALSE(read_with("chrome", json(R"({"cornerRadius":12,"hasShadow":false})")));
    EXPECT_EQ(read_with("chrome", json(R"({"cornerRadius":12,"hasShadow":false,"contentPadding":4,"x":1})"))->chrome,
        (NyAppChromeStyle { 12, false, 4 }));
    EXPECT_EQ(read_with("sidebarBackground", json(R"({"r":1,"g":0.5,"b":0,"a":1,"name":"x"})"))->sidebar_background,
        (NyAppColor { 1, 0.5, 0, 1 }));
    // The string "0" is not converted to a number, so one wrongly typed channel fails the whole
    // colour.
    EXPECT_FALSE(read_with("sidebarBackground", json(R"({"r":1,"g":0.5,"b":"0","a":1})")));
    // A channel above 1 comes back as 1.5; it is not clamped to the range 0 to 1.
    EXPECT_EQ(read_with("toolbarBackground", json(to_json(NyAppColor { 1.5, 0, 0, 1 }).c_str()))->toolbar_background.r, 1.5);
    // Both sides are parsed before comparing, so key order and spacing do not matter, and 1 equals
    // 1.0.
    EXPECT_EQ(nlohmann::json::parse(to_json(NyAppColor::SIDEBAR_BACKGROUND)),
        nlohmann::json::parse(R"({"r":0.95,"g":0.95,"b":0.95,"a":1})"));
    EXPECT_EQ(read_with("panelLayout", json(R"({"width":400,"height":500,"floatsAboveMain":false})"))->panel_layout,
        (NyAppFloatingPanelLayout { 400, 500, false }));
    EXPECT_FALSE(read_with("panelLayout", json(R"({"width":400,"height":500})")));
    EXPECT_EQ(nlohmann::json::parse(to_json(NyAppFloatingPanelLayout::DEFAULT)),
        nlohmann::json::parse(R"({"width":360,"height":600,"floatsAboveMain":true})"));
    EXPECT_NE((NyAppFloatingPanelLayout { 360, 600, true }), (NyAppFloatingPanelLayout { 360, 600, false }));

    // Both zeros are one value, in equality and in hashing.
    NyAppChromeStyle const plus { 10, true, 0.0 };
    // -0.0 == 0.0 holds although their bits differ, so a hash taken from the raw bits would give
    // equal values different hashes and break lookups in unordered containers.
    NyAppChromeStyle const minus { 10, true, -0.0 };
    EXPECT_EQ(plus, minus);
    EXPECT_EQ(hash_value(plus), hash_value(minus));
    EXPECT_EQ(hash_value(NyAppColor { -0.0, 0, 0, 1 }), hash_value(NyAppColor::BLACK));
}

TEST(ShellConfiguration, AConfigurationNeedsAllSevenKeysAndAKnownWindowButtonPlacement)
{
    auto const standard = NyAppShellConfiguration::for_declared_user_interface();
    auto read = shell_configuration_from_json(to_json(standard));
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->sidebar, standard.sidebar);
    EXPECT_EQ(read->toolbar, standard.toolbar);
    EXPECT_EQ(read->chrome, NyAppChromeStyle::DEFAULT);
    EXPECT_EQ(read->traffic_light_placement, NyAppTrafficLightPlacement::Sidebar);
    EXPECT_EQ(read->panel_layout, NyAppFloatingPanelLayout::DEFAULT);
    EXPECT_EQ(read->toolbar_background, NyAppColor::WHITE);

    // No key has a default: erasing any one of the seven makes the read fail.
    for (auto const* key : { "sidebar", "toolbar", "chrome", "trafficLightPlacement", "panelLayout", "sidebarBackground",
             "toolbarBackground" }) {
        auto json = standard_json();
        json.erase(key);
        EXPECT_FALSE(shell_configuration_from_json(json.dump())) << key;
    }
    auto left = standard_json();
    left["trafficLightPlacement"] = "left";
    EXPECT_FALSE(shell_configuration_from_json(left.dump()));
    // The same unknown word "left" fails as a button placement but only hides the sidebar when it
    // is a sidebar type.
    auto sidebar_left = standard_json();
    sidebar_left["sidebar"]["type"] = "left";
    EXPECT_EQ(shell_configuration_from_json(sidebar_left.dump())->sidebar, hidden());
}

TEST(ShellConfiguration, TheHomeSidebarRuleOnlyFillsAHiddenSidebarWhenTheBrowserAndAHomeAppAreThere)
{
    NyAppSidebarTree const home_tree {
        { { "home", std::nullopt, { { "home", "Home", "house", "app.home", "/" } }, false } }, std::nullopt, 148, 400
    };
    auto const native = NyAppSidebarMode { NyAppSidebarMode::PlatformNative {
        NyAppSidebarHandle::register_provider(std::make_shared<Provider>()) } };
    // It has no sections, but it is still a declared sidebar and so must be left alone.
    auto const own = declared({ {}, 300, 148, 400 });
    struct Case {
        NyAppSidebarMode before;
        std::uint64_t capabilities;
        std::optional<std::string> home;
        NyAppSidebarMode after;
    };
    // The browser bit is tested by itself: BROWSER_CAPABILITY | 6 fills the sidebar, 6 alone does
    // not. An empty home id counts as none.
    Case const cases[] = {
        { hidden(), BROWSER_CAPABILITY, "app.home", declared(home_tree) },
        { hidden(), BROWSER_CAPABILITY | 6, "app.home", declared(home_tree) },
        { hidden(), 6, "app.home", hidden() },
        { hidden(), BROWSER_CAPABILITY, "", hidden() },
        { hidden(), BROWSER_CAPABILITY, std::nullopt, hidden() },
        { own, BROWSER_CAPABILITY, "app.home", own },
        { native, BROWSER_CAPABILITY, "app.home", native },
    };
    for (auto const& c : cases) {
        auto configuration = NyAppShellConfiguration::standard(c.before);
        // Set apart from the default so that the last check would notice a rule that rebuilt the
        // configuration and did not just replace its sidebar.
        configuration.chrome = NyAppChromeStyle::FLAT;
        auto after = apply_home_sidebar_rule(configuration, c.capabilities, c.home);
        EXPECT_EQ(after.sidebar, c.after) << to_json(c.before) << " " << c.capabilities;
        EXPECT_EQ(after.chrome, NyAppChromeStyle::FLAT);
    }
}
