// The declared terminal surface in the running application: it docks at its edge with a tab
// whose pane says that the terminal runtime failed to start, and everything around the
// sessions works: the find bar, splits, zoom, the tab rail (renaming a tab in place, new tabs,
// closing one), the settings file's font, and the host's automation commands.

#include "brevon_env.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/screenshot.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// Runs the steps in a brevon on the test's bundle and answers what it wrote.
std::string run_steps(SessionBus& bus, TempDir& home, nlohmann::json const& steps, std::vector<std::string> env = {})
{
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto full = brevon_env(bus, home.path(),
        { "BREVON_UI_STEPS=" + steps_file.string(), "VELMORA_BUNDLE_DIR=" + (home.path() / "bundle").string() });
    full.insert(full.end(), env.begin(), env.end());
    auto brevon = Child::spawn({ BREVON_BIN }, full);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    return brevon.output;
}

// The real pointer's steps: onto the widget first, then the action.
nlohmann::json pointer(std::string const& action, std::string const& on, int index = 0)
{
    return { { "pointer", action }, { "on", on }, { "index", index } };
}

// The values of `key=` in the terminal log lines that begin with `event`, in order.
std::vector<std::string> logged(std::string const& output, std::string const& event, std::string const& key)
{
    std::vector<std::string> values;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        auto const at = line.find("[Velmora][Terminal] " + event + " ");
        auto const value = at == std::string::npos ? std::string::npos : line.find(" " + key + "=", at);
        if (value == std::string::npos)
            continue;
        auto const from = value + key.size() + 2;
        values.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return values;
}

// The contrast of a picture's ink with its background: the colour farthest from the most
// common one.
double ink_contrast(std::filesystem::path const& file)
{
    auto const picture = velmora::testing::Screenshot::load(file);
    if (!picture)
        return 0;
    auto const background = picture->most_common(picture->whole());
    return velmora::testing::contrast_ratio(picture->farthest_from(background, picture->whole()), background);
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
            // The pane under the pointer offers its close button and the grip it is dragged onto
            // another by; at rest they would lie over the first row. The pointer starts off the
            // panes, wherever the display had it before.
            { { "pointer", "move" }, { "on", "velmora-titlebar-action-toggle-terminal" } },
            count_of("velmora-terminal-pane-close", 0),
            count_of("velmora-terminal-pane-drag-handle", 0),
            { { "pointer", "hover" }, { "on", "velmora-terminal-canvas" } },
            count_of("velmora-terminal-pane-close", 1),
            count_of("velmora-terminal-pane-drag-handle", 1),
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
            { { "pointer", "hover" }, { "on", "velmora-terminal-canvas" } },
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
        }));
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
        }));
}

TEST(TerminalSurface, ADeclaredTerminalMainShowsItsWorkspaceInTheMainAreaWithPanesThatSayTheRuntimeFailedToStart)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-main");
    brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({"launch":{"initialSurface":"shell"},
        "surfaces":[{"id":"shell","role":"main","content":{"kind":"native","name":"terminal","instanceKey":"shell"}}],
        "activators":[{"id":"open-shell","kind":"titlebarItem","hostSurface":"shell","label":"Shell",
            "action":{"kind":"openSurface","surface":"shell"}}]})"));
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            { { "mapped", "velmora-terminal-workspace-shell" }, { "expect", true } },
            FAILED_PANE,
            count_of("velmora-terminal-pane", 1),
            // Its last tab closed, the main shows no pane; the next opening gives it a tab again.
            click("velmora-terminal-tab-close"),
            count_of("velmora-terminal-pane", 0),
            click("velmora-titlebar-action-open-shell"),
            FAILED_PANE,
            count_of("velmora-terminal-pane", 1),
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    EXPECT_EQ(logged(output, "workspace.createTab", "surface"), (std::vector<std::string> { "shell", "shell" })) << output;
    EXPECT_NE(output.find("[Velmora][Terminal] workspace.ensureOpenTab creating surface=shell\n"), std::string::npos) << output;
}

