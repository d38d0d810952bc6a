#include <velmora/script/platform/kv_storage.h>

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/try.h>
#include <velmora/log/plain.h>
#include <velmora/kv/store.h>

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <system_error>

namespace velmora::script {

namespace {

constexpr std::string_view ENTRIES_TABLE = "entries";
// Holds the running total of stored bytes, kept in the same transaction as every change, so
// the total limit is checked without reading the whole store on each write.
constexpr std::string_view META_TABLE = "meta";
constexpr std::string_view USED_BYTES_KEY = "used_bytes";

// The damage the latest store failure of this thread met in the file, for the storage to set
// the file aside; a busy or full disk is no damage and stays a failure.
thread_local std::optional<std::string> t_damage;

ScriptError storage_error(std::string_view what, kv::Error const& error)
{
    if (error.kind() == kv::Error::Kind::Corrupt)
        t_damage = error.message();
    return ScriptError::with_code("E_STORAGE", fmt::format("storage {} failed: {}", what, error.message()));
}

ScriptError closed_error() { return ScriptError::with_code("E_STORAGE_CLOSED", "storage is closed"); }

template<typename T>
std::expected<T, ScriptError> checked(std::expected<T, kv::Error> result, std::string_view what)
{
    if (!result)
        return std::unexpected(storage_error(what, result.error()));
    return std::move(*result);
}

std::expected<void, ScriptError> checked(std::expected<void, kv::Error> result, std::string_view what)
{
    if (!result)
        return std::unexpected(storage_error(what, result.error()));
    return {};
}

std::size_t parse_size(std::optional<std::string> const& text)
{
    std::size_t value = 0;
    if (text)
        std::from_chars(text->data(), text->data() + text->size(), value);
    return value;
}

// The running total, computed from the entries when a store written before the total was
// kept (or damaged by hand) lacks it.
std::expected<std::size_t, ScriptError> used_bytes(kv::WriteTable& meta, kv::WriteTable& entries)
{
    if (auto stored = VELMORA_TRY(checked(meta.get(USED_BYTES_KEY), "read")))
        return parse_size(*stored);
    std::size_t total = 0;
    for (auto const& entry : VELMORA_TRY(checked(entries.entries(), "read")))
        total += entry.key.size() + entry.value.size();
    return total;
}

// Creates the file when missing and makes sure both tables exist, so that reads never meet a
// missing table.
std::expected<std::shared_ptr<kv::Store>, ScriptError> open_store(std::filesystem::path const& path)
{
    // Another owner's file (left by a run as root), or one without its owner's read and write, is
    // named to the person with its remedy and left as it is: no damage to set aside.
    if (auto refused = base::refuse_if_not_ours(base::DamagedStore::AppStorage, path, base::EntryKind::File))
        return std::unexpected(ScriptError::with_code("E_STORAGE", "storage open failed: " + *refused));
    auto store = VELMORA_TRY(checked(kv::Store::create(path), "open"));
    auto write = VELMORA_TRY(checked(store->begin_write(), "open"));
    auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "open"));
    auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "open"));
    auto used = VELMORA_TRY(used_bytes(meta, entries));
    VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, std::to_string(used)), "open"));
    VELMORA_TRY_VOID(checked(write.commit(), "open"));
    return store;
}

// The file met damaged is set aside (never over an earlier copy), logged, and a fresh store
// made in its place: a damaged file would otherwise fail every call of the app for good.
std::expected<std::shared_ptr<kv::Store>, ScriptError> set_aside_and_open(std::filesystem::path const& path,
    std::string const& why)
{
    static base::SetAsideNotice notice { base::DamagedStore::AppStorage };
    auto aside = base::set_aside_damaged(path, why, "starting a fresh storage", notice);
    if (!aside)
        return std::unexpected(ScriptError::with_code("E_STORAGE", aside.error()));
    VELMORA_LOG_ERROR("velmora_script::storage", "[KvStorage] {}", aside->line);
    return open_store(path);
}

}

std::filesystem::path kv_storage_file(std::filesystem::path const& data_dir, std::string_view file_stem)
{
    return data_dir / "velmora" / "storage" / (std::string(file_stem) + std::string(kv::STORE_FILE_EXTENSION));
}

