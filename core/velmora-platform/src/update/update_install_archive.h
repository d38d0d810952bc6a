#pragma once

#include <velmora/platform/error.h>

#include <expected>
#include <filesystem>

namespace velmora::platform {

// Unpacks a tar (plain or compressed) or zip archive into `destination`, an empty directory.
// Refuses, before or while writing, any entry that would land outside it: absolute paths, ".."
// components, symlinks whose target leaves it, hard links, devices and other special files.
// A damaged or truncated archive is an error. On error, `destination` may hold a partial
// result; the caller deletes it.
std::expected<void, PlatformError> extract_update_archive(std::filesystem::path const& archive, std::filesystem::path const& destination);

}
