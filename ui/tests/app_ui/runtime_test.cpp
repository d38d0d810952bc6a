/*
 * Runs the declared UI runtime against in-memory callbacks instead of real windows. The bridge,
 * core and host callbacks append to one shared list of strings, so a single comparison checks both
 * which callbacks ran and their order across all three objects. A test decodes JSON configs,
 * creates a runtime from them, then starts it or calls its surface, activator, menu and update
 * methods. Outcome flags are read when a callback fires, not when the runtime is built, so a test
 * can change them in between. Tests that care only about later steps clear the list first.
 */
#include <velmora/ui/app_ui/runtime.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

using namespace velmora::ui::app_ui;

namespace {

struct DeclaredUiRuntimeTest : ::testing::Test {
    // One log for the bridge, core and host alike. An entry begins with a word naming the
    // callback, followed by the ids it was given.
    std::vector<std::string> calls;
    // Answer of replace_host_mains. When false, start() fails with "failed to register declared
    // surfaces".
    bool accept = true;
    // Answer of launch_home_control_logic. When false, an error is logged but start() still
    // succeeds.
    bool home_launches = true;
    // Empty until a test sets it. Without a snapshot the runtime does not send a menu action on.
    std::optional<SurfaceSwitcherSnapshot> switcher;
    // One entry per update_chrome_actions call, kept out of calls so that chrome refreshes do not
    // disturb the expected order there.
    std::vector<std::vector<std::string>> titlebars;

    SurfaceSwitcherBridge bridge()
    {
        return SurfaceSwitcherBridge { SwitcherCore {
            .surface_switcher = [this](std::string const&) { return switcher; },
            .replace_host_mains = [this](std::string const& owner, std::vector<HostMainRegistration> const&) {
                // Only the owner is logged, so these tests do not check the content of the
                // registrations.
                calls.push_back("mains " + owner);
                return accept;
            },
            .open_host_main = [](std::string const&, HostMainRegistration const&) { return true; },
            .register_host_native_aside_declaration = [this](std::string const& owner, std::string const& id,
                                                          std::string const&, std::string const&) {
                calls.push_back("aside " + owner + " " + id);
                return true;
            },
            .resolve_page_target = [](std::string_view, std::string_view, velmora::bridge::PageQuery const&) -> std::expected<std::string, std::string> {
                return std::string();
            },
            .log_error = [this](std::string const& message) { calls.push_back("error " + message); },
        } };
    }
    AppUiCore core()
    {
        return { .ensure_host_surface_owner = [this] {
                    // Gives the id that owns the surfaces when the app config names no homeAppId.
                    calls.push_back("host owner");
                    return std::string("velmora.host");
                },
            .launch_home_control_logic = [this] {
                calls.push_back("home logic");
                return home_launches;
            },
            .log_error = [this](std::string const& message) { calls.push_back("error " + message); },
            .load_terminal_settings = [this] { calls.push_back("terminal settings"); } };
    }
    AppUiHost host()
    {
        // Callbacks not assigned here keep their default. ManagedSurfaceTest adds the panel, hide
        // and discard ones to a copy.
        AppUiHost host;
        host.open_window_surface = [this](NyAppUIConfig::Surface const& surface, std::optional<std::string> const&)
            -> std::expected<void, NyAppUIError> {
            calls.push_back("window " + surface.id);
            return {};
        };
        host.present_update_ready_callout = [this](velmora::ui::shell::UpdateReadyInfo const&, std::string const& app_name, velmora::ui::shell::UpdateCalloutState state) {
            // The state is logged as its integer, so an expected string has to be built with the
            // same cast.
            calls.push_back("callout " + app_name + " " + std::to_string(int(state)));
        };
        host.present_update_ready_in_status_item = [this](velmora::ui::shell::UpdateReadyInfo const& info, bool opens_store) {
            std::string notes;
            for (auto const& note : info.release_notes)
                notes += "[" + note + "]";
            calls.push_back(std::string("status item ") + (opens_store ? "store " : "card ") + info.version + notes);
        };
        host.update_chrome_actions = [this](std::vector<NyAppUIActionItem> const&, std::vector<NyAppUIActionItem> const& titlebar) {
            std::vector<std::string> labels;
            // "+icon" marks an item whose icon_url is set. The first list of actions is ignored.
            for (auto const& item : titlebar)
                labels.push_back(item.label + (item.icon_url ? "+icon" : ""));
            titlebars.push_back(labels);
        };
        return host;
    }
    // Decodes both configs and creates a runtime without starting it. The default app JSON has a
    // homeAppId, which makes app.home the owner; pass another app JSON to test without one.
    std::expected<std::shared_ptr<NyAppAppUIRuntime>, NyAppUIError> make(std::string const& ui, std::string const& app
        = R"({"productName":"Brevon","homeAppId":"app.home"})")
    {
        NyAppGeneratedBundleConfig bundle;
        bundle.app = *decode_app_config(app);
        auto decoded = decode_ui_config(ui);
        // ASSERT_ macros cannot be used in a function that returns a value, so a decoding error is
        // reported with EXPECT_.
        EXPECT_TRUE(decoded) << decoded.error();
        bundle.ui = *decoded;
        // Relative icon paths such as icons/t.png are looked up beside this path. The ui.json file
        // itself is not written, as the config is already decoded.
        bundle.ui_url = dir / "ui.json";
        return NyAppAppUIRuntime::create(bundle, bridge(), core(), host());
    }
    velmora::testing::TempDir dir;
};

// A mini-app root with a native terminal docked below it. Activator t has no label and is shown
// under its id, while u has an empty label that stays empty.
constexpr char const* HOME_UI = R"({"launch":{"initialSurface":"home"},"surfaces":[
    {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}},
    {"id":"term","role":"aside","edge":"bottom","attachTo":"home","content":{"kind":"native","name":"terminal"}}],
    "activators":[{"id":"t","kind":"titlebarItem","hostSurface":"home","icon":"icons/t.png","action":{"kind":"toggleSurface","surface":"term"}},
                  {"id":"u","kind":"titlebarItem","hostSurface":"home","label":"","icon":"icons","action":{"kind":"openSurface","surface":"term"}}]})";

