// The metadata database's operations. Each one runs in a transaction of its own and labels
// every store step, so that a failure names the step it happened in.

#include <velmora/app_context/app_config.h>
#include <velmora/app_context/service_env.h>
#include <velmora/base/files/atomic_file.h>
#include <velmora/base/threads/set_once.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/try.h>
#include <velmora/kv/store.h>
#include <velmora/log/log_builder.h>
#include <velmora/nyapp/store/cache_cleanup.h>
#include <velmora/nyapp/store/metadata.h>

#include "resolved_paths.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace velmora::nyapp::metadata {

namespace fs = std::filesystem;

namespace {

// The labels of one table's steps.
struct TableSteps {
    std::string_view table;
    std::string_view open;
    std::string_view iterate;
    std::string_view read_entry; // one entry of a scan
};

constexpr TableSteps INSTALLED { INSTALLED_TABLE, "open installed table", "iterate installed records", "read installed record" };
constexpr TableSteps DOWNLOADED { DOWNLOADED_TABLE, "open downloaded table", "iterate downloaded records", "read downloaded record" };
constexpr TableSteps REGISTRY { REGISTRY_TABLE, "open registry table", "iterate registry records", "read registry record" };
constexpr TableSteps APP_DISPLAY { APP_DISPLAY_TABLE, "open app display table", "iterate app display records", "read app display record" };

// The damage the latest store failure of this thread met in the file, for the process-wide
// index to set the file aside; a busy or full disk is no damage and stays a failure.
thread_local std::optional<std::string> t_damage;

NyAppError step_error(std::string_view label, kv::Error const& error)
{
    if (error.kind() == kv::Error::Kind::Corrupt)
        t_damage = error.message();
    return metadata_error(label, error);
}

template <class T>
std::expected<T, NyAppError> step(std::expected<T, kv::Error> result, std::string_view label)
{
    if (!result)
        return std::unexpected(step_error(label, result.error()));
    return std::move(*result);
}

std::expected<void, NyAppError> step(std::expected<void, kv::Error> result, std::string_view label)
{
    if (!result)
        return std::unexpected(step_error(label, result.error()));
    return {};
}

template <class Record, class Decode>
std::expected<std::optional<Record>, NyAppError> point_read(kv::Store const& store, TableSteps const& steps,
    std::string const& key, std::string_view read_label, Decode decode_value)
{
    auto transaction = VELMORA_TRY(step(store.begin_read(), "begin read transaction"));
    auto table = VELMORA_TRY(step(transaction.open_table(steps.table), steps.open));
    auto value = VELMORA_TRY(step(table.get(key), read_label));
    if (!value)
        return std::nullopt;
    return VELMORA_TRY(decode_value(*value));
}

struct WriteSteps {
    std::string_view write;
    std::string_view commit;
};

template <class Record>
std::expected<void, NyAppError> insert_record(kv::Store& store, TableSteps const& steps, std::string const& key,
    Record const& record, WriteSteps labels)
{
    auto transaction = VELMORA_TRY(step(store.begin_write(), "begin write transaction"));
    auto table = VELMORA_TRY(step(transaction.open_table(steps.table), steps.open));
    // An encoding failure drops the transaction: nothing is written.
    auto const text = VELMORA_TRY(encode(record));
    // The replaced value is discarded unread.
    VELMORA_TRY(step(table.insert(key, text), labels.write));
    return step(transaction.commit(), labels.commit);
}

// Removes the key and hands back what was stored, once the removal is committed.
std::expected<std::optional<std::string>, NyAppError> remove_key(kv::Store& store, TableSteps const& steps,
    std::string const& key, std::string_view delete_label, std::string_view commit_label)
{
    auto transaction = VELMORA_TRY(step(store.begin_write(), "begin write transaction"));
    auto table = VELMORA_TRY(step(transaction.open_table(steps.table), steps.open));
    auto removed = VELMORA_TRY(step(table.remove(key), delete_label));
    VELMORA_TRY_VOID(step(transaction.commit(), commit_label));
    return removed;
}

// Walks a whole table inside one read transaction, handing each value to `visit`, which
// may end the walk with an error.
template <class Visit>
std::expected<void, NyAppError> scan(kv::Store const& store, TableSteps const& steps, Visit visit)
{
    auto transaction = VELMORA_TRY(step(store.begin_read(), "begin read transaction"));
    auto table = VELMORA_TRY(step(transaction.open_table(steps.table), steps.open));
    auto cursor = VELMORA_TRY(step(table.iter(), steps.iterate));
    for (;;) {
        auto entry = VELMORA_TRY(step(cursor.next(), steps.read_entry));
        if (!entry)
            return {};
        VELMORA_TRY_VOID(visit(entry->value));
    }
}

// Paths that are blank are no paths; the others are kept exactly as stored.
void add_path(std::set<fs::path>& paths, fs::path const& path)
{
    if (!base::is_blank(path.native()))
        paths.insert(path);
}

void log_warning(std::string message)
{
    log::new_log_message(log::LogTag::Native, std::move(message)).with_level(log::LogLevel::Warn);
}

// The process-wide index: filled once at start-up, its store replaced only when damage shows
// in it later, and then rebuilt before anyone else reads it.
struct LiveIndex {
    std::mutex mutex;
    std::shared_ptr<kv::Store> store;
    IndexRebuild rebuild;
};

LiveIndex& live_index()
{
    static LiveIndex live;
    return live;
}

}

