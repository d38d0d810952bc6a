// A recursive-descent reader for JSON text. It is ours rather than nlohmann's because the
// failure texts and positions are observable (they reach clients verbatim) and because a key
// given twice must be refused, where nlohmann's DOM silently keeps the last one.

#include <velmora/json/lenient.h>
#include <velmora/json/text.h>

#include <velmora/base/strings.h>
#include <velmora/base/try.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <locale.h>
#include <optional>
#include <unordered_map>
#include <vector>

namespace velmora::json {

namespace {

// Objects at most this large look for duplicate keys by scanning; larger ones keep an index.
constexpr std::size_t LINEAR_KEY_SEARCH = 32;

// Takes an int so that the END of peek() can be passed straight in: -1 lies outside '0'..'9', and
// the digit loops therefore stop at the end of the text without a bounds check of their own.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads a decimal number whatever the process locale says about decimal separators.
double c_locale_strtod(std::string const& text)
{
    // Made on the first call and kept for the life of the process. Passing it to strtod_l leaves
    // the global locale untouched, so other threads see no change.
    static locale_t const c_locale = newlocale(LC_ALL_MASK, "C", locale_t {});
    return strtod_l(text.c_str(), nullptr, c_locale);
}

using Object = Value::object_t;
using ObjectBase = std::vector<Object::value_type>; // ordered_map is a vector underneath

// A single-use cursor over the text. Each parse_ method reads forward from m_index, fills its
// output and returns true, or records m_error and returns false, whereupon its caller returns
// false at once; that keeps the first fault from being overwritten by a later one. An output is
// meaningless after a failure. The parser holds views of the text and of the keep-last path, so
// both must outlive it.
class Parser {
public:
    // `keep`: false to read the text only, keeping of its values no more than duplicate keys are
    // found by.
    Parser(std::string_view text, ParseOptions const& options, bool keep = true)
        : m_text(text)
        , m_remaining_depth(options.recursion_limit)
        , m_duplicates(options.duplicate_keys)
        , m_keep_last_at(options.keep_last_at)
        , m_keep(keep)
    {
    }

    std::expected<Value, Error> run()
    {
        Value value;
        if (!parse_value(value))
            return std::unexpected(std::move(m_error));
        if (skip_blanks() != END) {
            fail_peek("trailing characters");
            return std::unexpected(std::move(m_error));
        }
        return value;
    }

private:
    // Cannot be mistaken for a byte, since peek() widens through unsigned char and so yields 0 to
    // 255 for real input, even for 0xFF.
    static constexpr int END = -1;

    // Positions follow the convention that the column is the number of bytes of the line read
    // so far: a fault found at a byte that was consumed points at that byte, one found by
    // looking ahead points at the byte looked at.
    bool fail_at(std::size_t index, std::string_view message)
    {
        Position position { 1, 0 };
        std::size_t line_start = 0;
        for (std::size_t i = 0; i < index; ++i) {
            if (m_text[i] == '\n') {
                ++position.line;
                line_start = i + 1;
            }
        }
        // Can be 0: a raw newline inside a string is consumed before it is refused, so the
        // position falls on the following line with no byte of it read.
        position.column = index - line_start;
        m_error = Error { std::string(message), position };
        return false;
    }
    bool fail_here(std::string_view message) { return fail_at(m_index, message); }
    // The minimum matters at the end of the text, where there is no byte to look at: "[1" is
    // reported at column 2, not 3.
    bool fail_peek(std::string_view message) { return fail_at(std::min(m_text.size(), m_index + 1), message); }

    int peek() const { return m_index < m_text.size() ? static_cast<unsigned char>(m_text[m_index]) : END; }

    int skip_blanks()
    {
        while (m_index < m_text.size()) {
            char c = m_text[m_index];
            if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
                break;
            ++m_index;
        }
        // The byte returned is not consumed; the caller advances m_index once it has accepted it.
        return peek();
    }

