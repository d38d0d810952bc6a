/*
 * Opens the real GTK choosers and plays the user's part in them. Each test starts a request, finds
 * the dialog among the top-level windows with open_chooser, answers it through choose or a bare
 * dialog response, and then pumps the main loop until the callback has run. The callbacks write to
 * locals of the test, so a test has to wait for its answers before it returns.
 */
#include <velmora/platform/file_service.h>
#include <velmora/platform/main_thread.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/desktop/file_dialogs.h>

#include <velmora/testing/main_loop.h>
#include <velmora/testing/window_manager.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace velmora::ui {
namespace {

using velmora::testing::pump_until;

namespace fs = std::filesystem;
using platform::FileDialogResult;
using platform::PlatformError;

// Pumps until a visible GtkFileChooserDialog is among the top-level windows, and returns null if
// none appears in time. With several open, the last in the list wins. The pointer is GTK's own,
// good only until the dialog is destroyed.
GtkFileChooser* open_chooser()
{
    GtkFileChooser* found = nullptr;
    pump_until([&] {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item; item = item->next)
            if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
                found = GTK_FILE_CHOOSER(item->data);
        g_list_free(windows);
        return found != nullptr;
    });
    return found;
}

// Selects a file once the chooser has loaded its folder, then accepts.
void choose(GtkFileChooser* chooser, fs::path const& file)
{
    // The folder loads asynchronously; selecting again restarts the load, so only now and then.
    gtk_file_chooser_set_current_folder(chooser, file.parent_path().c_str());
    // Starting at now makes the first pass select at once; later passes select again only after
    // 300 ms.
    auto next_try = std::chrono::steady_clock::now();
    ASSERT_TRUE(pump_until([&] {
        if (std::chrono::steady_clock::now() >= next_try) {
            gtk_file_chooser_select_filename(chooser, file.c_str());
            next_try = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        }
        // The chooser gives a newly allocated name, or null while nothing is selected, so each
        // pass compares and frees its own copy.
        gchar* selected = gtk_file_chooser_get_filename(chooser);
        bool ok = selected && file == selected;
        g_free(selected);
        return ok;
    }));
    // Accepting has to wait until the name reads back, as an earlier response could find no file
    // selected. If the wait fails, the ASSERT leaves this function without a response and the
    // chooser stays open.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
}

// Every test gets its own window manager, service and scratch folder, while GTK is initialised
// once for the suite.
class FileDialogsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void SetUp() override
    {
        // The dialogs open under a window manager, as on a person's desktop.
        auto started = velmora::testing::WindowManager::start();
        ASSERT_TRUE(started) << started.error();
        manager = std::move(*started);
        platform::mark_main_thread();
        // The process id keeps parallel runs out of each other's folder.
        dir = fs::temp_directory_path() / ("velmora-dialogs-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "notes.txt") << "words";
        std::ofstream(dir / "picture.PNG") << "not really";
    }
    void TearDown() override { fs::remove_all(dir); }

    std::unique_ptr<velmora::testing::WindowManager> manager;
    // This initialiser runs when the fixture is constructed: after SetUpTestSuite, so GTK is
    // ready, but before SetUp, so the service exists before the window manager runs and the main
    // thread is marked.
    std::shared_ptr<platform::FileService> files = make_gtk_file_service(platform::make_headless_ui(), { false });
    fs::path dir;
};

TEST_F(FileDialogsTest, TheChooserAnswersTheScriptedChoice)
{
    std::atomic<bool> done = false;
    std::optional<std::expected<FileDialogResult, PlatformError>> answer;
    // Two filters go in and one comes out: the nameless png filter is shown as "Files", and
    // "Nothing", which lists no extensions, is dropped.
    platform::PickFileRequest request { true, { { "", { "png" } }, { "Nothing", {} } }, "Pick a picture", dir.string() };
    files->pick_file(request, [&](std::expected<FileDialogResult, PlatformError> result) {
        // The answer is stored before the flag is raised, so whoever sees done as true also sees
        // the complete answer.
        answer = std::move(result);
        done = true;
    });
    GtkFileChooser* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Pick a picture");
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    GSList* filters = gtk_file_chooser_list_filters(chooser);
    ASSERT_EQ(g_slist_length(filters), 1u);
    EXPECT_STREQ(gtk_file_filter_get_name(GTK_FILE_FILTER(filters->data)), "Files");
    g_slist_free(filters);

    choose(chooser, dir / "picture.PNG");
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    // The outer test says that the callback ran, the inner one that it brought a result and not an
    // error.
    ASSERT_TRUE(answer && *answer);
    EXPECT_FALSE((*answer)->cancelled);
    EXPECT_EQ((*answer)->paths, std::vector<std::string> { (dir / "picture.PNG").string() });
}

TEST_F(FileDialogsTest, DismissingIsACancelNotAnError)
{
    std::atomic<bool> done = false;
    std::optional<std::expected<FileDialogResult, PlatformError>> answer;
    files->pick_directory({ std::nullopt, std::string() }, [&](std::expected<FileDialogResult, PlatformError> result) {
        answer = std::move(result);
        done = true;
    });
    GtkFileChooser* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
    // DELETE_EVENT is the response GTK gives when a dialog's window is closed, as opposed to its
    // Cancel button. It has to arrive as a successful result with cancelled set and no paths.
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_DELETE_EVENT);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    ASSERT_TRUE(answer && *answer);
    EXPECT_TRUE((*answer)->cancelled);
    EXPECT_TRUE((*answer)->paths.empty());
}

