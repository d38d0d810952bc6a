/*
 * Drives the shell bridge calls in two states: with no shell runtime in the process, where readers
 * fall back to defaults, and with a runtime installed over a temporary store and a recording host.
 * The fixture tests write through the bridge, then check what it reads back, what the host was
 * last shown or what the store holds on disk. The installed runtime belongs to the whole process,
 * so the test of the first state skips itself if one is already there.
 */
#include <velmora/bridge/shell_exports.h>
#include <velmora/shell/runtime.h>
#include <velmora/shell/store.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

namespace bridge = velmora::bridge;
namespace shell = velmora::shell;

namespace {

// Accepts whatever it is asked, so a refusal seen in a test was decided before the host had a say.
class RecordingHost final : public shell::ShellHost {
public:
    std::expected<std::vector<shell::ResolvedShellSidebarAction>, shell::ShellError> resolve_sidebar_actions(
        std::uint64_t, std::vector<shell::ShellSidebarAction> const&) override
    {
        return std::vector<shell::ResolvedShellSidebarAction> {};
    }
    std::expected<void, shell::ShellError> apply_sidebar_actions(
        std::vector<shell::ResolvedShellSidebarAction> const&) override
    {
        return {};
    }
    std::expected<void, shell::ShellError> apply_pins(std::vector<shell::ShellPin> const& pins) override
    {
        shown = pins;
        return {};
    }
    std::expected<void, shell::ShellError> activate(std::string const&, std::uint64_t) override { return {}; }

