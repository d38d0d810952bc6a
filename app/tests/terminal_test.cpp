// The declared terminal surface in the running application: it docks at its edge with a tab
// whose pane says that the terminal runtime failed to start, and everything around the
// sessions works: the find bar, splits, zoom, the tab rail (renaming a tab in place, new tabs,
// closing one), the settings file's font, and the host's automation commands.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>

using velmora::testing::Child;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

nlohmann::json const FAILED_PANE = { { "labels", "velmora-terminal-pane" }, { "expect", { "terminal runtime failed to start" } } };

nlohmann::json count_of(std::string const& name, int count) { return { { "count", name }, { "expect", count } }; }
nlohmann::json click(std::string const& name) { return { { "click", name } }; }
nlohmann::json automation(std::string const& action, nlohmann::json params, std::string const& contains)
{
    return { { "terminal", "terminal" }, { "action", action }, { "params", std::move(params) }, { "contains", contains } };
}

// A copy of the shipped bundle whose declaration has the mini-app of a development run as its
// main, beside a terminal aside.
void bundle_with_main(TempDir const& home, std::string const& app_id)
{
    brevon_steps::bundle_declaring(home.path(), brevon_steps::declaration_with_terminal(app_id));
}

void run_steps(SessionBus& bus, TempDir& home, nlohmann::json const& steps, std::vector<std::string> env = {})
{
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto full = brevon_env(bus, home.path(), { "BREVON_UI_STEPS=" + steps_file.string() });
    full.insert(full.end(), env.begin(), env.end());
    auto brevon = Child::spawn({ BREVON_BIN }, full);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

}

TEST(TerminalSurface, TheTitlebarActionDocksTheTerminalWhosePanesSayTheRuntimeFailedToStart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal");
    bundle_with_main(home, "app.brevon.home");
    run_steps(bus, home,
        nlohmann::json::array({
            click("velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            count_of("velmora-terminal-pane", 1),
            // The find bar opens from the pane; with no session a query finds nothing.
            { { "accelerator", "<Control><Shift>f" } },
            { { "mapped", "velmora-terminal-search-bar" }, { "expect", true } },
            { { "enter", "velmora-terminal-search-field" }, { "text", "foo" } },
            { { "labels", "velmora-terminal-search-status" }, { "expect", { "0/0" } } },
            click("velmora-terminal-search-close"),
            { { "mapped", "velmora-terminal-search-bar" }, { "expect", false } },
            // A split to the right puts a second pane beside the first, and it fails alike.
            click("velmora-terminal-split-right"),
            count_of("velmora-terminal-pane", 2),
            count_of("velmora-terminal-split-horizontal", 1),
            count_of("velmora-terminal-status", 2),
            // Each pane offers its close button and the grip it is dragged onto another by.
            count_of("velmora-terminal-pane-close", 2),
            count_of("velmora-terminal-pane-drag-handle", 2),
            // Zoom leaves the active pane alone on screen, and a second zoom brings both back.
            click("velmora-terminal-zoom-pane"),
            count_of("velmora-terminal-pane", 1),
            click("velmora-terminal-zoom-pane"),
            count_of("velmora-terminal-pane", 2),
            // A double-click on the tab renames it in place; the title is trimmed.
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "terminal" } } },
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", false } },
            { { "press", "velmora-terminal-tab-active" }, { "clicks", 2 } },
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", true } },
            { { "labels", "velmora-terminal-tab-active" }, { "expect", nlohmann::json::array() } },
            { { "enter", "velmora-terminal-tab-title-entry" }, { "text", " build " } },
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", false } },
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "build" } } },
            // Escape ends a rename and keeps the title.
            { { "press", "velmora-terminal-tab-active" }, { "clicks", 2 } },
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", true } },
            { { "key", "escape" } },
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", false } },
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "build" } } },
            // A new tab comes after the last one and shows its own single pane; the first keeps
            // its split, and a press on its tab brings it back.
            click("velmora-terminal-new-tab"),
            count_of("velmora-terminal-pane", 1),
            count_of("velmora-terminal-tab", 1),
            count_of("velmora-terminal-tab-close", 2),
            { { "labels", "velmora-terminal-tab" }, { "expect", { "build" } } },
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "terminal" } } },
            { { "press", "velmora-terminal-tab" } },
            count_of("velmora-terminal-pane", 2),
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "build" } } },

            // A pane's close button closes it; the last one left offers none.
            click("velmora-terminal-pane-close"),
            count_of("velmora-terminal-pane", 1),
            count_of("velmora-terminal-pane-close", 0),
            count_of("velmora-terminal-pane-drag-handle", 0),
            // The canvas's menu splits the pane too.
            { { "press", "velmora-terminal-canvas" }, { "button", "secondary" } },
            { { "menu item", "Split Down" } },
            count_of("velmora-terminal-pane", 2),
            count_of("velmora-terminal-split-vertical", 1),
            // The first tab's close button closes it with its panes; the other tab shows.
            { { "press", "velmora-terminal-tab-close" } },
            count_of("velmora-terminal-tab", 0),
            count_of("velmora-terminal-tab-close", 1),
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { "terminal" } } },
            count_of("velmora-terminal-pane", 1),
            // The titlebar action hides the surface again.
            click("velmora-titlebar-action-toggle-terminal"),
            count_of("velmora-terminal-pane", 0),
        }),
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

