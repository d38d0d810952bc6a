/*
 * Turns a key press into the bytes a terminal program reads from its input. key_input is where the
 * steps meet: it tries the fixed table through escape_sequence, then control codes through
 * control_sequence, then the text the key typed, and gives nothing when all three come up empty.
 * editing_shortcut and leaves_terminal classify a press without producing bytes, and key_input
 * does not consult them, so a caller has to ask them first if such a press is not to be sent. No
 * state is kept between calls; the cursor and paste modes come in as arguments.
 */
#include <velmora/ui/terminal/key_mapper.h>

#include <array>
#include <utility>

namespace velmora::ui::terminal {

namespace {

constexpr char ESC = '\x1b';

// A null application means the key sends the same bytes in both cursor modes; in the table only
// the arrows and their keypad twins fill it.
struct Sequence {
    std::uint32_t keyval;
    char const* normal;
    char const* application = nullptr;
};

// GDK key values (X key symbols); the keypad's editing keys send what the main ones send.
constexpr std::array SEQUENCES {
    Sequence { 0xff0d, "\r" }, // Return
    Sequence { 0xff8d, "\r" }, // KP_Enter
    Sequence { 0xff08, "\x7f" }, // BackSpace
    Sequence { 0xff1b, "\x1b" }, // Escape
    Sequence { 0xffbe, "\x1bOP" }, Sequence { 0xffbf, "\x1bOQ" }, Sequence { 0xffc0, "\x1bOR" }, Sequence { 0xffc1, "\x1bOS" }, // F1-F4
    Sequence { 0xffc2, "\x1b[15~" }, Sequence { 0xffc3, "\x1b[17~" }, Sequence { 0xffc4, "\x1b[18~" }, Sequence { 0xffc5, "\x1b[19~" },
    Sequence { 0xffc6, "\x1b[20~" }, Sequence { 0xffc7, "\x1b[21~" }, Sequence { 0xffc8, "\x1b[23~" }, Sequence { 0xffc9, "\x1b[24~" },
    Sequence { 0xff50, "\x1b[H" }, Sequence { 0xff95, "\x1b[H" }, // Home
    Sequence { 0xff57, "\x1b[F" }, Sequence { 0xff9c, "\x1b[F" }, // End
    Sequence { 0xff55, "\x1b[5~" }, Sequence { 0xff9a, "\x1b[5~" }, // Page_Up
    Sequence { 0xff56, "\x1b[6~" }, Sequence { 0xff9b, "\x1b[6~" }, // Page_Down
    Sequence { 0xffff, "\x1b[3~" }, Sequence { 0xff9f, "\x1b[3~" }, // Delete
    Sequence { 0xff52, "\x1b[A", "\x1bOA" }, Sequence { 0xff97, "\x1b[A", "\x1bOA" }, // Up
    Sequence { 0xff54, "\x1b[B", "\x1bOB" }, Sequence { 0xff99, "\x1b[B", "\x1bOB" }, // Down
    Sequence { 0xff53, "\x1b[C", "\x1bOC" }, Sequence { 0xff98, "\x1b[C", "\x1bOC" }, // Right
    Sequence { 0xff51, "\x1b[D", "\x1bOD" }, Sequence { 0xff96, "\x1b[D", "\x1bOD" }, // Left
};

constexpr std::uint32_t TAB = 0xff09;
constexpr std::uint32_t ISO_LEFT_TAB = 0xfe20; // what Shift+Tab arrives as

// Decodes the first UTF-8 character, or gives 0 for empty text, which control_sequence maps to
// nothing. For the bytes C3 A9 the lead leaves 3, and (3 << 6) | 0x29 gives 0xE9. The input is
// expected to be valid UTF-8.
char32_t first_scalar(std::string const& text)
{
    if (text.empty())
        return 0;
    auto const lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80)
        return lead;
    std::size_t const length = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    char32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    // The second bound keeps a sequence cut off by the end of the string from being read past it.
    for (std::size_t k = 1; k < length && k < text.size(); ++k)
        code = (code << 6) | (static_cast<unsigned char>(text[k]) & 0x3F);
    return code;
}

}

std::optional<std::string> escape_sequence(std::uint32_t keyval, bool shift, bool application_cursor)
{
    // Shift+Tab can come with either key value, and must be caught before the plain Tab test
    // below, which would send it as a tab.
    if (keyval == ISO_LEFT_TAB || (keyval == TAB && shift))
        return std::string { ESC, '[', 'Z' };
    if (keyval == TAB)
        return std::string("\t");
    for (auto const& sequence : SEQUENCES)
        if (sequence.keyval == keyval)
            return std::string(application_cursor && sequence.application ? sequence.application : sequence.normal);
    return std::nullopt;
}

std::optional<std::string> control_sequence(char32_t c)
{
    // Ctrl with a letter sends its place in the alphabet: 'c' is 0x63, less 0x60 gives 3.
    if (c >= 'a' && c <= 'z')
        return std::string(1, char(c - 0x60));
    switch (c) {
    case ' ':
    case '@':
        // The count constructor is needed: built from the literal "\0", the string would be empty.
        return std::string(1, '\0');
    case '[':
        return std::string(1, '\x1b');
    case '\\':
        return std::string(1, '\x1c');
    case ']':
        return std::string(1, '\x1d');
    case '^':
        return std::string(1, '\x1e');
    case '/':
    case '_':
        return std::string(1, '\x1f');
    default:
        return std::nullopt;
    }
}

std::optional<std::string> key_input(KeyPress const& key, bool application_cursor)
{
    if (auto sequence = escape_sequence(key.keyval, key.shift, application_cursor))
        return sequence;
    // A Ctrl combination without a control code falls through and is sent as text.
    if (key.control)
        if (auto control = control_sequence(first_scalar(key.unmodified_text)))
            return control;
    if (!key.text.empty())
        return key.text;
    if (!key.unmodified_text.empty())
        return key.unmodified_text;
    return std::nullopt;
}

std::optional<EditingShortcut> editing_shortcut(KeyPress const& key)
{
    // Ctrl+C without Shift has to stay out of here so that it can still reach the program as byte
    // 3.
    if (!key.control || !key.shift)
        return std::nullopt;
    switch (key.keyval) {
    case 'F':
    case 'f':
        return EditingShortcut::find;
    case 'V':
    case 'v':
        return EditingShortcut::paste;
    case 'C':
    case 'c':
        return EditingShortcut::copy;
    default:
        return std::nullopt;
    }
}

// Tab leaves with Ctrl, with or without Shift, so both directions work; F10 leaves only when
// pressed alone. key_input has bytes for both keys as well.
bool leaves_terminal(KeyPress const& key)
{
    constexpr std::uint32_t F10 = 0xffc7;
    if (key.keyval == TAB || key.keyval == ISO_LEFT_TAB)
        return key.control && !key.alt;
    return key.keyval == F10 && !key.control && !key.shift && !key.alt;
}

std::string paste_text(std::string const& text, bool bracketed_paste, bool alternate_screen)
{
    if (bracketed_paste && alternate_screen)
        return "\x1b[200~" + text + "\x1b[201~";
    return text;
}

}
