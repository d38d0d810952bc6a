/*
 * Stands in for a real shell: a test fills the public fields with frames and answers, takes the
 * function table and hands it to the code under test. The table's lambdas capture the runtime's
 * address, so the runtime must outlive every copy of the table. A frame poll takes the front
 * script, lays it out in the member buffers and returns a handle holding their addresses, which
 * stay good until the next scripted frame replaces them. One mutex covers the answers, the call
 * log and those buffers, since a session's worker calls in while the test reads.
 */
#pragma once

// A terminal runtime that plays recorded frames through the front end's function table: each
// frame is a grid of text with colours, attributes and a cursor, laid out in the runtime's own
// cell and text buffers, and the runtime records every call it receives.

#include <velmora/ui/terminal/runtime.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace velmora::ui::terminal::testing {

struct ScriptedCell {
    // UTF-8, at most 255 bytes, because the laid-out cell keeps the length in eight bits.
    std::string text;
    std::uint32_t fg = 0;
    std::uint32_t bg = 0;
    std::uint8_t attrs = 0;
    std::uint8_t underline = 0;
    // Grid columns covered: a wide character has 2 and is followed by a cell with 0.
    std::uint8_t columns = 1;
};

struct ScriptedFrame {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    // Row by row, so the cell at row r and column c is at r * cols + c.
    std::vector<ScriptedCell> cells;
    std::uint8_t cursor_style = 0;
    std::uint16_t cursor_col = 0, cursor_row = 0;
    std::uint64_t image_generation = 0;
    std::uint64_t scrollbar_total = 0, scrollbar_offset = 0, scrollbar_len = 0;
    bool exited = false;

    // One row per line of text; each UTF-8 character a cell, a wide one marked by the caller.
    static ScriptedFrame of_lines(std::vector<std::vector<std::string>> const& lines, std::uint16_t cols)
    {
        ScriptedFrame frame;
        frame.cols = cols;
        frame.rows = static_cast<std::uint16_t>(lines.size());
        for (auto const& line : lines) {
            // Pads a short line with empty cells and cuts a long one, so the grid stays
            // rectangular: a line of one string at 3 columns gives that string and two empty
            // cells.
            for (std::size_t c = 0; c < cols; ++c)
                frame.cells.push_back({ c < line.size() ? line[c] : std::string() });
        }
        return frame;
    }
};

class ScriptedRuntime {
public:
    // Returned by create as it stands and not advanced, so two creates get the same id. A session
    // takes 0 as a failed start.
    std::uint64_t next_session = 1;
    // Used up front to back, one for each poll that finds the queue filled; the answers below are
    // given again on every call.
    std::deque<ScriptedFrame> frames;
    std::optional<TerminalTitleState> title_state;
    std::optional<TerminalImageSnapshot> image_snapshot;
    std::optional<TerminalSearchResults> search_answer;
    std::string directory;
    std::uint64_t config_generation = 0;
    // Counted here instead of logged, so the timed polls do not disturb the order of entries in
    // the call log.
    int title_polls = 0;

    std::vector<std::string> calls;
    std::mutex mutex;

    TerminalRuntime table()
    {
        TerminalRuntime runtime;
        runtime.session_create = [this](std::uint16_t cols, std::uint16_t rows, std::string_view dir) {
            std::lock_guard lock(mutex);
            calls.push_back("create " + std::to_string(cols) + "x" + std::to_string(rows) + " " + std::string(dir));
            return next_session;
        };
        runtime.session_write = [this](std::uint64_t id, std::string_view input) {
            std::lock_guard lock(mutex);
            calls.push_back("write " + std::to_string(id) + " " + std::string(input));
            return true;
        };
        runtime.session_resize_pixels = [this](std::uint64_t, std::uint16_t cols, std::uint16_t rows, std::uint16_t w, std::uint16_t h) {
            std::lock_guard lock(mutex);
            calls.push_back("resize " + std::to_string(cols) + "x" + std::to_string(rows) + " " + std::to_string(w) + "x" + std::to_string(h));
            return true;
        };
        // Takes no lock here because frame() takes it, and std::mutex must not be locked twice by
        // one thread.
        runtime.session_frame = [this](std::uint64_t, std::uint64_t since) { return frame(since); };
        runtime.session_image_snapshot = [this](std::uint64_t) {
            std::lock_guard lock(mutex);
            calls.push_back("image snapshot");
            return image_snapshot;
        };
        runtime.session_title_state = [this](std::uint64_t) {
            std::lock_guard lock(mutex);
            ++title_polls;
            return title_state;
        };
        runtime.config_generation = [this] {
            std::lock_guard lock(mutex);
            return config_generation;
        };
        runtime.session_search = [this](std::uint64_t, std::string_view query, bool, bool) {
            std::lock_guard lock(mutex);
            calls.push_back("search " + std::string(query));
            return search_answer;
        };
        // Logs a scroll of zero rows too, which lets a test prove that the session did not pass
        // one on.
        runtime.session_scroll = [this](std::uint64_t, std::int32_t rows, std::uint16_t, std::uint16_t, bool) {
            std::lock_guard lock(mutex);
            calls.push_back("scroll " + std::to_string(rows));
            return true;
        };
        runtime.session_scroll_to_line = [this](std::uint64_t, std::int64_t line) {
            std::lock_guard lock(mutex);
            calls.push_back("scroll to " + std::to_string(line));
        };
        runtime.session_current_directory = [this](std::uint64_t) {
            std::lock_guard lock(mutex);
            return directory;
        };
        // Records the close and nothing more: frames still queued would be handed out afterwards
        // as before.
        runtime.session_close = [this](std::uint64_t id) {
            std::lock_guard lock(mutex);
            calls.push_back("close " + std::to_string(id));
        };
        return runtime;
    }

