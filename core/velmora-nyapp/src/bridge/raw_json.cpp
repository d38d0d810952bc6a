/*
 * Checks a JSON text in full but converts only what is asked for. scan() validates the whole input
 * and, for an object at the top, records its members as a decoded key plus the raw slice of the
 * value. The read_ functions later turn such a slice into a string, unsigned integer, bool or list
 * of element slices, and report a mismatch in words built by describe(). They judge a slice by its
 * first character, so they rely on scan() having validated it and on the slice starting without
 * blanks. Slices point into the caller's text, which must outlive them.
 */
#include "bridge/raw_json.h"

#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace velmora::nyapp::bridge::raw {

namespace {

// Bounds the mutual recursion of value(), object() and array(), and with it stack use. The
// outermost bracket is entered at depth 1, so 128 nested brackets pass and the 129th is refused.
constexpr int MAX_DEPTH = 128;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Recursive descent over one text with a single cursor, m_pos. On success a parsing method leaves
// the cursor just past what it consumed; on failure the cursor stays where fail() should point, so
// the message must be built before anything moves it. The output pointers select the mode: null
// means validate only, non-null means also collect.
class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text) { }

    std::string fail(std::string_view what) const
    {
        std::size_t line = 1, column = 0;
        for (std::size_t i = 0; i < m_pos && i < m_text.size(); ++i) {
            if (m_text[i] == '\n') {
                ++line;
                column = 0;
            } else {
                ++column;
            }
        }
        // With the cursor on a byte, that byte's own 1-based column is reported; at the end of the
        // text the column stays that of the last byte.
        if (m_pos < m_text.size())
            ++column;
        return fmt::format("{} at line {} column {}", what, line, column);
    }

    void skip_blanks()
    {
        while (m_pos < m_text.size() && is_blank(m_text[m_pos]))
            ++m_pos;
    }

    bool at_end() const { return m_pos >= m_text.size(); }
    // Does no bounds check, so at_end() must be known to be false before the call.
    char peek() const { return m_text[m_pos]; }
    std::size_t pos() const { return m_pos; }

    // Validates one value starting at the current position.
    std::expected<void, std::string> value(int depth)
    {
        skip_blanks();
        if (at_end())
            return std::unexpected(fail("EOF while parsing a value"));
        switch (peek()) {
        case '{': return object(depth + 1, nullptr);
        case '[': return array(depth + 1, nullptr);
        case '"': return string(nullptr);
        case 't': return literal("true");
        case 'f': return literal("false");
        case 'n': return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number();
            return std::unexpected(fail("expected value"));
        }
    }

    // Expects the cursor on '{'. With `members` null, nested keys and values are checked without
    // being stored. Collected members keep source order, and a repeated key yields a repeated
    // entry.
    std::expected<void, std::string> object(int depth, std::vector<Member>* members)
    {
        if (depth > MAX_DEPTH)
            return std::unexpected(fail("recursion limit exceeded"));
        ++m_pos; // '{'
        skip_blanks();
        if (!at_end() && peek() == '}') {
            ++m_pos;
            return {};
        }
        for (;;) {
            // Also reached after a comma, where a key is mandatory: `{"a":1,}` fails here with
            // "key must be a string".
            skip_blanks();
            if (at_end())
                return std::unexpected(fail("EOF while parsing an object"));
            if (peek() != '"')
                return std::unexpected(fail("key must be a string"));
            std::string key;
            if (auto r = string(members ? &key : nullptr); !r)
                return r;
            skip_blanks();
            if (at_end())
                return std::unexpected(fail("EOF while parsing an object"));
            if (peek() != ':')
                return std::unexpected(fail("expected `:`"));
            ++m_pos;
            skip_blanks();
            // Taken after the blanks are skipped, so the slice begins at the value's first
            // character, which is what kind_of() inspects.
            auto start = m_pos;
            if (auto r = value(depth); !r)
                return r;
            if (members)
                members->push_back({ std::move(key), m_text.substr(start, m_pos - start) });
            skip_blanks();
            if (at_end())
                return std::unexpected(fail("EOF while parsing an object"));
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return {};
            }
            return std::unexpected(fail("expected `,` or `}`"));
        }
    }

    // Expects the cursor on '['. After a comma the loop demands another value, so `[1,]` fails in
    // value() with "expected value" at the bracket.
    std::expected<void, std::string> array(int depth, std::vector<std::string_view>* elements)
    {
        if (depth > MAX_DEPTH)
            return std::unexpected(fail("recursion limit exceeded"));
        ++m_pos; // '['
        skip_blanks();
        if (!at_end() && peek() == ']') {
            ++m_pos;
            return {};
        }
        for (;;) {
            skip_blanks();
            auto start = m_pos;
            if (auto r = value(depth); !r)
                return r;
            if (elements)
                elements->push_back(m_text.substr(start, m_pos - start));
            skip_blanks();
            if (at_end())
                return std::unexpected(fail("EOF while parsing a list"));
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return {};
            }
            return std::unexpected(fail("expected `,` or `]`"));
        }
    }

    // Compares only the word's own length. For `truex` this succeeds and the leftover x is
    // rejected by the caller, as a missing separator or as trailing characters.
    std::expected<void, std::string> literal(std::string_view word)
    {
        if (m_text.substr(m_pos, word.size()) != word)
            return std::unexpected(fail("expected value"));
        m_pos += word.size();
        return {};
    }

    // A number token; like the strict reader, one whose value lies beyond a double's range
    // is refused (a tiny one rounds to zero).
    std::expected<void, std::string> number()
    {
        auto start = m_pos;
        if (auto token = number_token(); !token)
            return token;
        auto text = m_text.substr(start, m_pos - start);
        // Plain integers of up to 19 characters are far inside a double's range, so the costlier
        // conversion is skipped for them.
        if (text.find_first_of(".eE") != std::string_view::npos || text.size() > 19) {
            // strtod_l needs a terminated string, which a view into the larger text is not. The
            // explicit "C" locale keeps '.' the decimal separator whatever locale the process has
            // set.
            std::string copy(text);
            locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", nullptr);
            double value = strtod_l(copy.c_str(), nullptr, c_locale);
            freelocale(c_locale);
            if (std::isinf(value)) {
                // Rewinds so that the error points at the start of the number, as with 1e400,
                // rather than behind it.
                m_pos = start;
                return std::unexpected(fail("number out of range"));
            }
        }
        return {};
    }

    // Moves over the token by grammar alone, without computing a value. It refuses a bare "-", a
    // leading zero as in "01", and a point or exponent without digits, as in "1." or "1e+".
    std::expected<void, std::string> number_token()
    {
        auto digits = [&] {
            auto start = m_pos;
            while (!at_end() && peek() >= '0' && peek() <= '9')
                ++m_pos;
            return m_pos - start;
        };
        if (peek() == '-')
            ++m_pos;
        if (at_end() || !(peek() >= '0' && peek() <= '9'))
            return std::unexpected(fail("invalid number"));
        if (peek() == '0') {
            ++m_pos;
            if (!at_end() && peek() >= '0' && peek() <= '9')
                return std::unexpected(fail("invalid number"));
        } else {
            digits();
        }
        if (!at_end() && peek() == '.') {
            ++m_pos;
            if (digits() == 0)
                return std::unexpected(fail("invalid number"));
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++m_pos;
            if (!at_end() && (peek() == '+' || peek() == '-'))
                ++m_pos;
            if (digits() == 0)
                return std::unexpected(fail("invalid number"));
        }
        return {};
    }

    // A string literal; decoded into `out` when given.
    std::expected<void, std::string> string(std::string* out)
    {
        ++m_pos; // '"'
        for (;;) {
            if (at_end())
                return std::unexpected(fail("EOF while parsing a string"));
            // Unsigned, because where char is signed the bytes of multi-byte characters would be
            // negative and fall under the 0x20 test below.
            auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_pos;
                return {};
            }
            if (c < 0x20)
                return std::unexpected(fail("control character (\\u0000-\\u001F) found while parsing a string"));
            if (c == '\\') {
                ++m_pos;
                if (at_end())
                    return std::unexpected(fail("EOF while parsing a string"));
                char e = peek();
                ++m_pos;
                switch (e) {
                case '"': append(out, '"'); break;
                case '\\': append(out, '\\'); break;
                case '/': append(out, '/'); break;
                case 'b': append(out, '\b'); break;
                case 'f': append(out, '\f'); break;
                case 'n': append(out, '\n'); break;
                case 'r': append(out, '\r'); break;
                case 't': append(out, '\t'); break;
                case 'u': {
                    auto unit = VELMORA_TRY(hex4());
                    std::uint32_t code = unit;
                    if (code >= 0xD800 && code <= 0xDBFF) {
                        if (m_text.substr(m_pos, 2) != "\\u")
                            return std::unexpected(fail("lone leading surrogate in hex escape"));
                        m_pos += 2;
                        auto low = VELMORA_TRY(hex4());
                        if (low < 0xDC00 || low > 0xDFFF)
                            return std::unexpected(fail("lone leading surrogate in hex escape"));
                        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                    } else if (code >= 0xDC00 && code <= 0xDFFF) {
                        return std::unexpected(fail("lone trailing surrogate in hex escape"));
                    }
                    if (out)
                        base::append_utf8(*out, code);
                    break;
                }
                default: return std::unexpected(fail("invalid escape"));
                }
                continue;
            }
            // One UTF-8 sequence, checked for well-formedness.
            char32_t code;
            auto const length = base::decode_utf8(m_text, m_pos, code);
            // A zero length marks a malformed sequence; continuing with it would leave the cursor
            // in place and loop forever.
            if (length == 0)
                return std::unexpected(fail("invalid unicode code point"));
            if (out)
                out->append(m_text.substr(m_pos, length));
            m_pos += length;
        }
    }

    // Starts at depth 1 with the cursor still at 0, so the text must begin with '['.
    std::expected<std::vector<std::string_view>, std::string> elements()
    {
        std::vector<std::string_view> out;
        VELMORA_TRY_VOID(array(1, &out));
        return out;
    }

    std::expected<void, std::string> members(std::vector<Member>& out) { return object(1, &out); }

