// The download runner, its attempts and the downloads to a caller's path.

#include "http_exchange.h"

#include <velmora/base/try.h>
#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <velmora/base/files/persons_files.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/base/text/strings.h>
#include <velmora/log/plain.h>
#include <velmora/settings/settings.h>

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <thread>

namespace velmora::transfer::download {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- command channels

struct CommandReceiver::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    ActiveDownloadCommand value = ActiveDownloadCommand::Continue;
    bool closed = false;
    std::uint64_t version = 0;
};

namespace {

// The registries are never destroyed: a download's worker may still be running while the process
// exits, and it unregisters itself after static destructors ran.
std::mutex g_registry_mutex;
std::map<std::string, std::shared_ptr<CommandReceiver::State>>& registry()
{
    static auto* commands = new std::map<std::string, std::shared_ptr<CommandReceiver::State>>;
    return *commands;
}

void close_channel(std::shared_ptr<CommandReceiver::State> const& state)
{
    {
        std::lock_guard lock(state->mutex);
        state->closed = true;
        ++state->version;
    }
    state->changed.notify_all();
}

}

std::optional<ActiveDownloadCommand> CommandReceiver::current() const
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed && m_state->value == ActiveDownloadCommand::Continue)
        return std::nullopt;
    return m_state->value;
}

bool CommandReceiver::closed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->closed;
}

void CommandReceiver::wait_change(Clock::time_point deadline) const
{
    std::unique_lock lock(m_state->mutex);
    auto const seen = m_state->version;
    m_state->changed.wait_until(lock, deadline, [&] { return m_state->version != seen; });
}

CommandReceiver register_active_download(std::string const& task_id)
{
    auto state = std::make_shared<CommandReceiver::State>();
    std::shared_ptr<CommandReceiver::State> replaced;
    {
        std::lock_guard lock(g_registry_mutex);
        auto& slot = registry()[task_id];
        replaced = std::exchange(slot, state);
    }
    if (replaced)
        close_channel(replaced);
    return CommandReceiver(state);
}

void unregister_active_download(std::string const& task_id)
{
    std::shared_ptr<CommandReceiver::State> removed;
    {
        std::lock_guard lock(g_registry_mutex);
        auto found = registry().find(task_id);
        if (found == registry().end())
            return;
        removed = std::move(found->second);
        registry().erase(found);
    }
    close_channel(removed);
}

bool is_active_download(std::string const& task_id)
{
    std::lock_guard lock(g_registry_mutex);
    return registry().contains(task_id);
}

bool send_active_download_command(std::string const& task_id, ActiveDownloadCommand command)
{
    std::shared_ptr<CommandReceiver::State> state;
    {
        std::lock_guard lock(g_registry_mutex);
        auto found = registry().find(task_id);
        if (found == registry().end())
            return false;
        state = found->second;
    }
    {
        std::lock_guard lock(state->mutex);
        state->value = command;
        ++state->version;
    }
    state->changed.notify_all();
    return true;
}

