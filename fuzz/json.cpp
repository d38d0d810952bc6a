// The strict JSON reader: whatever it accepts must write back to text that reads as the same
// value, compact and pretty alike, and a refusal must point into the text it was given.

#include "fuzz_support.h"

#include <velmora/json/error.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>

using namespace velmora;

namespace {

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
    if (shallow)
        FUZZ_CHECK(strict && *shallow == *strict, "a shallow limit accepted what the default refused");
    return 0;
}
