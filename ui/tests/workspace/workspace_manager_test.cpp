/*
 * Drives a WorkspaceManager against an overlay and a size store kept in memory, and compares the
 * frames, sizes and visibility it produces with worked numbers. Calls go into the manager, which
 * places cards through the overlay, saves sizes in the store and reports the content card's edges
 * through a callback. The overlay applies an animation's end state at once but holds its
 * completion until a test releases it, so the state between the two can be examined. Tests set the
 * window bounds directly on the overlay, and the manager picks them up the next time it computes a
 * size or layout.
 */
#include <velmora/ui/workspace/workspace_manager.h>

#include <gtest/gtest.h>

#include <map>

using namespace velmora::ui::workspace;

namespace {

class FakeContainer final : public LoadingContentView {
public:
    // Its own address serves as the native handle, which is unique for each container; the cast is
    // needed because the method is const but returns a plain pointer.
    void* native_view() const override { return const_cast<FakeContainer*>(this); }
    std::vector<void*> content_subviews() const override { return views; }
    void add_content(void* view) override { views.push_back(view); }
    void remove_content(void* view) override { std::erase(views, view); }
    std::vector<void*> views;
};

// The last values the manager set for one slot, plus the two callbacks it handed over, which tests
// call as a drag handle would. Cards start hidden, so a visible card means the manager showed it.
struct Card {
    std::shared_ptr<FakeContainer> container;
    PanelPosition position = PanelPosition::right;
    Rect frame;
    Rect handle;
    bool hidden = true;
    bool handle_hidden = true;
    Offset offset;
    double shadow = 0;
    std::function<void(double)> on_drag;
    std::function<double()> current_size;
    std::vector<AsideSlotTab> tabs;
};

// The overlay as the shell gives it, recording what the manager does; animations complete when
// the test says so, as the main loop would run them later.
class FakeOverlay final : public WorkspaceOverlay {
public:
    Rect bounds_rect { 0, 0, 1000, 600 };
    std::optional<Rect> sidebar { Rect { 0, 0, 200, 600 } };
    std::map<std::string, Card> cards;
    std::vector<std::string> raised;
    // One entry per animate call, zero durations included, so an unchanged length proves that a
    // call did nothing.
    std::vector<double> durations;
    std::vector<std::function<void()>> completions;
    std::map<std::string, std::pair<CollapsedAsideHandle, bool>> handles;
    // Counts added handle views only. Updates leave it alone, which lets a test tell a view that
    // was kept from one that was replaced.
    int handle_views_created = 0;

    Rect bounds() const override { return bounds_rect; }
    std::optional<Rect> sidebar_frame() const override { return sidebar; }
    // Stores a fresh card under the id and shares its container with the manager, so content added
    // through the manager is visible in the test and the container can outlive the card.
    std::shared_ptr<LoadingContentView> create_slot(std::string const& id, PanelPosition position,
        std::function<void(double)> on_drag, std::function<double()> current_size) override
    {
        Card card;
        card.container = std::make_shared<FakeContainer>();
        card.position = position;
        card.on_drag = std::move(on_drag);
        card.current_size = std::move(current_size);
        cards[id] = card;
        return cards[id].container;
    }
    void remove_slot(std::string const& id) override { cards.erase(id); }
    void place_card(std::string const& id, Rect const& card, Rect const& handle) override
    {
        cards[id].frame = card;
        cards[id].handle = handle;
    }
    void set_card_hidden(std::string const& id, bool hidden) override { cards[id].hidden = hidden; }
    void set_handle_hidden(std::string const& id, bool hidden) override { cards[id].handle_hidden = hidden; }
    void set_card_offset(std::string const& id, Offset offset) override { cards[id].offset = offset; }
    void set_card_shadow(std::string const& id, double opacity) override { cards[id].shadow = opacity; }
    void raise_card(std::string const& id) override { raised.push_back(id); }
    void set_slot_tabs(std::string const& id, std::vector<AsideSlotTab> const& tabs, std::optional<std::string> const&, bool,
        SlotTabCallbacks) override
    {
        cards[id].tabs = tabs;
    }
    // The body runs immediately, so frames and offsets already hold their end values when the
    // manager's call returns; only the completion is kept back.
    void animate(double duration, std::function<void()> const& body, std::function<void()> completion) override
    {
        durations.push_back(duration);
        body();
        completions.push_back(std::move(completion));
    }
    // Nothing to do, since place_card takes effect at once and no layout is ever pending.
    void layout_now() override { }
    void add_collapsed_handle(CollapsedAsideHandle const& handle, bool beside_sidebar,
        std::function<void(CollapsedAsideHandle const&)>) override
    {
        handles[handle.kind] = { handle, beside_sidebar };
        ++handle_views_created;
    }
    void update_collapsed_handle(CollapsedAsideHandle const& handle, std::function<void(CollapsedAsideHandle const&)>) override
    {
        // Only the description changes. The side flag is set when the view is added, so it keeps
        // the value from then.
        handles[handle.kind].first = handle;
    }
    void remove_collapsed_handle(std::string const& kind) override { handles.erase(kind); }

