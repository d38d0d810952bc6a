#pragma once

#include <velmora/ui/nyapp/native_components.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// "video.native": a GStreamer player drawn into the layer over the page.
std::shared_ptr<NativeComponentFactory> make_video_component_factory(GtkFixed* layer);

}
