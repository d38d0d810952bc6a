/*
 * Tests what the shell keeps between runs, and the keeper that guards a window's frame.
 * NyAppShellPersistence is reached through static functions, so a test that needs it installs a
 * store in a temporary directory and a fake core first, and removes both at its end. Held values
 * pass a plausibility check, and frames are fitted to the screens, before they are used. The
 * keeper tests play window and main loop by hand: they change the fake window directly, run the
 * queued work, then look at the frame, the log lines and what reached the fake core.
 */
#include <velmora/ui/shell/shell_persistence.h>
#include <velmora/ui/shell/window_frame_keeper.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <limits>
#include <map>

using namespace velmora::ui::shell;
using velmora::testing::TempDir;

namespace {

using CoreFrame = velmora::shell::WindowFrame;
using CoreChrome = velmora::shell::SidebarChrome;

// Stands in for the core: a test sets the answers beforehand and reads in saved what the shell
// sent, as x, y, width, height and the maximized flag.
struct CoreFake {
    std::optional<CoreFrame> frame;
    std::optional<CoreChrome> sidebar;
    velmora::bridge::ShellWindowSize initial;
    std::vector<std::tuple<double, double, double, double, bool>> saved;

    // The functions hold a pointer to this object, so it must neither move nor go away while they
    // are installed.
    ShellCoreCalls calls()
    {
        return {
            .window_frame = [this] { return frame; },
            .set_window_frame = [this](double x, double y, double w, double h, bool m) {
                saved.emplace_back(x, y, w, h, m);
                return true;
            },
            .sidebar_chrome = [this] { return sidebar; },
            .initial_main_window_size = [this](double, double) { return initial; },
        };
    }
};

// Installs the process-wide persistence for one scope. Two of these must not be alive at once,
// since the second would replace the first and either destructor would uninstall whatever is
// there.
struct Installed {
    TempDir dir { "shell-persistence" };
    CoreFake core;
    Installed() { NyAppShellPersistence::install(std::make_shared<UserDefaults>(dir.path() / USER_DEFAULTS_FILE), core.calls()); }
    // Runs before the members are destroyed, so the installed functions are gone before the core
    // they point to, and the store before its directory.
    ~Installed() { NyAppShellPersistence::install(nullptr, {}); }
};

TEST(ShellPersistence, ViewPreferencesRoundTripThroughTheUserDefaultsFile)
{
    Installed state;
    // Nothing stored is a different answer from false, which the next lines store and read back.
    EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.a"), std::nullopt);
    NyAppShellPersistence::set_group_collapsed(false, "app.a");
    EXPECT_EQ(NyAppShellPersistence::group_collapsed("app.a"), false);
    // A size must be above zero to count; 0 and -5 read back as if nothing had been stored.
    for (double stored : { 0.0, -5.0 }) {
        NyAppShellPersistence::set_aside_size(stored, "p");
        EXPECT_EQ(NyAppShellPersistence::aside_size("p"), std::nullopt) << stored;
    }
    EXPECT_EQ(NyAppShellPersistence::aside_size("never"), std::nullopt);
    NyAppShellPersistence::set_aside_size(260, "p");
    NyAppShellPersistence::set_group_collapsed(true, "app.b");

    // A later run reads what this one kept.
    UserDefaults again(state.dir.path() / USER_DEFAULTS_FILE);
    // The first store is still installed, so the values have to be in the file without any closing
    // step. Each key is a fixed prefix followed by the id.
    EXPECT_EQ(again.number(std::string(ASIDE_SIZE_KEY) + "p"), 260);
    EXPECT_EQ(again.boolean(std::string(GROUP_COLLAPSED_KEY) + "app.b"), true);
    EXPECT_EQ(again.boolean(std::string(GROUP_COLLAPSED_KEY) + "app.a"), false);
}

TEST(ShellPersistence, RestoredFrameIsFittedToTheScreenItOverlapsMost)
{
    Rect const big { 0, 25, 2560, 1415 };
    struct Case {
        char const* name;
        std::optional<CoreFrame> frame;
        Screens screens;
        std::optional<RestoredFrame> expected;
    };
    // Size is settled first, then position. 300x200 at 2400,1300 grows to the 480x480 minimum; the
    // screen ends at 2560 across and 25 + 1415 = 1440 down, so the corner moves to 2560 - 480 =
    // 2080 and 1440 - 480 = 960. A frame from 250 to 1250 covers 750 of A and 250 of B, so A wins
    // although B is the main screen. When the minimum does not fit, the screen's size wins: 400
    // wide, not 480.
    Case const cases[] = {
        { "no frame held", std::nullopt, { { big }, big }, std::nullopt },
        { "zero width", CoreFrame { 0, 0, 0, 500 }, { { big }, big }, std::nullopt },
        { "x not finite", CoreFrame { std::numeric_limits<double>::infinity(), 0, 900, 500 }, { { big }, big }, std::nullopt },
        { "kept as it is", CoreFrame { 100, 100, 1000, 700 }, { { big }, big }, RestoredFrame { { 100, 100, 1000, 700 }, false } },
        { "maximized", CoreFrame { 100, 100, 1000, 700, true }, { { big }, big }, RestoredFrame { { 100, 100, 1000, 700 }, true } },
        { "larger than the screen", CoreFrame { 0, 0, 2000, 1500 }, { { { 0, 25, 1440, 875 } }, Rect { 0, 25, 1440, 875 } },
            RestoredFrame { { 0, 25, 1440, 875 }, false } },
        { "raised to the minimum and moved in", CoreFrame { 2400, 1300, 300, 200 }, { { big }, big },
            RestoredFrame { { 2080, 960, 480, 480 }, false } },
        { "mostly on A, less on the main screen B", CoreFrame { 250, 0, 1000, 400 },
            { { { 0, 0, 1000, 800 }, { 1000, 0, 1000, 800 } }, Rect { 1000, 0, 1000, 800 } },
            RestoredFrame { { 0, 0, 1000, 480 }, false } },
        { "equal overlaps: the first screen", CoreFrame { 500, 0, 1000, 400 },
            { { { 0, 0, 1000, 800 }, { 1000, 0, 1000, 800 } }, Rect { 1000, 0, 1000, 800 } },
            RestoredFrame { { 0, 0, 1000, 480 }, false } },
        { "on no screen: the main one", CoreFrame { 5000, 5000, 800, 600 }, { { { 0, 0, 1000, 800 } }, Rect { 0, 0, 1000, 800 } },
            RestoredFrame { { 200, 200, 800, 600 }, false } },
        { "screen narrower than the minimum", CoreFrame { 0, 0, 300, 300 }, { { { 0, 0, 400, 800 } }, Rect { 0, 0, 400, 800 } },
            RestoredFrame { { 0, 0, 400, 480 }, false } },
        { "no screens at all", CoreFrame { 5, 6, 300, 300 }, {}, RestoredFrame { { 5, 6, 300, 300 }, false } },
    };
    for (auto const& c : cases) {
        // A new installation for each case; it is removed at the end of the iteration, before the
        // next one is made.
        Installed state;
        state.core.frame = c.frame;
        EXPECT_EQ(NyAppShellPersistence::restored_window_frame({ 480, 480 }, c.screens), c.expected) << c.name;
    }
}

TEST(ShellPersistence, SidebarStateAndInitialSizeFallBackOnImplausibleAnswers)
{
    Installed state;
    Screens screens { { { 0, 0, 1920, 1080 } }, Rect { 0, 0, 1920, 1080 } };
    EXPECT_EQ(NyAppShellPersistence::sidebar_state(), std::nullopt);
    // false is read as the rail mode, and the width of 220 is passed on with it.
    state.core.sidebar = CoreChrome { false, 220 };
    EXPECT_EQ(NyAppShellPersistence::sidebar_state(), (std::pair { SidebarMode::rail, 220.0 }));
    // A width of 0 discards the whole answer, the mode included.
    state.core.sidebar = CoreChrome { true, 0 };
    EXPECT_EQ(NyAppShellPersistence::sidebar_state(), std::nullopt);
    state.core.initial = { 1200, 800 };
    EXPECT_EQ(NyAppShellPersistence::initial_window_size({ 1, 2 }, screens), (Size { 1200, 800 }));
    // One side of zero is enough to reject the core's size, and the fallback is then taken whole,
    // not side by side.
    state.core.initial = { 1200, 0 };
    EXPECT_EQ(NyAppShellPersistence::initial_window_size({ 1, 2 }, screens), (Size { 1, 2 }));
    EXPECT_EQ(NyAppShellPersistence::initial_window_size({ 1, 2 }, {}), (Size { 1, 2 }));
    // A frame without width is dropped before it gets to the core, so it cannot overwrite a good
    // one.
    NyAppShellPersistence::set_window_frame({ 0, 0, 0, 100 }, false);
    EXPECT_TRUE(state.core.saved.empty());
}

// A window whose layout can be told to move or grow it during an operation.
class FakeWindow final : public ShellWindowPort {
public:
    std::optional<Rect> current = Rect { 120, 80, 1200, 800 };
    Size min_frame { 480, 480 };
    Size min_content { 480, 480 };
    bool live_resize = false;
    bool zoomed = false;
    bool fullscreen = false;
    // Counts calls to set_frame alone. Tests assign current directly to play the layout or the
    // user, which leaves this count untouched.
    int frames_set = 0;
    std::vector<Size> min_frames_seen;