std::string key_for(std::string_view appid, Channel channel, AppEnv env)
{
    return fmt::format("{}::{}::{}", appid, update::as_str(channel), app_context::as_str(env));
}

std::string registry_key(std::string_view appid, AppEnv env) { return fmt::format("{}::{}", appid, app_context::as_str(env)); }

std::expected<MetadataIndex, NyAppError> current_index()
{
    VELMORA_TRY(database());
    return MetadataIndex(nullptr, app_context::service_env());
}

std::string key_for(std::string_view appid, Channel channel) { return key_for(appid, channel, app_context::service_env()); }

std::string registry_key(std::string_view appid) { return registry_key(appid, app_context::service_env()); }

NyAppError metadata_error(std::string_view step, kv::Error const& error)
{
    return NyAppError::runtime(fmt::format("metadata database {} failed: {}", step, error.message()));
}

fs::path database_path(fs::path const& data_dir)
{
    return data_dir / "velmora" / (std::string(DATABASE_NAME) + std::string(kv::STORE_FILE_EXTENSION));
}

namespace {

// Why the index file did not open, and whether the file itself is damaged.
struct OpenFailure {
    NyAppError error;
    bool damaged = false;
};

template <class T>
std::expected<T, OpenFailure> opening(std::expected<T, kv::Error> result, std::string_view label)
{
    if (!result)
        return std::unexpected(OpenFailure { metadata_error(label, result.error()), result.error().kind() == kv::Error::Kind::Corrupt });
    return std::move(*result);
}

std::expected<void, OpenFailure> opening(std::expected<void, kv::Error> result, std::string_view label)
{
    if (!result)
        return std::unexpected(OpenFailure { metadata_error(label, result.error()), result.error().kind() == kv::Error::Kind::Corrupt });
    return {};
}

std::expected<std::shared_ptr<kv::Store>, OpenFailure> open_file(fs::path const& path)
{
    // An existing file is opened as it is, never initialised anew.
    std::error_code error;
    bool const exists = fs::exists(path, error);
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::AppIndex, path, base::EntryKind::File))
        return std::unexpected(OpenFailure { NyAppError::runtime(*refused), false });
    auto store = exists ? VELMORA_TRY(opening(kv::Store::open(path), "open database"))
                        : VELMORA_TRY(opening(kv::Store::create(path), "create database"));

    // Every later read transaction relies on finding all four tables.
    auto transaction = VELMORA_TRY(opening(store->begin_write(), "begin write transaction"));
    for (auto const* steps : { &INSTALLED, &DOWNLOADED, &REGISTRY, &APP_DISPLAY })
        VELMORA_TRY(opening(transaction.open_table(steps->table), steps->open));
    VELMORA_TRY_VOID(opening(transaction.commit(), "commit table creation"));
    return store;
}

