#include <velmora/ui/app_ui/layout_reconciler.h>
#include <velmora/ui/app_ui/surface_presenter.h>

#include "app_ui/surface_doubles.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>

using namespace velmora::ui::app_ui;
using velmora::ui::workspace::CollapsedAsideHandle;
using velmora::ui::workspace::SlotTabCallbacks;
using velmora::ui::app_ui::testing::RecordingSurfaceCore;
using velmora::ui::app_ui::testing::RecordingSurfaceViews;

namespace {

std::string_view raw_position(PanelPosition position)
{
    return velmora::ui::workspace::raw_value(position);
}

// A default panel is known to the shell but hidden on the right, so a test that adds Panel {}
// expects the reconciler to show it.
struct Panel {
    PanelPosition position = PanelPosition::right;
    bool visible = false;
    bool full_screen = false;
    bool dock_room = false;
};

// The workspace and the shell window as the reconciler sees them: every call recorded in
// order, panels kept as plain records.
struct RecordingShell final : LayoutShell, LayoutWorkspace {
    // An entry means the shell knows the panel. The setters below use operator[], so a call for an
    // unknown id creates a record, which lets a test see that a skipped panel was left alone.
    std::map<std::string, Panel> panels;
    std::vector<std::string> calls;
    std::optional<std::string> attached;
    bool browser_active = false;
    // The callbacks last given for each panel's strip, kept so that tests can click its tabs and
    // buttons.
    std::map<std::string, SlotTabCallbacks> strips;
    // Keyed by tab and not by panel, and not cleared between strips: a tab that has left its strip
    // keeps its last icon here.
    std::map<std::string, std::optional<std::string>> icons;
    // Per tab: whether it is a browser tab, and its favicon.
    std::map<std::string, std::pair<bool, std::shared_ptr<std::string const>>> browser_tabs;
    std::vector<CollapsedAsideHandle> handles;
    std::function<void(CollapsedAsideHandle const&)> restore;

    // The shell is its own workspace, so the calls made through both interfaces land in one list
    // and their relative order can be checked.
    LayoutWorkspace& workspace() override { return *this; }
    void apply_surface_layout_projection(std::string const& size_class) override { calls.push_back("size " + size_class); }
    void hide_panel(std::string const& id, bool animated, bool edges) override
    {
        calls.push_back(fmt::format("hide {} animated={} edges={}", id, animated, edges));
        panels[id].visible = false;
    }
    void show_panel(std::string const& id, bool animated) override
    {
        calls.push_back(fmt::format("show {} animated={}", id, animated));
        panels[id].visible = true;
    }
    void aside_slot_maximize_did_change(bool maximized, std::optional<std::string> const& panel) override
    {
        // An absent panel is logged as a dash, so leaving the maximised state reads "maximized
        // false -".
        calls.push_back(fmt::format("maximized {} {}", maximized, panel.value_or("-")));
    }
    std::optional<std::string> attached_main_app_id() const override { return attached; }
    bool browser_tab_active() const override { return browser_active; }
    void mount_nyapp_main(std::string const& app) override
    {
        calls.push_back("mount " + app);
        // Later questions about the attached main app now name this one, as they would after a
        // real mount; selecting in the sidebar leaves it unchanged.
        attached = app;
    }
    void select_sidebar_nyapp(std::string const& app, std::string const& surface) override
    {
        calls.push_back(fmt::format("select {} {}", app, surface));
    }
    void raise() override { calls.push_back("raise"); }

