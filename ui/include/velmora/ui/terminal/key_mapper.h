#pragma once

// What a key press sends to the terminal: the escape sequences of the editing and function keys
// by GDK key value (the X key symbols), control characters for Control with a letter or one of
// a few punctuation keys, and otherwise the text the key types.

#include <cstdint>
#include <optional>
#include <string>

namespace velmora::ui::terminal {

struct KeyPress {
    std::uint32_t keyval = 0;
    bool shift = false;
    bool control = false;
    bool alt = false;
    // The text the key types with its modifiers, and without them.
    std::string text;
    std::string unmodified_text;
};

std::optional<std::string> escape_sequence(std::uint32_t keyval, bool shift, bool application_cursor);
std::optional<std::string> control_sequence(char32_t character);
std::optional<std::string> key_input(KeyPress const& key, bool application_cursor);

// The editing shortcuts that the canvas keeps for itself: Control+Shift with F, V or C.
enum class EditingShortcut { find, paste, copy };
std::optional<EditingShortcut> editing_shortcut(KeyPress const& key);

// The keys that take the focus out of the terminal instead of typing: Control with Tab or
// Shift+Tab, as in the toolkit's other widgets that type Tab themselves, and F10, the key of the
// window's menu. Tab and Shift+Tab alone stay the shell's.
bool leaves_terminal(KeyPress const& key);

// Pasted text, wrapped in the bracketed-paste marks only when the program asked for them on the
// alternate screen.
std::string paste_text(std::string const& text, bool bracketed_paste, bool alternate_screen);

}
