#include "gtk/desktop/services/pasteboard.h"

#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/gtk/app/gtk_ui.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <thread>
#include <unistd.h>

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;

class GtkClipboardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("velmora-gtk-clip-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

using GtkClipboardDeathTest = GtkClipboardTest;

// GTK's clipboard is the main thread's: a call from another thread is a fault found at the call,
// never a clipboard written behind the main loop's back.
TEST_F(GtkClipboardDeathTest, ThePasteboardEndsTheProcessWhenUsedFromAnotherThread)
{
    // Forked at the call: a child run from the start would start a session bus of its own,
    // which keeps the death test's pipe open after the child ended.
    GTEST_FLAG_SET(death_test_style, "fast");
    GtkPasteboard pasteboard;
    pasteboard.write_text("on its own thread");
    EXPECT_EQ(pasteboard.text(), "on its own thread");
    EXPECT_DEATH(std::thread([&] { pasteboard.write_text("from a worker"); }).join(),
        "GtkPasteboard::write_text.*called on thread .*not on the thread it belongs to");
}

TEST_F(GtkClipboardTest, TextAndImagesRoundTripThroughTheDesktopClipboard)
{
    auto ui = make_gtk_ui();
    using platform::NativeClipboardReply;
    NativeClipboardReply const done { .ok = true };
    auto const offered = [](std::vector<std::string> types) {
        return NativeClipboardReply { .ok = true, .canceled = false, .types = std::move(types) };
    };
    EXPECT_EQ(ui->clipboard_write("text", "line \"one\"\n", "app.test"), done);
    EXPECT_EQ(ui->clipboard_read("text", ""), (NativeClipboardReply { .ok = true, .canceled = false, .text = "line \"one\"\n" }));
    EXPECT_EQ(ui->clipboard_types(), offered({ "text" }));

    GdkPixbuf* source = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 12, 7);
    gdk_pixbuf_fill(source, 0x336699ff);
    auto png = dir / "source.png";
    ASSERT_TRUE(gdk_pixbuf_save(source, png.c_str(), "png", nullptr, nullptr));
    g_object_unref(source);
    EXPECT_EQ(ui->clipboard_write("image", png.string(), "app.test"), done);
    EXPECT_EQ(ui->clipboard_types(), offered({ "image" }));

    auto out = dir / "new" / "read.png";
    EXPECT_EQ(ui->clipboard_read("", out.string()),
        (NativeClipboardReply { .ok = true, .canceled = false, .image_path = out.string(), .image_mime = "image/png" }));
    GdkPixbuf* read = gdk_pixbuf_new_from_file(out.c_str(), nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(read), 12);
    EXPECT_EQ(gdk_pixbuf_get_height(read), 7);
    g_object_unref(read);

    std::string text_file = (dir / "words.txt").string();
    g_file_set_contents(text_file.c_str(), "words", -1, nullptr);
    EXPECT_EQ(ui->clipboard_write("image", text_file, "app.test"),
        (NativeClipboardReply { .ok = false, .error = 1002, .detail = "clipboard image filePath is not a readable image" }));
    EXPECT_EQ(ui->clipboard_types(), offered({ "image" }));

    EXPECT_EQ(ui->clipboard_clear(), done);
    EXPECT_EQ(ui->clipboard_types(), offered({}));
}

}
}
