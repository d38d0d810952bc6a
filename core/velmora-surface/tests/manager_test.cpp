/*
 * Checks how surfaces are arranged in a window, from the graph that holds them, through the
 * manager that opens and closes them, to the plan handed to the user interface. Most tests drive a
 * new manager or graph through a short sequence and compare the ids, roles or whole plan that
 * result. Window size and size class are plain fields, so a test that changes them on a manager
 * with surfaces must call reconcile_overlay_fallback for the change to take effect. The last tests
 * cover the layout tree, the URL normalisation behind browser reuse, and the JSON forms of surface
 * content.
 */
#include <velmora/surface/arbitrate.h>
#include <velmora/surface/manager.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace velmora::surface::manager_test {
namespace {

Surface main_of(std::string id, SurfaceContent content)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Main, .content = std::move(content) };
}
// Without an edge the aside carries no docking side, and the plan's JSON then leaves the edge
// member out.
Surface aside_of(std::string id, SurfaceContent content, std::optional<SurfaceEdge> edge = std::nullopt)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Aside, .content = std::move(content), .edge = edge };
}
// Content is fixed because the tests using floats care only about the id and whether the float is
// modal.
Surface float_of(std::string id, bool modal)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Float, .content = SurfaceContent::page("a", "p"),
        .float_spec = FloatSpec { .modal = modal } };
}

using Step = std::function<void(SurfaceManager&)>;

// One table row: the steps run in order on a new manager, and plan is the exact compact JSON
// expected afterwards.
struct PlanCase {
    char const* name;
    std::vector<Step> steps;
    char const* plan;
};