struct KvStorage::Impl {
    std::filesystem::path path;
    KvStorageLimits limits;
    mutable std::mutex mutex;
    mutable std::shared_ptr<kv::Store> store; // null once closed

    std::expected<std::shared_ptr<kv::Store>, ScriptError> live() const
    {
        std::lock_guard lock(mutex);
        if (!store)
            return std::unexpected(closed_error());
        return store;
    }

    // Runs `op` on the open store. Damage that shows only at a later read or write sets the
    // file aside then, and `op` runs once more on the fresh store that takes its place.
    template <typename Op>
    auto run(Op&& op) const -> decltype(op(std::declval<kv::Store&>()))
    {
        using Result = decltype(op(std::declval<kv::Store&>()));
        for (int attempt = 0;; ++attempt) {
            t_damage.reset();
            auto held = live();
            if (!held)
                return Result(std::unexpected(std::move(held).error()));
            auto done = op(**held);
            if (done || !t_damage || attempt > 0)
                return done;
            auto const why = *std::exchange(t_damage, std::nullopt);
            if (auto replaced = replace_damaged(std::move(*held), why); !replaced)
                return Result(std::unexpected(std::move(replaced).error()));
        }
    }

    // NB: the damaged store is closed before its file moves: a connection of it still open would
    // remove the log beside the name, the fresh store's, when it closed. A store another call
    // still uses is left to the call that holds it last.
    std::expected<void, ScriptError> replace_damaged(std::shared_ptr<kv::Store> damaged, std::string const& why) const
    {
        std::lock_guard lock(mutex);
        if (store != damaged)
            return {}; // already replaced, or closed
        damaged.reset();
        if (store.use_count() > 1)
            return std::unexpected(ScriptError::with_code("E_STORAGE", fmt::format("storage read failed: {}", why)));
        store.reset();
        // A file that cannot be set aside, or a fresh one that cannot be made, leaves the storage
        // closed: its calls say so rather than meet the damage again.
        store = VELMORA_TRY(set_aside_and_open(path, why));
        return {};
    }

};

KvStorage::KvStorage(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

KvStorage::~KvStorage() = default;

std::expected<std::shared_ptr<KvStorage>, ScriptError> KvStorage::open(std::filesystem::path const& path,
    KvStorageLimits limits)
{
    std::error_code error;
    if (path.has_parent_path())
        std::filesystem::create_directories(path.parent_path(), error);
    if (error)
        return std::unexpected(ScriptError::with_code("E_STORAGE",
            fmt::format("storage folder {} could not be created: {}", path.parent_path().string(), error.message())));
    t_damage.reset();
    auto store = open_store(path);
    if (!store && t_damage)
        store = set_aside_and_open(path, *std::exchange(t_damage, std::nullopt));
    VELMORA_TRY_VOID(store);

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->limits = limits;
    impl->store = std::move(*store);
    return std::shared_ptr<KvStorage>(new KvStorage(std::move(impl)));
}

std::filesystem::path const& KvStorage::path() const { return m_impl->path; }
KvStorageLimits const& KvStorage::limits() const { return m_impl->limits; }

std::expected<void, ScriptError> KvStorage::set(std::string_view key, std::string_view value)
{
    auto const& limits = m_impl->limits;
    if (key.size() > limits.max_key_bytes)
        return std::unexpected(ScriptError::with_code("E_KEY_TOO_LARGE",
            fmt::format("storage key is {} bytes, more than the limit of {}", key.size(), limits.max_key_bytes)));
    if (value.size() > limits.max_value_bytes)
        return std::unexpected(ScriptError::with_code("E_VALUE_TOO_LARGE",
            fmt::format("storage value is {} bytes, more than the limit of {}", value.size(), limits.max_value_bytes)));
    return m_impl->run([&](kv::Store& store) -> std::expected<void, ScriptError> {
        auto write = VELMORA_TRY(checked(store.begin_write(), "write"));
        auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "write"));
        auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "write"));
        std::size_t used = VELMORA_TRY(used_bytes(meta, entries));
        auto previous = VELMORA_TRY(checked(entries.get(key), "write"));
        if (previous)
            used -= std::min(used, key.size() + previous->size());
        used += key.size() + value.size();
        if (used > limits.max_total_bytes)
            // The transaction is dropped uncommitted: nothing changes.
            return std::unexpected(ScriptError::with_code("E_QUOTA_EXCEEDED",
                fmt::format("storage would hold {} bytes, more than the limit of {}", used, limits.max_total_bytes)));
        VELMORA_TRY(checked(entries.insert(key, value), "write"));
        VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, std::to_string(used)), "write"));
        return checked(write.commit(), "write");
    });
}

