#pragma once

// The WebKit2GTK 4.1 backend of the web view layer. GTK must be initialised on the main
// thread (the one that runs the GLib main loop) before the first web view is created.

#include <velmora/webview/error.h>
#include <velmora/webview/platform.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace velmora::webview::gtk {

std::shared_ptr<WebViewBackend> make_backend();

// Where the browser keeps what sites leave behind: its website data (cookies, in a cookie store
// file of the engine's, local storage, databases, the hosts it knows to reach over HTTPS only)
// in `data`, its HTTP cache in `cache`.
struct BrowserProfileFolders {
    std::filesystem::path data;
    std::filesystem::path cache;
    // The folders an earlier version left the engine's data and cache in, open to every account
    // (a cached Set-Cookie line among them); empty for none. What the data folder holds moves
    // into `data` while that holds no site data of its own yet, and both are removed.
    std::filesystem::path earlier_data;
    std::filesystem::path earlier_cache;
};

// Gives the browser's web context (its tabs and the shell's web surfaces; private tabs keep a
// store of their own in memory) the folders of `folders`, each made owner-only (0700) before the
// engine writes into it. Left to itself the engine kept that data in folders named after the
// program, which every account of the machine could read (a session cookie among it), and the
// cookies in memory only, so a person signed in to a site was signed out when the application
// quit. Call it once, on the main thread, before the first web view is made: a context in use
// keeps its folders, so a second call, or one after the context's first view, fails. A process
// that sets none up (a test of its own) gets the engine's default context.
// A cookie store the engine cannot read is set aside (base::set_aside_damaged) and a fresh one
// made: the engine would keep cookies in memory only and sign the person out at every restart.
// What the folders already hold (an earlier run's or version's) is made the owner's alone
// (folders 0700, files 0600). What the engine makes in them is the owner's from the moment it
// exists under the process's owner-only umask, which the engine's processes inherit: the
// application sets it at its entry. A FIFO, file or link where a folder or the cookie store
// belongs is set aside (base::set_aside_wrong_kind) first.
std::expected<void, WebViewError> set_up_browser_profile(BrowserProfileFolders const& folders);

// The browser's web context (a WebKitWebContext*), for a view the user-interface layer makes
// itself. Main thread only.
void* browser_web_context();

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

// A question a page in a browser tab asks with alert(), confirm() or prompt(): one of the
// browser's own pages (of the browser's own scheme), or a web page, whose site heads it. What
// it shows of the page's text is bounded as it enters.
struct OwnPageDialog {
    enum class Kind : unsigned char { Alert, Confirm, Prompt };
    Kind kind = Kind::Alert;
    std::string message;
    // A prompt's text to begin with.
    std::string default_text;
    // The web page's site that asks; empty for the browser's own pages.
    std::string site;
};
// Shows `dialog` over `view` (a GtkWidget*) and calls `answered` once: with the text the person
// gave (empty but for a prompt) when they confirmed, none for every way of closing it but the
// confirming button. A dialog whose view goes first ends unanswered with it.
using OwnPageDialogPresenter
    = std::function<void(void* view, OwnPageDialog const& dialog, std::function<void(std::optional<std::string>)> answered)>;
// The user interface's dialogs for the pages of browser tabs, installed at start-up: the
// engine's own script dialog, drawn inside the page, showed no focus on its buttons, let Tab
// walk out of it into the page and Escape do nothing, so a Return pressed later answered it, and
// a Return that a person meant for the page cleared their history; for a web page it laid out
// the page's whole text, ten megabytes of it taking the process near a gigabyte. Main thread
// only.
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
