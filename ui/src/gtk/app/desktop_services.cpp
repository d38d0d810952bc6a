/*
 * Registers the GTK implementations of the platform layer's desktop services in one call, then
 * installs the page dialogs.
 */
#include <velmora/ui/gtk/app/gtk_ui.h>

#include "gtk/browser/own_page_dialogs.h"

#include <velmora/platform/desktop_services.h>
#include <velmora/ui/desktop/file_dialogs.h>
#include <velmora/ui/gtk/app/input.h>

namespace velmora::ui {

void install_gtk_desktop_services(std::shared_ptr<platform::UiCallbacks> ui)
{
    // Only the file service receives the callbacks, so they are moved; designated fields must keep
    // their declaration order.
    platform::install_desktop_services({
        .files = make_gtk_file_service(std::move(ui), app_file_dialog_choice()),
        .scanner = make_code_scanner(app_file_dialog_choice()),
        .input = make_gtk_app_input(),
        .windows = make_gtk_app_screenshot(),
        .screens = make_gtk_screen_service(),
    });
    gtk::install_own_page_dialogs();
}

}
