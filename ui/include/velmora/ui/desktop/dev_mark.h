#pragma once

// The development-service mark: a small red chip with a short text ("DEV", "DEV 5173", or a
// port alone) in the bottom-right corner of every main window while the core reports one, so
// that nobody mistakes a development build or a development service for the real one.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace velmora::ui {

// The core's size-then-fill answer: the text's length in bytes, copied into the buffer when
// one of that size is given; below 1 for none.
using DevMarkReader = std::function<std::int32_t(std::int32_t compact, char* buffer, std::int32_t capacity)>;

// The mark's full text, asked twice (its size, then its bytes); none when there is no mark,
// when the two answers disagree on its length or when its bytes are not UTF-8. Nothing is
// kept: each call asks again.
std::optional<std::string> read_dev_mark(DevMarkReader const& core);
// The same from the running core.
std::optional<std::string> dev_mark_text();

// What decides whether a window carries the chip.
struct DevMarkWindow {
    bool has_parent = false;   // a window that belongs to another one
    bool visible = false;
    bool normal_level = true;  // not kept above or below the others
    bool is_mark = false;      // the window of a chip itself
    int width = 0;
    int height = 0;
    bool titled_or_resizable = false;
};
// Only the application's own top windows of some size do.
bool hosts_dev_mark(DevMarkWindow const& window);

// The chip's look, in points: 22 high, a 6-point white dot 8 in from its left, the text
// after 18, 8 of room after the text; 16 in from the window's bottom-right corner.
inline constexpr int DEV_MARK_HEIGHT = 22;
inline constexpr int DEV_MARK_TEXT_X = 18;
inline constexpr int DEV_MARK_TRAILING = 8;
inline constexpr int DEV_MARK_INSET = 16;
inline constexpr std::uint32_t DEV_MARK_COLOUR = 0xc62828;

}
