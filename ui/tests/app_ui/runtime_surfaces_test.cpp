// The declared user interface's surfaces in a recorded shell window: asides the core opens in
// panels, their release and moves, the mains of the sidebar and what the core decides for them.

#include <velmora/ui/app_ui/chrome_actions.h>
#include <velmora/ui/app_ui/runtime.h>

#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;
using velmora::ui::workspace::PanelPosition;

namespace {

// Gives the recorded calls a readable word for each edge, so an expected line can say "register
// notes left 320". Leaving out a default case lets a compiler that warns about switches point here
// when the enum gains a value.
std::string position_name(PanelPosition position)
{
    switch (position) {
    case PanelPosition::left:
        return "left";
    case PanelPosition::right:
        return "right";
    case PanelPosition::top:
        return "top";
    case PanelPosition::bottom:
        return "bottom";
    }
    // Reached only for a value that is none of the four enumerators; the text then shows up in a
    // mismatched call list instead of stopping the test.
    return "?";
}

// Stands in for the shell window: requests are written down as text, and queries are answered from
// plain members that a test sets beforehand. Queries such as has_panel, has_tab, window_shown and
// main_area_rows leave no line, so an expected list holds requests only and does not depend on how
// often the runtime looks something up.
struct SurfacesRecordingShell final : AppUiShell {
    // Borrowed from the fixture, which writes the core's and the host's calls to the same list.
    // That one list is what lets a test check the order between shell and core, such as a panel
    // being shown before the core hears of the aside.
    std::vector<std::string>& calls;
    // Kept by register_panel and unregister_panel and read by has_panel. A test may also write it
    // directly, which makes a panel exist without a "register" line.
    std::map<std::string, PanelPosition> panels;
    std::set<std::string> fullscreen;
    // What the main area gives up when asked to detach. Empty, as it starts, means it has nothing
    // to hand over, and the runtime must then refuse the demotion.
    std::optional<DetachedMainNyApp> detached;
    std::set<std::string> tabs;
    std::vector<NyAppUIActionItem> mains;
    std::optional<std::string> active_main;
    // The callbacks from the latest update_managed_main_surfaces. They are empty until the runtime
    // has refreshed its chrome once, so a test that plays a sidebar gesture calls
    // refresh_chrome_actions first.
    ManagedMainSurfaceCallbacks main_callbacks;
    // Three states matter here: true and false are what the runtime last asked for, and empty
    // means it has not asked since the test last reset it. The terminal title test uses the empty
    // state to see that no refresh took place.
    std::optional<bool> toolbar_visible;

    explicit SurfacesRecordingShell(std::vector<std::string>& calls)
        : calls(calls)
    {
    }
    void show() override { calls.push_back("shell show"); }
    void order_out() override { calls.push_back("shell order out"); }
    // Answers window_shown and nothing else. Neither show nor order_out changes it, so a test that
    // closes or reopens the window has to set it by hand.
    bool shown = true;
    bool window_shown() const override { return shown; }
    void apply_managed_window_presentation(ManagedWindowPresentation const& p) override
    {
        // A missing size is written as "-" and a present one as width x height, so a 700 by 520
        // window that cannot be resized and hides its lights reads "shell present main 700x520
        // resizable=false lights=false". Tests compare this text whole, so a change of format here
        // breaks them.
        calls.push_back(fmt::format("shell present {} {} resizable={} lights={}", p.role,
            p.size ? fmt::format("{}x{}", p.size->first, p.size->second) : "-", p.resizable, p.show_traffic_lights));
    }
    bool mounts_terminal = false;
    bool mount_terminal_aside(std::string const& id, PanelPosition position) override
    {
        // Recorded before the answer is given, so a refused mount leaves its line too. With
        // mounts_terminal false the runtime has to turn that answer into an error for whoever
        // opened the surface.
        calls.push_back(fmt::format("mount terminal {} {}", id, position_name(position)));
        return mounts_terminal;
    }
    // Whether the window has a terminal to show a terminal main in, and its active tab's title.
    bool terminal_main = false;
    std::optional<std::string> terminal_title;
    std::function<void(std::string const&)> on_terminal_title;
    // Answers with the title the terminal's tab has at that moment, which may be none, and keeps
    // the callback for later titles. The request is recorded even when no terminal is there, and
    // in that case on_title is not kept.
    std::optional<TerminalMain> present_terminal_main(std::string const& id, std::function<void(std::string const&)> on_title) override
    {
        calls.push_back("terminal main " + id);
        if (!terminal_main)
            return std::nullopt;
        on_terminal_title = std::move(on_title);
        return TerminalMain { terminal_title };
    }
    bool has_panel(std::string const& id) const override { return panels.contains(id); }
    void register_panel(std::string const& id, PanelPosition position, double size) override
    {
        // Assignment, not insertion: registering a panel again would move it to the new edge.
        // Tests that expect a position to be kept therefore look for the absence of a "register"
        // line.
        panels[id] = position;
        calls.push_back(fmt::format("register {} {} {}", id, position_name(position), size));
    }
    void unregister_panel(std::string const& id) override
    {
        // Erasing an id that was not registered does nothing, but the call is still recorded.
        // Closing "app.stray" relies on this, as no panel of that name was registered.
        panels.erase(id);
        calls.push_back("unregister " + id);
    }
    void show_panel(std::string const& id) override { calls.push_back("show panel " + id); }
    void hide_panel(std::string const& id) override { calls.push_back("hide panel " + id); }
    bool panel_fullscreen(std::string const& id) const override { return fullscreen.contains(id); }
    void set_panel_fullscreen(std::string const& id, bool enabled) override
    {
        // Only a real change from full screen to normal is recorded. Turning it on is silent, and
        // so is turning it off for a panel that was not full screen, because erase then returns 0.
        // A "fullscreen off" line therefore proves that the panel had been expanded.
        if (enabled)
            fullscreen.insert(id);
        else if (fullscreen.erase(id))
            calls.push_back("fullscreen off " + id);
    }
    void store_session(std::string const& app_id, std::uint64_t session) override
    {
        calls.push_back(fmt::format("session {} {}", app_id, session));
    }
    void mount_aside_nyapp(std::string const& panel_id, std::string const& app_id, std::string const& path,
        std::optional<std::string> const& instance) override
    {
        // The path stands in quotes so that an empty one is visible as '' and cannot be confused
        // with a missing word; a mount without an instance ends in "-".
        calls.push_back(fmt::format("mount {} {} '{}' {}", panel_id, app_id, path, instance.value_or("-")));
    }
    std::optional<DetachedMainNyApp> detach_main_nyapp_for_aside(std::string const& app_id) override
    {
        calls.push_back("detach " + app_id);
        // The same value is returned on every call and is not used up, so a test has to reset it
        // if a later detach should find nothing.
        return detached;
    }
    void close_session(std::string const& app_id) override { calls.push_back("close session " + app_id); }
    std::optional<std::string> attached_main_app_id() const override { return std::nullopt; }
    bool has_tab(std::string const& app_id) const override { return tabs.contains(app_id); }
    void select_tab(std::string const& app_id) override { calls.push_back("select tab " + app_id); }
    void mount_nyapp_main_provider(std::string const& app_id) override { calls.push_back("mount main " + app_id); }
    // Whether the window has a browser to show a declared browser main in.
    bool browser = false;
    bool open_declared_browser_main(std::string const& id, std::optional<std::string> const& url) override
    {
        calls.push_back("browser main " + id + " " + url.value_or("-"));
        return browser;
    }
    void close_declared_browser_main(std::string const& id) override { calls.push_back("close browser main " + id); }
    // Keeps the latest list instead of writing to calls. Chrome refreshes happen along with many
    // actions, and recording them would put sidebar updates into expected lists that are about
    // something else.
    void update_managed_main_surfaces(std::vector<NyAppUIActionItem> const& items, std::optional<std::string> const& active,
        ManagedMainSurfaceCallbacks callbacks) override
    {
        mains = items;
        active_main = active;
        main_callbacks = std::move(callbacks);
    }
    void configure_static_settings_source(std::optional<NyAppStaticSettingsSource> const&) override { }
    void set_managed_navigation_toolbar_visible(bool visible) override { toolbar_visible = visible; }
    std::vector<MainAreaRow> rows;
    std::vector<MainAreaRow> main_area_rows() const override { return rows; }
    void close_main_area_rows(std::string const& around, bool below) override
    {
        // Only notes the request; rows stays as it was. The tests look at which row and which
        // direction the runtime asked for, not at the result of closing.
        calls.push_back(fmt::format("close rows around {} below={}", around, below));
    }
    void begin_managed_rename(std::string const& id) override { calls.push_back("rename in place " + id); }
    void reconcile_sidebar_auto_hide() override { calls.push_back("reconcile sidebar"); }
};

using SwitcherItem = SurfaceSwitcherSnapshot::Item;
using SwitcherContent = SurfaceSwitcherSnapshot::Content;

// Builds an item the user may close and rename, with no title and no icon. Tests that care about
// those set them afterwards; without a title the sidebar label falls back to the surface id, as
// the "m1" row shows.
SwitcherItem switcher_item(std::string const& id, SwitcherContent content, bool active = false)
{
    return { .surface_id = id, .content = std::move(content), .active = active, .closable = true, .renameable = true };
}

// The three values are the kind, the mini-app's id and the native capability, in that order. A
// mini-app fills the second and a native surface the third, leaving the other empty.
SwitcherContent nyapp_content(std::string const& app) { return { "nyapp", app, std::nullopt }; }
SwitcherContent native_content(std::string const& capability) { return { "native", std::nullopt, capability }; }

// The active id and the items' own active flags are passed separately and are not matched up here.
// Some tests name an active surface while its item says inactive, so a caller who needs both to
// agree has to set both.
SurfaceSwitcherSnapshot snapshot(std::optional<std::string> active, std::vector<SwitcherItem> items)
{
    return { .revision = 7, .active_surface_id = std::move(active), .items = std::move(items) };
}

SurfaceMenuSnapshot::Item menu_item(std::string const& owner, std::string const& action, bool enabled)
{
    return { .action = { owner, action }, .enabled = enabled, .role = "normal" };
}

// The revision 11 is what the tests expect to find again in the intent sent to the core. The
// surface id is "x" whatever menu was asked for, so an intent naming "m1" shows that the runtime
// takes the id from the request and not from this snapshot.
SurfaceMenuSnapshot menu_of(std::vector<SurfaceMenuSnapshot::Item> items)
{
    return { .revision = 11, .surface_id = "x", .sections = { { "lifecycle", std::move(items) } } };
}

// Writes the rows as one line, separated by spaces and with a mark on those that can be closed.
// For example, home that cannot be closed and m1 that can become "home m1(closable)"; no rows give
// an empty text.
std::string rows_text(std::vector<MainAreaRow> const& rows)
{
    std::string text;
    for (auto const& row : rows)
        text += (text.empty() ? "" : " ") + row.id + (row.closable ? "(closable)" : "");
    return text;
}

// The declaration most tests share: one mini-app main, a mini-app aside at the left and a terminal
// aside at the bottom, both attached to that main. Under it the calls to the core name app.home as
// owner; declarations whose main has no mini-app use host_owner instead.
constexpr char const* UI = R"({"launch":{"initialSurface":"home"},"surfaces":[
    {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}},
    {"id":"notes","role":"aside","edge":"left","attachTo":"home","content":{"kind":"nyapp","appId":"app.notes","path":"/"}},
    {"id":"term","role":"aside","edge":"bottom","attachTo":"home","content":{"kind":"native","name":"terminal"}}],
    "activators":[]})";

