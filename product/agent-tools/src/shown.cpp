#include "shown.h"

#include <velmora/base/text/strings.h>

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <cstdint>
#include <utility>

namespace brevon::agent_tools::shown {

namespace {

// Runs of blanks up to this length are shown as they are (line breaks and tabs as symbols);
// longer ones are folded into their count, all but the line breaks, which are counted apart
// only past this many.
constexpr std::size_t KEPT_BLANKS = 4;
// A character keeps up to this many combining marks drawn on it, as the scripts that stack
// them need; a longer run, which can paint over the lines around it, is folded into its count.
constexpr std::size_t KEPT_MARKS = 4;

// One code point at `at`, which moves past it; a stray byte is taken as itself.
char32_t next_code_point(std::string_view text, std::size_t& at)
{
    char32_t code = 0;
    auto const length = velmora::base::decode_utf8(text, at, code);
    if (length == 0)
        return static_cast<unsigned char>(text[at++]);
    at += length;
    return code;
}

bool is_line_break(char32_t c) { return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029; }

bool is_blank(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

// The marks drawn on the character before them (accents, vowel points) rather than beside it.
bool is_combining(char32_t c)
{
    auto const category = u_charType(static_cast<UChar32>(c));
    return category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK;
}

// Characters that draw nothing of their own or change how the text around them reads: the
// controls, the format characters (zero-width ones, bidirectional controls, tags), every
// character a renderer is told to ignore (variation selectors, fillers), code points with no
// character assigned, surrogates and those left to private use, which no font shares. The
// blank braille cell is the one symbol drawn empty, which no property records.
bool is_hidden(char32_t c)
{
    auto const code = static_cast<UChar32>(c);
    switch (u_charType(code)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
        return true;
    default:
        return c == 0x2800 || u_hasBinaryProperty(code, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    }
}

// The characters drawn as a slash or a backslash that are none: in an address they would pass
// for the slash that ends its host.
bool looks_like_a_slash(char32_t c)
{
    switch (c) {
    case 0x2044: // fraction slash
    case 0x2215: // division slash
    case 0x2216: // set minus
    case 0x2571:
    case 0x2572: // box drawings diagonals
    case 0x29F8:
    case 0x29F9: // big solidus and reverse solidus
    case 0x3033: // vertical kana repeat mark upper half
    case 0xFE68: // small reverse solidus
    case 0xFF0F:
    case 0xFF3C: // fullwidth solidus and reverse solidus
        return true;
    default:
        return false;
    }
}

// The characters that could end a quote or stand for the separators of an approval's text or
// of an address: the quotation marks, but for the apostrophes of running text, the dashes, but
// for the hyphen, the slashes that are none, and the brackets the shown marks are written in.
bool passes_for_a_part(char32_t c)
{
    auto const code = static_cast<UChar32>(c);
    if (c == '\'' || c == 0x2018 || c == 0x2019 || c == '-')
        return false;
    return c == 0x27E8 || c == 0x27E9 || looks_like_a_slash(c) || u_hasBinaryProperty(code, UCHAR_QUOTATION_MARK)
        || u_hasBinaryProperty(code, UCHAR_DASH);
}

std::string code_point(char32_t c) { return fmt::format("⟨U+{:04X}⟩", static_cast<std::uint32_t>(c)); }

std::size_t chars_of(std::string_view text)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size(); ++count)
        next_code_point(text, at);
    return count;
}

// A piece of the visible form and how many characters of the raw text it stands for.
struct Piece {
    std::string visible;
    std::size_t raw_chars = 0;
};

std::vector<Piece> pieces_of(std::string_view raw, bool quoting)
{
    std::vector<Piece> pieces;
    std::vector<char32_t> blanks;
    // The combining marks after the last character drawn on its own; a mark with nothing to
    // draw on shows as its code point.
    std::vector<std::string> marks;
    bool has_base = false;
    auto flush_marks = [&] {
        if (marks.size() > KEPT_MARKS) {
            pieces.push_back({ fmt::format("⟨{} combining marks⟩", marks.size()), marks.size() });
        } else {
            for (auto& mark : marks)
                pieces.push_back({ std::move(mark), 1 });
        }
        marks.clear();
    };
    // A run of blanks shows every line it ends, so that no code after a line break reads as
    // part of a comment before it: its line breaks (a CR LF is one) each show as "⏎" and the
    // blanks between them follow the rule of a run of their own; a run of more line breaks
    // than that is folded into its counts, which still say it ends lines.
    auto flush_blanks = [&] {
        if (blanks.empty())
            return;
        // Where each line break of the run starts, and how many characters it is.
        std::vector<std::pair<std::size_t, std::size_t>> breaks;
        for (std::size_t i = 0; i < blanks.size(); ++i) {
            if (!is_line_break(blanks[i]))
                continue;
            std::size_t const length = blanks[i] == '\r' && i + 1 < blanks.size() && blanks[i + 1] == '\n' ? 2 : 1;
            breaks.emplace_back(i, length);
            i += length - 1;
        }
        auto const spaces = [&](std::size_t from, std::size_t to) {
            if (to - from > KEPT_BLANKS) {
                pieces.push_back({ fmt::format("⟨{} blanks⟩", to - from), to - from });
                return;
            }
            for (auto i = from; i < to; ++i)
                pieces.push_back({ blanks[i] == '\t' ? "⇥" : " ", 1 });
        };
        if (breaks.size() > KEPT_BLANKS) {
            std::size_t others = blanks.size();
            for (auto const& [at, length] : breaks)
                others -= length;
            pieces.push_back({ others ? fmt::format("⟨{} line breaks, {} other blanks⟩", breaks.size(), others)
                                      : fmt::format("⟨{} line breaks⟩", breaks.size()),
                blanks.size() });
        } else {
            std::size_t from = 0;
            for (auto const& [at, length] : breaks) {
                spaces(from, at);
                pieces.push_back({ "⏎", length });
                from = at + length;
            }
            spaces(from, blanks.size());
        }
        blanks.clear();
    };
    for (std::size_t at = 0; at < raw.size();) {
        auto const start = at;
        auto const c = next_code_point(raw, at);
        if (is_combining(c) && has_base && !is_hidden(c)) {
            marks.push_back(std::string(raw.substr(start, at - start)));
            continue;
        }
        flush_marks();
        has_base = false;
        if (is_blank(c)) {
            blanks.push_back(c);
            continue;
        }
        flush_blanks();
        if (quoting && (c == '"' || c == '\\')) {
            pieces.push_back({ c == '"' ? "\\\"" : "\\\\", 1 });
            has_base = true;
        } else if (is_hidden(c) || is_combining(c) || (quoting && passes_for_a_part(c))) {
            pieces.push_back({ code_point(c), 1 });
        } else {
            pieces.push_back({ std::string(raw.substr(start, at - start)), 1 });
            has_base = true;
        }
    }
    flush_marks();
    flush_blanks();
    return pieces;
}

std::string visible(std::string_view raw, std::size_t limit, bool quoting)
{
    std::string out;
    std::size_t used = 0;
    std::size_t covered = 0;
    std::size_t total = 0;
    bool cut = false;
    for (auto const& piece : pieces_of(raw, quoting)) {
        total += piece.raw_chars;
        if (cut)
            continue;
        auto const width = chars_of(piece.visible);
        if (used + width > limit) {
            cut = true;
            continue;
        }
        out += piece.visible;
        used += width;
        covered += piece.raw_chars;
    }
    if (cut)
        out += fmt::format("… [{} more characters not shown]", total - covered);
    return out;
}

// Cut in the middle: the start and the end, a third of the limit, both kept.
std::string visible_ends(std::string_view raw, std::size_t limit, bool quoting)
{
    auto const pieces = pieces_of(raw, quoting);
    std::size_t width = 0, total = 0;
    for (auto const& piece : pieces) {
        width += chars_of(piece.visible);
        total += piece.raw_chars;
    }
    if (width <= limit)
        return visible(raw, limit, quoting);
    std::size_t const tail_room = limit / 3, head_room = limit - tail_room;
    std::string head, tail;
    std::size_t used = 0, head_raw = 0, tail_raw = 0;
    std::size_t first = 0;
    for (; first < pieces.size(); ++first) {
        auto const w = chars_of(pieces[first].visible);
        if (used + w > head_room)
            break;
        head += pieces[first].visible;
        used += w;
        head_raw += pieces[first].raw_chars;
    }
    used = 0;
    for (std::size_t at = pieces.size(); at > first; --at) {
        auto const& piece = pieces[at - 1];
        auto const w = chars_of(piece.visible);
        if (used + w > tail_room)
            break;
        tail = piece.visible + tail;
        used += w;
        tail_raw += piece.raw_chars;
    }
    return fmt::format("{}… [{} characters not shown] …{}", head, total - head_raw - tail_raw, tail);
}

}

std::string text(std::string_view raw, std::size_t limit) { return visible(raw, limit, false); }

std::string quoted_ends(std::string_view raw, std::size_t limit) { return "\"" + visible_ends(raw, limit, true) + "\""; }

std::string quoted(std::string_view raw, std::size_t limit) { return "\"" + visible(raw, limit, true) + "\""; }

std::string list(std::vector<std::string> const& entries, std::size_t limit, bool quoting)
{
    std::string out;
    std::size_t used = 0;
    std::size_t shown_entries = 0;
    for (auto const& entry : entries) {
        auto visible = quoting ? quoted(entry, limit) : text(entry, limit);
        auto const width = chars_of(visible) + (shown_entries ? 2 : 0);
        if (used + width > limit) {
            if (shown_entries == 0) {
                out = std::move(visible);
                shown_entries = 1;
            }
            break;
        }
        if (shown_entries)
            out += ", ";
        out += visible;
        used += width;
        ++shown_entries;
    }
    if (shown_entries < entries.size())
        out += fmt::format("{}… [{} more of {} entries not shown]", out.empty() ? "" : ", ", entries.size() - shown_entries,
            entries.size());
    return out;
}

}
