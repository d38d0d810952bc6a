#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace velmora::ui::nyapp::gtk {

// Lets the page of a web view ask for native components ("NativeComponent" messages) drawn in
// a layer of the overlay that holds the web view; their events reach the page through
// window.__VelmoraRecvMessage. Once per web view; a later call moves the layer to the overlay.
void attach_native_components(WebKitWebView* view, GtkOverlay* overlay);

}