    bool parse_value(Value& out)
    {
        switch (skip_blanks()) {
        case END:
            return fail_peek("EOF while parsing a value");
        case 'n':
            ++m_index;
            out = nullptr;
            // The value is set before the rest of the word is checked, which is harmless because a
            // mismatch abandons the whole read.
            return parse_ident("ull");
        case 't':
            ++m_index;
            out = true;
            return parse_ident("rue");
        case 'f':
            ++m_index;
            out = false;
            return parse_ident("alse");
        case '-':
            ++m_index;
            return parse_number(false, out);
        case '"': {
            ++m_index;
            std::string text;
            if (!parse_string(text))
                return false;
            // Even when values are not kept the string is read in full, so a bad escape or bad
            // UTF-8 is still refused.
            if (m_keep)
                out = std::move(text);
            return true;
        }
        case '[':
        case '{': {
            // A limit of N admits N - 1 nested containers: with 3, "[[1]]" is read and the third
            // bracket of "[[[" is refused. Limits of 0 and 1 refuse every container but still
            // admit plain values. Testing before the decrement also keeps the unsigned counter
            // from wrapping, and the count bounds the depth of the recursion.
            if (m_remaining_depth <= 1)
                return fail_peek("recursion limit exceeded");
            --m_remaining_depth;
            // Consumes the bracket, as parse_array and parse_object expect. The depth is given
            // back afterwards whatever the outcome, so siblings each get the same allowance.
            bool const array = m_text[m_index++] == '[';
            bool const read = array ? parse_array(out) : parse_object(out);
            ++m_remaining_depth;
            return read;
        }
        default:
            if (is_digit(peek()))
                return parse_number(true, out);
            return fail_peek("expected value");
        }
    }

    bool parse_ident(std::string_view rest)
    {
        // What follows the word is left to the caller: "nullx" passes here and is then refused as
        // trailing characters. A text that stops short, such as "nul", is told apart from a wrong
        // letter, such as "nulx".
        for (char expected : rest) {
            if (m_index == m_text.size())
                return fail_here("EOF while parsing a value");
            if (m_text[m_index++] != expected)
                return fail_here("expected ident");
        }
        return true;
    }

    bool parse_number(bool positive, Value& out)
    {
        // A minus sign has been consumed by now while a first digit has not, so stepping back one
        // for negatives makes the slice cover the sign. The grammar is checked by hand before
        // converting because from_chars accepts forms JSON forbids, such as "1." and "01".
        std::size_t const start = positive ? m_index : m_index - 1;
        if (m_index == m_text.size())
            return fail_here("EOF while parsing a value");
        char const first = m_text[m_index++];
        if (first == '0') {
            // A leading zero must stand alone before any fraction or exponent: "0.5" and "0e1" go
            // on, "01" is refused with the position on the 1.
            if (is_digit(peek()))
                return fail_peek("invalid number");
        } else if (is_digit(first)) {
            while (is_digit(peek()))
                ++m_index;
        } else {
            return fail_here("invalid number");
        }
        bool integral = true;
        if (peek() == '.') {
            ++m_index;
            // The notation decides the type, not the value: "1.0" and "1e2" become doubles
            // although both are whole.
            integral = false;
            if (!is_digit(peek()))
                return fail_peek(peek() == END ? "EOF while parsing a value" : "invalid number");
            while (is_digit(peek()))
                ++m_index;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++m_index;
            integral = false;
            if (peek() == '+' || peek() == '-')
                ++m_index;
            if (m_index == m_text.size())
                return fail_here("EOF while parsing a value");
            if (!is_digit(m_text[m_index++]))
                return fail_here("invalid number");
            while (is_digit(peek()))
                ++m_index;
        }
        auto const text = m_text.substr(start, m_index - start);
        // False from convert_integer is no error, only a sign that no 64-bit integer fits;
        // "18446744073709551616" then goes on to become a double.
        if (integral && convert_integer(positive, text, out))
            return true;
        return convert_float(text, out);
    }

    // Integers within 64 bits stay exact; the rest become doubles. Minus zero is the double
    // -0.0, since no integer holds its sign.
    static bool convert_integer(bool positive, std::string_view text, Value& out)
    {
        std::uint64_t magnitude = 0;
        auto digits = positive ? text : text.substr(1);
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
        if (error != std::errc {} || end != digits.data() + digits.size())
            return false;
        // Non-negative numbers are stored as unsigned and negative ones as signed, so 5 and -5 get
        // different number types.
        if (positive) {
            out = magnitude;
            return true;
        }
        // The magnitude of the lowest int64, 2^63, is one more than the highest int64, so it
        // cannot be cast and then negated and gets a case of its own. -9223372036854775808 stays
        // exact, while -9223372036854775809 becomes a double.
        constexpr auto smallest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;
        if (magnitude == 0 || magnitude > smallest)
            return false;
        out = magnitude == smallest ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
        return true;
    }