TEST(TerminalSurface, ATerminalMainIsTheSidebarsSelectionAndTheMiniAppsHeaderTakesTheMainAreaBack)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-main-sidebar");
    brevon_steps::bundle_declaring(home.path(), nlohmann::json::parse(R"({"launch":{"initialSurface":"shell"},
        "surfaces":[{"id":"shell","role":"main","content":{"kind":"native","name":"terminal","instanceKey":"shell"}}],
        "activators":[]})"));
    auto const lit = [](std::vector<std::string> rows) { return nlohmann::json { { "lit", "velmora-sidebar-main-*" }, { "expect", rows } }; };
    run_steps(bus, home,
        nlohmann::json::array({
            { { "mapped", "velmora-terminal-workspace-shell" }, { "expect", true } },
            lit({ "velmora-sidebar-main-shell" }),
            // The mini-app's header, not the selection, brings its page back.
            { { "pointer", "click" }, { "on", "velmora-sidebar-main-app.brevon.home" } },
            { { "mapped", "velmora-terminal-workspace-shell" }, { "expect", false } },
            lit({ "velmora-sidebar-main-app.brevon.home" }),
        }));
}

TEST(TerminalSurface, TheToolbarsItemOverTheMiniAppMainDocksTheTerminal)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-toolbar");
    auto declaration = brevon_steps::declaration_with_terminal();
    declaration["activators"][0]["kind"] = "toolbarItem";
    brevon_steps::bundle_declaring(home.path(), declaration);
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            click("velmora-host-action-toggle-terminal"),
            FAILED_PANE,
            { { "mapped", "velmora-terminal-workspace-terminal" }, { "expect", true } },
            // A second click toggles it away.
            click("velmora-host-action-toggle-terminal"),
            { { "mapped", "velmora-terminal-workspace-terminal" }, { "expect", false } },
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    // The declared interface's own account of the opening, in its order.
    std::vector<std::string> opening;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);)
        if (auto at = line.find("[Velmora][TerminalRuntime] runtime."); at != std::string::npos)
            opening.push_back(line.substr(at + 27, line.find(" surface=terminal", at) - at - 27));
    EXPECT_EQ(opening,
        (std::vector<std::string> { "runtime.openTerminal", "runtime.beforeShowPanel", "runtime.afterShowPanel",
            "runtime.openTerminal markedVisible", "runtime.delayedFocusTerminal" }))
        << output;
    EXPECT_NE(output.find("runtime.openTerminal surface=terminal position=bottom reused=false defaultHeight=320.0 windowFrameBefore="),
        std::string::npos)
        << output;
    EXPECT_NE(output.find("runtime.openTerminal markedVisible surface=terminal opened=true visible=true\n"), std::string::npos) << output;
    // The workspace tells when it comes into a window.
    EXPECT_NE(output.find("[Velmora][Terminal] workspace.viewDidMoveToWindow surface=terminal hasWindow=true\n"), std::string::npos)
        << output;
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
        { std::string("VELMORA_NYAPP_PATH=") + BREVON_SURFACES_FIXTURE });
}

TEST(TerminalSurface, TheRealPointerOpensThePanesMenuAndChoosesThePaneTypingReaches)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-pointer");
    bundle_with_main(home, "app.brevon.home");
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            pointer("click", "velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            // A right click on the pane opens its menu; a click on its entry splits the pane.
            pointer("right click", "velmora-terminal-canvas"),
            { { "pointer", "click" }, { "label", "Split Right" } },
            count_of("velmora-terminal-pane", 2),
            count_of("velmora-terminal-status", 2),
            // The new pane on the right is the active one; a click on the left one makes it so.
            automation("input", { { "text", "" } }, R"("children":[{"kind":"leaf","pane":{"active":false)"),
            pointer("click", "velmora-terminal-canvas", 0),
            automation("input", { { "text", "" } }, R"("children":[{"kind":"leaf","pane":{"active":true)"),
            { { "key", "space" } },
            { { "wait", 0.5 } },
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    // The panes in the order they were made: the first is the left one.
    auto const panes = logged(output, "pane.sessionError", "pane");
    ASSERT_EQ(panes.size(), 2u) << output;
    EXPECT_EQ(logged(output, "canvas.mouseDown", "button"), (std::vector<std::string> { "3", "1" })) << output;
    EXPECT_EQ(logged(output, "canvas.mouseDown", "pane").back(), panes[0]);
    EXPECT_EQ(logged(output, "canvas.keyDown sent", "pane"), std::vector<std::string> { panes[0] }) << output;
}