TEST_F(DeclaredUiRuntimeTest, StartRegistersTheDeclarationAndOpensAMiniAppRootWithoutLaunchingHomeLogic)
{
    // This also creates the icons directory that activator u names. The file gives t an icon; the
    // directory gives u none.
    dir.write("icons/t.png", "png");
    auto runtime = make(HOME_UI);
    ASSERT_TRUE(runtime) << runtime.error().message;
    // The runtime is already the active one after create, before start runs.
    EXPECT_EQ(NyAppAppUIRuntime::active(), *runtime);
    EXPECT_EQ((*runtime)->graph_owner_app_id(), "app.home");
    ASSERT_TRUE((*runtime)->start());
    // Mains and asides are registered before the window opens. The terminal is registered but not
    // opened, and there is no "home logic" entry because the surface shown is itself a mini-app.
    EXPECT_EQ(calls, (std::vector<std::string> { "mains app.home", "aside app.home term", "window home" }));
    // The titlebar shows its activators once their host surface is visible.
    (*runtime)->refresh_chrome_actions();
    // The first update was sent with no titlebar items, so only the last one can show the two
    // activators.
    EXPECT_EQ(titlebars.front(), (std::vector<std::string> {}));
    EXPECT_EQ(titlebars.back(), (std::vector<std::string> { "t+icon", "" }));
}

