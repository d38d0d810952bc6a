// JSON text out. Written by hand rather than with nlohmann's dump so that numbers come out in
// the shortest form without an exponent sign or padding ("1e300", not "1e+300"), the same form
// the reader uses in its messages, and so that writing can never throw.

#include <velmora/json/quote.h>
#include <velmora/json/text.h>

#include <velmora/base/strings.h>

#include <nlohmann/json.hpp>

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>

namespace velmora::json {

std::string format_float(double number)
{
    if (std::isnan(number))
        return "NaN";
    if (std::isinf(number))
        return number < 0 ? "-inf" : "inf";
    if (number == 0)
        return std::signbit(number) ? "-0.0" : "0.0";
    // Below 2^53 a whole number is exactly its own shortest digits, always in plain notation:
    // the common case (counts, ids, sizes) without the digit shuffling below.
    if (std::fabs(number) < 9007199254740992.0 && number == std::trunc(number)) {
        char whole[24];
        auto const end = std::to_chars(whole, whole + sizeof whole, static_cast<std::int64_t>(number)).ptr;
        std::string out(whole, end);
        out += ".0";
        return out;
    }

    // The shortest digits that read back as `number`, as d.ddde±x.
    char buffer[32];
    auto const end = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific).ptr;
    std::string_view scientific(buffer, end - buffer);
    std::string out;
    if (scientific.front() == '-') {
        out += '-';
        scientific.remove_prefix(1);
    }
    auto const e = scientific.find('e');
    std::string digits;
    for (char c : scientific.substr(0, e))
        if (c != '.')
            digits += c;
    int exponent = 0;
    auto exponent_text = scientific.substr(e + 1);
    if (exponent_text.front() == '+')
        exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    // The value is 0.digits * 10^point: plain notation while the point stays within 16 digits
    // to the left or 5 to the right of the first digit, an exponent otherwise.
    int const length = static_cast<int>(digits.size());
    int const point = exponent + 1;
    if (point >= length && point <= 16) {
        out += digits;
        out.append(point - length, '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, point);
        out += '.';
        out += digits.substr(point);
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(-point, '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(point - 1);
    }
    return out;
}

namespace {

// Whether a text goes between the quotes as it is: no character JSON escapes, and plain ASCII,
// whose bytes need no check that they are whole characters. Eight bytes at a time: stores write
// every text of theirs through here on every change.
bool plain_text(std::string_view text)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGH = 0x8080808080808080ull;
    auto const has_zero = [](std::uint64_t v) { return (v - ONES) & ~v & HIGH; };
    auto const special = [&](std::uint64_t v) {
        // A byte of 0x80 or more, one below 0x20, a quote or a backslash.
        return (v & HIGH) | ((v - 0x20 * ONES) & ~v & HIGH) | has_zero(v ^ ('"' * ONES)) | has_zero(v ^ ('\\' * ONES));
    };
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (special(word))
            return false;
    }
    for (; at < text.size(); ++at) {
        auto const c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
            return false;
    }
    return true;
}

}

namespace {

// How JSON writes a byte of a UTF-8 text between quotes: the byte itself, or its escape.
std::string_view escape_of(char const& c, char (&buffer)[6])
{
    static constexpr char hex[] = "0123456789abcdef";
    switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default:
        if (static_cast<unsigned char>(c) < 0x20) {
            buffer[0] = '\\';
            buffer[1] = 'u';
            buffer[2] = '0';
            buffer[3] = '0';
            buffer[4] = hex[c >> 4];
            buffer[5] = hex[c & 0xF];
            return { buffer, 6 };
        }
        return { &c, 1 };
    }
}

}

bool append_string(std::string& out, std::string_view text)
{
    out += '"';
    if (plain_text(text)) {
        out += text;
        out += '"';
        return true;
    }
    std::string repaired;
    bool const whole = base::is_valid_utf8(text);
    if (!whole) {
        repaired = base::utf8_lossy(text);
        text = repaired;
    }
    char buffer[6];
    for (char const& c : text) {
        auto const escape = escape_of(c, buffer);
        if (escape.size() == 1)
            out += c;
        else
            out += escape;
    }
    out += '"';
    return whole;
}

