// Hosts of URLs: IPv6 and IPv4 addresses, domains (mapped and checked by ICU's UTS #46
// implementation, with the options the URL parser asks for) and opaque hosts of non-special
// URLs.

#include "url_encode_sets.h"
#include "url_record.h"

#include <velmora/base/text/strings.h>

#include <unicode/uidna.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora::script::url {

namespace {

int hex_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_forbidden_host_byte(unsigned char c)
{
    switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':': case '<': case '>':
    case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
        return true;
    default:
        return false;
    }
}

// '%' is refused in a domain but allowed in an opaque host, where it may begin an escape that
// parse_opaque_host passes through.
bool is_forbidden_domain_byte(unsigned char c)
{
    return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

using Ipv6 = std::array<std::uint16_t, 8>;

// Reads the text between the brackets into eight 16-bit pieces. `piece_index` is the next piece to
// fill; `compress` is the index of the first piece after the zero that "::" has already been
// counted as, or -1 when no "::" was met. Without "::" exactly eight pieces are required.
std::optional<Ipv6> parse_ipv6(std::string_view input)
{
    Ipv6 address {};
    int piece_index = 0;
    int compress = -1;
    std::size_t pointer = 0;
    auto at = [&](std::size_t i) -> int { return i < input.size() ? static_cast<unsigned char>(input[i]) : -1; };

    if (at(pointer) == ':') {
        if (at(pointer + 1) != ':')
            return std::nullopt;
        pointer += 2;
        compress = ++piece_index;
    }
    while (at(pointer) != -1) {
        if (piece_index == 8)
            return std::nullopt;
        if (at(pointer) == ':') {
            if (compress != -1)
                return std::nullopt;
            ++pointer;
            // One zero piece is counted at once, so "::" fills at least one. A second "::" is
            // refused above because the lengths of the two gaps would be ambiguous.
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && hex_value(at(pointer)) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(at(pointer)));
            ++pointer;
            ++length;
        }
        if (at(pointer) == '.') {
            if (length == 0)
                return std::nullopt;
            // The digits just read as hexadecimal belong to a dotted IPv4 tail, so they are read
            // again as decimal. The tail fills two pieces, hence the limit of 6 on the index.
            pointer -= static_cast<std::size_t>(length);
            if (piece_index > 6)
                return std::nullopt;
            int numbers_seen = 0;
            while (at(pointer) != -1) {
                int ipv4_piece = -1;
                if (numbers_seen > 0) {
                    if (at(pointer) == '.' && numbers_seen < 4)
                        ++pointer;
                    else
                        return std::nullopt;
                }
                if (at(pointer) < '0' || at(pointer) > '9')
                    return std::nullopt;
                while (at(pointer) >= '0' && at(pointer) <= '9') {
                    int const number = at(pointer) - '0';
                    if (ipv4_piece == -1)
                        ipv4_piece = number;
                    else if (ipv4_piece == 0)
                        return std::nullopt;
                    else
                        ipv4_piece = ipv4_piece * 10 + number;
                    if (ipv4_piece > 255)
                        return std::nullopt;
                    ++pointer;
                }
                // Two decimal numbers share a piece: 1.2 gives 1 * 0x100 + 2 = 0x0102, and the
                // index moves on after the second and the fourth number.
                address[static_cast<std::size_t>(piece_index)]
                    = static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4)
                    ++piece_index;
            }
            if (numbers_seen != 4)
                return std::nullopt;
            break;
        }
        if (at(pointer) == ':') {
            ++pointer;
            if (at(pointer) == -1)
                return std::nullopt;
        } else if (at(pointer) != -1) {
            return std::nullopt;
        }
        address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
        ++piece_index;
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, leaving zeros in the gap. For 1::2 the
        // pieces are 1, 0, 2 with compress = 2 and piece_index = 3, so swaps = 1 exchanges
        // address[2] with address[7] and gives 1,0,0,0,0,0,0,2.
        int swaps = piece_index - compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[static_cast<std::size_t>(piece_index)], address[static_cast<std::size_t>(compress + swaps - 1)]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

std::string serialize_ipv6(Ipv6 const& address)
{
    // The first longest run of two or more zero pieces is compressed to "::".
    int compress = -1;
    // Starting at 1 leaves a lone zero piece uncompressed, and the strict > below keeps the first
    // of two equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        if (address[static_cast<std::size_t>(i)] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && address[static_cast<std::size_t>(j)] == 0)
            ++j;
        if (j - i > best) {
            best = j - i;
            compress = i;
        }
        i = j;
    }
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out = "[";
    bool ignore_zero = false;
    for (int i = 0; i < 8; ++i) {
        auto const piece = address[static_cast<std::size_t>(i)];
        if (ignore_zero && piece == 0)
            continue;
        ignore_zero = false;
        if (compress == i) {
            // The piece before has already written its ':', so one more completes "::"; at index 0
            // nothing came before and both are written. 2001:db8:0:0:0:0:0:1 comes out as
            // [2001:db8::1].
            out += i == 0 ? "::" : ":";
            ignore_zero = true;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            unsigned const digit = (piece >> shift) & 0xF;
            // Leading zeros are dropped, but the last digit is written even when it is 0, so a
            // zero piece outside the compressed run shows as "0".
            if (digit || started || shift == 0) {
                out += HEX[digit];
                started = true;
            }
        }
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Returns at least one part, even for empty input, so callers may use back() directly; "a." gives
// "a" and "". The parts are views into `input` and last only as long as its text does.
std::vector<std::string_view> split_dots(std::string_view input)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto const dot = input.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(input.substr(start));
            return parts;
        }
        parts.push_back(input.substr(start, dot - start));
        start = dot + 1;
    }
}