    bool convert_float(std::string_view text, Value& out)
    {
        double number = 0;
        auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
        // from_chars refuses underflow as well as overflow; the C reader tells them apart and
        // rounds tiny values to zero or a subnormal as they should be.
        if (error == std::errc::result_out_of_range)
            number = c_locale_strtod(std::string(text));
        else if (error != std::errc {} || end != text.data() + text.size())
            return fail_here("invalid number");
        // Only overflow ends up infinite: "1e400" is refused, whereas "1e-400" comes back as zero
        // and is accepted.
        if (std::isinf(number))
            return fail_here("number out of range");
        out = number;
        return true;
    }

    // Called after the opening quote.
    bool parse_string(std::string& out)
    {
        // Marks the start of a run of ordinary bytes, which is appended in one piece when a quote,
        // escape or control character ends it. After an escape it moves past the escape, whose
        // decoded form is already in the output.
        std::size_t start = m_index;
        for (;;) {
            while (m_index < m_text.size()) {
                auto const c = static_cast<unsigned char>(m_text[m_index]);
                if (c == '"' || c == '\\' || c < 0x20)
                    break;
                ++m_index;
            }
            if (m_index == m_text.size())
                return fail_here("EOF while parsing a string");
            char const c = m_text[m_index];
            out.append(m_text.substr(start, m_index - start));
            // Consumed before it is judged, so that a failure below points at this very byte.
            ++m_index;
            // UTF-8 is checked once over the whole decoded string, since the scan above lets bytes
            // of 0x80 and up through unexamined. A fault is therefore reported at the closing
            // quote, not at the bad byte.
            if (c == '"')
                return base::is_valid_utf8(out) || fail_here("invalid unicode code point");
            if (c != '\\')
                return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
            if (!parse_escape(out))
                return false;
            start = m_index;
        }
    }

    // Called after the reverse solidus.
    bool parse_escape(std::string& out)
    {
        if (m_index == m_text.size())
            return fail_here("EOF while parsing a string");
        switch (m_text[m_index++]) {
        case '"': out += '"'; return true;
        case '\\': out += '\\'; return true;
        case '/': out += '/'; return true;
        case 'b': out += '\b'; return true;
        case 'f': out += '\f'; return true;
        case 'n': out += '\n'; return true;
        case 'r': out += '\r'; return true;
        case 't': out += '\t'; return true;
        case 'u': return parse_unicode_escape(out);
        default: return fail_here("invalid escape");
        }
    }

    bool parse_hex4(char32_t& out)
    {
        if (m_text.size() - m_index < 4) {
            m_index = m_text.size();
            return fail_here("EOF while parsing a string");
        }
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int const digit = base::hex_digit_value(m_text[m_index++]);
            if (digit < 0)
                return fail_here("invalid escape");
            // Each digit shifts the earlier ones up four bits: "00e9" goes 0, 0, 0xE, 0xE9.
            out = out << 4 | static_cast<char32_t>(digit);
        }
        return true;
    }