// "an empty file beside installed apps" when the index file is empty while the installed
// folders hold an app.
std::optional<std::string> emptied_beside_installs(fs::path const& index, fs::path const& data_dir)
{
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(index, error)) || fs::file_size(index, error) != 0 || error)
        return std::nullopt;
    for (auto it = fs::directory_iterator(data_dir / "velmora" / "nyapps", error); !error && it != fs::directory_iterator();
         it.increment(error))
        if (it->path().filename() != cache::DISPLAY_ICONS_FOLDER)
            return "an empty file beside installed apps";
    return std::nullopt;
}

// The copy of the index last set aside, until the person has been told of it.
base::SetAsideNotice g_set_aside { base::DamagedStore::AppIndex };

std::expected<std::shared_ptr<kv::Store>, NyAppError> prepare(fs::path const& data_dir, std::optional<fs::path>* set_aside)
{
    auto const path = database_path(data_dir);
    std::error_code error;
    fs::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(NyAppError::from(error));
    // A damaged index would keep every start from going on: it is set aside and a fresh one
    // made, which the start-up fills again from the installed folders.
    // Every index is made with its tables, so an empty file beside installed folders is one
    // whose records went; read as a fresh index, those folders would go as debris.
    auto damage = emptied_beside_installs(path, data_dir);
    if (!damage) {
        auto opened = open_file(path);
        if (opened)
            return std::move(*opened);
        if (!opened.error().damaged)
            return std::unexpected(std::move(opened.error().error));
        damage = opened.error().error.text();
    }
    auto aside = base::set_aside_damaged(path, *damage, "starting a fresh index", g_set_aside, base::SetAsideThen::Rebuilt);
    if (!aside)
        return std::unexpected(NyAppError::runtime(aside.error()));
    log::new_log_message(log::LogTag::Native, "[NyAppIndex] " + aside->line).with_level(log::LogLevel::Error);
    if (set_aside)
        *set_aside = aside->copy;
    auto fresh = open_file(path);
    if (!fresh)
        return std::unexpected(std::move(fresh.error().error));
    return std::move(*fresh);
}

}

std::expected<std::shared_ptr<kv::Store>, NyAppError> prepare_database(fs::path const& data_dir)
{
    return prepare(data_dir, nullptr);
}

std::expected<std::optional<fs::path>, NyAppError> open_database(fs::path const& data_dir)
{
    auto& live = live_index();
    std::lock_guard lock(live.mutex);
    if (live.store)
        return std::nullopt;
    std::optional<fs::path> set_aside;
    live.store = VELMORA_TRY(prepare(data_dir, &set_aside));
    return set_aside;
}

void set_index_rebuild(IndexRebuild rebuild)
{
    auto& live = live_index();
    std::lock_guard lock(live.mutex);
    live.rebuild = std::move(rebuild);
}

std::expected<std::shared_ptr<kv::Store>, NyAppError> database()
{
    auto& live = live_index();
    std::lock_guard lock(live.mutex);
    if (live.store)
        return live.store;
    return std::unexpected(NyAppError::runtime("metadata database not initialized"));
}

namespace {

// The process-wide index met damage in `damaged`, its store: the file is set aside, a fresh one
// made and rebuilt from the installed folders before the slot hands it out, so that nothing
// (the clean-up of folders no record names, above all) reads it empty. Another thread that met
// the same damage finds the store replaced already. NB: the damaged store is closed before its
// file moves: a connection of it still open would remove the log beside the name, the fresh
// store's, when it closed. A store another call still uses is left to the call that holds it
// last.
std::expected<void, NyAppError> replace_damaged(std::shared_ptr<kv::Store> damaged, std::string const& why)
{
    auto& live = live_index();
    std::lock_guard lock(live.mutex);
    if (live.store != damaged)
        return {};
    damaged.reset();
    if (live.store.use_count() > 1)
        return std::unexpected(NyAppError::runtime(fmt::format("metadata database read failed: {}", why)));
    auto const path = live.store->path();
    live.store.reset();
    auto aside = base::set_aside_damaged(path, why, "starting a fresh index, rebuilt from the install folders", g_set_aside,
        base::SetAsideThen::Rebuilt);
    if (!aside) {
        // The file stays, and the index with it: its calls keep failing rather than lose it.
        if (auto reopened = open_file(path))
            live.store = std::move(*reopened);
        return std::unexpected(NyAppError::runtime(aside.error()));
    }
    log::new_log_message(log::LogTag::Native, "[NyAppIndex] " + aside->line).with_level(log::LogLevel::Error);
    auto fresh = open_file(path);
    if (!fresh)
        return std::unexpected(std::move(fresh.error().error));
    if (live.rebuild)
        live.rebuild(MetadataIndex(*fresh, app_context::service_env()));
    live.store = std::move(*fresh);
    return {};
}

}

