// The workspace without widgets: tabs, splits, zoom and titles, and automation commands run
// against a recording core.

#include <velmora/ui/terminal/workspace_model.h>
#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

using namespace velmora::ui::terminal;
using Json = nlohmann::json;

namespace {

// Plays the core's side of the automation port: it hands out queued commands and keeps what the
// model sends back as plain strings and flags. The port's lambdas capture this object's address,
// so it has to stay where it is and outlive the model that holds the port.
struct RecordingCore {
    std::deque<velmora::bridge::TerminalHostCommand> commands;
    std::vector<std::string> completions;
    std::vector<std::string> published;
    std::vector<std::string> removed;
    std::vector<bool> appearances;
    std::optional<velmora::bridge::TerminalConfig> config;
    std::optional<velmora::bridge::TerminalChrome> palette;
    // Counts calls of take_command, including one that finds the queue empty, so a test can see
    // how far one processing pass went and not just how many commands were answered.
    int takes = 0;

    // Config and palette are read from the members at call time, so a test can set them after the
    // model is built and see them in the next snapshot. Both generations stay 0, so nothing here
    // signals a change of settings through them.
    TerminalAutomationPort port()
    {
        return {
            .take_command = [this](std::string_view) -> std::optional<velmora::bridge::TerminalHostCommand> {
                ++takes;
                if (commands.empty())
                    return std::nullopt;
                // The command is copied out first, because pop_front destroys the element that
                // front refers to.
                auto next = commands.front();
                commands.pop_front();
                return next;
            },
            .complete_command = [this](std::uint64_t id, velmora::bridge::TerminalCommandAnswer const& answer) {
                // Id, outcome and text are flattened into one string, such as "7 ok {...}" or "15
                // failed input requires text", so tests can compare answers by their beginning.
                completions.push_back(std::to_string(id) + (answer ? " ok " + answer->text : " failed " + answer.error()));
                return true;
            },
            .publish_snapshot = [this](std::string_view, velmora::bridge::JsonText const& snapshot) {
                published.push_back(snapshot.text);
                return true;
            },
            .remove_workspace = [this](std::string_view surface) { removed.emplace_back(surface); },
            .config_generation = [] { return std::uint64_t { 0 }; },
            .visual_generation = [] { return std::uint64_t { 0 }; },
            .current_config = [this] { return config; },
            .surface_chrome = [this] { return palette; },
            .refresh_appearance = [this](bool dark) { appearances.push_back(dark); },
        };
    }
};

// Holds a model together with records of its hook calls. The model is the last member and so is
// destroyed first, while the core and the vectors its callbacks write to still exist; its
// destruction does call back into the core to remove the workspace.
struct Bed {
    RecordingCore core;
    std::vector<std::string> inputs;
    std::vector<std::string> made;
    std::vector<std::string> destroyed;
    std::vector<bool> zoom_told;
    int closes = 0;
    // Tabs and panes draw from this one counter. The first tab is therefore ID-1 and its pane
    // ID-2, a split then makes ID-3, and a further tab takes two more numbers. The ids expected in
    // the tests depend on this order.
    int next_id = 0;
    std::unique_ptr<TerminalWorkspaceModel> model;

    Bed()
    {
        TerminalWorkspaceHooks hooks;
        hooks.make_id = [this] { return "ID-" + std::to_string(++next_id); };
        hooks.make_pane = [this](std::string const& id, auto const&) { made.push_back(id); };
        hooks.destroy_pane = [this](std::string const& id) { destroyed.push_back(id); };
        hooks.send_input = [this](std::string const& pane, std::string const& text) { inputs.push_back(pane + " " + text); };
        hooks.pane_geometry = [](std::string const&) { return PaneGeometry { true, 0, 0, 100, 50 }; };
        hooks.visible = [] { return true; };
        hooks.on_toggle_surface_zoom = [this](bool zoomed) { zoom_told.push_back(zoomed); };
        hooks.on_request_close_panel = [this] { ++closes; };
        model = std::make_unique<TerminalWorkspaceModel>("terminal", Presentation::aside, hooks, core.port());
    }
    // Serialises and parses afresh on each call, so a tree kept in a local variable shows the
    // moment it was taken and has to be fetched again after a change.
    Json snapshot() const { return Json::parse(model->automation_snapshot_json()); }
};

}

