/*
 * Connects the terminal UI to the session backend and turns the backend's raw frame records into
 * frames the UI owns. core_terminal_runtime fills a table of functions, and poll_frame calls the
 * frame entry of whichever table it is given, then passes the record to frame_from_record for
 * copying. After that, cell and cell_text read from the copy with bounds checks, so odd offsets or
 * malformed text from the backend show up as missing or replaced content.
 */
#include <velmora/ui/terminal/runtime.h>

#include <cstring>

namespace velmora::ui::terminal {

TerminalRuntime core_terminal_runtime()
{
    TerminalRuntime runtime;
    runtime.session_create = bridge::terminal_session_create;
    runtime.session_write = bridge::terminal_session_write;
    runtime.session_resize_pixels = bridge::terminal_session_resize_pixels;
    runtime.session_frame = bridge::terminal_session_frame;
    // The wrapper fixes the backend's second argument at 0, as this entry takes just the session.
    runtime.session_image_snapshot = [](std::uint64_t session) { return bridge::terminal_session_image_snapshot(session, 0); };
    runtime.session_title_state = bridge::terminal_session_title_state;
    runtime.config_generation = bridge::terminal_config_generation;
    runtime.session_search = bridge::terminal_session_search;
    runtime.session_scroll = bridge::terminal_session_scroll;
    runtime.session_scroll_to_line = [](std::uint64_t session, std::int64_t line) {
        (void)bridge::terminal_session_scroll_to_line(session, line);
    };
    runtime.session_current_directory = bridge::terminal_session_current_directory;
    runtime.session_close = bridge::terminal_session_close;
    // Asked once, when the table is built; a runtime already made does not notice a later change.
    runtime.backend_available = bridge::get_terminal_backend_status().available;
    // Being static, the one flag is shared by all runtimes made here, so what one of them records
    // the others see.
    static auto const unavailable_logged = std::make_shared<std::atomic<bool>>(false);
    runtime.unavailable_logged = unavailable_logged;
    return runtime;
}

CursorStyle cursor_style_of(std::uint8_t code)
{
    switch (code) {
    case 0:
        return CursorStyle::block;
    case 1:
        return CursorStyle::bar;
    case 2:
        return CursorStyle::underline;
    // An unknown code is drawn as a hollow block instead of being refused.
    default:
        return CursorStyle::block_hollow;
    }
}

std::string_view cursor_style_name(CursorStyle style)
{
    switch (style) {
    case CursorStyle::block:
        return "block";
    case CursorStyle::bar:
        return "bar";
    case CursorStyle::underline:
        return "underline";
    case CursorStyle::block_hollow:
        break;
    }
    return "block-hollow";
}

// Cells are stored row by row: with 80 columns, row 2 and column 5 is index 165.
std::optional<TerminalFrameCell> TerminalGpuFrame::cell(std::int64_t row, std::int64_t col) const
{
    if (row < 0 || col < 0 || row >= rows || col >= cols)
        return std::nullopt;
    auto const index = static_cast<std::uint64_t>(row * cols + col);
    // The cell count comes from the record separately from rows and cols, so a position inside the
    // grid may still have no cell.
    if (index >= cells.size())
        return std::nullopt;
    return cells[index];
}

namespace {

// Appends one decoded code point's bytes, or U+FFFD for a malformed sequence; returns the
// number of input bytes used. The terminal keeps this decoder of its own beside base's repair: a
// cell is drawn as one character, so a malformed sequence the backend put in a cell shows as one
// U+FFFD, where the web's repair would show one for each of its bytes.
std::size_t append_utf8(std::string& out, std::uint8_t const* bytes, std::size_t size)
{
    // A malformed sequence counts once, however many of its bytes came.
    auto replace = [&](std::size_t used) {
        out += "\xEF\xBF\xBD";
        return used;
    };
    std::uint8_t const lead = bytes[0];
    // Length 0 marks a byte that cannot start a character: a stray continuation byte, or 0xF8 and
    // above.
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    if (length == 0)
        return replace(1);
    std::uint32_t code = length == 1 ? lead : length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    for (std::size_t i = 1; i < length; ++i) {
        // Only the bytes before the bad one are used up, so that one gets its own chance to start
        // a character. E2 82 41 gives one U+FFFD for the first two bytes and then "A".
        if (i >= size || (bytes[i] & 0xC0) != 0x80)
            return replace(i);
        code = (code << 6) | (bytes[i] & 0x3F);
    }
    // Indexed by length: the smallest code that needs that many bytes. C0 80 decodes to 0, below
    // 0x80, and is replaced as an overlong form.
    static constexpr std::uint32_t smallest[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (code < smallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return replace(length);
    out.append(reinterpret_cast<char const*>(bytes), length);
    return length;
}

// Tests bit 0 alone, so 3 reads as set and 2 as clear.
bool flag(std::uint8_t const* raw, std::size_t offset) { return (raw[offset] & 1) != 0; }

}

std::string TerminalGpuFrame::cell_text(TerminalFrameCell const& cell) const
{
    std::string out;
    std::size_t const start = cell.textOffset;
    std::size_t const length = cell.textLen;
    // The length is compared with what remains after start, since start + length could wrap for
    // large values. A range outside the text gives an empty string.
    if (length == 0 || start > text.size() || length > text.size() - start)
        return out;
    // append_utf8 uses at least one byte each time, so the loop ends. It is given only the rest of
    // this cell's bytes, so a cut-off character cannot draw on the next cell's text.
    for (std::size_t at = start; at < start + length;)
        at += append_utf8(out, text.data() + at, start + length - at);
    return out;
}

// Gives nothing when the record is marked unchanged or has no cells, so a caller should keep the
// frame it has. Otherwise cells and text are copied, and the frame holds no pointer into the
// record's memory.
std::optional<TerminalGpuFrame> frame_from_record(TerminalFrameHandle const& record)
{
    // Flags are read from their bytes: a runtime may set bits other than bit 0.
    std::uint8_t raw[sizeof(TerminalFrameHandle)];
    std::memcpy(raw, &record, sizeof raw);
    if (!flag(raw, offsetof(TerminalFrameHandle, changed)) || record.cells == 0 || record.cells_len == 0)
        return std::nullopt;
    TerminalGpuFrame frame;
    frame.cols = record.cols;
    frame.rows = record.rows;
    frame.generation = record.generation;
    frame.imageGeneration = record.image_generation;
    frame.cells.resize(record.cells_len);
    // cells_len counts cells, not bytes, hence the multiplication; the resize above must come
    // first to make room.
    std::memcpy(frame.cells.data(), reinterpret_cast<void const*>(record.cells), record.cells_len * sizeof(TerminalFrameCell));
    // Without text the frame is still valid, and cell_text then returns an empty string for its
    // cells.
    if (record.text != 0 && record.text_len != 0) {
        auto const* text = reinterpret_cast<std::uint8_t const*>(record.text);
        frame.text.assign(text, text + record.text_len);
    }
    frame.defaultForeground = record.default_fg;
    frame.defaultBackground = record.default_bg;
    frame.cursorCol = record.cursor_col;
    frame.cursorRow = record.cursor_row;
    frame.cursorVisible = flag(raw, offsetof(TerminalFrameHandle, cursor_visible));
    frame.cursorStyle = record.cursor_style;
    frame.applicationCursor = flag(raw, offsetof(TerminalFrameHandle, application_cursor));
    frame.bracketedPaste = flag(raw, offsetof(TerminalFrameHandle, bracketed_paste));
    frame.alternateScreen = flag(raw, offsetof(TerminalFrameHandle, alternate_screen));
    frame.scrollbarTotal = record.scrollbar_total;
    frame.scrollbarOffset = record.scrollbar_offset;
    frame.scrollbarLen = record.scrollbar_len;
    frame.exited = flag(raw, offsetof(TerminalFrameHandle, exited));
    return frame;
}

std::optional<TerminalGpuFrame> poll_frame(TerminalRuntime const& runtime, std::uint64_t session, std::uint64_t since)
{
    return frame_from_record(runtime.session_frame(session, since));
}

}