MetadataIndex::MetadataIndex(std::shared_ptr<kv::Store> store, AppEnv env)
    : m_store(std::move(store))
    , m_env(env)
{
}

template <class Op>
auto MetadataIndex::run(Op&& op) const -> decltype(op(std::declval<kv::Store&>()))
{
    using Result = decltype(op(std::declval<kv::Store&>()));
    if (m_store)
        return op(*m_store);
    for (int attempt = 0;; ++attempt) {
        t_damage.reset();
        auto store = database();
        if (!store)
            return Result(std::unexpected(std::move(store).error()));
        auto done = op(**store);
        if (done || !t_damage || attempt > 0)
            return done;
        auto const why = *std::exchange(t_damage, std::nullopt);
        if (auto replaced = replace_damaged(std::move(*store), why); !replaced)
            return Result(std::unexpected(std::move(replaced).error()));
    }
}

std::expected<std::optional<NyAppRecord>, NyAppError> MetadataIndex::get(std::string_view appid, Channel channel) const
{
    return run([&](kv::Store& store) {
        return point_read<NyAppRecord>(store, INSTALLED, key_for(appid, channel, m_env), "read record", decode_nyapp_record);
    });
}

std::expected<void, NyAppError> MetadataIndex::upsert(NyAppRecord const& record) const
{
    return run([&](kv::Store& store) {
        return insert_record(store, INSTALLED, key_for(record.nyappid, record.release_type, m_env), record,
            { "write installed record", "commit installed write" });
    });
}

std::expected<void, NyAppError> MetadataIndex::remove(std::string_view appid, Channel channel) const
{
    VELMORA_TRY(run([&](kv::Store& store) {
        return remove_key(store, INSTALLED, key_for(appid, channel, m_env), "delete installed record", "commit installed delete");
    }));
    return {};
}

std::expected<std::set<fs::path>, NyAppError> MetadataIndex::installed_paths() const
{
    std::set<fs::path> paths;
    VELMORA_TRY_VOID(run([&](kv::Store& store) {
        paths.clear(); // a walk begun again on a rebuilt index
        return scan(store, INSTALLED, [&](std::string const& value) -> std::expected<void, NyAppError> {
            auto record = VELMORA_TRY(decode_nyapp_record(value));
            add_path(paths, record.install_path);
            return {};
        });
    }));
    return paths;
}

std::expected<std::optional<PendingUpdateRecord>, NyAppError> MetadataIndex::downloaded_get(std::string_view appid, Channel channel) const
{
    return run([&](kv::Store& store) {
        return point_read<PendingUpdateRecord>(store, DOWNLOADED, key_for(appid, channel, m_env), "read downloaded record",
            decode_pending_update_record);
    });
}

std::expected<void, NyAppError> MetadataIndex::downloaded_upsert(PendingUpdateRecord const& record) const
{
    return run([&](kv::Store& store) {
        return insert_record(store, DOWNLOADED, key_for(record.nyappid, record.release_type, m_env), record,
            { "write downloaded record", "commit downloaded write" });
    });
}

std::expected<void, NyAppError> MetadataIndex::downloaded_remove(std::string_view appid, Channel channel) const
{
    return remove_pending(appid, channel, nullptr);
}

