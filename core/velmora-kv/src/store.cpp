#include <velmora/kv/store.h>

#include "store_state.h"

#include <velmora/base/files/atomic_file.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::kv {

using detail::Connection;
using detail::StoreState;
using detail::Transaction;

namespace {

// Marks a file as a store file in its header, so that another program's database opened by
// mistake is refused instead of being filled with tables.
constexpr int APPLICATION_ID = 0x564b5631;

// Joined by hand rather than formatted: these texts are made on every read.
std::string quote_name(std::string_view name)
{
    std::string quoted;
    quoted.reserve(name.size() + 2);
    quoted.append(1, '"').append(name).append(1, '"');
    return quoted;
}

// The SQL table behind a store table. SQLite folds ASCII case in identifiers and reserves the
// "sqlite_" prefix, while store table names are exact byte strings: so every byte outside
// [a-z0-9_.-] is written as %XX, which keeps distinct names distinct after folding, and a
// prefix keeps the names apart from SQLite's own. The result never contains a quote.
std::expected<std::string, Error> identifier_for(std::string_view name)
{
    if (name.empty())
        return std::unexpected(Error(Error::Kind::InvalidTableName, "open table: the table name is empty"));
    std::string identifier = "kv:";
    for (char c : name) {
        bool const plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' || c == '-';
        if (plain)
            identifier += c;
        else
            identifier += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return identifier;
}

std::expected<bool, Error> table_exists(Connection& connection, std::string const& identifier, std::string_view name)
{
    auto statement = VELMORA_TRY(connection.prepare("SELECT 1 FROM sqlite_schema WHERE type='table' AND name=?1"));
    base::sqlite::bind_text(statement.get(), 1, identifier);
    return connection.step(statement, fmt::format("open table {}", quote_name(name)));
}

// The first row's value, or none. A failure reads "{action} {quoted table}": the text is made
// only then, as a point read is otherwise little more than the step itself.
// How many rows a statement can give: a key lookup one, a RETURNING statement must also be run to
// its end so that its change is complete before the reset.
enum class Rows : bool { One, RunToEnd };

std::expected<std::optional<std::string>, Error> single_value(Connection& connection, detail::Statement const& statement,
    std::string_view action, std::string_view table, Rows rows)
{
    auto const failed = [&](int code) {
        return std::unexpected(connection.error(code, fmt::format("{} {}", action, quote_name(table))));
    };
    int code = base::sqlite::step(statement.get());
    if (code == SQLITE_DONE)
        return std::nullopt;
    if (code != SQLITE_ROW)
        return failed(code);
    auto value = base::sqlite::column_bytes(statement.get(), 0);
    if (rows == Rows::One)
        return value;
    code = base::sqlite::step(statement.get());
    if (code != SQLITE_ROW && code != SQLITE_DONE)
        return failed(code);
    return value;
}

std::expected<std::int64_t, Error> read_integer(Connection& connection, std::string const& sql)
{
    auto statement = VELMORA_TRY(connection.prepare(sql));
    if (!VELMORA_TRY(connection.step(statement, "check store file")))
        return 0;
    return base::sqlite::column_integer(statement.get(), 0);
}

// Puts a freshly opened file into write-ahead-log mode (readers beside a writer, atomic
// commits through crashes) and checks, or on a new file sets, the store's mark.
std::expected<void, Error> initialise(Connection& connection)
{
    {
        auto statement = VELMORA_TRY(connection.prepare("PRAGMA journal_mode=WAL"));
        if (!VELMORA_TRY(connection.step(statement, "enable write-ahead log"))
            || base::sqlite::column_bytes(statement.get(), 0) != "wal")
            return std::unexpected(Error(Error::Kind::Io, "the file system does not support the write-ahead log"));
    }
    VELMORA_TRY_VOID(connection.execute("BEGIN IMMEDIATE", "check store file"));
    auto const id = VELMORA_TRY(read_integer(connection, "PRAGMA application_id"));
    if (id != APPLICATION_ID) {
        // A file cut short while being created has no mark and no tables yet: finish it.
        auto const objects = VELMORA_TRY(read_integer(connection, "SELECT count(*) FROM sqlite_schema"));
        if (id != 0 || objects != 0)
            return std::unexpected(Error(Error::Kind::Corrupt, "not a key-value store file"));
        VELMORA_TRY_VOID(connection.execute(fmt::format("PRAGMA application_id={}", APPLICATION_ID), "mark store file"));
    }
    return connection.execute("COMMIT", "check store file");
}

enum class Create : bool { No, Yes };

std::expected<std::shared_ptr<StoreState>, Error> open_state(std::filesystem::path const& path, Create create,
    Durability durability)
{
    // A FIFO, folder or link in the file's place is damage its store sets aside like any
    // other, found before anything opens it: SQLite's open of a FIFO waits for a writer.
    if (auto odd = base::wrong_kind(path, base::EntryKind::File))
        return std::unexpected(detail::located(path, Error(Error::Kind::Corrupt, *odd)));
    if (create == Create::Yes) {
        // Created here rather than by SQLite so that the file, and the log files SQLite derives
        // from its mode, are the owner's only.
        int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0)
            ::close(fd);
        else if (errno != EEXIST)
            return std::unexpected(Error(Error::Kind::Io, fmt::format("create {}: {}", path.string(), std::strerror(errno))));
    } else {
        std::error_code error;
        if (!std::filesystem::exists(path, error))
            return std::unexpected(Error(Error::Kind::NotFound, fmt::format("open {}: no such store file", path.string())));
    }
    auto connection = Connection::open(path, Connection::Create::No, durability);
    if (!connection)
        return std::unexpected(detail::located(path, connection.error()));
    if (auto ready = initialise(**connection); !ready)
        return std::unexpected(detail::located(path, ready.error()));
    auto state = std::make_shared<StoreState>(path, durability);
    state->give_back(std::move(connection).value());
    return state;
}

}