// Holds a scripted core, shell and host around a real runtime. The callbacks capture the fixture
// and read its members when they are called, so a test can change switcher, activates or
// with_shell between two steps and the existing runtime sees the new answer. The runtime must not
// outlive the fixture; the tests keep it in local variables.
struct RuntimeSurfacesTest : ::testing::Test {
    // Declared before shell because the shell is built with a reference to it. Members are
    // destroyed in reverse order, so the list is also still there when the fixture lets go of the
    // shell.
    std::vector<std::string> calls;
    std::shared_ptr<SurfacesRecordingShell> shell = std::make_shared<SurfacesRecordingShell>(calls);
    // Read each time the runtime asks the host for its shell. Setting it to false after make takes
    // the window away from a running runtime, and setting it back plays the window's arrival.
    bool with_shell = true;
    // Empty means that the core has no snapshot to give, which is different from a snapshot
    // without items or without an active surface; the hand-back test covers these states
    // separately.
    std::optional<SurfaceSwitcherSnapshot> switcher;
    std::optional<SurfaceMenuSnapshot> menu;
    // The core's answer to a menu intent: whether it accepted, which surfaces it removed and the
    // snapshot that follows. It stays in place until a test replaces it.
    std::optional<SurfaceMenuExecution> execution;
    // Kept apart from calls so that the full intent can be compared field by field, and so that an
    // empty list proves that an action went to the shell and not to the core's intents.
    std::vector<SurfaceMenuIntent> intents;
    std::vector<std::string> menu_requests;
    bool activates = true;
    std::set<std::string> maximized_slots;
    // The owner the core gives when no mini-app can own the declared surfaces. Cleared, it leaves
    // such a declaration without a graph owner, and the runtime must then refuse mains and
    // undeclared panels.
    std::string host_owner = "velmora.host";
    // The status-bar panels of activator floats, and whether a hidden one's page still lives.
    bool independent_panels = false;
    bool panel_page_alive = true;
    // The activator floats whose panels are on the screen.
    std::set<std::string> panels_on_screen;
    // How the core will tell each panel open it was asked for how it ended.
    std::vector<std::function<void(std::optional<std::string> const&)>> panel_answers;
    // The application's window, which shows the root before the shell window exists.
    bool window_surfaces = false;
    // The shell's answer to a pin: 1 done, 0 failed, -1 full.
    std::int32_t pin_answer = 1;
    // Whether the core takes a surface's automatic title.
    bool takes_titles = true;

    // The half of the core that deals with mains. Registrations of host mains and native asides
    // always succeed here, so a test that wants a main to fail does it through activates, the
    // switcher's content or what the shell is able to show.
    SurfaceSwitcherBridge bridge()
    {
        return SurfaceSwitcherBridge { SwitcherCore {
            .surface_switcher = [this](std::string const&) { return switcher; },
            .replace_host_mains = [](std::string const&, std::vector<HostMainRegistration> const&) { return true; },
            .open_host_main = [this](std::string const& owner, HostMainRegistration const& registration) {
                calls.push_back("core open main " + owner + " " + registration.id);
                return true;
            },
            .register_host_native_aside_declaration = [](auto const&, auto const&, auto const&, auto const&) { return true; },
            .resolve_page_target = [](std::string_view, std::string_view, velmora::bridge::PageQuery const&) -> std::expected<std::string, std::string> {
                return std::string("/");
            },
            .log_error = [this](std::string const& message) { calls.push_back("error " + message); },
            .nyapp_display_icon_path = [](std::string const& app) { return "/icons/" + app + ".png"; },
        } };
    }
    // The half of the core that deals with asides, panels, pins and titles. Requests are recorded
    // before they are answered, so a refusal leaves the same line as a success and only the lines
    // after it differ.
    AppUiCore core()
    {
        return {
            .ensure_host_surface_owner = [this] { return host_owner; },
            .launch_home_control_logic = [] { return true; },
            .log_error = [this](std::string const& message) { calls.push_back("error " + message); },
            .mark_host_surface_hidden = [this](std::string const& owner, std::string const& id) {
                calls.push_back("core hidden " + owner + " " + id);
                return true;
            },
            .unregister_host_aside = [this](std::string const& owner, std::string const& id) {
                calls.push_back("core unregister " + owner + " " + id);
                return true;
            },
            .static_settings_destination = [] { return std::optional<velmora::bridge::SettingsDestinationKind>(); },
            .set_active_main_surface = [this](std::string const& owner, std::string const& id) {
                // With activates false the request still appears in the list. A test for a refused
                // activation therefore expects this line and then nothing more, since the main's
                // page must not be mounted afterwards.
                calls.push_back("core active " + owner + " " + id);
                return activates;
            },
            .register_host_aside = [this](std::string const& owner, std::string const& id, std::string const& edge) {
                calls.push_back("core aside " + owner + " " + id + " " + edge);
                return true;
            },
            .register_host_aside_content = [this](std::string const& owner, std::string const& id, std::string const& capability,
                                               std::string const& edge) {
                calls.push_back("core aside content " + owner + " " + id + " " + capability + " " + edge);
                return true;
            },
            .open_panel_nyapp = [this](std::string const& panel, std::string const& app, std::string const& path,
                                    std::function<void(std::optional<std::string> const&)> answered) {
                // Opening a panel has two ends, and neither happens by itself here. The test plays
                // the arrival of the page with handle_opened_panel and the core's verdict by
                // calling the stored answer, which lets it put other actions in between. Answers
                // are stored in the order of the opens, and make does not clear them, so
                // panel_answers[0] is the first open since the list was last emptied.
                calls.push_back(fmt::format("core open panel {} {} '{}'", panel, app, path));
                panel_answers.push_back(std::move(answered));
            },
            .notify_page_instance_hidden = [this](std::string const& instance, std::string const& reason) {
                calls.push_back(fmt::format("core page hidden {} {}", instance, reason));
            },
            .log_info = [this](std::string const& message) { calls.push_back("info " + message); },
            .is_aside_slot_maximized = [this](std::string const&, std::string const& slot) { return maximized_slots.contains(slot); },
            .set_aside_slot_maximized = [this](std::string const&, std::string const& slot, bool maximized) {
                // Takes the slot out of the set and answers true only if it was there. After one
                // collapse the slot no longer counts as maximized, so the next collapse in the
                // same test finds nothing left to do for it.
                calls.push_back(fmt::format("core maximized {} {}", slot, maximized));
                return maximized_slots.erase(slot) > 0;
            },
            .resolve_page_target = [](std::string_view, std::string_view, velmora::bridge::PageQuery const&) -> std::expected<std::string, std::string> {
                return std::string("/");
            },
            .set_pinned = [this](std::string const& kind, std::string const& key, bool pinned) {
                // The answer is a number with three meanings, not a bool: the runtime has to tell
                // a plain failure from a full sidebar, because only the latter brings up the
                // alert.
                calls.push_back(fmt::format("core {} {} {}", pinned ? "pin" : "unpin", kind, key));
                return pin_answer;
            },
            .set_surface_automatic_title = [this](std::string const& owner, std::string const& id, std::string const& title) {
                calls.push_back(fmt::format("core title {} {} {}", owner, id, title));
                return takes_titles;
            },
        };
    }
    // Builds a runtime from a declaration text and an application text, both of which must decode.
    // Set independent_panels and window_surfaces before calling this, since they decide which host
    // hooks exist at all; the other members may be changed later. It may be called more than once
    // in a test, and each call gives a fresh runtime over the same shell.
    std::shared_ptr<NyAppAppUIRuntime> make(std::string const& ui = UI, std::string const& app = R"({"productName":"Brevon"})")
    {
        NyAppGeneratedBundleConfig bundle;
        bundle.app = *decode_app_config(app);
        auto decoded = decode_ui_config(ui);
        EXPECT_TRUE(decoded) << decoded.error();
        bundle.ui = *decoded;
        bundle.ui_url = dir / "ui.json";
        AppUiHost host;
        // Evaluated on each request, so the runtime sees the shell appear or vanish as with_shell
        // changes.
        host.shell = [this]() -> std::shared_ptr<AppUiShell> { return with_shell ? shell : nullptr; };
        host.show_pin_limit_alert = [this] { calls.push_back("pin limit alert"); };
        // The hook is left unset by default, so the runtime has only the shell window to open a
        // surface in. With it, a root can open while there is no shell window, and the "window"
        // line shows which way was taken.
        if (window_surfaces)
            host.open_window_surface = [this](NyAppUIConfig::Surface const& surface, std::optional<std::string> const&)
                -> std::expected<void, NyAppUIError> {
                calls.push_back("window " + surface.id);
                return {};
            };
        // These hooks come as a group: presenting, showing again, hiding, asking whether a panel
        // is on the screen and reporting a failure are the host's side of one float. Without the
        // flag the runtime has no independent panels.
        if (independent_panels) {
            host.present_independent_panel = [this](NyAppUIConfig::Surface const& surface, std::string const& app,
                                                 std::string const& path, std::optional<std::string> const& instance,
                                                 std::uint64_t session) {
                calls.push_back(fmt::format("present panel {} {} '{}' {} {}", surface.id, app, path, instance.value_or("-"), session));
                return true;
            };
            // The answer tells whether the hidden panel still had a page to show. On false the
            // runtime must go back to the core for a new page, which gives the pair "reshow quick"
            // and then "core open panel".
            host.reshow_independent_panel = [this](NyAppUIConfig::Surface const& surface) {
                calls.push_back("reshow " + surface.id);
                return panel_page_alive;
            };
            host.hide_surface = [this](NyAppUIConfig::Surface const& surface, NyAppUIConfig::Role) {
                calls.push_back("hide surface " + surface.id);
            };
            // A query, so it leaves no line; the toggle test steers it through panels_on_screen.
            host.independent_panel_on_screen = [this](std::string const& id) { return panels_on_screen.contains(id); };
            host.independent_panel_failed = [this](NyAppUIConfig::Surface const& surface, std::string const& failure) {
                calls.push_back(fmt::format("tell failed {}: {}", surface.id, failure));
            };
        }
        auto runtime = NyAppAppUIRuntime::create(bundle, bridge(), core(), host);
        EXPECT_TRUE(runtime) << runtime.error().message;
        (*runtime)->set_surface_menu_bridge(std::make_shared<SurfaceMenuBridge>(SurfaceMenuCore {
            .surface_menu = [this](std::string const&, std::string const& id, std::vector<MainAreaRow> const& rows) {
                // Stores the id together with the rows it was asked with, so one comparison checks
                // both. The answer is the fixture's menu, which may be empty.
                menu_requests.push_back(id + " " + rows_text(rows));
                return menu;
            },
            .browser_tab_menu = [](std::vector<MainAreaRow> const&, std::string const&) { return std::optional<SurfaceMenuSnapshot>(); },
            .perform_surface_menu_intent = [this](std::string const&, SurfaceMenuIntent const& intent) {
                intents.push_back(intent);
                return execution;
            },
        }));
        // Drops what building the runtime recorded, so a test starts from an empty list. The
        // intents, menu requests and panel answers are not cleared here; a test that builds
        // several runtimes or repeats a step clears them itself.
        calls.clear();
        return *runtime;
    }
    velmora::testing::TempDir dir;
};

