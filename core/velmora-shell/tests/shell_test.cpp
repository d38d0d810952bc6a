/*
 * Checks how pins are restored and written as JSON, how errors read, how the store loads files and
 * when the runtime has a manager. The store tests put files in place by hand and load them. Pins
 * that cannot be used are moved aside as a whole, while a window state that decodes is repaired
 * field by field.
 */
#include <velmora/shell/runtime.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/testing/own_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace velmora::shell {
namespace {

namespace fs = std::filesystem;

// Takes full targets so that kinds can be mixed, and a version so that an unsupported one can be
// built.
PinCollection pins_of(std::vector<ShellPinTarget> targets, std::uint32_t version = 1)
{
    PinCollection pins { {}, version };
    for (auto& target : targets)
        pins.items.push_back({ std::move(target) });
    return pins;
}

TEST(PinCollection, RestoreTrimsKeysAndRefusesBrokenCollections)
{
    // The two targets share a key but differ in kind, so after trimming they are still not
    // duplicates.
    auto restored = PinCollection::restore(
        pins_of({ ShellPinTarget::nyapp("  app.one "), ShellPinTarget::bookmark("app.one") }));
    ASSERT_TRUE(restored);
    EXPECT_EQ(*restored, pins_of({ ShellPinTarget::nyapp("app.one"), ShellPinTarget::bookmark("app.one") }));

    std::vector<ShellPinTarget> nine;
    for (int i = 0; i < 9; ++i)
        nine.push_back(ShellPinTarget::nyapp("app." + std::to_string(i)));
    // Drops the last of the nine to test the limit from below: eight are accepted, and the full
    // list is refused in the table.
    auto eight = std::vector(nine.begin(), nine.end() - 1);
    EXPECT_TRUE(PinCollection::restore(pins_of(eight)));

    struct Case {
        char const* name;
        PinCollection pins;
        std::string message;
    };
    // The duplicate row differs only in padding, so it is caught only if keys are trimmed before
    // they are compared. The version row has no items, which leaves the version as the one thing
    // to refuse.
    for (auto const& c : {
             Case { "nine", pins_of(nine), "shell Pin limit reached (8)" },
             Case { "blank", pins_of({ ShellPinTarget::nyapp("   ") }), "invalid shell state: shell Pin target must not be empty" },
             Case { "padded duplicate", pins_of({ ShellPinTarget::nyapp("a"), ShellPinTarget::nyapp(" a ") }),
                 "invalid shell state: shell Pin store contains duplicate targets" },
             Case { "version", pins_of({}, 2), "unsupported shell state version 2" },
         }) {
        SCOPED_TRACE(c.name);
        auto refused = PinCollection::restore(c.pins);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), c.message);
    }
}

TEST(PinCollection, JsonReadsObjectsOrArraysAndWritesKindFirst)
{
    // An item may be an object, with its keys in any order and unknown ones ignored, or an array
    // in the order kind, key. Writing gives objects with the kind first, whichever form was read.
    auto read = json::parse_as<PinCollection>(
        R"({"items": [{"key": "b1", "kind": "bookmark", "extra": 1}, ["nyapp", "app.two"]], "version": 1})");
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, pins_of({ ShellPinTarget::bookmark("b1"), ShellPinTarget::nyapp("app.two") }));
    EXPECT_EQ(json::write_compact(to_json(*read)),
        R"({"version":1,"items":[{"kind":"bookmark","key":"b1"},{"kind":"nyapp","key":"app.two"}]})");

    // An unknown kind, a missing key and a negative version each make the whole collection fail to
    // parse.
    EXPECT_FALSE(json::parse_as<PinCollection>(R"({"version": 1, "items": [{"kind": "folder", "key": "x"}]})"));
    EXPECT_FALSE(json::parse_as<PinCollection>(R"({"version": 1, "items": [{"kind": "nyapp"}]})"));
    EXPECT_FALSE(json::parse_as<PinCollection>(R"({"version": -1, "items": []})"));
}

TEST(ShellError, MessagesCarryTheirPayloads)
{
    EXPECT_EQ(ShellError::value_outside_footer("go").to_string(),
        R"("value" is footer-only; move action "go" to placement: "footer")");
    // The arguments are the limit, the number found and the ids already joined into one string.
    EXPECT_EQ(ShellError::footer_value_limit(2, 3, "a, b, c").to_string(),
        "at most 2 footer actions may carry a value; got 3 (a, b, c)");
    EXPECT_EQ(ShellError::host_operation("Platform error: x").to_string(), "shell host operation failed: Platform error: x");
}

class ShellStoreTest : public ::testing::Test {
protected:
    void write(std::string_view name, std::string_view text)
    {
        // A failed assertion here returns from this helper only; the test itself carries on.
        ASSERT_TRUE(base::write_file_atomically(m_dir.path() / name, text));
    }
    testing::TempDir m_dir;
    ShellStore m_store { m_dir.path() };
};

