#pragma once

// The on-disk side of the store: where downloaded packages land and under which names, how a
// downloaded package becomes the installed copy of an app, and the validation of an installed
// package's manifest. A package is always unpacked into a new directory; the installed record
// switches to it in one database transaction and only then is the previous directory removed,
// so at any moment (a crash included) the record names a complete install.

#include <velmora/nyapp/package/error.h>
#include <velmora/nyapp/package/manifest.h>
#include <velmora/nyapp/store/metadata.h>
#include <velmora/nyapp/store/package_download.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::nyapp {

namespace registry {
class NyAppRegistry;
}
namespace app_display {
class AppDisplay;
}

// The store's folders below the platform's data and cache directories.
struct StoreDirs {
    std::filesystem::path data_dir;
    std::filesystem::path cache_dir;

    // D/velmora/nyapps: one folder per installed copy.
    std::filesystem::path installs() const { return data_dir / "velmora" / "nyapps"; }
    // C/velmora/nyapps/download: downloaded archives and their partial files.
    std::filesystem::path downloads() const { return cache_dir / "velmora" / "nyapps" / "download"; }
    // D/velmora/userdata/{fingermark}, D/velmora/usercache/{fingermark} and the app's key-value
    // storage file D/velmora/storage/{fingermark}.db.
    std::filesystem::path user_data(std::string_view fingermark) const;
    std::filesystem::path user_cache(std::string_view fingermark) const;
    std::filesystem::path storage_file(std::string_view fingermark) const;
};

// What removing an app touches beyond its files and installed records; every member has a
// process-wide default.
struct UninstallServices {
    // Whether the app is open; the live instance's session by default.
    std::function<bool(std::string const& app_id)> is_open;
    // The registry record and its icon; the process-wide registry by default.
    std::shared_ptr<registry::NyAppRegistry> registry;
    // The app's display choice; the process-wide display by default.
    std::shared_ptr<app_display::AppDisplay> display;

    UninstallServices with_defaults() &&;
};

// SipHash-1-3 (zero key) of env name, 0xFF, URL, 0xFF as 16 lower-case hexadecimal digits.
std::string hash_url(std::string_view url, app_context::AppEnv env);

// The download file name of a URL: "{hash}_{last segment}" when the last path segment (query
// and fragment cut) holds a ".", else "{hash}.tar.zst".
std::string archive_file_name(std::string_view url, app_context::AppEnv env);

// The partial file of an archive: its last extension replaced by "part".
std::filesystem::path partial_path_for(std::filesystem::path const& archive);

// Reads and validates nyapp.json directly inside `dir`. A file that cannot be read is IoError
// "Failed to read {manifest path}: {error}", text that is no JSON InvalidJsonFile
// "{manifest path} ({parser message})", a manifest whose content is refused InvalidParameter
// "{manifest path}: {message}".
std::expected<NyAppConfig, NyAppError> validate_installed_nyapp_manifest(std::filesystem::path const& dir);

class UpdateManager {
public:
    // Creates the download folder (a failure shows when a download writes there).
    UpdateManager(StoreDirs dirs, metadata::MetadataIndex index);

    StoreDirs const& dirs() const { return m_dirs; }
    metadata::MetadataIndex const& index() const { return m_index; }

    // Downloads `url` into the download folder under its archive name (an earlier file of that
    // name is replaced), protected from the cache clean-up while it runs; only a file with the
    // expected SHA-256 is left there. Answers the archive's path.
    std::expected<std::filesystem::path, NyAppError> download_archive_with_checksum(std::string_view url,
        std::string_view sha256, PackageDownloadOptions const& options = {}) const;

    // Writes the installed record of a package unpacked in `dir`; the checksum is stored
    // trimmed and lower-cased, a blank one as none.
    std::expected<void, NyAppError> record_install_metadata(std::string_view appid, update::Channel channel,
        std::string_view version, std::filesystem::path const& dir, std::optional<std::string_view> checksum) const;

    // Installs the app's pending downloaded update, if any, into a new directory and switches
    // the installed record to it. Every failure leaves the previous install as it was; a
    // package that cannot be used (damaged archive, wrong manifest, id or version, newer
    // runtime) is dropped with its record.
    std::expected<void, NyAppError> apply_downloaded_update(std::string_view appid, update::Channel channel) const;

    // Deletes the channel's install directory (only inside the store's folder), then the app's
    // user data, user cache and storage file. The installed record stays. UnsupportedOperation
    // "cannot uninstall an opened app" while the app is open.
    std::expected<void, NyAppError> uninstall_installed(std::string const& appid, update::Channel channel,
        std::function<bool(std::string const&)> const& is_open) const;
    // Removes the app from the store: both channels' files and installed records, its
    // registry record (and icon, unless another record uses it) and its display choice. A
    // pending downloaded update and the app's bundle source survive. Fails only for an open
    // app; every other problem is logged and the uninstall goes on.
    std::expected<void, NyAppError> uninstall_all(std::string const& appid, UninstallServices services = {}) const;

    // Fills an index that was made afresh, after a damaged one was set aside, from the install
    // folders still there: each folder with a readable manifest is recorded as its app's
    // install, on the channel whose fingermark names the folder (a folder named otherwise is
    // the release, unless a named one already is). Folders that do not read are left as they
    // are. Answers how many were recorded.
    std::size_t rebuild_installed_records() const;

    // Removes the pending record; its archive is deleted only when it lies in the download
    // folder.
    std::expected<void, NyAppError> remove_pending_update(std::string_view appid, update::Channel channel) const;

private:
    StoreDirs m_dirs;
    metadata::MetadataIndex m_index;
};

}
