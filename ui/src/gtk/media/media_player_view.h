#pragma once

#include <velmora/ui/nyapp/media/video_component.h>

#include <gtk/gtk.h>

#include <memory>

namespace velmora::ui::nyapp::gtk {

// A media player drawn into `layer`, the page's layer of native views: the picture, the poster,
// the buffering spinner and a bar of controls that comes and goes as the player says.
std::unique_ptr<MediaPlayerSurface> make_media_player_surface(GtkFixed* layer);

}
