#pragma once

// The shared state behind a Store and its transactions: the file, a pool of idle connections
// and the write token that keeps writers one at a time.

#include "connection.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace velmora::kv::detail {

// "open {path}: {message}": an opening failure with the file it concerns.
Error located(std::filesystem::path const& path, Error const& error);

struct StoreState {
    StoreState(std::filesystem::path path, Durability durability)
        : path(std::move(path))
        , durability(durability)
    {
    }

    // An idle connection, or a new one when none is idle.
    std::expected<std::unique_ptr<Connection>, Error> acquire();
    // Back to the pool; only connections outside any transaction may come back.
    void give_back(std::unique_ptr<Connection> connection);

    // Waits for the write token. Fails at once when the calling thread holds it already, which
    // would otherwise wait for ever.
    std::expected<void, Error> acquire_writer();
    // Any thread may release it: a write transaction may end on another thread than it began.
    void release_writer();

    std::filesystem::path const path;
    Durability const durability;

private:
    std::mutex m_pool_mutex;
    std::vector<std::unique_ptr<Connection>> m_idle;

    std::mutex m_writer_mutex;
    std::condition_variable m_writer_released;
    bool m_writer_held = false;
    std::thread::id m_writer;
};

// One transaction on one connection. Tables and cursors share it; it ends (and the connection
// goes back to the pool) at commit or when the transaction object goes, whichever comes first.
struct Transaction {
    enum class Mode : bool { Read, Write };

    Transaction(std::shared_ptr<StoreState> store, std::unique_ptr<Connection> connection, Mode mode)
        : store(std::move(store))
        , connection(std::move(connection))
        , mode(mode)
    {
    }
    ~Transaction() { end(); }

    // The connection while the transaction runs, else Kind::TransactionClosed.
    std::expected<Connection*, Error> use() const;
    std::expected<void, Error> commit();
    // Ends the transaction without a commit: changes not committed are rolled back.
    void end();

    // Cursors' statements, finalized when the transaction ends, before the connection is
    // rolled back or reused.
    void add_cursor(base::sqlite::Statement statement) { cursors.push_back(std::move(statement)); }
    void drop_cursor(sqlite3_stmt* statement);
    void close_cursors();

    std::shared_ptr<StoreState> store;
    std::unique_ptr<Connection> connection;
    Mode mode;
    // The schema's version as the transaction began, for a read; none for a write, whose own
    // changes may change it.
    std::optional<std::int64_t> schema_version;
    // A read's cookie statement, held at its row: while it is not reset the connection stays in
    // the snapshot the read began with. None for a write, which runs between BEGIN and COMMIT.
    std::optional<Statement> snapshot;
    // A change failed: the commit must not save the others without it.
    bool change_failed = false;
    // A write whose commit travels otherwise than the store's: its connection takes the
    // store's durability again before it goes back to the pool.
    bool own_durability = false;
    std::vector<base::sqlite::Statement> cursors;
};

}