TEST(TerminalSurface, F6BringsTheKeyboardBackToTheRingedPaneAndTheTabStripsControlsAreTabStops)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-terminal-regions");
        bundle_with_main(home, "app.brevon.home");
        auto const left = home.path() / "pane-left.png", back = home.path() / "pane-back.png";
        auto const in = [](std::string const& name, bool inside = true) { return nlohmann::json { { "focus", name }, { "expect", inside } }; };
        auto const key = [](char const* name) { return nlohmann::json { { "realKey", name } }; };
        auto const pane_shot = [](std::filesystem::path const& file) {
            return nlohmann::json { { "screenshot", "velmora-terminal-pane" }, { "file", file.string() }, { "crop", true } };
        };
        run_steps(bus, home,
            nlohmann::json::array({
                pointer("click", "velmora-titlebar-action-toggle-terminal"),
                FAILED_PANE,
                in("velmora-terminal-canvas"),
                // The keyboard goes on to the header and then to the page, and the pane no longer
                // shows it. (Keys, not a click on the page: the window's layout may still be
                // settling from the terminal's opening, and a click would land where it was.)
                key("F6"),
                in("velmora-titlebar-action-toggle-terminal"),
                key("F6"),
                in("velmora-content-card"),
                pane_shot(left),
                // F6 brings it back to the pane, which shows that it has it.
                key("F6"),
                in("velmora-terminal-canvas"),
                pane_shot(back),
                // Backwards out of the pane lie the tab strip's controls, one Tab stop each.
                key("<Control><Shift>Tab"),
                in("velmora-terminal-zoom-surface"),
                key("<Shift>Tab"),
                in("velmora-terminal-zoom-pane"),
                key("<Shift>Tab"),
                in("velmora-terminal-split-down"),
                key("<Shift>Tab"),
                in("velmora-terminal-split-right"),
                key("<Shift>Tab"),
                in("velmora-terminal-new-tab"),
                key("<Shift>Tab"),
                in("velmora-terminal-tab-close"),
                // "+" opens a tab from the keyboard.
                key("Tab"),
                in("velmora-terminal-new-tab"),
                key("space"),
                count_of("velmora-terminal-tab-close", 2),
                // F6 goes on from the terminal to the header (the sidebar has nothing to show
                // here), then to the page, then back to the terminal.
                key("F6"),
                in("velmora-titlebar-action-toggle-terminal"),
                key("F6"),
                in("velmora-content-card"),
                key("F6"),
                in("velmora-terminal-canvas"),
            }),
            { "GTK_THEME=" + theme, "GDK_GL=disable" });
        EXPECT_GE(focus_mark_pixels(left, back), 600) << "the pane with the keyboard is ringed, at 3:1";
    }
}

TEST(TerminalSurface, APaneResizedWithItsWindowLaysItsGridOutAgain)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-resize");
    bundle_with_main(home, "app.brevon.home");
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            click("velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            { { "wait", 0.5 } },
            // Each size changes the width, which the docked pane's columns follow: a window that
            // opened 1200 wide on a large screen changes no grid when only its height does.
            { { "moveWindow", { 0, 0, 1300, 900 } } },
            { { "wait", 0.5 } },
            { { "moveWindow", { 0, 0, 1000, 600 } } },
            { { "wait", 0.5 } },
            { { "moveWindow", { 0, 0, 1100, 750 } } },
            { { "wait", 0.5 } },
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    auto const rows = logged(output, "canvas.gridSize", "rows");
    ASSERT_GE(rows.size(), 4u) << "the first layout and each of the three sizes\n" << output;
    auto const cols = logged(output, "canvas.gridSize", "cols");
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_TRUE(rows[i] != rows[i - 1] || cols[i] != cols[i - 1]) << "only a changed grid is reported\n" << output;
}

TEST(TerminalSurface, WithoutARuntimeOrGlThePaneSaysSoReadablyInTheLightAndTheDarkTheme)
{
    for (std::string const theme : { "Adwaita", "Adwaita:dark" }) {
        SCOPED_TRACE(theme);
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-terminal-look");
        bundle_with_main(home, "app.brevon.home");
        auto const status = home / "status.png", count = home / "count.png";
        run_steps(bus, home,
            nlohmann::json::array({
                click("velmora-titlebar-action-toggle-terminal"),
                FAILED_PANE,
                { { "screenshot", "velmora-terminal-status" }, { "file", status.string() }, { "crop", true } },
                { { "accelerator", "<Control><Shift>f" } },
                { { "enter", "velmora-terminal-search-field" }, { "text", "foo" } },
                { { "labels", "velmora-terminal-search-status" }, { "expect", { "0/0" } } },
                { { "screenshot", "velmora-terminal-search-status" }, { "file", count.string() }, { "crop", true } },
            }),
            { "GTK_THEME=" + theme, "GDK_GL=disable" });
        EXPECT_GE(ink_contrast(status), 4.5) << "the failed start's message";
        EXPECT_GE(ink_contrast(count), 4.5) << "the find bar's count";
    }
}