    bool has_panel(std::string const& id) const override { return panels.contains(id); }
    std::optional<PanelPosition> panel_position(std::string const& id) const override
    {
        // Looks up with find, so that asking about an unknown panel doesn't create it.
        auto found = panels.find(id);
        return found == panels.end() ? std::nullopt : std::optional(found->second.position);
    }
    bool panel_visible(std::string const& id) const override
    {
        auto found = panels.find(id);
        return found != panels.end() && found->second.visible;
    }
    std::set<std::string> visible_panel_ids() const override
    {
        std::set<std::string> ids;
        for (auto const& [id, panel] : panels)
            if (panel.visible)
                ids.insert(id);
        return ids;
    }
    void sync_panel_size(std::string const& from, std::string const& to) override { calls.push_back("sync " + from + " " + to); }
    void set_panel_fullscreen(std::string const& id, bool enabled, bool dock_room) override
    {
        // Only a change is logged. Setting a panel to the state it already has adds no entry, so
        // the exact call lists expected below hold whether or not the setter is called for a panel
        // that stays as it is.
        if (panels[id].full_screen != enabled || panels[id].dock_room != dock_room)
            calls.push_back(fmt::format("fullscreen {} {} {}", id, enabled, dock_room));
        panels[id].full_screen = enabled;
        panels[id].dock_room = dock_room;
    }
    void reposition_panel(std::string const& id, PanelPosition position) override
    {
        calls.push_back(fmt::format("move {} {}", id, raw_position(position)));
        panels[id].position = position;
    }
    // Reduces a strip to one line: the titles joined by commas, the active tab, the maximised
    // flag, and "button", which tells whether a maximise callback was supplied.
    void set_slot_tabs(std::string const& panel, std::vector<velmora::ui::workspace::AsideSlotTab> const& tabs,
        std::optional<std::string> const& active, SlotTabCallbacks callbacks, bool maximized) override
    {
        std::string titles;
        for (auto const& tab : tabs)
            titles += (titles.empty() ? "" : ",") + tab.title;
        for (auto const& tab : tabs) {
            icons[tab.id] = tab.icon_path;
            browser_tabs[tab.id] = { tab.is_browser, tab.image };
        }
        calls.push_back(fmt::format("tabs {} [{}] active={} maximized={} button={}", panel, titles, active.value_or("-"),
            maximized, bool(callbacks.on_toggle_maximize)));
        // Moved last, because the log entry above still has to test on_toggle_maximize.
        strips[panel] = std::move(callbacks);
    }
    void set_collapsed_aside_handles(std::vector<CollapsedAsideHandle> const& list,
        std::function<void(CollapsedAsideHandle const&)> on_restore) override
    {
        // Each call replaces the whole list, so a handle missing from the newest one is gone.
        handles = list;
        restore = std::move(on_restore);
    }
};

// Logs every request and reports success without changing any layout. A test that wants to see the
// effect of a request has to apply a plan that carries it.
struct ReconcilerRecordingCore final : LayoutCore {
    std::vector<std::string> calls;
    bool focus_surface(std::string const& graph, std::string const& id) override
    {
        calls.push_back("focus " + graph + " " + id);
        return true;
    }
    bool collapse_aside_slot(std::string const& graph, std::string const& slot) override
    {
        calls.push_back("collapse " + graph + " " + slot);
        return true;
    }
    bool restore_aside_slot(std::string const& graph, std::string const& slot) override
    {
        calls.push_back("restore " + graph + " " + slot);
        return true;
    }
    bool set_aside_slot_maximized(std::string const& graph, std::string const& slot, bool maximized) override
    {
        calls.push_back(fmt::format("maximize {} {} {}", graph, slot, maximized));
        return true;
    }
    // Only app.notes has a name and an icon. Any other id gets empty strings, which brings out the
    // fallbacks: the id as the title and no icon.
    std::string app_name(std::string const& app) override { return app == "app.notes" ? "Notes" : ""; }
    std::string app_icon_path(std::string const& app) override { return app == "app.notes" ? "/icons/notes.png" : ""; }
    LayoutAppInfo app_info(std::string const& app) override
    {
        // The spaces, line break and mixed case are deliberate input: the menu header is expected
        // to trim and capitalise them into "Notes · 1.2 [DRAFT]".
        if (app == "app.notes")
            return { " Notes\n", " 1.2 ", "Draft" };
        return {};
    }
    bool promote_aside_nyapp_to_main(std::string const& app) override
    {
        calls.push_back("promote " + app);
        return true;
    }
    std::vector<LayoutMenuItem> more_action_items(std::string const& app) override
    {
        if (app != "app.notes")
            return {};
        // The item holds a bare pointer to this core, so the core must outlive any menu built from
        // it; the fixture's shared pointer sees to that.
        return { { .title = "Share", .enabled = true, .on_choose = [this] { calls.push_back("more share"); } } };
    }
    // Returns the key itself, which is why the expected menu titles below read like
    // "ny_common_close".
    std::string text(std::string_view key) override { return std::string(key); }
};

struct RecordingRuntime final : LayoutRuntime {
    std::vector<std::string> calls;
    // Decides whether the runtime takes on a panel the shell does not know; it refuses by default.
    bool adopt = false;
    std::shared_ptr<RecordingShell> shell;
    bool adopt_demoted_main(std::string const& id, PanelPosition position) override
    {
        calls.push_back(fmt::format("adopt {} {}", id, raw_position(position)));
        // An adopted panel starts hidden at the requested position, so making it visible is left
        // to the reconciler. The shell must be set before adoption is switched on, which SetUp
        // does.
        if (adopt)
            shell->panels[id] = Panel { position, false };
        return adopt;
    }
    void close_aside_slot_child(std::string const& id) override { calls.push_back("close child " + id); }
    void refresh_chrome_actions() override { calls.push_back("refresh"); }
    // Maps a panel id to its mini-app for asides whose panel is not named after the app. Ids not
    // listed here give no answer.
    std::map<std::string, std::string> aside_apps;
    std::optional<std::string> aside_app_id(std::string const& id) const override
    {
        auto found = aside_apps.find(id);
        return found == aside_apps.end() ? std::nullopt : std::optional(found->second);
    }
};

// Sequence 0 leaves the field unset, so such plans skip the freshness check and a test can apply
// as many as it likes. The aside slots are left unset too, which differs from an empty list.
PresentationPlan plan(std::uint64_t sequence = 0)
{
    PresentationPlan layout { .size_class = "expanded", .bottom_owner = "none", .switcher_form = "sidebar",
        .split_form = "side", .mains = { "home" } };
    if (sequence)
        layout.sequence = sequence;
    return layout;
}

// Makes a visible, docked panel slot. The extra function runs last and can override any of these
// values; an empty one is skipped, since calling it would throw.
PlanAsideSlot plan_slot(std::vector<std::string> children, std::function<void(PlanAsideSlot&)> const& extra = {})
{
    PlanAsideSlot made { .kind = "panel", .children = std::move(children), .visible = true, .overlay = false };
    if (extra)
        extra(made);
    return made;
}

// Members are built in the order they are declared, so the presenter must follow its views and
// core, and the reconciler must follow both the presenter and its own core. Each test gets a new
// fixture and so starts with no panels and no recorded sequences.
struct LayoutReconcilerTest : ::testing::Test {
    std::shared_ptr<RecordingSurfaceViews> views = std::make_shared<RecordingSurfaceViews>();
    std::shared_ptr<RecordingSurfaceCore> surface_core = std::make_shared<RecordingSurfaceCore>();
    std::shared_ptr<SurfacePresenter> presenter = std::make_shared<SurfacePresenter>(views, surface_core);
    std::shared_ptr<ReconcilerRecordingCore> core = std::make_shared<ReconcilerRecordingCore>();
    std::shared_ptr<RecordingShell> shell = std::make_shared<RecordingShell>();
    std::shared_ptr<RecordingRuntime> runtime = std::make_shared<RecordingRuntime>();
    LayoutReconciler reconciler { presenter, core };