// handle_opened_panel is the point where a page opened by the core reaches the runtime. The order
// of the steps is part of what is checked: the session is stored, the panel is registered before
// something is mounted in it, it is shown, and only then does the core hear of the aside. The
// second case puts app.x into the panel declared for app.notes, so the mounted mini-app is the one
// that was passed in.
TEST_F(RuntimeSurfacesTest, APanelTheCoreOpensIsDockedByTheRuntimeOrLeftToTheShell)
{
    auto runtime = make();
    struct Case {
        std::string panel;
        bool taken;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        // A panel nobody declared is a runtime aside at the right edge.
        { "app.side", true,
            { "session app.x 9", "register app.side right 320", "mount app.side app.x '/p' inst", "show panel app.side",
                "core aside app.home app.side right" } },
        // A declared aside docks at its edge and is registered with the core.
        { "notes", true,
            { "session app.x 9", "register notes left 320", "mount notes app.x '/p' inst", "show panel notes",
                "core aside app.home notes left" } },
    };
    for (auto const& c : cases) {
        calls.clear();
        EXPECT_EQ(runtime->handle_opened_panel("app.x", "/p", "inst", 9, c.panel), c.taken) << c.panel;
        EXPECT_EQ(calls, c.calls) << c.panel;
        EXPECT_EQ(runtime->visible_surface_ids().contains(c.panel), c.taken) << c.panel;
        EXPECT_EQ(runtime->opened_surface_ids().contains(c.panel), c.taken) << c.panel;
    }
    // Only the undeclared panel has a record here. The declared aside was opened by the same call,
    // but the declaration already describes it.
    EXPECT_EQ(runtime->runtime_nyapp_panels(), (std::map<std::string, RuntimeNyAppPanel> { { "app.side", { "app.x", "/p" } } }));

    // A panel that exists keeps its position.
    shell->panels["notes"] = PanelPosition::top;
    calls.clear();
    EXPECT_TRUE(runtime->handle_opened_panel("app.notes", "/", "", 3, "notes"));
    // The second call being the mount is the proof: a panel that was not there yet would have
    // "register" between the session and the mount. The empty instance passed in reaches the shell
    // as no instance, hence the "-".
    EXPECT_EQ(calls[1], "mount notes app.notes '/' -");
}

// Checks two lacks one at a time. First the only main is a web page and the core gives no host
// owner, so nobody can own a runtime aside. Then the owner is restored and the default declaration
// used, so the missing shell is the only reason left for the refusal. False means that the panel
// was not taken over, and no call may have been made in the first half.
TEST_F(RuntimeSurfacesTest, WithoutAGraphOwnerOrAShellAnUndeclaredPanelIsLeftToTheShell)
{
    host_owner.clear();
    auto runtime = make(R"({"launch":{"initialSurface":"home"},"surfaces":[
        {"id":"home","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})");
    EXPECT_FALSE(runtime->graph_owner_app_id());
    EXPECT_FALSE(runtime->handle_opened_panel("app.x", "/p", "inst", 9, "app.side"));
    EXPECT_TRUE(calls.empty());

    host_owner = "velmora.host";
    with_shell = false;
    EXPECT_FALSE(make()->handle_opened_panel("app.x", "/p", "inst", 9, "app.side"));
}

// Follows one aside through its life: asked for, docked when its page arrives, hidden, and shown
// again without a new page. open_surface succeeding means only that the request was made, so until
// handle_opened_panel runs the aside does not count as visible.
TEST_F(RuntimeSurfacesTest, OpeningADeclaredAsideAsksTheCoreForItsPanelAfterItsParent)
{
    auto runtime = make();
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    // The parent main opens first (it is not visible yet); the aside's "/" path is the entry page.
    ASSERT_TRUE(runtime->open_surface("notes"));
    // Only the last call is compared because the parent's own opening comes before it in the list.
    EXPECT_EQ(calls.back(), "core open panel notes app.notes ''");
    EXPECT_TRUE(runtime->visible_surface_ids().contains("home"));
    // The aside is shown once the core's panel-open path docked it.
    EXPECT_FALSE(runtime->visible_surface_ids().contains("notes"));
    ASSERT_TRUE(runtime->handle_opened_panel("app.notes", "/", "i1", 4, "notes"));

    // Opened before: shown again and registered without asking for a page.
    ASSERT_TRUE(runtime->hide_managed_surface("notes", true));
    // Hiding with true also tells the core. That is why the next open has to register the aside
    // with the core again.
    EXPECT_EQ(std::vector(calls.end() - 2, calls.end()), (std::vector<std::string> { "hide panel notes", "core hidden app.home notes" }));
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("notes"));
    // There is no "core open panel" here: the panel and its page were kept while hidden, so
    // showing it needs the shell alone, and the core is just told that the aside is back.
    EXPECT_EQ(calls, (std::vector<std::string> { "shell show", "show panel notes", "core aside app.home notes left" }));
    EXPECT_TRUE(runtime->visible_surface_ids().contains("notes"));

    struct Case {
        std::string id;
        std::string message;
    };
    // Runs while mounts_terminal is still false, so the shell declines the terminal and the
    // runtime has to answer with an error that names the surface.
    std::vector<Case> const refusals {
        { "term", "Unsupported app UI config: failed to present terminal surface term: the terminal is not available" },
    };
    for (auto const& c : refusals) {
        auto opened = runtime->open_surface(c.id);
        ASSERT_FALSE(opened) << c.id;
        EXPECT_EQ(opened.error().message, c.message);
    }
    // A shell with a terminal docks it at the declared edge, and the core hears of the aside.
    shell->mounts_terminal = true;
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("term"));
    // A native aside takes another path than a mini-app: no page is requested and no session
    // stored, and the core is told the capability as well as the edge.
    EXPECT_EQ(calls, (std::vector<std::string> { "mount terminal term bottom", "core aside content app.home term terminal bottom" }));
    EXPECT_TRUE(runtime->visible_surface_ids().contains("term"));
    ASSERT_TRUE(runtime->hide_managed_surface("term", true));
    EXPECT_FALSE(runtime->visible_surface_ids().contains("term"));
    // home is declared as a main, so the request that serves asides only must refuse it, even
    // though its mini-app would otherwise do.
    auto no_app = runtime->request_attach_panel_open_through_runtime(*runtime->surface("home"));
    EXPECT_EQ(no_app.error().message, "Invalid app UI config: surface home is not an aside");
}