// Automation reads each pane's grid under the names it has always had; a pane without a canvas
// has an empty one.
TEST(TerminalWorkspace, ThePaneGridIsWrittenForAutomation)
{
    Bed bed;
    std::optional<PaneGrid> grid;
    // The bed's own model goes before its successor is built. Plain assignment would construct the
    // new one first and destroy the old one afterwards, which would report the shared name
    // "terminal" as removed while the new model is using it.
    bed.model.reset();
    TerminalWorkspaceHooks hooks;
    hooks.make_id = [] { return std::string("P"); };
    // The grid is captured by reference, so assigning it further down changes what the next
    // snapshot reads without another model being built.
    hooks.pane_geometry = [&](std::string const&) { return PaneGeometry { true, 0, 0, 100, 50, grid }; };
    bed.model = std::make_unique<TerminalWorkspaceModel>("terminal", Presentation::aside, hooks, bed.core.port());
    bed.model->ensure_open_tab();
    EXPECT_EQ(bed.snapshot()["tabs"][0]["tree"]["pane"]["grid"], Json::object());

    // Only some canvas fields are set. The rest must appear with their defaults: the two colours
    // as 4294967295 and 255, the cursor at row 0 and column 0, and visible.
    grid = PaneGrid { .canvas = { .cols = 80, .rows = 24, .generation = 3, .cursor_style = CursorStyle::block_hollow },
        .status = "exited",
        .font_family = "Mono",
        .font_size = 13,
        .line_height_scale = 1.2,
        .ligatures = true };
    EXPECT_EQ(bed.snapshot()["tabs"][0]["tree"]["pane"]["grid"],
        Json::parse(R"({"cols":80,"rows":24,"generation":3,"defaultForeground":4294967295,"defaultBackground":255,
            "cursorRow":0,"cursorCol":0,"cursorVisible":true,"cursorStyle":"block-hollow","status":"exited",
            "fontFamily":"Mono","fontSize":13,"lineHeightScale":1.2,"ligatures":true})"));
}

// Automation reads the runtime's settings and palette under the runtime's own names, and an
// empty object for each while the runtime has none.
TEST(TerminalWorkspace, TheRuntimesSettingsAndPaletteAreWrittenForAutomation)
{
    // The helper cuts the raw text from "chrome" up to "configGeneration". That works because keys
    // are written sorted, which puts "chrome", "config" and "configGeneration" next to each other.
    // Comparing text instead of parsed JSON also checks the order of the keys and the way numbers
    // are written.
    Bed bed;
    auto written = [&] {
        auto const text = bed.model->automation_snapshot_json();
        auto const chrome = text.find(R"("chrome":)");
        return text.substr(chrome, text.find(R"(,"configGeneration")") - chrome);
    };
    EXPECT_EQ(written(), R"("chrome":{},"config":{})");
    bed.core.config = velmora::bridge::TerminalConfig {
        .font = { .family = { "Fira Code", "Menlo" }, .size = 14.5, .lineHeight = 1.25, .ligatures = false }
    };
    bed.core.palette = velmora::bridge::TerminalChrome { .surface = "#101010", .header = "#202020", .separator = "#303030",
        .text = "#ffffff", .textMuted = "#aaaaaa", .cursor = "#00ff00", .selectionBackground = "#0000ff",
        .selectionForeground = "#000000" };
    EXPECT_EQ(written(),
        R"("chrome":{"cursor":"#00ff00","header":"#202020","selectionBackground":"#0000ff","selectionForeground":"#000000",)"
        R"("separator":"#303030","surface":"#101010","text":"#ffffff","textMuted":"#aaaaaa"},)"
        R"("config":{"font":{"family":["Fira Code","Menlo"],"ligatures":false,"lineHeight":1.25,"size":14.5}})");
}

