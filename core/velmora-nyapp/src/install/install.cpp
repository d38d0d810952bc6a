/*
 * Keeps mini-app installs on disk and their index records in step: it downloads archives, swaps in
 * pending updates, rebuilds lost records and uninstalls. An update goes from the pending record
 * through extraction into a new folder and a manifest check to the index record, and only then is
 * the previous folder deleted. Until that record is written, the old install stays the current
 * one. Folders are deleted as installs only when they lie inside the store's installs folder.
 * Uninstalling reads the index record to find the folder, so files are removed before records.
 * Many cleanup steps deliberately ignore or merely log their errors, so that they do not hide the
 * main result.
 */
#include <velmora/nyapp/install/install.h>

#include "store/resolved_paths.h"

#include <velmora/app_context/app_config.h>
#include <velmora/base/files/file_beneath.h>
#include <velmora/base/ids/siphash.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>
#include <velmora/kv/store.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/nyapp/install/app_display.h>
#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/bundle_sources.h>
#include <velmora/nyapp/store/cleanup_protection.h>
#include <velmora/nyapp/store/install_fingermark.h>
#include <velmora/nyapp/store/registry.h>
#include <velmora/update/version.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <vector>

namespace velmora::nyapp {

namespace fs = std::filesystem;

namespace {

void log_error(std::string_view appid, std::string message)
{
    log::new_log_message(log::LogTag::Native, fmt::format("{}: {}", appid, std::move(message)))
        .with_level(log::LogLevel::Error);
}

// Unlike log_error, this passes the app id as a field of the log entry and leaves the message text
// as given.
void log_warning(std::string_view appid, std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Warn).with_appid(std::string(appid));
}

// A fingermark read back from the store names folders: only a plain lower-case hexadecimal
// word is taken as one.
bool plain_fingermark(std::string_view text)
{
    // Every character must be a digit or a lower-case letter, so a separator, a dot or an empty
    // text fails and the word stays a single folder name.
    return !text.empty()
        && std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); });
}

// Gives nanoseconds since the clock's epoch, with a time before the epoch clamped to 0. The value
// serves both as a unique folder suffix and, divided down to seconds, as the last-open time.
template <class Clock>
std::int64_t since_epoch_nanos()
{
    auto const now = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    return now < 0 ? 0 : now;
}

}

// The fingermark must not be empty: joined to an empty name, the path is the folder that holds the
// data of all apps, and uninstall_installed deletes whatever path it gets here.
fs::path StoreDirs::user_data(std::string_view fingermark) const
{
    return data_dir / "velmora" / "userdata" / std::string(fingermark);
}

fs::path StoreDirs::user_cache(std::string_view fingermark) const
{
    return data_dir / "velmora" / "usercache" / std::string(fingermark);
}

// The extension is appended to the text before the path is built, so it adds to the name and
// replaces nothing.
fs::path StoreDirs::storage_file(std::string_view fingermark) const
{
    return data_dir / "velmora" / "storage" / (std::string(fingermark) + std::string(kv::STORE_FILE_EXTENSION));
}

// Fills only the services the caller left empty, so supplied ones are kept. It consumes the object
// and returns it by value, which lets uninstall_all assign the result back to the same variable.
UninstallServices UninstallServices::with_defaults() &&
{
    if (!is_open)
        is_open = [](std::string const& app_id) {
            // An app missing from the runtime registry counts as closed, and so does one whose
            // session has any status other than Opened.
            auto app = runtime_registry::try_get(app_id);
            return app && app->session().status() == NyAppSessionStatus::Opened;
        };
    if (!registry)
        registry = registry::NyAppRegistry::shared();
    if (!display)
        display = app_display::AppDisplay::shared();
    return std::move(*this);
}