// A terminal aside that reaches its opening with no edge (the declaration's check asks for one,
// but the opening does not lean on it) is refused with the declaration's words, and nothing docks.
TEST_F(RuntimeSurfacesTest, ATerminalAsideWithoutAnEdgeIsRefusedAndNothingDocks)
{
    // The shell would accept a terminal here, so the refusal can come only from the missing edge
    // and not from the terminal being unavailable.
    shell->mounts_terminal = true;
    auto runtime = make();
    // Opens the parent first. Otherwise opening the aside could bring the parent in and leave
    // calls that have nothing to do with the edge.
    ASSERT_TRUE(runtime->open_surface("home"));
    // A copy, so taking the edge off does not alter the runtime's own declaration. For the same
    // reason the test passes the surface itself below; opening it by id would find the declared
    // edge again.
    auto bare = *runtime->surface("term");
    bare.edge.reset();
    calls.clear();
    auto opened = runtime->open_attach_panel_surface(bare);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Invalid app UI config: surface term terminal panel requires a valid aside edge");
    // The streamed text is evaluated only when the expectation fails, and then the list is not
    // empty, so front() has an element to return.
    EXPECT_TRUE(calls.empty()) << calls.front();
    EXPECT_FALSE(runtime->visible_surface_ids().contains("term"));
}

// The same runtime is used for the refusal and for the success, which also shows that a refused
// open leaves nothing behind that would block a second try once the browser is there.
TEST_F(RuntimeSurfacesTest, ADeclaredWebMainShowsInTheWindowsBrowserOrIsRefusedWithoutOne)
{
    constexpr char const* WEB = R"({"launch":{"initialSurface":"web"},"surfaces":[
        {"id":"web","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})";
    switcher = snapshot("web", { switcher_item("web", SwitcherContent { "url" }) });
    auto runtime = make(WEB);
    auto refused = runtime->open_surface("web");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unsupported app UI config: failed to present browser main surface web: the browser is not available");
    shell->browser = true;
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("web"));
    EXPECT_NE(std::ranges::find(calls, "browser main web https://example.org"), calls.end());
    EXPECT_TRUE(runtime->visible_surface_ids().contains("web"));
}

// With no mini-app in the declaration the core's calls name velmora.host as the owner. The test
// covers three things that hang together: a refusal leaves the main invisible, the tab's present
// title is sent as soon as the terminal is shown, and the stored callback keeps working for later
// titles.
TEST_F(RuntimeSurfacesTest, ADeclaredTerminalMainShowsItsWorkspaceInTheMainAreaAndItsTitlesReachTheCore)
{
    constexpr char const* TERMINAL = R"({"launch":{"initialSurface":"shell"},"surfaces":[
        {"id":"shell","role":"main","content":{"kind":"native","name":"terminal"}}],"activators":[]})";
    switcher = snapshot("shell", { switcher_item("shell", native_content("terminal")) });
    auto runtime = make(TERMINAL);
    auto refused = runtime->open_surface("shell");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Unsupported app UI config: failed to present terminal main surface shell: the terminal is not available");
    EXPECT_FALSE(runtime->visible_surface_ids().contains("shell"));

    // A shell with a terminal shows the workspace; the core hears the title its tab already has.
    shell->terminal_main = true;
    shell->terminal_title = "bash";
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("shell"));
    auto const shown = std::ranges::find(calls, "terminal main shell");
    ASSERT_NE(shown, calls.end());
    // The title has to come directly after the terminal is shown, so a terminal that already runs
    // bash does not have to change its title before the core learns of it.
    EXPECT_EQ(*std::next(shown), "core title velmora.host shell bash");
    EXPECT_TRUE(runtime->visible_surface_ids().contains("shell"));
    EXPECT_TRUE(runtime->opened_surface_ids().contains("shell"));

    // A later title reaches the core; the chrome follows only a title the core took.
    ASSERT_TRUE(shell->on_terminal_title);
    // Both rounds record the same call, because the core is asked either way. The difference is in
    // the chrome: with the title taken, the toolbar is set to false by a refresh; with the title
    // refused, it stays empty because no refresh happens.
    for (bool const taken : { true, false }) {
        takes_titles = taken;
        calls.clear();
        // Without this reset the value left by an earlier refresh would make the refused round
        // look as if the chrome had been updated.
        shell->toolbar_visible.reset();
        shell->on_terminal_title("vim");
        EXPECT_EQ(calls, std::vector<std::string> { "core title velmora.host shell vim" });
        // Refreshed, the chrome hides the navigation toolbar over a terminal main.
        EXPECT_EQ(shell->toolbar_visible, taken ? std::optional(false) : std::nullopt) << taken;
    }
    // Opened again while active, it is shown again.
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("shell"));
    EXPECT_NE(std::ranges::find(calls, "terminal main shell"), calls.end());
}

// Closing goes by the id of the slot child, but the session to close belongs to the mini-app
// inside it. For app.side that is app.x, from the record made when the panel opened, and for notes
// it is the declared app.notes. The panel is hidden first and unregistered last, after the core
// and the session have been dealt with.
TEST_F(RuntimeSurfacesTest, ClosingAnAsideSlotChildReleasesItsPanelAndClosesItsMiniApp)
{
    auto runtime = make();
    ASSERT_TRUE(runtime->handle_opened_panel("app.x", "/p", "inst", 9, "app.side"));
    ASSERT_TRUE(runtime->handle_opened_panel("app.notes", "/", "i1", 4, "notes"));
    struct Case {
        std::string id;
        bool closed;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        // The shell's terminal workspace is not part of this build: nothing else happens.
        { "shell:terminal", true, {} },
        { "app.side", true,
            { "hide panel app.side", "core unregister app.home app.side", "close session app.x", "unregister app.side" } },
        { "notes", true,
            { "hide panel notes", "core unregister app.home notes", "close session app.notes", "unregister notes" } },
        // An id that is neither declared nor a runtime aside is taken as the mini-app to close.
        { "app.stray", true, { "core unregister app.home app.stray", "close session app.stray", "unregister app.stray" } },
    };
    for (auto const& c : cases) {
        calls.clear();
        // The stray id has no "hide panel" line in its list, as it was never visible; the
        // remaining steps still run, with the id serving as the mini-app's name.
        EXPECT_EQ(runtime->close_aside_slot_child(c.id), c.closed) << c.id;
        EXPECT_EQ(calls, c.calls) << c.id;
        EXPECT_FALSE(runtime->visible_surface_ids().contains(c.id));
        EXPECT_FALSE(runtime->opened_surface_ids().contains(c.id));
    }
    EXPECT_TRUE(runtime->runtime_nyapp_panels().empty());

    // The shell's report that an aside's mini-app closed releases the aside, closing no session.
    ASSERT_TRUE(runtime->handle_opened_panel("app.x", "/p", "inst", 9, "app.side"));
    calls.clear();
    // No mini-app is passed, because in this direction the session is already gone. The list
    // differs from closing the child by just the missing "close session" line.
    runtime->release_aside_panel("app.side", std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string> { "hide panel app.side", "core unregister app.home app.side", "unregister app.side" }));
}

// Demotion takes the page out of the main area and mounts it as an aside; promotion goes the other
// way. The page moves with its path and instance, so the mount line has to carry what the detach
// handed over. Registering a panel before the detach succeeds would leave an empty aside behind,
// which the first refusal checks.
TEST_F(RuntimeSurfacesTest, PromotionAndDemotionMoveMiniAppsBetweenTheMainAreaAndAsides)
{
    auto runtime = make();
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    ASSERT_TRUE(runtime->open_surface("home"));

    // The main area gives nothing up: the demotion is refused and nothing is registered.
    calls.clear();
    EXPECT_FALSE(runtime->adopt_demoted_main("app.home", PanelPosition::left));
    EXPECT_EQ(calls, (std::vector<std::string> { "detach app.home" }));

    // A detached main is mounted as a runtime aside where the plan puts it, and the core's
    // active main comes forward.
    shell->detached = DetachedMainNyApp { "/pages/a", "inst-a" };
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    calls.clear();
    EXPECT_TRUE(runtime->adopt_demoted_main("app.home", PanelPosition::left));
    // Only the first three calls are compared in order. What follows is the core's active main
    // being opened again, and for that the test asks just whether the activation is there.
    EXPECT_EQ(std::vector(calls.begin(), calls.begin() + 3),
        (std::vector<std::string> { "detach app.home", "register app.home left 320", "mount app.home app.home '/pages/a' inst-a" }));
    EXPECT_NE(std::ranges::find(calls, "core active app.home home"), calls.end());
    EXPECT_EQ(runtime->runtime_nyapp_panels().at("app.home"), (RuntimeNyAppPanel { "app.home", "/pages/a" }));
    // Already an aside: refused.
    EXPECT_FALSE(runtime->adopt_demoted_main("app.home", PanelPosition::left));

    // Promoted back: the record goes.
    runtime->forget_promoted_aside("app.home");
    EXPECT_TRUE(runtime->runtime_nyapp_panels().empty());
    EXPECT_FALSE(runtime->visible_surface_ids().contains("app.home"));

    // A promoted declared mini-app aside becomes the one visible main; a native aside changes not.
    runtime->forget_promoted_aside("notes");
    // The declaration still says aside; effective_role reports where the surface is now. Code that
    // has to choose between a panel and the main area must go by this role, as the declared one is
    // out of date after a promotion.
    EXPECT_EQ(runtime->effective_role(*runtime->surface("notes")), NyAppUIConfig::Role::Main);
    EXPECT_TRUE(runtime->visible_surface_ids().contains("notes"));
    EXPECT_FALSE(runtime->visible_surface_ids().contains("home"));
    // A terminal aside has no mini-app to move into the main area, so the call must leave its role
    // alone.
    runtime->forget_promoted_aside("term");
    EXPECT_EQ(runtime->effective_role(*runtime->surface("term")), NyAppUIConfig::Role::Aside);
}

