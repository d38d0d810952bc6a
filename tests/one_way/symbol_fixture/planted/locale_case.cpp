// Case changed and compared by the locale's rules.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

bool same_name(char const* a, char const* b) { return strcasecmp(a, b) == 0; }

std::string lowered(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// A pointer to the comparison, kept for later.
extern int (*const compare_start)(char const*, char const*, std::size_t);
int (*const compare_start)(char const*, char const*, std::size_t) = &strncasecmp;

// All of Unicode in capitals, by the locale's rules.
extern "C" char* g_utf8_strup(char const* text, long length);
std::string shouted(std::string const& text)
{
    char* upper = g_utf8_strup(text.c_str(), -1);
    std::string out = upper;
    free(upper);
    return out;
}
