#pragma once

// What serving package files and building page documents need of a running mini-app: its
// identity, its folders, how its package is stored, and its path resolution. The mini-app
// object implements this; tests and benchmarks use small stand-ins.

#include <velmora/nyapp/package/error.h>
#include <velmora/platform/error.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

class PackageHost {
public:
    virtual ~PackageHost() = default;

    virtual std::string app_id() const = 0;
    virtual std::filesystem::path nyapp_dir() const = 0;      // the package directory
    virtual std::filesystem::path user_data_dir() const = 0;  // "userdata"
    virtual std::filesystem::path user_cache_dir() const = 0; // "usercache"
    // True when the package lives in the application bundle and is read as assets.
    virtual bool is_builtin_bundle() const = 0;
    // The synced development directory, when one is set.
    virtual std::optional<std::filesystem::path> synced_dev_root() const = 0;
    // The synced development directory, else the directory of a development bundle.
    virtual std::optional<std::filesystem::path> dev_bundle_root() const = 0;

    // Path resolution of the app: a plain path or ny:// address to a real path within the
    // app's folders (the file need not exist).
    virtual std::expected<std::filesystem::path, NyAppError> resolve_accessible_path(std::string_view path) const = 0;
    // A ny:// address (any host of the app, transient grants included) to a real path.
    virtual std::expected<std::filesystem::path, NyAppError> resolve_ny_path_uri(std::string_view uri) const = 0;
    // The file of a resource inside a plugin the manifest declares.
    virtual std::expected<std::filesystem::path, NyAppError> resolve_plugin_resource_path(std::string_view plugin_id,
        std::string_view path) const = 0;
    // The bytes of a package-relative file, wherever the package lives.
    virtual std::expected<std::string, NyAppError> read_bytes(std::string_view path) const = 0;
    // The bytes of a file of the application bundle.
    virtual std::expected<std::string, platform::PlatformError> read_asset(std::string_view path) const = 0;
};

// A package-relative JSON file: its bytes decoded as UTF-8 (invalid sequences replaced) and
// parsed. Read errors are passed on; text that is not JSON is InvalidJsonFile with the path.
std::expected<json::Value, NyAppError> read_json(PackageHost const& host, std::string_view path);

}
