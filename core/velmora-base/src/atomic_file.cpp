#include <velmora/base/files/atomic_file.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <limits>
#include <set>
#include <utility>
#include <vector>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::base {

namespace fs = std::filesystem;

namespace {

std::error_code last_error() { return { errno, std::generic_category() }; }

// Closes a descriptor on every path out of a function.
struct Fd {
    int fd = -1;
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

std::expected<void, std::error_code> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

void sync_directory(fs::path const& dir)
{
    // Best effort: a file system that cannot sync directories still renamed atomically.
    Fd d { ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) };
    if (d.fd >= 0)
        ::fsync(d.fd);
}

}

namespace {

// Where a write to `path` goes: through a symbolic link the person made to a file of their own,
// to that file, so that the linked copy (in a synced folder, say) stays the one written; a
// rename over the link would replace it with a local file. Any other path as it is.
fs::path written_path(fs::path const& path)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) || wrong_kind(path, EntryKind::File))
        return path;
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    return ec ? path : resolved;
}

}

std::expected<void, std::error_code> write_file_atomically(
    fs::path const& named, std::string_view bytes, AtomicWriteOptions const& options)
{
    auto writer = VELMORA_TRY(AtomicFileWriter::open(named, options));
    VELMORA_TRY_VOID(writer.append(bytes));
    return writer.commit();
}

std::expected<AtomicFileWriter, std::error_code> AtomicFileWriter::open(fs::path const& named, AtomicWriteOptions const& options)
{
    fs::path target = written_path(named);
    fs::path temp = options.temp_path.empty() || target != named ? fs::path(target.string() + ".tmp") : options.temp_path;
    int const fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(options.mode));
    if (fd < 0)
        return std::unexpected(last_error());
    AtomicFileWriter writer(std::move(target), std::move(temp), fd, options);
    // O_CREAT honours the umask and leaves an existing file's mode alone; set it exactly.
    if (::fchmod(fd, static_cast<mode_t>(options.mode)) != 0)
        return writer.failed(last_error());
    return writer;
}