// An IPv4 number: decimal, octal with a leading 0, or hexadecimal with 0x. Values beyond
// 2^32 saturate, which is enough to fail every range check.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input)
{
    if (input.empty())
        return std::nullopt;
    unsigned radix = 10;
    if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
        radix = 16;
        input.remove_prefix(2);
    } else if (input.size() >= 2 && input[0] == '0') {
        radix = 8;
        input.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : input) {
        int const digit = hex_value(static_cast<unsigned char>(c));
        if (digit < 0 || static_cast<unsigned>(digit) >= radix)
            return std::nullopt;
        // The cap of 2^40 keeps value * radix far below 64 bits and is still above the largest
        // limit in parse_ipv4, 2^32.
        value = std::min<std::uint64_t>(value * radix + static_cast<unsigned>(digit), std::uint64_t { 1 } << 40);
    }
    return value;
}

// Decides whether a host must be an IPv4 address or be refused. One trailing dot is ignored. An
// all-digit last part counts even when it is not a valid number: "a.08" is sent to parse_ipv4 and
// fails there instead of passing as a domain.
bool ends_in_a_number(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    auto const last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return parse_ipv4_number(last).has_value();
}

// Accepts one to four numbers, the last of which fills all the bytes the others leave. "1.256" has
// two, so the last may go up to 2^24 - 1: (1 << 24) + 256 is written as 1.0.1.0.
std::optional<std::string> parse_ipv4(std::string_view input)
{
    auto parts = split_dots(input);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = parse_ipv4_number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    // With n numbers the last covers 5 - n bytes: below 2^32 for one number, below 256 for four.
    if (numbers.back() >= (std::uint64_t { 1 } << (8 * (5 - numbers.size()))))
        return std::nullopt;
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift)
            out += '.';
    }
    return out;
}

// Empty input gives an empty host, not a failure, which lets a non-special URL with nothing
// between its slashes through. The text is neither decoded nor lower-cased.
std::optional<std::string> parse_opaque_host(std::string_view input)
{
    std::string out;
    out.reserve(input.size());
    for (char c : input) {
        auto const byte = static_cast<unsigned char>(c);
        if (is_forbidden_host_byte(byte))
            return std::nullopt;
        percent_encode_byte(out, byte, EncodeSet::C0Control);
    }
    return out;
}

struct IdnaClose {
    void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter per thread: ICU's UTS #46 object is immutable once opened but costs a
// little to open.
UIDNA* idna()
{
    // Opened on the first call in a thread and closed when the thread ends. If opening fails, the
    // null is kept for that thread and icu_to_ascii fails on each call.
    thread_local std::unique_ptr<UIDNA, IdnaClose> const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* made = uidna_openUTS46(
            UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
            &status);
        return std::unique_ptr<UIDNA, IdnaClose>(U_SUCCESS(status) ? made : nullptr);
    }();
    return instance.get();
}

