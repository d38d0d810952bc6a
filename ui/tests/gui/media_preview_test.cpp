/*
 * Drives the media preview through its real window and checks both what it shows and what it
 * reports. The fixture writes two small pictures and a false video to a directory of its own,
 * builds requests from them and records each report in `sent`. Tests find the window and its
 * buttons by widget name, click them, and compare the whole record, so the order of reports
 * matters as much as their content. The last test needs no window and checks the helper functions
 * for requests, extensions and start positions.
 */
#include "gtk/nyapp/media_preview.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace velmora::ui {
namespace {

namespace fs = std::filesystem;
using velmora::testing::pump_until;

// Gives the first visible toplevel of that name, or null. Hidden windows are passed over, so a
// null answer after a close means no such window is on screen. The list is freed but not its
// widgets, and the caller gets no reference.
GtkWidget* shown_named(char const* name)
{
    GtkWidget* found = nullptr;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item && !found; item = item->next)
        if (g_str_equal(gtk_widget_get_name(GTK_WIDGET(item->data)), name) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            found = GTK_WIDGET(item->data);
    g_list_free(windows);
    return found;
}

// Searches depth first and starts with the widget itself. A widget that is no container ends its
// branch, and the first match ends the whole search.
GtkWidget* child_named(GtkWidget* widget, char const* name)
{
    if (g_str_equal(gtk_widget_get_name(widget), name))
        return widget;
    if (!GTK_IS_CONTAINER(widget))
        return nullptr;
    GtkWidget* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c && !found; c = c->next)
        found = child_named(GTK_WIDGET(c->data), name);
    g_list_free(children);
    return found;
}

class MediaPreviewWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        // The preview's window opens under a window manager, as on a person's desktop.
        auto started = velmora::testing::WindowManager::start();
        ASSERT_TRUE(started) << started.error();
        manager = std::move(*started);
        // The process id keeps test processes running side by side out of each other's files. The
        // directory is removed first because an earlier process with the same id may have left
        // one.
        dir = fs::temp_directory_path() / ("velmora-media-preview-test-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (auto name : { "one.png", "two.png" }) {
            GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 10);
            gdk_pixbuf_fill(image, 0x00ff00ff);
            gdk_pixbuf_save(image, (dir / name).c_str(), "png", nullptr, nullptr);
            g_object_unref(image);
        }
        // Plain text under a video's name: the file exists, but no player can decode it.
        std::ofstream(dir / "clip.mp4") << "not really a movie";
    }
    void TearDown() override { fs::remove_all(dir); }

    MediaPreviewRequest request(std::int64_t start, std::vector<std::pair<std::string, int>> items)
    {
        MediaPreviewRequest r;
        r.start_index = start;
        for (auto const& [name, kind] : items)
            r.sources.push_back({ name.starts_with("http") ? name : std::string(" ").append((dir / name).string()).append("\n"), kind });
        return r;
    }

    // A missing window or label gives "(none)", which a failed comparison then prints in place of
    // a crash.
    std::string index_text()
    {
        auto* window = shown_named("velmora-media-preview");
        auto* label = window ? child_named(window, "velmora-media-preview-index") : nullptr;
        return label ? gtk_label_get_text(GTK_LABEL(label)) : "(none)";
    }

    void click(char const* name)
    {
        auto* window = shown_named("velmora-media-preview");
        // A fatal assertion leaves only this helper; the calling test goes on and fails at its
        // later checks.
        ASSERT_TRUE(window);
        gtk_button_clicked(GTK_BUTTON(child_named(window, name)));
    }

    std::unique_ptr<velmora::testing::WindowManager> manager;
    fs::path dir;
    std::vector<std::pair<std::uint64_t, std::string>> sent;
    MediaPreview::Send recorder()
    {
        // Failures are marked in the text, so one list of pairs holds both outcomes: an error text
        // of 1001 is kept as "failed 1001".
        return [this](std::uint64_t id, bool ok, std::string const& text) { sent.emplace_back(id, ok ? text : "failed " + text); };
    }
};

TEST_F(MediaPreviewWindow, ShowsItemsAndReportsPresentationChangesAndTheEnd)
{
    MediaPreview preview(recorder());
    // The three numbers tell the reports apart: 10 answers the call when the preview ends, 11
    // tells that it was presented, and 12 tells each change of item.
    ASSERT_TRUE(preview.preview(request(5, { { "one.png", 0 }, { "two.png", 0 }, { "clip.mp4", 1 } }), 10, 11, 12));
    ASSERT_TRUE(shown_named("velmora-media-preview"));
    EXPECT_EQ(index_text(), "3 / 3") << "a start past the end shows the last item";
    // Already at the last item, so this click must report nothing. Of the four steps back, two
    // move (index 2 to 1 to 0) and the other two stop at the first item, which leaves just three
    // reports under 12.
    click("velmora-media-preview-next");
    click("velmora-media-preview-previous");
    click("velmora-media-preview-previous");
    click("velmora-media-preview-previous");
    click("velmora-media-preview-previous");
    EXPECT_EQ(index_text(), "1 / 3");
    click("velmora-media-preview-close");
    EXPECT_FALSE(shown_named("velmora-media-preview"));
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>> { { 11, "{}" }, { 12, R"({"index":2})" },
                        { 12, R"({"index":1})" }, { 12, R"({"index":0})" }, { 10, R"({"lastIndex":0,"reason":"manual"})" } }));
    EXPECT_FALSE(preview.cancel(10)) << "an ended preview is not cancelled again";
}

