/*
 * Checks how shell state is saved, changed at runtime and validated. The store tests compare exact
 * file text and kill a process in the middle of saving. The runtime tests go through the
 * process-wide active shell, which the fixture fills with a manager and a recording host, then
 * compare the memory, disk and host views of a change. The last test runs sidebar actions through
 * validation and update without a shell.
 */
#include <velmora/shell/runtime.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/json/text.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Makes nyapp pins in the given order and leaves the version at its default. The keys are taken by
// value so that they can be moved into the targets.
PinCollection pins_of(std::vector<std::string> keys)
{
    PinCollection pins;
    for (auto& key : keys)
        pins.items.push_back({ ShellPinTarget::nyapp(std::move(key)) });
    return pins;
}

// Stands in for the real host and keeps what it was told. Pin calls are kept as a history, while
// sidebar actions hold just the latest set.
class RecordingHost final : public ShellHost {
public:
    std::expected<std::vector<ResolvedShellSidebarAction>, ShellError> resolve_sidebar_actions(
        std::uint64_t generation, std::vector<ShellSidebarAction> const& actions) override
    {
        // Resolving copies each action, stamps it with the generation and puts "/icons/" before
        // the icon, so "go.png" becomes "/icons/go.png". Disabled actions are kept.
        std::vector<ResolvedShellSidebarAction> resolved;
        for (auto const& a : actions)
            resolved.push_back({ a.id, a.label, a.value, "/icons/" + a.icon, generation, a.placement, a.disabled });
        return resolved;
    }
    std::expected<void, ShellError> apply_sidebar_actions(std::vector<ResolvedShellSidebarAction> const& actions) override
    {
        applied_actions = actions;
        return {};
    }
    std::expected<void, ShellError> apply_pins(std::vector<ShellPin> const& pins) override
    {
        // Recorded before the refusal check, so a refused list appears in the history too.
        applied_pins.push_back(pins);
        if (refuse_pins) {
            // The refusal works once. The manager's follow-up call with the old pins must succeed,
            // or the rollback could not be observed.
            refuse_pins = false;
            return std::unexpected(ShellError::host_operation("refused"));
        }
        return {};
    }
    std::expected<void, ShellError> activate(std::string const& id, std::uint64_t generation) override
    {
        // Joins id and generation, as in "go:3", so a test can see which generation the host was
        // given.
        activations.push_back(id + ":" + std::to_string(generation));
        return {};
    }
    bool refuse_pins = false;
    std::vector<std::vector<ShellPin>> applied_pins;
    std::vector<ResolvedShellSidebarAction> applied_actions;
    std::vector<std::string> activations;
};

// The text is compared byte for byte, so a change in key order, indentation or final newline fails
// here.
TEST(ShellStoreSave, FilesArePrettyJsonWrittenThroughATemporaryName)
{
    testing::TempDir dir;
    ShellStore store(dir.path() / "nested");
    // Nothing has created "nested" at this point; the save has to make the directory itself.
    ASSERT_TRUE(store.save_pins(pins_of({ "app.one" })));
    EXPECT_EQ(*base::read_file(dir.path() / "nested" / "shell-pins-v1.json"),
        "{\n  \"version\": 1,\n  \"items\": [\n    {\n      \"kind\": \"nyapp\",\n      \"key\": \"app.one\"\n    }\n  ]\n}");
    ASSERT_TRUE(store.save_pins({}));
    EXPECT_EQ(*base::read_file(dir.path() / "nested" / "shell-pins-v1.json"), "{\n  \"version\": 1,\n  \"items\": []\n}");

    ShellWindowState state;
    // A default state has no frame, so the "window" key is absent, and the width keeps its decimal
    // point as 148.0.
    ASSERT_TRUE(store.save_window_state(state));
    EXPECT_EQ(*base::read_file(dir.path() / "nested" / "shell-window-v1.json"),
        "{\n  \"sidebar\": {\n    \"expanded\": true,\n    \"expandedWidth\": 148.0\n  }\n}");
    // The negative x is deliberate: a position left of the origin must survive the round trip
    // unchanged.
    state.window = WindowFrame { -4, 0, 800, 600, true };
    ASSERT_TRUE(store.save_window_state(state));
    EXPECT_EQ(store.load_window_state(), state);
    EXPECT_FALSE(fs::exists(dir.path() / "nested" / "shell-window-v1.json.tmp"));

    // A directory standing where the file goes makes the rename fail, naming the target.
    fs::create_directory(dir.path() / "blocked");
    fs::create_directory(dir.path() / "blocked" / "shell-pins-v1.json");
    // The entry inside keeps the blocking directory from being empty, so it cannot be replaced as
    // an empty one might be.
    fs::create_directory(dir.path() / "blocked" / "shell-pins-v1.json" / "x");
    auto refused = ShellStore(dir.path() / "blocked").save_pins({});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("shell state I/O failed: replace ")) << refused.error().to_string();
}