TEST(TerminalSurface, TheHostsAutomationCommandsReachTheWorkspaceAndItsSnapshot)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-automation");
    // The terminal's settings file: without a runtime of their own the panes take its font.
    home.write("config/app.brevon/terminal.json",
        R"({"font":{"family":["dejavu sans mono"],"size":17,"lineHeight":1.25,"ligatures":false}})");
    bundle_with_main(home, "app.brevon.home");
    run_steps(bus, home,
        nlohmann::json::array({
            click("velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            // Without a palette from the runtime the chrome keeps its built-in colours.
            { { "colour", "velmora-terminal-tab-rail" }, { "property", "background-color" }, { "expect", "rgb(33,37,43)" } },
            automation("split", { { "direction", "down" } }, R"("axis":"vertical")"),
            count_of("velmora-terminal-pane", 2),
            count_of("velmora-terminal-split-vertical", 1),
            automation("split", { { "direction", "Down" } }, "error: split requires left, right, up, or down"),
            automation("newTab", nlohmann::json::object(), R"("tabCount":2)"),
            count_of("velmora-terminal-pane", 1),
            automation("input", { { "text", "ls\n" } }, R"("paneCount":3)"),
            automation("setMaximized", nlohmann::json::object(), "error: setMaximized requires a boolean 'maximized'"),
            automation("close", nlohmann::json::object(), "error: unknown terminal automation action 'close'"),
            // The pane's grid in the snapshot carries the state the pane shows.
            automation("input", { { "text", "" } }, R"("status":"terminal runtime failed to start")"),
            // Before any frame the grid is the canvas's own: 120 by 32 with a visible block cursor.
            automation("input", { { "text", "" } }, R"("cursorStyle":"block","cursorVisible":true,"defaultBackground":255)"),
            // Every pane took the font of the settings file, the family as the catalogue spells it.
            automation("input", { { "text", "" } },
                R"("fontFamily":"DejaVu Sans Mono","fontSize":17.0,"generation":0,"ligatures":false,"lineHeightScale":1.25)"),
        }),
        { "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}

TEST(TerminalSurface, AMiniAppOpensTheDeclaredTerminalThroughTheShell)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-declared");
    bundle_with_main(home, "app.test.surfaces");
    run_steps(bus, home,
        nlohmann::json::array({
            page_is("home"),
            run("openTerminal"),
            outcome_is("declared true"),
            FAILED_PANE,
        }),
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_SURFACES_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string() });
}