TEST(SurfaceManagerPlan, OperationSequencesGiveExactPlans)
{
    // The step holds its own copy of the surface, since it runs long after the table row that
    // built it.
    auto open = [](Surface s) { return Step([s](SurfaceManager& m) { m.open(s); }); };
    auto close = [](std::string id) { return Step([id](SurfaceManager& m) { m.close(id); }); };
    // Both fields are set before reconciling, so the overlay decision sees the new class and width
    // together.
    auto size = [](SizeClass c, double width) {
        return Step([c, width](SurfaceManager& m) {
            m.size_class = c;
            m.window_width = width;
            m.reconcile_overlay_fallback();
        });
    };
    // The switcher revision counts opens and closes, whatever the role: two mains, an aside and a
    // float give 4, and two opens plus a close give 3. Resizing an empty window adds nothing. The
    // sequence stays 0 because the manager does not number its plans. Titles fall back to the
    // content: the app id for a nyapp, the path for a page, the URL for a browser and the
    // capability for a native surface. The root main is never closable.
    std::vector<PlanCase> cases = {
        { "empty window", {},
            R"({"sequence":0,"sizeClass":"medium","bottomOwner":"app","switcherForm":"none","splitForm":"none","mains":[],)"
            R"("mainSwitcher":{"revision":0,"items":[]},"asides":[],"asideSlots":[],"floats":[]})" },
        { "one mini-app main",
            { open(main_of("home", SurfaceContent::nyapp("app.home"))) },
            R"({"sequence":0,"sizeClass":"medium","bottomOwner":"app","switcherForm":"none","splitForm":"none","mains":["home"],)"
            R"("activeMainId":"home","mainSwitcher":{"revision":1,"rootSurfaceId":"home","activeSurfaceId":"home","items":[)"
            R"({"surfaceId":"home","content":{"kind":"nyapp","appId":"app.home"},"title":"app.home",)"
            R"("icon":{"source":"providerAsset","provider":"nyapp","key":"app.home"},"active":true,"root":true,)"
            R"("closable":false,"renameable":false,"titleOverridden":false}]},"asides":[],"asideSlots":[],"floats":[],)"
            R"("tree":{"kind":"leaf","surface_id":"home"}})" },
        { "aside into an empty window becomes the main",
            { open(aside_of("x", SurfaceContent::browser("https://a.example/"), SurfaceEdge::Right)) },
            R"({"sequence":0,"sizeClass":"medium","bottomOwner":"app","switcherForm":"none","splitForm":"none","mains":["x"],)"
            R"("activeMainId":"x","mainSwitcher":{"revision":1,"rootSurfaceId":"x","activeSurfaceId":"x","items":[)"
            R"({"surfaceId":"x","content":{"kind":"browser"},"title":"https://a.example/","icon":{"source":"builtIn","name":"browser"},)"
            R"("active":true,"root":true,"closable":false,"renameable":false,"titleOverridden":false}]},"asides":[],"asideSlots":[],)"
            R"("floats":[],"tree":{"kind":"leaf","surface_id":"x"}})" },
        { "two mains, a docked aside and a modal float, expanded",
            { size(SizeClass::Expanded, 1000), open(main_of("m1", SurfaceContent::page("a", "p1"))),
                open(main_of("m2", SurfaceContent::native("terminal"))),
                open(aside_of("side", SurfaceContent::page("a", "s"), SurfaceEdge::Left)), open(float_of("dlg", true)) },
            R"({"sequence":0,"sizeClass":"expanded","bottomOwner":"app","switcherForm":"sidebar","splitForm":"split",)"
            R"("mains":["m1","m2"],"activeMainId":"m1","mainSwitcher":{"revision":4,"rootSurfaceId":"m1","activeSurfaceId":"m1","items":[)"
            R"({"surfaceId":"m1","content":{"kind":"page","appId":"a"},"title":"p1","active":true,"root":true,"closable":false,)"
            R"("renameable":false,"titleOverridden":false},{"surfaceId":"m2","content":{"kind":"native","capability":"terminal"},)"
            R"("title":"terminal","icon":{"source":"builtIn","name":"terminal"},"active":false,"root":false,"closable":true,)"
            R"("renameable":false,"titleOverridden":false}]},"asides":[{"id":"side","edge":"left"}],)"
            R"("asideSlots":[{"kind":"panel","edge":"left","children":["side"],"activeChild":"side","visible":true,"overlay":false,)"
            R"("collapsed":false,"maximized":false}],"floats":[{"id":"dlg","anchor":{"to":"screen"},"dismiss":"tapOutside",)"
            R"("modal":true,"closeButton":false}],"tree":{"kind":"split","axis":"horizontal","children":[{"kind":"tabs",)"
            R"("active_id":"m1","children":["m1","m2"]},{"kind":"leaf","surface_id":"side"}],"weights":[0.5,0.5]}})" },
        { "compact: aside is revealed as an overlay and joins the tabs",
            { size(SizeClass::Compact, 500), open(main_of("m", SurfaceContent::page("a", "p"))),
                open(aside_of("s", SurfaceContent::page("a", "q"))) },
            R"({"sequence":0,"sizeClass":"compact","bottomOwner":"app","switcherForm":"none","splitForm":"fullScreen","mains":["m"],)"
            R"("activeMainId":"m","mainSwitcher":{"revision":2,"rootSurfaceId":"m","activeSurfaceId":"m","items":[{"surfaceId":"m",)"
            R"("content":{"kind":"page","appId":"a"},"title":"p","active":true,"root":true,"closable":false,"renameable":false,)"
            R"("titleOverridden":false}]},"asides":[{"id":"s"}],"asideSlots":[{"kind":"panel","children":["s"],"activeChild":"s",)"
            R"("visible":true,"overlay":true,"collapsed":false,"maximized":false}],"floats":[],)"
            R"("tree":{"kind":"tabs","active_id":"m","children":["m","s"]}})" },
        { "closing the last aside leaves only the main",
            { open(main_of("m", SurfaceContent::page("a", "p"))), open(aside_of("s", SurfaceContent::page("a", "q"))), close("s") },
            R"({"sequence":0,"sizeClass":"medium","bottomOwner":"app","switcherForm":"none","splitForm":"none","mains":["m"],)"
            R"("activeMainId":"m","mainSwitcher":{"revision":3,"rootSurfaceId":"m","activeSurfaceId":"m","items":[{"surfaceId":"m",)"
            R"("content":{"kind":"page","appId":"a"},"title":"p","active":true,"root":true,"closable":false,"renameable":false,)"
            R"("titleOverridden":false}]},"asides":[],"asideSlots":[],"floats":[],"tree":{"kind":"leaf","surface_id":"m"}})" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new manager for each row keeps ids and revisions from leaking from one case into the
        // next.
        SurfaceManager manager;
        for (auto const& step : c.steps)
            step(manager);
        // Comparing text rather than parsed values also pins the member order and which optional
        // members are left out.
        EXPECT_EQ(json::write_compact(to_json(manager.presentation_plan())), c.plan);
    }
}

// The record the user interface is given says what the plan's JSON says, member for member.
TEST(SurfaceManagerPlan, TheUserInterfaceRecordCarriesThePlan)
{
    SurfaceManager manager;
    manager.size_class = SizeClass::Expanded;
    manager.window_width = 1000;
    manager.reconcile_overlay_fallback();
    manager.open(main_of("m1", SurfaceContent::page("a", "p1")));
    manager.open(main_of("m2", SurfaceContent::native("terminal")));
    auto side = aside_of("side", SurfaceContent::page("a", "s"), SurfaceEdge::Left);
    side.preferred_size = 320.5;
    manager.open(side);
    auto broken = aside_of("broken", SurfaceContent::page("a", "b"), SurfaceEdge::Left);
    // A size that is not a number must reach the record as no size at all, while 320.5 passes
    // through unchanged.
    broken.preferred_size = std::nan("");
    manager.open(broken);
    manager.open(float_of("dlg", true));
    auto plan = manager.presentation_plan();
    // The sequence is filled in on the finished plan, so the record must copy it from there.
    plan.sequence = 9;

    // Both left asides share one panel slot, listed in opening order with the newest, broken,
    // active. Floats shrink to their ids, and a switcher item keeps the id, kind and app id, which
    // a native surface does not have. The switcher revision is taken from the plan because this
    // test is about copying it, not counting it.
    platform::PresentationPlan expected {
        .sequence = 9,
        .size_class = "expanded",
        .bottom_owner = "app",
        .switcher_form = "sidebar",
        .split_form = "split",
        .mains = { "m1", "m2" },
        .active_main_id = "m1",
        .asides = { { "side", "left", 320.5 }, { "broken", "left", std::nullopt } },
        .aside_slots = std::vector<platform::PlanAsideSlot> { { .kind = "panel",
            .edge = "left",
            .children = { "side", "broken" },
            .active_child = "broken",
            .visible = true,
            .overlay = false,
            .maximized = false,
            .collapsed = false } },
        .floats = { "dlg" },
        .main_switcher = platform::MainSwitcher { plan.main_switcher.revision,
            { { "m1", "page", "a" }, { "m2", "native", std::nullopt } } },
    };
    EXPECT_EQ(presentation_record(plan), expected);
}

TEST(SurfaceGraph, InsertAndCloseKeepRootActiveAndFocus)
{
    SurfaceGraph graph;
    // The first main inserted becomes the root, and later mains do not displace it.
    graph.insert(main_of("a", SurfaceContent::page("x", "1")));
    graph.insert(main_of("b", SurfaceContent::page("x", "2")));
    graph.insert(main_of("c", SurfaceContent::page("x", "3")));
    EXPECT_EQ(graph.root_main, "a");
    // The root main is never re-inserted in another role and never closed.
    graph.insert(aside_of("a", SurfaceContent::page("x", "1")));
    EXPECT_EQ(graph.role_of("a"), SurfaceRole::Main);
    // A refused root and an unknown id are separate outcomes, so a caller can tell a protected
    // surface from a missing one.
    EXPECT_EQ(graph.close("a"), CloseOutcome::refused_root("a"));
    EXPECT_EQ(graph.close("zz"), CloseOutcome::not_found());

    // Closing the active main picks the next one to the right, else the previous one.
    ASSERT_TRUE(graph.set_active_main("b"));
    // From a, b, c, closing b activates c on its right. Closing c then finds nothing to its right
    // and falls back to a.
    EXPECT_EQ(graph.close("b"), CloseOutcome::closed({ "b" }));
    EXPECT_EQ(graph.active_main, "c");
    graph.close("c");
    EXPECT_EQ(graph.active_main, "a");

    // A modal float saves the focus and restores exactly it, even when it was an aside.
    graph.insert(aside_of("s", SurfaceContent::page("x", "s")));
    graph.set_focus("s");
    graph.insert(float_of("f", true));
    graph.set_focus("f");
    graph.close("f");
    // Focus returns to the aside s, not to the active main a, so the focus held before the float
    // must have been remembered.
    EXPECT_EQ(graph.focus, "s");

    // Replacing an aside's content with native moves it to the native slot.
    graph.insert(aside_of("s", SurfaceContent::native("terminal")));
    // Inserting an existing id replaces that surface. As s was the only aside, its former slot
    // disappears from the recency list instead of lingering empty.
    EXPECT_EQ(graph.slot_recency, std::vector { AsideSlotKind::Native });
}

TEST(SurfaceGraph, AGraphWithoutMainsDropsItsAsidesOnClose)
{
    SurfaceGraph graph;
    // The surfaces are pushed in directly to get asides without a main. The manager would not
    // produce this, as it turns an aside opened in an empty window into the main.
    graph.surfaces.push_back(aside_of("s1", SurfaceContent::page("x", "1")));
    graph.surfaces.push_back(aside_of("s2", SurfaceContent::page("x", "2")));
    graph.surfaces.push_back(float_of("f", false));
    // The result names the requested surface first and then the asides dropped with it, so the
    // caller learns of every removal.
    EXPECT_EQ(graph.close("f"), CloseOutcome::closed({ "f", "s1", "s2" }));
    EXPECT_TRUE(graph.surfaces.empty());
}

TEST(SurfaceManager, BrowserAsidesAreReusedByNormalisedUrl)
{
    SurfaceManager manager;
    manager.open(main_of("m", SurfaceContent::page("a", "p")));
    auto first = manager.open(aside_of("b1", SurfaceContent::browser("https://Example.COM:443")));
    auto second = manager.open(aside_of("b2", SurfaceContent::browser("HTTPS://example.com/")));
    EXPECT_EQ(second, (OpenResult { "b1", false, SurfaceRole::Aside }));
    EXPECT_EQ(first.id, "b1");
    EXPECT_EQ(manager.graph.surfaces.size(), 2u);
    // The false flag on the content opts out of reuse, so b3 is created even though its URL
    // matches b1.
    auto third = manager.open(aside_of("b3", SurfaceContent::browser("https://example.com/", false)));
    EXPECT_EQ(third.id, "b3");
    EXPECT_EQ(manager.graph.surfaces.size(), 3u);
}

TEST(SurfaceManager, NarrowWindowsOverlaySideAsidesButAdmitBottomOnes)
{
    SurfaceManager manager;
    // The size class keeps its default throughout, so the width alone decides: 590 is too narrow
    // to dock a side aside, and 700 is enough.
    manager.window_width = 590;
    manager.open(main_of("m", SurfaceContent::page("a", "p")));
    auto side = manager.open(aside_of("s", SurfaceContent::page("a", "s"), SurfaceEdge::Right));
    EXPECT_TRUE(side.overlay);
    EXPECT_EQ(manager.revealed, "s");
    manager.window_width = 700;
    // Once the aside fits beside the main it no longer needs revealing, so reconciling clears the
    // revealed id.
    manager.reconcile_overlay_fallback();
    EXPECT_FALSE(manager.revealed);

    SurfaceManager bottom;
    bottom.window_width = 590;
    bottom.open(main_of("m", SurfaceContent::page("a", "p")));
    // At the same 590 an aside on the bottom edge is docked rather than overlaid.
    EXPECT_FALSE(bottom.open(aside_of("t", SurfaceContent::native("terminal"), SurfaceEdge::Bottom)).overlay);
}

TEST(SurfaceManager, PresentationsSurviveReopenButNotContentChange)
{
    SurfaceManager manager;
    manager.open(main_of("m", SurfaceContent::page("a", "p")));
    // Renaming is off by default, and without this capability the rename below would be refused.
    manager.presentations["m"].capabilities.rename = true;
    EXPECT_TRUE(manager.rename("m", "  Mine  "));
    // Opening the same id with equal content keeps its presentation, including the trimmed custom
    // title.
    manager.open(main_of("m", SurfaceContent::page("a", "p")));
    EXPECT_EQ(manager.presentations["m"].custom_title, "Mine");
    // A title of spaces is a valid request that removes the custom title, so it returns true and
    // leaves none set.
    EXPECT_TRUE(manager.rename("m", "   "));
    EXPECT_FALSE(manager.presentations["m"].custom_title);
    // New content under the same id starts with a new presentation. The rename capability granted
    // above is gone, so the next rename fails.
    manager.open(main_of("m", SurfaceContent::page("a", "other")));
    EXPECT_FALSE(manager.rename("m", "x"));
}

TEST(SurfaceManager, ReplaceMainsValidatesAndAnEmptyListDropsAsides)
{
    SurfaceManager manager;
    manager.open(main_of("m", SurfaceContent::page("a", "p")));
    manager.open(aside_of("s", SurfaceContent::page("a", "s")));
    manager.open(float_of("f", false));
    auto p = SurfacePresentation {};
    // Both bad lists are rejected before anything is touched, which the count of three below
    // confirms: m, s and f are all still there.
    auto dup = manager.replace_mains({ { main_of("x", SurfaceContent::page("a", "1")), p },
        { main_of("x", SurfaceContent::page("a", "2")), p } });
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error().to_string(), "duplicate main surface id 'x'");
    auto not_main = manager.replace_mains({ { aside_of("y", SurfaceContent::page("a", "1")), p } });
    EXPECT_EQ(not_main.error().to_string(), "surface 'y' is not a main");
    EXPECT_EQ(manager.graph.surfaces.size(), 3u);

    // An empty list is valid. It removes the main and, with no main left, the aside s as well,
    // while the float stays. Root and active main must both be cleared, or they would name a
    // surface that no longer exists.
    ASSERT_TRUE(manager.replace_mains({}));
    ASSERT_EQ(manager.graph.surfaces.size(), 1u);
    EXPECT_EQ(manager.graph.surfaces[0].id, "f");
    EXPECT_FALSE(manager.graph.root_main);
    EXPECT_FALSE(manager.graph.active_main);
}

