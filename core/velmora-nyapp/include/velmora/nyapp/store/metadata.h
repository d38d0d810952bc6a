#pragma once

// The mini-app store's index: one key-value store file, "nyapp-index", in the "velmora" folder
// of the data directory, with four tables:
//
//   "installed"    app::channel::env -> NyAppRecord          which apps are installed, and where
//   "downloaded"   app::channel::env -> PendingUpdateRecord  downloaded updates waiting to apply
//   "registry"     app::env          -> RegistryRecord       the last registry answer per app
//   "app_display"  app::env          -> AppDisplayRecord     the user's display choice per app
//
// Values are compact JSON objects. Every operation runs its own short transaction and keeps no
// cache, so any thread may call any operation at any time; a read followed by a write in a
// caller is not atomic (the last writer wins).
//
// Entries carry the service environment of the launch that wrote them: an app installed while
// talking to the production service is invisible while the development service is in effect,
// and reappears untouched when production is in effect again.
//
// The free functions work on the process-wide database under the launch's service
// environment; `MetadataIndex` is the same set of operations over any store and environment
// (tools and tests).

#include <velmora/nyapp/package/error.h>
#include <velmora/update/channel.h>
#include <velmora/update/version.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app_context {
enum class AppEnv : std::uint8_t; // dev or prod (app_config.h)
}
namespace velmora::kv {
class Error;
class Store;
}

namespace velmora::nyapp::metadata {

using app_context::AppEnv;
using update::Channel;

// The database file's name without the store's extension.
inline constexpr std::string_view DATABASE_NAME = "nyapp-index";
inline constexpr std::string_view INSTALLED_TABLE = "installed";
inline constexpr std::string_view DOWNLOADED_TABLE = "downloaded";
inline constexpr std::string_view REGISTRY_TABLE = "registry";
inline constexpr std::string_view APP_DISPLAY_TABLE = "app_display";

// An installed package: table "installed".
struct NyAppRecord {
    std::string nyappid;
    Channel release_type = Channel::Release;
    update::SemanticVersion version;
    // The install fingermark computed when the package was installed or updated.
    std::string fingermark;
    std::filesystem::path install_path;
    // Seconds since the UNIX epoch of the install or the latest launch.
    std::int64_t last_open_at = 0;
    // SHA-256 of the archive the package came from. Written trimmed and lower-cased; blank is
    // written as absent.
    std::optional<std::string> checksum_sha256;

    friend bool operator==(NyAppRecord const&, NyAppRecord const&) = default;
};

// A downloaded update waiting to be applied: table "downloaded".
struct PendingUpdateRecord {
    std::string nyappid;
    Channel release_type = Channel::Release;
    update::SemanticVersion version;
    std::filesystem::path zip_path;
    // The SHA-256 the archive must have; normalised on writing as in NyAppRecord.
    std::optional<std::string> checksum_sha256;

    friend bool operator==(PendingUpdateRecord const&, PendingUpdateRecord const&) = default;
};

// What the registry granted one channel. Absent lists mean the registry stated nothing, which
// differs from an empty list.
struct StoredPermissions {
    std::optional<std::vector<std::string>> domains;
    std::optional<std::vector<std::string>> privileges;

    friend bool operator==(StoredPermissions const&, StoredPermissions const&) = default;
};

struct StoredGrant {
    std::optional<StoredPermissions> permissions;
    // Seconds since the UNIX epoch of the answer that gave this grant.
    std::int64_t fetched_at = 0;

    friend bool operator==(StoredGrant const&, StoredGrant const&) = default;
};

// The last registry answer for an app: table "registry", shared by both channels.
struct RegistryRecord {
    std::string appid;
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> icon_url;
    // The downloaded icon's file name inside the registry icon directory.
    std::optional<std::string> icon_file;
    // A status word ("unknown", "published", "maintain", "delisted", "suspended"); any text
    // reads back.
    std::string status;
    std::map<Channel, StoredGrant> grants;
    std::int64_t fetched_at = 0;

