/*
 * Ends a failed check by writing its place, condition and detail to standard error and aborting,
 * and escapes raw input bytes so that such details stay readable.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace velmora::fuzz {

void fail(char const* file, int line, std::string_view condition, std::string_view detail)
{
    std::fprintf(stderr, "\n%s:%d: fuzz check failed: %.*s\n    %.*s\n", file, line, static_cast<int>(condition.size()),
        condition.data(), static_cast<int>(detail.size()), detail.data());
    std::fflush(stderr);
    std::abort();
}

std::string printable(std::string_view text, std::size_t limit)
{
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        auto const c = static_cast<unsigned char>(text[i]);
        // A backslash is escaped too, as \x5c, so that a literal one can't be taken for the start
        // of an escape.
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
        } else {
            out += "\\x";
            out += HEX[c >> 4];
            out += HEX[c & 15];
        }
    }
    if (text.size() > limit)
        out += "...";
    return out;
}

}