TEST_F(DeclaredUiRuntimeTest, StartReadsTheTerminalSettingsOnceWhenTheTerminalCapabilityIsOn)
{
    struct Case {
        char const* capabilities;
        bool read;
    };
    // The config declares a terminal surface in all four cases, so it is the capability and not
    // the declaration that decides. A missing capabilities object counts as off.
    std::vector<Case> const cases {
        { R"("capabilities":{"terminal":true},)", true },
        { R"("capabilities":{"terminal":false},)", false },
        { R"("capabilities":{"browser":true},)", false },
        { "", false },
    };
    for (auto const& c : cases) {
        // The fixture's log outlives each round, so entries of the previous runtime must go before
        // the next one is made.
        calls.clear();
        // Each fragment ends with its own comma, so it can be spliced in before homeAppId and the
        // empty fragment still leaves valid JSON.
        auto runtime = make(HOME_UI, std::string(R"({"productName":"Brevon",)") + c.capabilities + R"("homeAppId":"app.home"})");
        ASSERT_TRUE(runtime) << c.capabilities;
        ASSERT_TRUE((*runtime)->start());
        // The settings are read after registration but before the window opens.
        auto const expected = c.read ? std::vector<std::string> { "mains app.home", "aside app.home term", "terminal settings", "window home" }
                                     : std::vector<std::string> { "mains app.home", "aside app.home term", "window home" };
        EXPECT_EQ(calls, expected) << c.capabilities;
    }
}

TEST_F(DeclaredUiRuntimeTest, HomeLogicIsLaunchedWhenTheLaunchShowsNoMiniApp)
{
    // openOnLaunch is false, so no "window web" entry is expected. The default app JSON still
    // makes app.home the owner.
    auto runtime = make(R"({"launch":{"initialSurface":"web","openOnLaunch":false},"surfaces":[
        {"id":"web","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})");
    ASSERT_TRUE(runtime);
    home_launches = false;
    // A failed launch of the home logic is only logged; start itself reports success.
    ASSERT_TRUE((*runtime)->start());
    EXPECT_EQ(calls, (std::vector<std::string> { "mains app.home", "home logic", "error Home control Logic failed to launch" }));
}

TEST_F(DeclaredUiRuntimeTest, FailuresOfConstructionStartAndOpening)
{
    // The empty id passes decoding, which make checks, and is refused by create.
    EXPECT_EQ(make(R"({"launch":{"initialSurface":""},"surfaces":[],"activators":[]})").error().message,
        "Invalid app UI config: launch.initialSurface cannot be empty");

    // This app config has no homeAppId, so creation has to ask the core for an owner.
    auto runtime = make(R"({"launch":{"initialSurface":"web"},"surfaces":[
        {"id":"web","role":"main","content":{"kind":"url","url":"https://example.org"}}],"activators":[]})",
        R"({"productName":"Brevon"})");
    ASSERT_TRUE(runtime);
    EXPECT_EQ(calls.front(), "host owner");
    EXPECT_EQ((*runtime)->graph_owner_app_id(), "velmora.host");
    // The runtime exists already; the bridge reads the flag when start registers the surfaces.
    accept = false;
    EXPECT_EQ((*runtime)->start().error().message, "Invalid app UI config: failed to register declared surfaces");
    // open_surface returns the error to its caller, whereas open_surface_handling_error logs it
    // together with the surface and the activator.
    EXPECT_EQ((*runtime)->open_surface("nowhere").error().message, "Invalid app UI config: unknown surface id nowhere");
    (*runtime)->open_surface_handling_error("nowhere", "tray");
    EXPECT_EQ(calls.back(),
        "error AppUI failed to open surface=nowhere activator=tray\nNyAppUIError: Invalid app UI config: unknown surface id nowhere");
}

}

namespace {

// Adds a mini-app aside next to the native terminal, so that tests can compare a surface whose
// role may change with one whose role may not. Its activators sit in the menu bar and need no host
// surface.
constexpr char const* TERMINAL_UI = R"({"launch":{"initialSurface":"home"},"surfaces":[
    {"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}},
    {"id":"term","role":"aside","edge":"bottom","attachTo":"home","content":{"kind":"native","name":"terminal"}},
    {"id":"side","role":"aside","edge":"left","attachTo":"home","content":{"kind":"nyapp","appId":"app.side"}}],
    "activators":[{"id":"open-side","kind":"menuBarItem","action":{"kind":"openSurface","surface":"side"}},
                  {"id":"toggle-side","kind":"menuBarItem","action":{"kind":"toggleSurface","surface":"side"}}]})";

