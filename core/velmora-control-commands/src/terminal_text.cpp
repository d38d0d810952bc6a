// What reaches the terminal. Page titles, page text, console messages, element names and
// addresses are written by web pages, and a page must not be able to move the cursor, rewrite
// earlier lines, change the window title or reorder what the user reads: escape sequences,
// other control characters and bidirectional controls never leave the client raw.

#include "output.h"

#include <velmora/base/text/strings.h>
#include <velmora/json/text.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

namespace velmora::control_commands {

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// One UTF-8 sequence at the start of `text` (not empty); an ill-formed part decodes as one
// U+FFFD, as the repair of UTF-8 counts it.
Decoded decode_one(std::string_view text)
{
    char32_t code_point;
    if (auto const length = base::decode_utf8(text, 0, code_point))
        return { code_point, length };
    return { REPLACEMENT, base::ill_formed_utf8_length(text, 0) };
}

bool is_bidi_control(char32_t c)
{
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// DEL and the C1 controls (U+0080 to U+009F: among them CSI and OSC of 8-bit terminals).
bool is_high_control(char32_t c) { return c >= 0x7F && c <= 0x9F; }

}

std::string sanitize_terminal_text(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        auto const [c, length] = decode_one(text);
        text.remove_prefix(length);
        if ((c < 0x20 && c != '\t' && c != '\n') || is_high_control(c) || is_bidi_control(c))
            continue;
        base::append_utf8(out, c);
    }
    return out;
}

std::string screenshot_file_label(std::string_view text)
{
    std::string out;
    while (!text.empty()) {
        auto const [c, length] = decode_one(text);
        text.remove_prefix(length);
        bool const alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        out += alnum ? static_cast<char>(c) : '-';
    }
    return out;
}

namespace output {

std::string one_line(std::string_view text)
{
    auto line = sanitize_terminal_text(text);
    std::ranges::replace(line, '\n', ' ');
    std::ranges::replace(line, '\t', ' ');
    return line;
}

std::string pad(std::string text, std::size_t width)
{
    if (auto const have = base::utf8_character_count(text); have < width)
        text.append(width - have, ' ');
    return text;
}

std::string terminal_safe_json(std::string text)
{
    std::string out;
    out.reserve(text.size());
    for (std::string_view rest = text; !rest.empty();) {
        auto const [c, length] = decode_one(rest);
        if (is_high_control(c) || is_bidi_control(c))
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
        else if (c == REPLACEMENT)
            base::append_utf8(out, REPLACEMENT);
        else
            out.append(rest.substr(0, length));
        rest.remove_prefix(length);
    }
    return out;
}

void put_out(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void put_err(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

void print_json(Value const& value, bool pretty)
{
    put_out(terminal_safe_json(pretty ? json::write_pretty(value) : json::write_compact(value)) + "\n");
}

}

}