// A child process saves in a loop and is killed with SIGKILL at an arbitrary moment; the
// files must then read back as one complete state, never a torn one.
TEST(ShellStoreSave, StateSurvivesAKillDuringSave)
{
    testing::TempDir dir;
    // The rounds share one directory, so from the second round on a child may be overwriting files
    // that an earlier one left behind.
    for (int round = 0; round < 5; ++round) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ShellStore store(dir.path());
            // The child never leaves this loop, so it cannot return into the test framework and
            // run the remaining tests a second time. Only the signal ends it.
            for (std::uint64_t i = 0;; ++i) {
                std::vector<std::string> keys;
                // The count runs from 1 to 8 and starts again: i = 7 gives 8 keys, i = 8 gives 1.
                // It stays within the pin limit while the file keeps changing length, so a partial
                // overwrite would show.
                for (std::uint64_t k = 0; k < 1 + i % 8; ++k)
                    keys.push_back("app.pinned." + std::to_string(i) + "." + std::to_string(k));
                (void)store.save_pins(pins_of(keys));
                (void)store.save_window_state({ { i % 2 == 0, 100.0 + static_cast<double>(i) },
                    WindowFrame { 1, 2, 300.0 + static_cast<double>(i), 400, i % 3 == 0 } });
            }
        }
        // The delay grows from 20 ms in round 0 to 80 ms in round 4, which moves the kill to
        // different points of the loop.
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 15 * round));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting for the child guarantees that nothing is still writing when the files are read.
        // The status check confirms that the signal ended it.
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status));

        ShellStore store(dir.path());
        // Reads with `read_pins` because `load_pins` falls back to defaults on bad content and
        // would hide a torn file.
        auto pins = store.read_pins();
        ASSERT_TRUE(pins) << pins.error().to_string();
        auto window = store.read_window_state();
        ASSERT_TRUE(window) << window.error().to_string();
        // The child saves a frame every time, so a state without one is right only if it was
        // killed before the window file first appeared.
        EXPECT_EQ(window->window.has_value(), fs::exists(dir.path() / "shell-window-v1.json"));
        EXPECT_FALSE(fs::exists(dir.path() / "shell-pins-v1.json.invalid"));
    }
}

// Gives each test a new directory, manager and host. `m_store` and the manager work on the same
// directory, so a test can read back through the store what the runtime wrote.
class ShellRuntimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_manager = make_shell_manager(m_store, {}, {});
        runtime::install_active_shell({ m_manager, m_host });
    }
    void TearDown() override
    {
        // The slot belongs to the process and would outlive the fixture. It is cleared under its
        // own mutex so that the next test does not start with this test's shell.
        auto& slot = runtime::active_slot();
        std::lock_guard lock(slot.mutex);
        slot.active.reset();
    }

    testing::TempDir m_dir;
    ShellStore m_store { m_dir.path() };
    std::shared_ptr<ShellManager> m_manager;
    std::shared_ptr<RecordingHost> m_host = std::make_shared<RecordingHost>();
};

TEST_F(ShellRuntimeTest, PinningSavesOnceAndRespectsTheLimit)
{
    // Pinning trims the key: "  a  " is stored as "a", so the second request finds it already
    // there and does not reach the host.
    EXPECT_EQ(runtime::set_pinned(ShellPinTarget::nyapp("  a  "), true), PinMutation::Changed);
    EXPECT_EQ(runtime::set_pinned(ShellPinTarget::nyapp("a"), true), PinMutation::Unchanged);
    EXPECT_EQ(m_host->applied_pins.size(), 1u);
    EXPECT_EQ(*m_store.read_pins(), pins_of({ "a" }));
    // Unpinning takes the key as given. " a " matches no pin, so nothing changes and "a" stays
    // pinned.
    EXPECT_EQ(runtime::set_pinned(ShellPinTarget::nyapp(" a "), false), PinMutation::Unchanged);
    EXPECT_EQ(runtime::is_pinned(ShellPinTarget::nyapp("a")), true);

    // Seven bookmarks join "a" to make eight, the limit, so the next new target is refused.
    for (int i = 1; i < 8; ++i)
        ASSERT_EQ(runtime::set_pinned(ShellPinTarget::bookmark(std::to_string(i)), true), PinMutation::Changed);
    auto ninth = runtime::set_pinned(ShellPinTarget::bookmark("9"), true);
    ASSERT_FALSE(ninth);
    EXPECT_EQ(ninth.error().to_string(), "shell Pin limit reached (8)");
    // The limit applies to new targets only; asking again for an existing pin is still just
    // unchanged.
    EXPECT_EQ(runtime::set_pinned(ShellPinTarget::bookmark("1"), true), PinMutation::Unchanged);
    EXPECT_EQ(runtime::set_pinned(ShellPinTarget::nyapp("a"), false), PinMutation::Changed);
    EXPECT_EQ(m_store.read_pins()->items.size(), 7u);
}