    void complete_animations()
    {
        // The list is taken out before it is run, because a completion may start another animation
        // and append to completions, which would invalidate the loop's iterators. Such new entries
        // wait for the next call.
        auto pending = std::move(completions);
        completions.clear();
        for (auto& completion : pending)
            completion();
    }
};

// Keeps sizes in a map that tests fill before registration and read after a drag.
class MemorySizes final : public PanelSizeStore {
public:
    std::map<std::string, double> sizes;
    std::optional<double> aside_size(std::string const& id) const override
    {
        auto found = sizes.find(id);
        // A stored size of zero or less counts as none, so the panel falls back to its configured
        // default.
        return found != sizes.end() && found->second > 0 ? std::optional(found->second) : std::nullopt;
    }
    void set_aside_size(double size, std::string const& id) override { sizes[id] = size; }
};

// Builds the manager with its fakes. The callbacks capture this object, and the manager is
// declared last so that its reference is released before the records it writes to are destroyed.
struct Workspace {
    std::shared_ptr<FakeOverlay> overlay = std::make_shared<FakeOverlay>();
    std::shared_ptr<MemorySizes> sizes = std::make_shared<MemorySizes>();
    std::vector<std::string> errors;
    std::vector<CardEdges> reported;
    std::shared_ptr<WorkspaceManager> manager;

