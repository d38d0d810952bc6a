#pragma once

// The two release channels of mini-app and plugin packages.

#include <velmora/json/error.h>
#include <velmora/json/value.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace velmora::update {

enum class Channel : std::uint8_t { Release, Draft };

// "release" or "draft".
std::string_view as_str(Channel channel);

// Lenient text reading (command lines, requests): blanks around the word are removed, then
// the word must be exactly "release" or "draft". Otherwise "invalid channel: {}" with the
// trimmed text.
std::expected<Channel, std::string> parse_channel(std::string_view text);

// Strict reading inside records: exactly the JSON string "release" or "draft" (no trimming, no
// other case), or the object {"release": null} / {"draft": null}.
std::expected<void, json::Error> decode(json::Value const& value, Channel& out);
// The JSON string "release" or "draft".
json::Value to_json(Channel channel);

}
