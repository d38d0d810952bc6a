#include "store_state.h"

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>

namespace velmora::kv::detail {

namespace {
// Connections kept open between transactions; more are opened under load and closed after.
constexpr std::size_t IDLE_CONNECTION_LIMIT = 8;
}

std::expected<std::unique_ptr<Connection>, Error> StoreState::acquire()
{
    {
        std::lock_guard lock(m_pool_mutex);
        if (!m_idle.empty()) {
            auto connection = std::move(m_idle.back());
            m_idle.pop_back();
            return connection;
        }
    }
    auto connection = Connection::open(path, Connection::Create::No, durability);
    if (!connection)
        return std::unexpected(located(path, connection.error()));
    return connection;
}

Error located(std::filesystem::path const& path, Error const& error)
{
    return Error(error.kind(), fmt::format("open {}: {}", path.string(), error.message()));
}

void StoreState::give_back(std::unique_ptr<Connection> connection)
{
    std::lock_guard lock(m_pool_mutex);
    if (m_idle.size() < IDLE_CONNECTION_LIMIT)
        m_idle.push_back(std::move(connection));
}

std::expected<void, Error> StoreState::acquire_writer()
{
    std::unique_lock lock(m_writer_mutex);
    if (m_writer_held && m_writer == std::this_thread::get_id())
        return std::unexpected(Error(Error::Kind::WriteInProgress,
            "begin write transaction: this thread already holds the write transaction"));
    m_writer_released.wait(lock, [this] { return !m_writer_held; });
    m_writer_held = true;
    m_writer = std::this_thread::get_id();
    return {};
}

void StoreState::release_writer()
{
    {
        std::lock_guard lock(m_writer_mutex);
        m_writer_held = false;
        m_writer = {};
    }
    m_writer_released.notify_one();
}

std::expected<Connection*, Error> Transaction::use() const
{
    if (!connection)
        return std::unexpected(Error(Error::Kind::TransactionClosed, "the transaction has already ended"));
    return connection.get();
}

std::expected<void, Error> Transaction::commit()
{
    auto active = use();
    VELMORA_TRY_VOID(active);
    close_cursors();
    std::expected<void, Error> result;
    // After a failed change the rest must not be saved without it. SQLite itself rolls the
    // whole transaction back on some failures (a full disk, an I/O error): committing after
    // one of those would report the lost changes as saved.
    if (change_failed || base::sqlite::in_autocommit(connection->db()))
        result = std::unexpected(Error(Error::Kind::Engine, "commit: a change of the transaction failed"));
    else
        result = connection->execute("COMMIT", "commit");
    end();
    return result;
}

void Transaction::end()
{
    if (!connection)
        return;
    close_cursors();
    snapshot.reset(); // a read's snapshot ends with the last statement reading in it
    auto released = std::move(connection);
    if (!base::sqlite::in_autocommit(released->db()) && !released->execute("ROLLBACK", "rollback"))
        released.reset(); // closing the connection rolls back what ROLLBACK could not
    if (released && own_durability && !released->set_durability(store->durability))
        released.reset(); // a connection that would keep this write's durability is not reused
    if (released && base::sqlite::in_autocommit(released->db()))
        store->give_back(std::move(released));
    released.reset();
    if (mode == Mode::Write)
        store->release_writer();
}

void Transaction::close_cursors() { cursors.clear(); }

void Transaction::drop_cursor(sqlite3_stmt* statement)
{
    if (auto const found = std::ranges::find(cursors, statement, &base::sqlite::Statement::get); found != cursors.end())
        cursors.erase(found);
}

}
