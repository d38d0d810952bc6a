/*
 * Builds small JSON declarations, runs them through decode_ui_config and validate, and compares
 * either the refusal's exact message or the tables of an accepted result. The helpers at the top
 * produce surfaces and activators that are valid by default, so that a case shows only what it
 * breaks. Since validation reports a single error, the order of its rules is part of what is
 * tested: a case must not trip an earlier rule than the one it names. The later tests cover that
 * order, the split into tables and the float root.
 */
#include <velmora/ui/app_ui/validation.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velmora::ui::app_ui;
using Json = nlohmann::json;

namespace {

// The default id matches the default initial surface of check, so this one surface with no
// arguments makes a complete valid declaration.
Json main_surface(std::string id = "home", std::string app = "app.home")
{
    return { { "id", id }, { "role", "main" }, { "content", { { "kind", "nyapp" }, { "appId", app } } } };
}

// Edge and parent are Json rather than strings so that null can mean "leave the key out". That is
// a different input from an empty string, which would be written into the declaration.
Json aside_json(std::string id, std::string app, Json edge = "right", Json attach = "home")
{
    Json surface = { { "id", id }, { "role", "aside" }, { "content", { { "kind", "nyapp" }, { "appId", app } } } };
    if (!edge.is_null())
        surface["edge"] = edge;
    if (!attach.is_null())
        surface["attachTo"] = attach;
    return surface;
}

// The app id is derived from the surface id, so "pop" and "pop2" get "app.pop" and "app.pop2".
// Without that, a case with two floats would stop at the rule on unique app ids before reaching
// the rule on roots.
Json float_surface(std::string id = "pop", bool anchored = true)
{
    Json surface = { { "id", id }, { "role", "float" }, { "content", { { "kind", "nyapp" }, { "appId", "app." + id } } } };
    if (anchored)
        surface["anchor"] = "activator";
    return surface;
}

// A null host leaves hostSurface out, while an empty string is written as it is. The toolbar and
// titlebar cases rely on this to cover an absent host and an empty one.
Json activator(std::string id, std::string kind, std::string target, Json host = nullptr)
{
    Json item = { { "id", id }, { "kind", kind }, { "action", { { "kind", "openSurface" }, { "surface", target } } } };
    if (!host.is_null())
        item["hostSurface"] = host;
    return item;
}

// Takes the surface by value, so the caller's copy keeps its own platforms.
Json with_platforms(Json surface, std::vector<std::string> platforms)
{
    surface["platforms"] = platforms;
    return surface;
}

// Goes through text and the decoder instead of filling the config structs by hand, so the cases
// also show how absent keys and empty strings reach validation.
std::expected<ValidationResult, NyAppUIError> check(
    Json surfaces, Json activators = Json::array(), std::string initial = "home")
{
    Json document = { { "launch", { { "initialSurface", initial } } }, { "surfaces", surfaces }, { "activators", activators } };
    auto decoded = decode_ui_config(document.dump());
    // The prefix keeps a mistake in a test's JSON from passing for a refusal by validate, as no
    // expected message starts with it.
    if (!decoded)
        return std::unexpected(NyAppUIError { "decoding: " + decoded.error() });
    return validate(*decoded);
}

std::string message(std::expected<ValidationResult, NyAppUIError> const& result)
{
    // Calling error() on a result that holds a value is undefined, so acceptance gets a text of
    // its own. A declaration that is wrongly accepted then shows up as "(valid)" in the failure
    // output.
    return result ? std::string("(valid)") : result.error().message;
}

TEST(DeclarationValidation, RefusesEachBrokenRuleWithItsMessage)
{
    // Has no url key. As the decoder lets that through, it is validation that has to report it.
    Json const url_main = { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "url" } } } };
    // Complete except for its edge: a terminal aside may sit only at the top or bottom, and this
    // one says left.
    Json const terminal_aside
        = { { "id", "t" }, { "role", "aside" }, { "attachTo", "home" }, { "edge", "left" },
              { "content", { { "kind", "native" }, { "name", "terminal" } } } };
    // The surfaces and activators stay as JSON, so a case can hold declarations that the typed
    // config would make awkward to express, such as one with a key missing.
    struct Case {
        std::string name;
        Json surfaces;
        Json activators;
        std::string initial;
        std::string expected;
    };
    // Some cases are narrower than their names. Duplicate surface ids are counted before platforms
    // are filtered: the second "home" is for ios only and is still refused. A root that exists
    // just for macos gets "not available on Linux", while the misspelt "hom" gets "unknown
    // surface". For the main with attachTo "", the empty string counts as set. The two entries
    // with activator id x differ in kind, so ids must be unique across kinds, not within one.
    std::vector<Case> const cases {
        { "empty initial surface", { main_surface(), Json { { "id", "" }, { "role", "main" }, { "content", { { "kind", "url" } } } } },
            Json::array(), "", "Invalid app UI config: launch.initialSurface cannot be empty" },
        { "empty surface id", { Json { { "id", "" }, { "role", "main" }, { "content", { { "kind", "url" } } } } }, Json::array(),
            "home", "Invalid app UI config: surface id cannot be empty" },
        { "duplicate id seen on every platform", { main_surface(), with_platforms(main_surface("home", "other"), { "ios" }) },
            Json::array(), "home", "Invalid app UI config: duplicate surface id home" },
        { "nyapp without app", { Json { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "nyapp" } } } } },
            Json::array(), "home", "Invalid app UI config: surface home requires content.appId" },
        { "duplicate app id", { main_surface(), aside_json("a", "app.home") }, Json::array(), "home",
            "Unsupported app UI config: Linux app UI currently requires unique nyapp content.appId values; duplicate app.home" },
        { "declarative page", { Json { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "page" } } } } },
            Json::array(), "home", "Unsupported app UI config: declarative page surface home is not supported on Linux" },
        { "url without address", { url_main }, Json::array(), "home", "Invalid app UI config: surface home requires content.url" },
        { "url aside", { main_surface(), Json { { "id", "u" }, { "role", "aside" }, { "content", { { "kind", "url" }, { "url", "https://x" } } } } },
            Json::array(), "home", "Unsupported app UI config: URL surface u must use role main on Linux" },
        { "native without name", { Json { { "id", "home" }, { "role", "main" }, { "content", { { "kind", "native" } } } } },
            Json::array(), "home", "Invalid app UI config: surface home requires content.name" },
        { "browser aside", { main_surface(), Json { { "id", "b" }, { "role", "aside" }, { "content", { { "kind", "native" }, { "name", "browser" } } } } },
            Json::array(), "home", "Unsupported app UI config: native browser surface b must use role main on Linux" },
        { "anchored main", { [] { auto s = main_surface(); s["anchor"] = "activator"; return s; }() }, Json::array(), "home",
            "Invalid app UI config: surface home can set anchor only when role is float" },
        { "float without anchor", { float_surface("pop", false) }, Json::array(), "pop",
            "Invalid app UI config: surface pop with role float requires anchor: activator" },
        { "nothing here", { with_platforms(main_surface(), { "macos" }) }, Json::array(), "home",
            "Invalid app UI config: surfaces must include at least one surface available on Linux" },
        { "root elsewhere only", { with_platforms(main_surface(), { "macos" }), float_surface() }, Json::array(), "home",
            "Invalid app UI config: launch.initialSurface home is not available on Linux" },
        { "root misspelt", { main_surface() }, Json::array(), "hom",
            "Invalid app UI config: launch.initialSurface references unknown surface hom" },
        { "aside root", { main_surface(), aside_json("a", "app.a") }, Json::array(), "a",
            "Unsupported app UI config: launch.initialSurface must reference a supported Linux surface" },
        { "two mains", { main_surface(), main_surface("b", "app.b") }, Json::array(), "home",
            "Unsupported app UI config: Linux app UI requires exactly one declared main surface" },
        { "main and float", { main_surface(), float_surface() }, Json::array(), "home",
            "Unsupported app UI config: Linux app UI cannot combine main surfaces with a float root" },
        { "two floats", { float_surface("pop"), float_surface("pop2") }, Json::array(), "pop",
            "Unsupported app UI config: Linux app UI requires at least one main or one float root" },
        { "terminal float", { Json { { "id", "t" }, { "role", "float" }, { "anchor", "activator" },
                                  { "content", { { "kind", "native" }, { "name", "terminal" } } } } },
            Json::array(), "t", "Unsupported app UI config: terminal surface t must use role main or aside" },
        { "terminal at a side", { main_surface(), terminal_aside }, Json::array(), "home",
            "Unsupported app UI config: terminal surface t must use edge top or bottom" },
        { "aside without parent", { main_surface(), aside_json("a", "app.a", "left", nullptr) }, Json::array(), "home",
            "Invalid app UI config: aside surface a requires attachTo" },
        { "aside with unknown parent", { main_surface(), aside_json("a", "app.a", "left", "nowhere") }, Json::array(), "home",
            "Invalid app UI config: surface a attaches to unknown surface nowhere" },
        { "aside on aside", { main_surface(), aside_json("a", "app.a"), aside_json("b", "app.b", "left", "a") }, Json::array(), "home",
            "Unsupported app UI config: Linux v1 does not support aside -> aside; surface b attaches to a" },
        { "aside without edge", { main_surface(), aside_json("a", "app.a", nullptr) }, Json::array(), "home",
            "Invalid app UI config: aside surface a requires edge" },
        { "main attached", { [] { auto s = main_surface(); s["attachTo"] = ""; return s; }() }, Json::array(), "home",
            "Invalid app UI config: root window surface home cannot set attachTo" },
        { "empty activator id", { main_surface() }, { activator("", "menuBarItem", "home") }, "home",
            "Invalid app UI config: activator id cannot be empty" },
        { "activator to nowhere", { main_surface() }, { activator("x", "menuBarItem", "gone") }, "home",
            "Invalid app UI config: activator x references unknown surface gone" },
        { "menu bar item hosted", { main_surface() }, { activator("x", "menuBarItem", "home", "home") }, "home",
            "Invalid app UI config: menuBarItem activator x cannot set hostSurface" },
        { "app activation hosted", { main_surface() }, { activator("x", "appActivation", "home", "home") }, "home",
            "Invalid app UI config: appActivation activator x cannot set hostSurface" },
        { "toolbar item unhosted", { main_surface() }, { activator("x", "toolbarItem", "home") }, "home",
            "Invalid app UI config: toolbarItem activator x requires a valid hostSurface" },
        { "titlebar item with empty host", { main_surface() }, { activator("x", "titlebarItem", "home", "") }, "home",
            "Invalid app UI config: titlebarItem activator x requires a valid hostSurface" },
        { "duplicate activator", { main_surface() }, { activator("x", "menuBarItem", "home"), activator("x", "sidebarItem", "home", "home") },
            "home", "Invalid app UI config: duplicate activator id x" },
    };
    // Every case runs even after one fails, since EXPECT_EQ doesn't stop the test. The name tells
    // which declaration was at fault.
    for (auto const& c : cases)
        EXPECT_EQ(message(check(c.surfaces, c.activators, c.initial)), c.expected) << c.name;
}

