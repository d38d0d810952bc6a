#pragma once

// The registry of synthetic mini-apps: ids that have no package content.

#include <string>

namespace velmora::nyapp {

// Marks the app id as synthetic: an app without package content (the browser chrome, the host
// surface owner). Replaces whatever bundle source the id had, a development bundle included.
void register_synthetic_nyapp(std::string appid);

}
