#pragma once

// Text helpers: trimming, case, and the checks and repair of UTF-8.

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmora::base {

// Trims Unicode white space (UTF-8) at both ends.
std::string_view trim(std::string_view text);
// Trims ASCII white space (space, tab, line feed, carriage return, form feed, vertical tab).
std::string_view trim_ascii(std::string_view text);
bool is_blank(std::string_view text);
// ASCII letters lower-cased, every other byte as it is, whatever the process's locale (the C
// library's tolower follows it: a Turkish locale lowers "I" to a dotless i).
char to_ascii_lower(char c);
std::string to_ascii_lower(std::string_view text);
char to_ascii_upper(char c);
std::string to_ascii_upper(std::string_view text);
// Equal with ASCII letters compared without case (header names, schemes, language tags, keys).
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);
// The name among `known` that a misspelt `name` most likely meant: the nearest by single-letter
// edits (letter case aside), when a third of its letters or two edits at most tell them apart.
std::optional<std::string_view> nearest_name(std::string_view name, std::span<std::string_view const> known);
// Replaces every ill-formed part of the UTF-8 by one U+FFFD each, as the web's decoder does
// (see ill_formed_utf8_length): the one repair of UTF-8 in the tree.
std::string utf8_lossy(std::string_view bytes);
// Where decode_utf8 answers 0 at byte `at`: how many bytes one U+FFFD stands for, the lead
// byte and those after it that could still have continued a well-formed sequence (at least 1).
std::size_t ill_formed_utf8_length(std::string_view bytes, std::size_t at);
// Whether the byte begins a multi-byte UTF-8 sequence (0xC2 to 0xF4).
bool begins_utf8_sequence(unsigned char byte);
bool is_valid_utf8(std::string_view bytes); // one way: the validator itself
// The position of the first of `texts` that is not valid UTF-8; none when all of them are.
std::optional<std::size_t> first_invalid_utf8(std::initializer_list<std::string_view> texts);
// Decodes the UTF-8 sequence at byte `at` into `out`: its length, or 0 where it is not valid
// UTF-8 (an overlong form, a surrogate, past U+10FFFF, cut short).
std::size_t decode_utf8(std::string_view bytes, std::size_t at, char32_t& out);
// How many characters the text holds: each well-formed UTF-8 sequence counts one, and so does
// each ill-formed part that utf8_lossy makes one U+FFFD of, so that a count read off bytes that
// are not UTF-8 is the count of what will show.
std::size_t utf8_character_count(std::string_view bytes);
// The byte where the character of index `index` starts, the characters counted as
// utf8_character_count counts them; the text's size where it holds no more. The text up to it
// is the first `index` characters, which is how a text is cut by characters.
std::size_t utf8_character_offset(std::string_view bytes, std::size_t index);
// Writes the UTF-8 bytes of a code point into `out` and returns how many (1 to 4). The caller
// hands over a scalar value: a surrogate is written as its bits say, and anything above
// U+FFFF takes four bytes.
std::size_t encode_utf8(char32_t code_point, char (&out)[4]);
// Appends the UTF-8 bytes of a code point, as encode_utf8 writes them.
void append_utf8(std::string& out, char32_t code_point);
// The text without the Unicode bidirectional formatting characters (U+061C, U+200E, U+200F,
// U+202A to U+202E, U+2066 to U+2069), which make a name read otherwise than it is (a
// right-to-left override shows "exe.txt" for "txt.exe"). Other bytes, invalid UTF-8
// included, are kept.
std::string remove_bidi_controls(std::string_view text);
// The longest start of the text of at most `most` bytes that does not end inside a UTF-8
// character: a continuation byte belongs to the character before it. Bytes that are not UTF-8
// are cut as they fall.
std::string_view utf8_prefix(std::string_view text, std::size_t most);
// At most `most` bytes of the text (cut at a character boundary, invalid UTF-8 replaced),
// followed, when it was cut, by how many bytes were left out: a peer's answer quoted in an
// error, which must not carry megabytes of it.
std::string excerpt(std::string_view text, std::size_t most);
// The value of a hexadecimal digit (either case), or -1.
int hex_digit_value(char c);
// Percent-encodes every byte but the unreserved ones (letters, digits, "-", ".", "_", "~"),
// with upper-case hexadecimal digits: a query key or value.
std::string percent_encode(std::string_view text);

}
