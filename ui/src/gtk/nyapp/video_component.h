#pragma once

#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/media/video_component.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// What a player over the page needs here: GStreamer, the main loop, poster downloads, a
// surface in `layer` and the core's reading of the current mini-app's locations.
VideoComponentServices gtk_video_component_services(GtkFixed* layer);

// "video.native": the media player drawn into the layer over the page.
std::shared_ptr<NativeComponentFactory> make_video_component_factory(GtkFixed* layer);

}