bool is_plain_ascii_domain(std::string_view domain)
{
    for (char c : domain) {
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    // An "xn--" label holds Punycode that must be decoded and checked, so it goes to ICU even
    // though it is ASCII.
    for (auto label : split_dots(domain)) {
        if (label.size() >= 4 && (label[0] == 'x' || label[0] == 'X') && (label[1] == 'n' || label[1] == 'N')
            && label[2] == '-' && label[3] == '-')
            return false;
    }
    return true;
}

struct Converted {
    std::string ascii;
    std::uint32_t errors = 0;
};

// Keeps two kinds of trouble apart: a failing status gives nullopt, while problems with the name
// itself come back as bits in `errors` for the caller to judge.
std::optional<Converted> icu_to_ascii(std::string const& input)
{
    UIDNA* converter = idna();
    if (!converter)
        return std::nullopt;
    Converted out;
    out.ascii.resize(input.size() * 4 + 64);
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    UErrorCode status = U_ZERO_ERROR;
    auto length = uidna_nameToASCII_UTF8(converter, input.data(), static_cast<int32_t>(input.size()), out.ascii.data(),
        static_cast<int32_t>(out.ascii.size()), &info, &status);
    // On overflow ICU reports the length it needs, so one more call with that size is enough.
    // `info` is reset so that it describes the second call alone.
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.ascii.resize(static_cast<std::size_t>(length));
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = uidna_nameToASCII_UTF8(converter, input.data(), static_cast<int32_t>(input.size()), out.ascii.data(),
            static_cast<int32_t>(out.ascii.size()), &info, &status);
    }
    if (U_FAILURE(status))
        return std::nullopt;
    out.ascii.resize(static_cast<std::size_t>(length));
    out.errors = info.errors;
    return out;
}

// Hyphen placement and DNS lengths are not checked for URLs.
constexpr std::uint32_t TOLERATED = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG
    | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN
    | UIDNA_ERROR_HYPHEN_3_4;

// ICU applies the bidi rule of a right-to-left domain to all its labels, so a left-to-right
// label that starts with a digit ("1" in "1.<Arabic>") fails, where current IDNA mapping
// accepts it. Such a domain is accepted when every label passes the rule on its own.
bool bidi_holds_per_label(std::string_view domain)
{
    std::string const text = base::utf8_lossy(domain);
    for (auto label : split_dots(text)) {
        if (label.empty())
            continue;
        auto converted = icu_to_ascii(std::string(label));
        if (!converted || (converted->errors & UIDNA_ERROR_BIDI))
            return false;
    }
    return true;
}

}

std::optional<std::string> domain_to_ascii(std::string_view domain)
{
    std::string result;
    if (is_plain_ascii_domain(domain)) {
        // Lower-casing is all the mapping does to such a domain.
        result.assign(domain);
        for (char& c : result) {
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        }
    } else {
        auto converted = icu_to_ascii(base::utf8_lossy(domain));
        if (!converted)
            return std::nullopt;
        // The labels get a second look only if the bidi error is the sole one that matters; with
        // another error left the domain is refused anyway.
        if ((converted->errors & ~TOLERATED) == UIDNA_ERROR_BIDI && bidi_holds_per_label(domain))
            converted->errors &= ~UIDNA_ERROR_BIDI;
        if ((converted->errors & ~TOLERATED) != 0)
            return std::nullopt;
        result = std::move(converted->ascii);
    }
    if (result.empty())
        return std::nullopt;
    // Checked after the mapping, since decoding and mapping can bring such bytes in: "a%2Fb"
    // reaches this point as "a/b" and is refused for its '/'.
    for (char c : result) {
        if (is_forbidden_domain_byte(static_cast<unsigned char>(c)))
            return std::nullopt;
    }
    return result;
}

// Takes the host without its port. A domain is percent-decoded before the mapping, and the IPv4
// test runs on the mapped text, so full-width digits, which the mapping turns into ASCII digits,
// are seen as a number. Opaque hosts skip all of this and stay text even if they look like IPv4.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque)
{
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return std::nullopt;
        auto address = parse_ipv6(input.substr(1, input.size() - 2));
        if (!address)
            return std::nullopt;
        return serialize_ipv6(*address);
    }
    if (is_opaque)
        return parse_opaque_host(input);
    auto const domain = base::utf8_lossy(percent_decode(input));
    auto ascii = domain_to_ascii(domain);
    if (!ascii)
        return std::nullopt;
    if (ends_in_a_number(*ascii))
        return parse_ipv4(*ascii);
    return ascii;
}

}
