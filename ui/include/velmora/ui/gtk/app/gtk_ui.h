#pragma once

// The GTK user interface's desktop services, installed over the core's callbacks.

#include <memory>
#include <string>

namespace velmora::platform {
class UiCallbacks;
}

namespace velmora::ui {

struct GtkUiOptions {
    std::string app_id = "app.brevon";
    // The command an autostart entry runs; empty: this executable.
    std::string exec;
};

// The user interface on GTK 3, for the core's calls. Its functions expect to be called on the
// main thread as the core's main-thread hop delivers them (`bridge::main_thread_ui`); the
// requests it does not draw yet are answered as the headless user interface answers them.
std::shared_ptr<platform::UiCallbacks> make_gtk_ui(GtkUiOptions options = {});

// Installs the desktop services drawn with GTK into the platform, for the core to use: the
// file dialogs and file hand-offs (through `ui`, the installed user interface), code scanning,
// synthetic input and the application's windows with their pictures.
void install_gtk_desktop_services(std::shared_ptr<platform::UiCallbacks> ui);

}