// Store

Store::Store(std::shared_ptr<StoreState> state)
    : m_state(std::move(state))
{
}

Store::~Store() = default;

std::expected<std::shared_ptr<Store>, Error> Store::create(std::filesystem::path const& path, Durability durability)
{
    auto state = VELMORA_TRY(open_state(path, Create::Yes, durability));
    return std::shared_ptr<Store>(new Store(std::move(state)));
}

std::expected<std::shared_ptr<Store>, Error> Store::open(std::filesystem::path const& path, Durability durability)
{
    auto state = VELMORA_TRY(open_state(path, Create::No, durability));
    return std::shared_ptr<Store>(new Store(std::move(state)));
}

std::filesystem::path const& Store::path() const { return m_state->path; }

std::expected<ReadTransaction, Error> Store::begin_read() const
{
    auto connection = VELMORA_TRY(m_state->acquire());
    auto transaction = std::make_shared<Transaction>(m_state, std::move(connection), Transaction::Mode::Read);
    auto& reader = *transaction->connection;
    // No BEGIN: a statement that has stepped to its row and is not reset holds the read
    // transaction open, and the connection's other statements read in that same snapshot
    // until it is reset. Reading the schema cookie that way takes the snapshot now, so the
    // transaction sees the state of the moment it began, and costs one statement where
    // BEGIN, a read and the ROLLBACK at the end would cost three. The cookie also tells
    // whether the tables this connection has already found are still there.
    auto cookie = VELMORA_TRY(reader.prepare("PRAGMA schema_version"));
    if (VELMORA_TRY(reader.step(cookie, "begin read transaction")))
        transaction->schema_version = base::sqlite::column_integer(cookie.get(), 0);
    transaction->snapshot.emplace(std::move(cookie));
    return ReadTransaction(std::move(transaction));
}

std::expected<WriteTransaction, Error> Store::begin_write() { return begin_write(m_state->durability); }

std::expected<WriteTransaction, Error> Store::begin_write(Durability durability)
{
    VELMORA_TRY_VOID(m_state->acquire_writer());
    auto connection = m_state->acquire();
    if (!connection) {
        m_state->release_writer();
        return std::unexpected(std::move(connection).error());
    }
    // From here the transaction owns the token and gives it back when it ends.
    auto transaction = std::make_shared<Transaction>(m_state, std::move(connection).value(), Transaction::Mode::Write);
    if (durability != m_state->durability) {
        transaction->own_durability = true;
        VELMORA_TRY_VOID(transaction->connection->set_durability(durability));
    }
    VELMORA_TRY_VOID(transaction->connection->execute("BEGIN IMMEDIATE", "begin write transaction"));
    return WriteTransaction(std::move(transaction));
}

