/*
 * Exercises the window surface controller through a presenter that logs plans and provider calls.
 * Tests edit the graph with with_manager, commit, and compare the logs. Close and active-main
 * notices come through the process-wide observers, which write to static lists that the fixture
 * empties before each of its tests. Each fixture test has its own controller and presenter, so its
 * plan numbers start at 1. The last tests do without the fixture and cover lock sharing, edge
 * names and declarations.
 */
#include <velmora/surface/controller.h>

#include <velmora/json/text.h>
#include <velmora/surface/surface_observers.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace velmora::surface {
namespace {

// Records what the controller asks for. Both the plan and the ensure entries are written before
// the answer is chosen, so refused requests show up in the logs too.
class RecordingPresenter final : public WindowPresenter {
public:
    bool present_layout(std::string const& window_id, platform::PresentationPlan const& plan) override
    {
        // The number after the window id is the plan's sequence, so "primary#2" is that window's
        // second plan.
        presented.push_back(window_id + "#" + std::to_string(plan.sequence.value_or(0)));
        return accept;
    }
    std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const& id,
        std::optional<std::pair<std::string, std::optional<std::string>>> const& identity, SurfaceRole role,
        std::optional<std::string> const& edge) override
    {
        // A surface without a native identity is logged as "host" and a missing edge as "-".
        providers.push_back(fmt::format("ensure {} {} {} {}", id, identity ? identity->first : "host", as_str(role),
            edge.value_or("-")));
        if (refuse_provider)
            return std::unexpected(SurfaceError::unsupported_operation("no provider"));
        return {};
    }
    std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const& id, SurfaceRole role) override
    {
        providers.push_back(fmt::format("destroy {} {}", id, as_str(role)));
        return {};
    }
    bool accept = true;
    bool refuse_provider = false;
    std::vector<std::string> providers;
    std::vector<std::string> presented;
};

Surface main_of(std::string id, SurfaceContent content)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Main, .content = std::move(content) };
}

// Made here rather than as a temporary in the caller's argument, whose destruction GCC's
// release build misreads as reading an uninitialised owner.
Surface aside_of(std::string id, SurfaceContent content)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Aside, .content = std::move(content) };
}

// The process-wide observer hooks are set once per test process, so every test of this
// suite reads them through these shared lists.
std::vector<std::string>& active_reports()
{
    static std::vector<std::string> reports;
    return reports;
}
std::vector<std::string>& close_reports()
{
    static std::vector<std::string> reports;
    return reports;
}

class ControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The observer lambdas capture nothing and write only to the static lists, so they remain
        // valid after the fixture that set them is destroyed.
        auto& observers = SURFACE_OBSERVERS();
        observers.active_main.set([](std::optional<std::string> const& previous, std::optional<std::string> const& next) {
            // A missing side is written as "-", so "->home" means from none to home; it is not an
            // arrow.
            active_reports().push_back(previous.value_or("-") + ">" + next.value_or("-"));
        });
        observers.close.set([](std::string const& id, std::optional<std::string> const& reason) {
            close_reports().push_back(id + ":" + reason.value_or(""));
            return true;
        });
        // The lists outlive a test, so reports from the one before are dropped here.
        active_reports().clear();
        close_reports().clear();
    }

    // Members are initialised in declaration order, so the presenter has to come before the
    // controller that takes it. The visibility list also comes first, because a controller hook
    // writes to it.
    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    // Pairs of app id and visible flag, appended across commits so that a test can check their
    // order.
    std::vector<std::pair<std::string, bool>> m_visibility;
    WindowSurfaceController m_controller { "primary", m_presenter,
        ControllerHooks { .display_name = [](std::string const& app) -> std::optional<std::string> {
                             // Only this app has a display name, which the layout test later
                             // expects as a title.
                             if (app == "app.named")
                                 return "Named App";
                             return std::nullopt;
                         },
            .publish_collapsed_visibility =
                [this](std::vector<std::pair<std::string, bool>> changes) {
                    m_visibility.insert(m_visibility.end(), changes.begin(), changes.end());
                } } };
};