    explicit Workspace(bool configured = true)
    {
        manager = WorkspaceManager::create(sizes, { .error = [this](std::string const& line) { errors.push_back(line); } });
        // The 6 is the gap between cards and from the window's edge; it appears in nearly all the
        // expected frames below.
        if (configured)
            manager->configure(overlay, 6, [this](CardEdges const& edges) { reported.push_back(edges); });
    }
    void add(std::string const& id, PanelPosition position, double size, bool shown = true)
    {
        manager->register_panel({ id, position, size });
        if (shown)
            manager->show_panel(id, false);
    }
};

// The minimum is 240 for side panels and 180 for top and bottom ones. The upper bound comes from
// the window: 1000 - 200 sidebar - 18 - 320 = 462 for a side panel. When the bound falls below the
// minimum, the minimum wins.
TEST(WorkspaceGeometry, ClampsPanelSizesByEdgeWindowAndOtherPanels)
{
    struct Case {
        char const* name;
        Rect bounds;
        std::vector<std::pair<PanelPosition, double>> visible; // other visible panels
        PanelPosition position;
        double requested;
        double expected;
    };
    // With a 300 wide panel on the right, 462 - 306 leaves 156, so the result is the minimum 240.
    // For top and bottom 258 is held back from the height: 600 gives 342, while 300 gives 42 and
    // thus 180.
    Case const cases[] = {
        { "side minimum", { 0, 0, 1000, 600 }, {}, PanelPosition::left, 100, 240 },
        { "top minimum", { 0, 0, 1000, 600 }, {}, PanelPosition::top, 100, 180 },
        { "side bounded by window", { 0, 0, 1000, 600 }, {}, PanelPosition::left, 900, 462 },
        { "another side panel takes its room", { 0, 0, 1000, 600 }, { { PanelPosition::right, 300 } }, PanelPosition::left,
            900, 240 },
        { "top bounded by height", { 0, 0, 1000, 600 }, {}, PanelPosition::top, 900, 342 },
        { "within bounds unchanged", { 0, 0, 1400, 900 }, {}, PanelPosition::right, 410, 410 },
        { "window too small: minimum wins", { 0, 0, 500, 300 }, {}, PanelPosition::bottom, 400, 180 },
    };
    for (auto const& c : cases) {
        Workspace ws;
        ws.overlay->bounds_rect = c.bounds;
        ws.overlay->sidebar = Rect { 0, 0, 200, c.bounds.height };
        int n = 0;
        for (auto const& [position, size] : c.visible)
            ws.add("other" + std::to_string(n++), position, size);
        // No panel named "subject" is registered: the clamp works from the edge, the window and
        // the other visible panels alone.
        EXPECT_EQ(ws.manager->clamped_panel_size(c.requested, c.position, std::string("subject")), c.expected) << c.name;
    }
    // Without an overlay there is no window to measure, so the request of 900 stops at a fixed
    // limit of 700.
    Workspace unconfigured(false);
    EXPECT_EQ(unconfigured.manager->clamped_panel_size(900, PanelPosition::right, std::nullopt), 700);
}

// Panels on one edge line up inwards in the order they were shown, and what remains goes to the
// content card. Top and bottom panels span the content card's width and not the window's.
TEST(WorkspaceGeometry, LaysOutCardsChainsAndContentCard)
{
    // Window content 1400 x 900, sidebar 200 wide: frames in bottom-left coordinates.
    struct Case {
        char const* name;
        std::vector<std::tuple<std::string, PanelPosition, double>> shown;
        std::map<std::string, Rect> frames;
        // Handles are 5 wide and lie against the card's inner side: a right card at x 1074 has its
        // handle at 1069. Only the ids listed in a row are compared, so the row with two left
        // panels checks just the inner one.
        std::map<std::string, Rect> handles;
        // The values are trailing, bottom, top and leading. Leading is 0 without a left panel,
        // because the content card then starts directly at the sidebar, while the other sides keep
        // the gap of 6.
        CardEdges edges;
        Rect content;
    };
    // For the two left panels: a starts at 200 + 6 = 206, b at 206 + 300 + 6 = 512 and ends at
    // 762, and the content card starts at 768. The leading edge is 768 - 200 = 568. For the top
    // panel, y is 900 - 6 - 200 = 694, since y grows upwards.
    Case const cases[] = {
        { "no panels", {}, {}, {}, { 6, 6, 6, 0 }, { 200, 6, 1194, 888 } },
        { "one right panel", { { "r", PanelPosition::right, 320 } }, { { "r", { 1074, 6, 320, 888 } } },
            { { "r", { 1069, 6, 5, 888 } } }, { 332, 6, 6, 0 }, { 200, 6, 868, 888 } },
        { "two left panels chain", { { "a", PanelPosition::left, 300 }, { "b", PanelPosition::left, 250 } },
            { { "a", { 206, 6, 300, 888 } }, { "b", { 512, 6, 250, 888 } } }, { { "b", { 762, 6, 5, 888 } } },
            { 6, 6, 6, 568 }, { 768, 6, 626, 888 } },
        { "top panel spans the content card", { { "t", PanelPosition::top, 200 }, { "r", PanelPosition::right, 300 } },
            { { "t", { 200, 694, 888, 200 } } }, { { "t", { 200, 689, 888, 5 } } }, { 312, 6, 212, 0 },
            { 200, 6, 888, 682 } },
        { "bottom panel", { { "b", PanelPosition::bottom, 250 } }, { { "b", { 200, 6, 1194, 250 } } },
            { { "b", { 200, 256, 1194, 5 } } }, { 6, 262, 6, 0 }, { 200, 262, 1194, 632 } },
    };
    for (auto const& c : cases) {
        Workspace ws;
        ws.overlay->bounds_rect = { 0, 0, 1400, 900 };
        ws.overlay->sidebar = Rect { 0, 0, 200, 900 };
        for (auto const& [id, position, size] : c.shown)
            ws.add(id, position, size);
        for (auto const& [id, frame] : c.frames)
            EXPECT_EQ(ws.overlay->cards[id].frame, frame) << c.name << " card " << id;
        for (auto const& [id, frame] : c.handles)
            EXPECT_EQ(ws.overlay->cards[id].handle, frame) << c.name << " handle " << id;
        EXPECT_EQ(ws.manager->card_edges(), c.edges) << c.name;
        EXPECT_EQ(ws.manager->content_card_frame(), c.content) << c.name;
        // Nothing may have been reported when no panel was shown, and back() on an empty vector is
        // undefined.
        if (!c.shown.empty()) {
            EXPECT_EQ(ws.reported.back(), c.edges) << c.name;
        }
    }
    // Without a sidebar the content card and the cards spanning it keep a gap from the window's
    // edge, as from the others.
    Workspace ws;
    // A sidebar of zero width counts as no sidebar: the cards start at x 6 instead of 0, and the
    // width is 1400 - 12 = 1388.
    ws.overlay->bounds_rect = { 0, 0, 1400, 900 };
    ws.overlay->sidebar = Rect { 0, 0, 0, 900 };
    ws.add("t", PanelPosition::top, 200);
    EXPECT_EQ(ws.manager->content_card_frame(), (Rect { 6, 6, 1388, 682 }));
    EXPECT_EQ(ws.overlay->cards["t"].frame, (Rect { 6, 694, 1388, 200 }));
}

// The last argument decides whether a full-screen panel still takes part in the chain at its edge.
// Keeping its room leaves the neighbours in place behind it; giving it up lets them close the gap.
TEST(WorkspaceGeometry, FullScreenPanelLeavesOrKeepsItsDockRoom)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 1600, 900 };
    ws.overlay->sidebar = Rect { 0, 0, 200, 900 };
    ws.add("a", PanelPosition::right, 300);
    ws.add("b", PanelPosition::right, 250);
    // The window's gap of 6, then each card with the gap beside it: 300 + 6 and 250 + 6. Card a is
    // next to the edge, so b ends 312 from it.
    EXPECT_EQ(ws.manager->card_inset(PanelPosition::right), 6 + 306 + 256);
    EXPECT_EQ(ws.overlay->cards["b"].frame.x, 1600 - 312 - 250);

    ws.manager->set_panel_fullscreen("a", true, true);
    EXPECT_EQ(ws.manager->card_inset(PanelPosition::right), 6 + 306 + 256);
    EXPECT_EQ(ws.overlay->cards["b"].frame.x, 1600 - 312 - 250) << "with dock room B stays";
    // Full screen means from the sidebar to the window's edges without gaps: 1600 - 200 = 1400
    // wide and the full 900 high. Handle and shadow go, as there is no free border left to drag or
    // to cast one.
    EXPECT_EQ(ws.overlay->cards["a"].frame, (Rect { 200, 0, 1400, 900 }));
    EXPECT_TRUE(ws.overlay->cards["a"].handle_hidden);
    EXPECT_EQ(ws.overlay->cards["a"].shadow, 0);
    EXPECT_EQ(ws.overlay->raised.back(), "a");

    // The panel is full screen already and only the dock room changes, so this must not be dropped
    // as a repeat.
    ws.manager->set_panel_fullscreen("a", true, false);
    EXPECT_EQ(ws.manager->card_inset(PanelPosition::right), 6 + 256);
    EXPECT_EQ(ws.overlay->cards["b"].frame.x, 1600 - 6 - 250) << "without dock room B moves to the edge";
    EXPECT_TRUE(ws.manager->has_visible_fullscreen_panel());

    // Leaving full screen is stored without dock room, and a repeat is a no-op.
    ws.manager->set_panel_fullscreen("a", false, true);
    // The call passed true for dock room, yet false is stored: the flag has meaning only in full
    // screen, and a leftover value would make equal states look different.
    EXPECT_FALSE(ws.manager->slot("a")->keeps_dock_room);
    EXPECT_EQ(ws.overlay->cards["a"].shadow, 0.15);
    auto animations = ws.overlay->durations.size();
    ws.manager->set_panel_fullscreen("a", false, true);
    EXPECT_EQ(ws.overlay->durations.size(), animations);

    // Hiding comes first, so the slot is marked full screen while it is not visible. Leaving full
    // screen must then respect that and not bring back the handle.
    ws.manager->hide_panel("b", false, true);
    ws.manager->set_panel_fullscreen("b", true, false);
    EXPECT_FALSE(ws.manager->has_visible_fullscreen_panel()) << "a hidden full-screen panel does not count";
    ws.manager->set_panel_fullscreen("b", false, false);
    EXPECT_TRUE(ws.overlay->cards["b"].handle_hidden) << "leaving full screen while hidden keeps the handle hidden";
}

