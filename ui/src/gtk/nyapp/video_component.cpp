// "video.native" on GTK: the media player drawn into the layer over the page, playing through
// GStreamer. Locations that are no web address are the mini-app's whose page it is over (the
// current mini-app's where no page names one), read by the core.

#include "video_component.h"
#include "nyapp_gtk.h"
#include "gtk/common/core/app_activity.h"
#include "gtk/media/gst_media_engine.h"
#include "gtk/media/media_player_view.h"
#include "gtk/media/poster_downloads.h"

#include <velmora/bridge/nyapp_exports.h>
#include <velmora/ui/nyapp/media/video_component.h>

namespace velmora::ui::nyapp::gtk {

VideoComponentServices gtk_video_component_services(GtkFixed* layer, std::optional<std::string> app_id)
{
    // An address the player or its poster fetches meets the network rules of the app whose page it is over.
    auto network = [app_id] { return bridge::nyapp_network_rule(app_id.value_or(bridge::get_current_nyapp().appid)); };
    return {
        .player = { gst_media_engine_factory(network), make_glib_scheduler(), poster_fetcher(network), &MediaPipelineBudget::shared() },
        .make_surface = [layer] { return make_media_player_surface(layer); },
        // A page in an aside is not the current mini-app's: its files are its own app's.
        .resolve = [app_id = std::move(app_id)](std::string const& text) {
            return bridge::resolve_ny_uri(app_id.value_or(bridge::get_current_nyapp().appid), text);
        },
        .watch_app_resign_active = [](std::function<void()> listener) { return velmora::ui::gtk::watch_app_resign_active(std::move(listener)); },
    };
}

std::shared_ptr<NativeComponentFactory> make_video_component_factory(GtkFixed* layer, std::optional<std::string> app_id)
{
    return nyapp::make_video_component_factory(gtk_video_component_services(layer, std::move(app_id)));
}

}