// Turns environment and URL into 16 hexadecimal digits, padded with zeros. Archive names on disk
// depend on the exact byte layout, so changing it means that files already downloaded are no
// longer found under their names.
std::string hash_url(std::string_view url, app_context::AppEnv env)
{
    std::vector<unsigned char> bytes;
    auto const name = app_context::as_str(env);
    bytes.insert(bytes.end(), name.begin(), name.end());
    // The 0xFF byte marks where the name ends, and it cannot occur in UTF-8 text. Without it, the
    // name "a" with URL "bc" and the name "ab" with URL "c" would feed the same bytes to the hash.
    bytes.push_back(0xFF);
    bytes.insert(bytes.end(), url.begin(), url.end());
    bytes.push_back(0xFF);
    return fmt::format("{:016x}", base::siphash_1_3(0, 0, bytes));
}

// The hash covers the whole URL, query included, while the readable part comes from the last path
// segment. A URL ending in "a/app.zip?v=2" gives "<hash>_app.zip"; one ending in "a/latest" or in
// a slash has no usable segment and gives "<hash>.tar.zst".
std::string archive_file_name(std::string_view url, app_context::AppEnv env)
{
    auto const hash = hash_url(url, env);
    auto base = url.substr(0, url.find_first_of("?#"));
    auto const slash = base.rfind('/');
    auto const segment = slash == std::string_view::npos ? base : base.substr(slash + 1);
    if (!segment.empty() && segment.find('.') != std::string_view::npos)
        return fmt::format("{}_{}", hash, segment);
    return fmt::format("{}.tar.zst", hash);
}

// Only the last extension is replaced: "x_app.tar.zst" becomes "x_app.tar.part".
fs::path partial_path_for(fs::path const& archive)
{
    auto partial = archive;
    partial.replace_extension("part");
    return partial;
}

// Proves only that the folder holds a manifest that parses into a config. Whether it belongs to
// the expected app and version is for the caller to compare, as apply_downloaded_update does.
std::expected<NyAppConfig, NyAppError> validate_installed_nyapp_manifest(fs::path const& dir)
{
    // Each failure says one thing: a file that cannot be read, text that is no JSON, or a
    // manifest whose content is refused (that last one is valid JSON, so it is no JSON error).
    // The manifest is opened beneath the folder: a link may not lead the check to a file outside.
    auto const manifest = dir / "nyapp.json";
    auto text = base::read_file_beneath(dir, "nyapp.json");
    if (!text)
        return std::unexpected(NyAppError::io(
            fmt::format("Failed to read {}: {}", manifest.string(), base::describe_beneath_error(text.error()))));
    auto value = json::parse(*text);
    if (!value)
        return std::unexpected(
            NyAppError::invalid_json_file(fmt::format("{} ({})", manifest.string(), value.error().text())));
    auto config = NyAppConfig::from_value(*value);
    if (!config)
        return std::unexpected(
            NyAppError::invalid_parameter(fmt::format("{}: {}", manifest.string(), config.error().text())));
    return std::move(*config);
}

UpdateManager::UpdateManager(StoreDirs dirs, metadata::MetadataIndex index)
    : m_dirs(std::move(dirs))
    , m_index(std::move(index))
{
    // A failure to create the folder is ignored, so constructing the manager does not fail over
    // it.
    std::error_code ignored;
    fs::create_directories(m_dirs.downloads(), ignored);
}

std::expected<void, NyAppError> UpdateManager::record_install_metadata(std::string_view appid, update::Channel channel,
    std::string_view version, fs::path const& dir, std::optional<std::string_view> checksum) const
{
    // The version is parsed before anything is written, so an invalid one leaves the index as it
    // was.
    auto parsed = update::Version::parse(version);
    if (!parsed)
        return std::unexpected(NyAppError::invalid_parameter(fmt::format("Invalid semantic version: {}", version)));
    metadata::NyAppRecord record;
    record.nyappid = std::string(appid);
    record.release_type = channel;
    record.version = update::SemanticVersion::from(*parsed);
    record.fingermark = nyapp_fingermark(appid, channel);
    record.install_path = dir;
    // The record keeps whole seconds, hence the division by a billion.
    record.last_open_at = since_epoch_nanos<std::chrono::system_clock>() / 1'000'000'000;
    if (checksum) {
        // The checksum is stored trimmed and in lower case, so " AB12 " becomes "ab12"; a blank
        // one is left unset rather than stored as an empty text.
        auto normal = base::to_ascii_lower(base::trim_ascii(*checksum));
        if (!normal.empty())
            record.checksum_sha256 = std::move(normal);
    }
    return m_index.upsert(record);
}

