#pragma once

// The JSON reading rules of the cloud client's records: a member given twice makes the whole
// value invalid (the library would keep the last one silently).

#include <velmora/json/value.h>

#include <nlohmann/json.hpp>

#include <expected>
#include <string>
#include <string_view>

namespace velmora::cloud::detail {

// Parses the whole text (white space around it allowed); the reader's message on failure.
std::expected<json::Value, std::string> parse_strict(std::string_view text);

}
