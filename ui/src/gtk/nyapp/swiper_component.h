#pragma once

#include <velmora/ui/nyapp/components/native_components.h>

#include <gtk/gtk.h>

#include <memory>
#include <optional>
#include <string>

namespace velmora::ui::nyapp::gtk {

// "media-swiper.native": a pager of images and videos drawn into the layer over a page of
// `app_id` (none: of the current mini-app), whose files its items name.
std::shared_ptr<NativeComponentFactory> make_swiper_component_factory(
    GtkFixed* layer, std::optional<std::string> app_id = std::nullopt);

}
