#pragma once

// Synthetic mouse and keyboard input to this application's own windows.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform {
class AppInput;
class AppScreenshot;
class ScreenService;
}

namespace velmora::ui {

// Synthetic mouse and keyboard input delivered to this application's own windows through
// GTK's event dispatch, so the desktop's pointer, focus and other applications are never
// touched; it works alike under X11 and Wayland. Requests from other threads run on the main
// thread and wait at most 2 seconds.
std::shared_ptr<platform::AppInput> make_gtk_app_input();

// This application's windows on GTK: listed with the numbers input requests take, drawn into
// PNG pictures with each page's web content laid in from the web view's own snapshot, and
// raised. Listing and raising wait at most 2 seconds for the main thread; a picture waits at
// most 5 seconds for its pages.
std::shared_ptr<platform::AppScreenshot> make_gtk_app_screenshot();

// The main screen from GDK (the primary monitor, else the first), asked on the main thread
// with a wait of at most 2 seconds.
std::shared_ptr<platform::ScreenService> make_gtk_screen_service();

// The decimal window number of one of our visible windows, found by title (main thread).
// Numbers are handed out once per window, in the order windows are first seen.
std::optional<std::string> window_id_for_title(std::string_view title);

// The decimal window number of the visible window that holds `widget` (a GtkWidget), for input
// aimed at that window rather than at the focused one (main thread).
std::optional<std::string> window_id_for_widget(void* widget);

}
