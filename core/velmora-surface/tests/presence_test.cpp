#include <velmora/surface/manager.h>
#include <velmora/surface/presence.h>

#include <gtest/gtest.h>

namespace velmora::surface {
namespace {

TEST(ShellPresence, FollowsThePlan)
{
    SurfaceManager manager;
    manager.size_class = SizeClass::Expanded;
    manager.window_width = 1200;
    manager.open(Surface { .id = "app.main", .role = SurfaceRole::Main, .content = SurfaceContent::nyapp("app.main") });
    manager.open(Surface { .id = "app.bg", .role = SurfaceRole::Main, .content = SurfaceContent::nyapp("app.bg") });
    manager.open(Surface { .id = "panel.side", .role = SurfaceRole::Aside, .content = SurfaceContent::nyapp("app.side") });
    auto plan = manager.presentation_plan();
    EXPECT_EQ(shell_presence("app.main", OpenRegion::Main, std::nullopt, plan).presentation, ShellPresentation::Main);
    EXPECT_EQ(shell_presence("app.bg", OpenRegion::Main, std::nullopt, plan).presentation, ShellPresentation::Background);
    auto side = shell_presence("app.side", OpenRegion::Aside, std::string("panel.side"), plan);
    EXPECT_EQ(side, (ShellPresence { "panel.side", OpenRegion::Aside, SizeClass::Expanded, ShellPresentation::Dock }));
    manager.set_slot_collapsed(AsideSlotKind::Panel, true);
    EXPECT_EQ(shell_presence("app.side", OpenRegion::Aside, std::string("panel.side"), manager.presentation_plan()).presentation,
        ShellPresentation::Hidden);
    manager.set_slot_collapsed(AsideSlotKind::Panel, false);
    manager.size_class = SizeClass::Compact;
    manager.show("panel.side");
    EXPECT_EQ(shell_presence("app.side", OpenRegion::Aside, std::string("panel.side"), manager.presentation_plan()).presentation,
        ShellPresentation::Overlay);
}

TEST(SurfaceViewports, WideFlagKeepsItsHysteresisWithinASession)
{
    EXPECT_FALSE(set_surface_viewport("v.app", std::nullopt, 700, 500)) << "not running";
    EXPECT_FALSE(set_surface_viewport("v.app", 1, 0, 500));
    EXPECT_TRUE(set_surface_viewport("v.app", 1, 610, 500));
    EXPECT_TRUE(surface_viewport("v.app", 1)->wide);
    EXPECT_TRUE(set_surface_viewport("v.app", 1, 590, 500));
    EXPECT_TRUE(surface_viewport("v.app", 1)->wide) << "within 24 of 600 the flag stays";
    EXPECT_FALSE(set_surface_viewport("v.app", 1, 590, 500));
    EXPECT_TRUE(set_surface_viewport("v.app", 1, 570, 500));
    EXPECT_FALSE(surface_viewport("v.app", 1)->wide);
    EXPECT_FALSE(surface_viewport("v.app", 2)) << "another session reads nothing";
    EXPECT_TRUE(set_surface_viewport("v.app", 2, 570, 500)) << "a new session is a change";
}

}
}