// Recreates index records from the folders on disk and returns how many were written. A folder
// with a bad manifest, or one whose record fails to write, is logged and skipped, so one broken
// install does not stop the rest.
std::size_t UpdateManager::rebuild_installed_records() const
{
    struct Found {
        fs::path dir;
        NyAppConfig manifest;
    };
    std::vector<Found> named;
    std::vector<Found> unnamed;
    std::error_code error;
    // If the installs folder cannot be opened, the error is set before the first test, the loop
    // does not run and the result is 0.
    for (auto it = fs::directory_iterator(m_dirs.installs(), error); !error && it != fs::directory_iterator(); it.increment(error)) {
        if (!it->is_directory(error) || it->is_symlink(error))
            continue;
        auto manifest = validate_installed_nyapp_manifest(it->path());
        if (!manifest) {
            log::new_log_message(log::LogTag::Native, "Install folder not recorded again: " + manifest.error().to_string())
                .with_level(log::LogLevel::Warn);
            continue;
        }
        auto const name = it->path().filename().string();
        // Only a name equal to a bare fingermark tells the channel. Folders made by
        // apply_downloaded_update also carry a version and a time, as in
        // "<fingermark>-1.2.3-<nanos>", so they land in the unnamed list.
        bool const fingermarked = name == nyapp_fingermark(manifest->app_id, update::Channel::Release)
            || name == nyapp_fingermark(manifest->app_id, update::Channel::Draft);
        (fingermarked ? named : unnamed).push_back({ it->path(), std::move(*manifest) });
    }
    std::size_t recorded = 0;
    auto const record = [&](Found const& found, update::Channel channel) {
        auto written = record_install_metadata(found.manifest.app_id, channel, found.manifest.version, found.dir, std::nullopt);
        if (!written) {
            log::new_log_message(log::LogTag::Native, "Install folder not recorded again: " + written.error().to_string())
                .with_level(log::LogLevel::Warn);
            return;
        }
        ++recorded;
    };
    // Named folders go first, because the second loop fills in a Release record only where none
    // exists yet.
    for (auto const& found : named) {
        auto const draft = found.dir.filename() == nyapp_fingermark(found.manifest.app_id, update::Channel::Draft);
        record(found, draft ? update::Channel::Draft : update::Channel::Release);
    }
    for (auto const& found : unnamed) {
        // The index is asked again for each folder, so of two unnamed folders for one app only the
        // first is recorded. A failed lookup also skips the folder, since an existing record might
        // otherwise be overwritten.
        auto const kept = m_index.get(found.manifest.app_id, update::Channel::Release);
        if (kept && !*kept)
            record(found, update::Channel::Release);
    }
    return recorded;
}

std::expected<fs::path, NyAppError> UpdateManager::download_archive_with_checksum(std::string_view url,
    std::string_view sha256, PackageDownloadOptions const& options) const
{
    auto const destination = m_dirs.downloads() / archive_file_name(url, m_index.env());
    auto const partial = partial_path_for(destination);
    // The guard lives until the function returns, keeping cleanup away from both the finished file
    // and the partial one during the transfer.
    auto protection = cache::protect_from_cleanup(std::vector<fs::path> { destination, partial });
    std::error_code ignored;
    // An archive left by an earlier download is dropped first, so a file at this path afterwards
    // comes from this download.
    fs::remove(destination, ignored);
    auto downloaded = download_package(url, destination, sha256, options);
    VELMORA_TRY_VOID(downloaded);
    return destination;
}

std::expected<void, NyAppError> UpdateManager::remove_pending_update(std::string_view appid, update::Channel channel) const
{
    return m_index.downloaded_remove(appid, channel, m_dirs.downloads());
}

