/*
 * Exercises the user interface object from make_gtk_ui against a real GTK display: toasts, host
 * services and autostart. Each test builds its own object and calls it directly, without turning
 * the main loop itself, so the results checked must be in place when a call returns. Toasts are
 * judged from outside, by counting the process's visible popup windows.
 */
#include <velmora/platform/main_thread.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/ui/facade.h>
#include <velmora/ui/gtk/app/gtk_ui.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <future>
#include <unistd.h>

namespace velmora::ui {
namespace {

int popup_windows()
{
    int count = 0;
    GList* windows = gtk_window_list_toplevels();
    for (GList* item = windows; item; item = item->next)
        if (gtk_window_get_window_type(GTK_WINDOW(item->data)) == GTK_WINDOW_POPUP
            && gtk_widget_get_visible(GTK_WIDGET(item->data)))
            ++count;
    // GTK hands over the list but not the windows in it, so only the links are freed.
    g_list_free(windows);
    return count;
}

class GtkUiTest : public ::testing::Test {
protected:
    // gtk_init_check returns false when no display opens, where gtk_init would end the process.
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
};

TEST_F(GtkUiTest, AToastOfTheSameShapeTakesTheNewTitleInPlace)
{
    auto ui = make_gtk_ui();
    // Counting from a baseline keeps popups that were already visible out of the result.
    int before = popup_windows();
    platform::ToastOptions toast { "first", platform::ToastIcon::Success, "", 5, false, platform::ToastPosition::Center };
    ui->show_toast(toast);
    toast.title = "second";
    ui->show_toast(toast);
    EXPECT_EQ(popup_windows(), before + 1);
    toast.position = platform::ToastPosition::Bottom; // another shape replaces the window
    ui->show_toast(toast);
    // The old popup must no longer be visible here: with none before, old and new together would
    // count 2, not 1.
    EXPECT_EQ(popup_windows(), before + 1);
}

TEST_F(GtkUiTest, HostServicesAnswer)
{
    auto ui = make_gtk_ui();
    EXPECT_FALSE(ui->reveal_in_file_manager("/nonexistent/velmora/path"));
    EXPECT_EQ(ui->clipboard_clear(), (platform::NativeClipboardReply { .ok = true }));
    EXPECT_EQ(ui->take_opened_url_tab_id(), "");
    EXPECT_FALSE(ui->open_url("app", 1, "not a url", 0));
    // The core closes the tab: an unknown one is already gone, an id that cannot name a tab is
    // refused.
    EXPECT_TRUE(ui->close_browser_tab("tab"));
    EXPECT_FALSE(ui->close_browser_tab("no such/tab"));
    EXPECT_FALSE(ui->close_browser_tab(""));

    // Another thread hears the same answer without a wait for this one, which is not running
    // its main loop meanwhile.
    platform::mark_main_thread();
    // get() blocks this thread until the answer comes, so an answer needing the main loop would
    // hang here.
    auto elsewhere = [&] { return std::async(std::launch::async, [&] { return ui->host_appearance_dark(); }).get(); };
    ui->set_host_color_mode(2);
    EXPECT_TRUE(ui->host_appearance_dark());
    EXPECT_TRUE(elsewhere());
    ui->set_host_color_mode(1);
    EXPECT_FALSE(ui->host_appearance_dark());
    EXPECT_FALSE(elsewhere());
    ui->set_host_color_mode(0);

    int changes = 0;
    auto token = facade::observe(facade::DISPLAY_LANGUAGE_DID_CHANGE, [&] { ++changes; });
    ui->display_language_changed();
    // The callback holds a reference to the local counter, so it is removed before that goes out
    // of scope.
    facade::unobserve(token);
    EXPECT_EQ(changes, 1);
}

TEST_F(GtkUiTest, AutostartFollowsTheXdgConfigFolder)
{
    auto dir = std::filesystem::temp_directory_path() / ("velmora-ui-autostart-gui-" + std::to_string(::getpid()));
    ::setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    auto ui = make_gtk_ui({ "app.brevon.test", "/usr/bin/true" });
    EXPECT_TRUE(ui->autostart_is_supported());
    EXPECT_EQ(ui->autostart_is_enabled(), 0);
    EXPECT_TRUE(ui->autostart_set_enabled(true));
    EXPECT_EQ(ui->autostart_is_enabled(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir / "autostart" / "app.brevon.test.desktop"));
    EXPECT_TRUE(ui->autostart_set_enabled(false));
    EXPECT_EQ(ui->autostart_is_enabled(), 0);
    ::unsetenv("XDG_CONFIG_HOME");
    // A failed EXPECT does not return, so this cleanup still runs after one.
    std::filesystem::remove_all(dir);
}

}
}
