#pragma once

// JSON forms shared by the downloads store and the browser's download events, and the clock
// their records are stamped with.

#include <velmora/transfer/download_manager.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>

namespace velmora::transfer::download::json_form {

// Milliseconds since the Unix epoch.
inline std::uint64_t now_ms()
{
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The key's value; none when it is missing or null. Throws the JSON library's error when the
// value is of another type.
template<typename T>
std::optional<T> optional_of(nlohmann::ordered_json const& json, char const* key)
{
    if (!json.contains(key) || json.at(key).is_null())
        return std::nullopt;
    return json.at(key).get<T>();
}

// {"request_timeout", "connect_timeout" (null when absent), "max_retries", "retry_delay"},
// durations as {"secs", "nanos"}.
nlohmann::ordered_json behavior_json(DownloadBehavior const& behavior);
// Throws the JSON library's error when a key is missing or mistyped.
DownloadBehavior behavior_of(nlohmann::ordered_json const& json);

}