    void SetUp() override
    {
        runtime->shell = shell;
        reconciler.set_shell(shell);
        reconciler.set_runtime(runtime);
    }
    // Clears only the shell's log, so the shell's calls are those of one plan while the core's and
    // runtime's logs grow over the whole test. Callbacks run afterwards add to the same shell log.
    void apply(PresentationPlan const& layout, std::string window = "primary")
    {
        shell->calls.clear();
        reconciler.reconcile(window, layout);
    }
};

// The older plan asks for another size class, so applying it by mistake would show. It must be
// dropped before any shell call, yet the same plan passes for another window, which has no
// sequence recorded yet.
TEST_F(LayoutReconcilerTest, AStalePlanIsDroppedPerWindow)
{
    apply(plan(5));
    EXPECT_EQ(shell->calls, (std::vector<std::string> { "size expanded" }));
    auto older = plan(4);
    older.size_class = "compact";
    apply(older);
    EXPECT_TRUE(shell->calls.empty());
    apply(older, "other");
    EXPECT_EQ(shell->calls, (std::vector<std::string> { "size compact" }));
}

TEST_F(LayoutReconcilerTest, SlotsPlaceShowAndHidePanels)
{
    shell->panels["app.notes"] = Panel { PanelPosition::right, false };
    shell->panels["stale"] = Panel { PanelPosition::left, true };
    auto layout = plan(1);
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.notes" }, [&](PlanAsideSlot& s) { s.edge = "left"; }) };
    apply(layout);
    // The order matters here: the panel no slot wants is hidden first, then the wanted one is
    // moved to its edge while still hidden, and only then shown, so it does not appear on the
    // right and jump to the left.
    EXPECT_EQ(shell->calls,
        (std::vector<std::string> { "size expanded", "hide stale animated=true edges=true", "move app.notes left",
            "show app.notes animated=true", "tabs app.notes [Notes] active=app.notes maximized=false button=true" }));
    EXPECT_EQ(runtime->calls.back(), "refresh");

    // The same plan again changes nothing on screen.
    apply(layout);
    // An equal sequence is still admitted. The size class and the tabs are sent again, but with
    // the panel already visible at the left nothing is moved, shown or hidden.
    EXPECT_EQ(shell->calls,
        (std::vector<std::string> { "size expanded", "tabs app.notes [Notes] active=app.notes maximized=false button=true" }));

    // An invisible slot hides its panel.
    layout.aside_slots->at(0).visible = false;
    apply(layout);
    // The slot is still in the plan, but being invisible it gets no tabs; its panel is hidden
    // because the previous plan had left it visible.
    EXPECT_EQ(shell->calls, (std::vector<std::string> { "size expanded", "hide app.notes animated=true edges=true" }));
}

// The keyboard's aside toggle asks which mini-app it revealed: the first visible panel slot's,
// where the aside child a toggle starts from is the first panel slot's, shown or not.
TEST_F(LayoutReconcilerTest, TheActiveAsideIsTheFirstVisiblePanelSlotsWhereTheAsideChildIsTheFirstPanelSlots)
{
    // Before the first plan there is no slot to answer from.
    EXPECT_EQ(reconciler.active_nyapp_aside_id(), std::nullopt);
    auto layout = plan(1);
    // The first slot is a hidden panel, the second is visible but not of the panel kind, and the
    // third is both visible and a panel. So the active aside comes from the third slot and the
    // aside child from the first.
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.hidden" }, [&](PlanAsideSlot& s) { s.visible = false; }),
        plan_slot({ "app.terminal" }, [&](PlanAsideSlot& s) { s.kind = "native"; }), plan_slot({ "app.shown" }) };
    apply(layout);
    EXPECT_EQ(reconciler.active_nyapp_aside_id(), "app.shown");
    EXPECT_EQ(reconciler.nyapp_aside_child_id(), "app.hidden");
    // None without a shell, and none while no panel slot is visible.
    reconciler.set_shell({});
    EXPECT_EQ(reconciler.active_nyapp_aside_id(), std::nullopt);
    reconciler.set_shell(shell);
    layout = plan(2);
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.hidden" }, [&](PlanAsideSlot& s) { s.visible = false; }) };
    apply(layout);
    EXPECT_EQ(reconciler.active_nyapp_aside_id(), std::nullopt);
}

