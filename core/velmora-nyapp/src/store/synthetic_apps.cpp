/*
 * Registers an app id with a synthetic bundle source, through the bundle source registry.
 */
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/synthetic_apps.h>

#include <utility>

namespace velmora::nyapp {

void register_synthetic_nyapp(std::string appid)
{
    register_nyapp_bundle_source(std::move(appid), NyAppBundleSource::synthetic());
}

}
