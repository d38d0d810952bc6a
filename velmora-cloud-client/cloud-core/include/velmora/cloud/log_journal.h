#pragma once

// The log records the cloud log export may upload: a bounded append-only file of JSON lines
// ("records.jsonl") with a cursor file that remembers how far uploads were acknowledged, and
// the newest records in memory, from which upload batches are chosen. Damaged lines are
// dropped when the file is read back at start-up. Without a data folder the same journal
// lives in memory only. One owner, the upload worker, uses it; it takes no lock.

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace velmora::cloud::logs {

enum class LogSeverity : std::uint8_t { Verbose = 0, Debug = 1, Info = 2, Warn = 3, Error = 4 };

// "verbose", "debug", "info", "warn", "error".
std::string_view severity_name(LogSeverity level);
std::optional<LogSeverity> severity_from_name(std::string_view name);

struct NetworkLogEntry {
    std::uint64_t timestamp_ms = 0;
    LogSeverity level = LogSeverity::Info;
    std::string tag;
    std::optional<std::string> nyapp_id;
    std::optional<std::string> path;
    std::optional<std::string> target;
    std::string message;

    // A cheap size estimate for batch limits: the texts' lengths plus 128.
    std::uint64_t approx_bytes() const;
    bool operator==(NetworkLogEntry const&) const = default;
};

struct StoredLogEntry {
    std::uint64_t id = 0;
    NetworkLogEntry log;
};

// One journal line without its line feed; fails for text that is not UTF-8.
std::expected<std::string, std::error_code> serialize_stored(StoredLogEntry const& entry);
// The record of one line, none for a line that is no valid record.
std::optional<StoredLogEntry> parse_stored(std::string_view line);

template<typename T>
using IoResult = std::expected<T, std::error_code>;

class LogJournal {
public:
    static constexpr std::size_t MAX_RECORDS = 4096;
    static constexpr std::uint64_t MAX_BYTES = 4 * 1024 * 1024;
    static constexpr std::uint64_t COMPACT_STALE_LINES = 512;
    static constexpr std::size_t WRITER_BUFFER = 8 * 1024;

    static IoResult<LogJournal> open(std::filesystem::path const& journal_path);
    static LogJournal in_memory();

    LogJournal(LogJournal&&) noexcept;
    LogJournal& operator=(LogJournal&&) noexcept;
    ~LogJournal();

    IoResult<std::uint64_t> append(NetworkLogEntry entry);
    IoResult<void> flush();
    IoResult<void> acknowledge(std::uint64_t id);
    std::uint64_t trim_to_limits();
    IoResult<void> compact();

    std::deque<StoredLogEntry> const& entries() const { return m_entries; }
    std::uint64_t acked_id() const { return m_acked_id; }
    std::uint64_t next_id() const { return m_next_id; }
    std::uint64_t bytes() const { return m_bytes; }
    std::uint64_t stale_lines() const { return m_stale_lines; }
    std::optional<std::filesystem::path> const& journal_path() const { return m_journal_path; }

private:
    LogJournal() = default;
    struct Writer;

    std::deque<StoredLogEntry> m_entries;
    std::optional<std::filesystem::path> m_journal_path;
    std::optional<std::filesystem::path> m_cursor_path;
    std::unique_ptr<Writer> m_writer;
    std::uint64_t m_bytes = 0;
    std::uint64_t m_stale_lines = 0;
    std::uint64_t m_next_id = 1;
    std::uint64_t m_acked_id = 0;
};

// Renames `temporary` onto `destination`; when that fails over an existing destination, the
// destination is deleted and the rename tried once more.
IoResult<void> replace_file(std::filesystem::path const& temporary, std::filesystem::path const& destination);

}
