/*
 * Decodes, checks, cuts and compares text held as bytes, treating it as UTF-8 where characters
 * matter and as plain ASCII where letter case does. Decoding reports malformed input as length 0,
 * and a companion function then says how many bytes to skip, so counting, offsets and lossy
 * conversion agree on what one character is. Functions that return a string_view give a part of
 * their input and copy nothing, so the input's storage must outlive the result.
 */
#include <velmora/base/text/strings.h>

#include <velmora/base/text/edit_distance.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace velmora::base {

// Returns the number of bytes read, or 0 if the sequence at i is malformed or cut short, in which
// case out is not written. The caller must keep i below s.size(). For example, E2 82 AC starts
// with cp = 2, becomes 0x82 and then 0x20AC, and returns 3.
std::size_t decode_utf8(std::string_view s, std::size_t i, char32_t& out)
{
    auto const b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        out = b0;
        return 1;
    }
    std::size_t len;
    char32_t cp;
    char32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        auto const b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // The bit patterns alone would admit C0 80 as a two-byte zero; min rejects such overlong
    // forms, and the other tests reject surrogates and values past the Unicode range.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    out = cp;
    return len;
}

// Gives the length of the malformed piece at `at`, which must be inside bytes and not start a
// valid sequence. The result is at least 1, so loops that skip by it always advance. E2 82 41
// gives 2, because 41 cannot continue the sequence; ED A0 80 gives 1, because A0 is above the
// limit after ED.
std::size_t ill_formed_utf8_length(std::string_view bytes, std::size_t at)
{
    auto const lead = static_cast<unsigned char>(bytes[at]);
    std::size_t const width = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3 : lead >= 0xF0 && lead <= 0xF4 ? 4 : 1;
    std::size_t length = 1;
    for (; length < width && at + length < bytes.size(); ++length) {
        auto const c = static_cast<unsigned char>(bytes[at + length]);
        // The second byte's range is narrower after some leads: no overlong form, no surrogate,
        // nothing past U+10FFFF.
        unsigned char low = 0x80, high = 0xBF;
        if (length == 1) {
            low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
        }
        if (c < low || c > high)
            break;
    }
    return length;
}

// False for ASCII and continuation bytes, and also for C0, C1 and F5 upwards, which cannot start a
// well-formed sequence.
bool begins_utf8_sequence(unsigned char byte) { return byte >= 0xC2 && byte <= 0xF4; }

namespace {

bool is_unicode_space(char32_t c)
{
    switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
        return true;
    default:
        return c >= 0x2000 && c <= 0x200A;
    }
}

bool is_ascii_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

}

// Writes one to four bytes without a terminating zero, so the returned length is needed to use
// out. The range is not checked: the caller must pass a valid code point.
std::size_t encode_utf8(char32_t code_point, char (&out)[4])
{
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | (code_point >> 6));
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (code_point >> 12));
        out[1] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (code_point >> 18));
    out[1] = static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

void append_utf8(std::string& out, char32_t code_point)
{
    char bytes[4];
    out.append(bytes, encode_utf8(code_point, bytes));
}