    friend bool operator==(RegistryRecord const&, RegistryRecord const&) = default;
};

// The user's display choice for an app: table "app_display", shared by both channels.
struct AppDisplayRecord {
    std::optional<std::string> name;
    std::optional<std::string> icon_file;

    friend bool operator==(AppDisplayRecord const&, AppDisplayRecord const&) = default;
};

// Record text: the compact JSON value stored for a record, and its strict reading (members in
// any order, unknown members ignored; a member given twice, a mistyped member, a missing
// required one or text after the object fail with the JSON reader's message, as the bridge
// error "JSON Processing Error: ..."). Encoding fails only for text that is not UTF-8.
std::expected<std::string, NyAppError> encode(NyAppRecord const& record);
std::expected<std::string, NyAppError> encode(PendingUpdateRecord const& record);
std::expected<std::string, NyAppError> encode(RegistryRecord const& record);
std::expected<std::string, NyAppError> encode(AppDisplayRecord const& record);
std::expected<NyAppRecord, NyAppError> decode_nyapp_record(std::string_view text);
std::expected<PendingUpdateRecord, NyAppError> decode_pending_update_record(std::string_view text);
std::expected<RegistryRecord, NyAppError> decode_registry_record(std::string_view text);
std::expected<AppDisplayRecord, NyAppError> decode_app_display_record(std::string_view text);

// "app::channel::env", the key of the installed and downloaded tables. The app id is used as
// given: no trimming, case change or escaping.
std::string key_for(std::string_view appid, Channel channel, AppEnv env);
// "app::env", the key of the registry and display tables.
std::string registry_key(std::string_view appid, AppEnv env);
// The same under the service environment in effect for this launch.
std::string key_for(std::string_view appid, Channel channel);
std::string registry_key(std::string_view appid);

// A store failure at step `step`: Runtime "metadata database {step} failed: {store message}".
NyAppError metadata_error(std::string_view step, kv::Error const& error);

// <data dir>/velmora/nyapp-index.db
std::filesystem::path database_path(std::filesystem::path const& data_dir);

// Opens (or creates) the database file below `data_dir` and makes sure the four tables exist,
// without touching the process-wide handle. An existing file is never initialised anew; one
// that is no store file, a damaged one, a FIFO, folder or link in its place, or an empty file
// while the installed folders hold an app, is set aside (base::set_aside_damaged), logged, and
// a fresh empty index takes its place.
std::expected<std::shared_ptr<kv::Store>, NyAppError> prepare_database(std::filesystem::path const& data_dir);

// Start-up: fills the process-wide handle with the database below `data_dir`, once. When the
// handle is already filled nothing is opened. On failure the handle stays empty. Answers the
// copy a damaged index was set aside as, when it was: the fresh index is then to be filled
// again from the installed folders (rebuild_installed_records).
std::expected<std::optional<std::filesystem::path>, NyAppError> open_database(std::filesystem::path const& data_dir);

// The process-wide handle; Runtime "metadata database not initialized" before start-up.
std::expected<std::shared_ptr<kv::Store>, NyAppError> database();

class MetadataIndex;
// Fills a fresh index again from the installed folders (the runtime installs it at start-up:
// the install folders are its to read).
using IndexRebuild = std::function<void(MetadataIndex const&)>;
// Damage that shows in the process-wide index after start-up (SQLite calls a page damaged, or
// the file no database) sets the file aside as at start-up, and the call that met it runs once
// more on a fresh index, which `rebuild` fills before anyone reads it.
void set_index_rebuild(IndexRebuild rebuild);

// The index operations over one store, under one service environment.
class MetadataIndex {
public:
    // A null store is the process-wide database (current_index), which a damaged file met after
    // start-up replaces.
    MetadataIndex(std::shared_ptr<kv::Store> store, AppEnv env);

    AppEnv env() const { return m_env; }

    // Table "installed".
    std::expected<std::optional<NyAppRecord>, NyAppError> get(std::string_view appid, Channel channel) const;
    std::expected<void, NyAppError> upsert(NyAppRecord const& record) const;
    // A missing entry is no error; the removed value is not looked at.
    std::expected<void, NyAppError> remove(std::string_view appid, Channel channel) const;
    // Every distinct non-blank install path. One unreadable record fails the whole scan.
    std::expected<std::set<std::filesystem::path>, NyAppError> installed_paths() const;

