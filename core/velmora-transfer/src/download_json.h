#pragma once

// JSON forms shared by the downloads store and the browser's download events.

#include <velmora/transfer/download_manager.h>

#include <nlohmann/json.hpp>

namespace velmora::transfer::download::json_form {

// {"request_timeout", "connect_timeout" (null when absent), "max_retries", "retry_delay"},
// durations as {"secs", "nanos"}.
nlohmann::ordered_json behavior_json(DownloadBehavior const& behavior);
// Throws the JSON library's error when a key is missing or mistyped.
DownloadBehavior behavior_of(nlohmann::ordered_json const& json);

}