// The expected text reads id, full screen, dock room. An overlay that is maximised goes full
// screen, and keeps the dock's room unless the split form is "fullScreen"; a docked slot that is
// maximised does not go full screen.
TEST_F(LayoutReconcilerTest, FullScreenFollowsOverlayMaximiseAndSplitForm)
{
    struct Case {
        bool overlay;
        bool maximized;
        std::string split;
        std::string expected;
    };
    for (auto const& c : std::vector<Case> {
             { true, true, "side", "fullscreen a true true" },
             { true, true, "fullScreen", "fullscreen a true false" },
             { false, true, "side", "" },
         }) {
        // Each case gets its own shell and reconciler, since the shell logs only changes and a
        // panel left full screen by one case would hide the call expected in the next.
        auto fresh_shell = std::make_shared<RecordingShell>();
        fresh_shell->panels["a"] = Panel {};
        LayoutReconciler fresh(presenter, core);
        fresh.set_shell(fresh_shell);
        auto layout = plan();
        layout.split_form = c.split;
        layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "a" }, [&](PlanAsideSlot& s) { s.overlay = c.overlay; s.maximized = c.maximized; }) };
        fresh.reconcile("w", layout);
        auto has = std::ranges::find(fresh_shell->calls, c.expected) != fresh_shell->calls.end();
        // An empty expectation means no full screen at all, which is read from the panel's state
        // as there is no call to look for.
        if (c.expected.empty())
            EXPECT_FALSE(fresh_shell->panels["a"].full_screen);
        else
            EXPECT_TRUE(has) << c.expected;
    }
}

