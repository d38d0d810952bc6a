#pragma once

// A share request and its result.

#include <velmora/platform/error.h>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

struct ShareRequest {
    std::optional<std::string> title;
    std::optional<std::string> text;
    std::optional<std::string> url;
    std::vector<std::string> files;
};

struct ShareResult {
    std::optional<bool> completed; // none when the user interface does not say
    bool operator==(ShareResult const&) const = default;
};

// Reads the share sheet's answer: an object whose "completed" is true, false, null or absent.
std::expected<ShareResult, PlatformError> parse_share_answer(std::string_view text);

}
