// Case changed and compared by the locale's rules.
#include <strings.h>

#include <algorithm>
#include <cctype>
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
