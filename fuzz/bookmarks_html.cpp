// The bookmark file reader: whatever the markup, it collects at most its limit of bookmarks
// with collapsed titles and non-empty folder names, and what it imports, exported again and
// read back, gives the same groups, bookmarks and titles.

#include "fuzz_support.h"

#include <velmora/base/text/strings.h>
#include <velmora/browser_shell/bookmarks_html.h>

#include <map>

using namespace velmora;
using namespace velmora::browser_shell;

namespace {

// Ids stay out of the result, so two snapshots compare by group names, URLs, titles and the order
// of entries within a group. Groups that share a name fall together under one key.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> tree_of(bookmarks::BookmarksSnapshot const& s)
{
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> tree;
    for (auto const& entry : s.entries) {
        // An entry whose group id matches no group stays under "-". The "+" before real names
        // keeps them apart from it: a folder named "-" becomes "+-".
        std::string group = "-";
        for (auto const& g : s.groups)
            if (entry.group_id == g.id)
                group = "+" + g.name;
        tree[group].emplace_back(entry.url, entry.title);
    }
    return tree;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const found = bookmarks_html::collect_bookmarks(text);
    // The limit must hold for any bytes, so it is checked before input that is not valid UTF-8
    // leaves; the later checks need readable text.
    FUZZ_CHECK(found.size() <= bookmarks_html::MAX_IMPORTED, "more bookmarks than the limit");
    if (!base::is_valid_utf8(text))
        return 0;
    for (auto const& bookmark : found) {
        FUZZ_CHECK(bookmarks_html::clean_text(bookmark.title) == bookmark.title,
            "a title keeps white space to collapse: " + fuzz::printable(bookmark.title));
        if (bookmark.folder)
            FUZZ_CHECK(!bookmark.folder->empty() && !bookmark.folder->starts_with(" / ") && !bookmark.folder->ends_with(" / "),
                "a folder path with an empty name: " + fuzz::printable(*bookmark.folder));
    }
    bookmarks::BookmarksSnapshot first;
    auto const counts = bookmarks_html::merge_imported(first, found);
    FUZZ_CHECK(counts.imported + counts.skipped == found.size(), "a bookmark neither imported nor skipped");
    auto const exported = bookmarks_html::export_text(first, 1);
    bookmarks::BookmarksSnapshot second;
    auto const again = bookmarks_html::merge_imported(second, bookmarks_html::collect_bookmarks(exported.text));
    // Whatever the first import skipped is not in the export, so the second has nothing left to
    // skip: 5 found with 2 skipped must come back as 3 imported and 0 skipped.
    FUZZ_CHECK(again.skipped == 0 && again.imported == counts.imported,
        "an exported store does not import whole again: " + fuzz::printable(exported.text));
    FUZZ_CHECK(tree_of(first) == tree_of(second), "an exported store reads back as another tree: " + fuzz::printable(exported.text));
    return 0;
}
