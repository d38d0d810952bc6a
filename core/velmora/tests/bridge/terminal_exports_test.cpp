// The terminal exports of a core without terminal emulation: fixed answers that the front end
// reads as "no runtime", whatever it passes.

#include <velmora/bridge/terminal_exports.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::bridge;

TEST(TerminalExports, TheBackendStatusSaysTheRuntimeIsDisabled)
{
    auto const status = get_terminal_backend_status_json();
    EXPECT_EQ(status, R"({"backend":"alacritty","available":false,"status":"terminal runtime disabled"})");
    EXPECT_EQ(status.size(), 78u);
    auto const snapshot = terminal_session_snapshot(7);
    EXPECT_EQ(snapshot.size(), 229u);
    EXPECT_EQ(snapshot,
        R"({"cols":0,"rows":0,"lines":[],"cells":[],"cursor_row":0,"cursor_col":0,"cursor_visible":false,)"
        R"("application_cursor":false,"bracketed_paste":false,"alternate_screen":false,"scrollbar":null,"title":null,)"
        R"("generation":0,"exited":true})");
}

TEST(TerminalExports, NoSessionIsEverCreatedAndEverySessionHasExited)
{
    struct Size {
        std::uint16_t cols, rows;
        char const* directory;
    };
    for (auto const& size : { Size { 80, 24, "" }, Size { 0, 0, "/tmp" }, Size { 65535, 65535, "/nonexistent" } })
        EXPECT_EQ(terminal_session_create(size.cols, size.rows, size.directory), 0u);
    for (std::uint64_t session : { 0ull, 1ull, ~0ull }) {
        EXPECT_TRUE(terminal_session_exited(session));
        for (std::uint64_t since : { 0ull, 5ull }) {
            TerminalFrameHandle expected;
            expected.exited = true;
            auto const frame = terminal_session_frame(session, since);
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
        EXPECT_EQ(terminal_session_search(session, "x", true, false), "{}");
        EXPECT_EQ(terminal_session_image_snapshot(session, 1), "{}");
        EXPECT_EQ(terminal_session_title_state(session), "{}");
        EXPECT_EQ(terminal_session_read(session), "");
        EXPECT_EQ(terminal_session_current_directory(session), "");
        terminal_session_close(session);
    }
    EXPECT_EQ(terminal_config_directory(), "");
    EXPECT_EQ(terminal_surface_chrome(), "");
    EXPECT_EQ(terminal_config_generation(), 0u);
    EXPECT_EQ(terminal_visual_generation(), 0u);
    EXPECT_EQ(terminal_current_config(), "{}");
    EXPECT_EQ(terminal_load_config(true), "{}");
    EXPECT_EQ(terminal_load_config(false), "{}");
}
