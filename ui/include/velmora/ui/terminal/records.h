#pragma once

// The runtime's JSON answers for titles, images and searches, read strictly: a required key
// that is missing, null or of the wrong type or range rejects the whole text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::ui::terminal {

struct TerminalTitleState {
    std::string processTitle;
    std::optional<std::string> title;
    std::uint64_t titleGeneration = 0;
};

struct TerminalImage {
    std::uint32_t id = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string pngBase64;
};

struct TerminalImagePlacement {
    std::uint32_t imageId = 0;
    std::uint32_t placementId = 0;
    std::int64_t line = 0;
    std::uint16_t col = 0;
    std::uint16_t columns = 0;
    std::uint16_t rows = 0;
    std::uint16_t xOffset = 0;
    std::uint16_t yOffset = 0;
    std::uint32_t sourceX = 0;
    std::uint32_t sourceY = 0;
    std::uint32_t sourceWidth = 0;
    std::uint32_t sourceHeight = 0;
    std::int32_t zIndex = 0;
    bool alternateScreen = false;
    bool virtualPlacement = false;
};

struct TerminalImageSnapshot {
    bool changed = false;
    std::uint64_t generation = 0;
    std::vector<TerminalImage> images;
    std::vector<TerminalImagePlacement> placements;
};

struct TerminalSearchMatch {
    std::int64_t startLine = 0;
    std::uint16_t startCol = 0;
    std::int64_t endLine = 0;
    std::uint16_t endCol = 0;
    friend bool operator==(TerminalSearchMatch const&, TerminalSearchMatch const&) = default;
};

struct TerminalSearchResults {
    std::vector<TerminalSearchMatch> matches;
    std::uint64_t total = 0;
    bool truncated = false;
    bool cancelled = false;
};

std::optional<TerminalTitleState> decode_title_state(std::string_view text);
std::optional<TerminalImageSnapshot> decode_image_snapshot(std::string_view text);
std::optional<TerminalSearchResults> decode_search_results(std::string_view text);

}