// The offset moves a card just past its edge, by its size plus the gap: 300 + 6 to the right, 200
// + 6 upwards. The full-screen bottom panel needs the whole window height, 700 + 6, and goes down,
// hence the minus.
TEST(WorkspaceGeometry, ExitOffsetsPointTowardsTheirEdge)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 1400, 700 };
    ws.add("r", PanelPosition::right, 300);
    ws.add("t", PanelPosition::top, 200);
    ws.add("b", PanelPosition::bottom, 200, false);
    ws.manager->set_panel_fullscreen("b", true, false);
    EXPECT_EQ(ws.manager->exit_offset(*ws.manager->slot("r")), (Offset { 306, 0 }));
    EXPECT_EQ(ws.manager->exit_offset(*ws.manager->slot("t")), (Offset { 0, 206 }));
    EXPECT_EQ(ws.manager->exit_offset(*ws.manager->slot("b")), (Offset { 0, -706 }));
    ws.manager->hide_panel("r", true, true);
    // The offset can be read straight after the hide because the animation body has run; its
    // completion, still pending, is what hides the card.
    EXPECT_EQ(ws.overlay->cards["r"].offset, (Offset { 306, 0 }));
    EXPECT_EQ(ws.overlay->durations.back(), 0.22);
}

TEST(WorkspacePanels, RegistrationKeepsTheFirstConfigAndTakesTheStoredSize)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 1600, 900 };
    // The size is stored before registration, since that is when it is read. It wins over the
    // configured 320 and fits the window, so it is taken unchanged.
    ws.sizes->sizes["a"] = 410;
    auto container = ws.manager->register_panel({ "a", PanelPosition::left, 320 });
    EXPECT_EQ(ws.manager->slot("a")->current_size, 410);
    // Registering the same id again returns the existing container and ignores the new edge and
    // size, so callers may register repeatedly without disturbing a panel in use.
    EXPECT_EQ(ws.manager->register_panel({ "a", PanelPosition::right, 500 }), container);
    EXPECT_EQ(ws.manager->panel_position("a"), PanelPosition::left);
    EXPECT_FALSE(ws.manager->is_panel_visible("a")) << "registration never shows";
    EXPECT_TRUE(ws.overlay->cards["a"].hidden);
    EXPECT_EQ(ws.manager->panel_content_view("a"), nullptr);
    EXPECT_EQ(ws.manager->panel_container("a"), container);
    // Lookups of an unknown id answer null, false or no value, so callers need not check for
    // registration first.
    EXPECT_EQ(ws.manager->panel_container("nothing"), nullptr);
    EXPECT_FALSE(ws.manager->is_panel_visible("nothing"));
    EXPECT_EQ(ws.manager->panel_position("nothing"), std::nullopt);

    // Before configure the caller still gets a container to fill, and the deferral is reported as
    // one error line.
    Workspace early(false);
    auto deferred = early.manager->register_panel({ "x", PanelPosition::right, 320 });
    ASSERT_NE(deferred, nullptr);
    ASSERT_EQ(early.errors.size(), 1u);
    EXPECT_EQ(early.errors[0], "registerPanel: configure() not called yet \xE2\x80\x94 panel x deferred");
}