    // Called after "\u". Characters beyond the basic plane come as a pair of escaped
    // surrogates; a surrogate on its own is no character and is refused.
    bool parse_unicode_escape(std::string& out)
    {
        char32_t high = 0;
        if (!parse_hex4(high))
            return false;
        if (high >= 0xDC00 && high <= 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        if (high < 0xD800 || high > 0xDBFF) {
            base::append_utf8(out, high);
            return true;
        }
        for (char expected : { '\\', 'u' }) {
            if (m_index == m_text.size())
                return fail_here("EOF while parsing a string");
            if (m_text[m_index++] != expected)
                return fail_here("unexpected end of hex escape");
        }
        char32_t low = 0;
        if (!parse_hex4(low))
            return false;
        if (low < 0xDC00 || low > 0xDFFF)
            return fail_here("lone leading surrogate in hex escape");
        base::append_utf8(out, 0x10000 + ((high - 0xD800) << 10 | (low - 0xDC00)));
        return true;
    }

    // Called after '['.
    bool parse_array(Value& out)
    {
        out = Value::array();
        auto& items = out.get_ref<Value::array_t&>();
        int c = skip_blanks();
        if (c == END)
            return fail_peek("EOF while parsing a list");
        if (c == ']') {
            ++m_index;
            return true;
        }
        for (;;) {
            // An element has no member name: nothing below it is on the keep-last path.
            if (!m_keep_last_at.empty())
                m_path.emplace_back();
            Value dropped;
            // Elements are built in place. The reference stays valid because reading an element
            // touches only that element, and the array grows again only once it is done. When
            // values are not kept, each element lands in a throwaway and the array stays empty.
            bool const parsed = parse_value(m_keep ? items.emplace_back() : dropped);
            if (!m_keep_last_at.empty())
                m_path.pop_back();
            if (!parsed)
                return false;
            c = skip_blanks();
            if (c == END)
                return fail_peek("EOF while parsing a list");
            if (c == ']') {
                ++m_index;
                return true;
            }
            if (c != ',')
                return fail_peek("expected `,` or `]`");
            ++m_index;
            // Looking past the comma here gives "[1,]" its own message; parse_value would only say
            // that it expected a value.
            c = skip_blanks();
            if (c == ']')
                return fail_peek("trailing comma");
            if (c == END)
                return fail_peek("EOF while parsing a value");
        }
    }

    // Called after '{'.
    bool parse_object(Value& out)
    {
        out = Value::object();
        // Working on the vector allows access by position and appending without a search for the
        // key. Uniqueness then rests wholly on find_key being asked first.
        auto& members = static_cast<ObjectBase&>(out.get_ref<Object&>());
        // Settled before any member is read, while m_path still names this object itself.
        bool const keep_last = m_duplicates == DuplicateKeys::KeepLast || on_keep_last_path();
        std::unordered_map<std::string, std::size_t> index; // filled once the object grows large
        int c = skip_blanks();
        if (c == END)
            return fail_peek("EOF while parsing an object");
        if (c == '}') {
            ++m_index;
            return true;
        }
        if (c != '"')
            return fail_peek("key must be a string");
        for (;;) {
            // Steps over the opening quote; both ways into the loop body have already checked that
            // one is there.
            ++m_index;
            std::string key;
            if (!parse_string(key))
                return false;
            auto const earlier = find_key(members, index, key);
            if (earlier && !keep_last)
                return fail_here(Error::duplicate_field(key).message);
            c = skip_blanks();
            if (c == END)
                return fail_peek("EOF while parsing an object");
            if (c != ':')
                return fail_peek("expected `:`");
            ++m_index;
            Value member;
            if (!m_keep_last_at.empty())
                m_path.emplace_back(key);
            bool const parsed = parse_value(member);
            if (!m_keep_last_at.empty())
                m_path.pop_back();
            if (!parsed)
                return false;
            // Frees whatever was built for the value, leaving only the key for later duplicate
            // checks.
            if (!m_keep)
                member = nullptr;
            if (earlier) {
                // The later value takes the place of the earlier one: {"a":1,"b":2,"a":3} yields a
                // as 3, still ahead of b.
                members[*earlier].second = std::move(member);
            } else {
                // The index comes into being when the 33rd distinct key is about to be added, and
                // from then on every new key must enter it, because find_key no longer scans. This
                // has to precede the append, which moves the key away and changes the size used as
                // its position.
                if (!index.empty() || members.size() == LINEAR_KEY_SEARCH)
                    index_keys(members, index, key);
                members.emplace_back(std::move(key), std::move(member));
            }
            c = skip_blanks();
            if (c == END)
                return fail_peek("EOF while parsing an object");
            if (c == '}') {
                ++m_index;
                return true;
            }
            if (c != ',')
                return fail_peek("expected `,` or `}`");
            ++m_index;
            c = skip_blanks();
            if (c == '}')
                return fail_peek("trailing comma");
            if (c == END)
                return fail_peek("EOF while parsing a value");
            if (c != '"')
                return fail_peek("key must be a string");
        }
    }

    static std::optional<std::size_t> find_key(ObjectBase const& members,
        std::unordered_map<std::string, std::size_t> const& index, std::string const& key)
    {
        // An empty index means the object is still small enough to scan, not that it has no keys.
        if (!index.empty()) {
            auto found = index.find(key);
            return found == index.end() ? std::nullopt : std::optional(found->second);
        }
        for (std::size_t i = 0; i < members.size(); ++i)
            if (members[i].first == key)
                return i;
        return std::nullopt;
    }

    // Adds `key` (about to be appended) to the index, first indexing the keys before it.
    static void index_keys(ObjectBase const& members, std::unordered_map<std::string, std::size_t>& index,
        std::string const& key)
    {
        // On the first call the 32 keys already present get positions 0 to 31, and the new key
        // then gets 32, the place it is about to take.
        if (index.empty())
            for (std::size_t i = 0; i < members.size(); ++i)
                index.emplace(members[i].first, i);
        index.emplace(key, members.size());
    }

    std::string_view m_text;
    // The next unread byte; equal to the size of the text once all is read.
    std::size_t m_index = 0;
    std::size_t m_remaining_depth;
    DuplicateKeys m_duplicates;
    std::vector<std::string> const& m_keep_last_at;
    // While `m_keep_last_at` is set: the member names down to the value being parsed, none for
    // an array element.
    std::vector<std::optional<std::string>> m_path;
    bool m_keep;

    bool on_keep_last_path() const
    {
        // The path must match exactly, in length and in every name. With {"a", "b"} set, the
        // object at a.b qualifies, but neither the one at a nor one at a.b.c does. An array
        // element's empty entry equals no name, so nothing inside an array matches, and an empty
        // setting means no path at all, not the root.
        if (m_keep_last_at.empty() || m_path.size() != m_keep_last_at.size())
            return false;
        for (std::size_t i = 0; i < m_path.size(); ++i)
            if (m_path[i] != m_keep_last_at[i])
                return false;
        return true;
    }
    Error m_error;
};

}

std::expected<Value, Error> parse(std::string_view text, ParseOptions const& options)
{
    try {
        return Parser(text, options).run();
    } catch (std::exception const& e) {
        // Only allocation can throw here.
        return std::unexpected(Error { e.what(), std::nullopt });
    }
}

// Runs the same parser as parse, so under the same options it refuses the same texts with the same
// errors; only the values are dropped along the way.
std::expected<void, Error> check(std::string_view text, ParseOptions const& options)
{
    try {
        VELMORA_TRY_VOID(Parser(text, options, false).run());
        return {};
    } catch (std::exception const& e) {
        return std::unexpected(Error { e.what(), std::nullopt });
    }
}

template<class Json>
Json parse_lenient_or_throw(std::string_view text, typename Json::parser_callback_t const& callback, std::size_t recursion_limit)
{
    // The reader calls back with the depth of each value it starts: a container at the limit
    // ends the reading there, before anything below it is read or built.
    auto const bounded = [&](int depth, nlohmann::detail::parse_event_t event, Json& parsed) {
        // Only the start of a container counts towards the limit, and the outermost one has depth
        // 0. A limit of 3 thus stops at the third nested container, as it does in Parser.
        bool const opens = event == nlohmann::detail::parse_event_t::object_start
            || event == nlohmann::detail::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) + 1 >= recursion_limit)
            throw Json::parse_error::create(101, 0, "recursion limit exceeded", nullptr);
        // Without a callback every value is kept, since returning false would make the reader
        // discard it.
        return callback ? callback(depth, event, parsed) : true;
    };
    // The last argument makes nlohmann throw on malformed text instead of returning a discarded
    // value.
    return Json::parse(text.begin(), text.end(), bounded, true);
}