    int title_polls_seen()
    {
        std::lock_guard lock(mutex);
        return title_polls;
    }

    std::vector<std::string> calls_seen()
    {
        // The copy is made under the lock, so the caller can walk it while the worker goes on
        // adding calls.
        std::lock_guard lock(mutex);
        return calls;
    }

    // Lays a frame out as the runtime would: cells pointing into one text buffer.
    static void lay_out(ScriptedFrame const& script, std::vector<TerminalFrameCell>& cells, std::string& text)
    {
        cells.clear();
        text.clear();
        for (auto const& cell : script.cells) {
            TerminalFrameCell laid;
            laid.fg = cell.fg;
            laid.bg = cell.bg;
            // Must be read before the cell's own text is appended. Texts of 1, 0 and 3 bytes get
            // the offsets 0, 1 and 1.
            laid.textOffset = static_cast<std::uint32_t>(text.size());
            laid.textLen = static_cast<std::uint8_t>(cell.text.size());
            laid.attrs = cell.attrs;
            laid.underline = cell.underline;
            laid.columns = cell.columns;
            text += cell.text;
            cells.push_back(laid);
        }
    }

private:
    TerminalFrameHandle frame(std::uint64_t since)
    {
        std::lock_guard lock(mutex);
        TerminalFrameHandle handle;
        if (frames.empty()) {
            // With nothing queued the caller's generation goes back to it unchanged, and the last
            // frame's exit state is repeated. This path logs nothing, so idle polls leave no
            // entries.
            handle.generation = since;
            handle.exited = m_exited;
            return handle;
        }
        auto script = std::move(frames.front());
        frames.pop_front();
        lay_out(script, m_cells, m_text);
        // Counts from 1, so a first poll since 0 sees a newer generation.
        ++m_generation;
        m_exited = script.exited;
        handle.changed = true;
        handle.generation = m_generation;
        handle.image_generation = script.image_generation;
        handle.cols = script.cols;
        handle.rows = script.rows;
        // The addresses are taken once the layout is complete, because growing either buffer may
        // move its storage.
        handle.cells = reinterpret_cast<std::uintptr_t>(m_cells.data());
        handle.cells_len = m_cells.size();
        handle.text = reinterpret_cast<std::uintptr_t>(m_text.data());
        handle.text_len = m_text.size();
        handle.default_fg = 0xd0d0d0ff;
        handle.default_bg = 0x101010ff;
        handle.cursor_col = script.cursor_col;
        handle.cursor_row = script.cursor_row;
        handle.cursor_visible = true;
        handle.cursor_style = script.cursor_style;
        handle.scrollbar_total = script.scrollbar_total;
        handle.scrollbar_offset = script.scrollbar_offset;
        handle.scrollbar_len = script.scrollbar_len;
        handle.exited = script.exited;
        calls.push_back("frame since " + std::to_string(since));
        return handle;
    }

    // Owns the memory the latest handle points into; a reader must copy what it needs before the
    // next scripted frame.
    std::vector<TerminalFrameCell> m_cells;
    std::string m_text;
    std::uint64_t m_generation = 0;
    bool m_exited = false;
};

}
