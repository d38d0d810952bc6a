#pragma once

// When two URLs name the same page: history de-duplication, bookmark lookups and the tab menu
// all compare URLs through this one rule.

#include <string>
#include <string_view>

namespace velmora::browser_shell {

// Trimmed, without fragment and without one trailing slash, with scheme and host in ASCII lower
// case; path, query and user information keep their case. Text without "://" only loses its
// surrounding blanks, fragment and trailing slash.
std::string normalize_url(std::string_view url);

}