// Transactions

ReadTransaction::ReadTransaction(std::shared_ptr<Transaction> transaction)
    : m_transaction(std::move(transaction))
{
}
ReadTransaction::ReadTransaction(ReadTransaction&&) noexcept = default;
ReadTransaction& ReadTransaction::operator=(ReadTransaction&& other) noexcept
{
    if (this != &other) {
        if (m_transaction)
            m_transaction->end();
        m_transaction = std::move(other.m_transaction);
    }
    return *this;
}
ReadTransaction::~ReadTransaction()
{
    if (m_transaction)
        m_transaction->end();
}

std::expected<ReadTable, Error> ReadTransaction::open_table(std::string_view name)
{
    if (!m_transaction)
        return std::unexpected(Error(Error::Kind::TransactionClosed, "the transaction has already ended"));
    auto* connection = VELMORA_TRY(m_transaction->use());
    std::string table(name);
    auto const version = m_transaction->schema_version;
    if (version)
        if (auto const* known = connection->known_table(table, *version))
            return ReadTable(m_transaction, std::move(table), *known);
    auto identifier = VELMORA_TRY(identifier_for(name));
    if (!VELMORA_TRY(table_exists(*connection, identifier, name)))
        return std::unexpected(Error(Error::Kind::TableNotFound,
            fmt::format("open table {}: no such table", quote_name(name))));
    auto quoted = quote_name(identifier);
    if (version)
        connection->note_table(table, quoted, *version);
    return ReadTable(m_transaction, std::move(table), std::move(quoted));
}

WriteTransaction::WriteTransaction(std::shared_ptr<Transaction> transaction)
    : m_transaction(std::move(transaction))
{
}
WriteTransaction::WriteTransaction(WriteTransaction&&) noexcept = default;
WriteTransaction& WriteTransaction::operator=(WriteTransaction&& other) noexcept
{
    if (this != &other) {
        if (m_transaction)
            m_transaction->end();
        m_transaction = std::move(other.m_transaction);
    }
    return *this;
}
WriteTransaction::~WriteTransaction()
{
    if (m_transaction)
        m_transaction->end();
}

std::expected<WriteTable, Error> WriteTransaction::open_table(std::string_view name)
{
    if (!m_transaction)
        return std::unexpected(Error(Error::Kind::TransactionClosed, "the transaction has already ended"));
    auto* connection = VELMORA_TRY(m_transaction->use());
    auto identifier = VELMORA_TRY(identifier_for(name));
    auto quoted = quote_name(identifier);
    if (!VELMORA_TRY(table_exists(*connection, identifier, name))) {
        // BLOB keys compare with memcmp; WITHOUT ROWID keeps each entry in the key's b-tree.
        VELMORA_TRY_VOID(connection->execute(
            fmt::format("CREATE TABLE {} (key BLOB PRIMARY KEY NOT NULL, value BLOB NOT NULL) WITHOUT ROWID", quoted),
            fmt::format("create table {}", quote_name(name))));
    }
    return WriteTable(m_transaction, std::string(name), std::move(quoted));
}

std::expected<void, Error> WriteTransaction::commit()
{
    if (!m_transaction)
        return std::unexpected(Error(Error::Kind::TransactionClosed, "the transaction has already ended"));
    return m_transaction->commit();
}

// Tables

ReadTable::ReadTable(std::shared_ptr<Transaction> transaction, std::string name, std::string identifier)
    : m_transaction(std::move(transaction))
    , m_name(std::move(name))
    , m_identifier(std::move(identifier))
{
}

std::expected<std::optional<std::string>, Error> ReadTable::get(std::string_view key) const
{
    auto* connection = VELMORA_TRY(m_transaction->use());
    auto statement = VELMORA_TRY(connection->prepare_joined({ "SELECT value FROM ", m_identifier, " WHERE key=?1" }));
    // The statement is reset before this returns, so SQLite may read the key in place.
    statement.bind_borrowed_bytes(1, key);
    return single_value(*connection, statement, "read from table", m_name, Rows::One);
}