// The new pins are refused by the host, and the manager then has to put the old list back in three
// places: its snapshot, the file and the host.
TEST_F(ShellRuntimeTest, AHostRefusalRestoresThePreviousPinsOnDiskAndInMemory)
{
    ASSERT_TRUE(runtime::set_pinned(ShellPinTarget::nyapp("a"), true));
    m_host->refuse_pins = true;
    auto refused = runtime::set_pinned(ShellPinTarget::nyapp("b"), true);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "shell host operation failed: refused");
    EXPECT_EQ(m_manager->snapshot().pins, pins_of({ "a" }));
    EXPECT_EQ(*m_store.read_pins(), pins_of({ "a" }));
    // The last call the host saw carries the old list, which shows that it was told about the
    // rollback as well.
    EXPECT_EQ(m_host->applied_pins.back(), pins_of({ "a" }).items);
}

TEST_F(ShellRuntimeTest, CommitsAreCompareAndSet)
{
    ASSERT_TRUE(runtime::set_pinned(ShellPinTarget::nyapp("a"), true));
    ASSERT_TRUE(runtime::set_pinned(ShellPinTarget::nyapp("b"), true));
    // The second argument is the list the caller believes is current. It is empty here while "a"
    // and "b" are pinned, so the commit is refused.
    auto stale = m_manager->commit_pins(pins_of({ "b", "a" }), {});
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().to_string(), "shell Pins changed concurrently");
    EXPECT_EQ(runtime::reorder_pins(pins_of({ "b", "a" }).items), PinMutation::Changed);
    EXPECT_EQ(*m_store.read_pins(), pins_of({ "b", "a" }));
    // A reorder may not drop pins: "a" is missing from this list, so it is rejected.
    auto partial = runtime::reorder_pins(pins_of({ "b" }).items);
    EXPECT_EQ(partial.error().to_string(), "invalid shell state: reorder requires every current Pin exactly once");

    // Each commit names the generation it expects and brings the next, taking the manager from 0
    // to 5. The commit after the loop still expects 4 and must leave 5 in place.
    for (std::uint64_t g = 0; g < 5; ++g)
        ASSERT_TRUE(m_manager->commit_sidebar_actions(g, { {}, g + 1, true }));
    auto conflict = m_manager->commit_sidebar_actions(4, { {}, 5, true });
    ASSERT_FALSE(conflict);
    EXPECT_EQ(conflict.error().to_string(), "shell state changed concurrently (expected generation 4, found 5)");
    EXPECT_EQ(m_manager->snapshot().sidebar_actions.generation, 5u);
}

TEST_F(ShellRuntimeTest, ActivationFollowsTheCurrentGeneration)
{
    std::vector<ShellSidebarAction> actions {
        { "go", "Go", "go.png", std::nullopt, SidebarPlacement::Footer, false },
        { "off", "Off", "off.png", std::nullopt, SidebarPlacement::Footer, true },
    };
    // Goes from generation 0 straight to 3: the new number need not be the next one.
    ASSERT_TRUE(m_manager->commit_sidebar_actions(0, { actions, 3, true }));
    // An old generation is accepted as long as the id still exists. The host receives the trimmed
    // id with the current generation, 3, and not the 1 that was passed in.
    EXPECT_TRUE(runtime::activate(1, " go "));
    EXPECT_EQ(m_host->activations, std::vector<std::string> { "go:3" });
    // For an id that is gone, the generation picks the error: an old one is reported as stale, the
    // current one as not found.
    EXPECT_EQ(runtime::activate(1, "gone").error().to_string(),
        "stale shell sidebar action generation 1; current generation is 3");
    EXPECT_EQ(runtime::activate(3, "gone").error().to_string(), "shell sidebar action 'gone' was not found");
    EXPECT_EQ(runtime::activate(3, "off").error().to_string(), "shell sidebar action 'off' is disabled");
    auto applied = runtime::apply_current_sidebar_actions();
    ASSERT_TRUE(applied);
    // Both actions are applied, so a disabled one is still sent to the host and is only barred
    // from activation.
    EXPECT_EQ(m_host->applied_actions.size(), 2u);
    EXPECT_EQ(m_host->applied_actions[0].icon_path, "/icons/go.png");
}

