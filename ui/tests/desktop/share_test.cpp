// The items a share hands to the desktop: the joined text, the link when it names a scheme, the
// files as paths that exist, and the codes answered for what cannot be shared.

#include <velmora/ui/desktop/share.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <gio/gio.h>

#include <fstream>

namespace velmora::ui {
namespace {

TEST(ShareItemsTest, TitleTextLinkAndFilesBecomeTheSharedItems)
{
    velmora::testing::TempDir dir("share-items");
    auto const file = (dir.path() / "photo one.png").string();
    std::ofstream(file) << "png";
    // The URI form escapes the space in the name as %20, so the case that shares `uri` also checks
    // that it is decoded back to the plain path. GLib hands over ownership of the string, hence
    // the copy and g_free().
    gchar* file_uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    std::string const uri = file_uri;
    g_free(file_uri);

    struct Case {
        std::string title, text, url;
        std::vector<std::string> files;
        ShareItems expected;
    };
    // Parts are trimmed before they are joined: a title of " \n" becomes empty and adds no blank
    // line before "World". When there are files, title and text are dropped and the link is kept.
    Case const cases[] = {
        { "Hello", "World", "", {}, { .text = "Hello\nWorld" } },
        { " \n", "  World\n", "", {}, { .text = "World" } },
        { "Hello", "", " https://go.example/a ", {}, { .text = "Hello", .url = "https://go.example/a" } },
        { "Hello", "", "go.example/a", {}, { .text = "Hello" } }, // no scheme: no link
        { "Hello", "World", "https://go.example/a", { file }, { .url = "https://go.example/a", .files = { file } } },
        { "", "", "", { uri }, { .files = { file } } },
    };
    for (auto const& c : cases) {
        auto items = prepare_share_items(c.title, c.text, c.url, c.files);
        ASSERT_TRUE(items) << c.title << "|" << c.url << " -> " << items.error();
        EXPECT_EQ(*items, c.expected) << c.title << "|" << c.url;
    }

    struct Refused {
        std::string text, url;
        std::vector<std::string> files;
        std::uint32_t code;
    };
    // A link without a scheme counts as absent, so with no text nothing is left to share, which is
    // SHARE_INVALID. A path that is missing or names a directory is SHARE_FAILED.
    Refused const refused[] = {
        { "", "no-scheme", {}, SHARE_INVALID },
        { "", "", {}, SHARE_INVALID },
        { "", "", { (dir.path() / "missing").string() }, SHARE_FAILED },
        { "", "", { dir.path().string() }, SHARE_FAILED },
    };
    for (auto const& c : refused) {
        auto items = prepare_share_items("", c.text, c.url, c.files);
        ASSERT_FALSE(items) << c.url << "|" << c.files.size();
        EXPECT_EQ(items.error(), c.code) << c.url << "|" << c.files.size();
    }
}

TEST(ShareItemsTest, TheClipboardAndMailCarryEveryItem)
{
    // The link holds "=" and "&" on purpose: in the mailto address they must become %3D and %26,
    // or the "&" would end the body parameter and cut the link short.
    ShareItems const items { .text = "Hello\nWorld", .url = "https://go.example/a?b=1&c" };
    EXPECT_EQ(share_items_clipboard_text(items), "Hello\nWorld\nhttps://go.example/a?b=1&c");
    EXPECT_EQ(share_items_mailto(items), "mailto:?body=Hello%0AWorld%0Ahttps%3A%2F%2Fgo.example%2Fa%3Fb%3D1%26c");
    EXPECT_EQ(share_items_clipboard_text({ .files = { "/a", "/b" } }), "/a\n/b");
}

}
}
