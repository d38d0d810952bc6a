#pragma once

#include <velmora/ui/nyapp/media/media_player_core.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// The platform player over GStreamer: a playbin drawing into a GTK widget. A file that is no
// media, or an address that cannot be reached, is reported as a failed item; nothing here
// waits on the pipeline.
class GstMediaEngine : public MediaEngine {
public:
    static std::unique_ptr<GstMediaEngine> create();
    // The widget that shows the picture; owned by the engine.
    virtual GtkWidget* widget() const = 0;
    // Quarter turns clockwise: 0, 90, 180 or 270.
    virtual void set_rotation(int degrees) = 0;
};

MediaEngineFactory gst_media_engine_factory();

}