// A caller that stops waiting takes its chooser down, whether it is up yet or not: the answer is
// a cancel, given once, and no chooser is left on screen.
TEST_F(FileDialogsTest, AClosedChooserGoesAndAnswersACancelOnce)
{
    // The first round closes a chooser that is on screen; the second closes it straight after the
    // request, before the test has pumped the loop.
    for (bool const shown_first : { true, false }) {
        SCOPED_TRACE(shown_first);
        std::atomic<int> answers = 0;
        std::optional<std::expected<FileDialogResult, PlatformError>> answer;
        auto dialog = files->pick_file({ false, {}, "Pick", dir.string() }, [&](std::expected<FileDialogResult, PlatformError> result) {
            answer = std::move(result);
            ++answers;
        });
        ASSERT_NE(dialog, nullptr);
        if (shown_first) {
            ASSERT_NE(open_chooser(), nullptr);
        }
        dialog->close();
        // The second close must do nothing, which the count of one answer below confirms.
        dialog->close();
        ASSERT_TRUE(pump_until([&] { return answers.load() > 0; }));
        // The condition never holds, so this pumps for the full 200 ms and gives a surplus answer
        // time to arrive before the count is checked.
        pump_until([] { return false; }, std::chrono::milliseconds(200));
        EXPECT_EQ(answers.load(), 1);
        ASSERT_TRUE(answer && *answer);
        EXPECT_TRUE((*answer)->cancelled);
        GList* windows = gtk_window_list_toplevels();
        int choosers = 0;
        for (GList* item = windows; item; item = item->next)
            choosers += GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data));
        g_list_free(windows);
        EXPECT_EQ(choosers, 0);
    }
}

TEST_F(FileDialogsTest, HandOversFailWithTheirMessages)
{
    std::atomic<int> finished = 0;
    // Both slots exist from the start and each callback writes only its own, so the two may finish
    // in either order.
    std::vector<std::string> errors(2);
    files->reveal_in_file_manager((dir / "notes.txt").string(), [&](std::expected<void, PlatformError> result) {
        errors[0] = result ? "ok" : result.error().text();
        ++finished;
    });
    files->review_file({ (dir / "notes.txt").string(), std::nullopt, std::nullopt },
        [&](std::expected<void, PlatformError> result) {
            errors[1] = result ? "ok" : result.error().text();
            ++finished;
        });
    ASSERT_TRUE(pump_until([&] { return finished.load() == 2; }));
    EXPECT_EQ(errors, (std::vector<std::string> { "Failed to reveal path in file manager", "Failed to review file" }));
}

TEST_F(FileDialogsTest, ScanningPicksAnImageAndDecodesIt)
{
    auto image = dir / "code.png";
    // Needs the qrencode tool on the path, and a non-zero exit status ends the test here. The text
    // contains double quotes on purpose: the reply is JSON, so they have to come back escaped.
    ASSERT_EQ(std::system(("qrencode -o '" + image.string() + "' -s 6 -m 4 'line \"one\"'").c_str()), 0);

    std::atomic<bool> done = false;
    std::optional<std::expected<std::string, PlatformError>> reply;
    scan_code_reply({ "qrCode" }, [&](std::expected<std::string, PlatformError> r) {
        reply = std::move(r);
        done = true;
    }, { false });
    GtkFileChooser* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Select image to scan");
    choose(chooser, image);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    ASSERT_TRUE(reply && *reply) << (reply ? reply->error().to_string() : "none");
    EXPECT_EQ(**reply, R"({"scanResult":"line \"one\"","scanType":"QR_CODE"})");

    // Without this reset the wait below would end at once on the first scan's flag, and the old
    // reply would be judged.
    done = false;
    scan_code_reply({}, [&](std::expected<std::string, PlatformError> r) {
        reply = std::move(r);
        done = true;
    }, { false });
    chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return done.load(); }));
    // Unlike the file service, where a cancel is a successful result, a cancelled scan arrives as
    // an error.
    ASSERT_TRUE(reply && !*reply);
    EXPECT_EQ(reply->error(), PlatformError::business(2000));
}

TEST_F(FileDialogsTest, MediaChooserAnswersTwice)
{
    // A real image is made here because the fixture's picture.PNG holds only text.
    GdkPixbuf* image = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_save(image, (dir / "photo.png").c_str(), "png", nullptr, nullptr);
    g_object_unref(image);
    std::vector<std::pair<bool, std::string>> sent;
    // A limit of 0 gives a chooser for a single file, and the limit of 3 further down allows
    // several.
    choose_media("MIX", 0, [&](bool ok, std::string const& text) { sent.emplace_back(ok, text); }, { false });
    GtkFileChooser* chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(chooser)), "Choose Media");
    EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
    choose(chooser, dir / "photo.png");
    ASSERT_TRUE(pump_until([&] { return sent.size() == 2; }));
    // The order matters: first the list of what was chosen, with its path as a plain string, then
    // the message that it is done.
    EXPECT_EQ(sent[0], (std::pair<bool, std::string> { true,
                           R"([{"fileType":"image","isOriginal":true,"uri":")" + (dir / "photo.png").string() + R"("}])" }));
    EXPECT_EQ(sent[1], (std::pair<bool, std::string> { true, R"({"done":true})" }));

    // Emptied so that the wait for two messages counts only those of the second request.
    sent.clear();
    choose_media("video", 3, [&](bool ok, std::string const& text) { sent.emplace_back(ok, text); }, { false });
    chooser = open_chooser();
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(gtk_file_chooser_get_select_multiple(chooser));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    ASSERT_TRUE(pump_until([&] { return sent.size() == 2; }));
    // A cancel also sends two messages, and the first carries false with the code as text in place
    // of a list.
    EXPECT_EQ(sent[0], (std::pair<bool, std::string> { false, "2000" }));
}

}
}
