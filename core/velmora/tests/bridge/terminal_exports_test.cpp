// The terminal exports of a core without terminal emulation: fixed answers that the front end
// reads as "no runtime", whatever it passes.

#include <velmora/bridge/terminal_exports.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::bridge;

TEST(TerminalExports, TheBackendStatusSaysTheRuntimeIsDisabled)
{
    // The whole struct is compared, so fields not named here must keep their defaults. The
    // backend's name is reported even though it is unavailable.
    EXPECT_EQ(get_terminal_backend_status(),
        (TerminalBackendStatus { .backend = "alacritty", .available = false, .status = "terminal runtime disabled" }));
    // An empty screen, no scrollbar and no title, of a session that has ended.
    EXPECT_EQ(terminal_session_snapshot(7), (TerminalSessionSnapshot { .exited = true }));
}

TEST(TerminalExports, NoSessionIsEverCreatedAndEverySessionHasExited)
{
    struct Size {
        std::uint16_t cols, rows;
        char const* directory;
    };
    // The sizes are an ordinary one, an empty one and the largest a uint16_t holds. Each gives 0,
    // the id that stands for no session, so neither size nor directory matters.
    for (auto const& size : { Size { 80, 24, "" }, Size { 0, 0, "/tmp" }, Size { 65535, 65535, "/nonexistent" } })
        EXPECT_EQ(terminal_session_create(size.cols, size.rows, size.directory), 0u);
    // None of these ids came from a create call. ~0ull is the largest 64-bit value, which checks
    // that the answers do not depend on the id's range.
    for (std::uint64_t session : { 0ull, 1ull, ~0ull }) {
        EXPECT_TRUE(terminal_session_exited(session));
        for (std::uint64_t since : { 0ull, 5ull }) {
            TerminalFrameHandle expected;
            expected.exited = true;
            auto const frame = terminal_session_frame(session, since);
            // Comparing raw bytes also covers members that are not checked by name below, so one
            // that is filled in unexpectedly fails here.
            EXPECT_EQ(std::memcmp(&frame, &expected, sizeof frame), 0);
            EXPECT_FALSE(frame.changed);
            EXPECT_EQ(frame.cells, 0u);
            EXPECT_EQ(frame.text_len, 0u);
            EXPECT_EQ(frame.cols, 0u);
        }
        EXPECT_FALSE(terminal_session_write(session, "ls\n"));
        EXPECT_FALSE(terminal_session_resize(session, 80, 24));
        EXPECT_FALSE(terminal_session_resize_pixels(session, 80, 24, 8, 16));
        EXPECT_FALSE(terminal_session_scroll(session, -3, 0, 0, true));
        EXPECT_FALSE(terminal_session_scroll_to_line(session, 10));
        // Structured answers are absent as nullopt, while the text reads further down give an
        // empty string. Callers have to tell these two forms of "nothing" apart.
        EXPECT_EQ(terminal_session_search(session, "x", true, false), std::nullopt);
        EXPECT_EQ(terminal_session_image_snapshot(session, 1), std::nullopt);
        EXPECT_EQ(terminal_session_title_state(session), std::nullopt);
        EXPECT_EQ(terminal_session_read(session), "");
        EXPECT_EQ(terminal_session_current_directory(session), "");
        // Closing an id that was never opened must simply return, as it has no result to report a
        // refusal with.
        terminal_session_close(session);
    }
    EXPECT_EQ(terminal_config_directory(), "");
    EXPECT_EQ(terminal_surface_chrome(), std::nullopt);
    EXPECT_EQ(terminal_config_generation(), 0u);
    EXPECT_EQ(terminal_visual_generation(), 0u);
    EXPECT_EQ(terminal_current_config(), std::nullopt);
    EXPECT_EQ(terminal_load_config(true), std::nullopt);
    EXPECT_EQ(terminal_load_config(false), std::nullopt);
}

#include <velmora/nyapp/routes/terminal_automation.h>
#include <velmora/platform/platform.h>
#include <velmora/testing/nyapp_manager_doubles.h>
#include <velmora/testing/own_process.h>

#include <chrono>