TEST(SurfaceManager, CloseOtherMainsSparesRootAndUnclosable)
{
    SurfaceManager manager;
    manager.open(main_of("root", SurfaceContent::page("a", "p")));
    manager.open(main_of("app", SurfaceContent::nyapp("other")));
    manager.open(main_of("web", SurfaceContent::page("a", "w")));
    manager.open(main_of("web2", SurfaceContent::page("a", "w2")));
    // Of the three other mains only web2 goes: root is protected as the root, and the nyapp main
    // app cannot be closed this way.
    EXPECT_EQ(manager.close_other_mains("web"), std::vector<std::string> { "web2" });
    EXPECT_EQ(manager.graph.main_ids(), (std::vector<std::string> { "root", "app", "web" }));
    // After root come app and web. App is skipped again without stopping the sweep, so web is
    // still closed.
    EXPECT_EQ(manager.close_mains_after("root"), std::vector<std::string> { "web" });
}

TEST(LayoutTree, EqualityComparesWeightsAsNumbers)
{
    auto a = LayoutTree::split(SplitAxis::Horizontal, { LayoutTree::leaf("x") }, { 1.0 });
    auto b = LayoutTree::split(SplitAxis::Horizontal, { LayoutTree::leaf("x") }, { 2.0 });
    auto nan = LayoutTree::split(SplitAxis::Horizontal, { LayoutTree::leaf("x") }, { std::nan("") });
    EXPECT_NE(a, b);
    // NaN differs from itself, so a tree with such a weight is unequal even to itself. Code that
    // compares trees to detect a change would see one each time.
    EXPECT_NE(nan, nan);
    EXPECT_NE(LayoutTree::tabs("a", { "a", "b" }), LayoutTree::tabs("b", { "a", "b" }));
    // JSON has no NaN, so the weight is written as null and the array keeps one entry for each
    // child.
    EXPECT_EQ(json::write_compact(to_json(nan)),
        R"({"kind":"split","axis":"horizontal","children":[{"kind":"leaf","surface_id":"x"}],"weights":[null]})");
}