// A drag passes the requested size through the clamp, then stores it and lays out again. The store
// receives the clamped value, not the requested one.
TEST(WorkspacePanels, DraggingTheHandleClampsStoresAndMovesTheContentCard)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 1400, 900 };
    ws.add("r", PanelPosition::right, 320);
    // The reference stays valid while other cards come and go, because a map does not move its
    // elements; it ends when this card is removed.
    auto& card = ws.overlay->cards["r"];
    EXPECT_EQ(card.current_size(), 320);
    card.on_drag(360);
    EXPECT_EQ(ws.manager->slot("r")->current_size, 360);
    EXPECT_EQ(ws.sizes->sizes["r"], 360);
    // The trailing edge follows at once: 6 + 360 + 6 = 372. The drags after it hit the limits, 240
    // below and 1400 - 200 - 18 - 320 = 862 above.
    EXPECT_EQ(ws.reported.back().trailing, 372);
    card.on_drag(100);
    EXPECT_EQ(ws.sizes->sizes["r"], 240);
    card.on_drag(5000);
    EXPECT_EQ(ws.sizes->sizes["r"], 1400 - 200 - 18 - 320);

    // The size provider falls back to the default once the slot is gone.
    auto provider = card.current_size;
    ws.manager->unregister_panel("r");
    EXPECT_EQ(provider(), 320);
}