// Installs the pending archive beside the current install and switches the index record over at
// the end. With nothing pending it succeeds without doing anything; if the archive has vanished,
// it only drops the pending entry.
std::expected<void, NyAppError> UpdateManager::apply_downloaded_update(std::string_view appid, update::Channel channel) const
{
    auto pending = VELMORA_TRY(m_index.downloaded_get(appid, channel));
    if (!pending)
        return {};
    auto const& record = *pending;
    std::error_code error;
    if (!fs::exists(record.zip_path, error))
        return remove_pending_update(appid, channel);

    auto installed = VELMORA_TRY(m_index.get(appid, channel));
    std::optional<fs::path> previous;
    if (installed)
        previous = installed->install_path;

    auto const version_text = record.version.to_version_string();
    auto const version = update::Version::parse(version_text);
    if (!version) {
        (void)remove_pending_update(appid, channel);
        return std::unexpected(NyAppError::invalid_parameter(fmt::format("Invalid semantic version: {}", version_text)));
    }

    // The time suffix gives each attempt its own folder, even for the same version, so extraction
    // does not write into the install in use.
    auto const dir = m_dirs.installs()
        / fmt::format("{}-{}-{}", nyapp_fingermark(appid, channel), version_text,
            since_epoch_nanos<std::chrono::system_clock>());
    auto protection = cache::protect_from_cleanup(dir);

    // A package that cannot be extracted or fails the checks below also loses its pending entry,
    // so it is not tried again on the next call.
    if (auto extracted = extract_tar_zst(record.zip_path, dir); !extracted) {
        (void)remove_pending_update(appid, channel);
        return std::unexpected(extracted.error());
    }
    fs::last_write_time(dir, fs::file_time_type::clock::now(), error);

    // The checks run in a lambda so that an early return from any of them reaches the single
    // rollback branch below.
    auto validated = [&]() -> std::expected<void, NyAppError> {
        auto config = VELMORA_TRY(validate_installed_nyapp_manifest(dir));
        if (config.app_id != appid)
            return std::unexpected(NyAppError::invalid_parameter(
                fmt::format("package nyapp.json appId '{}' does not match '{}'", config.app_id, appid)));
        auto const found = update::Version::parse(config.version);
        // Only major, minor and patch are compared; any further part of the version does not
        // affect the match.
        if (!found || found->major != version->major || found->minor != version->minor || found->patch != version->patch)
            return std::unexpected(NyAppError::invalid_parameter(fmt::format(
                "package nyapp.json version '{}' does not match '{}' for {}", config.version, version_text, appid)));
        return config.ensure_runtime_satisfies(appid);
    }();
    if (!validated) {
        if (auto removed = remove_package_tree(dir); !removed)
            log_error(appid,
                fmt::format("Failed to rollback invalid downloaded update at {}: {}", dir.string(), removed.error().text()));
        (void)remove_pending_update(appid, channel);
        return std::unexpected(validated.error());
    }

    std::optional<std::string> checksum = record.checksum_sha256;
    // If the pending record has no checksum, it is computed from the archive, which must therefore
    // still be on disk here. If that fails too, the install is recorded without one.
    if (!checksum) {
        if (auto computed = sha256_hex(record.zip_path))
            checksum = std::move(*computed);
    }
    // On failure the new folder is removed but the pending entry stays, so a later call can try
    // the same archive again.
    if (auto recorded = record_install_metadata(appid, channel, version_text, dir,
            checksum ? std::optional<std::string_view>(*checksum) : std::nullopt);
        !recorded) {
        if (auto removed = remove_package_tree(dir); !removed)
            log_error(appid, fmt::format("Failed to rollback downloaded update at {}: {}", dir.string(), removed.error().text()));
        return std::unexpected(recorded.error());
    }

    if (previous && !previous->empty() && *previous != dir && fs::exists(*previous, error)) {
        if (store_paths::path_inside(*previous, m_dirs.installs())) {
            // The new install is in place; a previous copy that stays is only reported.
            if (auto removed = remove_package_tree(*previous); !removed)
                log_error(appid, fmt::format("Failed to remove the previous install at {}: {}", previous->string(),
                                     removed.error().text()));
        } else {
            log_error(appid, fmt::format("Previous install {} lies outside the store; it is left in place", previous->string()));
        }
    }
    (void)remove_pending_update(appid, channel);
    if (channel == update::Channel::Release)
        remove_builtin_asset_bundle(appid);
    return {};
}