// Two kinds of expansion are undone here: a slot that the core holds maximized and a mini-app
// panel that the shell shows full screen. The answer says whether something was collapsed, so with
// nothing expanded it is false and no call is made.
TEST_F(RuntimeSurfacesTest, ExpandedAsidesCollapseBeforeTheMainSwitches)
{
    auto runtime = make();
    EXPECT_FALSE(runtime->collapse_expanded_asides());
    EXPECT_TRUE(calls.empty());

    maximized_slots = { "native" };
    EXPECT_TRUE(runtime->collapse_expanded_asides());
    EXPECT_EQ(calls, (std::vector<std::string> { "core maximized native false" }));

    ASSERT_TRUE(runtime->handle_opened_panel("app.x", "/p", "inst", 9, "app.side"));
    shell->fullscreen = { "app.side" };
    calls.clear();
    EXPECT_TRUE(runtime->collapse_expanded_asides());
    // The core is not asked again, because the fake removed the native slot during the first
    // collapse. A panel's full screen state is the shell's alone and is ended there.
    EXPECT_EQ(calls, (std::vector<std::string> { "fullscreen off app.side" }));
}

// Checks how the switcher's items become sidebar rows and how clicks on the rows come back. Before
// the core has given a snapshot there are no rows at all.
TEST_F(RuntimeSurfacesTest, TheSidebarListsDeclaredAndMiniAppMainsWithTheirIcons)
{
    auto runtime = make();
    EXPECT_TRUE(runtime->main_sidebar_items(std::nullopt).empty());
    auto home = switcher_item("home", nyapp_content("app.home"), true);
    home.title = "Home";
    home.icon = SurfaceSwitcherSnapshot::Icon { .source = "builtIn", .name = "house" };
    auto mini = switcher_item("m1", nyapp_content("app.m"));
    // An icon that belongs to a mini-app is looked up through the bridge by its key, so the key
    // app.m becomes the path /icons/app.m.png. A built-in icon is passed on by name and has no
    // path.
    mini.icon = SurfaceSwitcherSnapshot::Icon { .source = "providerAsset", .provider = "nyapp", .key = "app.m" };
    auto term = switcher_item("term", native_content("terminal"));
    auto stray = switcher_item("n1", native_content("terminal"));
    switcher = snapshot("home", { home, mini, term, stray });

    runtime->refresh_chrome_actions();
    auto const& items = shell->mains;
    // Four items go in and three come out. term is declared, so it is kept; n1 is native and not
    // declared, so it is dropped.
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(shell->active_main, "home");
    EXPECT_EQ(items[0].label, "Home");
    EXPECT_EQ(items[0].built_in_icon, "house");
    EXPECT_TRUE(items[0].shows_nyapp_tab_bar);
    EXPECT_TRUE(items[0].active);
    EXPECT_EQ(items[1].label, "m1");
    EXPECT_EQ(items[1].icon_url, std::filesystem::path("/icons/app.m.png"));
    EXPECT_EQ(items[1].content_app_id, "app.m");
    // A declared native surface stays; a native main the core made alone does not.
    EXPECT_EQ(items[2].id, "term");
    EXPECT_FALSE(items[2].shows_nyapp_tab_bar);
    EXPECT_EQ(shell->toolbar_visible, true);

    // The sidebar's gestures come back to the runtime: a mini-app main the core made comes
    // forward through its tab.
    shell->tabs = { "app.m" };
    calls.clear();
    shell->main_callbacks.on_activate("m1");
    // A tab for app.m exists, so it is selected and no page is mounted. Where there is no such
    // tab, the main provider is mounted instead, as the hand-back test shows for the same kind of
    // main. Either way the core is told afterwards.
    EXPECT_EQ(calls, (std::vector<std::string> { "select tab app.m", "core active app.home m1" }));
    calls.clear();
    shell->main_callbacks.on_activate("n1");
    // The row for n1 is not in the sidebar, but a callback can still name it. The request is
    // logged and ends there, without a call to the shell or the core.
    EXPECT_EQ(calls, (std::vector<std::string> { "error AppUI cannot activate undeclared surface=n1" }));
    // A terminal main the core made is not a declared one: nothing to add beside it.
    switcher = snapshot("n1", { stray });
    EXPECT_FALSE(shell->main_callbacks.on_add());
}

// The runtime asks for the surface's menu, sends the close entry back as an intent and then acts
// on the execution it gets. Sessions are closed for what the core says it removed, not for what
// was asked. The answer is true only when the surface itself is among the removed, so removing m2
// while closing m1 gives false although work was done.
TEST_F(RuntimeSurfacesTest, ClosingAMainFollowsTheCoresExecution)
{
    auto runtime = make();
    // m1 is active before and home after. The switcher keeps returning the first state during the
    // call, so home coming forward shows that the runtime follows the snapshot inside the
    // execution.
    auto const before = snapshot("m1",
        { switcher_item("home", nyapp_content("app.home")), switcher_item("m1", nyapp_content("app.m"), true),
            switcher_item("m2", nyapp_content("app.m2")) });
    auto const after = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    // The close entry is used even while disabled.
    menu = menu_of({ menu_item("nyapp", "pin", true), menu_item("switcher", "closeApp", false) });
    struct Case {
        std::string name;
        bool accepted;
        std::vector<std::string> removed;
        bool answer;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "refused", false, {}, false, {} },
        { "nothing removed", true, {}, false, {} },
        { "others removed", true, { "m2" }, false,
            { "close session app.m2", "shell show", "core active app.home home", "mount main app.home", "core active app.home home" } },
        { "itself removed", true, { "m1" }, true,
            { "close session app.m", "shell show", "core active app.home home", "mount main app.home", "core active app.home home" } },
    };
    for (auto const& c : cases) {
        switcher = before;
        execution = SurfaceMenuExecution { c.accepted, c.removed, after };
        calls.clear();
        intents.clear();
        EXPECT_EQ(runtime->close_main_surface("m1"), c.answer) << c.name;
        // The presentation and the window's title are set on every open of a main.
        std::erase_if(calls, [](std::string const& call) { return call.starts_with("shell present"); });
        EXPECT_EQ(calls, c.calls) << c.name;
        ASSERT_EQ(intents.size(), 1u);
        // The intent must carry the revision of the menu it was chosen from, which is 11, and not
        // the switcher's revision, which is 7.
        EXPECT_EQ(intents[0], (SurfaceMenuIntent { .revision = 11, .surface_id = "m1", .action = { "switcher", "closeApp" } }));
    }

    // A rename uses only an enabled rename entry; without one nothing is sent.
    menu = menu_of({ menu_item("switcher", "rename", false) });
    // Empties the intents left over from the last round of the loop, so the check below sees only
    // what the rename sends.
    intents.clear();
    runtime->commit_surface_rename("m1", "Notes");
    EXPECT_TRUE(intents.empty());
    menu = menu_of({ menu_item("switcher", "rename", true) });
    execution = SurfaceMenuExecution { true, {}, after };
    runtime->commit_surface_rename("m1", "Notes");
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].value, "Notes");
}

// A declared size past what a window can have reaches the toolkit as the largest side there is,
// never as a number its integers cannot hold.
TEST_F(RuntimeSurfacesTest, ADeclaredWindowSizeIsHeldToTheLargestWindowSide)
{
    // The width 1e20 is held to 32767, while the height 600 passes unchanged: each side is limited
    // by itself.
    auto runtime = make(R"({"launch":{"initialSurface":"home"},"surfaces":[
        {"id":"home","role":"main","size":{"width":1e20,"height":600},"content":{"kind":"nyapp","appId":"app.home"}}],
        "activators":[]})");
    switcher = snapshot(std::nullopt, {});
    ASSERT_TRUE(runtime->open_surface("home"));
    // The presentation is the second call because the empty snapshot makes the runtime register
    // the main with the core first. Reading it with at makes a shorter list an exception instead
    // of an invalid read.
    EXPECT_EQ(calls.at(1), "shell present main 32767x600 resizable=true lights=true");
}

