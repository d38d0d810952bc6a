#pragma once

// Whether this application may use location, and the seam through which tests stand in for
// the location service.

#include <velmora/platform/error.h>
#include <velmora/platform/location.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace velmora::platform {

// How long the user may take to answer the agent's question about location access.
inline constexpr std::uint32_t LOCATION_PERMISSION_PROMPT_MS = 60000;

// Whether this application may use location: false at once when the location service is off;
// otherwise a client is started and stopped again, which is where the desktop's agent asks the
// user (or answers from what the user said before). GeoClue has no question that reads the
// permission without starting a client. Blocks up to the prompt's bound.
bool location_access_granted(GeoClueOptions const& options = {});

// The same question without blocking: the answer goes to `completion` once, from a thread of
// the blocking pool.
void ensure_location_when_in_use_access(std::move_only_function<void(bool)> completion, GeoClueOptions options = {});

// The location service every platform's request_location uses (on a blocking thread) in place
// of GeoClue; an empty one restores GeoClue. Tests install their own.
using LocationService = std::function<std::expected<std::string, PlatformError>(LocationRequest const&)>;
void install_location_service(LocationService service);

}
