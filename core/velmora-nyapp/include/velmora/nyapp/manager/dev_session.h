#pragma once

#include <string_view>

namespace velmora::nyapp {

// True when a development session is configured: `VELMORA_DEV_WS_URL` holds non-blank text,
// or else a development session address recorded by the runtime is non-blank. Has no side
// effects and works before the mini-app runtime exists (logging set-up asks first thing).
bool dev_session_active();

// Records the development session address the runtime was started with. The first
// recording is kept.
void record_dev_session_url(std::string_view url);

}
