#pragma once

// The WebKit2GTK 4.1 backend of the web view layer. GTK must be initialised on the main
// thread (the one that runs the GLib main loop) before the first web view is created.

#include <velmora/webview/platform.h>

#include <memory>

namespace velmora::webview::gtk {

std::shared_ptr<WebViewBackend> make_backend();

// The platform widget of a web view (a GtkWidget*), for the user-interface layer to place in
// its window; null when the web view is not one of this backend. Main thread only.
void* native_widget(PlatformWebView& view);

}