AtomicFileWriter::AtomicFileWriter(fs::path target, fs::path temp, int fd, AtomicWriteOptions const& options)
    : m_target(std::move(target))
    , m_temp(std::move(temp))
    , m_fd(fd)
    , m_after_step(options.after_step)
{
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : m_target(std::move(other.m_target))
    , m_temp(std::move(other.m_temp))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_after_step(std::move(other.m_after_step))
{
}

AtomicFileWriter::~AtomicFileWriter()
{
    if (m_fd >= 0)
        (void)failed({});
}

// Ends the write: the temporary file goes, and the target stays as it was.
std::unexpected<std::error_code> AtomicFileWriter::failed(std::error_code ec)
{
    if (m_fd >= 0) {
        ::close(std::exchange(m_fd, -1));
        ::unlink(m_temp.c_str());
    }
    return std::unexpected(ec);
}

std::expected<void, std::error_code> AtomicFileWriter::append(std::string_view bytes)
{
    if (m_fd < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    if (auto written = write_all(m_fd, bytes); !written)
        return failed(written.error());
    m_size += bytes.size();
    return {};
}

std::expected<void, std::error_code> AtomicFileWriter::append_from(int from, std::uint64_t length)
{
    if (m_fd < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    off_t in = 0;
    std::uint64_t left = length;
    // Within the kernel, with no copy in this process; a file system that cannot copy so (or
    // a copy between two of them) is read and written through a small buffer instead.
    while (left > 0) {
        ssize_t const n = ::copy_file_range(from, &in, m_fd, nullptr, left, 0);
        if (n > 0) {
            left -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return failed(std::make_error_code(std::errc::io_error));
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return failed(last_error());
        char buffer[65536];
        while (left > 0) {
            ssize_t const read = ::pread(from, buffer, std::min<std::uint64_t>(left, sizeof buffer), in);
            if (read < 0 && errno == EINTR)
                continue;
            if (read <= 0)
                return failed(read < 0 ? last_error() : std::make_error_code(std::errc::io_error));
            if (auto written = write_all(m_fd, { buffer, static_cast<std::size_t>(read) }); !written)
                return failed(written.error());
            in += read;
            left -= static_cast<std::uint64_t>(read);
        }
    }
    m_size += length;
    return {};
}

std::expected<void, std::error_code> AtomicFileWriter::commit()
{
    if (m_fd < 0)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    auto const notify = [&](AtomicWriteStep step) {
        if (m_after_step)
            m_after_step(step);
    };
    notify(AtomicWriteStep::TempWritten);
    if (::fsync(m_fd) != 0)
        return failed(last_error());
    notify(AtomicWriteStep::TempSynced);
    if (::close(std::exchange(m_fd, -1)) != 0) {
        auto const ec = last_error();
        ::unlink(m_temp.c_str());
        return std::unexpected(ec);
    }
    if (::rename(m_temp.c_str(), m_target.c_str()) != 0) {
        auto const ec = last_error();
        ::unlink(m_temp.c_str());
        return std::unexpected(ec);
    }
    notify(AtomicWriteStep::Renamed);
    sync_directory(m_target.parent_path());
    notify(AtomicWriteStep::DirectorySynced);
    return {};
}

std::expected<std::string, std::error_code> read_file(fs::path const& path)
{
    return read_file(path, std::numeric_limits<std::size_t>::max());
}

std::expected<std::string, std::error_code> read_file(fs::path const& path, std::size_t most)
{
    // Without O_NONBLOCK the open of a FIFO waits for a writer that may never come.
    Fd file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) };
    if (file.fd < 0)
        return std::unexpected(last_error());
    struct stat status { };
    if (::fstat(file.fd, &status) != 0)
        return std::unexpected(last_error());
    if (!S_ISREG(status.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (static_cast<std::uint64_t>(status.st_size) > most)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string content;
    char buffer[16384];
    for (;;) {
        ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(last_error());
        }
        if (n == 0)
            break;
        // The file may have grown since it was looked at.
        if (content.size() + static_cast<std::size_t>(n) > most)
            return std::unexpected(std::make_error_code(std::errc::file_too_large));
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

namespace {

constexpr std::string_view ASIDE_MARK = ".corrupt-";

bool is_log_companion(std::string_view name) { return name.ends_with("-wal") || name.ends_with("-shm"); }

// The copy's number within its second, from "<name>.corrupt-<stamp>" (1) and "…-<n>" (n).
unsigned copy_number(std::string_view rest)
{
    auto const dash = rest.find('-');
    if (dash == std::string_view::npos)
        return 1;
    return static_cast<unsigned>(std::strtoul(std::string(rest.substr(dash + 1)).c_str(), nullptr, 10));
}

// The names of the copies of `file` (their logs left out), as found beside it.
std::vector<std::string> copy_names(fs::path const& file)
{
    auto const prefix = file.filename().string() + std::string(ASIDE_MARK);
    std::vector<std::string> names;
    std::error_code ec;
    auto const dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (auto const& item : fs::directory_iterator(dir, ec)) {
        auto name = item.path().filename().string();
        if (name.starts_with(prefix) && !is_log_companion(name))
            names.push_back(std::move(name));
    }
    return names;
}

// "<name>.corrupt-20270101T021500Z" for the first copy of a second, "…-2", "…-3" after it:
// numbered on from the highest copy of that second, so that the names keep their order after
// older copies went.
std::pair<std::string, unsigned> aside_stamp(fs::path const& file)
{
    auto const now = std::time(nullptr);
    std::tm utc { };
    ::gmtime_r(&now, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &utc);
    auto const prefix = file.filename().string() + std::string(ASIDE_MARK) + stamp;
    unsigned highest = 0;
    for (auto const& name : copy_names(file))
        if (name.starts_with(prefix))
            highest = std::max(highest, copy_number(std::string_view(name).substr(prefix.size() - 16)));
    return { stamp, highest + 1 };
}

fs::path aside_name(fs::path const& file, std::string const& stamp, unsigned n)
{
    auto name = file.filename().string() + std::string(ASIDE_MARK) + stamp;
    if (n > 1)
        name += "-" + std::to_string(n);
    return file.parent_path() / name;
}

// Removes the oldest copies of `file` beyond the kept ones, with their logs. The names sort by
// their time; within one second by their number.
void prune_copies(fs::path const& file)
{
    auto const prefix_size = file.filename().string().size() + ASIDE_MARK.size();
    auto names = copy_names(file);
    if (names.size() <= SET_ASIDE_KEPT)
        return;
    auto const key = [&](std::string const& name) {
        auto const rest = std::string_view(name).substr(prefix_size);
        return std::pair { rest.substr(0, 16), copy_number(rest) };
    };
    std::ranges::sort(names, [&](auto const& a, auto const& b) { return key(a) < key(b); });
    auto const dir = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    for (std::size_t i = 0; i + SET_ASIDE_KEPT < names.size(); ++i) {
        auto const gone = dir / names[i];
        ::unlink(gone.c_str());
        ::unlink((gone.string() + "-wal").c_str());
    }
}

// Puts the copy in place under the first free name, through `place`, which fails with EEXIST
// when a name is taken and never replaces a file.
std::expected<fs::path, std::error_code> place_aside(fs::path const& file, auto const& place)
{
    auto const [stamp, first] = aside_stamp(file);
    for (unsigned n = first; n < first + 1000; ++n) {
        auto const aside = aside_name(file, stamp, n);
        if (place(aside))
            return aside;
        if (errno != EEXIST)
            return std::unexpected(last_error());
    }
    return std::unexpected(std::make_error_code(std::errc::file_exists));
}

// A rename that fails with EEXIST rather than replace the target.
bool rename_no_replace(fs::path const& from, fs::path const& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // A file system without the flag: a hard link refuses a taken name just as well.
    if (::link(from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

}

std::expected<fs::path, std::error_code> move_aside(fs::path const& file) // one way: its definition
{
    auto const aside = place_aside(file, [&](fs::path const& to) { return rename_no_replace(file, to); });
    if (!aside)
        return aside;
    auto const wal = fs::path(file.string() + "-wal");
    if (::access(wal.c_str(), F_OK) == 0 && !rename_no_replace(wal, fs::path(aside->string() + "-wal")))
        ::unlink(wal.c_str());
    ::unlink((file.string() + "-shm").c_str());
    sync_directory(file.parent_path());
    prune_copies(file);
    return aside;
}

std::expected<fs::path, std::error_code> copy_aside(fs::path const& file, std::string_view bytes) // one way: its definition
{
    std::error_code failure;
    auto const aside = place_aside(file, [&](fs::path const& to) {
        Fd copy { ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600) };
        if (copy.fd < 0)
            return false;
        if (auto written = write_all(copy.fd, bytes); !written || ::fsync(copy.fd) != 0) {
            failure = written ? last_error() : written.error();
            ::unlink(to.c_str());
            errno = 0;
            return false;
        }
        return true;
    });
    if (failure)
        return std::unexpected(failure);
    if (!aside)
        return aside;
    sync_directory(file.parent_path());
    prune_copies(file);
    return aside;
}

std::expected<void, std::error_code> create_private_directories(fs::path const& dir)
{
    std::error_code ec;
    if (fs::is_directory(dir, ec))
        return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent = create_private_directories(dir.parent_path()); !parent)
            return parent;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(last_error());
    if (!fs::is_directory(dir, ec))
        return std::unexpected(std::make_error_code(std::errc::not_a_directory));
    return {};
}

namespace {

std::string_view kind_name(mode_t mode)
{
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    return "a file";
}

}

std::optional<std::string> wrong_kind(fs::path const& path, EntryKind expected)
{
    struct stat status { };
    if (::lstat(path.c_str(), &status) != 0)
        return std::nullopt;
    auto const belongs = expected == EntryKind::File ? "a file" : "a folder";
    auto const right = [&](mode_t mode) { return expected == EntryKind::File ? S_ISREG(mode) : S_ISDIR(mode); };
    if (S_ISLNK(status.st_mode)) {
        // A link the person made to a file of their own (a synced folder, a dotfile manager) is
        // followed; one that leads nowhere, to another kind, or to another owner's is set aside.
        struct stat target { };
        if (::stat(path.c_str(), &target) != 0)
            return fmt::format("a symbolic link that leads nowhere where {} belongs", belongs);
        if (!right(target.st_mode))
            return fmt::format("a symbolic link to {} where {} belongs", kind_name(target.st_mode), belongs);
        if (target.st_uid != ::geteuid())
            return fmt::format("a symbolic link to another owner's {} where {} belongs", expected == EntryKind::File ? "file" : "folder", belongs);
        return std::nullopt;
    }
    if (right(status.st_mode))
        return std::nullopt;
    return fmt::format("{} where {} belongs", kind_name(status.st_mode), belongs);
}

std::string user_name(uid_t uid)
{
    struct passwd entry { };
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return std::to_string(uid);
}

namespace {

// A path as a shell reads it back whole: in single quotes, each quote of its own closed and escaped.
std::string quoted(fs::path const& path)
{
    std::string out = "'";
    for (char c : path.string())
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

}

std::optional<std::string> not_ours(fs::path const& path, EntryKind expected)
{
    // An entry of the wrong kind, a link to another owner's file among them, is damage the
    // store sets aside; a link it lets stand is looked at through.
    if (wrong_kind(path, expected))
        return std::nullopt;
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    bool const folder = expected == EntryKind::Folder;
    if (folder ? !S_ISDIR(status.st_mode) : !S_ISREG(status.st_mode))
        return std::nullopt;
    // Looked at by its owner and mode, not by what the kernel would let this process do: one run
    // as root reads everything, and its writes would leave the person's files root's.
    uid_t const us = ::geteuid();
    mode_t const needed = folder ? S_IRWXU : (S_IRUSR | S_IWUSR);
    bool const other_owner = status.st_uid != us;
    bool const short_mode = (status.st_mode & needed) != needed;
    if (!other_owner && !short_mode)
        return std::nullopt;
    auto const says = fmt::format("{} belongs to {} with mode {:04o}, and brevon, running as {}, may not use it",
        path.string(), user_name(status.st_uid), status.st_mode & 07777, user_name(us));
    // Whose the entry is to be is its folder's owner's: a chown to this user of another's
    // entry in another's folder (a run as root on a person's folders) would hand the person's
    // files over, and lock them out.
    struct stat holder { };
    auto const parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    if (other_owner && ::stat(parent.c_str(), &holder) == 0 && holder.st_uid != us)
        return fmt::format("{}; the folder it is in is {}'s: run brevon as {}", says, user_name(holder.st_uid),
            user_name(holder.st_uid));
    std::vector<std::string> remedy;
    if (other_owner)
        remedy.push_back(fmt::format("sudo chown {}{} {}", folder ? "-R " : "", user_name(us), quoted(path)));
    if (short_mode)
        remedy.push_back(fmt::format("chmod u+{} {}", folder ? "rwx" : "rw", quoted(path)));
    std::string command;
    for (auto const& each : remedy)
        command += (command.empty() ? "" : " && ") + each;
    return fmt::format("{}; to give it back, run: {}", says, command);
}

namespace {

struct SetAsideListener {
    std::mutex mutex;
    std::function<void(SetAsideReport const&)> listener;
    std::deque<SetAsideReport> held;
};

SetAsideListener& set_aside_listener()
{
    static SetAsideListener instance;
    return instance;
}

void report_set_aside(SetAsideReport report)
{
    auto& slot = set_aside_listener();
    std::function<void(SetAsideReport const&)> listener;
    {
        std::lock_guard lock(slot.mutex);
        if (!slot.listener) {
            if (slot.held.size() == SET_ASIDE_REPORTS_HELD)
                slot.held.pop_front();
            slot.held.push_back(std::move(report));
            return;
        }
        listener = slot.listener;
    }
    listener(report);
}

}

void listen_for_set_asides(std::function<void(SetAsideReport const&)> listener)
{
    auto& slot = set_aside_listener();
    std::deque<SetAsideReport> waiting;
    {
        std::lock_guard lock(slot.mutex);
        slot.listener = listener;
        if (listener)
            waiting = std::exchange(slot.held, {});
    }
    for (auto const& report : waiting)
        listener(report);
}

void SetAsideNotice::note(fs::path copy, SetAsideThen then)
{
    report_set_aside({ .store = m_store, .copy = std::move(copy), .then = then });
}

namespace {

std::expected<SetAside, std::string> noted(std::expected<fs::path, std::error_code> copy, SetAsideThen goes_on,
    fs::path const& file, std::string_view why, std::string_view then, SetAsideNotice& notice)
{
    if (!copy)
        return std::unexpected(fmt::format("{} ({}) could not be set aside: {}", file.string(), why, copy.error().message()));
    notice.note(*copy, goes_on);
    auto line = fmt::format("{}: {}; set aside as {}; {}", file.string(), why, copy->string(), then);
    return SetAside { std::move(*copy), std::move(line) };
}

}

bool tell_not_ours(DamagedStore store, fs::path const& path, std::string const& why)
{
    static std::mutex mutex;
    static auto* told = new std::set<std::string>();
    {
        std::lock_guard lock(mutex);
        if (!told->insert(path.string()).second)
            return false;
    }
    report_set_aside({ .store = store, .copy = path, .then = SetAsideThen::RestKept, .refused = why });
    return true;
}

std::optional<std::string> refuse_if_not_ours(DamagedStore store, fs::path const& path, EntryKind expected)
{
    auto why = not_ours(path, expected);
    if (why)
        tell_not_ours(store, path, *why);
    return why;
}

std::expected<SetAside, std::string> set_aside_damaged(fs::path const& file, std::string_view why, std::string_view then,
    SetAsideNotice& notice, SetAsideThen goes_on)
{
    return noted(move_aside(file), goes_on, file, why, then, notice); // one way: the shared step itself
}

std::expected<std::optional<SetAside>, std::string> set_aside_wrong_kind(fs::path const& path, EntryKind expected,
    std::string_view then, SetAsideNotice& notice, SetAsideThen goes_on)
{
    auto const why = wrong_kind(path, expected);
    if (!why)
        return std::nullopt;
    return set_aside_damaged(path, *why, then, notice, goes_on);
}

std::expected<SetAside, std::string> keep_damaged_copy(fs::path const& file, std::string_view bytes, std::string_view why,
    std::string_view then, SetAsideNotice& notice)
{
    return noted(copy_aside(file, bytes), SetAsideThen::RestKept, file, why, then, notice); // one way: the shared step itself
}

}