// Follows one tab's tree through splits, a close and a move until nothing is left. A split turns a
// leaf into a node with an axis and two children; right puts the new pane second, up puts it
// first.
TEST(TerminalWorkspace, SplitsMakeTreesOnTheNamedSideAndClosingCollapsesThem)
{
    Bed bed;
    bed.model->ensure_open_tab();
    // The second call finds a tab open and adds nothing. If it made another tab it would use up
    // two ids, and the pane names below would no longer match.
    bed.model->ensure_open_tab();
    ASSERT_EQ(bed.model->tabs().size(), 1u);
    auto tree = bed.snapshot()["tabs"][0]["tree"];
    EXPECT_EQ(tree["kind"], "leaf");
    EXPECT_EQ(tree["pane"]["paneId"], "ID-2");
    EXPECT_EQ(tree["pane"]["active"], true);

    ASSERT_TRUE(bed.model->split_active_pane(SplitDirection::right));
    tree = bed.snapshot()["tabs"][0]["tree"];
    EXPECT_EQ(tree["axis"], "horizontal");
    EXPECT_EQ(tree["children"][0]["pane"]["paneId"], "ID-2");
    EXPECT_EQ(tree["children"][1]["pane"]["paneId"], "ID-3");
    // The new pane is active; an upward split of it stacks it under the newest one.
    ASSERT_TRUE(bed.model->split_active_pane(SplitDirection::up));
    // The tree is now horizontal [ID-2, vertical [ID-4, ID-3]]: only the leaf of the active pane
    // was replaced by a split, and the outer split kept its place.
    tree = bed.snapshot()["tabs"][0]["tree"];
    EXPECT_EQ(tree["children"][1]["axis"], "vertical");
    EXPECT_EQ(tree["children"][1]["children"][0]["pane"]["paneId"], "ID-4");
    EXPECT_EQ(bed.snapshot()["paneCount"], 3);

    // Closing ID-3 leaves the vertical split with a single child, so that child takes the split's
    // place: horizontal [ID-2, ID-4]. Without the collapse, a node with one child would stay in
    // the tree.
    bed.model->close_pane("ID-3");
    tree = bed.snapshot()["tabs"][0]["tree"];
    EXPECT_EQ(tree["axis"], "horizontal");
    EXPECT_EQ(tree["children"][1]["kind"], "leaf");
    EXPECT_EQ(tree["children"][1]["pane"]["paneId"], "ID-4");
    EXPECT_EQ(bed.destroyed, std::vector<std::string> { "ID-3" });

    // A pane moved onto the other's left side.
    ASSERT_TRUE(bed.model->move_pane("ID-4", "ID-2", SplitDirection::left));
    tree = bed.snapshot()["tabs"][0]["tree"];
    EXPECT_EQ(tree["children"][0]["pane"]["paneId"], "ID-4");
    // A pane cannot be its own target: taking it out of the tree would remove the place it should
    // be put beside. The call reports false.
    EXPECT_FALSE(bed.model->move_pane("ID-4", "ID-4", SplitDirection::left));

    // Closing the tab's last pane closes the tab, and closing the last tab asks the host to close
    // the panel, once for the two closes here. The snapshot then leaves activeTabId out instead of
    // writing null.
    bed.model->close_pane("ID-4");
    bed.model->close_pane("ID-2");
    EXPECT_TRUE(bed.model->tabs().empty());
    EXPECT_EQ(bed.closes, 1);
    EXPECT_FALSE(bed.snapshot().contains("activeTabId"));
}

// Covers per-tab pane zoom, the rules for titles, and the zoom of the whole surface, which is
// separate state from the zoom of a pane.
TEST(TerminalWorkspace, ZoomTitlesAndPresentation)
{
    Bed bed;
    bed.model->ensure_open_tab();
    auto const tab = *bed.model->active_tab_id();
    // The split makes ID-3 and activates it, which decides below whose title updates count.
    bed.model->split_active_pane(SplitDirection::down);
    bed.model->toggle_pane_zoom("ID-2");
    EXPECT_EQ(bed.model->active_tab()->zoomedPaneID, "ID-2");
    // A tab holds one zoomed pane id. Toggling another pane moves the zoom to it directly;
    // toggling the zoomed pane itself clears the id.
    bed.model->toggle_pane_zoom("ID-3");
    EXPECT_EQ(bed.model->active_tab()->zoomedPaneID, "ID-3");
    bed.model->toggle_pane_zoom("ID-3");
    EXPECT_FALSE(bed.model->active_tab()->zoomedPaneID);

    // Only the active pane titles its tab; a rename pins the title for good.
    bed.model->update_title("  vim ", "notes", "ID-2");
    EXPECT_EQ(bed.model->active_title(), "terminal");
    bed.model->update_title("  vim ", "notes", "ID-3");
    EXPECT_EQ(bed.model->active_title(), "vim");
    EXPECT_EQ(bed.model->active_tab()->displaySubtitle(), "notes");
    // An empty title and a missing subtitle are treated differently: the title keeps its last
    // value "vim", while the subtitle is cleared.
    bed.model->update_title("", std::nullopt, "ID-3");
    EXPECT_EQ(bed.model->active_title(), "vim");
    EXPECT_FALSE(bed.model->active_tab()->displaySubtitle());
    // A rename made only of spaces is dropped and must not pin the title; otherwise later updates
    // from the pane would be blocked by a name nobody entered. " build " is trimmed to "build" and
    // does pin.
    bed.model->update_manual_title("   ", tab);
    EXPECT_FALSE(bed.model->active_tab()->titlePinnedByUser);
    bed.model->update_manual_title(" build ", tab);
    bed.model->update_title("zsh", "x", "ID-3");
    EXPECT_EQ(bed.model->active_title(), "build");

    // Repeating the same state does not call the hook a second time. Moving to the main
    // presentation ends the zoom without calling the hook either, so a single true is recorded.
    bed.model->set_surface_zoom_enabled(true, true);
    bed.model->set_surface_zoom_enabled(true, true);
    bed.model->set_presentation(Presentation::main);
    EXPECT_FALSE(bed.model->surface_zoomed());
    EXPECT_EQ(bed.zoom_told, std::vector<bool> { true });
}