private:
    static void append(std::string* out, char c)
    {
        if (out)
            out->push_back(c);
    }

    // Reads four hex digits, high digit first: "00e9" gives 0xE, then 0xE9. The length test up
    // front makes the unchecked indexing in the loop valid.
    std::expected<std::uint32_t, std::string> hex4()
    {
        if (m_pos + 4 > m_text.size())
            return std::unexpected(fail("EOF while parsing a string"));
        std::uint32_t value = 0;
        for (int i = 0; i < 4; ++i) {
            char h = m_text[m_pos++];
            value <<= 4;
            if (h >= '0' && h <= '9')
                value |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f')
                value |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F')
                value |= static_cast<std::uint32_t>(h - 'A' + 10);
            else
                return std::unexpected(fail("invalid escape"));
        }
        return value;
    }

    std::string_view m_text;
    std::size_t m_pos = 0;
};

}

// Classifies by the first character only. Empty text counts as Null, and anything unrecognised
// falls through to Number, so the answer is meaningful only for validated text without leading
// blanks.
ValueKind kind_of(std::string_view text)
{
    switch (text.empty() ? 'n' : text.front()) {
    case '{': return ValueKind::Object;
    case '[': return ValueKind::Array;
    case '"': return ValueKind::String;
    case 't':
    case 'f': return ValueKind::Boolean;
    case 'n': return ValueKind::Null;
    default: return ValueKind::Number;
    }
}

