/*
 * Calls the surface bridge for an owner that is not running and expects the refusal that fits each
 * return type: nullopt, false or 0. No app is started here, so these calls exercise the refusals
 * alone. The reader of a panel's failure text is the exception: it needs no owner and works from
 * the message it is given.
 */
#include <velmora/bridge/surface_exports.h>
#include <velmora/surface/presence.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>


namespace bridge = velmora::bridge;

namespace {

TEST(SurfaceExports, AnOwnerThatIsNotRunningChangesNothing)
{
    EXPECT_EQ(bridge::surface_switcher("app.none"), std::nullopt);
    EXPECT_EQ(bridge::surface_derived_layout("app.none"), std::nullopt);
    EXPECT_FALSE(bridge::rename_surface("app.none", "s1", "Title"));
    EXPECT_FALSE(bridge::set_surface_automatic_title("app.none", "s1", "Title"));
    EXPECT_FALSE(bridge::focus_surface("app.none", "s1"));
    EXPECT_FALSE(bridge::set_active_main_surface("app.none", "s1"));
    EXPECT_FALSE(bridge::collapse_aside_slot("app.none", "panel"));
    EXPECT_FALSE(bridge::restore_aside_slot("app.none", "panel"));
    // The toggle answers a number rather than a bool, so its refusal is 0.
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed("app.none", "native"), 0);
    EXPECT_FALSE(bridge::is_aside_slot_maximized("app.none", "panel"));
    EXPECT_FALSE(bridge::set_aside_slot_maximized("app.none", "panel", true));
    EXPECT_FALSE(bridge::register_host_aside("app.none", "app.aside", "right"));
    EXPECT_FALSE(bridge::register_host_aside_content("app.none", "term", "terminal", "bottom"));
    EXPECT_FALSE(bridge::register_host_native_aside_declaration("app.none", "term", "terminal", "bottom"));
    EXPECT_FALSE(bridge::unregister_host_aside("app.none", "term"));
    EXPECT_FALSE(bridge::set_active_main("app.none"));
    EXPECT_FALSE(bridge::mark_host_surface_hidden("app.none", "s1"));
    EXPECT_FALSE(bridge::set_surface_viewport("app.none", 500, 400));
    // Asks the surface layer directly, past the bridge, to show that the refused viewport above
    // left nothing behind.
    EXPECT_FALSE(velmora::surface::surface_viewport("app.none", 0));
}

// A panel's open that failed because its page could not be set up names the page and whether
// the app's logic defines no page for it; any other failure, a record of a request among them,
// says nothing of the page.
TEST(SurfaceExports, APanelsPageSetUpFailureIsReadFromTheOpensFailure)
{
    struct Case {
        std::string failure;
        // Left empty when the text must not be read as a page failure.
        std::optional<std::string> path;
        bool not_defined = false;
    };
    // The path runs from "for " to the next colon and keeps its query, as in pages/a?x=1.
    // "PageInstance not found" is what marks a page as not defined; the TypeError case names a
    // page but leaves the mark off. The last case lacks the leading "WebView error: " and so is
    // not recognised.
    for (auto const& c : {
             Case { "WebView error: page set-up failed for pages/missing/index: E_INTERNAL: Error: PageInstance not found: "
                    "pages/missing/index",
                 "pages/missing/index", true },
             Case { "WebView error: page set-up failed for pages/a?x=1: E_INTERNAL: TypeError: boom", "pages/a?x=1", false },
             Case { "Runtime error: Platform error: Failed to show nyapp: ShowNyApp { appid: \"a\" }", std::nullopt },
             Case { "page set-up failed for pages/a", std::nullopt },
         }) {
        SCOPED_TRACE(c.failure);
        auto const read = bridge::panel_page_setup_failure(c.failure);
        // Stops here on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(read.has_value(), c.path.has_value());
        if (!read)
            continue;
        EXPECT_EQ(read->path, *c.path);
        EXPECT_EQ(read->page_not_defined, c.not_defined);
    }
}

TEST(SurfaceExports, BlankIdsAndUnknownSlotsAreRefusedFirst)
{
    // A blank id gets the same answer as a missing owner, so a caller cannot tell the two apart
    // from the result.
    EXPECT_FALSE(bridge::rename_surface("app.none", "   ", "Title"));
    EXPECT_FALSE(bridge::focus_surface("app.none", ""));
    EXPECT_EQ(bridge::toggle_aside_slot_collapsed("app.none", "sideways"), 0);
    EXPECT_FALSE(bridge::is_aside_slot_maximized("app.none", ""));
    EXPECT_FALSE(bridge::set_aside_slot_maximized("app.none", "Panel ", false));
}

}

#include <velmora/bridge/surface_menu.h>

namespace {

TEST(SurfaceMenuIntent, AnOwnerThatIsNotRunningGetsNoAnswer)
{
    // Filled in completely, so the missing owner is what leaves it unanswered; the empty intent
    // after it gets the same nullopt.
    bridge::SurfaceMenuIntent const close { .revision = 1, .surface_id = "s1", .action = { .owner = "switcher", .action = "close" } };
    EXPECT_EQ(bridge::perform_surface_menu_intent("app.none", close), std::nullopt);
    EXPECT_EQ(bridge::perform_surface_menu_intent("app.none", {}), std::nullopt);
    EXPECT_EQ(bridge::surface_menu("app.none", "s1", {}), std::nullopt);
    EXPECT_EQ(bridge::surface_menu("app.none", "  ", { { "s1", true } }), std::nullopt);
}

}
