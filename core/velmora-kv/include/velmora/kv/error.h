#pragma once

// The key-value store's error: its kinds and the store's own message.

#include <cstdint>
#include <string>

namespace velmora::kv {

// Why a store operation failed. The message is the store's own text, meant to be embedded in
// the caller's message ("metadata database open database failed: {}").
class Error {
public:
    enum class Kind : std::uint8_t {
        NotFound,          // the store file to open does not exist
        Io,                // the file system refused (permissions, disk full, read-only, ...)
        Corrupt,           // the file is not a store file, its content is damaged, or a FIFO,
                           // folder or link stands in its place
        Busy,              // another process held the store for longer than the busy timeout
        TableNotFound,     // a read transaction opened a table that does not exist
        InvalidTableName,  // an empty table name
        TransactionClosed, // the transaction was committed, or failed, before this use
        WriteInProgress,   // this thread already holds the store's write transaction
        Engine,            // any other failure of the storage engine
    };

    Error(Kind kind, std::string message)
        : m_kind(kind)
        , m_message(std::move(message))
    {
    }

    Kind kind() const { return m_kind; }
    std::string const& message() const { return m_message; }
    std::string const& to_string() const { return m_message; }

    bool operator==(Error const&) const = default;

private:
    Kind m_kind;
    std::string m_message;
};

}