// Order on an edge is the order of showing, not of registration: a panel hidden and shown again
// goes to the end, while showing a visible one changes nothing. The top edge holds one visible
// panel, so showing T1 sends T2 away.
TEST(WorkspacePanels, VisibleOrderPerEdge)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 2400, 900 };
    ws.add("A", PanelPosition::left, 300);
    ws.add("B", PanelPosition::left, 300);
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::left), (std::vector<std::string> { "A", "B" }));
    ws.manager->hide_panel("A", true, true);
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::left), (std::vector<std::string> { "B" }));
    EXPECT_EQ(ws.manager->visible_panel_ids(), (std::set<std::string> { "B" }));
    ws.manager->show_panel("A", true);
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::left), (std::vector<std::string> { "B", "A" }));
    ws.manager->show_panel("A", true);
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::left), (std::vector<std::string> { "B", "A" }));

    ws.add("T1", PanelPosition::top, 200, false);
    ws.add("T2", PanelPosition::top, 200);
    ws.manager->show_panel("T1", true);
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::top), (std::vector<std::string> { "T1" }));
    EXPECT_FALSE(ws.manager->is_panel_visible("T2"));
    // The second entry from the end is read because the replaced panel's slide starts before the
    // newcomer's, whose duration is the last one.
    EXPECT_EQ(ws.overlay->durations.end()[-2], 0.11) << "the replaced top panel slides away quickly";
}

// A hide finishes in its completion, which may arrive after the panel has been shown again. It
// then has to leave the card alone, or a visible panel would vanish.
TEST(WorkspacePanels, ShowingAgainBeforeTheHideCompletesKeepsTheCard)
{
    Workspace ws;
    ws.add("r", PanelPosition::right, 320);
    // Runs what the first show left pending, so the completions released later belong to the hide
    // and the show under test.
    ws.overlay->complete_animations();
    ws.manager->hide_panel("r", true, true);
    EXPECT_FALSE(ws.overlay->cards["r"].hidden) << "still sliding out";
    ws.manager->show_panel("r", true);
    ws.overlay->complete_animations();
    EXPECT_FALSE(ws.overlay->cards["r"].hidden);
    EXPECT_TRUE(ws.manager->is_panel_visible("r"));

    ws.manager->hide_panel("r", false, true);
    EXPECT_EQ(ws.overlay->durations.back(), 0) << "a hide without animation still runs as a group";
    ws.overlay->complete_animations();
    EXPECT_TRUE(ws.overlay->cards["r"].hidden);
    EXPECT_TRUE(ws.overlay->cards["r"].handle_hidden);
    // The offset returns to zero once the card is hidden; otherwise the next show could start from
    // a displaced card.
    EXPECT_EQ(ws.overlay->cards["r"].offset, Offset {});
}