std::expected<std::vector<Entry>, Error> ReadTable::entries() const
{
    auto cursor = VELMORA_TRY(iter());
    std::vector<Entry> entries;
    while (auto entry = VELMORA_TRY(cursor.next()))
        entries.push_back(std::move(*entry));
    return entries;
}

// A failed change poisons its transaction: committing the changes around it would save a
// state the caller never meant, so the commit fails and everything rolls back.
static std::expected<std::optional<std::string>, Error> poisoning(Transaction& transaction,
    std::expected<std::optional<std::string>, Error> result)
{
    if (!result && result.error().kind() != Error::Kind::TransactionClosed)
        transaction.change_failed = true;
    return result;
}

std::expected<std::optional<std::string>, Error> WriteTable::insert(std::string_view key, std::string_view value)
{
    return poisoning(*m_transaction, insert_value(key, value));
}

std::expected<std::optional<std::string>, Error> WriteTable::remove(std::string_view key)
{
    return poisoning(*m_transaction, remove_value(key));
}

std::expected<std::optional<std::string>, Error> WriteTable::insert_value(std::string_view key, std::string_view value)
{
    auto previous = VELMORA_TRY(get(key));
    auto* connection = VELMORA_TRY(m_transaction->use());
    auto statement = VELMORA_TRY(connection->prepare(
        fmt::format("INSERT INTO {} (key, value) VALUES (?1, ?2) ON CONFLICT (key) DO UPDATE SET value=excluded.value",
            m_identifier)));
    statement.bind_bytes(1, key);
    statement.bind_bytes(2, value);
    VELMORA_TRY(connection->step(statement, fmt::format("write to table {}", quote_name(m_name))));
    return previous;
}

std::expected<std::optional<std::string>, Error> WriteTable::remove_value(std::string_view key)
{
    auto* connection = VELMORA_TRY(m_transaction->use());
    auto statement = VELMORA_TRY(connection->prepare(fmt::format("DELETE FROM {} WHERE key=?1 RETURNING value", m_identifier)));
    statement.bind_bytes(1, key);
    return single_value(*connection, statement, "remove from table", m_name, Rows::RunToEnd);
}

// Cursor

struct Cursor::Impl {
    std::shared_ptr<Transaction> transaction;
    sqlite3_stmt* statement;
    std::string table;
    bool finished = false;

    ~Impl()
    {
        // Once the transaction has ended it has finalized the statement itself.
        if (transaction->connection)
            transaction->drop_cursor(statement);
    }
};

Cursor::Cursor(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Cursor::Cursor(Cursor&&) noexcept = default;
Cursor& Cursor::operator=(Cursor&&) noexcept = default;
Cursor::~Cursor() = default;

std::expected<Cursor, Error> ReadTable::iter() const
{
    auto* connection = VELMORA_TRY(m_transaction->use());
    auto owned = VELMORA_TRY(connection->prepare_owned(fmt::format("SELECT key, value FROM {} ORDER BY key", m_identifier)));
    auto* const statement = owned.get();
    m_transaction->add_cursor(std::move(owned));
    return Cursor(std::unique_ptr<Cursor::Impl>(new Cursor::Impl { m_transaction, statement, m_name }));
}

std::expected<std::optional<Entry>, Error> Cursor::next()
{
    if (!m_impl)
        return std::unexpected(Error(Error::Kind::TransactionClosed, "the transaction has already ended"));
    auto* connection = VELMORA_TRY(m_impl->transaction->use());
    if (m_impl->finished)
        return std::nullopt;
    int const code = base::sqlite::step(m_impl->statement);
    if (code == SQLITE_DONE) {
        m_impl->finished = true;
        return std::nullopt;
    }
    if (code != SQLITE_ROW)
        return std::unexpected(connection->error(code, fmt::format("read from table {}", quote_name(m_impl->table))));
    return Entry { base::sqlite::column_bytes(m_impl->statement, 0), base::sqlite::column_bytes(m_impl->statement, 1) };
}

}
