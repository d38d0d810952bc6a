#pragma once

// The WebKit2GTK 4.1 backend of the web view layer. GTK must be initialised on the main
// thread (the one that runs the GLib main loop) before the first web view is created.

#include <velmora/webview/platform.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::webview::gtk {

std::shared_ptr<WebViewBackend> make_backend();

// The platform widget of a web view (a GtkWidget*), for the user-interface layer to place in
// its window; null when the web view is not one of this backend. Main thread only.
void* native_widget(PlatformWebView& view);

// Runs `make`, which creates a WebKit view and returns it (a GtkWidget*), and returns what it
// returned, with the widgets the engine parents to the view while making it released when the
// view is destroyed. WebKit's view parents a text view of its own to itself (it translates key
// bindings with it) and never unparents it, so every view closed left that text view behind
// with its buffer, layout and styles, about 17 KB a view: every maker of views goes through
// here. Main thread only.
void* new_web_view(std::function<void*()> const& make);

// A question one of the browser's own pages (a page of the browser's own scheme in a
// browser tab) asks with alert() or confirm().
struct OwnPageDialog {
    enum class Kind : unsigned char { Alert, Confirm };
    Kind kind = Kind::Alert;
    std::string message;
};
// Shows `dialog` over `view` (a GtkWidget*) and calls `answered` once, with whether the
// person confirmed (false for every way of closing it but the confirming button).
using OwnPageDialogPresenter = std::function<void(void* view, OwnPageDialog const& dialog, std::function<void(bool)> answered)>;
// The user interface's dialogs for the browser's own pages, installed at start-up: the engine's
// own script dialog, drawn inside the page, showed no focus on its buttons, let Tab walk out
// of it into the page and Escape do nothing, so a Return pressed later answered it, and a
// Return that a person meant for the page cleared their history. Main thread only.
void set_own_page_dialog_presenter(OwnPageDialogPresenter presenter);

// Ends every web process the engine started for this process, busy or not: those of the views
// still open, then any left behind by views already closed. A web process busy in a page's
// script loop never reads the engine's word to quit, and it ran on at full speed long after
// the application had ended. Call it once the main loop has stopped, as the process ends.
// Main thread only.
void end_web_processes();

// Whether the only OpenGL this process's children can use is a software rasteriser: no GPU
// render node in `dri` (normally "/dev/dri") can be opened, or Mesa is told to render in
// software (`always_software`, the value of LIBGL_ALWAYS_SOFTWARE, or null).
bool opengl_is_software_only(std::filesystem::path const& dri, char const* always_software);

// The engine's switch that has its web processes paint with the processor.
inline constexpr char const* PROCESSOR_PAINTING = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether `choose_page_painting` sets that switch here: the environment does not set it already,
// and this machine's OpenGL is software only.
bool chooses_processor_painting();

// Has the engine's web processes paint with the processor where OpenGL is software only, and
// leaves the engine's choice alone elsewhere or where the environment already makes it. It
// sets the environment the web processes inherit: call it first thing in `main`, while the
// process has one thread and before any web view exists.
void choose_page_painting();

}