TEST_F(ControllerTest, EveryCommitIsNumberedAndEffectsFollowOnlyAnAcceptedPlan)
{
    // Refused plans still use up numbers: 1 and 2 are refused, 3 is accepted and reports home, and
    // 4 repeats the same active main without a report.
    m_presenter->accept = false;
    m_controller.with_manager([](SurfaceManager& m) { m.open(main_of("home", SurfaceContent::nyapp("app.home"))); });
    m_controller.commit();
    m_controller.commit();
    EXPECT_EQ(m_presenter->presented, (std::vector<std::string> { "primary#1", "primary#2" }));
    EXPECT_TRUE(active_reports().empty()) << "a refused plan reports nothing";

    m_presenter->accept = true;
    m_controller.commit();
    EXPECT_EQ(active_reports(), std::vector<std::string> { "->home" });
    m_controller.commit();
    EXPECT_EQ(active_reports().size(), 1u) << "an unchanged active main is not reported again";
    EXPECT_EQ(m_presenter->presented.back(), "primary#4");
}

TEST_F(ControllerTest, ClosingReportsRemovedSurfacesAndTheNewActiveMain)
{
    m_controller.with_manager([](SurfaceManager& m) {
        m.open(main_of("a", SurfaceContent::page("x", "1")));
        m.open(main_of("b", SurfaceContent::page("x", "2")));
        m.set_active_main("b");
    });
    // This first commit reports b as active. The close of an unknown id then accounts for the
    // second presented plan.
    m_controller.commit();
    EXPECT_EQ(m_controller.close("nope", "user").kind, CloseOutcome::Kind::NotFound);
    EXPECT_EQ(m_presenter->presented.size(), 2u) << "an unknown id still commits";

    // A deferred close holds the active main report back until a request names it.
    auto outcome = m_controller.close_deferred("b", "programmatic");
    EXPECT_EQ(outcome.removed, std::vector<std::string> { "b" });
    EXPECT_EQ(close_reports(), std::vector<std::string> { "b:programmatic" });
    // The close has already made a active, but this commit runs while the notice is deferred, so
    // the list still ends with b.
    m_controller.commit();
    EXPECT_EQ(active_reports(), std::vector<std::string> { "->b" });
    // Taking the flag also clears it, which lets the next commit report a.
    EXPECT_TRUE(m_controller.take_active_main_notice_deferred());
    m_controller.commit();
    // The previous active main is gone, so the observer hears of none.
    EXPECT_EQ(active_reports(), (std::vector<std::string> { "->b", "->a" }));
}

TEST_F(ControllerTest, CollapsingThePanelHidesItsAppAndExpandingShowsItAgain)
{
    m_controller.with_manager([](SurfaceManager& m) {
        m.open(main_of("m", SurfaceContent::page("x", "1")));
        // The surface id and the app id differ on purpose: the visibility changes below name
        // "app.side", not "side".
        m.open(aside_of("side", SurfaceContent::nyapp("app.side")));
    });
    m_controller.commit();
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, true); });
    m_controller.commit();
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, false); });
    m_controller.commit();
    // One entry for each direction; the first commit, with the panel open from the start,
    // published nothing.
    EXPECT_EQ(m_visibility, (std::vector<std::pair<std::string, bool>> { { "app.side", false }, { "app.side", true } }));

    // Refused plans publish nothing and keep the stored value for the next accepted one.
    m_presenter->accept = false;
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, true); });
    m_controller.commit();
    EXPECT_EQ(m_visibility.size(), 2u);
    m_presenter->accept = true;
    m_controller.commit();
    // The graph stayed collapsed through the refused commit, so the next accepted plan publishes
    // the change that was held back.
    EXPECT_EQ(m_visibility.back(), (std::pair<std::string, bool> { "app.side", false }));
}

