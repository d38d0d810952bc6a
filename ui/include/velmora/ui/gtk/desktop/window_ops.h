#pragma once

// Pictures of this application's windows and the decoding of codes in an image.

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::ui {

// Draws one of this application's windows, found by its title, into a PNG file of the
// window's size. Main thread only. Other applications' windows and the whole screen are not
// ours to read here (the desktop portal asks the user for those).
std::expected<void, std::string> snapshot_window_png(std::string_view window_title, std::filesystem::path const& output);

// Decodes the codes in an image file: the first one whose format belongs to the requested
// kinds ("barCode", "qrCode", "datamatrix", "pdf417"; none requested: any), as its text and
// format name ("QR_CODE", "EAN_13", ..., "UNKNOWN"). The failures read "Failed to scan image:
// ..." or "No code matching requested scan types found in image". Decoded in the share of
// picture decoding of `appid`, the mini-app that asks (none: the host). Runs on any thread.
std::expected<std::pair<std::string, std::string>, std::string> scan_code_image(
    std::filesystem::path const& image, std::vector<std::string> const& kinds, std::string const& appid);

}
