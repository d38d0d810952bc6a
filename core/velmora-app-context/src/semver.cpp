/*
 * Checks a version string by cutting parts off its end: the build after the first '+', then the
 * pre-release after the first '-', then three numbers. The build must go first, because it may
 * contain hyphens itself, as in "1.2.3+a-b".
 */
#include "semver.h"

#include <charconv>
#include <cstdint>

namespace velmora::app_context {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }

// True for empty text, so callers rule that out first.
bool all_digits(std::string_view text)
{
    for (char c : text)
        if (!is_digit(c))
            return false;
    return true;
}

// A version core number: digits, no leading zero, within 64 bits.
bool is_number(std::string_view text)
{
    if (text.empty() || !all_digits(text) || (text.size() > 1 && text[0] == '0'))
        return false;
    std::uint64_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars reports overflow as an error: 18446744073709551615 passes, one more fails.
    return error == std::errc {} && end == text.data() + text.size();
}

// Dot-separated non-empty identifiers; in a pre-release, numeric ones carry no leading zero.
bool are_identifiers(std::string_view text, bool pre_release)
{
    while (true) {
        auto const dot = text.find('.');
        auto const part = text.substr(0, dot);
        if (part.empty())
            return false;
        for (char c : part)
            if (!is_identifier_char(c))
                return false;
        // "rc.01" fails in a pre-release, while "01a" is not numeric and passes. A build may
        // contain "001".
        if (pre_release && all_digits(part) && !is_number(part))
            return false;
        if (dot == std::string_view::npos)
            return true;
        text.remove_prefix(dot + 1);
    }
}

}

bool is_semantic_version(std::string_view text)
{
    std::string_view build;
    if (auto const plus = text.find('+'); plus != std::string_view::npos) {
        build = text.substr(plus + 1);
        text = text.substr(0, plus);
        if (!are_identifiers(build, false))
            return false;
    }
    // Later hyphens belong to the identifiers: "1.0.0-a-b" has the pre-release "a-b".
    if (auto const dash = text.find('-'); dash != std::string_view::npos) {
        if (!are_identifiers(text.substr(dash + 1), true))
            return false;
        text = text.substr(0, dash);
    }
    for (int part = 0; part < 3; ++part) {
        auto const dot = text.find('.');
        if ((part < 2) == (dot == std::string_view::npos))
            return false;
        if (!is_number(text.substr(0, dot)))
            return false;
        text = part < 2 ? text.substr(dot + 1) : std::string_view {};
    }
    return true;
}

}