TEST_F(ControllerTest, LayoutMetricsOpenTheFallbackAndFollowHysteresis)
{
    auto const fallback = main_of("home", SurfaceContent::nyapp("app.named"));
    // The result is false although this call opens the main and commits, so the return value does
    // not tell whether a plan was presented.
    EXPECT_FALSE(m_controller.set_layout_metrics(std::nullopt, fallback, 700));
    EXPECT_EQ(m_presenter->presented.size(), 1u) << "opening the fallback main always commits";
    EXPECT_FALSE(m_controller.set_layout_metrics(std::nullopt, fallback, 700));
    EXPECT_EQ(m_presenter->presented.size(), 1u) << "the same values commit nothing";
    // The inset is held between 0 and the width given last: -5 is stored as 0, and 10000 against a
    // width of 900 is stored as 900.
    EXPECT_TRUE(m_controller.set_layout_metrics(-5.0, fallback, 900));
    EXPECT_EQ(m_controller.with_manager([](SurfaceManager& m) { return m.inset_width; }), 0.0);
    m_controller.set_layout_metrics(10000.0, fallback, 900);
    EXPECT_EQ(m_controller.with_manager([](SurfaceManager& m) { return m.inset_width; }), 900.0);
    // The title comes from the display name hook for "app.named", not from the surface id "home".
    EXPECT_EQ(m_controller.switcher_snapshot().items.at(0).title, "Named App");

    struct Case {
        // The class held before the new width arrives; the outcome depends on it as well as on the
        // width.
        SizeClass stored;
        double width;
        SizeClass expected;
    };
    // With a margin of 24, leaving Medium takes the full margin beyond 600 or 840: 590 and 850
    // stay Medium, while 576 gives Compact and 864 gives Expanded. From the other two classes the
    // plain limits apply, so 840 is Medium, 840.1 is Expanded and 599.9 is Compact. A width that
    // is not a number gives Expanded.
    for (auto const& c : {
             Case { SizeClass::Compact, 840, SizeClass::Medium },
             Case { SizeClass::Compact, 840.1, SizeClass::Expanded },
             Case { SizeClass::Expanded, 600, SizeClass::Medium },
             Case { SizeClass::Expanded, 599.9, SizeClass::Compact },
             Case { SizeClass::Medium, std::nan(""), SizeClass::Expanded },
             Case { SizeClass::Medium, 590, SizeClass::Medium },
             Case { SizeClass::Medium, 576, SizeClass::Compact },
             Case { SizeClass::Medium, 864, SizeClass::Expanded },
             Case { SizeClass::Medium, 850, SizeClass::Medium },
             Case { SizeClass::Compact, 900, SizeClass::Expanded },
         }) {
        // The width is printed on failure to show which row broke.
        EXPECT_EQ(next_size_class(c.stored, c.width, 24), c.expected) << c.width;
    }
}

TEST_F(ControllerTest, DeclaredNativeSurfacesOpenFreshThenAsNumberedInstances)
{
    // A page is opened as the first main, so the declared surfaces below are not the window's
    // root.
    m_controller.with_manager([](SurfaceManager& m) { m.open(main_of("home", SurfaceContent::page("x", "1"))); });
    ASSERT_TRUE(m_controller.register_native_declaration("term", "terminal", "bottom"));
    ASSERT_TRUE(m_controller.register_native_declaration("tool", "inspector", "right"));

    // Fresh: as declared, whatever role was asked.
    auto fresh = m_controller.open_managed_native_surface("term", std::nullopt, std::string("left"), SurfaceRole::Main);
    ASSERT_TRUE(fresh) << fresh.error().to_string();
    // The request for a main on the left is passed over: the surface opens as an aside, and the
    // provider is given the declared bottom edge.
    EXPECT_EQ(*fresh, (std::pair<std::string, SurfaceRole> { "term", SurfaceRole::Aside }));
    EXPECT_EQ(m_presenter->providers.back(), "ensure term terminal aside bottom");
    // Existing: an edge with a main role is refused; the main role alone moves it.
    EXPECT_EQ(m_controller.open_managed_native_surface("term", std::nullopt, std::string("left"), SurfaceRole::Main)
                  .error()
                  .to_string(),
        "Invalid parameter: edge is only valid for an aside surface");
    auto moved = m_controller.open_managed_native_surface("term", std::nullopt, std::nullopt, SurfaceRole::Main);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->second, SurfaceRole::Main);
    // As a main the surface has no edge, hence the "-".
    EXPECT_EQ(m_presenter->providers.back(), "ensure term terminal main -");

    // Instances take the window's counter, whatever their capability; reopening takes none.
    auto one = m_controller.open_managed_native_surface("term", std::string_view("k1"), std::nullopt, std::nullopt);
    auto two = m_controller.open_managed_native_surface("tool", std::string_view("k1"), std::nullopt, std::nullopt);
    // The key is trimmed before the lookup, so this finds the instance opened as "k1" and takes no
    // new number.
    auto again = m_controller.open_managed_native_surface("term", std::string_view(" k1 "), std::nullopt, std::nullopt);
    ASSERT_TRUE(one && two && again);
    // The same key under two declarations makes two instances, so a key is unique only within its
    // declaration. The numbers 1 and 2 come from one counter shared by both.
    EXPECT_EQ(one->first, "native:terminal:1");
    EXPECT_EQ(two->first, "native:inspector:2");
    EXPECT_EQ(again->first, "native:terminal:1");
    auto titles = m_controller.with_manager([](SurfaceManager& m) {
        return std::pair { m.presentations.at("native:terminal:1"), m.presentations.at("native:inspector:2") };
    });
    // The terminal capability has a title of its own, while inspector shows up under its plain
    // name.
    EXPECT_EQ(titles.first.automatic_title, "Terminal");
    EXPECT_EQ(titles.second.automatic_title, "inspector");
    EXPECT_TRUE(titles.first.capabilities.close && titles.first.capabilities.rename);

    EXPECT_EQ(m_controller.open_managed_native_surface("nope", std::nullopt, std::nullopt, std::nullopt).error().to_string(),
        "unknown declared native surface: nope not found");
}