// The first list is the full path of opening a main: register it with the core, give the window
// its declared look, show the window, make the surface the core's active main, mount its page. The
// page comes last, so a core that refuses the activation leaves the main area as it was.
TEST_F(RuntimeSurfacesTest, AWindowSurfaceBecomesTheCoresActiveMainInTheShellWindow)
{
    auto runtime = make();
    // Not in the core's switcher yet: registered as a declared main first.
    switcher = snapshot(std::nullopt, {});
    ASSERT_TRUE(runtime->open_surface("home"));
    EXPECT_EQ(calls, (std::vector<std::string> { "core open main app.home home", "shell present main - resizable=true lights=true",
                         "shell show", "core active app.home home", "mount main app.home" }));
    EXPECT_EQ(runtime->visible_surface_ids(), (std::set<std::string> { "home" }));

    // Already the core's active main and opened: shown again, the core not asked again.
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("home"));
    // Against the first open two lines are gone, the registration and the activation, since the
    // snapshot already lists home as active. The window and the page are set again all the same.
    EXPECT_EQ(calls, (std::vector<std::string> { "shell present main - resizable=true lights=true", "shell show", "mount main app.home" }));

    // An aside promoted into the main area opens as a window surface, the only visible main.
    runtime->forget_promoted_aside("notes");
    calls.clear();
    ASSERT_TRUE(runtime->open_surface("notes"));
    EXPECT_EQ(calls.front(), "core open main app.home notes");
    // The set is replaced and not extended: home was visible before and must give way, because the
    // main area shows one main at a time.
    EXPECT_EQ(runtime->visible_surface_ids(), (std::set<std::string> { "notes" }));

    // Makes notes the active main and lists home as inactive. Opening home then has to ask the
    // core, which is needed for the refusal to take effect.
    switcher = snapshot("notes", { switcher_item("home", nyapp_content("app.home")),
                                          switcher_item("notes", nyapp_content("app.notes"), true) });
    activates = false;
    auto opened = runtime->open_surface("home");
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message, "Invalid app UI config: failed to activate main surface home");
    // Without a graph owner there is no main at all.
    host_owner.clear();
    auto ownerless = make(R"({"launch":{"initialSurface":"home"},"surfaces":[
        {"id":"home","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})");
    // Called directly, so the refusal comes from the window surface path itself. The main is a web
    // page and host_owner is empty, so neither source of an owner is left.
    EXPECT_EQ(ownerless->open_window_surface(*ownerless->surface("home"), std::nullopt).error().message,
        "Invalid app UI config: main surfaces require a graph owner");
}

}

// When the browser gives the main area back, the main the core holds active comes into it again
// (a declared main opened first, a mini-app main the core added shown through its tab or the
// main provider) and the core is told; the answer is the core's.
TEST_F(RuntimeSurfacesTest, TheBrowsersHandBackReopensTheCoresActiveMainAndTellsTheCore)
{
    // home is declared, m1 is a mini-app only the core knows, and x is a terminal that is neither
    // declared nor a mini-app. These are the kinds of active main the restore has to tell apart.
    auto const home = switcher_item("home", nyapp_content("app.home"));
    auto const added = switcher_item("m1", nyapp_content("app.m"));
    auto const other = switcher_item("x", native_content("terminal"));
    struct Case {
        std::string name;
        std::string ui;
        std::optional<SurfaceSwitcherSnapshot> snapshot;
        bool activates;
        bool answer;
        std::vector<std::string> calls;
    };
    std::string const web_ui = R"({"launch":{"initialSurface":"web"},"surfaces":[
        {"id":"web","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})";
    // Each row names the declaration, the core's snapshot and whether the core accepts an
    // activation. When the core refuses home, the list ends at the activation and no page is
    // mounted. For m1 the window is not shown and the page is mounted directly, as the shell has
    // no tab for it. The web main fails because the shell has no browser here, so the core must
    // not be told that it is back.
    std::vector<Case> const cases {
        // The open makes it the core's active main, and the restore tells the core once more.
        { "declared mini-app main", UI, snapshot("home", { home, added }), true, true,
            { "shell show", "core active app.home home", "mount main app.home", "core active app.home home" } },
        { "the core refuses", UI, snapshot("home", { home, added }), false, false, { "shell show", "core active app.home home" } },
        { "a mini-app main the core added", UI, snapshot("m1", { home, added }), true, true,
            { "mount main app.m", "core active app.home m1" } },
        { "a declared main that cannot open is not told", web_ui,
            snapshot("web", { switcher_item("web", SwitcherContent { "url" }) }), true, false,
            { "shell show", "browser main web https://example.org" } },
        { "an undeclared main that is no mini-app", UI, snapshot("x", { home, other }), true, false, {} },
        { "no active main", UI, snapshot(std::nullopt, { home }), true, false, {} },
        { "no snapshot", UI, std::nullopt, true, false, {} },
    };
    for (auto const& c : cases) {
        // A new runtime for each case, as opening a main leaves visible and opened marks that
        // would change the next case.
        auto runtime = make(c.ui);
        switcher = c.snapshot;
        activates = c.activates;
        calls.clear();
        EXPECT_EQ(runtime->restore_active_main_provider(), c.answer) << c.name;
        // Takes out the window's look, logged errors and sidebar housekeeping, so the lists hold
        // only what bears on the hand-back.
        std::erase_if(calls, [](std::string const& call) {
            return call.starts_with("shell present") || call.starts_with("error ") || call.starts_with("reconcile");
        });
        EXPECT_EQ(calls, c.calls) << c.name;
    }
}

// Pinning works on the mini-app and not on the surface, so m1 has to be looked up in the switcher
// and becomes app.m in the core's call. A surface that is not listed has no mini-app to pin, and
// the core is not asked. The sidebar is reconciled in every case of the table, also after a
// refusal.
TEST_F(RuntimeSurfacesTest, PinAndRenameFromASurfaceMenuGoToTheShellNotToTheCoresIntents)
{
    auto runtime = make();
    switcher = snapshot("m1", { switcher_item("home", nyapp_content("app.home")), switcher_item("m1", nyapp_content("app.m"), true) });
    struct Case {
        std::string name;
        std::string surface;
        std::string action;
        std::int32_t answer;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "pin", "m1", "pin", 1, { "core pin nyapp app.m", "reconcile sidebar" } },
        { "unpin", "m1", "unpin", 1, { "core unpin nyapp app.m", "reconcile sidebar" } },
        { "refused", "home", "pin", 0, { "core pin nyapp app.home", "reconcile sidebar" } },
        { "sidebar full", "m1", "pin", -1, { "core pin nyapp app.m", "pin limit alert", "reconcile sidebar" } },
        { "surface the switcher does not list", "gone", "pin", 1, { "reconcile sidebar" } },
    };
    for (auto const& c : cases) {
        pin_answer = c.answer;
        calls.clear();
        runtime->perform_surface_menu_action(11, c.surface, SurfaceMenuAction { "nyapp", c.action }, std::nullopt);
        EXPECT_EQ(calls, c.calls) << c.name;
    }
    EXPECT_TRUE(intents.empty());

    // Renaming starts in the sidebar's row; the title entered there goes to the core.
    calls.clear();
    // Without a title the action is only the wish to rename, so it must not reach the core; the
    // sidebar opens its editor in the row instead.
    runtime->perform_surface_menu_action(11, "m1", SurfaceMenuAction { "switcher", "rename" }, std::nullopt);
    EXPECT_EQ(calls, (std::vector<std::string> { "rename in place m1" }));
    EXPECT_TRUE(intents.empty());
    execution = SurfaceMenuExecution { true, {}, *switcher };
    // With a title the rename is complete and becomes an intent. No menu is set in this test, so
    // the entry is not looked up here, while commit_surface_rename sends nothing unless it finds
    // an enabled one.
    runtime->perform_surface_menu_action(11, "m1", SurfaceMenuAction { "switcher", "rename" }, "Notes");
    ASSERT_EQ(intents.size(), 1u);
    EXPECT_EQ(intents[0].value, "Notes");
}

// A later launch of the application: a shown window (or none the runtime knows) is left to the
// application; one closed by its close box comes back with the switcher's active surface on
// screen again, which a later toggle goes by; a root the core no longer has opens anew; declared
// activators of the application's activation are performed instead of all that.
TEST_F(RuntimeSurfacesTest, ALaterLaunchIsHandledAsTheDeclarationAndTheShellWindowStand)
{
    // The snapshot has to be in place before start, which opens the root and puts home on the
    // runtime's visible list.
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    auto runtime = make();
    ASSERT_TRUE(runtime->start());
    calls.clear();
    // False hands the launch back to the application. The window is shown here, so the runtime has
    // nothing to bring back and must make no call.
    EXPECT_FALSE(runtime->perform_app_activation());
    EXPECT_EQ(calls, std::vector<std::string> {});

    // Closing the root window takes home off the visible list. The fake's shown flag does not
    // follow by itself, so the next line sets it; both are needed for the launch to count as a
    // reopening.
    runtime->handle_root_window_close_request();
    shell->shown = false;
    ASSERT_FALSE(runtime->visible_surface_ids().contains("home"));
    calls.clear();
    EXPECT_TRUE(runtime->perform_app_activation());
    // One call is enough to come back: the main's page was kept while the window was closed, so
    // nothing is mounted and the core is not asked again.
    EXPECT_EQ(calls, std::vector<std::string> { "shell show" });
    EXPECT_TRUE(runtime->visible_surface_ids().contains("home"));

    with_shell = false;
    calls.clear();
    EXPECT_FALSE(runtime->perform_app_activation());
    EXPECT_EQ(calls, std::vector<std::string> {});
    with_shell = true;

    // The core has no active surface to show: the root opens.
    switcher = snapshot(std::nullopt, {});
    calls.clear();
    EXPECT_TRUE(runtime->perform_app_activation());
    // The window still counts as closed at this point, which is what leads to this branch. With no
    // active surface in the core, showing the window alone would bring up an empty one, so the
    // root goes through its whole opening.
    EXPECT_EQ(calls.front(), "core open main app.home home");
    shell->shown = true;

    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    auto activated = make(R"({"launch":{"initialSurface":"home"},"surfaces":[
        {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}},
        {"id":"notes","role":"aside","edge":"left","attachTo":"home","content":{"kind":"nyapp","appId":"app.notes","path":"/"}}],
        "activators":[{"id":"launched","kind":"appActivation","label":"Notes","action":{"kind":"openSurface","surface":"notes"}}]})");
    ASSERT_TRUE(activated->start());
    calls.clear();
    // The window is shown again, and with the first runtime that meant false. Here the declared
    // activator is performed and the answer is true, so activators are considered before the state
    // of the window.
    EXPECT_TRUE(activated->perform_app_activation());
    EXPECT_EQ(calls.back(), "core open panel notes app.notes ''");
}