    // Replaced by each call rather than added to, so it holds the pins as they were last shown, in
    // order.
    std::vector<shell::ShellPin> shown;
};

TEST(ShellExports, InitialWindowSizeFollowsTheScreen)
{
    struct Case {
        double width, height;
        bridge::ShellWindowSize size;
    };
    // NaN compares false with every number, so a plain test for zero or less would let it through.
    double nan = std::numeric_limits<double>::quiet_NaN();
    // A side is 85 % of the screen's, rounded, at most 1200 by 800 and at least 480, but not
    // larger than the screen. 1440 gives 1224 and is cut to 1200; 500 gives 425 and is raised to
    // 480; 400 stays 400; 1001 gives 850.85 and becomes 851. Sizes that are no size get 1200 by
    // 800.
    Case const cases[] = {
        { 1440, 900, { 1200, 765 } },
        { 1000, 700, { 850, 595 } },
        { 500, 500, { 480, 480 } },
        { 400, 300, { 400, 300 } },
        { 1001, 1001, { 851, 800 } },
        { 0, -5, { 1200, 800 } },
        { nan, nan, { 1200, 800 } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height);
        EXPECT_EQ(bridge::shell_initial_main_window_size(c.width, c.height), c.size);
    }
}

TEST(ShellExports, BeforeTheShellRunsReadersGiveDefaultsAndWritersRefuse)
{
    if (shell::runtime::manager())
        GTEST_SKIP() << "a shell runtime is already running in this process";
    EXPECT_EQ(bridge::shell_pins(), std::nullopt);
    EXPECT_FALSE(bridge::shell_is_pinned("nyapp", "app.one"));
    EXPECT_EQ(bridge::shell_set_pinned("nyapp", "app.one", true), 0);
    EXPECT_FALSE(bridge::shell_activate(1, "refresh"));
    // Answers true even with no shell, unlike the writers around it.
    EXPECT_TRUE(bridge::shell_reapply_chrome());
    EXPECT_EQ(bridge::shell_sidebar_chrome(), (shell::SidebarChrome { true, 148 }));
    EXPECT_EQ(bridge::shell_window_frame(), std::nullopt);
    EXPECT_FALSE(bridge::shell_set_window_frame(0, 0, 800, 600, false));
    EXPECT_FALSE(bridge::shell_set_sidebar_chrome(false, 200));
}

struct RunningShell : ::testing::Test {
    RunningShell()
    {
        shell::runtime::install_active_shell({ shell::make_shell_manager(shell::ShellStore(dir.path()), {}, {}), host });
    }
    velmora::testing::TempDir dir { "bridge-shell" };
    // Shared with the runtime, so a test can still read what was shown after handing the host
    // over.
    std::shared_ptr<RecordingHost> host = std::make_shared<RecordingHost>();
};

TEST_F(RunningShell, PinsAreSetReadAndLimited)
{
    // An empty list, not nullopt: a running shell without pins differs from no shell.
    EXPECT_EQ(bridge::shell_pins(), std::vector<velmora::platform::ShellPinItem> {});
    // The key is trimmed before it is stored, which is why "app.one" is found below; the kind must
    // match exactly, capitals included.
    EXPECT_EQ(bridge::shell_set_pinned("nyapp", "  app.one ", true), 1);
    EXPECT_EQ(bridge::shell_set_pinned("Nyapp", "app.two", true), 0);
    EXPECT_EQ(bridge::shell_set_pinned("bookmark", "   ", true), 0);
    EXPECT_TRUE(bridge::shell_is_pinned("nyapp", "app.one"));
    EXPECT_FALSE(bridge::shell_is_pinned("bookmark", "app.one"));
    EXPECT_EQ(bridge::shell_pins(), (std::vector<velmora::platform::ShellPinItem> { { "nyapp", "app.one" } }));
    ASSERT_EQ(host->shown.size(), 1u);

    // Seven bookmarks join app.one to make eight, the limit; the ninth pin answers -1, where an
    // unusable argument answers 0.
    for (int i = 2; i <= 8; ++i)
        EXPECT_EQ(bridge::shell_set_pinned("bookmark", "https://example.org/" + std::to_string(i), true), 1);
    EXPECT_EQ(bridge::shell_set_pinned("nyapp", "app.ninth", true), -1);
    EXPECT_FALSE(bridge::shell_is_pinned("nyapp", "app.ninth"));

    EXPECT_EQ(bridge::shell_set_pinned("nyapp", "app.one", false), 1);
    EXPECT_FALSE(bridge::shell_is_pinned("nyapp", "app.one"));
}

TEST_F(RunningShell, APinMovesToAnotherPlaceAndTheOrderIsSavedAndShown)
{
    for (auto const* key : { "app.a", "app.b", "app.c" })
        ASSERT_EQ(bridge::shell_set_pinned("nyapp", key, true), 1);
    struct Case {
        char const* kind;
        char const* key;
        std::int32_t index;
        bool moved;
        char const* order;
    };
    // The index is the place after the pin has been taken out: from a b c, moving a to 2 leaves b
    // c and gives b c a. Moving a pin to its own place succeeds, while 3, one past the last place,
    // is refused.
    Case const cases[] = {
        { "nyapp", "app.a", 2, true, "b c a" },
        { "nyapp", "app.a", 0, true, "a b c" },
        { "nyapp", "app.b", 1, true, "a b c" },
        { "nyapp", "app.c", 1, true, "a c b" },
        { "nyapp", "app.c", 3, false, "a c b" },
        { "nyapp", "app.c", -1, false, "a c b" },
        { "nyapp", "app.none", 0, false, "a c b" },
        { "bookmark", "app.a", 0, false, "a c b" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " to " + std::to_string(c.index));
        EXPECT_EQ(bridge::shell_move_pin(c.kind, c.key, c.index), c.moved);
        std::string order;
        // Cuts off "app." to leave the letter. After a refused move this is still the list shown
        // before it.
        for (auto const& pin : host->shown)
            order += (order.empty() ? "" : " ") + pin.target.key.substr(4);
        EXPECT_EQ(order, c.order);
    }
    // The next start reads the order that was saved.
    auto const stored = shell::ShellStore(dir.path()).load_pins();
    ASSERT_EQ(stored.items.size(), 3u);
    EXPECT_EQ(stored.items[1].target.key, "app.c");
}

TEST_F(RunningShell, WindowChromeIsSavedOnlyWhenValid)
{
    EXPECT_EQ(bridge::shell_window_frame(), std::nullopt);
    EXPECT_FALSE(bridge::shell_set_window_frame(10, 20, 0, 600, false));
    EXPECT_EQ(bridge::shell_window_frame(), std::nullopt);
    EXPECT_TRUE(bridge::shell_set_window_frame(10, 20, 800, 600, false));
    EXPECT_EQ(bridge::shell_window_frame(), (shell::WindowFrame { 10, 20, 800, 600, false }));
    EXPECT_TRUE(bridge::shell_set_window_frame(10, 20, 800, 600, true));
    EXPECT_EQ(bridge::shell_window_frame(), (shell::WindowFrame { 10, 20, 800, 600, true }));

    // A width of 0 is accepted but reads back as the default 148, while 212.5 keeps its fraction.
    EXPECT_TRUE(bridge::shell_set_sidebar_chrome(false, 0));
    EXPECT_EQ(bridge::shell_sidebar_chrome(), (shell::SidebarChrome { false, 148 }));
    EXPECT_TRUE(bridge::shell_set_sidebar_chrome(true, 212.5));
    EXPECT_EQ(bridge::shell_sidebar_chrome(), (shell::SidebarChrome { true, 212.5 }));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / shell::WINDOW_FILE));
}

TEST_F(RunningShell, ActivationNeedsAKnownAction)
{
    EXPECT_FALSE(bridge::shell_activate(0, "   "));
    EXPECT_FALSE(bridge::shell_activate(0, "missing"));
    EXPECT_TRUE(bridge::shell_reapply_chrome());
}

}
