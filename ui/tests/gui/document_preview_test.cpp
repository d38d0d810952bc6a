/*
 * Drives one DocumentPreview over small files written for each test, and judges it by the titles
 * of the visible top-level windows. A successful review replaces the window before it, a failed
 * one leaves it alone, and a window destroyed from outside ends the preview without spoiling the
 * next.
 */
#include "gtk/media/document_preview.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;

// A title may be null, so it is tested before the comparison. Only the list is freed; the windows
// belong to GTK.
int visible_windows_titled(char const* title)
{
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next) {
        char const* t = gtk_window_get_title(GTK_WINDOW(item->data));
        if (t && g_str_equal(t, title) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            ++count;
    }
    g_list_free(windows);
    return count;
}

class DocumentPreviewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        // The process id keeps parallel runs apart, and clearing first removes what an earlier run
        // with the same id left.
        dir = fs::temp_directory_path() / ("velmora-preview-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 10);
        gdk_pixbuf_fill(image, 0xff0000ff);
        gdk_pixbuf_save(image, (dir / "red.png").c_str(), "png", nullptr, nullptr);
        g_object_unref(image);
        std::ofstream(dir / "notes.txt") << "some words\n";
        // The length is given because a string built from the literal alone would end at its
        // leading zero byte and leave the file empty.
        std::ofstream(dir / "blob.bin", std::ios::binary) << std::string("\x00\x01\x02", 3);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(DocumentPreviewTest, OnePreviewAtATimeAndMissingFilesChangeNothing)
{
    DocumentPreview preview;
    EXPECT_TRUE(preview.review((dir / "red.png").string()));
    EXPECT_EQ(visible_windows_titled("red.png"), 1);
    EXPECT_FALSE(preview.review((dir / "absent.pdf").string()));
    EXPECT_EQ(visible_windows_titled("red.png"), 1);

    EXPECT_TRUE(preview.review((dir / "notes.txt").string()));
    EXPECT_EQ(visible_windows_titled("red.png"), 0);
    EXPECT_EQ(visible_windows_titled("notes.txt"), 1);
    EXPECT_TRUE(preview.review((dir / "blob.bin").string()));
    EXPECT_EQ(visible_windows_titled("blob.bin"), 1);

    // Closing the window by hand ends the preview; a later one shows again.
    GList* windows = gtk_window_list_toplevels();
    // The list is a copy, so destroying a window does not break the walk.
    for (GList* item = windows; item; item = item->next)
        if (g_str_equal(gtk_window_get_title(GTK_WINDOW(item->data)) ?: "", "blob.bin"))
            gtk_widget_destroy(GTK_WIDGET(item->data));
    g_list_free(windows);
    EXPECT_FALSE(preview.showing());
    EXPECT_TRUE(preview.review((dir / "red.png").string()));
    EXPECT_TRUE(preview.showing());

    // A missing file and an existing directory are both turned down with false.
    EXPECT_FALSE(open_with_default_application((dir / "absent.txt").string()));
    EXPECT_FALSE(open_with_default_application(dir.string()));
}

}
}