// Both panels belong to one slot, so this is a swap in place: y first takes over the size of x,
// then x is hidden and y shown without animation. Compare the animated hide, with edges, of a
// panel that has left the plan.
TEST_F(LayoutReconcilerTest, SwitchingAChildSwapsPanelsWithoutAnimation)
{
    shell->panels["x"] = Panel { PanelPosition::right, true };
    shell->panels["y"] = Panel { PanelPosition::right, false };
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "x", "y" }, [&](PlanAsideSlot& s) { s.active_child = "y"; }) };
    apply(layout);
    EXPECT_EQ(std::vector<std::string>(shell->calls.begin(), shell->calls.begin() + 4),
        (std::vector<std::string> { "size expanded", "sync x y", "hide x animated=false edges=false", "show y animated=false" }));
}

TEST_F(LayoutReconcilerTest, AnUnknownPanelIsAdoptedByTheRuntimeOrSkipped)
{
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "demoted" }, [&](PlanAsideSlot& s) { s.edge = "bottom"; }) };
    apply(layout);
    // The runtime is asked before anything else it is called for, with the slot's edge as the
    // position.
    EXPECT_EQ(runtime->calls.front(), "adopt demoted bottom");
    // After a refusal the slot must be passed over. Had the reconciler moved or shown the panel
    // anyway, the shell's operator[] would have created a record for it.
    EXPECT_FALSE(shell->panels.contains("demoted"));
    runtime->adopt = true;
    // The same plan is applied again, now with adoption allowed; the hidden panel the runtime adds
    // must be shown in the same pass.
    apply(layout);
    EXPECT_TRUE(shell->panels.at("demoted").visible);
}

// Follows the strip's callbacks and the collapsed handles to their receivers. Focus, collapse,
// restore and maximise go to the core with the attached main app as the graph, while closing a tab
// goes to the runtime.
TEST_F(LayoutReconcilerTest, StripControlsAndHandlesReachTheCore)
{
    shell->panels["app.notes"] = Panel {};
    shell->panels["app.b"] = Panel {};
    shell->attached = "app.home";
    auto layout = plan();
    // No active child is set, so the last one, app.notes, is shown. As an overlay that is not
    // maximised its strip gets no maximise button.
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.b", "app.notes" }, [&](PlanAsideSlot& s) { s.overlay = true; }),
        plan_slot({ "app.c" }, [&](PlanAsideSlot& s) { s.active_child = "app.c"; s.collapsed = true; s.edge = "left"; }),
        plan_slot({ "app.d" }, [&](PlanAsideSlot& s) { s.active_child = "app.d"; s.visible = false; s.edge = "top"; }) };
    apply(layout);
    EXPECT_NE(std::ranges::find(shell->calls, "tabs app.notes [app.b,Notes] active=app.notes maximized=false button=false"),
        shell->calls.end());
    EXPECT_EQ(shell->icons.at("app.notes"), "/icons/notes.png");
    EXPECT_EQ(shell->icons.at("app.b"), std::nullopt);
    auto& strip = shell->strips.at("app.notes");
    // Selecting the tab already shown must do nothing: the core's log below has a focus for app.b
    // but none for app.notes.
    strip.on_select("app.notes");
    strip.on_select("app.b");
    strip.on_collapse();
    strip.on_close("app.b");
    // A collapsed side slot gets a restore handle; a top one does not.
    ASSERT_EQ(shell->handles.size(), 1u);
    // The handle carries the slot's kind, its side, a title and the graph. The core has no name
    // for app.c, so the id stands in as the title.
    EXPECT_EQ(shell->handles[0], (CollapsedAsideHandle { "panel", PanelPosition::left, "app.c", "app.home" }));
    shell->restore(shell->handles[0]);
    EXPECT_EQ(core->calls,
        (std::vector<std::string> { "focus app.home app.b", "collapse app.home panel", "restore app.home panel" }));
    EXPECT_NE(std::ranges::find(runtime->calls, "close child app.b"), runtime->calls.end());

    // A docked slot always offers maximise and asks for the opposite state.
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.notes" }, [&](PlanAsideSlot& s) { s.maximized = true; }) };
    apply(layout);
    EXPECT_NE(std::ranges::find(shell->calls, "maximized true app.notes"), shell->calls.end());
    // The slot is already maximised, so the toggle asks for false.
    shell->strips.at("app.notes").on_toggle_maximize();
    EXPECT_EQ(core->calls.back(), "maximize app.home panel false");
    // An empty list, unlike a single slot that is no longer maximised, has no panel to name, hence
    // the dash.
    layout.aside_slots = std::vector<PlanAsideSlot> {};
    apply(layout);
    EXPECT_NE(std::ranges::find(shell->calls, "maximized false -"), shell->calls.end());
}

