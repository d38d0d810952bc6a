#pragma once

#include <velmora/ui/nyapp/components/native_components.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// "media-swiper.native": a pager of images and videos drawn into the layer over the page.
std::shared_ptr<NativeComponentFactory> make_swiper_component_factory(GtkFixed* layer);

}