namespace {

using namespace std::chrono_literals;
namespace nyapp = velmora::nyapp;

// A command reaches the workspace with the members it acts on read for their kind; one it could
// not run is answered at once with the reason, so its caller never waits out its deadline for
// it, and the next command is taken. Results and snapshots go back as the workspace wrote them.
TEST(TerminalAutomationExports, CommandsCrossTypedAndOnesTheWorkspaceCannotRunAreAnsweredAtOnce)
{
    // The authority cannot be taken out again once installed, so sharing a process would let it
    // leak into other tests and make a second install meet the first.
    VELMORA_NEEDS_OWN_PROCESS("the terminal automation authority is installed once per process and stays");
    auto const platform = velmora::platform::Platform::create({ .market_name = "test" });
    nyapp::testing::RegisteredPlatform const registered { platform };
    auto const authority = std::make_shared<nyapp::TerminalAutomationAuthority>(platform);
    auto& registry = nyapp::terminal_automation_registry();
    ASSERT_TRUE(registry.install_authority(authority));

    struct Case {
        char const* params;
        char const* reason;
    };
    // An array and unparsable text share one reason, since neither yields an object. A null "text"
    // is a wrong type, not an absent member.
    Case const refused[] = {
        { "[1]", "params must be an object" },
        { "not json", "params must be an object" },
        { R"({"direction":1})", R"("direction" must be a string)" },
        { R"({"maximized":"yes"})", R"("maximized" must be a boolean)" },
        { R"({"text":null})", R"("text" must be a string)" },
    };
    // Receivers are kept in the order of the refused cases, so index i pairs each answer with its
    // reason.
    std::vector<velmora::base::OneShotReceiver<nyapp::TerminalCommandResult>> waiting;
    for (auto const& c : refused)
        waiting.push_back(registry.enqueue("main", "split", c.params, authority));
    // Queued behind the five bad commands, so a single take has to pass over all of them to reach
    // it.
    auto good = registry.enqueue("main", "split", R"({"direction":"down","maximized":true,"paneId":"p1"})", authority);

    auto const taken = terminal_automation_take_command("main");
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->action, "split");
    // "paneId" was sent as well but is missing from the expected params, so a member that "split"
    // does not use is dropped without refusing the command.
    EXPECT_EQ(taken->params, (TerminalCommandParams { .direction = "down", .maximized = true }));
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        SCOPED_TRACE(refused[i].params);
        // Taking the good command is what settled the bad ones, so the wait of one second is only
        // a bound that keeps a lost answer from hanging the test.
        ASSERT_EQ(waiting[i].wait_for(1s), velmora::base::OneShotStatus::Ready);
        EXPECT_EQ(waiting[i].take(),
            nyapp::TerminalCommandResult(std::unexpected(std::string("invalid terminal automation params: ") + refused[i].reason)));
    }
    EXPECT_EQ(terminal_automation_take_command("main"), std::nullopt);

    // The id from the taken command ties the result to its waiter. The JSON is parsed and written
    // again: {"tabCount": 2} arrives without its blank.
    EXPECT_TRUE(terminal_automation_complete_command(taken->id, JsonText { R"({"tabCount": 2})" }));
    ASSERT_EQ(good.wait_for(1s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(good.take(), nyapp::TerminalCommandResult(R"({"tabCount":2})"));
    // An "input" without text still crosses, because a missing member is not a type error. The
    // refusal comes from the completion instead, and its message arrives without the "invalid
    // terminal automation params" prefix.
    auto failed = registry.enqueue("main", "input", "{}", authority);
    auto const input = terminal_automation_take_command("main");
    ASSERT_TRUE(input);
    EXPECT_TRUE(terminal_automation_complete_command(input->id, std::unexpected(std::string("input requires text"))));
    ASSERT_EQ(failed.wait_for(1s), velmora::base::OneShotStatus::Ready);
    EXPECT_EQ(failed.take(), nyapp::TerminalCommandResult(std::unexpected(std::string("input requires text"))));

    // Text that does not parse is refused. The valid snapshot is stored in compact form under its
    // surface name, where the registry reads it back.
    EXPECT_FALSE(terminal_automation_publish_snapshot("main", JsonText { "{" }));
    EXPECT_TRUE(terminal_automation_publish_snapshot("main", JsonText { R"({"surfaceId": "main"})" }));
    EXPECT_EQ(registry.snapshot("main"), R"({"surfaceId":"main"})");
}

}