TEST(InitialUrl, NormalisationTable)
{
    struct Case {
        char const* in;
        char const* out;
    };
    // The port is dropped only when it is literally 443 under https, so :80, :0443, an empty port,
    // and 443 under http or wss all stay. A missing path becomes a slash, while the case of an
    // existing path, query and fragment is kept. Only the first :// separates the scheme, so the
    // one inside a query is left alone, and about:blank, which has none, passes through unchanged.
    for (auto const& c : {
             Case { "  HTTPS://Example.COM:443  ", "https://example.com/" },
             Case { "https://a.example:80/x", "https://a.example:80/x" },
             Case { "http://a.example:443/x", "http://a.example:443/x" },
             Case { "wss://a.example:443", "wss://a.example:443/" },
             Case { "https://a.example:0443/", "https://a.example:0443/" },
             Case { "https://a.example:/p", "https://a.example:/p" },
             Case { "https://[::1]:443/P?Q#F", "https://[::1]/P?Q#F" },
             Case { "https://[FE80::1]x/", "https://[fe80::1]/" },
             Case { "about:blank", "about:blank" },
             Case { "https://u:P@Host/Path", "https://u:p@host/Path" },
             Case { "https://h/a?b://c", "https://h/a?b://c" },
         }) {
        EXPECT_EQ(normalize_initial_url(c.in), c.out) << c.in;
    }
}