// The root opens through the host's own window hook while there is no shell. When the shell window
// comes, it knows nothing of the declared size, resizing or lights, so they have to be applied
// then. If the root was not opened at launch there is nothing to apply, even though a size is
// declared.
TEST_F(RuntimeSurfacesTest, TheRootOpenedBeforeTheShellWindowExistedGetsItsDeclaredLookWhenTheWindowComes)
{
    struct Case {
        std::string name;
        std::string launch;
        std::string root;
        std::vector<std::string> presented;
    };
    std::vector<Case> const cases {
        { "declared", R"({"initialSurface":"home"})",
            R"({"id":"home","role":"main","size":{"width":700,"height":520},"resizable":false,"showTrafficLights":false,
                "content":{"kind":"nyapp","appId":"app.home"}})",
            { "shell present main 700x520 resizable=false lights=false" } },
        { "defaults", R"({"initialSurface":"home"})", R"({"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}})",
            { "shell present main - resizable=true lights=true" } },
        { "not opened at launch", R"({"initialSurface":"home","openOnLaunch":false})",
            R"({"id":"home","role":"main","size":{"width":700,"height":520},"content":{"kind":"nyapp","appId":"app.home"}})", {} },
    };
    window_surfaces = true;
    for (auto const& c : cases) {
        with_shell = false;
        auto runtime = make(R"({"launch":)" + c.launch + R"(,"surfaces":[)" + c.root + R"(],"activators":[]})");
        ASSERT_TRUE(runtime->start()) << c.name;
        // Clears the "window" line that start recorded, so the list holds only what the arrival of
        // the shell window brings about.
        calls.clear();
        with_shell = true;
        runtime->shell_window_attached();
        EXPECT_EQ(calls, c.presented) << c.name;
    }
}

// A look alone is not enough for a terminal root: its workspace lives in the shell window's main
// area, so it must be presented there as soon as that window exists.
TEST_F(RuntimeSurfacesTest, ATerminalRootOpenedBeforeTheShellWindowExistedComesIntoItsMainAreaWhenTheWindowComes)
{
    window_surfaces = true;
    with_shell = false;
    switcher = snapshot("shell", { switcher_item("shell", native_content("terminal"), true) });
    auto runtime = make(R"({"launch":{"initialSurface":"shell"},"surfaces":[
        {"id":"shell","role":"main","content":{"kind":"native","name":"terminal"}}],"activators":[]})");
    ASSERT_TRUE(runtime->start());
    // Counted and not just found, so that opening the root twice at launch would show up here.
    EXPECT_EQ(std::ranges::count(calls, "window shell"), 1);
    shell->terminal_main = true;
    with_shell = true;
    calls.clear();
    runtime->shell_window_attached();
    EXPECT_NE(std::ranges::find(calls, "terminal main shell"), calls.end());
    EXPECT_TRUE(runtime->visible_surface_ids().contains("shell"));
}

// Takes a float through asking, showing, dismissing, showing again and losing its page. The whole
// course runs with and without the shell window and expects the same calls, because such a panel
// belongs to the host and must not depend on the main window.
TEST_F(RuntimeSurfacesTest, AStatusBarFloatShowsThePageTheCoreOpensForItIsDismissedAndComesBackWhileItsPageLives)
{
    independent_panels = true;
    for (bool shell_window : { true, false }) {
        with_shell = shell_window;
        auto runtime = make(R"({"launch":{"initialSurface":"quick","openOnLaunch":false},"surfaces":[
            {"id":"quick","role":"float","anchor":"activator","content":{"kind":"nyapp","appId":"app.quick","path":"/"}}],
            "activators":[]})");
        auto const context = shell_window ? "with the shell window" : "without it";
        // The core is asked for the page; the panel shows once it answers.
        ASSERT_TRUE(runtime->open_surface("quick", "tray")) << context;
        EXPECT_EQ(calls, (std::vector<std::string> { "core open panel quick app.quick ''" })) << context;
        EXPECT_TRUE(runtime->visible_independent_panel_ids().empty()) << context;
        calls.clear();
        EXPECT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 3, "quick")) << context;
        EXPECT_EQ(calls, (std::vector<std::string> { "present panel quick app.quick '/' inst 3" })) << context;
        EXPECT_EQ(runtime->visible_independent_panel_ids(), (std::vector<std::string> { "quick" })) << context;

        // Dismissed: hidden, the core told, still opened.
        calls.clear();
        runtime->dismiss_independent_panels();
        // The core's call names app.quick as the owner, since this declaration has no main and the
        // float's own mini-app is the only one in it.
        EXPECT_EQ(calls, (std::vector<std::string> { "hide surface quick", "core hidden app.quick quick" })) << context;
        EXPECT_TRUE(runtime->visible_independent_panel_ids().empty()) << context;
        EXPECT_TRUE(runtime->opened_surface_ids().contains("quick")) << context;

        // Opened again while its page lives: shown again without the core.
        calls.clear();
        // Set back to true in each round, because the end of the previous round leaves it false.
        panel_page_alive = true;
        ASSERT_TRUE(runtime->open_surface("quick", "tray")) << context;
        EXPECT_EQ(calls, (std::vector<std::string> { "reshow quick" })) << context;
        EXPECT_EQ(runtime->visible_independent_panel_ids(), (std::vector<std::string> { "quick" })) << context;

        // Once its page is gone, the core is asked anew.
        runtime->dismiss_independent_panels();
        calls.clear();
        panel_page_alive = false;
        ASSERT_TRUE(runtime->open_surface("quick", "tray")) << context;
        // The attempt to show the old panel comes first and fails, and only then is the core
        // asked. The opened mark is dropped with the dead page and returns when the new page
        // arrives, which the two checks below confirm.
        EXPECT_EQ(calls, (std::vector<std::string> { "reshow quick", "core open panel quick app.quick ''" })) << context;
        EXPECT_FALSE(runtime->opened_surface_ids().contains("quick")) << context;
        EXPECT_TRUE(runtime->visible_independent_panel_ids().empty()) << context;
    }
}

// Between the request and the page's arrival the user may have changed their mind. The open has to
// be remembered as withdrawn, since the core delivers the page anyway and the float would
// otherwise pop up unasked.
TEST_F(RuntimeSurfacesTest, AStatusBarFloatSentAwayWhileItsPageOpensDoesNotComeBackWhenThePageArrives)
{
    independent_panels = true;
    auto runtime = make(R"({"launch":{"initialSurface":"quick","openOnLaunch":false},"surfaces":[
        {"id":"quick","role":"float","anchor":"activator","content":{"kind":"nyapp","appId":"app.quick","path":"/"}}],
        "activators":[]})");
    struct Case {
        std::string what;
        std::function<void()> send_away;
    };
    std::vector<Case> const cases {
        { "dismissed", [&] { runtime->dismiss_independent_panels(); } },
        { "hidden", [&] { runtime->hide_managed_surface("quick", true); } },
    };
    for (auto const& c : cases) {
        ASSERT_TRUE(runtime->open_surface("quick", "tray")) << c.what;
        c.send_away();
        calls.clear();
        // The answer is true although nothing is shown: the runtime has dealt with the panel, and
        // false would leave it to the shell. The page instance is reported as hidden so that the
        // core does not take it for a page on the screen.
        EXPECT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 3, "quick")) << c.what;
        EXPECT_EQ(calls, (std::vector<std::string> { "core page hidden inst programmatic",
                             "info ignore stale panel-open callback panel=quick appId=app.quick path=/" }))
            << c.what;
        EXPECT_TRUE(runtime->visible_independent_panel_ids().empty()) << c.what;
        EXPECT_FALSE(runtime->opened_surface_ids().contains("quick")) << c.what;
    }
    // Asked for again, it shows when its page arrives.
    ASSERT_TRUE(runtime->open_surface("quick", "tray"));
    calls.clear();
    EXPECT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 3, "quick"));
    EXPECT_EQ(calls, (std::vector<std::string> { "present panel quick app.quick '/' inst 3" }));
    EXPECT_EQ(runtime->visible_independent_panel_ids(), (std::vector<std::string> { "quick" }));
}

