/*
 * Keeps log records in a file of JSON lines and in a matching in-memory queue, beside a cursor
 * file that holds the highest acknowledged id. Opening reads both files and picks the next id;
 * appending then adds each record to the queue and to a buffered writer, and drops the oldest
 * records past the limits. Dropped records stay in the file as stale lines until it is rewritten
 * from memory. Memory leads: a record whose write failed is still queued, and the next rewrite
 * puts it in the file. Nothing here locks, so callers must keep to one thread at a time.
 */
#include <velmora/cloud/log_journal.h>

#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace velmora::cloud::logs {

namespace {

// Must run right after the failing call, since a close() or another system call in between may
// change errno.
std::error_code last_errno() { return { errno, std::generic_category() }; }

// Stays at the largest value instead of wrapping to a small one; a wrapped id would fall below the
// cursor and count as already acknowledged.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The dot is added by replace_extension: "records.jsonl" with "cursor" gives "records.cursor", and
// that with "cursor.tmp" gives "records.cursor.tmp". Temporary files so lie in their target's
// directory, which keeps the later rename within one directory.
std::filesystem::path with_extension(std::filesystem::path path, std::string_view extension)
{
    path.replace_extension(extension);
    return path;
}

IoResult<void> write_all(int fd, std::string_view bytes)
{
    // write() may take only part of the data: of 100 bytes with 60 written, the last 40 go round
    // again. After an error some bytes may already be in the file.
    while (!bytes.empty()) {
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_errno());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

IoResult<void> sync_fd(int fd)
{
    if (::fsync(fd) != 0)
        return std::unexpected(last_errno());
    return {};
}

// A missing key and a null both give an empty result; another type sets bad. It is not reset here,
// so the caller can check it once after several fields.
std::optional<std::string> optional_text(nlohmann::json const& log, char const* key, bool& bad)
{
    auto it = log.find(key);
    if (it == log.end() || it->is_null())
        return std::nullopt;
    if (!it->is_string()) {
        bad = true;
        return std::nullopt;
    }
    return it->get<std::string>();
}

// Measures a record as append() does, line feed included, so that trimming takes off what was
// added. The estimate stands in when the record cannot be serialized.
std::uint64_t entry_size(StoredLogEntry const& entry)
{
    if (auto line = serialize_stored(entry))
        return line->size() + 1;
    return entry.log.approx_bytes();
}

IoResult<std::uint64_t> read_cursor(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(last_errno());
    std::string text;
    std::array<char, 64> chunk {};
    while (text.size() < 256) {
        auto const got = ::read(fd, chunk.data(), chunk.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        text.append(chunk.data(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    auto const first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos)
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    text = text.substr(first, text.find_last_not_of(" \t\r\n\f\v") + 1 - first);
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::unexpected(std::make_error_code(std::errc::invalid_argument));
        auto const digit = static_cast<std::uint64_t>(c - '0');
        // Checked before multiplying, so the value cannot wrap. With 1844674407370955161 read so
        // far, a 5 passes and gives the largest 64-bit number, while a 6 lowers the bound to
        // 1844674407370955160 and is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::unexpected(std::make_error_code(std::errc::result_out_of_range));
        value = value * 10 + digit;
    }
    return value;
}

}

// These names are stored in the journal. After a rename here, parse_stored() no longer knows the
// old name, and open() drops the lines that carry it.
std::string_view severity_name(LogSeverity level)
{
    switch (level) {
    case LogSeverity::Verbose:
        return "verbose";
    case LogSeverity::Debug:
        return "debug";
    case LogSeverity::Info:
        return "info";
    case LogSeverity::Warn:
        return "warn";
    case LogSeverity::Error:
        return "error";
    }
    return "info";
}

std::optional<LogSeverity> severity_from_name(std::string_view name)
{
    for (auto level : { LogSeverity::Verbose, LogSeverity::Debug, LogSeverity::Info, LogSeverity::Warn, LogSeverity::Error })
        if (severity_name(level) == name)
            return level;
    return std::nullopt;
}

std::uint64_t NetworkLogEntry::approx_bytes() const
{
    auto const length = [](std::optional<std::string> const& text) { return text ? text->size() : 0; };
    return tag.size() + message.size() + length(nyapp_id) + length(path) + length(target) + 128;
}

// One record must stay one line, because open() splits at line feeds: dump() without indentation
// adds none and escapes those inside strings. Absent optional texts are written as null.
std::expected<std::string, std::error_code> serialize_stored(StoredLogEntry const& entry)
{
    auto const optional = [](std::optional<std::string> const& text) {
        return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json log;
    log["timestamp_ms"] = entry.log.timestamp_ms;
    log["level"] = severity_name(entry.log.level);
    log["tag"] = entry.log.tag;
    log["nyappId"] = optional(entry.log.nyapp_id);
    log["path"] = optional(entry.log.path);
    log["target"] = optional(entry.log.target);
    log["message"] = entry.log.message;
    nlohmann::ordered_json line;
    line["id"] = entry.id;
    line["log"] = std::move(log);
    try {
        return line.dump();
    } catch (nlohmann::json::exception const&) {
        // Text that is not UTF-8 cannot be a JSON string.
        return std::unexpected(std::make_error_code(std::errc::illegal_byte_sequence));
    }
}

std::optional<StoredLogEntry> parse_stored(std::string_view line)
{
    auto parsed = json::parse(line);
    if (!parsed || !parsed->is_object())
        return std::nullopt;
    auto const& value = *parsed;
    auto id = value.find("id");
    auto log = value.find("log");
    // A negative number is not unsigned, so such an id or timestamp makes the whole line invalid
    // rather than turning into a huge value.
    if (id == value.end() || !id->is_number_unsigned() || log == value.end() || !log->is_object())
        return std::nullopt;
    auto timestamp = log->find("timestamp_ms");
    auto level = log->find("level");
    auto tag = log->find("tag");
    auto message = log->find("message");
    if (timestamp == log->end() || !timestamp->is_number_unsigned() || level == log->end() || !level->is_string()
        || tag == log->end() || !tag->is_string() || message == log->end() || !message->is_string())
        return std::nullopt;
    auto severity = severity_from_name(level->get<std::string>());
    if (!severity)
        return std::nullopt;
    bool bad = false;
    StoredLogEntry entry;
    entry.id = id->get<std::uint64_t>();
    entry.log.timestamp_ms = timestamp->get<std::uint64_t>();
    entry.log.level = *severity;
    entry.log.tag = tag->get<std::string>();
    entry.log.message = message->get<std::string>();
    // Older journals named the mini-app "appid".
    entry.log.nyapp_id = optional_text(*log, log->contains("nyappId") ? "nyappId" : "appid", bad);
    entry.log.path = optional_text(*log, "path", bad);
    entry.log.target = optional_text(*log, "target", bad);
    if (bad)
        return std::nullopt;
    return entry;
}

// Owns the descriptor and closes it, but the destructor does not write what is still buffered:
// whoever drops a writer has to flush it first.
struct LogJournal::Writer {
    int fd = -1;
    std::string buffer;

    ~Writer()
    {
        if (fd >= 0)
            ::close(fd);
    }
    IoResult<void> flush()
    {
        auto result = write_all(fd, buffer);
        // Emptied after a failure too, since part of it may be in the file and a second try would
        // repeat those bytes.
        buffer.clear();
        return result;
    }
    IoResult<void> write_line(std::string_view line)
    {
        // The extra 1 is the line feed. Earlier lines go out first, so the order holds even when
        // the new line is larger than the whole buffer and is written directly below.
        if (buffer.size() + line.size() + 1 > WRITER_BUFFER) {
            if (auto flushed = flush(); !flushed)
                return flushed;
        }
        if (line.size() + 1 > WRITER_BUFFER) {
            if (auto written = write_all(fd, line); !written)
                return written;
            return write_all(fd, "\n");
        }
        buffer.append(line);
        buffer.push_back('\n');
        return {};
    }
};

LogJournal::LogJournal(LogJournal&&) noexcept = default;
LogJournal& LogJournal::operator=(LogJournal&&) noexcept = default;
LogJournal::~LogJournal()
{
    if (m_writer)
        (void)m_writer->flush();
}

LogJournal LogJournal::in_memory() { return LogJournal(); }

IoResult<LogJournal> LogJournal::open(std::filesystem::path const& journal_path)
{
    std::error_code error;
    if (journal_path.has_parent_path()) {
        std::filesystem::create_directories(journal_path.parent_path(), error);
        if (error)
            return std::unexpected(error);
    }
    LogJournal journal;
    journal.m_journal_path = journal_path;
    journal.m_cursor_path = with_extension(journal_path, "cursor");
    // A missing or unreadable cursor counts as 0, so old records may be uploaded again, but none
    // is skipped.
    auto const cursor = read_cursor(*journal.m_cursor_path).value_or(0);

    bool needs_rewrite = false;
    int const fd = ::open(journal_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno != ENOENT)
        return std::unexpected(last_errno());
    if (fd >= 0) {
        std::string pending;
        auto take_line = [&](std::string_view line) {
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            if (auto entry = parse_stored(line)) {
                journal.m_bytes = saturating_add(journal.m_bytes, line.size() + 1);
                journal.m_entries.push_back(std::move(*entry));
            } else {
                needs_rewrite = true;
            }
        };
        std::array<char, 64 * 1024> chunk {};
        for (;;) {
            auto const got = ::read(fd, chunk.data(), chunk.size());
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                // A failing device, not a bad line: reading on would never end.
                auto const failure = last_errno();
                ::close(fd);
                return std::unexpected(failure);
            }
            if (got == 0)
                break;
            pending.append(chunk.data(), static_cast<std::size_t>(got));
            std::size_t start = 0;
            for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
                take_line(std::string_view(pending).substr(start, end - start));
                start = end + 1;
            }
            // Keeps the unfinished tail, so a line split between two reads is joined before it is
            // parsed.
            pending.erase(0, start);
        }
        ::close(fd);
        // A last line without its line feed was cut off while being written.
        if (!pending.empty())
            take_line(pending);
    }
    journal.m_acked_id = cursor;
    // The cursor counts as well, because the journal may be empty or end below it. With a last id
    // of 37 and a cursor of 40 the next id is 41; 38 would look acknowledged and would not be
    // uploaded.
    auto const last = journal.m_entries.empty() ? cursor : std::max(journal.m_entries.back().id, cursor);
    journal.m_next_id = saturating_add(last, 1);
    if (journal.trim_to_limits() > 0 || needs_rewrite) {
        VELMORA_TRY_VOID(journal.compact());
    }
    return journal;
}

IoResult<std::uint64_t> LogJournal::append(NetworkLogEntry entry)
{
    // The id is used up even if serializing fails below, in which case nothing is stored and the
    // ids have a gap.
    auto const id = m_next_id;
    m_next_id = saturating_add(m_next_id, 1);
    StoredLogEntry stored { id, std::move(entry) };
    auto line = VELMORA_TRY(serialize_stored(stored));
    std::optional<std::error_code> write_error;
    if (m_journal_path) {
        // Opened at the first append and again after compact(), which gives up the writer because
        // its descriptor refers to the replaced file.
        if (!m_writer) {
            int const fd = ::open(m_journal_path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
            if (fd < 0) {
                write_error = last_errno();
            } else {
                m_writer = std::make_unique<Writer>();
                m_writer->fd = fd;
                m_writer->buffer.reserve(WRITER_BUFFER);
            }
        }
        if (m_writer) {
            auto written = m_writer->write_line(line);
            // Warnings and errors are what a crash must not lose.
            if (written && stored.log.level >= LogSeverity::Warn) {
                written = m_writer->flush();
                if (written)
                    written = sync_fd(m_writer->fd);
            }
            if (!written)
                write_error = written.error();
        }
    }
    m_bytes = saturating_add(m_bytes, line.size() + 1);
    // Queued even when the write failed, so the record can still be uploaded; the caller gets the
    // error at the end.
    m_entries.push_back(std::move(stored));
    m_stale_lines = saturating_add(m_stale_lines, trim_to_limits());
    if (m_stale_lines >= COMPACT_STALE_LINES) {
        VELMORA_TRY_VOID(compact());
    }
    if (write_error)
        return std::unexpected(*write_error);
    return id;
}

IoResult<void> LogJournal::flush()
{
    if (!m_writer)
        return {};
    return m_writer->flush();
}

std::uint64_t LogJournal::trim_to_limits()
{
    std::uint64_t removed = 0;
    while (!m_entries.empty() && (m_entries.size() > MAX_RECORDS || m_bytes > MAX_BYTES)) {
        auto const size = entry_size(m_entries.front());
        // A line read by open() is counted at its length in the file, which can differ from its
        // length when serialized again. If 100 bytes are counted and the record measures 120, the
        // total becomes 0 instead of wrapping.
        m_bytes = size > m_bytes ? 0 : m_bytes - size;
        m_entries.pop_front();
        ++removed;
    }
    return removed;
}

IoResult<void> LogJournal::compact()
{
    if (!m_journal_path) {
        m_stale_lines = 0;
        return {};
    }
    if (m_writer) {
        // Taken out of the member so that the old file is closed at the end of this block and the
        // next append opens the new one.
        auto writer = std::move(m_writer);
        if (auto flushed = writer->flush(); !flushed)
            return flushed;
    }
    auto const temporary = with_extension(*m_journal_path, "journal.tmp");
    Writer out;
    out.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.fd < 0)
        return std::unexpected(last_errno());
    m_bytes = 0;
    for (auto const& entry : m_entries) {
        auto line = serialize_stored(entry);
        if (!line)
            continue;
        if (auto written = out.write_line(*line); !written)
            return written;
        m_bytes = saturating_add(m_bytes, line->size() + 1);
    }
    if (auto flushed = out.flush(); !flushed)
        return flushed;
    // The data must be on disk before the rename; otherwise a crash could leave the journal's name
    // on a file with missing contents.
    if (auto synced = sync_fd(out.fd); !synced)
        return synced;
    ::close(out.fd);
    // Keeps the destructor from closing the number again, which by then may belong to another open
    // file.
    out.fd = -1;
    if (auto replaced = replace_file(temporary, *m_journal_path); !replaced)
        return replaced;
    m_stale_lines = 0;
    return {};
}

IoResult<void> LogJournal::acknowledge(std::uint64_t id)
{
    if (id <= m_acked_id)
        return {};
    // Set before the file is written: if that fails, the records are not selected again in this
    // run, though they may be after a restart, when the older cursor is read. An id at or below
    // the current one changes nothing.
    m_acked_id = id;
    if (!m_cursor_path)
        return {};
    auto const temporary = with_extension(*m_cursor_path, "cursor.tmp");
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return std::unexpected(last_errno());
    auto written = write_all(fd, std::to_string(id));
    ::close(fd);
    if (!written)
        return written;
    return replace_file(temporary, *m_cursor_path);
}

IoResult<void> replace_file(std::filesystem::path const& temporary, std::filesystem::path const& destination)
{
    std::error_code error;
    std::filesystem::rename(temporary, destination, error);
    if (!error)
        return {};
    std::error_code status_error;
    // A second try makes sense only if something at the destination blocked the rename. If nothing
    // is there, the first error is the real cause and is returned. The link itself is examined, so
    // a dangling link also counts as present.
    auto const status = std::filesystem::symlink_status(destination, status_error);
    if (status_error || !std::filesystem::exists(status))
        return std::unexpected(error);
    if (!std::filesystem::remove(destination, error) && error)
        return std::unexpected(error);
    std::filesystem::rename(temporary, destination, error);
    if (error)
        return std::unexpected(error);
    return {};
}

}