std::expected<Scan, std::string> scan(std::string_view text)
{
    Scanner scanner(text);
    scanner.skip_blanks();
    if (scanner.at_end())
        return std::unexpected(scanner.fail("EOF while parsing a value"));
    Scan result;
    std::size_t start = scanner.pos();
    if (scanner.peek() == '{') {
        result.top = TopKind::Object;
        VELMORA_TRY_VOID(scanner.members(result.members));
    } else {
        VELMORA_TRY_VOID(scanner.value(0));
        // The cast carries the number over unchanged, so the non-object enumerators of TopKind and
        // ValueKind must keep equal values.
        result.top = static_cast<TopKind>(kind_of(text.substr(start)));
    }
    // Only blanks may follow the top value: `{} x` is refused at column 4.
    scanner.skip_blanks();
    if (!scanner.at_end())
        return std::unexpected(scanner.fail("trailing characters"));
    return result;
}

// Words a value for error messages, quoting scalars as they stand in the source: 12 becomes
// "integer `12`" and 1e3 "floating point `1e3`".
std::string describe(std::string_view text)
{
    switch (kind_of(text)) {
    case ValueKind::Object: return "map";
    case ValueKind::Array: return "sequence";
    case ValueKind::Null: return "null";
    case ValueKind::Boolean: return fmt::format("boolean `{}`", text);
    case ValueKind::String: return fmt::format("string {}", text);
    case ValueKind::Number:
        if (text.find_first_of(".eE") != std::string_view::npos)
            return fmt::format("floating point `{}`", text);
        return fmt::format("integer `{}`", text);
    }
    return "value";
}

