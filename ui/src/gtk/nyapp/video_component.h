#pragma once

#include <velmora/ui/nyapp/components/native_components.h>
#include <velmora/ui/nyapp/media/video_component.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp::gtk {

// What a player over the page needs here: GStreamer, the main loop, poster downloads, a
// surface in `layer` and the core's reading of the locations of `app_id` (none: of the current
// mini-app).
VideoComponentServices gtk_video_component_services(GtkFixed* layer, std::optional<std::string> app_id = std::nullopt);

// "video.native": the media player drawn into the layer over a page of `app_id`.
std::shared_ptr<NativeComponentFactory> make_video_component_factory(
    GtkFixed* layer, std::optional<std::string> app_id = std::nullopt);

}
