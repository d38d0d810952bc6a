#include <velmora/surface/shell_surfaces.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::surface {
namespace {

class CountingPresenter final : public WindowPresenter {
public:
    bool present_layout(std::string const&, platform::PresentationPlan const&) override
    {
        ++presented;
        return true;
    }
    std::expected<void, SurfaceError> ensure_managed_surface_provider(std::string const&,
        std::optional<std::pair<std::string, std::optional<std::string>>> const&, SurfaceRole,
        std::optional<std::string> const&) override
    {
        return {};
    }
    std::expected<void, SurfaceError> destroy_managed_surface_provider(std::string const&, SurfaceRole) override
    {
        return {};
    }
    int presented = 0;
};

TEST(ShellSurfaces, AppMainsAsidesSlotsAndVisibility)
{
    auto presenter = std::make_shared<CountingPresenter>();
    WindowSurfaceController controller("primary", presenter);
    set_active_main_in_graph(controller, "app.home", "Home");
    set_active_main_in_graph(controller, "app.other", "Other");
    EXPECT_EQ(controller.switcher_snapshot().active_surface_id, "app.other");
    EXPECT_EQ(controller.switcher_snapshot().items.at(0).title, "Home");
    EXPECT_TRUE(controller.switcher_snapshot().items.at(1).closable);

    register_host_aside_app(controller, "  app.side ", "left", "app.home");
    EXPECT_EQ(shell_surface_role(controller, " app.side "), SurfaceRole::Aside);
    EXPECT_EQ(side_panel_dock_edge(controller), SurfaceEdge::Left);
    EXPECT_EQ(shell_surface_visible(controller, "app.home"), false);
    EXPECT_EQ(shell_surface_visible(controller, "app.other"), true);
    EXPECT_EQ(shell_surface_visible(controller, "nope"), std::nullopt);

    int const before = presenter->presented;
    EXPECT_FALSE(set_shell_slot_collapsed(controller, "tabs", true));
    EXPECT_EQ(presenter->presented, before);
    EXPECT_TRUE(set_shell_slot_collapsed(controller, " nyapp ", true));
    EXPECT_EQ(presenter->presented, before + 1);
    EXPECT_FALSE(set_shell_slot_collapsed(controller, "panel", true));
    EXPECT_TRUE(set_shell_slot_collapsed(controller, "panel", false));

    unregister_host_aside_app(controller, "app.side");
    EXPECT_EQ(shell_surface_role(controller, "app.side"), std::nullopt);
    EXPECT_EQ(side_panel_dock_edge(controller), SurfaceEdge::Right);
}

TEST(ShellSurfaces, ArgumentsAreCheckedBeforeTheController)
{
    WindowSurfaceController controller("primary", std::make_shared<CountingPresenter>());
    EXPECT_EQ(set_shell_surface_visible(controller, " ", std::nullopt, std::nullopt, true).error().to_string(),
        "Invalid parameter: shell surface id must not be empty");
    EXPECT_EQ(open_shell_native_surface(controller, "", std::nullopt, std::nullopt, std::nullopt).error().to_string(),
        "Invalid parameter: surface declaration id must not be empty");
    EXPECT_EQ(open_shell_native_surface(controller, "term", std::string_view("  "), std::nullopt, std::nullopt).error().to_string(),
        "Invalid parameter: instance key must contain 1 to 128 UTF-8 bytes");
    std::string const long_key(129, 'k');
    EXPECT_EQ(open_shell_native_surface(controller, "term", std::string_view(long_key), std::nullopt, std::nullopt)
                  .error()
                  .to_string(),
        "Invalid parameter: instance key must contain 1 to 128 UTF-8 bytes");
    std::string const key(128, 'k');
    controller.register_native_declaration("term", "terminal", "bottom");
    controller.with_manager([](SurfaceManager& m) { m.open(root_main_node("app.home")); });
    EXPECT_TRUE(open_shell_native_surface(controller, "term", std::string_view(" " + key + " "), std::nullopt, std::nullopt));
    EXPECT_EQ(close_shell_managed_surface(controller, "\t", SurfaceRole::Aside).error().to_string(),
        "Invalid parameter: surface id must not be empty");
    EXPECT_EQ(view_surface_context_script_for(R"({"wide":true})", 7),
        R"(var f = window.__velmoraApplySurfaceContext; if (f) f({"wide":true}, 7);)");
}

}
}