// Holds a runtime that is created but not started, so surfaces begin unopened. As a member of the
// derived fixture, runtime is released before the log and flags that its callbacks use.
struct ManagedSurfaceTest : DeclaredUiRuntimeTest {
    std::shared_ptr<NyAppAppUIRuntime> runtime;
    // Read at each panel open. When false, the host refuses with "no panels".
    bool panels_open = true;
    void SetUp() override
    {
        AppUiHost with_panels = host();
        with_panels.open_attach_panel_surface = [this](NyAppUIConfig::Surface const& surface) -> std::expected<void, NyAppUIError> {
            // The attempt is logged before the flag is checked, so a refused open still leaves its
            // "panel" entry.
            calls.push_back("panel " + surface.id);
            if (!panels_open)
                return std::unexpected(NyAppUIError { "no panels" });
            return {};
        };
        with_panels.hide_surface = [this](NyAppUIConfig::Surface const& surface, NyAppUIConfig::Role) {
            calls.push_back("hide " + surface.id);
        };
        with_panels.discard_surface = [this](NyAppUIConfig::Surface const& surface) { calls.push_back("discard " + surface.id); };
        NyAppGeneratedBundleConfig bundle;
        bundle.app = *decode_app_config(R"({"productName":"Brevon","homeAppId":"app.home"})");
        bundle.ui = *decode_ui_config(TERMINAL_UI);
        AppUiCore with_graph = core();
        with_graph.mark_host_surface_hidden = [this](std::string const& owner, std::string const& id) {
            // This entry shows that the core was told of the hiding, which is separate from the
            // host's "hide" entry.
            calls.push_back("hidden " + owner + " " + id);
            return true;
        };
        runtime = *NyAppAppUIRuntime::create(bundle, bridge(), with_graph, with_panels);
        // Drops whatever creation logged, so tests see only their own calls.
        calls.clear();
    }
};

TEST_F(ManagedSurfaceTest, TheCoreOpensAndHidesDeclaredAsides)
{
    EXPECT_TRUE(runtime->open_managed_surface("side", std::nullopt, std::nullopt));
    // Opening an aside that is already visible succeeds without calling the host again.
    EXPECT_TRUE(runtime->open_managed_surface("side", std::nullopt, std::nullopt));
    EXPECT_EQ(calls, (std::vector<std::string> { "panel side" }));
    EXPECT_TRUE(runtime->hide_managed_surface("side", true));
    // Hiding twice is likewise accepted, and neither the host nor the core hears of the second
    // call.
    EXPECT_TRUE(runtime->hide_managed_surface("side", true));
    EXPECT_EQ(calls, (std::vector<std::string> { "panel side", "hide side", "hidden app.home side" }));
    // Hiding ends visibility only; the surface still counts as opened.
    EXPECT_TRUE(runtime->opened_surface_ids().contains("side"));

    // Only a native terminal other than the root changes role, and never to float.
    EXPECT_FALSE(runtime->open_managed_surface("side", "main", std::nullopt));
    // In turn: side is a mini-app, home is the root, float is refused even for the terminal,
    // "middle" is no edge, and the last id is not declared.
    EXPECT_FALSE(runtime->open_managed_surface("home", "aside", std::nullopt));
    EXPECT_FALSE(runtime->open_managed_surface("term", "float", std::nullopt));
    EXPECT_FALSE(runtime->open_managed_surface("side", "aside", "middle"));
    EXPECT_FALSE(runtime->open_managed_surface("nowhere", std::nullopt, std::nullopt));
    calls.clear();
    // With the role main, the terminal opens through the window callback instead of the panel one.
    EXPECT_TRUE(runtime->open_managed_surface("term", "main", std::nullopt));
    EXPECT_EQ(calls, (std::vector<std::string> { "window term" }));
    EXPECT_EQ(runtime->effective_role(*runtime->surface("term")), NyAppUIConfig::Role::Main);
    // An edge makes sense only for an aside, so giving one with main is refused.
    EXPECT_FALSE(runtime->open_managed_surface("term", "main", "left"));
}