// Removes Unicode white space from both ends. A malformed byte counts as content and stops the
// trimming on its side.
std::string_view trim(std::string_view text)
{
    // Leading: decode forward.
    std::size_t begin = 0;
    while (begin < text.size()) {
        char32_t c;
        auto n = decode_utf8(text, begin, c);
        if (n == 0 || !is_unicode_space(c))
            break;
        begin += n;
    }
    // Trailing: step back to the start of each sequence.
    std::size_t end = text.size();
    // UTF-8 cannot be decoded backwards, so this steps over continuation bytes to a possible lead
    // byte and decodes forward from there.
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        char32_t c;
        auto n = decode_utf8(text, start, c);
        // The sequence must fill the whole stretch up to end. In a space followed by a stray 80,
        // start lands on the space and n is 1 where 2 is needed, so the stray byte is kept. The
        // length is tested first because c is unset when decoding fails.
        if (n != end - start || !is_unicode_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string_view trim_ascii(std::string_view text)
{
    while (!text.empty() && is_ascii_space(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back()))
        text.remove_suffix(1);
    return text;
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

char to_ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string to_ascii_lower(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = to_ascii_lower(c);
    return out;
}

char to_ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_ascii_upper(std::string_view text)
{
    std::string out(text);
    for (auto& c : out)
        c = to_ascii_upper(c);
    return out;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equals_ignoring_ascii_case(text.substr(0, prefix.size()), prefix);
}

namespace {

// How many single-letter edits turn one name into the other, letter case aside.
std::size_t edits_between(std::string_view a, std::string_view b)
{
    return edit_distance(a, b, [](char x, char y) { return to_ascii_lower(x) == to_ascii_lower(y); });
}

}

// Finds the known name with the fewest edits, or nothing if even that one is too far away. The
// result views the same characters as the entry in known, and on a tie the earlier entry wins.
std::optional<std::string_view> nearest_name(std::string_view name, std::span<std::string_view const> known)
{
    std::optional<std::string_view> meant;
    std::size_t best = std::string_view::npos;
    for (auto const candidate : known)
        if (auto const edits = edits_between(name, candidate); edits < best) {
            best = edits;
            meant = candidate;
        }
    // The allowance grows with the candidate's length: a name of 5 bytes may differ by 2 edits,
    // one of 12 by 4.
    if (meant && best <= std::max<std::size_t>(2, meant->size() / 3))
        return meant;
    return std::nullopt;
}

// Works byte by byte, so a character outside ASCII becomes several escapes: C3 A9 turns into
// %C3%A9. A slash is escaped too, so a whole path passed in loses its separators.
std::string percent_encode(std::string_view text)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // As a signed char, a byte from 80 upwards would be negative and c >> 4 would index
        // outside HEX.
        auto const c = static_cast<unsigned char>(ch);
        bool const unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'
            || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

int hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_valid_utf8(std::string_view bytes) // one way: the validator itself
{
    // Most text is ASCII: eight bytes without a high bit are eight whole characters.
    constexpr std::uint64_t HIGH = 0x8080808080808080ull;
    for (std::size_t i = 0; i < bytes.size();) {
        if (i + 8 <= bytes.size()) {
            std::uint64_t word;
            // memcpy allows the read at an unaligned address. Byte order does not matter, because
            // HIGH tests the same bit in every byte.
            std::memcpy(&word, bytes.data() + i, 8);
            if ((word & HIGH) == 0) {
                i += 8;
                continue;
            }
        }
        char32_t c;
        auto n = decode_utf8(bytes, i, c);
        if (n == 0)
            return false;
        i += n;
    }
    return true;
}

// Returns the zero-based position of the failing text in the list, not a byte offset within it.
std::optional<std::size_t> first_invalid_utf8(std::initializer_list<std::string_view> texts)
{
    std::size_t position = 0;
    for (auto text : texts) {
        if (!is_valid_utf8(text))
            return position;
        ++position;
    }
    return std::nullopt;
}

// Counts each malformed piece as one character, so the result equals the number of characters in
// utf8_lossy(bytes). The bytes 61 E2 82 62 count as 3.
std::size_t utf8_character_count(std::string_view bytes)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < bytes.size(); ++count) {
        // ASCII is most of every text counted, and is its own character.
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        auto const n = decode_utf8(bytes, i, c);
        i += n ? n : ill_formed_utf8_length(bytes, i);
    }
    return count;
}

// Gives the byte offset where character number index begins, stepping exactly as
// utf8_character_count() does. An index past the end gives bytes.size().
std::size_t utf8_character_offset(std::string_view bytes, std::size_t index)
{
    std::size_t i = 0;
    for (std::size_t seen = 0; i < bytes.size() && seen < index; ++seen) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        char32_t c;
        auto const n = decode_utf8(bytes, i, c);
        i += n ? n : ill_formed_utf8_length(bytes, i);
    }
    return i;
}

// Puts one replacement character in place of each malformed piece, so the output is valid UTF-8
// but can be longer than the input.
std::string utf8_lossy(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        char32_t c;
        auto n = decode_utf8(bytes, i, c);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += ill_formed_utf8_length(bytes, i);
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string remove_bidi_controls(std::string_view text)
{
    auto const is_bidi_control = [](char32_t c) {
        return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        auto n = decode_utf8(text, i, c);
        if (n == 0) {
            // Malformed bytes are copied unchanged, one at a time; unlike utf8_lossy(), this does
            // not repair the text.
            out += text[i++];
            continue;
        }
        if (!is_bidi_control(c))
            out.append(text.substr(i, n));
        i += n;
    }
    return out;
}

// Cuts to at most `most` bytes without splitting a character.
std::string_view utf8_prefix(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return text;
    std::size_t cut = most;
    // text[cut] is the first byte to be dropped. If it continues a character, the cut moves back
    // to that character's lead byte: for 61 E2 82 AC 62 and a limit of 3, cut goes from 3 to 1 and
    // just the first letter stays.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return text.substr(0, cut);
}

std::string excerpt(std::string_view text, std::size_t most)
{
    if (text.size() <= most)
        return utf8_lossy(text);
    auto const kept = utf8_prefix(text, most);
    // The count is in bytes of the original text, taken before malformed pieces are replaced. The
    // limit covers the kept part alone, so the note and any replacements come on top of it.
    return utf8_lossy(kept) + "\u2026 (" + std::to_string(text.size() - kept.size()) + " more bytes)";
}

}