TEST(SurfaceContent, JsonFormsAndTheirErrors)
{
    // The JSON gives no reuse flag, and the result equals content built with true, so reuse is the
    // default.
    auto browser = json::parse_as<SurfaceContent>(R"({"kind":"browser","initialUrl":"about:blank"})");
    ASSERT_TRUE(browser);
    EXPECT_EQ(*browser, SurfaceContent::browser("about:blank", true));
    // The array form holds the kind first and then the fields in order, and means the same as the
    // object form.
    EXPECT_EQ(*json::parse_as<SurfaceContent>(R"(["browser","about:blank"])"), SurfaceContent::browser("about:blank"));
    // A null optional field reads as absent, and kind need not be the first member.
    EXPECT_EQ(*json::parse_as<SurfaceContent>(R"({"appId":"a","kind":"nyapp","path":null})"), SurfaceContent::nyapp("a"));
    // Unknown members such as extra are ignored, so content with additional fields still parses.
    EXPECT_EQ(*json::parse_as<SurfaceContent>(R"({"kind":"native","capability":"terminal","instanceKey":null,"extra":1})"),
        SurfaceContent::native("terminal"));
    // Only the start of each message is compared, which leaves the rest of the text free to vary.
    struct Bad {
        char const* text;
        char const* starts;
    };
    // Kind names are case sensitive, and a repeated key is an error rather than the last one
    // winning. In the array form the length counts the fields after the kind, so page with just an
    // app id is reported as length 1 where 2 are needed.
    for (auto const& c : {
             Bad { R"({"kind":"page","appId":"a"})", "missing field `path`" },
             Bad { R"({"kind":"Nyapp","appId":"a"})", "unknown variant `Nyapp`, expected one of `nyapp`, `page`, `browser`, `native`" },
             Bad { R"({"kind":3})", "invalid type: integer `3`, expected variant identifier" },
             Bad { R"({"appId":"a"})", "missing field `kind`" },
             Bad { R"({"kind":"nyapp","appId":"a","appId":"b"})", "duplicate field `appId`" },
             Bad { R"(["page","a"])", "invalid length 1, expected struct variant SurfaceContent::Page with 2 elements" },
         }) {
        auto result = json::parse_as<SurfaceContent>(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_TRUE(result.error().text().starts_with(c.starts)) << result.error().text();
    }
    // Once capabilities are given, each flag must be spelled out: close alone does not make rename
    // default to false.
    auto presentation = json::parse_as<SurfacePresentation>(R"({"capabilities":{"close":true}})");
    ASSERT_FALSE(presentation);
    EXPECT_TRUE(presentation.error().text().starts_with("missing field `rename`"));
    // A provider asset icon also needs its key, as provider alone does not identify the asset.
    EXPECT_FALSE(json::parse_as<SurfaceIcon>(R"({"source":"providerAsset","provider":"nyapp"})"));
}

}
}
