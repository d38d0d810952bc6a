// The native URL parser (the one the script's URL class and the network guard share): a parsed
// URL serialises to printable ASCII, and its serialisation parses back to itself.
//
// Input: one byte of flags (bit 0: the text up to the first line feed is a base), then the
// text.

#include "fuzz_support.h"

#include <velmora/script/text/url.h>

#include <algorithm>

using namespace velmora;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    fuzz::Input input(data, size);
    auto const flags = input.byte();
    std::optional<std::string_view> base;
    if (flags & 1)
        base = input.text_until('\n');
    auto const text = input.remaining();

    auto const url = script::parse_url(text, base);
    if (!url)
        return 0;
    auto const& href = url->href;
    auto const shown = [&] { return fuzz::printable(text) + " (base " + fuzz::printable(base.value_or("none")) + ") -> " + fuzz::printable(href); };
    FUZZ_CHECK(std::all_of(href.begin(), href.end(), [](char c) { return c >= 0x20 && c < 0x7F; }),
        "a serialised URL holds a byte outside printable ASCII: " + shown());
    auto const again = script::parse_url(href);
    FUZZ_CHECK(again, "a serialised URL does not parse: " + shown());
    FUZZ_CHECK(again->href == href, "a serialised URL parses to another one: " + shown() + " -> " + fuzz::printable(again->href));
    FUZZ_CHECK(again->origin == url->origin, "a serialised URL has another origin: " + shown());
    return 0;
}
