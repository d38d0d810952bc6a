#pragma once

// Bookmarks to and from the Netscape bookmark file that browsers exchange: folders as H3
// headings followed by DL lists, bookmarks as A elements.

#include <velmora/browser_shell/bookmarks.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::browser_shell::bookmarks_html {

inline constexpr std::size_t MAX_IMPORTED = 50000;
inline constexpr std::uint64_t MAX_IMPORT_BYTES = 16 * 1024 * 1024;

struct ImportedBookmark {
    std::optional<std::uint64_t> add_date_ms;
    std::string url;
    std::string title;
    // Folder names from the outermost in, joined with " / ".
    std::optional<std::string> folder;
    friend bool operator==(ImportedBookmark const&, ImportedBookmark const&) = default;
};

struct ImportCounts {
    std::uint64_t imported = 0;
    std::uint64_t skipped = 0;
    std::uint64_t groups_created = 0;
    friend bool operator==(ImportCounts const&, ImportCounts const&) = default;
};

// Trims and collapses every run of Unicode white space to one space.
std::string clean_text(std::string_view text);
// "&", '"', "<" and ">" as entities; the apostrophe stays.
std::string escape_html(std::string_view text);
std::string bookmark_line(std::string_view url, std::string_view title, std::uint64_t created_at_ms, std::size_t indent);

// The whole file for a store; every group line carries `export_seconds`.
struct ExportedText {
    std::string text;
    std::size_t count = 0;
};
ExportedText export_text(bookmarks::BookmarksSnapshot const& snapshot, std::uint64_t export_seconds);

// Whether the first 1024 bytes carry the Netscape bookmark file marker, in any case. A text
// whose 1024th byte ends inside a character is looked at whole: the head is never cut inside
// a character, nor short of one that the marker may lie across.
bool looks_like_bookmark_file(std::string_view text);
// The bookmarks of a file in document order, at most MAX_IMPORTED.
std::vector<ImportedBookmark> collect_bookmarks(std::string_view text);
// Adds what is new to `snapshot`, mapping folders to groups of the same name.
ImportCounts merge_imported(bookmarks::BookmarksSnapshot& snapshot, std::vector<ImportedBookmark> const& imported);

}