// Sends ten commands through the port and checks that they are answered in order, that failures
// carry their message, and that one bad command does not stop those behind it.
TEST(TerminalWorkspace, AutomationCommandsRunAndAnswer)
{
    Bed bed;
    bed.model->ensure_open_tab();
    struct Case {
        velmora::bridge::TerminalHostCommand command;
        // For "ok" only the beginning of the answer is compared, since the snapshot follows it; a
        // failure is compared with its full message.
        std::string outcome; // "ok" with the snapshot, else the failure text
    };
    std::vector<Case> const cases {
        { { 7, "newTab", {} }, "ok" },
        { { 9, "split", { .direction = "Right" } }, "split requires left, right, up, or down" },
        { { 10, "split", {} }, "split requires left, right, up, or down" },
        { { 11, "split", { .direction = "down" } }, "ok" },
        { { 12, "setMaximized", {} }, "setMaximized requires a boolean 'maximized'" },
        { { 14, "setMaximized", { .maximized = true } }, "ok" },
        { { 15, "input", {} }, "input requires text" },
        { { 16, "input", { .text = "ls\n" } }, "ok" },
        { { 17, "input", { .text = "" } }, "ok" },
        { { 18, "close", {} }, "unknown terminal automation action 'close'" },
    };
    for (auto const& c : cases)
        bed.core.commands.push_back(c.command);
    bed.model->process_automation_commands();
    // One pass takes at most eight commands, so a long queue cannot hold up the caller. Ids 7 to
    // 16 fill the first pass, and 17 and 18 wait for the second.
    EXPECT_EQ(bed.core.takes, 8);
    bed.model->process_automation_commands();

    std::vector<std::string> expected;
    for (auto const& c : cases) {
        auto id = std::to_string(c.command.id);
        expected.push_back(c.outcome == "ok" ? id + " ok" : id + " failed " + c.outcome);
    }
    ASSERT_EQ(bed.core.completions.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(bed.core.completions[i].starts_with(expected[i])) << bed.core.completions[i];

    // The new tab's answer counts two tabs; the split and zoom show in later answers.
    auto const first = Json::parse(bed.core.completions[0].substr(std::string("7 ok ").size()));
    // The bed's tab used ID-1 and ID-2, so this command made tab ID-3 with pane ID-4. The later
    // split adds ID-5 and makes it active, which is why the input goes there.
    EXPECT_EQ(first["tabCount"], 2);
    // The second answer from the end belongs to id 17; the last one is the failure of "close" and
    // carries no snapshot to parse.
    auto const& empty_input = bed.core.completions[bed.core.completions.size() - 2];
    ASSERT_TRUE(empty_input.starts_with("17 ok "));
    auto const last = Json::parse(empty_input.substr(std::string("17 ok ").size()));
    EXPECT_EQ(last["maximized"], true);
    // paneCount runs over both tabs: one pane in the first and two in the split second.
    EXPECT_EQ(last["paneCount"], 3);
    EXPECT_EQ(last["config"], Json::object());
    EXPECT_EQ(last["chrome"], Json::object());
    EXPECT_EQ(bed.zoom_told, std::vector<bool> { true });
    // Empty text is valid input and is passed on like "ls\n"; only a command without a text field
    // is refused. That is why ids 16 and 17 both arrive and id 15 does not.
    ASSERT_EQ(bed.inputs.size(), 2u);
    EXPECT_EQ(bed.inputs[0], "ID-5 ls\n");
    // The split, the zoom and the new tab each published the snapshot.
    EXPECT_EQ(bed.core.published.size(), 3u);

    // Keys are written sorted and compact.
    auto const text = bed.model->automation_snapshot_json();
    EXPECT_LT(text.find("\"activeTabId\""), text.find("\"chrome\""));
    EXPECT_EQ(text.find('\n'), std::string::npos);

    // Destroying the model takes its surface out of the core, so automation stops listing a
    // workspace that is gone.
    bed.model.reset();
    EXPECT_EQ(bed.core.removed, std::vector<std::string> { "terminal" });
}

// Arming is a flag that decides whether a key nobody else claims goes to the active pane. Clicks,
// focus changes and disarm_input move it, and key_fallback_pane combines it with where the key was
// pressed.
TEST(TerminalWorkspace, MouseDownsArmTheKeyFallbackThatSteersStrayKeysToTheActivePane)
{
    Bed bed;
    std::vector<std::string> focused;
    // The bed's model again, with a hook that records which pane is focused.
    bed.model.reset();
    TerminalWorkspaceHooks hooks;
    int next = 0;
    hooks.make_id = [&next] { return "ID-" + std::to_string(++next); };
    hooks.focus_pane = [&focused](std::string const& id) { focused.push_back(id); };
    bed.model = std::make_unique<TerminalWorkspaceModel>("terminal", Presentation::aside, hooks, bed.core.port());
    auto& model = *bed.model;
    EXPECT_FALSE(model.input_armed());
    EXPECT_FALSE(model.key_fallback_pane({ true, false, false })) << "no tab yet";
    model.ensure_open_tab();
    EXPECT_TRUE(model.input_armed()) << "focusing the new tab's pane arms input";
    // Creating the tab has armed input already, so it is cleared here; otherwise the first click
    // in the table would pass without doing anything.
    model.disarm_input();

    // Arming and focusing are expected separately because a click on the search bar arms the
    // fallback but must not pull the focus to the pane.
    struct Click {
        LocalMouseDown where;
        bool armed;
        bool focuses;
    };
    // The rows share one model and run in order. The rail click starts armed from the search bar
    // row and so shows that it disarms; the outside click starts disarmed and shows that it does
    // not arm.
    Click const clicks[] = {
        { { .inside = true }, true, true },
        { { .inside = true, .secondary = true }, true, true },
        { { .inside = true, .on_search_bar = true }, true, false },
        { { .inside = true, .on_rail = true }, false, false },
        { { .inside = false }, false, false },
    };
    for (auto const& click : clicks) {
        focused.clear();
        model.local_mouse_down(click.where);
        EXPECT_EQ(model.input_armed(), click.armed);
        EXPECT_EQ(focused, click.focuses ? std::vector<std::string> { "ID-2" } : std::vector<std::string> {});
    }

    // The table ended disarmed, so input is armed again; without this the refusals below would
    // prove nothing about the key conditions.
    model.local_mouse_down({ .inside = true });
    struct Key {
        LocalKeyDown key;
        std::optional<std::string> pane;
    };
    // The first row is the one that steers the key. The others each change one condition from it,
    // so that condition alone must be enough to leave the key where it is.
    Key const keys[] = {
        { { .same_window = true }, "ID-2" },
        { { .same_window = false }, std::nullopt },
        { { .same_window = true, .rail_editing = true }, std::nullopt },
        { { .same_window = true, .pane_owns_focus = true }, std::nullopt },
        // A button or a field of the window that has the focus keeps its keys.
        { { .same_window = true, .other_has_focus = true }, std::nullopt },
    };
    for (auto const& key : keys)
        EXPECT_EQ(model.key_fallback_pane(key.key), key.pane);
    model.local_mouse_down({ .inside = true, .on_rail = true });
    EXPECT_FALSE(model.key_fallback_pane({ .same_window = true })) << "a click on the rail disarms";
    // The focus moving out of the workspace disarms too, until the next click inside it.
    model.local_mouse_down({ .inside = true });
    model.focus_left_workspace();
    EXPECT_FALSE(model.input_armed());
    EXPECT_FALSE(model.key_fallback_pane({ .same_window = true }));
    model.local_mouse_down({ .inside = true });
    EXPECT_EQ(model.key_fallback_pane({ .same_window = true }), "ID-2");
}

TEST(TerminalWorkspace, TheRuntimeHearsOfTheLookOnlyWhileTheWorkspaceIsInAWindow)
{
    Bed bed;
    // The first argument says whether the workspace is in a window, the second is the look passed
    // on. This call is held back, and the two after it arrive as true and then false.
    bed.model->appearance_changed(false, true);
    bed.model->appearance_changed(true, true);
    bed.model->appearance_changed(true, false);
    EXPECT_EQ(bed.core.appearances, (std::vector<bool> { true, false }));
}

// Activating a tab and focusing its pane are separate: with focus false the tab becomes active but
// the focus hook stays silent, so a rename field can keep the keyboard.
TEST(TerminalWorkspace, ATabActivatedForARenameLeavesTheKeyboardWhereItIs)
{
    std::vector<std::string> focused;
    TerminalWorkspaceHooks hooks;
    int next = 0;
    hooks.make_id = [&next] { return "ID-" + std::to_string(++next); };
    hooks.focus_pane = [&focused](std::string const& id) { focused.push_back(id); };
    // An empty port is enough here: creating and activating tabs works without a core to answer.
    TerminalWorkspaceModel model("terminal", Presentation::main, hooks, {});
    auto const first = model.create_tab_and_activate();
    auto const second = model.create_tab_and_activate();
    struct Case {
        std::string tab;
        bool focus;
        std::vector<std::string> focused;
    };
    // Built after both tabs exist, because it reads their pane ids. The second tab is active at
    // this point, so the first row is a real change of tab and not a repeat.
    std::vector<Case> const cases {
        { first, false, {} },
        { second, true, { model.tabs()[1].activePaneID.value_or("") } },
        { first, true, { model.tabs()[0].activePaneID.value_or("") } },
    };
    for (auto const& c : cases) {
        // Creating the tabs and the previous row have focused panes too; clearing leaves only what
        // this activation does.
        focused.clear();
        model.activate_tab(c.tab, c.focus);
        EXPECT_EQ(model.active_tab_id(), c.tab);
        EXPECT_EQ(focused, c.focused) << c.tab << " " << c.focus;
    }
}

// The workspace's trace of what it does, as the terminal's debug log writes it.
TEST(TerminalWorkspace, EachStepOfTheTabsAndPanesIsTraced)
{
    // The recorder and the environment variable are in place before the model is built, since its
    // construction writes the first line expected below.
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    ::setenv("NY_TERMINAL_DEBUG_LOGS", "1", 1);
    {
        Bed bed;
        bed.model->ensure_open_tab();
        bed.model->split_from_menu(SplitDirection::left);
        bed.model->activate_pane("ID-2");
        bed.model->move_pane("ID-2", "ID-3", SplitDirection::down);
        bed.model->create_tab_and_activate();
        // Closing the active tab activates the remaining one, which gives the second activateTab
        // line for ID-1.
        bed.model->close_tab("ID-4");
        bed.model->disarm_input();
    }
    ::unsetenv("NY_TERMINAL_DEBUG_LOGS");
    // The logger records messages from other code too, so only those with the workspace prefix are
    // compared.
    std::vector<std::string> traced;
    for (auto const& message : logger->messages())
        if (message.starts_with("workspace."))
            traced.push_back(message);
    // The whole list is compared, so order counts. A pane is traced before the tab that holds it,
    // and the tab counts are taken after the change: createTab for ID-4 says 2, closeTab says 1.
    EXPECT_EQ(traced, (std::vector<std::string> {
        "workspace.init surface=terminal",
        "workspace.ensureOpenTab creating surface=terminal",
        "workspace.makePane surface=terminal tab=ID-1 pane=ID-2",
        "workspace.createTab surface=terminal tab=ID-1 pane=ID-2 tabs=1",
        "workspace.activateTab surface=terminal tab=ID-1 focusPane=true",
        "workspace.menuAction splitLeft surface=terminal",
        "workspace.split start surface=terminal direction=left pane=ID-2",
        "workspace.makePane surface=terminal tab=ID-1 pane=ID-3",
        "workspace.split complete surface=terminal direction=left pane=ID-3 panes=2",
        "workspace.activatePane surface=terminal tab=ID-1 pane=ID-2",
        "workspace.movePane surface=terminal tab=ID-1 source=ID-2 target=ID-3 direction=down",
        "workspace.makePane surface=terminal tab=ID-4 pane=ID-5",
        "workspace.createTab surface=terminal tab=ID-4 pane=ID-5 tabs=2",
        "workspace.activateTab surface=terminal tab=ID-4 focusPane=true",
        "workspace.closeTab surface=terminal tab=ID-4 tabs=1",
        "workspace.activateTab surface=terminal tab=ID-1 focusPane=true",
        "workspace.disarmInput surface=terminal",
    }));
}
