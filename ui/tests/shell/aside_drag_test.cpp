/*
 * Checks the rules behind dragging tabs between the sidebar and the aside, and the choice of an
 * owner for a new browser tab, all without a window. A drag carries its payload as text, and each
 * drop target decides by whether that text reads as the payload type it expects. The drop zone and
 * the promotion then hand the id to a callback and return its verdict.
 */
#include <velmora/ui/shell/aside_drag.h>
#include <velmora/ui/shell/browser_hosting.h>

#include <gtest/gtest.h>

using namespace velmora::ui::shell;

namespace {

TEST(AsideTabDrag, PayloadsReadOnlyWhatTheyWrite)
{
    AsideTabDragPayload const tab { AsideTabDragPayload::Kind::browser, "aside-7" };
    EXPECT_EQ(AsideTabDragPayload::read(tab.write()), tab);
    EXPECT_EQ(SidebarMainDragPayload::read(SidebarMainDragPayload { "app.a" }.write()), SidebarMainDragPayload { "app.a" });
    struct Case {
        char const* data;
        bool readable;
    };
    // A payload needs a known kind and a surfaceId that is a string, both inside an object. Text
    // from a foreign drag fails one of these and reads as nothing, without an exception.
    Case const cases[] = {
        { R"({"kind":"nyapp","surfaceId":"app.a"})", true },
        { R"({"kind":"tab","surfaceId":"x"})", false },
        { R"({"kind":"nyapp"})", false },
        { R"({"surfaceId":"x"})", false },
        { R"({"kind":"nyapp","surfaceId":3})", false },
        { "not json", false },
        { R"(["nyapp","x"])", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(AsideTabDragPayload::read(c.data).has_value(), c.readable) << c.data;
    EXPECT_FALSE(SidebarMainDragPayload::read(R"({"app":"x"})"));
}

// The distance is measured in a straight line and exactly 4 is enough. A move of 3 in both
// directions is about 4.24 points and begins a drag, though neither direction alone would.
TEST(AsideTabDrag, APressBecomesADragAfterFourPoints)
{
    EXPECT_FALSE(drag_begins(10, 10, 13, 10));
    EXPECT_TRUE(drag_begins(10, 10, 14, 10));
    EXPECT_FALSE(drag_begins(10, 10, 12.8, 12.8)) << "3.96 points away";
    EXPECT_TRUE(drag_begins(10, 10, 13, 13));
}

TEST(AsideTabDrag, TheMainAreaZoneTakesOnlySidebarMainDragsAndRedrawsOnFlips)
{
    MainAsideDropZone zone("right");
    int redraws = 0;
    zone.on_targeted_changed = [&] { ++redraws; };
    auto const main_drag = SidebarMainDragPayload { "app.a" }.write();
    // Without on_drop the zone could not do anything with the drop, so it refuses even a payload
    // it can read.
    EXPECT_EQ(zone.dragging_updated(main_drag), DragOperation::none) << "no handler: every drag is refused";
    std::vector<std::pair<std::string, std::string>> dropped;
    zone.on_drop = [&](SidebarMainDragPayload const& payload, std::string const& edge) {
        dropped.emplace_back(payload.app_id, edge);
        return true;
    };
    // The id is the same as in the accepted drag, so only the type of the payload can be the
    // reason for refusing it.
    EXPECT_EQ(zone.dragging_updated(AsideTabDragPayload { {}, "app.a" }.write()), DragOperation::none);
    EXPECT_EQ(zone.dragging_updated(std::nullopt), DragOperation::none);
    // Refused drags never made the zone targeted, so nothing flipped.
    EXPECT_EQ(redraws, 0);
    EXPECT_EQ(zone.dragging_updated(main_drag), DragOperation::move);
    EXPECT_EQ(zone.dragging_updated(main_drag), DragOperation::move);
    EXPECT_TRUE(zone.targeted());
    EXPECT_EQ(redraws, 1) << "only a flip redraws";
    zone.dragging_exited();
    EXPECT_EQ(redraws, 2);
    // Leaving again while not targeted is no flip and must not call back.
    zone.dragging_exited();
    EXPECT_EQ(redraws, 2);
    // A drop does not need the zone to be targeted at that moment. The handler gets the id from
    // the payload and the edge the zone was built with.
    EXPECT_TRUE(zone.perform(main_drag));
    EXPECT_EQ(dropped, (std::vector<std::pair<std::string, std::string>> { { "app.a", "right" } }));
    EXPECT_FALSE(zone.perform(R"({"kind":"nyapp","surfaceId":"app.a"})"));

    // The handler's answer is the result of the drop, so a refusal reaches the caller.
    zone.on_drop = [](SidebarMainDragPayload const&, std::string const&) { return false; };
    EXPECT_FALSE(zone.perform(main_drag)) << "the core refused the demotion";
}

TEST(AsideTabDrag, TheSidebarTakesAsideTabsAndPromotesThem)
{
    auto const tab = AsideTabDragPayload { AsideTabDragPayload::Kind::nyapp, "app.a" }.write();
    // All three conditions have to hold, and each line below breaks just one of them: the size,
    // the flag, or the type of the payload.
    EXPECT_TRUE(sidebar_accepts_aside_tab(148, true, tab));
    EXPECT_FALSE(sidebar_accepts_aside_tab(0.5, true, tab)) << "a collapsed sidebar";
    EXPECT_FALSE(sidebar_accepts_aside_tab(148, false, tab));
    EXPECT_FALSE(sidebar_accepts_aside_tab(148, true, SidebarMainDragPayload { "app.a" }.write()));

    std::vector<std::string> promoted;
    auto nyapp = [&](std::string const& id) {
        promoted.push_back("nyapp:" + id);
        return true;
    };
    // Answers false on purpose, to show that the result of the chosen handler is passed back as it
    // is.
    auto browser = [&](std::string const& id) {
        promoted.push_back("browser:" + id);
        return false;
    };
    EXPECT_TRUE(promote_aside_tab({ AsideTabDragPayload::Kind::nyapp, "app.a" }, nyapp, browser));
    EXPECT_FALSE(promote_aside_tab({ AsideTabDragPayload::Kind::browser, "aside-1" }, nyapp, browser));
    // A missing handler for the kind means false, and the other handler is not tried instead. That
    // is why promoted holds two entries after three calls.
    EXPECT_FALSE(promote_aside_tab({ AsideTabDragPayload::Kind::browser, "aside-1" }, nyapp, nullptr));
    EXPECT_EQ(promoted, (std::vector<std::string> { "nyapp:app.a", "browser:aside-1" }));
}

TEST(BrowserHosting, TheOwnerOfANewTabIsTheFirstThatHasASession)
{
    struct Case {
        char const* name;
        // The candidates and the sessions are separate: an app named here counts only if session
        // has an entry for it, whose number becomes part of the owner.
        BrowserOwnerFacts facts;
        std::optional<BrowserTabOwner> expected;
    };
    // In the second row app.a and app.d have no session, so app.c with 9 is taken. In the fourth
    // the built-in browser does have session 2, but has_app_tabs rules it out and app.d with 3
    // follows. No candidate with a session means no owner.
    Case const cases[] = {
        { "the active mini-app tab", { .active_app_tab = "app.a", .session = { { "app.a", 4 } } }, BrowserTabOwner { "app.a", 4 } },
        { "active tab without a session falls to the declared owner, then the current app",
            { .active_app_tab = "app.a", .declared_browser_owner = "app.d", .current_app = "app.c", .session = { { "app.c", 9 } } },
            BrowserTabOwner { "app.c", 9 } },
        { "only browser tabs: the built-in browser",
            { .browser_tab_active = true, .builtin_browser_app = "app.browser", .session = { { "app.browser", 2 } } },
            BrowserTabOwner { "app.browser", 2 } },
        { "mini-app tabs exist: no built-in browser",
            { .active_app_tab = "app.a", .has_app_tabs = true, .browser_tab_active = true, .builtin_browser_app = "app.browser",
                .declared_browser_owner = "app.d", .session = { { "app.browser", 2 }, { "app.d", 3 } } },
            BrowserTabOwner { "app.d", 3 } },
        { "built-in browser not running", { .browser_tab_active = true, .builtin_browser_app = "app.browser" }, std::nullopt },
        { "nothing", {}, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(browser_owner_for_new_tab(c.facts), c.expected) << c.name;
}

}