std::expected<void, NyAppError> MetadataIndex::downloaded_remove(std::string_view appid, Channel channel,
    fs::path const& archive_root) const
{
    return remove_pending(appid, channel, &archive_root);
}

std::expected<void, NyAppError> MetadataIndex::remove_pending(std::string_view appid, Channel channel,
    fs::path const* archive_root) const
{
    // NB: the archive goes before the record. Should the record's removal fail, its readers
    // find the archive gone and treat the download as vanished.
    auto const pending = VELMORA_TRY(downloaded_get(appid, channel));
    bool const inside = !pending || !archive_root || store_paths::path_inside(pending->zip_path, *archive_root);
    if (pending && !pending->zip_path.empty() && !inside)
        log_warning(fmt::format("Pending update archive {} lies outside the download folder; only its record is removed",
            pending->zip_path.string()));
    if (pending && !pending->zip_path.empty() && inside) {
        std::error_code error;
        fs::remove(pending->zip_path, error);
        if (error)
            log_warning(fmt::format("Failed to remove archive file at {}: {}. Disk space may be wasted.",
                pending->zip_path.string(), error.message()));
    }
    VELMORA_TRY(run([&](kv::Store& store) {
        return remove_key(store, DOWNLOADED, key_for(appid, channel, m_env), "delete downloaded record", "commit downloaded delete");
    }));
    return {};
}

std::expected<std::set<fs::path>, NyAppError> MetadataIndex::downloaded_archives() const
{
    std::set<fs::path> paths;
    VELMORA_TRY_VOID(run([&](kv::Store& store) {
        paths.clear(); // a walk begun again on a rebuilt index
        return scan(store, DOWNLOADED, [&](std::string const& value) -> std::expected<void, NyAppError> {
            auto record = VELMORA_TRY(decode_pending_update_record(value));
            add_path(paths, record.zip_path);
            return {};
        });
    }));
    return paths;
}

std::expected<std::optional<RegistryRecord>, NyAppError> MetadataIndex::registry_get(std::string_view appid) const
{
    return run([&](kv::Store& store) {
        return point_read<RegistryRecord>(store, REGISTRY, registry_key(appid, m_env), "read registry record", decode_registry_record);
    });
}

std::expected<void, NyAppError> MetadataIndex::registry_upsert(RegistryRecord const& record) const
{
    return run([&](kv::Store& store) {
        return insert_record(store, REGISTRY, registry_key(record.appid, m_env), record,
            { "write registry record", "commit registry write" });
    });
}

