#pragma once

#include <velmora/ui/nyapp/core/page_web_view.h>

#include <gtk/gtk.h>

#include <functional>
#include <memory>

namespace velmora::ui::nyapp::gtk {

// Lets the page of a web view ask for native components ("NativeComponent" messages) drawn in
// a layer of the overlay that holds the web view; their events reach the page through
// window.__VelmoraRecvMessage. Called whenever the web view is placed: a web view bound to
// another page since gets a new bridge, and one without a proven page binding none at all; a
// later call with another overlay moves the layer there.
void attach_native_components(std::shared_ptr<PageWebView> const& view, GtkOverlay* overlay);

// The page the web view shows became visible, was hidden, or is gone.
enum class NativePageMark { Active, Inactive, Destroyed };
void mark_native_components_page(PageWebView& view, NativePageMark mark);

// Where the page's "at top" reports go (the web view's pull-to-refresh controller).
void set_native_components_at_top_handler(std::function<void(PageWebView&, bool)> handler);

}
