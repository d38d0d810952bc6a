#pragma once

// The core's initialisation entry, which the user interface calls once.

#include <velmora/host/error.h>

#include <expected>
#include <string>

namespace velmora::bridge {

// The core's initialisation entry, called once by the user-interface layer: sets up logging
// first, builds the platform from the data directory, the cache directory, the system locale
// and the application's identifier (what the platform answers as the app identifier), then
// runs start-up with this build's wiring. The error is for the user interface to report.
std::expected<void, error::Error> velmora_init(
    std::string data_dir, std::string cache_dir, std::string locale, std::string app_identifier);

}
