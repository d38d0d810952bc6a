#include <velmora/script/platform/kv_storage.h>

#include <velmora/base/try.h>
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

ScriptError storage_error(std::string_view what, kv::Error const& error)
{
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

}

std::filesystem::path kv_storage_file(std::filesystem::path const& data_dir, std::string_view file_stem)
{
    return data_dir / "velmora" / "storage" / (std::string(file_stem) + std::string(kv::STORE_FILE_EXTENSION));
}

struct KvStorage::Impl {
    std::filesystem::path path;
    KvStorageLimits limits;
    mutable std::mutex mutex;
    std::shared_ptr<kv::Store> store; // null once closed

    std::expected<std::shared_ptr<kv::Store>, ScriptError> live() const
    {
        std::lock_guard lock(mutex);
        if (!store)
            return std::unexpected(closed_error());
        return store;
    }

    // The running total, computed from the entries when a store written before the total was
    // kept (or damaged by hand) lacks it.
    static std::expected<std::size_t, ScriptError> used_bytes(kv::WriteTable& meta, kv::WriteTable& entries)
    {
        if (auto stored = VELMORA_TRY(checked(meta.get(USED_BYTES_KEY), "read")))
            return parse_size(*stored);
        std::size_t total = 0;
        for (auto const& entry : VELMORA_TRY(checked(entries.entries(), "read")))
            total += entry.key.size() + entry.value.size();
        return total;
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
    auto store = VELMORA_TRY(checked(kv::Store::create(path), "open"));

    // Both tables exist from the start, so that reads never meet a missing table.
    {
        auto write = VELMORA_TRY(checked(store->begin_write(), "open"));
        auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "open"));
        auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "open"));
        auto used = VELMORA_TRY(Impl::used_bytes(meta, entries));
        VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, std::to_string(used)), "open"));
        VELMORA_TRY_VOID(checked(write.commit(), "open"));
    }

    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->limits = limits;
    impl->store = std::move(store);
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
    auto store = VELMORA_TRY(m_impl->live());
    auto write = VELMORA_TRY(checked(store->begin_write(), "write"));
    auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "write"));
    auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "write"));
    std::size_t used = VELMORA_TRY(Impl::used_bytes(meta, entries));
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
}

std::expected<std::optional<std::string>, ScriptError> KvStorage::get(std::string_view key) const
{
    auto store = VELMORA_TRY(m_impl->live());
    auto read = VELMORA_TRY(checked(store->begin_read(), "read"));
    auto entries = VELMORA_TRY(checked(read.open_table(ENTRIES_TABLE), "read"));
    return checked(entries.get(key), "read");
}

std::expected<bool, ScriptError> KvStorage::has(std::string_view key) const
{
    auto value = VELMORA_TRY(get(key));
    return value.has_value();
}

std::expected<bool, ScriptError> KvStorage::remove(std::string_view key)
{
    auto store = VELMORA_TRY(m_impl->live());
    auto write = VELMORA_TRY(checked(store->begin_write(), "delete"));
    auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "delete"));
    auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "delete"));
    std::size_t used = VELMORA_TRY(Impl::used_bytes(meta, entries));
    auto removed = VELMORA_TRY(checked(entries.remove(key), "delete"));
    if (!removed)
        return false;
    used -= std::min(used, key.size() + removed->size());
    VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, std::to_string(used)), "delete"));
    VELMORA_TRY_VOID(checked(write.commit(), "delete"));
    return true;
}

std::expected<void, ScriptError> KvStorage::clear()
{
    auto store = VELMORA_TRY(m_impl->live());
    auto write = VELMORA_TRY(checked(store->begin_write(), "clear"));
    auto entries = VELMORA_TRY(checked(write.open_table(ENTRIES_TABLE), "clear"));
    auto meta = VELMORA_TRY(checked(write.open_table(META_TABLE), "clear"));
    for (auto const& entry : VELMORA_TRY(checked(entries.entries(), "clear")))
        VELMORA_TRY(checked(entries.remove(entry.key), "clear"));
    VELMORA_TRY(checked(meta.insert(USED_BYTES_KEY, "0"), "clear"));
    return checked(write.commit(), "clear");
}

std::expected<std::vector<std::string>, ScriptError> KvStorage::list(std::string_view prefix) const
{
    auto store = VELMORA_TRY(m_impl->live());
    auto read = VELMORA_TRY(checked(store->begin_read(), "list"));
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
}

std::expected<KvStorageInfo, ScriptError> KvStorage::info() const
{
    auto store = VELMORA_TRY(m_impl->live());
    auto read = VELMORA_TRY(checked(store->begin_read(), "info"));
    auto entries = VELMORA_TRY(checked(read.open_table(ENTRIES_TABLE), "info"));
    auto meta = VELMORA_TRY(checked(read.open_table(META_TABLE), "info"));
    KvStorageInfo info;
    info.used_bytes = parse_size(VELMORA_TRY(checked(meta.get(USED_BYTES_KEY), "info")));
    auto cursor = VELMORA_TRY(checked(entries.iter(), "info"));
    while (VELMORA_TRY(checked(cursor.next(), "info")))
        ++info.keys;
    return info;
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