template<class Json>
Json parse_lenient_or_throw(std::string_view text, std::size_t recursion_limit)
{
    return parse_lenient_or_throw<Json>(text, nullptr, recursion_limit);
}

template<class Json>
Json parse_lenient(std::string_view text, std::size_t recursion_limit)
{
    // Syntax errors and the recursion limit both arrive as the library's own exceptions and become
    // a discarded value, which callers must test for before use. Anything else, such as a failed
    // allocation, passes through.
    try {
        return parse_lenient_or_throw<Json>(text, recursion_limit);
    } catch (typename Json::exception const&) {
        return Json(Json::value_t::discarded);
    }
}

// The templates are defined in this source file, so other sources can link only against the
// instantiations listed here; a further JSON type needs its own lines.
template nlohmann::json parse_lenient<nlohmann::json>(std::string_view, std::size_t);
template Value parse_lenient<Value>(std::string_view, std::size_t);
template nlohmann::json parse_lenient_or_throw<nlohmann::json>(std::string_view, std::size_t);
template Value parse_lenient_or_throw<Value>(std::string_view, std::size_t);
template nlohmann::json parse_lenient_or_throw<nlohmann::json>(
    std::string_view, nlohmann::json::parser_callback_t const&, std::size_t);
template Value parse_lenient_or_throw<Value>(std::string_view, Value::parser_callback_t const&, std::size_t);

}