TEST_F(ControllerTest, ANativeMainWithoutAnInstanceKeyIsKeptAsItsDeclaration)
{
    auto presentation = SurfacePresentation::for_content(SurfaceContent::native("terminal"));
    presentation.automatic_title = "Shell";
    // Only a native surface without an instance key is accepted here. The keyed one and the page
    // are refused, and the lookups further down confirm that neither left a declaration behind.
    EXPECT_TRUE(m_controller.register_native_main_declaration(main_of("term", SurfaceContent::native("terminal")), presentation));
    EXPECT_FALSE(m_controller.register_native_main_declaration(main_of("keyed", SurfaceContent::native("terminal", "k")), presentation));
    EXPECT_FALSE(m_controller.register_native_main_declaration(main_of("page", SurfaceContent::page("x", "1")), presentation));
    auto declared = m_controller.native_declaration("term");
    ASSERT_TRUE(declared);
    EXPECT_EQ(declared->surface.role, SurfaceRole::Main);
    // The title set by the caller is kept with the declaration.
    EXPECT_EQ(declared->presentation.automatic_title, "Shell");
    EXPECT_FALSE(m_controller.native_declaration("keyed"));
    EXPECT_FALSE(m_controller.native_declaration("page"));
    // Instances of a declared main are made from it like those of a declared aside.
    m_controller.with_manager([](SurfaceManager& m) { m.open(main_of("home", SurfaceContent::page("x", "1"))); });
    auto instance = m_controller.open_managed_native_surface("term", std::string_view("k1"), std::nullopt, std::nullopt);
    ASSERT_TRUE(instance) << instance.error().to_string();
    // Searching backwards from position 0 can match only at the start, so this checks the prefix
    // and leaves the instance number open.
    EXPECT_EQ(instance->first.rfind("native:terminal:", 0), 0u);
}