TEST(WorkspacePanels, ShowNormalisesAStoredSizeTooLargeForTheWindow)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 1000, 600 };
    ws.manager->register_panel({ "r", PanelPosition::right, 320 });
    // In the 1000 wide window 300 is below the limit of 462 and is kept. Shrinking the window
    // alone does not touch the slot; the show that follows clamps it again.
    ws.manager->update_panel_size("r", 300);
    ws.overlay->bounds_rect = { 0, 0, 800, 600 };
    ws.manager->show_panel("r", false);
    EXPECT_EQ(ws.manager->slot("r")->current_size, 262) << "800 - 200 - 18 - 320";
}

// Moving to another edge keeps the content and the size but leaves the panel hidden, so the caller
// has to show it again on the new side.
TEST(WorkspacePanels, MovingAPanelCarriesItsContentAndSizeAndEndsHidden)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 2000, 900 };
    ws.add("L", PanelPosition::left, 300);
    ws.add("M", PanelPosition::left, 280);
    // The address of a local variable is enough as a view: containers only pass the pointer on and
    // do not look behind it.
    int page = 0;
    ws.manager->panel_container("L")->add_content(&page);
    ws.manager->reposition_panel("L", PanelPosition::right);
    EXPECT_EQ(ws.manager->panel_position("L"), PanelPosition::right);
    EXPECT_FALSE(ws.manager->is_panel_visible("L"));
    EXPECT_EQ(ws.manager->slot("L")->current_size, 300);
    EXPECT_EQ(ws.manager->panel_container("L")->content_subviews(), std::vector<void*> { &page });
    EXPECT_EQ(ws.overlay->cards["M"].frame.x, 206) << "the left chain closes up at once";
    ws.overlay->complete_animations();
    EXPECT_TRUE(ws.overlay->cards["L"].hidden);

    // Moving to the edge the panel is on already is no change: no animation is started.
    auto calls = ws.overlay->durations.size();
    ws.manager->reposition_panel("L", PanelPosition::right);
    EXPECT_EQ(ws.overlay->durations.size(), calls);
}

TEST(WorkspacePanels, UnregisterHidesEmptiesAndRelaysTheEdge)
{
    Workspace ws;
    ws.overlay->bounds_rect = { 0, 0, 2000, 900 };
    ws.add("A", PanelPosition::left, 300);
    ws.add("B", PanelPosition::left, 250);
    int page = 0;
    // The shared pointer keeps the container alive after the slot is gone, so the test can see
    // that the content was taken out of it.
    auto container = ws.manager->panel_container("A");
    container->add_content(&page);
    ws.manager->unregister_panel("A");
    EXPECT_FALSE(ws.manager->is_panel_registered("A"));
    EXPECT_TRUE(container->content_subviews().empty());
    EXPECT_EQ(ws.manager->visible_order(PanelPosition::left), (std::vector<std::string> { "B" }));
    // With A gone, B moves up to the sidebar at 200 + 6, and the leading edge shrinks to the gap
    // plus B's 250 + 6. The second unregister below finds nothing and is ignored.
    EXPECT_EQ(ws.overlay->cards["B"].frame.x, 206);
    EXPECT_EQ(ws.reported.back().leading, 6 + 256);
    ws.manager->unregister_panel("A");
}