TEST_F(LayoutReconcilerTest, TheActiveMiniAppMainIsMountedUnlessABrowserTabHoldsTheMainArea)
{
    auto layout = plan();
    layout.active_main_id = "main:notes";
    // The switcher is what links the plan's main id to its mini-app: active "main:notes" is looked
    // up there and leads to app.notes.
    layout.main_switcher = MainSwitcher { 1, { { "main:notes", "nyapp", "app.notes" } } };
    shell->browser_active = true;
    apply(layout);
    EXPECT_EQ(std::ranges::count(shell->calls, std::string("mount app.notes")), 0);

    // An explicit request wins over the browser tab that kept the plan from mounting. With false
    // it is carried out at once, under the app's own id as the surface, and leaves nothing
    // pending.
    reconciler.request_nyapp_main_activation("app.notes", false);
    EXPECT_EQ(shell->calls.back(), "select app.notes app.notes");
    EXPECT_EQ(shell->attached, "app.notes");
    EXPECT_FALSE(reconciler.requested_nyapp_main_activation());

    shell->browser_active = false;
    // Detached again, so that the plan has a mount to do and not just a selection.
    shell->attached.reset();
    // With true the request waits for a plan. The next one mounts the app, selects it under the
    // plan's own main id and clears the request, so it is not repeated.
    reconciler.request_nyapp_main_activation("app.notes", true);
    EXPECT_EQ(reconciler.requested_nyapp_main_activation(), "app.notes");
    apply(layout);
    EXPECT_EQ(std::vector<std::string>(shell->calls.end() - 2, shell->calls.end()),
        (std::vector<std::string> { "mount app.notes", "select app.notes main:notes" }));
    EXPECT_FALSE(reconciler.requested_nyapp_main_activation());
}

// Without a shell the plan still rules the presenter's surfaces. A float it lists is kept, and
// shown again if its window was hidden; one it no longer lists is closed, with "programmatic" as
// the reason as no user did it.
TEST_F(LayoutReconcilerTest, WithoutAShellFloatsAndFullScreenSurfacesFollowThePlan)
{
    reconciler.set_shell({});
    SurfaceRequest overlay;
    overlay.id = "pop";
    overlay.app_id = "app.a";
    overlay.kind = SURFACE_KIND_OVERLAY;
    ASSERT_TRUE(presenter->present(overlay));
    ASSERT_TRUE(presenter->show("pop", "app.a"));
    auto layout = plan();
    layout.floats = { "pop" };
    apply(layout);
    EXPECT_TRUE(presenter->contains("pop"));
    views->window("pop")->shown = false;
    apply(layout);
    EXPECT_TRUE(views->window("pop")->shown);
    layout.floats.clear();
    apply(layout);
    EXPECT_FALSE(presenter->contains("pop"));
    EXPECT_EQ(surface_core->events.back(), "closed app.a pop programmatic");
    EXPECT_TRUE(shell->calls.empty());
}