TEST_F(ManagedSurfaceTest, AFailedOpenLeavesTheOverridesAsTheyWere)
{
    panels_open = false;
    // Role and edge are both acceptable here, so the refusal comes from the host's panel callback
    // and not from the argument checks.
    EXPECT_FALSE(runtime->open_managed_surface("side", "aside", "right"));
    EXPECT_EQ(runtime->effective_role(*runtime->surface("side")), NyAppUIConfig::Role::Aside);
    EXPECT_FALSE(runtime->visible_surface_ids().contains("side"));
    // The host's own message is carried into the log, since the caller gets only a false result.
    EXPECT_EQ(calls.back(), "error AppUI could not open managed surface=side: no panels");
}

TEST_F(ManagedSurfaceTest, NativeInstancesComeFromTheDeclaredTerminalAndGoWhenDestroyed)
{
    // Four refusals in turn: a native kind other than the terminal, an empty instance key, the
    // role float, and an edge given with main.
    EXPECT_FALSE(runtime->open_managed_native_surface("b1", "browser", "k", "main", std::nullopt));
    EXPECT_FALSE(runtime->open_managed_native_surface("t1", "terminal", "", "main", std::nullopt));
    EXPECT_FALSE(runtime->open_managed_native_surface("t1", "terminal", "k", "float", std::nullopt));
    EXPECT_FALSE(runtime->open_managed_native_surface("t1", "terminal", "k", "main", "left"));
    ASSERT_TRUE(runtime->open_managed_native_surface("t1", "terminal", "k", "aside", "top"));
    EXPECT_EQ(runtime->surface("t1")->content.instance_key, "k");
    EXPECT_EQ(runtime->effective_role(*runtime->surface("t1")), NyAppUIConfig::Role::Aside);
    // One instance key belongs to one surface.
    EXPECT_FALSE(runtime->open_managed_native_surface("t2", "terminal", "k", "main", std::nullopt));

    // A role passed to destroy must match the current one. t1 is an aside, so "main" leaves it in
    // place.
    EXPECT_FALSE(runtime->destroy_managed_surface("t1", "main"));
    EXPECT_TRUE(runtime->destroy_managed_surface("t1", "aside"));
    EXPECT_FALSE(runtime->surface("t1"));
    // Destroying t1 freed the key k, so t2, refused above, can now take it.
    EXPECT_TRUE(runtime->open_managed_native_surface("t2", "terminal", "k", "main", std::nullopt));
    // The root surface cannot be destroyed, even when no role is named.
    EXPECT_FALSE(runtime->destroy_managed_surface("home", std::nullopt));

    // A failed open of a new instance forgets it again.
    panels_open = false;
    // The role must be aside here: a main would go through the window callback, which does not
    // look at panels_open.
    EXPECT_FALSE(runtime->open_managed_native_surface("t3", "terminal", "k3", "aside", std::nullopt));
    EXPECT_FALSE(runtime->surface("t3"));
}

}