// Removes the files of one channel and leaves its index record in place. The is_open callback must
// be set, as calling an empty std::function throws. An app without a record counts as already
// uninstalled.
std::expected<void, NyAppError> UpdateManager::uninstall_installed(std::string const& appid, update::Channel channel,
    std::function<bool(std::string const&)> const& is_open) const
{
    if (is_open(appid))
        return std::unexpected(NyAppError::unsupported_operation("cannot uninstall an opened app"));
    auto installed = VELMORA_TRY(m_index.get(appid, channel));
    if (!installed)
        return {};
    auto const& record = *installed;
    std::error_code error;
    auto const path = fs::path(base::trim_ascii(record.install_path.string()));
    if (!path.empty() && fs::exists(path, error)) {
        if (store_paths::path_inside(path, m_dirs.installs())) {
            // A failure here returns before the user data is touched, so an install that could not
            // be removed keeps its data.
            VELMORA_TRY_VOID(remove_package_tree(path));
        } else {
            log_error(appid, fmt::format("Install {} lies outside the store; it is left in place", path.string()));
        }
    }
    // The stored word is used only if it can be a plain folder name; otherwise the fingermark is
    // computed afresh, so the deletions below stay within this app's own folders.
    auto const fingermark
        = plain_fingermark(record.fingermark) ? record.fingermark : nyapp_fingermark(appid, channel);
    fs::remove_all(m_dirs.user_data(fingermark), error);
    fs::remove_all(m_dirs.user_cache(fingermark), error);

    auto again = VELMORA_TRY(m_index.get(appid, channel));
    if (again)
        fs::remove(m_dirs.storage_file(fingermark), error);
    return {};
}

// Removes both channels, then the registry entry, the icon and the display choice. After the open
// check every failure is ignored or logged, so the call reports success even if something was left
// behind.
std::expected<void, NyAppError> UpdateManager::uninstall_all(std::string const& appid, UninstallServices services) const
{
    services = std::move(services).with_defaults();
    if (services.is_open(appid))
        return std::unexpected(NyAppError::unsupported_operation("cannot uninstall an opened app"));
    (void)uninstall_installed(appid, update::Channel::Release, services.is_open);
    (void)uninstall_installed(appid, update::Channel::Draft, services.is_open);
    if (m_index.remove(appid, update::Channel::Release))
        (void)m_index.remove(appid, update::Channel::Draft);

    // The record is invalidated before and again after the removal, so a copy loaded in between
    // does not outlive the stored one.
    services.registry->invalidate_record(appid);
    auto cleared = [&]() -> std::expected<void, NyAppError> {
        auto removed = VELMORA_TRY(m_index.registry_remove(appid));
        services.registry->invalidate_record(appid);
        if (!removed || !removed->icon_file)
            return {};
        auto referenced = VELMORA_TRY(m_index.registry_referenced_icon_files());
        auto const& icon = *removed->icon_file;
        // Icon files can be shared, so the file goes only when no remaining registry entry refers
        // to it.
        if (auto dir = services.registry->icons_dir(); dir && !referenced.contains(icon)) {
            // The file name comes from the store: a name with a folder part is not ours.
            if (icon != "." && icon != ".." && fs::path(icon).filename() == fs::path(icon)) {
                std::error_code error;
                fs::remove(*dir / icon, error);
                if (error)
                    return std::unexpected(NyAppError::io(error.message()));
            }
        }
        return {};
    }();
    if (!cleared)
        log_warning(appid, fmt::format("Failed to clear registry cache for {}: {}", appid, cleared.error().to_string()));

    if (auto removed = services.display->remove_choice(appid); !removed)
        log_warning(appid, fmt::format("Failed to clear display choice for {}: {}", appid, removed.error().to_string()));
    return {};
}

}
