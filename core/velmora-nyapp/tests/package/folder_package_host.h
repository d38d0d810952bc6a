/*
 * Answers package requests from real files under a temporary directory and from in-memory maps
 * that a test fills through public members. File paths are built by joining text, while assets and
 * temporary grants are looked up by key, and a key that is not found comes back as an error value.
 * The overrides are const, so a test changes the answers by editing the members or writing files
 * through dir between calls.
 */
#pragma once

// A mini-app whose folders live under one temporary directory: the fixture package copied in
// as "nyapp", empty "userdata" and "usercache", and "outside" for files no request may reach.
// Its path resolution is deliberately naive (it joins and compares text, following no links),
// so that what the resource handler refuses, it refuses on its own.

#include <velmora/nyapp/package/package_host.h>
#include <velmora/nyapp/package/resource_uri.h>
#include <velmora/testing/temp_dir.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace velmora::nyapp::testing {

namespace fs = std::filesystem;

class FolderPackageHost final : public PackageHost {
public:
    FolderPackageHost()
    {
        // dir is a member with its own initialiser, so it exists before this body runs and nyapp()
        // can be used here. Without the recursive option, copy would take just the files directly
        // in the fixture directory and leave out its subdirectories.
        fs::copy(fs::path(VELMORA_TEST_DATA_DIR) / "package" / "fixtures" / "package", nyapp(), fs::copy_options::recursive);
        fs::create_directories(dir.path() / "userdata");
        fs::create_directories(dir.path() / "usercache");
        dir.write("outside/secret.txt", "secret");
    }

    velmora::testing::TempDir dir { "nyapp-package" };
    std::string id = "app.test";
    bool builtin = false;
    // When set, relative paths in resolve_accessible_path start here instead of at nyapp(), but
    // read_bytes keeps reading from nyapp().
    std::optional<fs::path> dev_root;
    std::map<std::string, std::string> assets;
    // Assets that are there and cannot be read, with the reader's error.
    std::map<std::string, platform::PlatformError> unreadable_assets;
    std::map<std::string, fs::path> grants; // temp token -> granted file

    fs::path nyapp() const { return dir.path() / "nyapp"; }
    fs::path outside() const { return dir.path() / "outside"; }

    std::string app_id() const override { return id; }
    fs::path nyapp_dir() const override { return nyapp(); }
    fs::path user_data_dir() const override { return dir.path() / "userdata"; }
    fs::path user_cache_dir() const override { return dir.path() / "usercache"; }
    bool is_builtin_bundle() const override { return builtin; }
    std::optional<fs::path> synced_dev_root() const override { return dev_root; }
    std::optional<fs::path> dev_bundle_root() const override { return dev_root; }

    std::expected<fs::path, NyAppError> resolve_accessible_path(std::string_view path) const override
    {
        // An empty path does not start with a slash, so without this check it would be treated as
        // a relative one.
        if (path.empty())
            return std::unexpected(NyAppError::resource_not_found("empty path"));
        if (!path.starts_with('/')) {
            if (has_invalid_segment(path))
                return std::unexpected(NyAppError::resource_not_found("directory traversal not allowed"));
            return (dev_root ? *dev_root : nyapp()) / std::string(path);
        }
        // The slash added to each base keeps siblings apart: with base "/t/nyapp", "/t/nyapp/a"
        // matches but "/t/nyapp2/a" does not, and neither does "/t/nyapp" itself.
        for (auto const& base : { nyapp(), user_data_dir(), user_cache_dir() })
            if (std::string_view(path).starts_with(base.string() + "/"))
                return fs::path(std::string(path));
        return std::unexpected(NyAppError::resource_not_found("Access denied: " + std::string(path)));
    }

    std::expected<fs::path, NyAppError> resolve_ny_path_uri(std::string_view uri) const override
    {
        // The token is the text after the last slash. With no slash, find_last_of gives npos, npos
        // + 1 wraps to 0, and the whole uri is the token.
        auto const token = std::string(uri.substr(uri.find_last_of('/') + 1));
        if (auto grant = grants.find(token); grant != grants.end())
            return grant->second;
        return std::unexpected(NyAppError::resource_not_found("temporary file grant not found: " + std::string(uri)));
    }

    std::expected<fs::path, NyAppError> resolve_plugin_resource_path(std::string_view plugin_id, std::string_view path) const override
    {
        if (plugin_id != "chart")
            return std::unexpected(NyAppError(NyAppError::Kind::PluginNotConfigured, std::string(plugin_id)));
        // Nothing checks that the file exists, and the constructor makes no "plugins" directory,
        // so a test that reads a plugin file has to write it first.
        return dir.path() / "plugins" / "chart" / "1.0.0" / std::string(path);
    }

    std::expected<std::string, NyAppError> read_bytes(std::string_view path) const override
    {
        auto const file = nyapp() / std::string(path);
        std::ifstream in(file, std::ios::binary);
        // Opening a directory as a stream can succeed on some platforms, hence the second test.
        if (!in || fs::is_directory(file))
            return std::unexpected(NyAppError::resource_not_found(std::string(path) + ":missing (resolved: " + file.string() + ")"));
        std::ostringstream bytes;
        // For an empty file this insertion sets the fail bit on bytes, but str() still returns "",
        // so an empty file reads as a success.
        bytes << in.rdbuf();
        return bytes.str();
    }

    std::expected<std::string, platform::PlatformError> read_asset(std::string_view path) const override
    {
        // Failures are looked up first, so a path present in both maps reports its error and not
        // its content.
        if (auto failure = unreadable_assets.find(std::string(path)); failure != unreadable_assets.end())
            return std::unexpected(failure->second);
        if (auto asset = assets.find(std::string(path)); asset != assets.end())
            return asset->second;
        return std::unexpected(platform::PlatformError::asset_not_found(std::string(path)));
    }
};

}
