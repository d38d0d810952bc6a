// Frames as the runtime hands them over, read and copied by the front end.

#include "scripted_runtime.h"

#include <velmora/ui/terminal/runtime.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace velmora::ui::terminal;
using velmora::ui::terminal::testing::ScriptedCell;
using velmora::ui::terminal::testing::ScriptedFrame;
using velmora::ui::terminal::testing::ScriptedRuntime;

namespace {

// Checks the way from the runtime's raw frame record to the TerminalGpuFrame the front end keeps.
// frame_from_record is run on one valid record that each case alters, with this helper planting
// flag bytes that ordinary assignment might not store. Further tests cover cell_text on its own,
// the cursor style codes, and a scripted frame that travels through the runtime's function table
// and poll_frame.
void set_byte(TerminalFrameHandle& record, std::size_t offset, std::uint8_t value)
{
    // Copying the raw byte stores 2 or 3 even in a field whose type would turn an assigned number
    // into true.
    std::memcpy(reinterpret_cast<std::uint8_t*>(&record) + offset, &value, 1);
}

}

TEST(TerminalFrame, ARecordIsReadThroughItsBytesAndCopied)
{
    // One short of the 3x2 grid. Row 1, column 1 is index 1 * 3 + 1 = 4, the last one present; row
    // 1, column 2 would be index 5 and must come back empty.
    std::vector<TerminalFrameCell> cells(5);
    std::string text = "ab";
    // The fourth and fifth values are text offset and length, so this cell reads a and the next
    // one b. The next cell's attributes, 0x13, are inverse, italic and bold together.
    cells[0] = { 0xff000000, 0, 0, 0, 1, 0, 0, 1 };
    cells[1] = { 0, 0, 0, 1, 1, 0x13, 1, 1 };
    struct Case {
        std::string name;
        // Alters an otherwise valid record just before it is read, so each case differs from the
        // first in the named fields only.
        std::function<void(TerminalFrameHandle&)> change;
        std::function<void(std::optional<TerminalGpuFrame> const&)> check;
    };
    std::vector<Case> const cases {
        { "five cells of a 3x2 grid", [](auto&) {},
            [](auto const& frame) {
                // A failed ASSERT returns from this lambda alone: the empty frame is not
                // dereferenced and the remaining cases still run.
                ASSERT_TRUE(frame);
                EXPECT_EQ(frame->cells.size(), 5u);
                EXPECT_FALSE(frame->cell(1, 2));
                EXPECT_TRUE(frame->cell(1, 1));
                EXPECT_FALSE(frame->cell(0, -1));
                EXPECT_EQ(frame->cell_text(frame->cells[0]), "a");
                EXPECT_EQ(frame->cell_text(frame->cells[1]), "b");
                // Alpha 0 keeps the default colour: the cell carries the bytes as they came.
                EXPECT_EQ(frame->cells[0].fg, 0xff000000u);
                EXPECT_EQ(frame->cells[1].attrs, 0x13);
            } },
        { "no cell buffer", [](auto& record) { record.cells = 0; }, [](auto const& frame) { EXPECT_FALSE(frame); } },
        { "no cells counted", [](auto& record) { record.cells_len = 0; }, [](auto const& frame) { EXPECT_FALSE(frame); } },
        { "not changed", [](auto& record) { set_byte(record, offsetof(TerminalFrameHandle, changed), 2); },
            [](auto const& frame) { EXPECT_FALSE(frame); } },
        { "changed with bit 0 among others", [](auto& record) { set_byte(record, offsetof(TerminalFrameHandle, changed), 3); },
            [](auto const& frame) { EXPECT_TRUE(frame); } },
        { "no text buffer", [](auto& record) { record.text = 0; },
            [](auto const& frame) {
                // text_len is still 2 here; the zero pointer alone makes the text empty, and the
                // cells survive without it.
                ASSERT_TRUE(frame);
                EXPECT_TRUE(frame->text.empty());
                EXPECT_EQ(frame->cell_text(frame->cells[0]), "");
            } },
        { "flags of 2 and 3", [](auto& record) {
              // Only bit 0 of a flag byte counts: 2 is binary 10 and reads as false, 3 is binary
              // 11 and reads as true.
              set_byte(record, offsetof(TerminalFrameHandle, cursor_visible), 2);
              set_byte(record, offsetof(TerminalFrameHandle, bracketed_paste), 3);
              set_byte(record, offsetof(TerminalFrameHandle, exited), 3);
          },
            [](auto const& frame) {
                ASSERT_TRUE(frame);
                EXPECT_FALSE(frame->cursorVisible);
                EXPECT_TRUE(frame->bracketedPaste);
                EXPECT_TRUE(frame->exited);
            } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalFrameHandle record;
        record.changed = true;
        record.cols = 3;
        record.rows = 2;
        // The record carries addresses as integers and owns nothing. cells and text are declared
        // outside the loop so that they outlive each read.
        record.cells = reinterpret_cast<std::uintptr_t>(cells.data());
        record.cells_len = cells.size();
        record.text = reinterpret_cast<std::uintptr_t>(text.data());
        record.text_len = text.size();
        c.change(record);
        c.check(frame_from_record(record));
    }
}

TEST(TerminalFrame, CellTextIsDecodedWithinTheBufferOnly)
{
    TerminalGpuFrame frame;
    // 14 bytes: the sequences start at offsets 0, 3, 6, 10 and 11. Offset 12 with length 5 would
    // end at 17, past the buffer, and gives an empty string, while 11 with length 2 stays inside
    // but cuts a character and gives the replacement character.
    std::string const bytes = "e\xCC\x81" "\xE4\xB8\xAD" "\xF0\x9F\x98\x80" "\xFF" "\xE2\x94\x80";
    frame.text.assign(bytes.begin(), bytes.end());
    struct Case {
        std::uint32_t offset;
        std::uint8_t length;
        std::string text;
    };
    std::vector<Case> const cases {
        { 0, 3, "e\xCC\x81" }, // a combining mark stays with its base
        { 3, 3, "\xE4\xB8\xAD" }, // a wide character
        { 6, 4, "\xF0\x9F\x98\x80" }, // an emoji
        { 10, 1, "\xEF\xBF\xBD" }, // a stray byte becomes the replacement character
        { 11, 3, "\xE2\x94\x80" }, // box drawing
        { 11, 2, "\xEF\xBF\xBD" }, // a cut sequence
        { 12, 5, "" }, // reaching past the end
        { 0, 0, "" },
    };
    for (auto const& c : cases) {
        TerminalFrameCell cell;
        cell.textOffset = c.offset;
        cell.textLen = c.length;
        EXPECT_EQ(frame.cell_text(cell), c.text) << c.offset << "+" << int(c.length);
    }
}

TEST(TerminalFrame, CursorStylesAboveThreeAreHollowBlocks)
{
    std::vector<std::pair<std::uint8_t, std::string_view>> const cases {
        { 0, "block" }, { 1, "bar" }, { 2, "underline" }, { 3, "block-hollow" }, { 9, "block-hollow" }
    };
    for (auto const& [code, name] : cases)
        EXPECT_EQ(cursor_style_name(cursor_style_of(code)), name) << int(code);
}

TEST(TerminalFrame, TheScriptedRuntimePlaysItsFramesThroughTheTable)
{
    ScriptedRuntime runtime;
    auto frame = ScriptedFrame::of_lines({ { "\xE4\xB8\xAD", "", "x" }, { "\xE2\x94\x8C", "\xE2\x94\x80", "\xE2\x94\x90" } }, 3);
    // The wide character takes two columns; the empty cell after it holds the second one, which
    // keeps x at column 2.
    frame.cells[0].columns = 2;
    frame.cells[2].fg = 0xff0000ff;
    frame.cursor_style = 1;
    frame.scrollbar_total = 100;
    frame.scrollbar_offset = 98;
    frame.scrollbar_len = 2;
    // The frame is copied into the queue, so its fields must be set before this.
    runtime.frames.push_back(frame);
    auto table = runtime.table();
    auto polled = poll_frame(table, 1, 0);
    ASSERT_TRUE(polled);
    EXPECT_EQ(polled->generation, 1u);
    EXPECT_EQ(polled->cell_text(*polled->cell(0, 0)), "\xE4\xB8\xAD");
    EXPECT_EQ(polled->cell(0, 0)->columns, 2);
    EXPECT_EQ(polled->cell(0, 2)->fg, 0xff0000ffu);
    EXPECT_EQ(polled->cell_text(*polled->cell(1, 1)), "\xE2\x94\x80");
    EXPECT_EQ(cursor_style_of(polled->cursorStyle), CursorStyle::bar);
    EXPECT_EQ(polled->scrollbarOffset, 98u);
    // Nothing new afterwards.
    EXPECT_FALSE(poll_frame(table, 1, polled->generation));
}