    // Table "downloaded".
    std::expected<std::optional<PendingUpdateRecord>, NyAppError> downloaded_get(std::string_view appid, Channel channel) const;
    std::expected<void, NyAppError> downloaded_upsert(PendingUpdateRecord const& record) const;
    // Deletes the pending record's archive file, then the record. An unreadable record fails
    // and nothing is deleted; an archive that cannot be deleted is logged and the record goes
    // all the same.
    std::expected<void, NyAppError> downloaded_remove(std::string_view appid, Channel channel) const;
    // The same, but the archive file is deleted only when it lies inside `archive_root` (the
    // download folder): a record naming any other path loses the record, never that file.
    std::expected<void, NyAppError> downloaded_remove(std::string_view appid, Channel channel,
        std::filesystem::path const& archive_root) const;
    // Every distinct non-blank archive path. One unreadable record fails the whole scan.
    std::expected<std::set<std::filesystem::path>, NyAppError> downloaded_archives() const;

    // Table "registry".
    std::expected<std::optional<RegistryRecord>, NyAppError> registry_get(std::string_view appid) const;
    std::expected<void, NyAppError> registry_upsert(RegistryRecord const& record) const;
    // The removed record; none when there was none or it could not be read (it is removed
    // all the same).
    std::expected<std::optional<RegistryRecord>, NyAppError> registry_remove(std::string_view appid) const;
    // The icon file names the records name; unreadable records are skipped.
    std::expected<std::set<std::string>, NyAppError> registry_referenced_icon_files() const;

    // Table "app_display".
    std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_get(std::string_view appid) const;
    // A record is stored; none removes the entry.
    std::expected<void, NyAppError> app_display_set(std::string_view appid, std::optional<AppDisplayRecord> const& record) const;
    std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_remove(std::string_view appid) const;
    std::expected<std::set<std::string>, NyAppError> app_display_referenced_icon_files() const;

private:
    std::expected<void, NyAppError> remove_pending(std::string_view appid, Channel channel,
        std::filesystem::path const* archive_root) const;
    // One transaction of `op` on the store, the process-wide one once more after its damaged
    // file was replaced.
    template <class Op>
    auto run(Op&& op) const -> decltype(op(std::declval<kv::Store&>()));
    std::shared_ptr<kv::Store> m_store;
    AppEnv m_env;
};

// The index over the process-wide database under this launch's service environment.
std::expected<MetadataIndex, NyAppError> current_index();

// The operations of MetadataIndex on the process-wide database under the service environment
// of this launch. Each fails with "metadata database not initialized" before start-up.
std::expected<std::optional<NyAppRecord>, NyAppError> get(std::string_view appid, Channel channel);
std::expected<void, NyAppError> upsert(NyAppRecord const& record);
std::expected<void, NyAppError> remove(std::string_view appid, Channel channel);
std::expected<std::set<std::filesystem::path>, NyAppError> installed_paths();
std::expected<std::optional<PendingUpdateRecord>, NyAppError> downloaded_get(std::string_view appid, Channel channel);
std::expected<void, NyAppError> downloaded_upsert(PendingUpdateRecord const& record);
std::expected<void, NyAppError> downloaded_remove(std::string_view appid, Channel channel);
std::expected<std::set<std::filesystem::path>, NyAppError> downloaded_archives();
std::expected<std::optional<RegistryRecord>, NyAppError> registry_get(std::string_view appid);
std::expected<void, NyAppError> registry_upsert(RegistryRecord const& record);
std::expected<std::optional<RegistryRecord>, NyAppError> registry_remove(std::string_view appid);
std::expected<std::set<std::string>, NyAppError> registry_referenced_icon_files();
std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_get(std::string_view appid);
std::expected<void, NyAppError> app_display_set(std::string_view appid, std::optional<AppDisplayRecord> const& record);
std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_remove(std::string_view appid);
std::expected<std::set<std::string>, NyAppError> app_display_referenced_icon_files();

}
