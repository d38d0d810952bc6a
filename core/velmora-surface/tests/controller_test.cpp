#include <velmora/surface/controller.h>

#include <velmora/json/text.h>
#include <velmora/surface/surface_observers.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

namespace velmora::surface {
namespace {

class RecordingPresenter final : public WindowPresenter {
public:
    bool present_layout(std::string const& window_id, std::string const& plan_json) override
    {
        auto plan = json::parse(plan_json).value();
        presented.push_back(window_id + "#" + std::to_string(plan["sequence"].get<std::uint64_t>()));
        plans.push_back(std::move(plan));
        return accept;
    }
    bool accept = true;
    std::vector<std::string> presented;
    std::vector<json::Value> plans;
};

Surface main_of(std::string id, SurfaceContent content)
{
    return Surface { .id = std::move(id), .role = SurfaceRole::Main, .content = std::move(content) };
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
        auto& observers = SURFACE_OBSERVERS();
        observers.active_main.set([](std::optional<std::string> const& previous, std::optional<std::string> const& next) {
            active_reports().push_back(previous.value_or("-") + ">" + next.value_or("-"));
        });
        observers.close.set([](std::string const& id, std::optional<std::string> const& reason) {
            close_reports().push_back(id + ":" + reason.value_or(""));
            return true;
        });
        active_reports().clear();
        close_reports().clear();
    }

    std::shared_ptr<RecordingPresenter> m_presenter = std::make_shared<RecordingPresenter>();
    std::vector<std::pair<std::string, bool>> m_visibility;
    WindowSurfaceController m_controller { "primary", m_presenter,
        ControllerHooks { .display_name = [](std::string const& app) -> std::optional<std::string> {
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
    m_controller.commit();
    EXPECT_EQ(m_controller.close("nope", "user").kind, CloseOutcome::Kind::NotFound);
    EXPECT_EQ(m_presenter->presented.size(), 2u) << "an unknown id still commits";

    // A deferred close holds the active main report back until a request names it.
    auto outcome = m_controller.close_deferred("b", "programmatic");
    EXPECT_EQ(outcome.removed, std::vector<std::string> { "b" });
    EXPECT_EQ(close_reports(), std::vector<std::string> { "b:programmatic" });
    m_controller.commit();
    EXPECT_EQ(active_reports(), std::vector<std::string> { "->b" });
    EXPECT_TRUE(m_controller.take_active_main_notice_deferred());
    m_controller.commit();
    // The previous active main is gone, so the observer hears of none.
    EXPECT_EQ(active_reports(), (std::vector<std::string> { "->b", "->a" }));
}

TEST_F(ControllerTest, CollapsingThePanelHidesItsAppAndExpandingShowsItAgain)
{
    m_controller.with_manager([](SurfaceManager& m) {
        m.open(main_of("m", SurfaceContent::page("x", "1")));
        m.open(Surface { .id = "side", .role = SurfaceRole::Aside, .content = SurfaceContent::nyapp("app.side") });
    });
    m_controller.commit();
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, true); });
    m_controller.commit();
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, false); });
    m_controller.commit();
    EXPECT_EQ(m_visibility, (std::vector<std::pair<std::string, bool>> { { "app.side", false }, { "app.side", true } }));

    // Refused plans publish nothing and keep the stored value for the next accepted one.
    m_presenter->accept = false;
    m_controller.with_manager([](SurfaceManager& m) { m.set_slot_collapsed(AsideSlotKind::Panel, true); });
    m_controller.commit();
    EXPECT_EQ(m_visibility.size(), 2u);
    m_presenter->accept = true;
    m_controller.commit();
    EXPECT_EQ(m_visibility.back(), (std::pair<std::string, bool> { "app.side", false }));
}

TEST_F(ControllerTest, LayoutMetricsOpenTheFallbackAndFollowHysteresis)
{
    auto const fallback = main_of("home", SurfaceContent::nyapp("app.named"));
    EXPECT_FALSE(m_controller.set_layout_metrics(std::nullopt, fallback, 700));
    EXPECT_EQ(m_presenter->presented.size(), 1u) << "opening the fallback main always commits";
    EXPECT_FALSE(m_controller.set_layout_metrics(std::nullopt, fallback, 700));
    EXPECT_EQ(m_presenter->presented.size(), 1u) << "the same values commit nothing";
    EXPECT_TRUE(m_controller.set_layout_metrics(-5.0, fallback, 900));
    EXPECT_EQ(m_controller.with_manager([](SurfaceManager& m) { return m.inset_width; }), 0.0);
    m_controller.set_layout_metrics(10000.0, fallback, 900);
    EXPECT_EQ(m_controller.with_manager([](SurfaceManager& m) { return m.inset_width; }), 900.0);
    EXPECT_EQ(m_controller.switcher_snapshot().items.at(0).title, "Named App");

    struct Case {
        SizeClass stored;
        double width;
        SizeClass expected;
    };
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
        EXPECT_EQ(next_size_class(c.stored, c.width, 24), c.expected) << c.width;
    }
}

TEST(SurfaceEdges, NamesAndDeclarations)
{
    EXPECT_EQ(parse_surface_edge("  leading ").value(), SurfaceEdge::Left);
    EXPECT_EQ(parse_surface_edge("Left").error().to_string(), "Invalid parameter: unknown surface edge: Left");
    EXPECT_EQ(edge_from_name("Left"), SurfaceEdge::Right);
    EXPECT_EQ(edge_from_name("trailing"), SurfaceEdge::Right);

    WindowSurfaceController controller("w", nullptr);
    EXPECT_FALSE(controller.register_native_declaration(" ", "terminal", "left"));
    EXPECT_TRUE(controller.register_native_declaration(" term ", " terminal ", "bottom"));
    EXPECT_EQ(controller.native_declaration_capability("term"), "terminal");
    EXPECT_EQ(controller.native_declaration("term")->surface.edge, SurfaceEdge::Bottom);
    EXPECT_EQ(controller.next_native_instance(), 1u);
    EXPECT_EQ(controller.next_native_instance(), 2u);
    EXPECT_EQ(window_controller("primary-test", nullptr).get(), window_controller("primary-test", nullptr).get());
}

}
}
