// The shell window's titlebar action buttons under the real pointer, moved and pressed through the
// X server's test extension: the chrome is refreshed whenever the layout changes, and a click a
// person began on a button before such a refresh still performs its action.

#include "gtk/shell/window/shell_window.h"

#include <velmora/testing/main_loop.h>
#include <velmora/testing/x_pointer.h>
#include <velmora/ui/nyapp/pages/gtk_nyapp.h>
#include <velmora/ui/shell/shell_configuration.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <chrono>
#include <string>
#include <vector>

using namespace velmora::ui;
using velmora::testing::pump_until;
using velmora::testing::XPointer;

namespace {

// Searches depth first, parent before children, and returns the first mapped widget with that
// name, or null. A widget that has the name but is not mapped is passed over, though its children
// are still searched.
GtkWidget* shown_named(GtkWidget* root, std::string const& name)
{
    if (name == gtk_widget_get_name(root) && gtk_widget_get_mapped(root))
        return root;
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(root)) {
        auto* children = gtk_container_get_children(GTK_CONTAINER(root));
        for (auto* child = children; child && !found; child = child->next)
            found = shown_named(GTK_WIDGET(child->data), name);
        // GTK hands the caller the list but not the widgets in it, so only the list is freed. The
        // found pointer is borrowed and lasts only as long as the widget stays in the tree.
        g_list_free(children);
    }
    return found;
}

app_ui::NyAppUIActionItem action(std::string id, std::string label)
{
    app_ui::NyAppUIActionItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.built_in_icon = "utilities-terminal-symbolic";
    return item;
}

}

TEST(ShellTitlebarActions, AClickBegunBeforeTheChromeIsRefreshedWithTheSameItemsPerformsItsAction)
{
    if (!gtk_init_check(nullptr, nullptr))
        GTEST_SKIP() << "no display";
    std::string why;
    auto const pointer = XPointer::of_default_display(XPointer::Settle::pump_main_loop, &why);
    // Skipping returns from the test here, before any window exists that would need destroying.
    if (!pointer)
        GTEST_SKIP() << why;
    auto* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* titlebar = gtk_header_bar_new();
    gtk_widget_show(titlebar);
    // The header bar is set before the window is shown, as GTK may not honour a titlebar given to
    // a visible window.
    gtk_window_set_titlebar(GTK_WINDOW(window), titlebar);
    gtk_window_set_default_size(GTK_WINDOW(window), 700, 400);
    gtk_window_move(GTK_WINDOW(window), 0, 0);
    auto shell = gtk::GtkNyAppShell::create(GTK_WINDOW(window),
        shell::NyAppShellConfiguration::standard({ shell::NyAppSidebarMode::Hidden {} }), shell::NyAppShellStartupBehavior::manual,
        nyapp::page_services());
    shell->frame_keeper().persists_window_frame = false;
    std::vector<std::string> performed;
    shell->titlebar_host_action_handler = [&](std::string const& id) { performed.push_back(id); };
    std::vector const items { action("toggle-terminal", "Terminal") };
    shell->update_titlebar_accessory_actions(items);
    gtk_widget_show_all(window);

    GtkWidget* button = nullptr;
    // The lookup is repeated on each try, so the pointer kept is the one from the try that
    // succeeded: mapped, and with a place on screen to aim at.
    ASSERT_TRUE(pump_until([&] {
        button = shown_named(window, "velmora-titlebar-action-toggle-terminal");
        return button && velmora::testing::centre_on_screen(button);
    }, std::chrono::seconds(10)));
    // The layout settles before the pointer comes to rest on the button.
    velmora::testing::spin_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(pointer->hover(button));
    pointer->press();
    // The refresh falls between press and release. It may replace the widget, so the old pointer
    // is not used again: release takes no widget, and the later wait looks the button up afresh.
    shell->update_titlebar_accessory_actions(items);
    pointer->release();
    EXPECT_TRUE(pump_until([&] { return !performed.empty(); }, std::chrono::seconds(60))) << "the click was lost with its button";
    // The whole list is compared, so an action performed twice by then fails as well.
    EXPECT_EQ(performed, std::vector<std::string> { "toggle-terminal" });

    // Changed items are shown anew.
    auto disabled = items;
    // Only this flag differs; the id is unchanged, so the same widget name finds the button.
    disabled.front().disabled = true;
    shell->update_titlebar_accessory_actions(disabled);
    ASSERT_TRUE(pump_until([&] {
        button = shown_named(window, "velmora-titlebar-action-toggle-terminal");
        return button && !gtk_widget_is_sensitive(button);
    }, std::chrono::seconds(60)));
    // The shell goes before the window it was created on.
    shell.reset();
    gtk_widget_destroy(window);
}