namespace {

TEST_F(ManagedSurfaceTest, AnAcceptedMenuActionDropsTheSurfacesItClosed)
{
    std::vector<std::pair<std::string, SurfaceMenuIntent>> intents;
    std::optional<SurfaceMenuExecution> execution;
    // The callbacks refer to locals of this test while the runtime lives on in the fixture, so
    // menu actions may be performed only inside this body.
    runtime->set_surface_menu_bridge(std::make_shared<SurfaceMenuBridge>(SurfaceMenuCore {
        .surface_menu = [](std::string const&, std::string const&, std::vector<MainAreaRow> const&) {
            return std::optional<SurfaceMenuSnapshot>();
        },
        .browser_tab_menu = [](std::vector<MainAreaRow> const&, std::string const&) { return std::optional<SurfaceMenuSnapshot>(); },
        .perform_surface_menu_intent = [&](std::string const& owner, SurfaceMenuIntent const& intent) {
            intents.emplace_back(owner, intent);
            return execution;
        },
    }));
    // Overrides the terminal's declared aside role, so the test can see that override vanish on
    // closing.
    ASSERT_TRUE(runtime->open_managed_surface("term", "main", std::nullopt));
    calls.clear();
    SurfaceMenuAction const close { "switcher", "close" };
    // Without the switcher's state nothing is sent.
    runtime->perform_surface_menu_action(3, "term", close, std::nullopt);
    EXPECT_TRUE(intents.empty());

    switcher = SurfaceSwitcherSnapshot { .revision = 3, .active_surface_id = "term" };
    // Names term as closed and returns the next state: revision 4 with home active.
    execution = SurfaceMenuExecution { true, { "term" }, { .revision = 4, .active_surface_id = "home" } };
    runtime->perform_surface_menu_action(3, "term", close, std::nullopt);
    using Sent = std::pair<std::string, SurfaceMenuIntent>;
    // Just one intent was sent, from the second call. The runtime itself adds the owner app.home.
    EXPECT_EQ(intents, (std::vector<Sent> { { "app.home", { .revision = 3, .surface_id = "term", .action = close } } }));
    EXPECT_FALSE(runtime->opened_surface_ids().contains("term"));
    // Closing removes the role override along with the surface, so the declared aside role applies
    // again.
    EXPECT_EQ(runtime->effective_role(*runtime->surface("term")), NyAppUIConfig::Role::Aside);
    // The closed surface is discarded first, then the surface that the new state names as active
    // is opened.
    EXPECT_EQ(calls, (std::vector<std::string> { "discard term", "window home" }));

    // Renaming in place and closing the sidebar's rows stay with the sidebar.
    runtime->perform_surface_menu_action(4, "home", SurfaceMenuAction { "switcher", "rename" }, std::nullopt);
    runtime->perform_surface_menu_action(4, "home", SurfaceMenuAction { "switcher", "closeOthers" }, std::nullopt);
    EXPECT_EQ(intents.size(), 1u);
}

TEST_F(DeclaredUiRuntimeTest, TheChromesSurfaceMenuIsShownByTheHostAndItsChoiceCarriedOut)
{
    std::vector<std::pair<std::string, SurfaceMenuIntent>> intents;
    // Captured by reference below, so that the test can take the menu away later.
    std::optional<SurfaceMenuSnapshot> menu = SurfaceMenuSnapshot { .revision = 7,
        .surface_id = "home",
        .sections = { { "lifecycle", { { .action = { "switcher", "close" }, .enabled = true, .role = "destructive" } } } } };
    // Keeps the callback that the runtime hands to the host, so the test can make the choice at a
    // time it picks, even after the runtime is gone.
    std::function<void(std::uint64_t, std::string const&, SurfaceMenuAction const&)> chosen;
    NyAppGeneratedBundleConfig bundle;
    bundle.app = *decode_app_config(R"({"productName":"Brevon","homeAppId":"app.home"})");
    bundle.ui = *decode_ui_config(HOME_UI);
    bundle.ui_url = dir / "ui.json";
    auto with_menus = host();
    with_menus.present_surface_menu = [&](SurfaceMenuSnapshot const& snapshot, auto on_action) {
        calls.push_back("menu " + snapshot.surface_id);
        chosen = std::move(on_action);
        // Reports the menu as shown, which show_surface_menu passes on as success.
        return true;
    };
    auto runtime = *NyAppAppUIRuntime::create(bundle, bridge(), core(), with_menus);
    runtime->set_surface_menu_bridge(std::make_shared<SurfaceMenuBridge>(SurfaceMenuCore {
        .surface_menu = [&](std::string const&, std::string const&, std::vector<MainAreaRow> const&) { return menu; },
        .browser_tab_menu = [](std::vector<MainAreaRow> const&, std::string const&) { return std::optional<SurfaceMenuSnapshot>(); },
        .perform_surface_menu_intent = [&](std::string const& owner, SurfaceMenuIntent const& intent) {
            intents.emplace_back(owner, intent);
            return std::optional(SurfaceMenuExecution { false, {}, { .revision = 8 } });
        },
    }));
    switcher = SurfaceSwitcherSnapshot { .revision = 7, .active_surface_id = "home" };
    calls.clear();
    ASSERT_TRUE(runtime->show_surface_menu("home", {}));
    EXPECT_EQ(calls, (std::vector<std::string> { "menu home" }));
    // Stands for the user's click. The revision and surface id travel with the choice and end up
    // in the intent.
    chosen(7, "home", SurfaceMenuAction { "switcher", "close" });
    using Sent = std::pair<std::string, SurfaceMenuIntent>;
    EXPECT_EQ(intents,
        (std::vector<Sent> { { "app.home", { .revision = 7, .surface_id = "home", .action = { "switcher", "close" } } } }));

    // No menu shows nothing; once the runtime is gone a late choice does nothing.
    menu = std::nullopt;
    EXPECT_FALSE(runtime->show_surface_menu("home", {}));
    // The callback is still held here, so it must neither keep the runtime working nor reach into
    // a destroyed one. The count of intents stays at one.
    runtime.reset();
    chosen(7, "home", SurfaceMenuAction { "switcher", "close" });
    EXPECT_EQ(intents.size(), 1u);
}

TEST_F(ManagedSurfaceTest, ActivatorsOpenTheirSurfaceOrToggleIt)
{
    runtime->perform_activator("toggle-side");
    runtime->perform_activator("toggle-side");
    runtime->perform_activator("open-side");
    runtime->perform_activator("open-side");
    runtime->perform_activator("nothing");
    // The first toggle opens, the second hides, and both opens call the panel callback, even
    // though side is visible by the second. open_managed_surface skips that repeat. The unknown id
    // "nothing" leaves no entry, not even an error.
    EXPECT_EQ(calls, (std::vector<std::string> { "panel side", "hide side", "hidden app.home side", "panel side", "panel side" }));
    EXPECT_TRUE(runtime->visible_surface_ids().contains("side"));
}

}

