#pragma once

// The WebKit2GTK 4.1 backend of the web view layer. GTK must be initialised on the main
// thread (the one that runs the GLib main loop) before the first web view is created.

#include <velmora/webview/platform.h>

#include <functional>
#include <memory>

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

}