TEST_F(LayoutReconcilerTest, AnAsideTabsMenuNamesTheMiniAppAndItsChoicesReachTheCoreAndTheRuntime)
{
    shell->panels["app.notes"] = Panel {};
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "app.notes" }) };
    apply(layout);
    // Without a menu presenter the strip gets no menu callback at all.
    EXPECT_FALSE(shell->strips.at("app.notes").on_menu);

    std::vector<std::vector<LayoutMenuItem>> shown;
    reconciler.set_menu_presenter([&](std::vector<LayoutMenuItem> items) { shown.push_back(std::move(items)); });
    // The callbacks are handed over with the strip, so a plan has to be applied again before the
    // new presenter takes effect.
    apply(layout);
    shell->strips.at("app.notes").on_menu("app.notes");
    ASSERT_EQ(shown.size(), 1u);
    // Turns a menu into text: a dash for a separator, and a "(header)" suffix on any disabled
    // item.
    auto lines = [](std::vector<LayoutMenuItem> const& menu) {
        std::vector<std::string> out;
        for (auto const& item : menu)
            out.push_back(item.separator ? "-" : item.title + (item.enabled ? "" : " (header)"));
        return out;
    };
    EXPECT_EQ(lines(shown[0]),
        (std::vector<std::string> { "Notes \u00B7 1.2 [DRAFT] (header)", "-", "ny_aside_open_in_main", "-", "Share", "-",
            "ny_common_close" }));
    // Separators count as items, so the choices sit at 2, 4 and 6: open in main, the core's own
    // "Share", and close.
    shown[0][2].on_choose();
    shown[0][4].on_choose();
    shown[0][6].on_choose();
    EXPECT_EQ(core->calls, (std::vector<std::string> { "promote app.notes", "more share" }));
    EXPECT_EQ(runtime->calls.back(), "close child app.notes");

    // A mini-app the core does not know is named by its id and offers no more actions.
    EXPECT_EQ(lines(reconciler.nyapp_aside_tab_menu("app.other")),
        (std::vector<std::string> { "app.other (header)", "-", "ny_aside_open_in_main", "-", "ny_common_close" }));
}

// The presenter opened these asides itself, so closing their tabs must end the surfaces through
// it, and the runtime must not be asked to close a child.
TEST_F(LayoutReconcilerTest, ClosingTheTabOfASurfaceThePresenterDockedEndsTheSurface)
{
    auto nyapp_shell = std::make_shared<velmora::ui::app_ui::testing::RecordingNyAppShell>();
    // Set before the surfaces are presented, as the presenter takes the shell it docks them in
    // from this source.
    presenter->set_shell_source([nyapp_shell]() -> std::shared_ptr<velmora::ui::shell::NyAppShell> { return nyapp_shell; });
    auto docked = [&](std::string id) {
        SurfaceRequest request;
        request.id = std::move(id);
        request.app_id = "app.a";
        request.kind = SURFACE_KIND_OVERLAY;
        request.role = SURFACE_ROLE_ASIDE;
        request.position = 3;
        return presenter->present(request);
    };
    ASSERT_TRUE(docked("notes"));
    ASSERT_TRUE(docked("todo"));
    shell->panels["todo"] = Panel {};
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "notes", "todo" }) };
    apply(layout);
    // The tab is named by its surface; its menu names and moves the surface's mini-app.
    auto const menu = reconciler.nyapp_aside_tab_menu("todo");
    EXPECT_EQ(menu.front().title, "app.a");
    menu[2].on_choose();
    EXPECT_EQ(core->calls, (std::vector<std::string> { "promote app.a" }));
    // The two ways to close are both used: the strip's callback for the tab that isn't active, and
    // the menu's last item for the active one. Both must report "user" as the reason.
    shell->strips.at("todo").on_close("notes");
    reconciler.nyapp_aside_tab_menu("todo").back().on_choose();
    EXPECT_TRUE(presenter->ids().empty());
    EXPECT_EQ(surface_core->events, (std::vector<std::string> { "closed app.a notes user", "closed app.a todo user" }));
    EXPECT_TRUE(runtime->calls.empty() || std::ranges::none_of(runtime->calls, [](auto const& call) {
        return call.starts_with("close child");
    }));
}

