#include <velmora/browser_shell/bookmarks_html.h>

#include "html_tokenizer.h"

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace velmora::browser_shell::bookmarks_html {
namespace {

using bookmarks::BookmarksSnapshot;

std::string fixture(std::string_view name)
{
    std::ifstream in(std::filesystem::path(VELMORA_TEST_DATA_DIR) / "data" / name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// The store as a tree: group name (empty for none) -> (url, title) in order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> tree_of(BookmarksSnapshot const& s)
{
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> tree;
    for (auto const& entry : s.entries) {
        std::string group;
        for (auto const& g : s.groups)
            if (entry.group_id == g.id)
                group = g.name;
        tree[group].emplace_back(entry.url, entry.title);
    }
    return tree;
}

TEST(BookmarksHtml, TextHelpersEscapeAndCollapse)
{
    EXPECT_EQ(escape_html(R"(a&b "c" <d> it's &amp;)"), "a&amp;b &quot;c&quot; &lt;d&gt; it's &amp;amp;");
    EXPECT_EQ(clean_text("  a \t\n b\u3000c\u00a0 "), "a b c");
    EXPECT_EQ(clean_text(" \n "), "");
    EXPECT_EQ(bookmark_line("https://a.test/?x=1&y=2", "T\"", 2999, 4),
        "    <DT><A HREF=\"https://a.test/?x=1&amp;y=2\" ADD_DATE=\"2\">T&quot;</A>\n");
}

TEST(BookmarksHtml, CharacterReferencesFollowTheStandardsRules)
{
    struct Case {
        std::string_view text;
        bool in_attribute;
        std::string_view decoded;
        std::size_t used;
    };
    for (auto const& [text, in_attribute, decoded, used] : std::initializer_list<Case> {
             { "amp;x", false, "&", 4 },
             { "ampx", false, "&", 3 },
             { "ampx", true, "", 0 },
             { "amp=", true, "", 0 },
             { "amp;=", true, "&", 4 },
             { "notit;", false, "\u00ac", 3 },
             { "notin;", false, "\u2209", 6 },
             { "#x41;", false, "A", 5 },
             { "#65", false, "A", 3 },
             { "#x;", false, "", 0 },
             { "#0;", false, "\uFFFD", 3 },
             { "#x110000;", false, "\uFFFD", 9 },
             { "#xD800;", false, "\uFFFD", 7 },
             { "#x80;", false, "\u20AC", 5 },
             { "#99999999999999999999;", false, "\uFFFD", 22 },
             { "nosuch;", false, "", 0 },
             { " ", false, "", 0 },
         }) {
        auto [out, n] = html::decode_character_reference(text, in_attribute);
        EXPECT_EQ(out, decoded) << text;
        EXPECT_EQ(n, used) << text;
    }
}

TEST(BookmarksHtml, TheMenuStyleFileGivesItsBookmarksWithNestedFolderPaths)
{
    auto text = fixture("bookmarks-menu-style.html");
    ASSERT_TRUE(looks_like_bookmark_file(text));
    auto found = collect_bookmarks(text);
    std::vector<ImportedBookmark> expected {
        { 1700000001000, "https://help.example.org/", "Get Help", "Help & Support" },
        { 1700000200000, "https://news.example.com/today?a=1&b=2", "Fish & Chips <Menu> \"best\" it's", std::nullopt },
        { 1700000302000, "place:sort=8&maxResults=10", "Most Visited", "Bookmarks Toolbar" },
        { 1700000305000, "HTTPS://Intranet.Example.COM/Wiki/Home", "Wiki home", "Bookmarks Toolbar / Work" },
        { 1700000307000, "javascript:void(document.title)", "Bookmarklet", "Bookmarks Toolbar / Work" },
        { 1700000308000, "https://intranet.example.com/Wiki/Home#section", "Same page again", "Bookmarks Toolbar / Work" },
        { 1700000311000, "https://untitled-folder.example.com/x", "", "Bookmarks Toolbar" },
        { std::nullopt, "http://caf\u00e9.example.net/men\u00fc", "Caf\u00e9 \u2014 menu &more", "Other Bookmarks" },
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], expected[i]) << i << ": " << found[i].url << " | " << found[i].title << " | "
                                         << found[i].folder.value_or("-");
}

TEST(BookmarksHtml, TheBarStyleFileGivesItsBookmarksWithNestedFolderPaths)
{
    auto text = fixture("bookmarks-bar-style.html");
    auto found = collect_bookmarks(text);
    std::vector<ImportedBookmark> expected {
        { 1690000001000, "https://example.com/", "Example", "Bookmarks bar" },
        { 1690000004000, "https://food.example.org/pasta?lang=en&sort=new#top", "Pasta & sauces", "Bookmarks bar / Recipes" },
        { 1690000006000, "https://food.example.org/cake", "Cake <3", "Bookmarks bar / Recipes / Desserts & Cakes" },
        { 1690000007000, "https://EXAMPLE.com", "Example again", "Bookmarks bar" },
        { 1690000008000, "https://single.example.com/path", "Single \"quoted\" attributes", "Other bookmarks" },
        { 1690000009000, "ftp://files.example.com/", "Files", "Other bookmarks" },
        { std::nullopt, "https://unquoted.example.com/?q=a&b", "Huge date", "Other bookmarks" },
    };
    ASSERT_EQ(found.size(), expected.size());
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], expected[i]) << i << ": " << found[i].url << " | " << found[i].title << " | "
                                         << found[i].folder.value_or("-");
}

TEST(BookmarksHtml, ImportThenExportThenImportGivesTheSameTree)
{
    for (auto name : { "bookmarks-menu-style.html", "bookmarks-bar-style.html" }) {
        BookmarksSnapshot first;
        auto counts = merge_imported(first, collect_bookmarks(fixture(name)));
        auto exported = export_text(first, 1234);
        EXPECT_EQ(exported.count, first.entries.size());
        BookmarksSnapshot second;
        auto again = merge_imported(second, collect_bookmarks(exported.text));
        EXPECT_EQ(tree_of(second), tree_of(first)) << name;
        EXPECT_EQ(again.imported, counts.imported) << name;
        EXPECT_EQ(again.skipped, 0u) << name;
        EXPECT_EQ(again.groups_created, counts.groups_created) << name;
        std::map<std::string, std::uint64_t> first_times, second_times;
        for (auto const& entry : first.entries)
            first_times[entry.url] = entry.created_at_ms / 1000;
        for (auto const& entry : second.entries)
            second_times[entry.url] = entry.created_at_ms / 1000;
        EXPECT_EQ(second_times, first_times) << name;
        auto repeated = merge_imported(second, collect_bookmarks(exported.text));
        EXPECT_EQ(repeated, (ImportCounts { 0, counts.imported, 0 })) << "a second import adds nothing";
    }
    BookmarksSnapshot menu;
    EXPECT_EQ(merge_imported(menu, collect_bookmarks(fixture("bookmarks-menu-style.html"))), (ImportCounts { 5, 3, 4 }));
    EXPECT_EQ(menu.entries[0].created_at_ms, 1700000001000u);
    EXPECT_EQ(menu.entries[3].title, "untitled-folder.example.com") << "an empty title becomes the host";
    BookmarksSnapshot bar;
    EXPECT_EQ(merge_imported(bar, collect_bookmarks(fixture("bookmarks-bar-style.html"))), (ImportCounts { 5, 2, 4 }));
}

TEST(BookmarksHtml, ExportWritesEveryBookmarkOnceUnderItsGroup)
{
    BookmarksSnapshot s;
    EXPECT_EQ(export_text(s, 5).text,
        "<!DOCTYPE NETSCAPE-Bookmark-file-1>\n<!-- This is an automatically generated file.\nIt will be read and overwritten.\n"
        "DO NOT EDIT! -->\n<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=UTF-8\">\n<TITLE>Bookmarks</TITLE>\n"
        "<H1>Bookmarks</H1>\n<DL><p>\n</DL><p>\n");
    s.groups = { { "g1", "A & B" }, { "g2", "Empty" } };
    s.entries = { { "b1", "https://1.test", "One", "g1", 1000 }, { "b2", "https://2.test", "Two", "gone", 2999 },
        { "b3", "https://3.test", "Three", std::nullopt, 0 } };
    auto out = export_text(s, 77);
    EXPECT_EQ(out.count, 3u);
    auto body = out.text.substr(out.text.find("<DL><p>\n") + 8);
    EXPECT_EQ(body,
        "    <DT><A HREF=\"https://2.test\" ADD_DATE=\"2\">Two</A>\n"
        "    <DT><A HREF=\"https://3.test\" ADD_DATE=\"0\">Three</A>\n"
        "    <DT><H3 ADD_DATE=\"77\" LAST_MODIFIED=\"77\">A &amp; B</H3>\n"
        "    <DL><p>\n"
        "        <DT><A HREF=\"https://1.test\" ADD_DATE=\"1\">One</A>\n"
        "    </DL><p>\n"
        "    <DT><H3 ADD_DATE=\"77\" LAST_MODIFIED=\"77\">Empty</H3>\n"
        "    <DL><p>\n"
        "    </DL><p>\n"
        "</DL><p>\n");
}

TEST(BookmarksHtml, TheFormatMarkIsLookedForInTheFirstKilobyteOnly)
{
    EXPECT_TRUE(looks_like_bookmark_file("<!doctype netscape-BOOKMARK-file-1>"));
    EXPECT_FALSE(looks_like_bookmark_file("<html><body>hello</body></html>"));
    EXPECT_FALSE(looks_like_bookmark_file(std::string(1024, ' ') + "NETSCAPE-Bookmark-file-1"));
    // When the first kilobyte ends inside a character the whole text is looked at, so that a
    // marker past it counts; ended on a character's boundary, the kilobyte alone still is.
    EXPECT_TRUE(looks_like_bookmark_file(std::string(1023, ' ') + "\u00e9 netscape-bookmark-file-1"));
    EXPECT_FALSE(looks_like_bookmark_file(std::string(1022, ' ') + "\u00e9 netscape-bookmark-file-1"));
}

TEST(BookmarksHtml, MalformedMarkupNeverLosesTheReaderItsPlace)
{
    auto found = collect_bookmarks(
        "<!DOCTYPE NETSCAPE-Bookmark-file-1><DL><DT><H3>F<A HREF=\"https://lost.test\">in heading</A></H3>"
        "<DL><!-- <A HREF=\"https://commented.test\">x</A> --><TITLE><A HREF=\"https://rcdata.test\"></TITLE>"
        "<DT><A HREF=\"https://kept.test\" HREF=\"https://second.test\">Kept</A></DL></DL></DL>"
        "<A HREF=\"https://top.test\">Top</A><A HREF=\"https://unterminated.test");
    ASSERT_EQ(found.size(), 3u);
    EXPECT_EQ(found[0].url, "https://lost.test");
    EXPECT_EQ(found[0].folder, std::nullopt);
    EXPECT_EQ(found[1], (ImportedBookmark { std::nullopt, "https://kept.test", "Kept", std::nullopt }));
    EXPECT_EQ(found[2].url, "https://top.test");
}

}
}
