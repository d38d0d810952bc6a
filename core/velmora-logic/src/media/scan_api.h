#pragma once

// ny.scanCode: a code read from an image the person picks.

#include <velmora/script/engine/engine.h>

#include <expected>
#include <string>
#include <vector>

namespace velmora::logic::media {

script::NativeFunction scan_code();

// The scan kinds without repeats, in first-seen order; a token other than "barCode",
// "qrCode", "datamatrix" or "pdf417" (case counts) is "invalid scanType token".
std::expected<std::vector<std::string>, script::ScriptError> scan_kinds(std::vector<std::string> const& tokens);

}
