// The strict JSON reader: whatever it accepts must write back to text that reads as the same
// value, compact and pretty alike, and a refusal must point into the text it was given. It is
// also held against the JSON library's own reader: what ours accepts, that one reads alike, and
// what that one reads, ours accepts (keeping the last of duplicate keys) unless it nests too
// deep or holds a number beyond a double.

#include "fuzz_support.h"

#include <velmora/json/error.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

using namespace velmora;

namespace {

// Levels of nesting, and whether every number is finite.
std::size_t depth_of(json::Value const& value, bool& finite)
{
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        finite = false;
    std::size_t deepest = 0;
    if (value.is_structured())
        for (auto const& item : value)
            deepest = std::max(deepest, depth_of(item, finite));
    return value.is_structured() ? deepest + 1 : 0;
}

void check_round_trip(json::Value const& value, std::string const& text, std::string_view input)
{
    auto again = json::parse(text);
    FUZZ_CHECK(again, "written text does not read back: " + fuzz::printable(text) + " from " + fuzz::printable(input));
    FUZZ_CHECK(*again == value, "written text reads as another value: " + fuzz::printable(text));
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);

    auto strict = json::parse(text);
    auto lenient = json::parse(text, { .duplicate_keys = json::DuplicateKeys::KeepLast });
    // A shallow limit exercises the nesting check at every depth the input reaches.
    auto shallow = json::parse(text, { .recursion_limit = 4 });

    if (strict) {
        FUZZ_CHECK(lenient && *lenient == *strict, "keeping the last duplicate changed an input without duplicates");
        check_round_trip(*strict, json::write_compact(*strict), text);
        check_round_trip(*strict, json::write_pretty(*strict), text);
        (void)json::describe(*strict);
    } else {
        auto const& error = strict.error();
        FUZZ_CHECK(!error.message.empty(), "a refusal without a message");
        if (error.position) {
            auto const lines = 1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
            FUZZ_CHECK(error.position->line >= 1 && error.position->line <= lines,
                "the refusal's line lies outside the text: " + error.text());
            FUZZ_CHECK(error.position->column <= text.size() + 1, "the refusal's column lies outside the text: " + error.text());
        }
        (void)error.text();
    }
    if (lenient)
        check_round_trip(*lenient, json::write_compact(*lenient), text);

    auto const library = json::Value::parse(text.begin(), text.end(), nullptr, false);
    if (lenient)
        FUZZ_CHECK(!library.is_discarded() && library == *lenient, "the library reads an accepted text otherwise: " + fuzz::printable(text));
    // The library skips a byte order mark and stops at a NUL byte; ours takes neither.
    if (!library.is_discarded() && !text.starts_with("\xEF\xBB\xBF") && text.find('\0') == std::string_view::npos) {
        bool finite = true;
        if (depth_of(library, finite) < 128 && finite)
            FUZZ_CHECK(lenient, "a text the library reads is refused: " + fuzz::printable(text) + ": " + lenient.error().text());
    }
    if (shallow)
        FUZZ_CHECK(strict && *shallow == *strict, "a shallow limit accepted what the default refused");
    return 0;
}
