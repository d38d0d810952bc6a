#pragma once

// A value as the person who approves a call is shown it. What is shown may be short, but it
// never hides what it leaves out: white space and control characters are made visible, a long
// run of blanks is folded into its count so that padding cannot push the rest out of sight (a
// line it ends still shows as ended), and a cut value says how much of it is not shown. The
// whole value travels beside it.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brevon::agent_tools::shown {

// The text made visible and cut to `limit` characters, with a note of how many characters of
// the text the cut left out.
std::string text(std::string_view raw, std::size_t limit);
// The text made visible as `text` makes it, cut to `limit` characters, between double quotes
// that none of its own characters can end or pass for: a double quote or backslash of its own
// is escaped, and the other quotation marks, the dashes and the brackets of the shown marks
// show as their code points, so that a page's words cannot close the quote and go on as the
// question's own parts.
std::string quoted(std::string_view raw, std::size_t limit);
// Quoted as `quoted` quotes, cut in the middle where it is too long: its start and its end
// are shown, and a note between them says how many characters are not.
std::string quoted_ends(std::string_view raw, std::size_t limit);
// The entries joined with ", ", each made visible (and, `quoting`, quoted as `quoted` quotes);
// when they do not all fit in `limit` characters, the entries that fit and a note of how many of
// how many are not shown. Never a part of an entry, unless the first alone is too long.
std::string list(std::vector<std::string> const& entries, std::size_t limit, bool quoting = false);

}