// The strip takes 37 points of the slot as soon as it has a tab and nothing when the list is
// empty, so the content gets the full height back. An unknown id is ignored.
TEST(WorkspacePanels, SlotTabsSetTheStripHeight)
{
    Workspace ws;
    ws.add("r", PanelPosition::right, 320);
    ws.manager->set_slot_tabs("r", { { "app.a", "A", std::nullopt, false } }, "app.a", {}, false);
    EXPECT_EQ(ws.manager->slot("r")->slot_strip_height, 37);
    EXPECT_EQ(ws.overlay->cards["r"].tabs.size(), 1u);
    ws.manager->set_slot_tabs("r", {}, std::nullopt, {}, false);
    EXPECT_EQ(ws.manager->slot("r")->slot_strip_height, 0);
    ws.manager->set_slot_tabs("nothing", { { "x", "X", std::nullopt, false } }, std::nullopt, {}, false);
}

// Copies one panel's size to another on the same edge, so swapping them does not make the edge
// jump. Differences under half a point are left alone, as in 400 against 400.4, which avoids a
// needless layout.
TEST(WorkspacePanels, SyncPanelSizeOnlyBetweenPanelsOfOneEdge)
{
    struct Case {
        char const* name;
        PanelPosition to_position;
        double from_size;
        double to_size;
        double expected;
    };
    Case const cases[] = {
        { "same edge", PanelPosition::right, 400, 300, 400 },
        { "within half a point", PanelPosition::right, 400, 400.4, 400.4 },
        { "other edge", PanelPosition::left, 400, 300, 300 },
    };
    for (auto const& c : cases) {
        Workspace ws;
        ws.overlay->bounds_rect = { 0, 0, 2000, 900 };
        // Sizes go into the store before registration, which reads them; the default of 320 would
        // otherwise replace both.
        ws.sizes->sizes = { { "from", c.from_size }, { "to", c.to_size } };
        ws.manager->register_panel({ "from", PanelPosition::right, 320 });
        ws.manager->register_panel({ "to", c.to_position, 320 });
        ws.manager->sync_panel_size("from", "to");
        EXPECT_EQ(ws.manager->slot("to")->current_size, c.expected) << c.name;
    }
}

// The list passed in is the complete wanted set, matched by kind: missing kinds are removed, known
// ones updated in place and new ones added.
TEST(WorkspaceHandles, CollapsedHandlesAreReconciledByKindAndEdge)
{
    Workspace ws;
    CollapsedAsideHandle a { "panel", PanelPosition::left, "X", "app.a" };
    CollapsedAsideHandle b { "browser", PanelPosition::right, "B", "app.b" };
    ws.manager->set_collapsed_aside_handles({ a, b }, nullptr);
    EXPECT_TRUE(ws.overlay->handles["panel"].second) << "a left handle sits beside the sidebar";
    EXPECT_FALSE(ws.overlay->handles["browser"].second);
    EXPECT_EQ(ws.overlay->handle_views_created, 2);

    ws.manager->set_collapsed_aside_handles({ b }, nullptr);
    EXPECT_FALSE(ws.overlay->handles.contains("panel"));
    EXPECT_EQ(ws.overlay->handle_views_created, 2) << "B's view stays";

    auto retitled = b;
    retitled.title = "Y";
    ws.manager->set_collapsed_aside_handles({ retitled }, nullptr);
    EXPECT_EQ(ws.overlay->handles["browser"].first.title, "Y");
    EXPECT_EQ(ws.overlay->handle_views_created, 2);

    // The side is fixed when a view is added, so a handle that changes its edge has to be removed
    // and added anew, which raises the count to 3. A new title only updates the existing view.
    auto moved = retitled;
    moved.position = PanelPosition::left;
    ws.manager->set_collapsed_aside_handles({ moved }, nullptr);
    EXPECT_EQ(ws.overlay->handle_views_created, 3) << "an edge change replaces the view";

    ws.manager->set_collapsed_aside_handles({}, nullptr);
    EXPECT_TRUE(ws.overlay->handles.empty());
}

}