TEST_F(ShellRuntimeTest, WindowReportsWriteOnlyChanges)
{
    ASSERT_TRUE(runtime::set_window_frame({ 10, 20, 800, 600, false }));
    auto first = fs::last_write_time(m_dir.path() / "shell-window-v1.json");
    // Deleting the file is the probe: reporting the same frame again must not bring it back, which
    // shows that nothing was written.
    fs::remove(m_dir.path() / "shell-window-v1.json");
    ASSERT_TRUE(runtime::set_window_frame({ 10, 20, 800, 600, false }));
    EXPECT_FALSE(fs::exists(m_dir.path() / "shell-window-v1.json")) << first.time_since_epoch().count();
    // A height of 0 is refused outright and the previous frame stays.
    EXPECT_FALSE(runtime::set_window_frame({ 10, 20, 800, 0, false }));
    EXPECT_EQ(runtime::window_frame(), (WindowFrame { 10, 20, 800, 600, false }));
    // A bad width does not fail the call: -1 becomes 148 while the collapsed flag is kept, both in
    // memory and on disk.
    ASSERT_TRUE(runtime::set_sidebar_chrome(false, -1));
    EXPECT_EQ(runtime::sidebar_chrome(), (SidebarChrome { false, 148.0 }));
    EXPECT_EQ(m_store.load_window_state().sidebar, (SidebarChrome { false, 148.0 }));
}

// Covers the checks on a whole set of actions first, then updates to a single action.
TEST(SidebarActions, ValidationTable)
{
    auto footer = [](std::string id, std::string icon, std::optional<std::string> value = std::nullopt) {
        return ShellSidebarAction { std::move(id), "Label", std::move(icon), std::move(value), SidebarPlacement::Footer, false };
    };
    auto header = [](std::string id, std::optional<std::string> value = std::nullopt) {
        return ShellSidebarAction { std::move(id), "Label", "i.png", std::move(value), SidebarPlacement::Header, false };
    };
    struct Case {
        char const* name;
        std::vector<ShellSidebarAction> actions;
        char const* error; // nullptr: accepted
    };
    // The first row has both a blank id and a blank label, which fixes the order of those checks.
    // Ids are compared after trimming but with case, so "a" and " a " collide while "a" and "A" do
    // not. A value of spaces counts as no value, which is why a header may carry it.
    for (auto const& c : std::vector<Case> {
             { "blank id before blank label", { { "  ", " ", "i", {}, SidebarPlacement::Footer, false } },
                 "shell sidebar action id must not be empty" },
             { "blank label", { { "a", " ", "i", {}, SidebarPlacement::Footer, false } },
                 "shell sidebar action field 'label' must not be empty" },
             { "padded duplicate", { footer("a", "1"), footer(" a ", "2") }, "duplicate shell sidebar action id 'a'" },
             { "case differs", { footer("a", "1"), footer("A", "2") }, nullptr },
             { "three headers", { header("a"), header("b"), header("c") },
                 "shell sidebar action header accepts at most 2 items" },
             { "blank header value", { header("a", "  ") }, nullptr },
             { "header value", { header("a", "v") },
                 R"("value" is footer-only; move action "a" to placement: "footer")" },
             { "three values", { footer("a", "1", "x"), footer("b", "2", "y"), footer("c", "3", "z") },
                 "at most 2 footer actions may carry a value; got 3 (a, b, c)" },
         }) {
        SCOPED_TRACE(c.name);
        auto result = validate_generation(c.actions);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().to_string(), c.error);
        } else {
            EXPECT_TRUE(result);
        }
    }

    std::vector<ShellSidebarAction> current { footer("a", "1", "v") };
    // The update's value has two levels of optional: set but empty means clear the value, while
    // unset means leave it alone. With every field unset, as in the next update, the request is
    // refused as empty.
    auto cleared = apply_update(current, "a", { .value = std::optional<std::string> {} });
    ASSERT_TRUE(cleared);
    EXPECT_FALSE((*cleared)[0].value);
    EXPECT_EQ(apply_update(current, "a", {}).error().to_string(), "shell sidebar action update for 'a' is empty");
    EXPECT_EQ(apply_update(current, "b", { .disabled = true }).error().to_string(), "shell sidebar action 'b' was not found");
    EXPECT_EQ(apply_update(current, "a", { .label = " " }).error().to_string(),
        "shell sidebar action field 'label' must not be empty");
}

}
}