std::expected<std::optional<std::string>, ScriptError> KvStorage::get(std::string_view key) const
{
    return m_impl->run([&](kv::Store& store) -> std::expected<std::optional<std::string>, ScriptError> {
        auto read = VELMORA_TRY(checked(store.begin_read(), "read"));
        auto entries = VELMORA_TRY(checked(read.open_table(ENTRIES_TABLE), "read"));
        return checked(entries.get(key), "read");
    });
}

std::expected<bool, ScriptError> KvStorage::has(std::string_view key) const
{
    auto value = VELMORA_TRY(get(key));
    return value.has_value();
}

std::expected<bool, ScriptError> KvStorage::remove(std::string_view key)
{
    return m_impl->run([&](kv::Store& store) -> std::expected<bool, ScriptError> {
        auto write = VELMORA_TRY(checked(store.begin_write(), "delete"));
        auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "delete"));
        auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "delete"));
        std::size_t used = VELMORA_TRY(used_bytes(meta, entries));
        auto removed = VELMORA_TRY(checked(entries.remove(key), "delete"));
        if (!removed)
            return false;
        used -= std::min(used, key.size() + removed->size());
        VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, std::to_string(used)), "delete"));
        VELMORA_TRY_VOID(checked(write.commit(), "delete"));
        return true;
    });
}

std::expected<void, ScriptError> KvStorage::clear()
{
    return m_impl->run([&](kv::Store& store) -> std::expected<void, ScriptError> {
        auto write = VELMORA_TRY(checked(store.begin_write(), "clear"));
        auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "clear"));
        auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "clear"));
        for (auto const& entry : VELMORA_TRY(checked(entries.entries(), "clear")))
            VELMORA_TRY(checked(entries.remove(entry.key), "clear"));
        VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, "0"), "clear"));
        return checked(write.commit(), "clear");
    });
}

std::expected<std::vector<std::string>, ScriptError> KvStorage::list(std::string_view prefix) const
{
    return m_impl->run([&](kv::Store& store) -> std::expected<std::vector<std::string>, ScriptError> {
        auto read = VELMORA_TRY(checked(store.begin_read(), "list"));
        auto entries = VELMORA_TRY(checked(read.open_table(ENTRIES_TABLE), "list"));
        auto cursor = VELMORA_TRY(checked(entries.iter(), "list"));
        std::vector<std::string> keys;
        while (auto entry = VELMORA_TRY(checked(cursor.next(), "list"))) {
            // Keys come in byte order, so the matching ones form one run.
            if (entry->key.starts_with(prefix))
                keys.push_back(std::move(entry->key));
            else if (!keys.empty() || entry->key > prefix)
                break;
        }
        return keys;
    });
}

std::expected<KvStorageInfo, ScriptError> KvStorage::info() const
{
    return m_impl->run([&](kv::Store& store) -> std::expected<KvStorageInfo, ScriptError> {
        auto read = VELMORA_TRY(checked(store.begin_read(), "info"));
        auto entries = VELMORA_TRY(checked(read.open_table(ENTRIES_TABLE), "info"));
        auto meta = VELMORA_TRY(checked(read.open_table(META_TABLE), "info"));
        KvStorageInfo info;
        info.used_bytes = parse_size(VELMORA_TRY(checked(meta.get(USED_BYTES_KEY), "info")));
        auto cursor = VELMORA_TRY(checked(entries.iter(), "info"));
        while (VELMORA_TRY(checked(cursor.next(), "info")))
            ++info.keys;
        return info;
    });
}

void KvStorage::close()
{
    std::shared_ptr<kv::Store> store;
    {
        std::lock_guard lock(m_impl->mutex);
        store = std::move(m_impl->store);
    }
    // The store closes when its last transaction ends; no new ones can begin.
}

bool KvStorage::is_closed() const
{
    std::lock_guard lock(m_impl->mutex);
    return m_impl->store == nullptr;
}

}