TEST_F(MediaPreviewWindow, ANewPreviewOrADocumentEndsTheCurrentOne)
{
    MediaPreview preview(recorder());
    int documents_closed = 0;
    preview.set_close_document([&] { ++documents_closed; });
    // With 0 for the other two ids, neither presentation nor changes are reported, and `sent`
    // holds only how each preview ended.
    ASSERT_TRUE(preview.preview(request(1, { { "one.png", 0 }, { "two.png", 0 } }), 20, 0, 0));
    // A start of -2 is brought up to the first item. Opening this preview ends number 20 at its
    // index 1 as interrupted, and the document is closed a second time.
    ASSERT_TRUE(preview.preview(request(-2, { { "one.png", 0 } }), 30, 0, 0));
    EXPECT_EQ(documents_closed, 2);
    EXPECT_EQ(index_text(), "1 / 1");
    EXPECT_TRUE(preview.cancel(30));
    EXPECT_FALSE(shown_named("velmora-media-preview"));
    // A request without sources is refused and adds no report of its own.
    EXPECT_FALSE(preview.preview(MediaPreviewRequest {}, 40, 0, 0));
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>> { { 20, R"({"lastIndex":1,"reason":"interrupted"})" },
                        { 30, R"({"lastIndex":0,"reason":"interrupted"})" } }));
}

// A video the player cannot play, shown first, was an empty player without a word, and the
// call heard that the preview was presented. It says why in the window, and the call fails.
TEST_F(MediaPreviewWindow, AFirstVideoThatCannotPlaySaysWhyAndFailsTheCall)
{
    MediaPreview preview(recorder());
    // The call is accepted at once, since the failure is found only while the loop runs. It then
    // arrives under 10, and no presentation is reported under 11.
    ASSERT_TRUE(preview.preview(request(0, { { "clip.mp4", 1 }, { "one.png", 0 } }), 10, 11, 12));
    ASSERT_TRUE(pump_until([&] { return !sent.empty(); }, std::chrono::seconds(60)));
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>> { { 10, "failed 1001" } }));
    auto* window = shown_named("velmora-media-preview");
    ASSERT_TRUE(window);
    auto* refusal = child_named(window, "velmora-media-preview-refusal");
    ASSERT_TRUE(refusal) << "no words where the video was";
    std::vector<std::string> words;
    GList* children = gtk_container_get_children(GTK_CONTAINER(refusal));
    for (GList* c = children; c; c = c->next)
        if (GTK_IS_LABEL(c->data))
            words.emplace_back(gtk_label_get_text(GTK_LABEL(c->data)));
    g_list_free(children);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0], "clip.mp4");
    EXPECT_TRUE(words[1].starts_with("This video cannot be played: ")) << words[1];
    // The call was answered: moving on and closing tell the changes only.
    sent.clear();
    click("velmora-media-preview-next");
    click("velmora-media-preview-close");
    EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::string>> { { 12, R"({"index":1})" } }));
}

TEST(MediaPreviewPieces, RequestsExtensionsAndStartPositions)
{
    auto const shown = media_preview_request({ .sources = { { .path = "/a.png" },
                                                   { .path = "/b.mp4", .media_type = platform::PreviewMediaType::Video } },
        .start_index = -3,
        .advance = "loop" });
    // The conversion keeps a negative start as given; it is brought into range only when the
    // preview opens.
    EXPECT_EQ(shown.start_index, -3);
    ASSERT_EQ(shown.sources.size(), 2u);
    EXPECT_EQ(shown.sources[0].path, "/a.png");
    EXPECT_EQ(shown.sources[0].media_type, 0);
    EXPECT_EQ(shown.sources[1].media_type, 1);

    EXPECT_EQ(preview_extension_for_mime_type("IMAGE/JPEG"), "jpg");
    EXPECT_EQ(preview_extension_for_mime_type("image/heif"), "heic");
    EXPECT_EQ(preview_extension_for_mime_type("video/quicktime"), "mov");
    // Letter case is ignored, but a type with parameters is not recognised.
    EXPECT_EQ(preview_extension_for_mime_type("image/png; charset=x"), std::nullopt);
    EXPECT_EQ(preview_extension_for_mime_type(std::nullopt), std::nullopt);

    EXPECT_EQ(preview_start_position({ 1, 2 }, 0), 0u);
    // Finds the first entry not below the wanted index: in { 1, 3 } a wish for 2 lands on 3, at
    // position 1. A wish past them all takes the last position, and an empty list gives 0.
    EXPECT_EQ(preview_start_position({ 1, 3 }, 2), 1u);
    EXPECT_EQ(preview_start_position({ 1, 3 }, 9), 1u);
    EXPECT_EQ(preview_start_position({}, 4), 0u);
}

}
}