bool quote_in_place(std::string& text, std::string_view before, std::string_view after)
{
    bool const plain = plain_text(text);
    if (!plain && !base::is_valid_utf8(text)) {
        std::string out;
        out.reserve(before.size() + text.size() + text.size() / 8 + 2 + after.size());
        out += before;
        append_string(out, text);
        out += after;
        text = std::move(out);
        return false;
    }
    char buffer[6];
    std::size_t escaped = text.size();
    if (!plain) {
        escaped = 0;
        for (char const& c : text)
            escaped += escape_of(c, buffer).size();
    }
    // Written from the end back: every byte's escape ends at or after where the byte was, so no
    // byte is written over before it is read.
    std::size_t const size = text.size();
    text.resize(before.size() + 1 + escaped + 1 + after.size());
    char* const data = text.data();
    std::size_t at = text.size() - after.size();
    std::memcpy(data + at, after.data(), after.size());
    data[--at] = '"';
    if (plain) {
        at -= size;
        std::memmove(data + at, data, size);
    } else {
        for (std::size_t i = size; i-- > 0;) {
            char const c = data[i];
            auto const escape = escape_of(c, buffer);
            at -= escape.size();
            std::memcpy(data + at, escape.data(), escape.size());
        }
    }
    data[--at] = '"';
    std::memcpy(data, before.data(), before.size());
    return true;
}

namespace {

template <class Json>
class Writer {
public:
    Writer(std::string& out, bool pretty) : m_out(out), m_pretty(pretty) { }

    void write(Json const& value, std::size_t depth = 0)
    {
        using Type = typename Json::value_t;
        switch (value.type()) {
        case Type::null:
        case Type::discarded:
            m_out += "null";
            return;
        case Type::boolean:
            m_out += value.template get<bool>() ? "true" : "false";
            return;
        case Type::number_integer:
            m_out += std::to_string(value.template get<std::int64_t>());
            return;
        case Type::number_unsigned:
            m_out += std::to_string(value.template get<std::uint64_t>());
            return;
        case Type::number_float: {
            double const number = value.template get<double>();
            m_out += std::isfinite(number) ? format_float(number) : "null";
            return;
        }
        case Type::string:
            append_string(m_out, value.template get_ref<std::string const&>());
            return;
        case Type::binary:
            write_bytes(value.template get_ref<typename Json::binary_t const&>(), depth);
            return;
        case Type::array: {
            auto const& items = value.template get_ref<typename Json::array_t const&>();
            m_out += '[';
            for (std::size_t i = 0; i < items.size(); ++i) {
                separate(i, depth + 1);
                write(items[i], depth + 1);
            }
            close(']', items.empty(), depth);
            return;
        }
        case Type::object: {
            auto const& members = value.template get_ref<typename Json::object_t const&>();
            m_out += '{';
            std::size_t i = 0;
            for (auto const& [key, member] : members) {
                separate(i++, depth + 1);
                append_string(m_out, key);
                m_out += m_pretty ? ": " : ":";
                write(member, depth + 1);
            }
            close('}', members.empty(), depth);
            return;
        }
        }
    }

private:
    void separate(std::size_t index, std::size_t depth)
    {
        if (index)
            m_out += ',';
        if (m_pretty) {
            m_out += '\n';
            m_out.append(depth * 2, ' ');
        }
    }

    void close(char bracket, bool empty, std::size_t depth)
    {
        if (m_pretty && !empty) {
            m_out += '\n';
            m_out.append(depth * 2, ' ');
        }
        m_out += bracket;
    }

    void write_bytes(std::vector<std::uint8_t> const& bytes, std::size_t depth)
    {
        m_out += '[';
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            separate(i, depth + 1);
            m_out += std::to_string(bytes[i]);
        }
        close(']', bytes.empty(), depth);
    }

    std::string& m_out;
    bool m_pretty;
};

template <class Json>
std::string write_text(Json const& value, bool pretty)
{
    std::string out;
    try {
        Writer<Json>(out, pretty).write(value);
    } catch (std::exception const&) {
        // Only allocation can fail; what was written so far is no valid text.
        out.clear();
    }
    return out;
}

}

std::string write_compact(Value const& value) { return write_text(value, false); }
std::string write_compact(nlohmann::json const& value) { return write_text(value, false); }
std::string write_pretty(Value const& value) { return write_text(value, true); }
std::string write_pretty(nlohmann::json const& value) { return write_text(value, true); }

}