TEST_F(ControllerTest, ManagedSurfacesShowHideAndClose)
{
    m_controller.with_manager([](SurfaceManager& m) {
        // The first main opened becomes the window's root, which is why "home" is locked below
        // while "second" can be closed.
        m.open(main_of("home", SurfaceContent::page("x", "1")));
        m.open(main_of("second", SurfaceContent::page("x", "2")));
        m.open(aside_of("side", SurfaceContent::page("x", "s")));
    });
    EXPECT_EQ(m_controller.set_managed_surface_visible("home", std::nullopt, true, SurfaceRole::Aside).error().to_string(),
        "Surface role locked: the stable root main surface cannot change role");
    EXPECT_EQ(m_controller.set_managed_surface_visible("second", std::string("left"), true, std::nullopt).error().to_string(),
        "Invalid parameter: edge is only valid for an aside surface");
    // Edge names are case-sensitive here and an unknown one is an error, unlike in edge_from_name,
    // which falls back to the right.
    EXPECT_EQ(m_controller.set_managed_surface_visible("side", std::string("Left"), true, std::nullopt).error().to_string(),
        "Invalid parameter: unknown surface edge: Left");
    // Hiding keeps the surface in the graph with its hidden flag set, so it can be shown again
    // under the same id.
    ASSERT_TRUE(m_controller.set_managed_surface_visible("side", std::nullopt, false, std::nullopt));
    EXPECT_TRUE(m_controller.with_manager([](SurfaceManager& m) { return m.graph.get("side")->hidden; }));
    ASSERT_TRUE(m_controller.set_managed_surface_visible("side", std::string(" top "), true, std::nullopt));
    EXPECT_EQ(m_controller.with_manager([](SurfaceManager& m) { return m.graph.get("side")->edge; }), SurfaceEdge::Top);
    // The presenter receives the edge text as it was passed, spaces included, while the graph
    // stores the parsed Top; that accounts for the double space.
    EXPECT_EQ(m_presenter->providers.back(), "ensure side host aside  top ");

    m_presenter->providers.clear();
    m_controller.with_manager([](SurfaceManager& m) { m.set_active_main("second"); });
    m_controller.commit();
    // Dropped so that the list holds only what the close itself reports.
    active_reports().clear();
    ASSERT_TRUE(m_controller.close_managed_surface("second", SurfaceRole::Main));
    EXPECT_EQ(m_presenter->providers, std::vector<std::string> { "destroy second main" });
    // The former active main no longer exists after the close, so it is reported as none.
    EXPECT_EQ(active_reports(), std::vector<std::string> { "->home" }) << "reported after the teardown";
    EXPECT_EQ(m_controller.close_managed_surface("second", SurfaceRole::Main).error().to_string(),
        "Invalid parameter: unknown surface: second");
    EXPECT_EQ(m_controller.close_managed_surface("home", SurfaceRole::Main).error().to_string(),
        "Surface role locked: the stable root main surface cannot be closed");
}

TEST(ManagedSurfaceSerializers, ALockLivesWhileHeld)
{
    ManagedSurfaceSerializers serializers;
    auto first = serializers.lock_for("a", std::nullopt);
    // The same id and key give the same lock while someone holds it; adding a key gives a
    // different one.
    EXPECT_EQ(serializers.lock_for("a", std::nullopt), first);
    EXPECT_NE(serializers.lock_for("a", std::string("k")), first);
    auto* raw = first.get();
    // This was the last holder of the lock for "a". The keyed lock was held only within its own
    // statement, so asking for "b" sweeps both entries and leaves one.
    first.reset();
    auto next = serializers.lock_for("b", std::nullopt);
    EXPECT_EQ(serializers.size(), 1u) << "entries of released locks are swept";
    (void)raw;
}

TEST(SurfaceEdges, NamesAndDeclarations)
{
    // The strict parser trims and takes "leading" as left, but rejects a name it does not know;
    // edge_from_name turns such a name into right.
    EXPECT_EQ(parse_surface_edge("  leading ").value(), SurfaceEdge::Left);
    EXPECT_EQ(parse_surface_edge("Left").error().to_string(), "Invalid parameter: unknown surface edge: Left");
    EXPECT_EQ(edge_from_name("Left"), SurfaceEdge::Right);
    EXPECT_EQ(edge_from_name("trailing"), SurfaceEdge::Right);

    // No presenter is needed, since these calls only register and look up declarations.
    WindowSurfaceController controller("w", nullptr);
    EXPECT_FALSE(controller.register_native_declaration(" ", "terminal", "left"));
    // Both the id and the capability are trimmed before they are stored, so the lookups below use
    // the bare names.
    EXPECT_TRUE(controller.register_native_declaration(" term ", " terminal ", "bottom"));
    EXPECT_EQ(controller.native_declaration_capability("term"), "terminal");
    EXPECT_EQ(controller.native_declaration("term")->surface.edge, SurfaceEdge::Bottom);
    // Registering a declaration takes no instance number, so the counter still begins at 1.
    EXPECT_EQ(controller.next_native_instance(), 1u);
    EXPECT_EQ(controller.next_native_instance(), 2u);
    // Asking twice for the same window id returns the same controller, so its state is shared
    // between callers.
    EXPECT_EQ(window_controller("primary-test", nullptr).get(), window_controller("primary-test", nullptr).get());
}

}
}