TEST_F(LayoutReconcilerTest, AnAsideTheCoreOpenedUnderAPanelIdOfItsOwnStandsForItsMiniAppInTabStripMenuAndHandle)
{
    // The core opened app.notes in the panel "side"; the plan names the tab by the panel.
    runtime->aside_apps["side"] = "app.notes";
    shell->panels["side"] = Panel {};
    shell->attached = "app.home";
    std::vector<std::vector<LayoutMenuItem>> shown;
    reconciler.set_menu_presenter([&](std::vector<LayoutMenuItem> items) { shown.push_back(std::move(items)); });
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "side" }) };
    apply(layout);
    // The title is the mini-app's while the active tab keeps the panel id, since that id is what
    // callbacks and later plans use.
    EXPECT_NE(std::ranges::find(shell->calls, "tabs side [Notes] active=side maximized=false button=true"), shell->calls.end());
    EXPECT_EQ(shell->icons.at("side"), "/icons/notes.png");

    shell->strips.at("side").on_menu("side");
    ASSERT_EQ(shown.size(), 1u);
    auto const& menu = shown[0];
    ASSERT_EQ(menu.size(), 7u);
    EXPECT_EQ(menu[0].title, "Notes \u00B7 1.2 [DRAFT]");
    // Promotion and the extra actions are asked for under app.notes, the id the core knows, and
    // not under "side".
    menu[2].on_choose();
    menu[4].on_choose();
    menu[6].on_choose();
    EXPECT_EQ(core->calls, (std::vector<std::string> { "promote app.notes", "more share" }));
    // Closing goes to the runtime under the surface, which knows its mini-app.
    EXPECT_EQ(runtime->calls.back(), "close child side");

    // Once collapsed, the slot is represented by a handle, which must resolve the name the same
    // way as the strip did.
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "side" }, [&](PlanAsideSlot& s) { s.active_child = "side"; s.collapsed = true; }) };
    apply(layout);
    ASSERT_EQ(shell->handles.size(), 1u);
    EXPECT_EQ(shell->handles[0].title, "Notes");
}

TEST_F(LayoutReconcilerTest, ADockedBrowserTabShowsItsPagesTitleAndFaviconAndTheStripFollowsItsChanges)
{
    auto nyapp_shell = std::make_shared<velmora::ui::app_ui::testing::RecordingNyAppShell>();
    presenter->set_shell_source([nyapp_shell]() -> std::shared_ptr<velmora::ui::shell::NyAppShell> { return nyapp_shell; });
    views->browsers = true;
    // Links a docked tab's change to a refresh of the strips, so a new title or icon shows without
    // waiting for another plan.
    presenter->set_on_docked_tab_changed([&] { reconciler.reapply_slot_tabs(); });
    SurfaceRequest request;
    request.id = "web";
    request.app_id = "app.a";
    request.kind = SURFACE_KIND_OVERLAY;
    request.role = SURFACE_ROLE_ASIDE;
    request.position = 3;
    request.web = true;
    request.url = "https://example.test/";
    ASSERT_TRUE(presenter->present(request));
    auto& tab = *views->docked.at("web");
    shell->panels["web"] = Panel {};
    // The attached app becomes the graph in the maximise request checked at the end.
    shell->attached = "app.home";
    auto layout = plan();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "web" }) };
    apply(layout);
    // Before the page has a title the tab is named by its surface.
    EXPECT_NE(std::ranges::find(shell->calls, "tabs web [web] active=web maximized=false button=true"), shell->calls.end());
    EXPECT_TRUE(shell->browser_tabs.at("web").first);
    EXPECT_FALSE(shell->browser_tabs.at("web").second);
    EXPECT_FALSE(shell->icons.at("web"));

    auto const icon = std::make_shared<std::string const>("icon bytes");
    tab.info = DockedTabInfo { "Pink", icon };
    shell->calls.clear();
    ASSERT_TRUE(tab.changed);
    // Stands for the page reporting its title and icon. The log was just cleared, so the exact
    // match proves that a refresh resends the tabs and nothing else, with no size class and no
    // panel shown again.
    tab.changed();
    EXPECT_EQ(shell->calls, (std::vector<std::string> { "tabs web [Pink] active=web maximized=false button=true" }));
    // Compares shared pointers, so the strip must be handed the very icon object the tab holds,
    // not a copy of its bytes.
    EXPECT_EQ(shell->browser_tabs.at("web").second, icon);

    // The tab's own chrome carries the slot's maximise, which asks the core as the strip's does.
    ASSERT_TRUE(tab.maximize);
    EXPECT_FALSE(tab.maximized);
    // This only asks the core for true, as the slot is not maximised. The tab's own flag follows
    // the plan, so it turns true after the next one carries the maximised slot.
    tab.maximize();
    layout.aside_slots = std::vector<PlanAsideSlot> { plan_slot({ "web" }, [&](PlanAsideSlot& s) { s.maximized = true; }) };
    apply(layout);
    EXPECT_TRUE(tab.maximized);
    EXPECT_NE(std::ranges::find(core->calls, "maximize app.home panel true"), core->calls.end());
}

}
