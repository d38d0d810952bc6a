#pragma once

// The files shipped with the application, looked up in the bundle directories.

#include <velmora/platform/error.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::platform {

// One file found by the asset directory walk: its path relative to the bundle and its content.
struct AssetFileEntry {
    std::string path;
    std::string content;
};

// Files shipped with the application, looked up in an ordered list of bundle directories (the
// main bundle first). Asset paths are relative: one leading "/" is ignored, and a path with a
// ".." component, a NUL byte, or one that resolves (symbolic links included) outside its bundle
// directory is never read.
class BundleAssets {
public:
    explicit BundleAssets(std::vector<std::filesystem::path> bundle_dirs);

    // The asset's bytes, or AssetNotFound carrying the path passed in. An empty file is an
    // asset with empty content; a file that exists and cannot be read fails with a Platform
    // error naming the path and the reason.
    std::expected<std::string, PlatformError> read_asset(std::string_view path) const;

    // The bytes of the first match, trying the path and then "Resources/" + path in each bundle
    // in order; none when nothing matches or the match cannot be read.
    std::optional<std::string> read_asset_data(std::string_view path) const;

    // The entry names of the first bundle that has the directory, in file-system order; empty
    // when none has it.
    std::vector<std::string> list_asset_directory(std::string_view path) const;

    // Every file under the directory, depth first, with paths relative to the bundle.
    std::vector<AssetFileEntry> walk_asset_directory(std::string_view path) const;

    std::vector<std::filesystem::path> const& bundle_dirs() const { return m_bundle_dirs; }

private:
    std::vector<std::filesystem::path> m_bundle_dirs;
};

// The bundle directory used when none is configured: $VELMORA_BUNDLE_DIR when set and not
// blank, else the directory "resources" beside the running executable.
std::filesystem::path default_bundle_dir();

}