TEST(TerminalSurface, ATabRenamedWithTheRealPointerToALongTitleKeepsItsWidth)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-long-title");
    bundle_with_main(home, "app.brevon.home");
    std::string const title(200, 'w');
    run_steps(bus, home,
        nlohmann::json::array({
            click("velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            { { "width", "velmora-terminal-tab-active" }, { "expect", 188 } },
            pointer("double click", "velmora-terminal-tab-active"),
            { { "mapped", "velmora-terminal-tab-title-entry" }, { "expect", true } },
            { { "enter", "velmora-terminal-tab-title-entry" }, { "text", title } },
            { { "labels", "velmora-terminal-tab-active" }, { "expect", { title } } },
            { { "width", "velmora-terminal-tab-active" }, { "expect", 188 } },
        }));
}

TEST(TerminalSurface, KeysTypedIntoAPaneWithoutASessionAreBoundedAndThePaneSaysTheyAreNotSent)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-not-sent");
    bundle_with_main(home, "app.brevon.home");
    auto const note = home / "note.png";
    std::string const paste(40 * 1024, 'y');
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            pointer("click", "velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            pointer("click", "velmora-terminal-canvas"),
            { { "focus", "velmora-terminal-canvas" } },
            { { "mapped", "velmora-terminal-input-note" }, { "expect", false } },
            // The real keyboard types into the pane, whose session never started: the pane
            // says the keys go nowhere, readably.
            { { "realKey", "l" } },
            { { "realKey", "s" } },
            { { "mapped", "velmora-terminal-input-note" }, { "expect", true } },
            { { "screenshot", "velmora-terminal-input-note" }, { "file", note.string() }, { "crop", true } },
            // Large input (the host's, as a paste would be) waits only up to its bound.
            automation("input", { { "text", paste } }, R"("paneCount":1)"),
            automation("input", { { "text", paste } }, R"("paneCount":1)"),
            { { "wait", 0.5 } },
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    EXPECT_GE(ink_contrast(note), 4.5) << "the note that typing is not sent";
    auto const queued = logged(output, "pty.send queued", "pending");
    ASSERT_FALSE(queued.empty()) << output;
    for (auto const& pending : queued)
        EXPECT_LE(std::stoul(pending), 64u * 1024) << output;
    EXPECT_EQ(logged(output, "pty.send dropped", "bytes"), std::vector<std::string> { std::to_string(paste.size()) }) << output;
}

TEST(TerminalSurface, AKeyGoesToThePaneOnlyWhileItHasTheFocusWhichTheKeysAPersonExpectsTakeOut)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-terminal-keyboard");
    bundle_with_main(home, "app.brevon.home");
    auto const output = run_steps(bus, home,
        nlohmann::json::array({
            pointer("click", "velmora-titlebar-action-toggle-terminal"),
            FAILED_PANE,
            pointer("click", "velmora-terminal-canvas"),
            { { "focus", "velmora-terminal-canvas" } },
            // Typed into the pane while it has the focus; Tab is the shell's too.
            { { "realKey", "a" } },
            { { "realKey", "Tab" } },
            { { "focus", "velmora-terminal-canvas" } },
            // Control+Tab takes the focus on, and the keys after it are no longer the pane's.
            { { "realKey", "<Control>Tab" } },
            { { "focus", "velmora-terminal-canvas" }, { "expect", false } },
            { { "realKey", "b" } },
            // F10 takes the keyboard from the pane to the window's menu bar, whose first menu it
            // opens; Escape closes it.
            pointer("click", "velmora-terminal-canvas"),
            { { "focus", "velmora-terminal-canvas" } },
            { { "realKey", "F10" } },
            { { "menu offers", "Quit Brevon" }, { "expect", true } },
            { { "realKey", "Escape" } },
            { { "menu offers", "Quit Brevon" }, { "expect", false } },
            { { "wait", 0.3 } },
        }),
        { "NY_TERMINAL_STDOUT_LOGS=1" });
    // "a" and Tab, nothing after them.
    EXPECT_EQ(logged(output, "canvas.keyDown sent", "keyval"), (std::vector<std::string> { "97", "65289" })) << output;
    EXPECT_EQ(output.find("workspace.keyDownFallback"), std::string::npos) << output;
}