TEST_F(DeclaredUiRuntimeTest, AHostUpdateIsACalloutUnlessTheApplicationRunsWithoutATaskbarIcon)
{
    using velmora::ui::shell::UpdateCalloutState;
    struct Case {
        char const* launch;
        velmora::ui::shell::UpdateReadyInfo info;
        std::string shown;
    };
    // A missing hideDockIcon counts as false. With it true, the update goes to the status item, as
    // a card or as a store link depending on open_store.
    Case const cases[] = {
        { R"({"initialSurface":"home"})", { .version = "2" }, "callout Brevon " + std::to_string(int(UpdateCalloutState::ready)) },
        { R"({"initialSurface":"home","hideDockIcon":false})", { .open_store = true },
            "callout Brevon " + std::to_string(int(UpdateCalloutState::store)) },
        // The notes reach the card trimmed, an empty one dropped.
        { R"({"initialSurface":"home","hideDockIcon":true})", { .version = "2", .release_notes = { " Faster \n", " ", "Fixes" } },
            "status item card 2[Faster][Fixes]" },
        { R"({"initialSurface":"home","hideDockIcon":true})", { .version = "3", .open_store = true }, "status item store 3" },
    };
    for (auto const& c : cases) {
        auto runtime = make(std::string(R"({"launch":)") + c.launch
            + R"(,"surfaces":[{"id":"home","role":"main","content":{"kind":"nyapp","appId":"app.home"}}],"activators":[]})");
        ASSERT_TRUE(runtime) << c.launch;
        calls.clear();
        EXPECT_TRUE((*runtime)->present_host_update_ready(c.info));
        // The whole list is compared, so exactly one of the two presentations may run.
        EXPECT_EQ(calls, std::vector<std::string> { c.shown }) << c.launch;
    }
}