std::expected<std::optional<RegistryRecord>, NyAppError> MetadataIndex::registry_remove(std::string_view appid) const
{
    auto removed = VELMORA_TRY(run([&](kv::Store& store) {
        return remove_key(store, REGISTRY, registry_key(appid, m_env), "delete registry record", "commit registry delete");
    }));
    // An unreadable value is removed all the same; there is just nothing to hand back.
    if (!removed)
        return std::nullopt;
    auto record = decode_registry_record(*removed);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

std::expected<std::set<std::string>, NyAppError> MetadataIndex::registry_referenced_icon_files() const
{
    std::set<std::string> files;
    VELMORA_TRY_VOID(run([&](kv::Store& store) {
        files.clear(); // a walk begun again on a rebuilt index
        return scan(store, REGISTRY, [&](std::string const& value) -> std::expected<void, NyAppError> {
            // The callers delete the icons no record names; a record that cannot be read names
            // none, and must not stop the others from being counted.
            if (auto record = decode_registry_record(value); record && record->icon_file)
                files.insert(std::move(*record->icon_file));
            return {};
        });
    }));
    return files;
}

std::expected<std::optional<AppDisplayRecord>, NyAppError> MetadataIndex::app_display_get(std::string_view appid) const
{
    return run([&](kv::Store& store) {
        return point_read<AppDisplayRecord>(store, APP_DISPLAY, registry_key(appid, m_env), "read app display record",
            decode_app_display_record);
    });
}

std::expected<void, NyAppError> MetadataIndex::app_display_set(std::string_view appid, std::optional<AppDisplayRecord> const& record) const
{
    auto const key = registry_key(appid, m_env);
    if (record)
        return run([&](kv::Store& store) {
            return insert_record(store, APP_DISPLAY, key, *record, { "write app display record", "commit app display write" });
        });
    VELMORA_TRY(run([&](kv::Store& store) {
        return remove_key(store, APP_DISPLAY, key, "delete app display record", "commit app display write");
    }));
    return {};
}

std::expected<std::optional<AppDisplayRecord>, NyAppError> MetadataIndex::app_display_remove(std::string_view appid) const
{
    auto removed = VELMORA_TRY(run([&](kv::Store& store) {
        return remove_key(store, APP_DISPLAY, registry_key(appid, m_env), "delete app display record", "commit app display delete");
    }));
    if (!removed)
        return std::nullopt;
    auto record = decode_app_display_record(*removed);
    if (!record)
        return std::nullopt;
    return std::move(*record);
}

std::expected<std::set<std::string>, NyAppError> MetadataIndex::app_display_referenced_icon_files() const
{
    std::set<std::string> files;
    VELMORA_TRY_VOID(run([&](kv::Store& store) {
        files.clear(); // a walk begun again on a rebuilt index
        return scan(store, APP_DISPLAY, [&](std::string const& value) -> std::expected<void, NyAppError> {
            if (auto record = decode_app_display_record(value); record && record->icon_file)
                files.insert(std::move(*record->icon_file));
            return {};
        });
    }));
    return files;
}

std::expected<std::optional<NyAppRecord>, NyAppError> get(std::string_view appid, Channel channel)
{
    return VELMORA_TRY(current_index()).get(appid, channel);
}
std::expected<void, NyAppError> upsert(NyAppRecord const& record) { return VELMORA_TRY(current_index()).upsert(record); }
std::expected<void, NyAppError> remove(std::string_view appid, Channel channel)
{
    return VELMORA_TRY(current_index()).remove(appid, channel);
}
std::expected<std::set<fs::path>, NyAppError> installed_paths() { return VELMORA_TRY(current_index()).installed_paths(); }
std::expected<std::optional<PendingUpdateRecord>, NyAppError> downloaded_get(std::string_view appid, Channel channel)
{
    return VELMORA_TRY(current_index()).downloaded_get(appid, channel);
}
std::expected<void, NyAppError> downloaded_upsert(PendingUpdateRecord const& record)
{
    return VELMORA_TRY(current_index()).downloaded_upsert(record);
}
std::expected<void, NyAppError> downloaded_remove(std::string_view appid, Channel channel)
{
    return VELMORA_TRY(current_index()).downloaded_remove(appid, channel);
}
std::expected<std::set<fs::path>, NyAppError> downloaded_archives() { return VELMORA_TRY(current_index()).downloaded_archives(); }
std::expected<std::optional<RegistryRecord>, NyAppError> registry_get(std::string_view appid)
{
    return VELMORA_TRY(current_index()).registry_get(appid);
}
std::expected<void, NyAppError> registry_upsert(RegistryRecord const& record)
{
    return VELMORA_TRY(current_index()).registry_upsert(record);
}
std::expected<std::optional<RegistryRecord>, NyAppError> registry_remove(std::string_view appid)
{
    return VELMORA_TRY(current_index()).registry_remove(appid);
}
std::expected<std::set<std::string>, NyAppError> registry_referenced_icon_files()
{
    return VELMORA_TRY(current_index()).registry_referenced_icon_files();
}
std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_get(std::string_view appid)
{
    return VELMORA_TRY(current_index()).app_display_get(appid);
}
std::expected<void, NyAppError> app_display_set(std::string_view appid, std::optional<AppDisplayRecord> const& record)
{
    return VELMORA_TRY(current_index()).app_display_set(appid, record);
}
std::expected<std::optional<AppDisplayRecord>, NyAppError> app_display_remove(std::string_view appid)
{
    return VELMORA_TRY(current_index()).app_display_remove(appid);
}
std::expected<std::set<std::string>, NyAppError> app_display_referenced_icon_files()
{
    return VELMORA_TRY(current_index()).app_display_referenced_icon_files();
}

}