// An activator's float whose page the core cannot open is logged, its panel ordered out and its
// records undone, and the person told; an answer for an open that was sent away or replaced
// meanwhile changes nothing, and a success waits for its page.
TEST_F(RuntimeSurfacesTest, AStatusBarFloatWhosePageCannotOpenIsUndoneLoggedAndTold)
{
    independent_panels = true;
    auto runtime = make(R"({"launch":{"initialSurface":"quick","openOnLaunch":false},"surfaces":[
        {"id":"quick","role":"float","anchor":"activator","content":{"kind":"nyapp","appId":"app.quick","path":"/"}}],
        "activators":[{"id":"tray","kind":"menuBarItem","label":"Quick","action":{"kind":"toggleSurface","surface":"quick"}},
                      {"id":"other","kind":"menuBarItem","label":"Other","action":{"kind":"toggleSurface","surface":"quick"}}]})");
    ASSERT_TRUE(runtime->open_surface("quick", "tray"));
    ASSERT_EQ(panel_answers.size(), 1u);
    // The activator is remembered from the request on, before there is a page, because the panel
    // belongs to the item that was clicked.
    EXPECT_EQ(runtime->independent_panel_source_activator("quick"), "tray");
    calls.clear();
    // Plays the core's failure. The log comes first, then the panel is ordered out, then the
    // person is told. There is no "core hidden" line, as the float had not been shown.
    panel_answers[0]("Runtime error: nyapp 'app.quick' not found");
    EXPECT_EQ(calls, (std::vector<std::string> {
                         "error AppUI failed to open independent panel surface=quick\nRuntime error: nyapp 'app.quick' not found",
                         "hide surface quick",
                         "tell failed quick: Runtime error: nyapp 'app.quick' not found",
                     }));
    EXPECT_FALSE(runtime->opened_surface_ids().contains("quick"));
    EXPECT_TRUE(runtime->visible_independent_panel_ids().empty());
    EXPECT_EQ(runtime->independent_panel_source_activator("quick"), std::nullopt);
    // A page that came all the same is stale.
    calls.clear();
    EXPECT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 3, "quick"));
    // After a failure the open is over, so a page arriving now is treated like one for a float
    // that was sent away.
    EXPECT_EQ(calls.front(), "core page hidden inst programmatic");

    struct Stale {
        std::string what;
        std::function<void()> meanwhile;
    };
    // Two ways in which an open can lose its claim before the answer comes. In both, the late
    // failure must not hide a panel, show a message or remove the records of a newer open.
    std::vector<Stale> const stale {
        { "hidden", [&] { runtime->hide_managed_surface("quick", true); } },
        // Opened again from another activator: the first open's answer is not the second's.
        { "opened again", [&] { ASSERT_TRUE(runtime->open_surface("quick", "other")); } },
    };
    for (auto const& c : stale) {
        // Empties the list so that index 0 is this round's first open. In the second round the new
        // open adds index 1, which is used after the loop.
        panel_answers.clear();
        ASSERT_TRUE(runtime->open_surface("quick", "tray")) << c.what;
        c.meanwhile();
        calls.clear();
        panel_answers[0]("too late");
        EXPECT_TRUE(calls.empty()) << c.what;
    }
    // The second open's activator stays with its own open; its success shows the page when
    // it arrives.
    EXPECT_EQ(runtime->independent_panel_source_activator("quick"), "other");
    // An empty answer means success. It does not show anything by itself, as the page still has to
    // come through handle_opened_panel.
    panel_answers[1](std::nullopt);
    calls.clear();
    EXPECT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 4, "quick"));
    EXPECT_EQ(calls, (std::vector<std::string> { "present panel quick app.quick '/' inst 4" }));
}

// What the runtime believes and what is on the screen can differ, for example 'not visible' in its
// list while the panel is still up. A toggle opens the float only when both say it is away, and in
// the other three combinations it takes the hiding path.
TEST_F(RuntimeSurfacesTest, AToggleOfAnActivatorsFloatIsJudgedFirstByWhetherItsPanelIsOnScreen)
{
    independent_panels = true;
    auto runtime = make(R"({"launch":{"initialSurface":"quick","openOnLaunch":false},"surfaces":[
        {"id":"quick","role":"float","anchor":"activator","content":{"kind":"nyapp","appId":"app.quick","path":"/"}}],
        "activators":[{"id":"tray","kind":"menuBarItem","label":"Quick","action":{"kind":"toggleSurface","surface":"quick"}}]})");
    ASSERT_TRUE(runtime->open_surface("quick", "tray"));
    ASSERT_TRUE(runtime->handle_opened_panel("app.quick", "/", "inst", 3, "quick"));
    struct Case {
        std::string what;
        bool visible;
        bool on_screen;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        // On the screen though the runtime took it for hidden: the toggle does not open it again
        // (hiding what the runtime holds hidden changes nothing).
        { "on screen, not visible", false, true, {} },
        { "on screen and visible", true, true, { "hide surface quick", "core hidden app.quick quick" } },
        { "off screen, visible", true, false, { "hide surface quick", "core hidden app.quick quick" } },
        { "off screen, not visible", false, false, { "reshow quick" } },
    };
    for (auto const& c : cases) {
        // Sets the runtime's belief by hand through the set it hands out, so the four combinations
        // do not depend on what the previous case did.
        if (c.visible)
            runtime->visible_surface_ids().insert("quick");
        else
            runtime->visible_surface_ids().erase("quick");
        panels_on_screen = c.on_screen ? std::set<std::string> { "quick" } : std::set<std::string> {};
        calls.clear();
        // Goes through the declared activator and not straight to the surface, so the
        // declaration's toggleSurface action is covered as well. In the last case the page is
        // still alive, so showing it again does without the core.
        runtime->perform_activator("tray");
        EXPECT_EQ(calls, c.calls) << c.what;
    }
    // A visible float comes forward with its panel; off the screen nothing comes forward.
    runtime->visible_surface_ids().insert("quick");
    calls.clear();
    runtime->bring_surface_to_front("quick");
    EXPECT_EQ(calls, (std::vector<std::string> { "reshow quick" }));
    runtime->visible_surface_ids().erase("quick");
    calls.clear();
    runtime->bring_surface_to_front("quick");
    EXPECT_TRUE(calls.empty());
}

// Bringing to the front never opens anything: a hidden or unknown surface gives no call. For an
// aside both the window and the panel are shown, while for a main the window is enough.
TEST_F(RuntimeSurfacesTest, ASurfaceComesToTheFrontOnlyWhileVisibleAndAnAsideAskedForFromTheSidebarToggles)
{
    auto runtime = make(R"({"launch":{"initialSurface":"home"},"surfaces":[
        {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}},
        {"id":"notes","role":"aside","edge":"left","attachTo":"home","content":{"kind":"nyapp","appId":"app.notes","path":"/"}}],
        "activators":[]})");
    switcher = snapshot("home", { switcher_item("home", nyapp_content("app.home"), true) });
    ASSERT_TRUE(runtime->open_surface("home"));
    ASSERT_TRUE(runtime->open_surface("notes"));
    ASSERT_TRUE(runtime->handle_opened_panel("app.notes", "/", "i1", 4, "notes"));
    struct Case {
        std::string id;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases {
        { "notes", { "shell show", "show panel notes" } },
        { "home", { "shell show" } },
        { "unknown", {} },
    };
    for (auto const& c : cases) {
        calls.clear();
        runtime->bring_surface_to_front(c.id);
        EXPECT_EQ(calls, c.calls) << c.id;
    }
    // Off the screen nothing comes forward.
    ASSERT_TRUE(runtime->hide_managed_surface("notes", true));
    calls.clear();
    runtime->bring_surface_to_front("notes");
    EXPECT_TRUE(calls.empty());

    // The sidebar's request opens the hidden aside and brings it forward, then hides it again
    // with the core's graph left alone.
    calls.clear();
    runtime->handle_aside_activate_request("notes");
    // The first three calls are the opening of the hidden aside and the last two bring it to the
    // front, which is why the window and the panel are shown twice.
    EXPECT_EQ(calls, (std::vector<std::string> { "shell show", "show panel notes", "core aside app.home notes left", "shell show",
                         "show panel notes" }));
    EXPECT_TRUE(runtime->visible_surface_ids().contains("notes"));
    calls.clear();
    runtime->handle_aside_activate_request("notes");
    // There is no "core hidden" line, in contrast to hide_managed_surface with true, which the
    // tests above use.
    EXPECT_EQ(calls, (std::vector<std::string> { "hide panel notes" }));
    EXPECT_FALSE(runtime->visible_surface_ids().contains("notes"));
}

// The rows sent with the menu request come from the shell, which knows their order and which of
// them can be closed; the core's switcher does not describe the main area in that way.
TEST_F(RuntimeSurfacesTest, ARowsMenuIsAskedWithTheSidebarsRowsAndItsCloseOthersAndCloseBelowCloseThemInTheShell)
{
    auto runtime = make();
    switcher = snapshot("m1",
        { switcher_item("home", nyapp_content("app.home")), switcher_item("m1", nyapp_content("app.m"), true) });
    // Installs the sidebar callbacks in the fake shell; without it on_context_menu would be empty.
    runtime->refresh_chrome_actions();
    shell->rows = { { "home", false }, { "m1", true } };
    menu = menu_of({ menu_item("switcher", "closeOthers", true) });
    ASSERT_TRUE(shell->main_callbacks.on_context_menu);
    (void)shell->main_callbacks.on_context_menu("home");
    ASSERT_EQ(menu_requests.size(), 1u);
    EXPECT_EQ(menu_requests[0], "home home m1(closable)");

    calls.clear();
    runtime->perform_surface_menu_action(11, "home", { .owner = "switcher", .action = "closeOthers" }, std::nullopt);
    runtime->perform_surface_menu_action(11, "m1", { .owner = "switcher", .action = "closeAfter" }, std::nullopt);
    // Both actions become the same shell request and differ in one flag: closeOthers gives
    // below=false and closeAfter gives below=true. The row the menu was opened on is passed along
    // as the one to keep.
    EXPECT_EQ(calls, (std::vector<std::string> { "close rows around home below=false", "close rows around m1 below=true" }));
    EXPECT_TRUE(intents.empty()) << "the shell closes the rows; the core hears of each close";
}