namespace {

// The text a command ends a transfer with; a closed channel cancels. A transfer still running
// when the application quits pauses: a body that keeps coming (however slowly) would hold the
// exit for as long as it lasts, and a pause keeps the part file and its resume data, so that
// the download carries on from there when it is retried.
std::optional<std::string> command_stop(std::optional<CommandReceiver> const& commands)
{
    if (base::host_shutdown_token().stop_requested())
        return std::string(PAUSED_TEXT);
    if (!commands)
        return std::nullopt;
    auto const command = commands->current();
    if (!command)
        return std::string(CANCELED_TEXT);
    if (*command == ActiveDownloadCommand::Pause)
        return std::string(PAUSED_TEXT);
    if (*command == ActiveDownloadCommand::Cancel)
        return std::string(CANCELED_TEXT);
    return std::nullopt;
}

std::uint64_t file_length(fs::path const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

bool entry_exists(fs::path const& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string io_text(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// A failure to make a file in the download folder, as a person reads it.
std::string folder_text(int error)
{
    if (error == EACCES || error == EPERM || error == EROFS)
        return "the downloads folder cannot be written: " + io_text(error);
    return io_text(error);
}

// A download folder that cannot be had, named, with what the person can do: nothing made it at
// the start, so this is where a ~/Downloads that is a file (or a link to a drive not plugged in)
// is first met.
std::string download_folder_text(fs::path const& dir, int error)
{
    auto const folder = base::utf8_lossy(dir.native());
    if (error == ENOTDIR)
        return fmt::format("{} is not a folder (a file, or a link to what is not there, has its name): "
                           "move it away or choose another download folder in Settings",
            folder);
    return fmt::format("{}: {}", folder, folder_text(error));
}

struct AttemptFailure {
    std::optional<std::uint64_t> total;
    std::string message;
    std::uint64_t downloaded = 0;
    bool retryable = false;
    std::uint8_t kind = 8;
};

struct Progress {
    std::uint64_t downloaded = 0;
    std::uint64_t last_emitted = 0;
    std::uint64_t last_saved = 0;
    std::int32_t last_percent = 0;
    bool emitted_once = false;
    Clock::time_point last_emit_at;
    std::uint64_t last_space_check = 0;
    // When the record's progress and the resume data were last written: each write commits the
    // store's transaction with its flush, so they are kept about once a second (and at a pause,
    // a failure and the end), never per chunk. A kill loses at most that much of the record,
    // never of the part file.
    Clock::time_point last_recorded_at {};
    Clock::time_point last_saved_at {};
};

constexpr auto RECORD_INTERVAL = std::chrono::seconds(1);
// Progress goes out to listeners at most this often by bytes; a new percent and 120 ms also
// send it.
constexpr std::uint64_t EMIT_BYTES = 1 << 20;

constexpr std::uint64_t SPACE_CHECK_BYTES = 1 << 20;

std::int32_t percent_of(std::uint64_t done, std::optional<std::uint64_t> total)
{
    if (!total || *total == 0)
        return 0;
    double const p = std::trunc(static_cast<double>(done) * 100.0 / static_cast<double>(*total));
    if (std::isnan(p))
        return 0;
    return static_cast<std::int32_t>(std::clamp(p, -2147483648.0, 2147483647.0));
}

bool valid_header_value(std::string_view value)
{
    for (unsigned char c : value)
        if ((c < 0x20 && c != '\t') || c == 0x7f)
            return false;
    return true;
}

bool valid_header_name(std::string_view name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c <= 0x20 || c >= 0x7f || std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    return true;
}

// Opens the part file the download made, to write it: a regular file of this account's with no
// other name, reached through no link. Anything else at its name (a link a sync tool left, a
// FIFO, a folder, another's file) is not the download's part: it is neither written through nor
// waited on, and -1 is answered as for a part that is gone.
int open_own_part(fs::path const& part, struct stat& st)
{
    int const fd = ::open(part.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 || st.st_uid != ::geteuid()) {
        ::close(fd);
        return -1;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

// Removes `path` only while it is still the file `fd` has open: whatever took its name since
// stays.
void unlink_if_still(fs::path const& path, int fd)
{
    struct stat held {}, now {};
    if (fd >= 0 && ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &now) == 0 && held.st_dev == now.st_dev
        && held.st_ino == now.st_ino)
        ::unlink(path.c_str());
}

// The part file's name kept with the task's resume data; a part of another name makes the old
// data worthless. A download that kept nothing yet keeps it with its first answer's data (a
// request refused outright keeps nothing to run again).
void record_part(DownloadTask const& task, fs::path const& part, ResumeMetadata& metadata)
{
    auto const name = part.string();
    if (metadata.part == name)
        return;
    bool const kept = metadata.part.has_value();
    metadata = ResumeMetadata { .part = name };
    if (kept)
        save_resume_metadata(task, metadata);
}

// The part file an attempt carries on from, open, with its resume data. A part file with nothing
// to validate a range by (no etag, no last-modified date) starts over; one that is not the
// download's own any more is left where it is and the download goes on in a part of a new name.
struct ResumePoint {
    ResumeMetadata metadata;
    std::uint64_t offset = 0;
    int fd = -1;
};

std::expected<ResumePoint, std::string> resume_point(DownloadTask const& task, fs::path const& target, fs::path& part)
{
    auto metadata = load_resume_metadata(task);
    struct stat st {};
    int fd = open_own_part(part, st);
    if (fd < 0 && task.part_path && part == *task.part_path && !entry_exists(part)) {
        // The caller's own part name, made anew where nothing has it.
        fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0 && ::fstat(fd, &st) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        auto fresh = create_part_file(target);
        if (!fresh)
            return std::unexpected(fmt::format("open temp file failed: {}", folder_text(fresh.error().value())));
        part = std::move(*fresh);
        fd = open_own_part(part, st);
        if (fd < 0)
            return std::unexpected(fmt::format("open temp file failed: {}", folder_text(errno ? errno : EIO)));
    }
    record_part(task, part, metadata);
    auto offset = static_cast<std::uint64_t>(st.st_size);
    if (offset > 0 && !metadata.etag && !metadata.last_modified) {
        offset = 0;
        metadata = ResumeMetadata { .part = part.string() };
    }
    return ResumePoint { std::move(metadata), offset, fd };
}

// The request's headers in the order each name was first set, a later value replacing an
// earlier one; a value no header can carry is left out.
Headers request_headers(DownloadTask const& task, std::uint64_t offset, ResumeMetadata const& metadata)
{
    std::map<std::string, std::string> forwarded;
    std::vector<std::string> order;
    auto set = [&](std::string const& name, std::string value) {
        if (!valid_header_value(value))
            return;
        if (!forwarded.contains(name))
            order.push_back(name);
        forwarded[name] = std::move(value);
    };
    set("accept", "*/*");
    if (task.request.user_agent && !base::trim(*task.request.user_agent).empty())
        set("user-agent", *task.request.user_agent);
    else if (task.user_agent && !base::trim(*task.user_agent).empty())
        set("user-agent", *task.user_agent);
    if (task.request.cookie && !base::trim(*task.request.cookie).empty())
        set("cookie", *task.request.cookie);
    for (auto const& [raw_name, raw_value] : task.headers) {
        auto const name = base::to_ascii_lower(base::trim(raw_name));
        if (!should_forward_header(name) || !valid_header_name(name))
            continue;
        set(name, std::string(base::trim(raw_value)));
    }
    if (offset > 0) {
        set("range", fmt::format("bytes={}-", offset));
        set("if-range", metadata.etag ? *metadata.etag : *metadata.last_modified);
    }
    Headers headers;
    for (auto const& name : order)
        headers.emplace_back(name, forwarded[name]);
    return headers;
}

// The body's whole length: the range's total, else the announced length, counted from the
// file's start when the answer resumes it.
std::optional<std::uint64_t> announced_total(http::Response const& response, bool resuming, std::uint64_t offset)
{
    std::optional<std::uint64_t> total;
    if (auto range = response.header("content-range"))
        total = parse_content_range_total(*range);
    if (!total) {
        if (auto length = response.header("content-length")) {
            char* end = nullptr;
            auto const value = std::strtoull(length->c_str(), &end, 10);
            if (end && *end == '\0' && !length->empty())
                total = value + (resuming ? offset : 0);
        }
    }
    return total;
}

// Writes the whole chunk, through interruptions; the failure's text otherwise.
std::optional<std::string> write_chunk(int fd, std::span<char const> chunk)
{
    std::size_t written = 0;
    while (written < chunk.size()) {
        auto const n = ::write(fd, chunk.data() + written, chunk.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fmt::format("write chunk failed: {}", io_text(errno));
        }
        written += static_cast<std::size_t>(n);
    }
    return std::nullopt;
}

// Renames `from` to `to` on one file system only where no entry has that name: EEXIST when one
// has, 0 when moved, another errno (EXDEV across file systems) when the move failed.
int rename_without_replacing(fs::path const& from, fs::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    int const renamed = errno;
    if (renamed != EINVAL && renamed != ENOSYS)
        return renamed;
    // A file system that cannot rename without replacing: a link is made only where no entry is.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    if (::unlink(from.c_str()) != 0) {
        int const error = errno;
        ::unlink(to.c_str());
        return error;
    }
    return 0;
}

// Copies the file `from` into the new file `to` (made beforehand, empty) and flushes it; 0 or
// the errno that stopped it.
int copy_flushed(fs::path const& from, fs::path const& to)
{
    int const in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return errno;
    int const out = ::open(to.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        int const error = errno;
        ::close(in);
        return error;
    }
    int error = 0;
    struct stat st {};
    if (::fstat(in, &st) != 0 || ::fchmod(out, st.st_mode & 07777) != 0)
        error = errno;
    std::vector<char> buffer(1 << 20);
    while (error == 0) {
        auto const n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        if (n == 0)
            break;
        if (auto failed = write_chunk(out, std::span<char const>(buffer.data(), static_cast<std::size_t>(n))))
            error = errno ? errno : EIO;
    }
    if (error == 0 && ::fsync(out) != 0)
        error = errno;
    if (::close(out) != 0 && error == 0)
        error = errno;
    ::close(in);
    return error;
}

// Moves `from` to `to` only where no entry has that name: EEXIST when one has, 0 when moved,
// another errno when the move failed. Across file systems the file is copied into a part file
// beside `to` (a hidden name of its own, which holds `to` for the copy's time) and takes the
// name only whole and flushed, by the same move: a copy cut short is never under the name.
int move_without_replacing(fs::path const& from, fs::path const& to)
{
    int const renamed = rename_without_replacing(from, to);
    if (renamed != EXDEV)
        return renamed;
    auto const beside = create_part_file(to);
    if (!beside)
        return beside.error().value();
    int result = copy_flushed(from, *beside);
    if (result == 0)
        result = rename_without_replacing(*beside, to);
    if (result != 0) {
        ::unlink(beside->c_str());
        return result;
    }
    ::unlink(from.c_str());
    return 0;
}

// Moves the finished part file onto the target: over an existing file when the task replaces
// it, else only where no file is. The failure's text otherwise. A person's download is not
// committed here (place_persons_file).
std::expected<void, std::string> commit_part(DownloadTask const& task, fs::path const& part, fs::path const& target)
{
    if (!task.reuse_existing && task.replace_existing && entry_exists(target)) {
        std::error_code error;
        fs::remove(target, error);
        if (error && error != std::errc::no_such_file_or_directory)
            return std::unexpected(fmt::format("remove existing target failed: {}", io_text(error.value())));
    }
    if (task.replace_existing) {
        if (::rename(part.c_str(), target.c_str()) != 0)
            return std::unexpected(fmt::format("commit failed: {}", io_text(errno)));
        return {};
    }
    if (int const moved = move_without_replacing(part, target); moved != 0) {
        if (moved == EEXIST)
            return std::unexpected(std::string("target already exists"));
        return std::unexpected(fmt::format("commit failed: {}", io_text(moved)));
    }
    return {};
}

// One attempt's state, shared by the exchange's callbacks: the part file being written, the
// answer's length and type, and the progress reported so far.
struct Attempt {
    DownloadTask const& task;
    std::string const& file_name;
    fs::path const& target;
    fs::path& part;
    std::optional<CommandReceiver> const& commands;
    bool& started;
    EventSink const& sink;
    ResumeMetadata metadata;
    std::uint64_t offset = 0;
    int fd = -1;
    std::optional<std::uint64_t> total;
    std::optional<std::string> content_type;
    std::optional<std::string> content_disposition;
    Progress progress;
    std::optional<std::string> head_failure_status;
    bool head_retryable = false;
    bool body_open = false;
    bool out_of_room = false;

    std::string exceeded() const { return fmt::format("{} {} bytes", EXCEEDED_TEXT, *task.behavior.max_bytes); }
    std::string no_room() const
    {
        return fmt::format("{}: {} MB must stay free", NO_ROOM_TEXT, task.behavior.keep_free_bytes >> 20);
    }

    // Whether writing `more` bytes would leave less free than the download must keep; a file
    // system that cannot say is not held to it.
    bool leaves_too_little(std::uint64_t more) const
    {
        struct statvfs fs {};
        if (fd < 0 || ::fstatvfs(fd, &fs) != 0)
            return false;
        auto const free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
        return free < more || free - more < task.behavior.keep_free_bytes;
    }

    ~Attempt() { close_part(); }

    // A body refused by its announced length is never written: the part file goes at once.
    void close_part_early()
    {
        unlink_if_still(part, fd);
        close_part();
        body_open = false;
    }

    void close_part()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }

    void emit_progress()
    {
        auto const now = Clock::now();
        progress.emitted_once = true;
        progress.last_emitted = progress.downloaded;
        progress.last_emit_at = now;
        if (sink)
            sink(event::Progress { task.request.url, total, progress.downloaded });
        if (now - progress.last_recorded_at >= RECORD_INTERVAL) {
            progress.last_recorded_at = now;
            record_progress_for_persistence(task, progress.downloaded, total);
        }
    }

    // The first answer of the run announces the download; a retry's answer does not again.
    void announce_start()
    {
        if (started)
            return;
        started = true;
        if (sink)
            sink(event::Started { task.request.url, total, file_name, target, task.request.mime_type, offset });
        record_started_for_persistence(task, file_name, target, task.request.mime_type, total, offset);
    }

    std::optional<std::string> on_head(http::Response const& response)
    {
        auto const status = response.status;
        if (status < 200 || status > 299) {
            head_failure_status = fmt::format("http status {}", status);
            head_retryable = is_retryable_http_status(status);
            return head_failure_status;
        }
        bool const resuming = offset > 0 && status == 206;
        if (!resuming)
            offset = 0;
        // The part was opened and looked at before the request; what it holds past the range
        // the answer carries on from goes. A part already that long is left alone: a file cut
        // to nothing is one being replaced to ext4, which then writes it all out at its close
        // (a second for a GiB, the download waiting).
        struct stat st {};
        if (::fstat(fd, &st) != 0
            || (static_cast<std::uint64_t>(st.st_size) != offset && ::ftruncate(fd, static_cast<off_t>(offset)) != 0)
            || ::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0)
            return fmt::format("open temp file failed: {}", folder_text(errno));
        body_open = true;
        content_type = response.header("content-type");
        // As sent, whatever its bytes: the name in it is read by the naming rule, which takes
        // any.
        if (auto found = response.headers.find("content-disposition"); found != response.headers.end())
            content_disposition = found->second;
        total = announced_total(response, resuming, offset);
        auto const& max_bytes = task.behavior.max_bytes;
        if (max_bytes && total && *total > *max_bytes) {
            close_part_early();
            return exceeded();
        }
        if (total && leaves_too_little(*total > offset ? *total - offset : 0)) {
            close_part_early();
            return no_room();
        }
        metadata = { response.header("etag"), response.header("last-modified"), offset, total, part.string() };
        save_resume_metadata(task, metadata);
        announce_start();
        progress = { offset, offset, offset, percent_of(offset, total), false, Clock::now() };
        return std::nullopt;
    }

    // Progress goes out on the first chunk, on each new percent, after 1 MiB or 120 ms; the
    // resume data is saved about once a second.
    void note_written(std::size_t size)
    {
        progress.downloaded += size;
        metadata.downloaded = progress.downloaded;
        bool force = !progress.emitted_once;
        if (total && *total > 0) {
            auto const p = percent_of(progress.downloaded, total);
            if (p > progress.last_percent) {
                progress.last_percent = p;
                force = true;
            }
        }
        auto const now = Clock::now();
        auto const since = std::chrono::duration_cast<std::chrono::milliseconds>(now - progress.last_emit_at);
        if (force || progress.downloaded - progress.last_emitted >= EMIT_BYTES || since.count() >= 120)
            emit_progress();
        if (progress.downloaded > progress.last_saved && now - progress.last_saved_at >= RECORD_INTERVAL) {
            progress.last_saved = progress.downloaded;
            progress.last_saved_at = now;
            save_resume_progress(task, metadata);
        }
    }

    std::optional<std::string> on_data(std::span<char const> chunk)
    {
        if (auto stop = command_stop(commands))
            return stop;
        auto const& max_bytes = task.behavior.max_bytes;
        if (max_bytes && progress.downloaded + chunk.size() > *max_bytes)
            return exceeded();
        // The file system is asked again after each mebibyte, and before the first chunk.
        if (progress.downloaded - progress.last_space_check >= SPACE_CHECK_BYTES || progress.downloaded == offset) {
            progress.last_space_check = progress.downloaded;
            if (leaves_too_little(SPACE_CHECK_BYTES)) {
                out_of_room = true;
                return no_room();
            }
        }
        if (auto failed = write_chunk(fd, chunk))
            return failed;
        note_written(chunk.size());
        return std::nullopt;
    }

    // An exchange that ended in an error: before the body, the error's own kind; during it, the
    // bytes so far are reported and kept for a resume.
    AttemptFailure failed_exchange(http::SendError const& error)
    {
        auto const& text = error.text;
        if (!body_open) {
            close_part();
            if (head_failure_status && text == *head_failure_status)
                return AttemptFailure { std::nullopt, text, offset, head_retryable, 4 };
            if (text.starts_with("open temp file failed"))
                return AttemptFailure { std::nullopt, text, offset, false, 8 };
            if (error.access_denied)
                return AttemptFailure { std::nullopt, text, offset, false, 6 };
            if (text.starts_with("builder error"))
                return AttemptFailure { std::nullopt, "build request failed: " + text, offset, false, 8 };
            auto const kind = classify_transport_download_failure(text);
            bool const retryable = kind != 6 && kind != 7 && is_retryable_transport_error(text);
            return AttemptFailure { std::nullopt, text, offset, retryable, kind };
        }
        if (progress.downloaded > progress.last_emitted)
            emit_progress();
        if (out_of_room) {
            // What came in is given back to a disk that has little left.
            close_part_early();
            clear_resume_metadata(task);
            return AttemptFailure { total, text, progress.downloaded, false, 8 };
        }
        close_part();
        save_resume_metadata(task, metadata);
        bool const stop_text = text == PAUSED_TEXT || text == CANCELED_TEXT;
        return AttemptFailure { total, text, progress.downloaded, !stop_text && is_retryable_transport_error(text),
            classify_transport_download_failure(text) };
    }

    // The whole body arrived: the last progress, the part file closed and committed onto the
    // target, and the download completed.
    std::expected<DownloadSuccess, AttemptFailure> finish()
    {
        if (progress.downloaded > progress.last_emitted) {
            save_resume_metadata(task, metadata);
            emit_progress();
        }
        auto const fail_after_body = [&](std::string message) {
            save_resume_metadata(task, metadata);
            return std::unexpected(AttemptFailure { total, std::move(message), progress.downloaded, false, 8 });
        };
        // Every chunk went to the file with write(2): nothing is buffered here. Closing reports a
        // failed write-back (a full disk on some file systems).
        if (fd >= 0 && ::close(fd) != 0) {
            fd = -1;
            return fail_after_body(fmt::format("flush failed: {}", io_text(errno)));
        }
        fd = -1;
        // The part file was brevon's while it grew; whole, it becomes the person's file, under a
        // free name when another file took the target's meanwhile, and what is told and recorded
        // names it there.
        auto saved = target;
        auto saved_name = file_name;
        if (task.for_person) {
            auto placed = place_persons_file(part, target);
            if (!placed)
                return fail_after_body(fmt::format("commit failed: {}", io_text(placed.error().value())));
            if (*placed != target) {
                saved = *placed;
                saved_name = base::utf8_lossy(saved.filename().native());
            }
        } else if (auto committed = commit_part(task, part, target); !committed) {
            return fail_after_body(std::move(committed).error());
        }
        clear_resume_metadata(task);
        record_completed_for_persistence(task, saved_name, saved, progress.downloaded, total);
        if (sink)
            sink(event::Completed { task.request.url, total, saved_name, saved, progress.downloaded });
        return DownloadSuccess { saved_name, saved, progress.downloaded, content_type, content_disposition };
    }
};

// One attempt: request, body into the part file, commit onto the target.
std::expected<DownloadSuccess, AttemptFailure> run_download_attempt(DownloadTask const& task, std::string const& file_name,
    fs::path const& target, fs::path& part, std::optional<CommandReceiver> const& commands, bool& started,
    EventSink const& sink)
{
    auto opened = resume_point(task, target, part);
    if (!opened)
        return std::unexpected(AttemptFailure { std::nullopt, std::move(opened).error(), 0, false, 8 });
    auto& start = *opened;
    if (auto stop = command_stop(commands)) {
        ::close(start.fd);
        return std::unexpected(AttemptFailure { std::nullopt, *stop, start.offset, false, 7 });
    }

    http::Exchange exchange;
    exchange.url = task.request.url;
    exchange.request_timeout = task.behavior.request_timeout;
    exchange.connect_timeout = task.behavior.connect_timeout;
    exchange.stall_timeout = task.behavior.stall_timeout;
    exchange.proxy = task.proxy;
    exchange.headers = request_headers(task, start.offset, start.metadata);

    Attempt attempt { .task = task, .file_name = file_name, .target = target, .part = part, .commands = commands,
        .started = started, .sink = sink, .metadata = std::move(start.metadata), .offset = start.offset, .fd = start.fd };
    exchange.on_head = [&](http::Response const& response) { return attempt.on_head(response); };
    exchange.on_data = [&](std::span<char const> chunk) { return attempt.on_data(chunk); };
    exchange.poll = [&](std::uint64_t) { return command_stop(commands); };

    auto response = http::perform(exchange);
    if (!response)
        return std::unexpected(attempt.failed_exchange(response.error()));
    if (!attempt.body_open) {
        // A 2xx answer without a body (204): an empty file.
        if (auto opened = exchange.on_head(*response))
            return std::unexpected(AttemptFailure { std::nullopt, *opened, attempt.offset, false, 8 });
    }
    return attempt.finish();
}

// Waits before a retry; the pause or cancel text when a command came meanwhile.
std::optional<std::string> sleep_for_retry(Millis delay, std::optional<CommandReceiver> const& commands)
{
    if (delay.count() == 0)
        return std::nullopt;
    if (!commands) {
        std::this_thread::sleep_for(delay);
        return std::nullopt;
    }
    auto const deadline = Clock::now() + delay;
    while (true) {
        if (commands->closed())
            return std::nullopt;
        if (auto stop = command_stop(commands))
            return stop;
        if (Clock::now() >= deadline)
            return std::nullopt;
        commands->wait_change(deadline);
    }
}

bool managed_task(DownloadTask const& task) { return task.persistence && task.persistence->managed; }

DownloadFailure emit_failed(EventSink const& sink, std::uint8_t kind, std::string const& url, std::string message,
    std::uint64_t downloaded, std::optional<std::uint64_t> total)
{
    if (sink)
        sink(event::Failed { url, total, message, downloaded });
    return DownloadFailure { total, url, std::move(message), downloaded, kind };
}

// At the run's end, lets go of its part file when nothing will carry on from it: still empty,
// or of a task that keeps no resume data (nothing could resume it). Only the file the part's
// name still has as the download made it goes.
struct PartRelease {
    fs::path const& part;
    bool keep_written = true;
    ~PartRelease()
    {
        if (part.empty())
            return;
        struct stat st {};
        if (::lstat(part.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_size == 0 || !keep_written))
            ::unlink(part.c_str());
    }
};

}

std::expected<fs::path, std::error_code> place_persons_file(fs::path const& whole, fs::path const& wanted)
{
    auto const dir = wanted.parent_path();
    VELMORA_TRY_VOID(base::create_persons_directories(dir));
    if (auto given = base::give_persons_mode(whole, base::EntryKind::File))
        return std::unexpected(given);
    auto const errno_code = [](int error) { return std::error_code(error, std::system_category()); };
    // The wanted name, unless another download's part file holds it: the file being placed may
    // be that download's part itself.
    if (!download_name_reserved(wanted, whole)) {
        int const moved = move_without_replacing(whole, wanted);
        if (moved == 0)
            return wanted;
        if (moved != EEXIST)
            return std::unexpected(errno_code(moved));
    }
    // Taken: the first free name, whose reserved part file is let go once the file is there. A
    // name taken between the reservation and the move is passed over like the others.
    while (true) {
        auto const free = VELMORA_TRY(reserve_unique_download_path(dir, wanted.filename().native()));
        int const moved = move_without_replacing(whole, free.target);
        ::unlink(free.part.c_str());
        if (moved == 0)
            return free.target;
        if (moved != EEXIST)
            return std::unexpected(errno_code(moved));
    }
}

fs::path download_root(fs::path const& root)
{
    // A settings file that cannot be read counts as no choice: downloads still have a home.
    if (auto chosen = settings::get_download_dir(root); chosen && *chosen)
        return fs::path(**chosen);
    if (char const* home = std::getenv("HOME"); home && *home)
        return fs::path(home) / "Downloads";
    return root / "downloads";
}

std::expected<DownloadSuccess, DownloadFailure> run_download_task(DownloadTask task, std::optional<CommandReceiver> commands,
    EventSink const& sink)
{
    auto const url = task.request.url;
    auto const suggested = suggest_filename(task.request);
    std::error_code error;
    if (task.persons_folder) {
        if (auto made = base::create_persons_directories(task.download_dir); !made)
            error = made.error();
    } else {
        fs::create_directories(task.download_dir, error);
    }
    if (error)
        return std::unexpected(emit_failed(sink, 8, url,
            fmt::format("create download dir failed: {}", download_folder_text(task.download_dir, error.value())), 0, std::nullopt));
    fs::path target, part;
    auto const folder_failure = [&](std::string_view what, std::error_code const& error) {
        return std::unexpected(emit_failed(sink, 8, url,
            fmt::format("{}: {}", what, error == std::errc::file_too_large ? std::string("download filename suffix overflow")
                                                                          : folder_text(error.value())),
            0, std::nullopt));
    };
    if (task.target_path && task.part_path) {
        target = *task.target_path;
        part = *task.part_path;
    } else if (task.target_path) {
        target = *task.target_path;
        // The part file this task recorded, when it is still one of the target's; another name
        // the store gives is not this download's to write.
        if (auto recorded = load_resume_metadata(task).part; recorded && is_part_of(*recorded, target))
            part = *recorded;
    } else {
        auto reserved = reserve_unique_download_path(task.download_dir, suggested);
        if (!reserved)
            return folder_failure("reserve download path failed", reserved.error());
        target = std::move(reserved->target);
        part = std::move(reserved->part);
        task.reuse_existing = false;
        task.replace_existing = false;
    }
    // The name the person finds the file under, which the record and the Downloads page show:
    // beside a file of the suggested name the download is saved as "name (1).ext", and showing
    // the suggested name pointed at that other file.
    auto const file_name = target.filename().empty() ? suggested : velmora::base::utf8_lossy(target.filename().native());
    struct stat held {};
    bool const holds_part = !part.empty() && ::lstat(part.c_str(), &held) == 0;
    if (task.reuse_existing && entry_exists(target) && !holds_part)
        return DownloadSuccess { file_name, target, file_length(target), std::nullopt };
    if (part.empty()) {
        auto made = create_part_file(target);
        if (!made)
            return folder_failure("open temp file failed", made.error());
        part = std::move(*made);
    }
    PartRelease release { .part = part, .keep_written = task.persistence.has_value() };
    bool started = false;
    std::uint32_t retries = 0;
    while (true) {
        auto attempt = run_download_attempt(task, file_name, target, part, commands, started, sink);
        if (attempt)
            return *attempt;
        auto const& f = attempt.error();
        auto const paused = [&] {
            record_paused_for_persistence(task, f.downloaded, f.total);
            if (sink)
                sink(event::Paused { url, f.total, f.downloaded });
            return std::unexpected(DownloadFailure { f.total, url, std::string(PAUSED_TEXT), f.downloaded, 7 });
        };
        if (f.message == PAUSED_TEXT) {
            // Stopped by the exit, a download no record lists and no person can resume (a
            // mini-app's into its own folders) is let go of with its part file.
            if (base::host_shutdown_token().stop_requested() && !task.for_person && !managed_task(task)) {
                release.keep_written = false;
                clear_resume_metadata(task);
            }
            return paused();
        }
        if (f.retryable && retries < task.behavior.max_retries) {
            auto const delay = retry_delay_for_attempt(task.behavior.retry_delay, retries);
            ++retries;
            VELMORA_LOG_WARN("velmora_transfer::download",
                "[DownloadManager] retrying download attempt={} url={} downloaded_bytes={} reason={}", retries, url,
                f.downloaded, f.message);
            if (auto stop = sleep_for_retry(delay, commands)) {
                if (*stop == PAUSED_TEXT)
                    return paused();
                record_failed_for_persistence(task, *stop, f.downloaded, f.total);
                return std::unexpected(
                    emit_failed(sink, classify_transport_download_failure(*stop), url, *stop, f.downloaded, f.total));
            }
            continue;
        }
        record_failed_for_persistence(task, f.message, f.downloaded, f.total);
        return std::unexpected(emit_failed(sink, f.kind, url, f.message, f.downloaded, f.total));
    }
}

// ---- downloads to a caller's path, shared between identical requests

namespace {

struct SharedState {
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<std::expected<DownloadSuccess, DownloadFailure>> outcome;
    bool closed = false;
};

struct SharedEntry {
    std::string signature;
    std::shared_ptr<SharedState> state;
};

std::mutex g_targets_mutex;
std::map<std::string, SharedEntry>& target_path_downloads()
{
    static auto* entries = new std::map<std::string, SharedEntry>;
    return *entries;
}

// Removes the leader's entry when its run is abandoned, closing the followers' wait.
struct LeaderGuard {
    std::string key;
    std::shared_ptr<SharedState> state;
    bool armed = true;
    ~LeaderGuard()
    {
        if (!armed)
            return;
        {
            std::lock_guard lock(g_targets_mutex);
            target_path_downloads().erase(key);
        }
        {
            std::lock_guard lock(state->mutex);
            state->closed = true;
        }
        state->changed.notify_all();
    }
};

std::expected<UserCacheDownloadResult, DownloadFailure> as_result(std::expected<DownloadSuccess, DownloadFailure> outcome)
{
    VELMORA_TRY_VOID(outcome);
    return UserCacheDownloadResult { outcome->path, outcome->file_name, outcome->content_type, outcome->size,
        outcome->content_disposition };
}

}

std::expected<UserCacheDownloadResult, DownloadFailure> download_to_path_with_behavior(fs::path const& target_path,
    UserCacheDownloadRequest request, std::optional<DownloadPersistence> persistence, std::optional<std::string> user_agent,
    DownloadBehavior behavior, ProgressCallback on_progress)
{
    std::string const url(base::trim(request.url));
    if (url.empty())
        return std::unexpected(DownloadFailure::make(0, url, "download url cannot be empty"));
    auto dir = target_path.parent_path();
    if (dir.empty())
        dir = ".";
    auto const signature = shared_download_signature(url, request.headers, behavior);
    auto const key = base::utf8_lossy(target_path.native());
    bool const shareable = !persistence;

    std::shared_ptr<SharedState> state;
    bool leader = false;
    {
        std::lock_guard lock(g_targets_mutex);
        auto& entries = target_path_downloads();
        if (auto found = entries.find(key); found != entries.end()) {
            if (!shareable || found->second.signature != signature)
                return std::unexpected(
                    DownloadFailure::make(1, url, "download target path is already in use: " + target_path.string()));
            state = found->second.state;
        } else {
            state = std::make_shared<SharedState>();
            entries.emplace(key, SharedEntry { signature, state });
            leader = true;
        }
    }
    if (!leader) {
        std::unique_lock lock(state->mutex);
        state->changed.wait(lock, [&] { return state->outcome.has_value() || state->closed; });
        if (!state->outcome)
            return std::unexpected(DownloadFailure::make(1, url, "download channel closed unexpectedly"));
        return as_result(*state->outcome);
    }

    LeaderGuard guard { key, state };
    auto task = DownloadTask::create(url, dir).with_target_path(target_path);
    if (auto name = target_path.filename(); !name.empty() && base::is_valid_utf8(name.native()))
        task.request.suggested_filename = name.string();
    task.headers = normalize_request_headers(request.headers);
    task.user_agent = std::move(user_agent);
    task.behavior = behavior;
    task.replace_existing = !(persistence && persistence->managed);
    std::optional<CommandReceiver> commands;
    std::optional<std::string> registered;
    if (persistence) {
        registered = persistence->task_id;
        commands = register_active_download(*registered);
        task = std::move(task).with_persistence(std::move(*persistence));
    }
    EventSink sink = [&](DownloadEvent const& event) {
        if (!on_progress)
            return;
        if (auto const* started = std::get_if<event::Started>(&event))
            on_progress(started->resumed_bytes, started->total);
        else if (auto const* progress = std::get_if<event::Progress>(&event))
            on_progress(progress->downloaded, progress->total);
    };
    auto outcome = run_download_task(std::move(task), commands, sink);
    if (registered)
        unregister_active_download(*registered);
    {
        std::lock_guard lock(g_targets_mutex);
        target_path_downloads().erase(key);
    }
    {
        std::lock_guard lock(state->mutex);
        if (shareable)
            state->outcome = outcome;
        state->closed = true;
    }
    state->changed.notify_all();
    guard.armed = false;
    return as_result(std::move(outcome));
}

}