TEST(DeclarationValidation, TheFirstBrokenRuleDecides)
{
    // Breaks two rules on its own, an empty id and a missing URL, and the empty initial surface
    // passed with it adds a third. Only the launch rule may be reported, because it comes first.
    Json const nameless = { { "id", "" }, { "role", "main" }, { "content", { { "kind", "url" } } } };
    EXPECT_EQ(message(check({ nameless }, Json::array(), "")), "Invalid app UI config: launch.initialSurface cannot be empty");
    // Content is checked before the shape of the application.
    EXPECT_EQ(message(check({ main_surface(), main_surface("b", "app.home") })),
        "Unsupported app UI config: Linux app UI currently requires unique nyapp content.appId values; duplicate app.home");
}

TEST(DeclarationValidation, SplitsAValidDeclarationIntoTables)
{
    Json const terminal = { { "id", "t" }, { "role", "aside" }, { "attachTo", "home" }, { "edge", "bottom" },
        { "content", { { "kind", "native" }, { "name", "terminal" } } } };
    // Surface m is for macos only and reuses app.home, which would be a duplicate if it counted
    // here. Both activators named "gone" touch m, one as target and one as host. They must be
    // dropped before the activator rules run, since together they would break two of them: a
    // menuBarItem with a host, and a repeated id.
    auto result = check(
        { main_surface(), aside_json("a", "app.a", "left"), terminal, with_platforms(aside_json("m", "app.home"), { "macos" }) },
        {
            activator("tray", "menuBarItem", "home"),
            activator("gone", "menuBarItem", "m", "home"),
            activator("gone", "toolbarItem", "home", "m"),
            activator("tool", "toolbarItem", "a", "home"),
            activator("title", "titlebarItem", "t", "home"),
            activator("side", "sidebarItem", "a", "home"),
            activator("app", "appActivation", "home"),
        });
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->root_surface.id, "home");
    // Four surfaces are declared and three remain: home, a and t.
    EXPECT_EQ(result->surface_by_id.size(), 3u);
    EXPECT_FALSE(result->surface_by_id.contains("m"));
    // Children keep their declaration order. m also names home as its parent but must not be
    // listed, or the parent would point to a surface missing from surface_by_id.
    EXPECT_EQ(result->children_by_parent_id.at("home"), (std::vector<std::string> { "a", "t" }));
    // Reduces a table to its ids, so one comparison checks the members and their order together.
    auto ids = [](std::vector<NyAppUIConfig::Activator> const& list) {
        std::vector<std::string> out;
        for (auto const& item : list)
            out.push_back(item.id);
        return out;
    };
    // Each kind has its own table, and "gone" appears in neither this one nor the toolbar's.
    EXPECT_EQ(ids(result->menu_bar_activators), (std::vector<std::string> { "tray" }));
    EXPECT_EQ(ids(result->toolbar_activators), (std::vector<std::string> { "tool" }));
    EXPECT_EQ(ids(result->titlebar_activators), (std::vector<std::string> { "title" }));
    EXPECT_EQ(ids(result->sidebar_activators), (std::vector<std::string> { "side" }));
    EXPECT_EQ(ids(result->app_activation_activators), (std::vector<std::string> { "app" }));
}

TEST(DeclarationValidation, AFloatAloneIsTheRoot)
{
    // With no main declared, a single float can be the initial surface, and an activator may open
    // it like any other surface.
    auto result = check({ float_surface() }, { activator("tray", "menuBarItem", "pop") }, "pop");
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->root_surface.role, NyAppUIConfig::Role::Float);
    // Two mini-app surfaces may share an app when one of them is for another platform.
    EXPECT_TRUE(check({ main_surface(), with_platforms(aside_json("a", "app.home"), { "ios" }) }));
}

}