TEST_F(ShellStoreTest, NoFilesGiveTheDefaultsAndCreateNothing)
{
    EXPECT_EQ(m_store.load_pins(), PinCollection {});
    auto window = m_store.load_window_state();
    EXPECT_TRUE(window.sidebar.expanded);
    EXPECT_EQ(window.sidebar.expanded_width, 148.0);
    EXPECT_FALSE(window.window);
    // Loading must not write the defaults back: the directory is still empty afterwards.
    EXPECT_TRUE(fs::is_empty(m_dir.path()));
}

TEST_F(ShellStoreTest, UnreadablePinsAreQuarantinedUnderTheFirstFreeName)
{
    // The first quarantine name is already taken, so the bad file goes to ".invalid.1" and the
    // next one to ".invalid.2", and the older content is not overwritten.
    write("shell-pins-v1.json.invalid", "older");
    write("shell-pins-v1.json", "not json");
    EXPECT_EQ(m_store.load_pins(), PinCollection {});
    EXPECT_FALSE(fs::exists(m_dir.path() / "shell-pins-v1.json"));
    EXPECT_EQ(*base::read_file(m_dir.path() / "shell-pins-v1.json.invalid"), "older");
    EXPECT_EQ(*base::read_file(m_dir.path() / "shell-pins-v1.json.invalid.1"), "not json");

    // A collection that decodes but cannot be restored goes the same way, as a whole.
    write("shell-pins-v1.json", R"({"version": 2, "items": []})");
    EXPECT_EQ(m_store.load_pins(), PinCollection {});
    EXPECT_TRUE(fs::exists(m_dir.path() / "shell-pins-v1.json.invalid.2"));
}

TEST_F(ShellStoreTest, WindowStateIsRepairedRatherThanRejected)
{
    // Both widths are 0, which decodes but is out of range. The sidebar keeps its flag and gets
    // the default width, the frame is dropped, and the file stays where it is.
    write("shell-window-v1.json",
        R"({"sidebar": {"expanded": false, "expandedWidth": 0}, "window": {"x": -5, "y": 0, "width": 0, "height": 10}})");
    auto repaired = m_store.load_window_state();
    EXPECT_FALSE(repaired.sidebar.expanded);
    EXPECT_EQ(repaired.sidebar.expanded_width, 148.0);
    EXPECT_FALSE(repaired.window);
    EXPECT_TRUE(fs::exists(m_dir.path() / "shell-window-v1.json"));

    // The frame is given as an array in the order x, y, width, height; without a fifth element it
    // is not maximized.
    write("shell-window-v1.json", R"({"sidebar": {"expanded": true, "expandedWidth": 200.5}, "window": [1, 2, 300, 400]})");
    auto kept = m_store.load_window_state();
    EXPECT_EQ(kept.sidebar.expanded_width, 200.5);
    ASSERT_TRUE(kept.window);
    EXPECT_EQ(*kept.window, (WindowFrame { 1, 2, 300, 400, false }));

    // The required "sidebar" is missing, so decoding itself fails. There is nothing to repair, and
    // the file is moved aside.
    write("shell-window-v1.json", R"({"window": null})");
    EXPECT_EQ(m_store.load_window_state(), ShellWindowState {});
    EXPECT_TRUE(fs::exists(m_dir.path() / "shell-window-v1.json.invalid"));
}

// Reading treats the directory as an absent file and returns the defaults without an error.
TEST_F(ShellStoreTest, ADirectoryInPlaceOfTheFileCountsAsNoFile)
{
    fs::create_directory(m_dir.path() / "shell-pins-v1.json");
    auto pins = m_store.read_pins();
    ASSERT_TRUE(pins);
    EXPECT_EQ(*pins, PinCollection {});
}

TEST(ShellRuntime, ManagerIsReachableOnlyOnceAShellIsActive)
{
    // The slot is shared by the whole process, so a shell installed by another test would make the
    // first check fail.
    VELMORA_NEEDS_OWN_PROCESS("the active shell, once installed, stays for the process; this test checks the slot from empty");
    auto before = runtime::manager();
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().to_string(), "shell runtime is not initialized");

    // The directory need not exist and the host may be null here, because the test only asks for
    // the manager and never saves or applies anything.
    auto manager = make_shell_manager(ShellStore("/nonexistent"), {}, {});
    runtime::install_active_shell({ manager, nullptr });
    auto after = runtime::manager();
    ASSERT_TRUE(after);
    // Compares pointers: the runtime must hand out the very manager that was installed.
    EXPECT_EQ(after->get(), manager.get());
}

}
}