std::expected<std::string, std::string> read_string(std::string_view text)
{
    // string() steps over the first character without looking at it, so this test is what
    // guarantees an opening quote.
    if (kind_of(text) != ValueKind::String)
        return std::unexpected(fmt::format("invalid type: {}, expected a string", describe(text)));
    // The text was validated by the scan; decoding cannot fail.
    Scanner scanner(text);
    std::string out;
    VELMORA_TRY_VOID(scanner.string(&out));
    return out;
}

// Accepts integers from 0 to `max`; `type` is used only as the expected part of the message. A
// fraction or exponent is a type error even for a whole value such as 1.0, while a negative or too
// large integer is a value error.
std::expected<std::uint64_t, std::string> read_unsigned(std::string_view text, std::uint64_t max, std::string_view type)
{
    if (kind_of(text) != ValueKind::Number)
        return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(text), type));
    if (text.find_first_of(".eE") != std::string_view::npos)
        return std::unexpected(fmt::format("invalid type: {}, expected {}", describe(text), type));
    // front() is valid here because empty text is classed as Null and has already returned. "-0"
    // needs its own case, since from_chars accepts no minus sign for an unsigned type.
    if (text.front() == '-') {
        if (text == "-0")
            return 0;
        return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(text), type));
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Covers overflow of 64 bits, leftover characters and the caller's limit: with max 255, "256"
    // parses but is refused.
    if (ec != std::errc {} || end != text.data() + text.size() || value > max)
        return std::unexpected(fmt::format("invalid value: {}, expected {}", describe(text), type));
    return value;
}

std::expected<bool, std::string> read_bool(std::string_view text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::unexpected(fmt::format("invalid type: {}, expected a boolean", describe(text)));
}

// Splits one level only; an element that is itself an array or object stays a raw slice for a
// further read. An empty array gives an empty vector.
std::expected<std::vector<std::string_view>, std::string> read_array(std::string_view text)
{
    if (kind_of(text) != ValueKind::Array)
        return std::unexpected(fmt::format("invalid type: {}, expected a sequence", describe(text)));
    Scanner scanner(text);
    return scanner.elements();
}

}
