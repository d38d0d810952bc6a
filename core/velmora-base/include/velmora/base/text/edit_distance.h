#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace velmora::base {

// How many single-letter edits (a letter put in, left out or put for another) turn `a` into
// `b`, letters compared by `same`: one row of the table at a time.
template <class Text, class Same>
std::size_t edit_distance(Text const& a, Text const& b, Same same)
{
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t const above = row[j];
            row[j] = std::min({ above + 1, row[j - 1] + 1, diagonal + (same(a[i - 1], b[j - 1]) ? 0 : 1) });
            diagonal = above;
        }
    }
    return row[b.size()];
}

template <class Text>
std::size_t edit_distance(Text const& a, Text const& b)
{
    return edit_distance(a, b, [](auto x, auto y) { return x == y; });
}

}
