// Key presses into terminal input, as a table.

#include <velmora/ui/terminal/key_mapper.h>

#include <gtest/gtest.h>

using namespace velmora::ui::terminal;

// Checks which bytes a key press sends to the terminal, which key presses are taken as editing
// shortcuts or leave the terminal instead, and how pasted text is wrapped. Each table row is a
// KeyPress with its expected answer, and the functions are called directly, with no window or
// session behind them.
TEST(TerminalKeyMapper, KeysSendTheirSequences)
{
    struct Case {
        std::string name;
        // The values are key code, Shift, Control, Alt, the typed text and the text without
        // modifiers. Omitted ones keep their defaults.
        KeyPress key;
        bool application_cursor;
        // No value means the key sends nothing. Control+space does send one zero byte, so it is
        // built by count; a plain literal would end at the zero and be empty.
        std::optional<std::string> sent;
    };
    // The control results equal the low five bits of the character: c is 0x63 and gives 0x03, [ is
    // 0x5b and gives 0x1b, _ is 0x5f and gives 0x1f.
    std::vector<Case> const cases {
        { "Return", { 0xff0d }, false, "\r" },
        { "keypad Enter", { 0xff8d }, false, "\r" },
        { "Tab", { 0xff09 }, false, "\t" },
        { "Shift+Tab", { 0xfe20, true }, false, "\x1b[Z" },
        { "BackSpace", { 0xff08 }, false, "\x7f" },
        { "Escape", { 0xff1b }, false, "\x1b" },
        { "F1", { 0xffbe }, false, "\x1bOP" },
        { "F5", { 0xffc2 }, false, "\x1b[15~" },
        { "F12", { 0xffc9 }, false, "\x1b[24~" },
        { "Up", { 0xff52 }, false, "\x1b[A" },
        { "Up in application cursor mode", { 0xff52 }, true, "\x1bOA" },
        { "Left with Alt", { 0xff51, false, false, true }, false, "\x1b[D" },
        { "Home in application cursor mode", { 0xff50 }, true, "\x1b[H" },
        { "End", { 0xff57 }, false, "\x1b[F" },
        { "Delete", { 0xffff }, false, "\x1b[3~" },
        { "Page_Down", { 0xff56 }, false, "\x1b[6~" },
        { "Control+c", { 'c', false, true, false, "\x03", "c" }, false, "\x03" },
        { "Control+[", { '[', false, true, false, "", "[" }, false, "\x1b" },
        { "Control+space", { ' ', false, true, false, " ", " " }, false, std::string(1, '\0') },
        { "Control+_", { '_', true, true, false, "", "_" }, false, "\x1f" },
        { "Control with an upper-case letter types it", { 'A', true, true, false, "A", "A" }, false, "A" },
        { "a typed letter", { 'a', false, false, false, "a", "a" }, false, "a" },
        { "an Alt-composed character", { 0xe9, false, false, true, "\xC3\xA9", "e" }, false, "\xC3\xA9" },
        { "a key without text", { 0xffe1 }, false, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(key_input(c.key, c.application_cursor), c.sent) << c.name;
}

TEST(TerminalKeyMapper, ShortcutsAndPaste)
{
    EXPECT_EQ(editing_shortcut({ 'C', true, true }), EditingShortcut::copy);
    EXPECT_EQ(editing_shortcut({ 'V', true, true }), EditingShortcut::paste);
    EXPECT_EQ(editing_shortcut({ 'F', true, true }), EditingShortcut::find);
    // Without Shift this is no shortcut, which leaves Control+c free to send 0x03.
    EXPECT_EQ(editing_shortcut({ 'c', false, true }), std::nullopt);
    struct Leaving {
        char const* name;
        KeyPress key;
        bool leaves;
    };
    Leaving const leaving[] = {
        { "Tab, the shell's completion", { 0xff09 }, false },
        { "Shift+Tab", { 0xfe20, true }, false },
        { "Control+Tab", { 0xff09, false, true }, true },
        { "Control+Shift+Tab", { 0xfe20, true, true }, true },
        { "F10, the window's menu", { 0xffc7 }, true },
        { "Shift+F10", { 0xffc7, true }, false },
        { "F9", { 0xffc6 }, false },
    };
    for (auto const& c : leaving)
        EXPECT_EQ(leaves_terminal(c.key), c.leaves) << c.name;
    // With the second argument true in both calls, the third decides whether the paste markers are
    // added. The line break stays as it is.
    EXPECT_EQ(paste_text("a\nb", true, true), "\x1b[200~a\nb\x1b[201~");
    EXPECT_EQ(paste_text("a\nb", true, false), "a\nb");
}
