/*
 * Turns an update target into a text key that includes a version only for plugins, so two nyapp
 * queries on one channel share a key.
 */
#include <velmora/update/target.h>

#include <fmt/format.h>

namespace velmora::update {

std::string UpdateTarget::key() const
{
    if (auto const* nyapp = std::get_if<NyApp>(&value))
        return fmt::format("nyapp:{}@{}", nyapp->nyapp_id, as_str(nyapp->channel));
    if (auto const* plugin = std::get_if<Plugin>(&value))
        return fmt::format("plugin:{}@{}@{}", plugin->plugin_id, plugin->version, as_str(plugin->channel));
    return "app";
}

}
