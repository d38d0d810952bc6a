#pragma once

#include <velmora/media/pipeline_sources.h>
#include <velmora/ui/nyapp/media/media_player_core.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// The platform player over GStreamer: a playbin drawing into a GTK widget. A file that is no
// media, or an address that cannot be reached, is reported as a failed item; nothing here
// waits on the pipeline. An http(s) address, the item's or one it names, is fetched only where
// `network` admits it (none: never).
class GstMediaEngine : public MediaEngine {
public:
    static std::unique_ptr<GstMediaEngine> create(media::NetworkRule network = {});
    // The widget that shows the picture; owned by the engine.
    virtual GtkWidget* widget() const = 0;
    // Quarter turns clockwise: 0, 90, 180 or 270.
    virtual void set_rotation(int degrees) = 0;
};

// Engines whose network rule `network` gives, asked as each engine is made.
MediaEngineFactory gst_media_engine_factory(std::function<media::NetworkRule()> network);

}
