#pragma once

// The terminal runtime as the front end sees it: a table of the session functions, bound to
// the core's exports in the product and to a scripted runtime in tests, and the frames it
// hands over, copied at once out of the runtime's buffers into values the front end owns.

#include <velmora/bridge/terminal_exports.h>
#include <velmora/ui/terminal/records.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

using bridge::TerminalFrameHandle;

struct TerminalRuntime {
    std::function<std::uint64_t(std::uint16_t cols, std::uint16_t rows, std::string_view directory)> session_create;
    std::function<bool(std::uint64_t session, std::string_view input)> session_write;
    std::function<bool(std::uint64_t session, std::uint16_t cols, std::uint16_t rows, std::uint16_t cell_width,
        std::uint16_t cell_height)>
        session_resize_pixels;
    std::function<TerminalFrameHandle(std::uint64_t session, std::uint64_t since)> session_frame;
    // None while the runtime has no pictures, or no title, for the session.
    std::function<std::optional<TerminalImageSnapshot>(std::uint64_t session)> session_image_snapshot;
    std::function<std::optional<TerminalTitleState>(std::uint64_t session)> session_title_state;
    std::function<std::uint64_t()> config_generation;
    // None when the search did not complete.
    std::function<std::optional<TerminalSearchResults>(
        std::uint64_t session, std::string_view query, bool case_sensitive, bool whole_word)>
        session_search;
    std::function<bool(std::uint64_t session, std::int32_t rows, std::uint16_t col, std::uint16_t row, bool allow_input)>
        session_scroll;
    std::function<void(std::uint64_t session, std::int64_t line)> session_scroll_to_line;
    std::function<std::string(std::uint64_t session)> session_current_directory;
    std::function<void(std::uint64_t session)> session_close;
    // False when the core has no terminal backend, and every session start fails alike.
    bool backend_available = true;
    // Whether such a failed start was logged: once for every session of the backend, and the
    // core's backend is one for the process.
    std::shared_ptr<std::atomic<bool>> unavailable_logged = std::make_shared<std::atomic<bool>>(false);
};

// The table over the core's exports.
TerminalRuntime core_terminal_runtime();

// One cell as the runtime lays it out (20 bytes), copied byte for byte.
struct TerminalFrameCell {
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::uint32_t underlineColor = 0;
    std::uint32_t textOffset = 0;
    std::uint8_t textLen = 0;
    std::uint8_t attrs = 0;
    std::uint8_t underline = 0;
    std::uint8_t columns = 0;
};
static_assert(sizeof(TerminalFrameCell) == 20);

enum class CursorStyle { block, bar, underline, block_hollow };
CursorStyle cursor_style_of(std::uint8_t code);
std::string_view cursor_style_name(CursorStyle style);

// A frame the front end owns: the whole grid with its text, cursor, modes and scrollbar.
struct TerminalGpuFrame {
    std::int64_t cols = 0;
    std::int64_t rows = 0;
    std::uint64_t generation = 0;
    std::uint64_t imageGeneration = 0;
    std::vector<TerminalFrameCell> cells;
    std::vector<std::uint8_t> text;
    std::uint32_t defaultForeground = 0;
    std::uint32_t defaultBackground = 0;
    std::int64_t cursorCol = 0;
    std::int64_t cursorRow = 0;
    bool cursorVisible = false;
    std::uint8_t cursorStyle = 0;
    bool applicationCursor = false;
    bool bracketedPaste = false;
    bool alternateScreen = false;
    std::uint64_t scrollbarTotal = 0;
    std::uint64_t scrollbarOffset = 0;
    std::uint64_t scrollbarLen = 0;
    bool exited = false;

    std::optional<TerminalFrameCell> cell(std::int64_t row, std::int64_t col) const;
    // The cell's characters as UTF-8 (invalid bytes replaced); empty for an empty cell or one
    // whose range lies outside the text.
    std::string cell_text(TerminalFrameCell const& cell) const;
};

// A frame the runtime handed over, read through its raw bytes (only bit 0 of a flag counts) and
// copied; nothing when it brings nothing new.
std::optional<TerminalGpuFrame> frame_from_record(TerminalFrameHandle const& record);
std::optional<TerminalGpuFrame> poll_frame(TerminalRuntime const& runtime, std::uint64_t session, std::uint64_t since);

}