    std::optional<Rect> frame() const override { return current; }
    void set_frame(Rect const& frame) override
    {
        current = frame;
        ++frames_set;
    }
    Size min_frame_size() const override { return min_frame; }
    void set_min_frame_size(Size size) override
    {
        min_frame = size;
        min_frames_seen.push_back(size);
    }
    Size min_content_size() const override { return min_content; }
    void set_min_content_size(Size size) override { min_content = size; }
    // The content is 40 shorter than the frame, so 1200x800 gives 1200x760. current must hold a
    // value here.
    Size content_size() const override { return { current->width, current->height - 40 }; }
    bool in_live_resize() const override { return live_resize; }
    bool is_zoomed() const override { return zoomed; }
    bool is_fullscreen() const override { return fullscreen; }
    bool is_visible() const override { return true; }
    void zoom() override { zoomed = true; }
};

// A timer without a clock: it notes the delay but runs the work whenever the test asks, so no test
// has to wait.
class ManualTimer final : public MainLoopTimer {
public:
    struct Work {
        double seconds;
        std::function<void()> work;
        bool cancelled = false;
    };
    std::vector<std::shared_ptr<Work>> queue;
    std::function<void()> after(double seconds, std::function<void()> work) override
    {
        // Shared between the queue and the returned cancel function, so cancelling still works
        // after the item has left the queue.
        auto item = std::make_shared<Work>(Work { seconds, std::move(work) });
        queue.push_back(item);
        return [item] { item->cancelled = true; };
    }
    // Runs what is queued now (not what that queues).
    void run_pending()
    {
        // Taken out first because work may call after(), and adding to the vector being walked
        // would invalidate the loop. A moved-from vector has no promised content, hence the
        // clear().
        auto pending = std::move(queue);
        queue.clear();
        for (auto& item : pending)
            if (!item->cancelled)
                item->work();
    }
};

struct Keeper {
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<ManualTimer> timer = std::make_shared<ManualTimer>();
    std::vector<std::string> debug;
    std::vector<std::string> errors;
    // Comes last because it is built from the window and the timer, and its log functions write to
    // the two vectors above. They capture this, so a Keeper must stay where it was made.
    std::shared_ptr<WindowFrameKeeper> keeper = WindowFrameKeeper::create(window, timer,
        { [this](std::string const& line) { debug.push_back(line); }, [this](std::string const& line) { errors.push_back(line); } });
};

TEST(WindowFrameKeeper, PanelLayoutThatMovesOrResizesTheWindowIsUndone)
{
    struct Case {
        char const* name;
        Rect during;
        bool restored;
        bool error;
    };
    // Shifts below some tolerance are let through, as 0.4 is. A shift of 3 is undone without an
    // error, while a change of size is undone and also logged as one.
    Case const cases[] = {
        { "widened by one point", { 120, 80, 1201, 800 }, true, true },
        { "moved by 0.4 points", { 120.4, 80, 1200, 800 }, false, false },
        { "moved by 3 points", { 123, 80, 1200, 800 }, true, false },
    };
    for (auto const& c : cases) {
        Keeper k;
        k.keeper->preserve_window_frame_during_panel_layout("showPanel:p", [&] { k.window->current = c.during; });
        EXPECT_EQ(k.window->frames_set > 0, c.restored) << c.name;
        EXPECT_EQ(k.errors.size(), c.error ? 1u : 0u) << c.name;
        if (c.error) {
            EXPECT_EQ(k.errors[0],
                "Panel layout changed window frame; restoring reason=showPanel:p before=120,80 1200x800 current=120,80 1201x800");
        }
        // The first minimum set equals the current size, so the layout cannot shrink the window
        // meanwhile; the old minimum returns afterwards.
        EXPECT_EQ(k.window->min_frames_seen.front(), (Size { 1200, 800 })) << c.name << ": pinned during the operation";
        EXPECT_EQ(k.window->min_frame, (Size { 480, 480 })) << c.name << ": put back";
    }
}

TEST(WindowFrameKeeper, LaterChecksEndWhenTheUserOrANewBracketTakesOver)
{
    Keeper k;
    k.keeper->preserve_window_frame_during_panel_layout("a", [] { });
    // The bracket has already returned, so only the checks it queued on the timer can notice this
    // move.
    k.window->current = Rect { 300, 300, 900, 600 }; // the deferred layout moved it
    k.timer->run_pending();
    EXPECT_EQ(k.window->current, (Rect { 120, 80, 1200, 800 })) << "the first check restores";
    k.window->current = Rect { 300, 300, 900, 600 };
    // Without this call the next check would take the new frame for a layout's doing and put the
    // old one back.
    k.keeper->window_changed_by_user(); // a live resize starts
    k.timer->run_pending();
    EXPECT_EQ(k.window->current, (Rect { 300, 300, 900, 600 })) << "the user's size stands";

    // Two brackets in quick succession: only the second's checks act, and the keeper's own
    // restore does not count as a user move.
    Keeper twice;
    twice.keeper->preserve_window_frame_during_panel_layout("first", [] { });
    twice.keeper->preserve_window_frame_during_panel_layout("second", [] { });
    // Read after both brackets have started, so the comparison below covers just what the check
    // and its restore do.
    auto generation = twice.keeper->generation();
    twice.window->current = Rect { 0, 0, 500, 500 };
    twice.timer->run_pending();
    EXPECT_EQ(twice.keeper->generation(), generation);
    std::size_t async_checks = 0;
    for (auto const& line : twice.debug)
        async_checks += line.starts_with("preserveFrame asyncCheck");
    EXPECT_EQ(async_checks, 1u);
}

TEST(WindowFrameKeeper, SavesOnceAfterAPauseWithTheNormalFrameWhenZoomed)
{
    Installed state;
    Keeper k;
    // Ten requests before the timer runs must end in a single write.
    for (int i = 0; i < 10; ++i)
        k.keeper->schedule_window_frame_save();
    k.timer->run_pending();
    ASSERT_EQ(state.core.saved.size(), 1u);
    EXPECT_EQ(state.core.saved[0], std::make_tuple(120.0, 80.0, 1200.0, 800.0, false));
    k.keeper->save_window_frame();
    EXPECT_EQ(state.core.saved.size(), 1u) << "an unchanged frame is not sent again";

    // The frame now fills the screen. What gets saved is the last normal frame with the flag set,
    // so that leaving the zoom in a later run has a size to return to.
    k.window->zoomed = true;
    k.window->current = Rect { 0, 0, 2560, 1400 };
    k.keeper->save_window_frame();
    EXPECT_EQ(state.core.saved.back(), std::make_tuple(120.0, 80.0, 1200.0, 800.0, true));
    k.window->zoomed = false;
    // The window still has its 2560x1400 frame, but fullscreen is not saved as maximized: the
    // normal frame goes out with false.
    k.window->fullscreen = true;
    k.keeper->save_window_frame();
    EXPECT_EQ(state.core.saved.back(), std::make_tuple(120.0, 80.0, 1200.0, 800.0, false));

    // Switching persistence off stops the restored zoom as well as the saving, even though
    // restores_zoom_on_show is set.
    Keeper off;
    off.keeper->persists_window_frame = false;
    off.keeper->restores_zoom_on_show = true;
    off.keeper->save_window_frame();
    off.keeper->apply_restored_zoom_if_needed();
    // The three are the scheduled save, the zoomed one and the fullscreen one; the keeper that was
    // switched off added none.
    EXPECT_EQ(state.core.saved.size(), 3u);
    EXPECT_FALSE(off.window->zoomed);

    Keeper zoom;
    zoom.keeper->restores_zoom_on_show = true;
    zoom.keeper->apply_restored_zoom_if_needed();
    EXPECT_TRUE(zoom.window->zoomed);
    // Undone by hand, so that a second zoom would show.
    zoom.window->zoomed = false;
    zoom.keeper->apply_restored_zoom_if_needed();
    EXPECT_FALSE(zoom.window->zoomed) << "used once";
}

}
