#pragma once

// The embedded transactional key-value store: one file holding named tables of text keys and
// byte values. Everything the host persists as records (the mini-app index, downloads, the
// per-app script storage) goes through it.
//
//   auto store = VELMORA_TRY(kv::Store::create(dir / ("index" + std::string(kv::STORE_FILE_EXTENSION))));
//   auto write = VELMORA_TRY(store->begin_write());
//   auto table = VELMORA_TRY(write.open_table("installed"));   // created when missing
//   auto previous = VELMORA_TRY(table.insert("notes", R"({"v":1})"));
//   VELMORA_TRY_VOID(write.commit());                          // dropped uncommitted: no change
//
// Guarantees:
// - A read transaction sees the state committed when it began, for its whole life; any number
//   of them run at once, also beside a writer.
// - Write transactions run one at a time: begin_write() waits until the current writer has
//   committed or been dropped. Beginning a second write on a thread that already holds one
//   would wait for ever, so it fails with Kind::WriteInProgress instead.
// - A commit is all or nothing, also when the process is killed in the middle of it.
// - Keys are compared byte by byte (so "B" < "a" < "ab" < "ä"); iteration is in key order.
// - In a read transaction, a table that does not exist is an error (Kind::TableNotFound), so
//   that a misspelt name is not mistaken for an empty table.
//
// Threads: the Store may be shared by any number of threads. A transaction, with its tables
// and cursors, belongs to one thread at a time; tables and cursors must not be used after
// their transaction ended (they then fail with Kind::TransactionClosed).

#include <velmora/kv/error.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::kv {

// The file-name extension of store files.
inline constexpr std::string_view STORE_FILE_EXTENSION = ".db";

// How far a commit has travelled when commit() returns.
enum class Durability : std::uint8_t {
    // On the disk: the commit survives a power failure. Each commit costs a flush.
    Flushed,
    // Handed to the operating system: the commit survives a crash of the process, but a power
    // failure may lose the latest commits (never part of one). For data that can be rebuilt.
    Buffered,
};

struct Entry {
    std::string key;
    std::string value;
    bool operator==(Entry const&) const = default;
};

namespace detail {
struct StoreState;
struct Transaction;
}

// Walks one table in key order. Obtained from a table; valid while its transaction lives.
// Which entries a walk sees is unspecified when its own transaction changes the table
// meanwhile: collect with entries() first when changing while walking.
class Cursor {
public:
    Cursor(Cursor&&) noexcept;
    Cursor& operator=(Cursor&&) noexcept;
    ~Cursor();

    // The next entry, or nothing after the last one.
    std::expected<std::optional<Entry>, Error> next();

private:
    friend class ReadTable;
    struct Impl;
    explicit Cursor(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// A table seen through a read or write transaction.
class ReadTable {
public:
    std::string const& name() const { return m_name; }

    std::expected<std::optional<std::string>, Error> get(std::string_view key) const;
    // Starts a walk over all entries in key order.
    std::expected<Cursor, Error> iter() const;
    // All entries in key order.
    std::expected<std::vector<Entry>, Error> entries() const;

protected:
    friend class ReadTransaction;
    friend class WriteTransaction;
    ReadTable(std::shared_ptr<detail::Transaction> transaction, std::string name, std::string identifier);

    std::shared_ptr<detail::Transaction> m_transaction;
    std::string m_name;
    std::string m_identifier; // the quoted SQL identifier of the table
};

// A table seen through a write transaction. Changes become visible to others at commit.
class WriteTable : public ReadTable {
public:
    // Stores `value` under `key`, replacing any value there; hands back the replaced value.
    std::expected<std::optional<std::string>, Error> insert(std::string_view key, std::string_view value);
    // Removes `key`; hands back the removed value, or nothing when the key was absent.
    std::expected<std::optional<std::string>, Error> remove(std::string_view key);
    // After a failed insert or remove the transaction can no longer commit: its commit fails
    // and nothing of it is saved.

private:
    friend class WriteTransaction;
    using ReadTable::ReadTable;
    std::expected<std::optional<std::string>, Error> insert_value(std::string_view key, std::string_view value);
    std::expected<std::optional<std::string>, Error> remove_value(std::string_view key);
};

class ReadTransaction {
public:
    ReadTransaction(ReadTransaction&&) noexcept;
    ReadTransaction& operator=(ReadTransaction&&) noexcept;
    ~ReadTransaction();

    // A table that does not exist fails with Kind::TableNotFound.
    std::expected<ReadTable, Error> open_table(std::string_view name);

private:
    friend class Store;
    explicit ReadTransaction(std::shared_ptr<detail::Transaction> transaction);
    std::shared_ptr<detail::Transaction> m_transaction;
};

class WriteTransaction {
public:
    WriteTransaction(WriteTransaction&&) noexcept;
    WriteTransaction& operator=(WriteTransaction&&) noexcept;
    // Rolls back unless committed.
    ~WriteTransaction();

    // The table named `name`, created (empty) when missing.
    std::expected<WriteTable, Error> open_table(std::string_view name);
    // Makes every change of the transaction visible and durable at once, and ends it. A failed
    // commit changes nothing and also ends the transaction.
    std::expected<void, Error> commit();

private:
    friend class Store;
    explicit WriteTransaction(std::shared_ptr<detail::Transaction> transaction);
    std::shared_ptr<detail::Transaction> m_transaction;
};

class Store {
public:
    // Creates the store file (owner-only) when missing and opens it; an existing store file is
    // opened as it is, never emptied.
    static std::expected<std::shared_ptr<Store>, Error> create(std::filesystem::path const& path,
        Durability durability = Durability::Flushed);
    // Opens an existing store file; a missing one fails with Kind::NotFound.
    static std::expected<std::shared_ptr<Store>, Error> open(std::filesystem::path const& path,
        Durability durability = Durability::Flushed);

    Store(Store const&) = delete;
    Store& operator=(Store const&) = delete;
    ~Store();

    std::filesystem::path const& path() const;

    std::expected<ReadTransaction, Error> begin_read() const;
    // Waits while another thread holds the write transaction.
    std::expected<WriteTransaction, Error> begin_write();
    // The same, its commit travelling as far as `durability` says, whatever the store's own:
    // a Buffered write of a Flushed store is a change that its next flushed commit, or a
    // checkpoint, takes to the disk (a figure that is soon written again, like progress).
    std::expected<WriteTransaction, Error> begin_write(Durability durability);

private:
    explicit Store(std::shared_ptr<detail::StoreState> state);
    // Shared with the transactions, which may outlive the Store object.
    std::shared_ptr<detail::StoreState> m_state;
};

}
