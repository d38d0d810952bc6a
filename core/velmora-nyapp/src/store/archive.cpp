#include <velmora/nyapp/store/archive.h>

#include <velmora/base/files/file_beneath.h>
#include <velmora/base/text/strings.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>

#include <archive.h>
#include <archive_entry.h>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/statvfs.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

namespace velmora::nyapp {

namespace {

namespace fs = std::filesystem;

// A file descriptor closed when it goes out of scope.
using Fd = base::OwnedFd;

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// The decompressed tar stream, produced by a decoder thread that reads the archive file while
// the reader places files: reading, decompression and file writes overlap. The file is read
// through one small buffer, reused, as tar reads it: a buffer of the whole archive cost a first
// touch of every one of its pages, more than the decompression itself. Chunks go through a small
// bounded queue and are reused once the reader is done with them.
class ZstdSource {
public:
    ZstdSource(int input, ZSTD_DStream* stream, int max_window_log)
        : m_input(input)
        , m_stream(stream)
        , m_max_window_log(max_window_log)
    {
    }
    ~ZstdSource() { stop(); }

    void start()
    {
        m_thread = base::Thread::spawn({ .name = "zstd-decode" }, [this] { decode(); });
        if (!m_thread) {
            std::lock_guard lock(m_mutex);
            m_error = "the zstd decoder thread could not be started";
            m_finished = true;
        }
    }

    // Stops the decoder early (the reader failed) and waits for it.
    void stop()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_changed.notify_all();
        if (m_thread)
            m_thread->join();
    }

    // The next decompressed block for the tar reader; 0 at the end, -1 on an error.
    la_ssize_t read(struct archive* reader, void const** buffer)
    {
        std::unique_lock lock(m_mutex);
        if (m_reading) {
            m_free.push_back(std::move(*m_reading));
            m_reading.reset();
            m_changed.notify_all();
        }
        m_changed.wait(lock, [&] { return !m_ready.empty() || m_finished; });
        if (m_ready.empty()) {
            if (!m_error.empty()) {
                archive_set_error(reader, EIO, "%s", m_error.c_str());
                return -1;
            }
            return 0;
        }
        m_reading = std::move(m_ready.front());
        m_ready.pop_front();
        m_changed.notify_all();
        *buffer = m_reading->data.data();
        return static_cast<la_ssize_t>(m_reading->size);
    }

private:
    struct Chunk {
        std::vector<char> data;
        std::size_t size = 0;
    };
    static constexpr std::size_t CHUNK = 1 << 20;
    static constexpr std::size_t QUEUE = 8;
    static constexpr std::size_t INPUT = 256 * 1024;

    // Refills `in` from the file once it is used up; false at the end of the file or on an
    // error (then set).
    bool refill(std::vector<char>& buffer, ZSTD_inBuffer& in, std::string& error)
    {
        if (in.pos < in.size)
            return true;
        while (true) {
            auto const n = ::read(m_input, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = "read: " + errno_text(errno);
            if (n <= 0)
                return false;
            in = { buffer.data(), static_cast<std::size_t>(n), 0 };
            return true;
        }
    }

    void decode()
    {
        std::vector<char> buffer(INPUT);
        ZSTD_inBuffer in { buffer.data(), 0, 0 };
        std::size_t pending = 0;
        bool started = false;
        std::string error;
        while (refill(buffer, in, error)) {
            Chunk chunk;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [&] { return m_stopped || m_ready.size() < QUEUE; });
                if (m_stopped)
                    return;
                if (!m_free.empty()) {
                    chunk = std::move(m_free.back());
                    m_free.pop_back();
                }
            }
            chunk.data.resize(CHUNK);
            ZSTD_outBuffer out { chunk.data.data(), chunk.data.size(), 0 };
            while (out.pos < out.size && error.empty() && refill(buffer, in, error)) {
                auto const result = ZSTD_decompressStream(m_stream, &out, &in);
                if (ZSTD_isError(result)) {
                    if (ZSTD_getErrorCode(result) == ZSTD_error_frameParameter_windowTooLarge)
                        error = fmt::format("package needs a zstd window larger than the window limit of {} bytes",
                            std::uint64_t { 1 } << m_max_window_log);
                    else
                        error = std::string("zstd: ") + ZSTD_getErrorName(result);
                    break;
                }
                started = true;
                pending = result;
            }
            chunk.size = out.pos;
            std::lock_guard lock(m_mutex);
            if (chunk.size > 0)
                m_ready.push_back(std::move(chunk));
            m_changed.notify_all();
            if (!error.empty())
                break;
        }
        if (error.empty() && started && pending != 0)
            error = "zstd stream is truncated";
        std::lock_guard lock(m_mutex);
        m_error = std::move(error);
        m_finished = true;
        m_changed.notify_all();
    }

    int m_input;
    ZSTD_DStream* m_stream;
    int m_max_window_log;
    std::unique_ptr<base::Thread> m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Chunk> m_ready;
    std::vector<Chunk> m_free;
    std::optional<Chunk> m_reading;
    std::string m_error;
    bool m_finished = false;
    bool m_stopped = false;
};

la_ssize_t zstd_read(struct archive* reader, void* client, void const** buffer)
{
    return static_cast<ZstdSource*>(client)->read(reader, buffer);
}

struct ArchiveDeleter {
    void operator()(struct archive* a) const { archive_read_free(a); }
};
struct DStreamDeleter {
    void operator()(ZSTD_DStream* s) const { ZSTD_freeDStream(s); }
};

// The components of an entry path, or nothing when the path would leave the root: absolute
// paths and ".." components are refused; "." and empty components are dropped.
std::optional<std::vector<std::string>> split_inside(std::string_view path)
{
    if (path.starts_with('/'))
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= path.size()) {
        auto const slash = path.find('/', at);
        auto const end = slash == std::string_view::npos ? path.size() : slash;
        auto const part = path.substr(at, end - at);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        at = end + 1;
    }
    return parts;
}

// Whether a symbolic link placed in the directory `parent` (components below the root) with
// the target `target` stays inside the root when read lexically.
bool link_target_inside(std::vector<std::string> const& parent, std::string_view target)
{
    if (target.empty() || target.starts_with('/'))
        return false;
    auto depth = static_cast<long>(parent.size());
    std::size_t at = 0;
    while (at <= target.size()) {
        auto const slash = target.find('/', at);
        auto const end = slash == std::string_view::npos ? target.size() : slash;
        auto const part = target.substr(at, end - at);
        if (part == "..") {
            if (--depth < 0)
                return false;
        } else if (!part.empty() && part != ".") {
            ++depth;
        }
        at = end + 1;
    }
    return true;
}

std::string join(std::vector<std::string> const& parts, std::size_t count)
{
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += '/';
        out += parts[i];
    }
    return out;
}

void push_components(std::deque<std::string>& pending, std::string_view target)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at <= target.size()) {
        auto const slash = target.find('/', at);
        auto const end = slash == std::string_view::npos ? target.size() : slash;
        parts.emplace_back(target.substr(at, end - at));
        at = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::optional<std::string> read_link(int root, std::string const& path)
{
    std::string target(PATH_MAX, '\0');
    auto const length = ::readlinkat(root, path.c_str(), target.data(), target.size());
    if (length < 0)
        return std::nullopt;
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Whether the symbolic link at `link` (components below the root) resolves inside the root,
// resolved the way the system will resolve it: every link met on the way is followed through
// what the tree holds, so links that each look harmless cannot chain their way out ("y" -> "."
// and "x" -> "y/.."). What does not exist yet is read lexically. A chain longer than the
// system follows never resolves, so it cannot lead anywhere.
bool link_resolves_inside(int root, std::vector<std::string> const& link)
{
    constexpr int MAX_HOPS = 40;
    std::vector<std::string> at(link.begin(), link.end() - 1);
    std::deque<std::string> pending;
    auto const first = read_link(root, join(link, link.size()));
    if (!first || first->empty() || first->starts_with('/'))
        return false;
    push_components(pending, *first);
    int hops = 1;
    bool missing = false;
    while (!pending.empty()) {
        auto part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (at.empty())
                return false;
            at.pop_back();
            continue;
        }
        at.push_back(std::move(part));
        if (missing)
            continue;
        auto const path = join(at, at.size());
        struct stat info {};
        if (::fstatat(root, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            missing = true;
            continue;
        }
        if (!S_ISLNK(info.st_mode))
            continue;
        if (++hops > MAX_HOPS)
            return true;
        auto const target = read_link(root, path);
        if (!target || target->empty() || target->starts_with('/'))
            return false;
        at.pop_back();
        push_components(pending, *target);
    }
    return true;
}

struct DeferredDir {
    std::string path;
    std::vector<std::string> parts;
    mode_t mode;
    struct timespec mtime;
};

// The bytes the unpacked files may still take, and what to say when they would take more.
class ExpandedBudget {
public:
    ExpandedBudget(std::uint64_t bytes, std::string exceeded)
        : m_left(bytes)
        , m_exceeded(std::move(exceeded))
    {
    }
    std::expected<void, std::string> take(std::uint64_t bytes)
    {
        if (bytes > m_left)
            return std::unexpected(m_exceeded);
        m_left -= bytes;
        return {};
    }

private:
    std::uint64_t m_left;
    std::string m_exceeded;
};

class Placer {
public:
    Placer(int root, ExpandedBudget budget, ExtractLimits const& limits)
        : m_root(root)
        , m_budget(std::move(budget))
        , m_limits(limits)
    {
    }

    // Opens (creating when asked) the directory made of `parts[0, count)` below the root without
    // ever passing through a symbolic link.
    std::expected<Fd, std::string> open_dir(std::vector<std::string> const& parts, std::size_t count, bool create)
    {
        Fd current(::dup(m_root));
        if (!current)
            return std::unexpected(errno_text(errno));
        for (std::size_t i = 0; i < count; ++i) {
            if (create && ::mkdirat(current.get(), parts[i].c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(fmt::format("{}: {}", parts[i], errno_text(errno)));
            Fd next(::openat(current.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!next) {
                if (errno == ELOOP || errno == ENOTDIR)
                    return std::unexpected(fmt::format("refused path through a non-directory: {}", parts[i]));
                return std::unexpected(fmt::format("{}: {}", parts[i], errno_text(errno)));
            }
            current = std::move(next);
        }
        return current;
    }

    std::expected<void, std::string> place(struct archive* reader, struct archive_entry* entry)
    {
        if (++m_entries > m_limits.max_entries)
            return std::unexpected(fmt::format("package has more entries than the entry limit of {}", m_limits.max_entries));
        if (auto taken = m_budget.take(EXTRACT_ENTRY_BYTES); !taken)
            return taken;
        char const* raw = archive_entry_pathname(entry);
        std::string const path = raw ? raw : "";
        auto parts = split_inside(path);
        if (!parts)
            return std::unexpected(fmt::format("refused entry outside the destination: {}", path));
        if (auto bounded = within_path_limits(path, *parts); !bounded)
            return bounded;
        auto const type = archive_entry_filetype(entry);
        if (parts->empty()) {
            // The root itself ("./"): only a directory entry may name it.
            if (type == AE_IFDIR)
                return {};
            return std::unexpected(fmt::format("refused entry without a name: {}", path));
        }
        // The owner's bits alone: an installed app is the person's, as the rest of the data.
        auto const mode = static_cast<mode_t>(archive_entry_perm(entry) & 0700);
        struct timespec mtime {};
        mtime.tv_sec = archive_entry_mtime(entry);
        mtime.tv_nsec = archive_entry_mtime_nsec(entry);
        auto const& name = parts->back();

        char const* hardlink = archive_entry_hardlink(entry);
        if (hardlink && *hardlink) {
            std::string const target = hardlink;
            if (auto target_parts = split_inside(target); target_parts) {
                if (auto bounded = within_path_limits(target, *target_parts); !bounded)
                    return bounded;
            }
            return place_hardlink(*parts, target);
        }

        int const parent = VELMORA_TRY(parent_dir(*parts));

        switch (type) {
        case AE_IFDIR: {
            if (::mkdirat(parent, name.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
            // Refuse a link already standing where the directory should be. The directory's
            // entries usually follow it: it becomes the parent they are placed in.
            auto opened = VELMORA_TRY(open_dir(*parts, parts->size(), false));
            m_parent = std::move(opened);
            m_parent_parts = *parts;
            m_dirs.push_back({ path, *parts, mode, mtime });
            return {};
        }
        case AE_IFREG:
            return place_file(reader, parent, name, path, mode, mtime, archive_entry_size(entry));
        case AE_IFLNK: {
            char const* target = archive_entry_symlink(entry);
            std::vector<std::string> const dir(parts->begin(), parts->end() - 1);
            if (!target || !link_target_inside(dir, target))
                return std::unexpected(fmt::format("refused link leading outside the destination: {}", path));
            if (auto removed = remove_existing(parent, name, path); !removed)
                return removed;
            if (::symlinkat(target, parent, name.c_str()) != 0)
                return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
            m_placed_links = true;
            struct timespec times[2] = { mtime, mtime };
            ::utimensat(parent, name.c_str(), times, AT_SYMLINK_NOFOLLOW);
            return {};
        }
        default:
            return std::unexpected(fmt::format("refused special file: {}", path));
        }
    }

    // Links are judged once the whole tree stands: a later entry (another link, a hard link
    // that moves a link elsewhere) can change where an earlier link leads. Then directories,
    // children before parents, so a read-only directory never blocks its content.
    std::expected<void, std::string> finish()
    {
        // The destination began empty and only a symbolic link placed here puts a link in it (a
        // hard link to one needs the one first): without one, the tree need not be walked.
        std::vector<std::vector<std::string>> links;
        if (m_placed_links) {
            if (auto walked = collect_links({}, links); !walked)
                return walked;
        }
        for (auto const& link : links)
            if (!link_resolves_inside(m_root, link))
                return std::unexpected(fmt::format("refused link leading outside the destination: {}", join(link, link.size())));

        std::sort(m_dirs.begin(), m_dirs.end(), [](auto const& a, auto const& b) { return a.path > b.path; });
        for (auto const& dir : m_dirs) {
            auto opened = VELMORA_TRY(open_dir(dir.parts, dir.parts.size(), false));
            struct timespec times[2] = { dir.mtime, dir.mtime };
            if (::fchmod(opened.get(), dir.mode) != 0 || ::futimens(opened.get(), times) != 0)
                return std::unexpected(fmt::format("{}: {}", dir.path, errno_text(errno)));
        }
        return {};
    }

private:
    // The directory an entry named by `parts` goes in, created where missing. Entries of one
    // directory come together in a package, so the last parent opened is kept and the next
    // entry of the same directory goes there without walking its path again. A directory the
    // walk opened stays what it was: nothing placed removes a directory (an entry over one
    // fails), nor puts a link in its place.
    std::expected<int, std::string> parent_dir(std::vector<std::string> const& parts)
    {
        auto const count = parts.size() - 1;
        if (!m_parent || m_parent_parts.size() != count || !std::equal(parts.begin(), parts.begin() + count, m_parent_parts.begin())) {
            m_parent = VELMORA_TRY(open_dir(parts, count, true));
            m_parent_parts.assign(parts.begin(), parts.begin() + count);
        }
        return m_parent.get();
    }

    // Checked before an entry is placed: a path deeper or longer than any package needs would
    // make every later entry below it walk that far.
    std::expected<void, std::string> within_path_limits(std::string const& path, std::vector<std::string> const& parts) const
    {
        if (path.size() > m_limits.max_path_bytes)
            return std::unexpected(fmt::format("package path is longer than the path length limit of {} bytes ({} bytes)",
                m_limits.max_path_bytes, path.size()));
        if (parts.size() > m_limits.max_depth)
            return std::unexpected(fmt::format("package path is deeper than the depth limit of {} levels ({} levels)",
                m_limits.max_depth, parts.size()));
        return {};
    }

    // Every symbolic link below the directory `dir`, walking real directories only.
    std::expected<void, std::string> collect_links(std::vector<std::string> const& dir,
        std::vector<std::vector<std::string>>& links)
    {
        auto opened = VELMORA_TRY(open_dir(dir, dir.size(), false));
        int const listed = ::dup(opened.get());
        DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
        if (!listing) {
            auto const error = errno;
            if (listed >= 0)
                ::close(listed);
            return std::unexpected(errno_text(error));
        }
        std::vector<std::vector<std::string>> subdirs;
        while (auto const* entry = ::readdir(listing)) {
            std::string const name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            auto path = dir;
            path.push_back(name);
            struct stat info {};
            if (::fstatat(opened.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISLNK(info.st_mode))
                links.push_back(std::move(path));
            else if (S_ISDIR(info.st_mode))
                subdirs.push_back(std::move(path));
        }
        ::closedir(listing);
        for (auto const& sub : subdirs)
            if (auto walked = collect_links(sub, links); !walked)
                return walked;
        return {};
    }

    static std::expected<void, std::string> remove_existing(int parent, std::string const& name, std::string const& path)
    {
        // Unlink rather than open what stands there: an earlier entry may have planted a link.
        if (::unlinkat(parent, name.c_str(), 0) != 0 && errno != ENOENT)
            return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
        return {};
    }

    std::expected<void, std::string> place_file(struct archive* reader, int parent, std::string const& name,
        std::string const& path, mode_t mode, struct timespec mtime, la_int64_t size)
    {
        // A file is charged its full declared size before anything is written: a sparse entry
        // of a few bytes in the archive still stands for a file of that size on disk.
        auto const declared = size > 0 ? static_cast<std::uint64_t>(size) : 0;
        if (auto taken = m_budget.take(declared); !taken)
            return taken;
        // Created exclusively, which never opens what stands there, a link included; only when
        // something does (an earlier entry of the same name) is it unlinked first.
        auto const create = [&] { return Fd(::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)); };
        Fd file = create();
        if (!file && errno == EEXIST) {
            if (auto removed = remove_existing(parent, name, path); !removed)
                return removed;
            file = create();
        }
        if (!file)
            return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
        void const* block = nullptr;
        std::size_t length = 0;
        la_int64_t offset = 0;
        la_int64_t end_written = 0;
        while (true) {
            auto const status = archive_read_data_block(reader, &block, &length, &offset);
            if (status == ARCHIVE_EOF)
                break;
            if (status < ARCHIVE_WARN)
                return std::unexpected(archive_error_string(reader) ? archive_error_string(reader) : "read error");
            auto const* bytes = static_cast<char const*>(block);
            // Data past the declared size is charged too; the file keeps its declared size.
            auto const end = static_cast<std::uint64_t>(offset) + length;
            if (end > declared) {
                if (auto taken = m_budget.take(end - std::max(declared, static_cast<std::uint64_t>(offset))); !taken)
                    return taken;
            }
            while (length > 0) {
                auto const written = ::pwrite(file.get(), bytes, length, offset);
                if (written < 0) {
                    if (errno == EINTR)
                        continue;
                    return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
                }
                bytes += written;
                length -= static_cast<std::size_t>(written);
                offset += written;
            }
            end_written = std::max(end_written, offset);
        }
        // Sparse files end in a hole that no block writes; a file written to its size, the
        // common case, needs no truncation.
        if (size >= 0 && end_written != size && ::ftruncate(file.get(), size) != 0)
            return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
        struct timespec times[2] = { mtime, mtime };
        if (::fchmod(file.get(), mode) != 0 || ::futimens(file.get(), times) != 0)
            return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
        return {};
    }

    std::expected<void, std::string> place_hardlink(std::vector<std::string> const& parts, std::string const& target)
    {
        auto target_parts = split_inside(target);
        if (!target_parts || target_parts->empty())
            return std::unexpected(fmt::format("refused hard link leading outside the destination: {}", target));
        auto source_dir = VELMORA_TRY(open_dir(*target_parts, target_parts->size() - 1, false));
        auto parent = VELMORA_TRY(open_dir(parts, parts.size() - 1, true));
        auto const& name = parts.back();
        if (auto removed = remove_existing(parent.get(), name, name); !removed)
            return removed;
        // Flags 0: a link to a symbolic link links the link itself, never what it points at.
        if (::linkat(source_dir.get(), target_parts->back().c_str(), parent.get(), name.c_str(), 0) != 0)
            return std::unexpected(fmt::format("{}: {}", target, errno_text(errno)));
        return {};
    }

    int m_root;
    ExpandedBudget m_budget;
    ExtractLimits m_limits;
    std::uint32_t m_entries = 0;
    std::vector<DeferredDir> m_dirs;
    Fd m_parent;
    std::vector<std::string> m_parent_parts;
    bool m_placed_links = false;
};

// The expanded size an extraction into `root` may reach: the configured limit, or less when
// less space is free there.
ExpandedBudget expanded_budget(int root, ExtractLimits const& limits)
{
    struct statvfs info {};
    if (::fstatvfs(root, &info) == 0) {
        auto const free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
        if (free < limits.max_expanded_bytes)
            return { free, fmt::format("package expands past the {} bytes free at the destination", free) };
    }
    return { limits.max_expanded_bytes,
        fmt::format("package expands past the expanded size limit of {} bytes", limits.max_expanded_bytes) };
}

std::string reader_error(struct archive* reader, char const* otherwise)
{
    char const* text = archive_error_string(reader);
    return text ? text : otherwise;
}

// A tar reader over the zstd stream of the archive, read from its start.
class TarStream {
public:
    TarStream(int archive, ZSTD_DStream* stream, int max_window_log)
        : m_reader(archive_read_new())
        , m_source(archive, stream, max_window_log)
    {
    }

    std::expected<void, std::string> open()
    {
        if (!m_reader)
            return std::unexpected("out of memory");
        archive_read_support_format_tar(m_reader.get());
        archive_read_support_format_gnutar(m_reader.get());
        m_source.start();
        if (archive_read_open(m_reader.get(), &m_source, nullptr, zstd_read, nullptr) != ARCHIVE_OK)
            return std::unexpected(reader_error(m_reader.get(), "bad archive"));
        return {};
    }

    // The next entry's header; none at the end.
    std::expected<struct archive_entry*, std::string> next()
    {
        struct archive_entry* entry = nullptr;
        auto const status = archive_read_next_header(m_reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            return nullptr;
        if (status < ARCHIVE_WARN)
            return std::unexpected(reader_error(m_reader.get(), "bad header"));
        return entry;
    }

    struct archive* reader() const { return m_reader.get(); }

private:
    // NB: the reader goes before the source it reads from.
    std::unique_ptr<struct archive, ArchiveDeleter> m_reader;
    ZstdSource m_source;
};

// The charges every header makes, placed or not: its entry counted against the entry limit, its
// block and a regular file's declared size against the expanded budget. Placing charges what it
// writes on top, but these alone decide which limit a package is refused for.
class HeaderCheck {
public:
    HeaderCheck(int root, ExtractLimits const& limits)
        : m_budget(expanded_budget(root, limits))
        , m_max_entries(limits.max_entries)
    {
    }

    std::expected<void, std::string> admit(struct archive_entry* entry)
    {
        if (++m_entries > m_max_entries)
            return std::unexpected(fmt::format("package has more entries than the entry limit of {}", m_max_entries));
        auto const size = archive_entry_filetype(entry) == AE_IFREG ? archive_entry_size(entry) : 0;
        return m_budget.take(EXTRACT_ENTRY_BYTES + static_cast<std::uint64_t>(std::max<la_int64_t>(size, 0)));
    }

    // The headers after a refused entry, data skipped: a limit the package passes further on
    // is what it is refused for, whichever entry placing stopped at. Skipping an entry's data
    // still decodes it, but no further than the sizes the budget admitted.
    std::expected<void, std::string> admit_rest(TarStream& tar)
    {
        while (true) {
            if (archive_read_data_skip(tar.reader()) != ARCHIVE_OK)
                return std::unexpected(reader_error(tar.reader(), "bad entry"));
            auto entry = VELMORA_TRY(tar.next());
            if (!entry)
                return {};
            if (auto admitted = admit(entry); !admitted)
                return admitted;
        }
    }

private:
    ExpandedBudget m_budget;
    std::uint32_t m_max_entries;
    std::uint32_t m_entries = 0;
};

// One pass over the archive: each header is checked against the limits as it comes and its
// entry placed at once, so the package is decoded a single time. A refusal anywhere leaves a
// partial tree, which the caller removes whole.
std::expected<void, std::string> unpack(int archive, ZSTD_DStream* stream, fs::path const& destination,
    ExtractLimits const& limits)
{
    Fd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root)
        return std::unexpected(errno_text(errno));
    TarStream tar(archive, stream, limits.max_window_log);
    if (auto opened = tar.open(); !opened)
        return opened;
    HeaderCheck headers(root.get(), limits);
    Placer placer(root.get(), expanded_budget(root.get(), limits), limits);
    while (true) {
        auto entry = VELMORA_TRY(tar.next());
        if (!entry)
            break;
        if (auto admitted = headers.admit(entry); !admitted)
            return admitted;
        if (auto placed = placer.place(tar.reader(), entry); !placed) {
            if (auto rest = headers.admit_rest(tar); !rest)
                return rest;
            return placed;
        }
    }
    return placer.finish();
}

}

std::expected<void, NyAppError> extract_tar_zst(fs::path const& archive, fs::path const& destination,
    ExtractLimits const& limits)
{
    auto const shown = archive.string();
    Fd file(::open(archive.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0)
        return std::unexpected(NyAppError::io(fmt::format("Failed to read archive {}: {}", shown,
            std::error_code(errno ? errno : ENOENT, std::generic_category()).message())));
    auto const size = static_cast<std::uint64_t>(info.st_size);
    unsigned char magic[4] = {};
    if (size >= 4 && ::pread(file.get(), magic, sizeof magic, 0) != static_cast<ssize_t>(sizeof magic))
        return std::unexpected(NyAppError::io(fmt::format("Failed to read archive {}: {}", shown,
            std::error_code(errno ? errno : EIO, std::generic_category()).message())));
    if (size < 4)
        return std::unexpected(NyAppError::io(
            fmt::format("Failed to extract archive {}: empty or truncated ({} bytes)", shown, size)));
    if (magic[0] != 0x28 || magic[1] != 0xB5 || magic[2] != 0x2F || magic[3] != 0xFD)
        return std::unexpected(NyAppError::io(fmt::format(
            "Failed to extract archive {}: not zstd (magic {:02x}{:02x}{:02x}{:02x}, {} bytes)", shown, magic[0],
            magic[1], magic[2], magic[3], size)));

    std::unique_ptr<ZSTD_DStream, DStreamDeleter> stream(ZSTD_createDStream());
    if (!stream)
        return std::unexpected(
            NyAppError::io(fmt::format("Failed to create zstd decoder for {}: {}", shown, "out of memory")));
    if (auto const set = ZSTD_DCtx_setParameter(stream.get(), ZSTD_d_windowLogMax, limits.max_window_log); ZSTD_isError(set))
        return std::unexpected(NyAppError::io(
            fmt::format("Failed to configure zstd decoder for {}: {}", shown, ZSTD_getErrorName(set))));

    if (auto cleaned = remove_package_tree(destination); !cleaned)
        return std::unexpected(NyAppError::io(
            fmt::format("Failed to clean destination {}: {}", destination.string(), cleaned.error().text())));
    std::error_code error;
    fs::create_directories(destination, error);
    if (error)
        return std::unexpected(NyAppError::from(error));

    if (auto unpacked = unpack(file.get(), stream.get(), destination, limits); !unpacked) {
        // Never leave half a package behind: a refused or damaged archive installs nothing.
        (void)remove_package_tree(destination);
        return std::unexpected(
            NyAppError::io(fmt::format("Failed to extract archive {}: {}", shown, unpacked.error())));
    }
    return {};
}

namespace {

// Removes every entry of the open directory `dir` that is not a directory and gives back the
// names of those that are.
std::expected<std::vector<std::string>, int> clear_files(int dir)
{
    int const listed = ::dup(dir);
    DIR* listing = listed < 0 ? nullptr : ::fdopendir(listed);
    if (!listing) {
        auto const error = errno;
        if (listed >= 0)
            ::close(listed);
        return std::unexpected(error);
    }
    std::vector<std::string> subdirs;
    int error = 0;
    while (auto const* entry = ::readdir(listing)) {
        std::string const name = entry->d_name;
        struct stat info {};
        if (name == "." || name == ".." || ::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(info.st_mode))
            subdirs.push_back(name);
        else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT)
            error = errno;
    }
    ::closedir(listing);
    if (error != 0)
        return std::unexpected(error);
    return subdirs;
}

// A directory being emptied: its name in its parent, the parent's identity for the way back
// up, and its subdirectories still to remove.
struct Level {
    std::string name;
    dev_t parent_device = 0;
    ino_t parent_inode = 0;
    std::vector<std::string> subdirs;
};

// Empties the open directory `top`, depth first. Only the directory being emptied is held
// open: the walk goes down by name and back up through "..", checked against the parent it
// came from, and each directory's pending subdirectories are kept as names.
std::expected<void, int> empty_tree(Fd top)
{
    auto first = VELMORA_TRY(clear_files(top.get()));
    std::vector<Level> levels;
    levels.push_back({ {}, 0, 0, std::move(first) });
    Fd current = std::move(top);
    while (true) {
        auto& level = levels.back();
        if (level.subdirs.empty()) {
            if (levels.size() == 1)
                return {};
            Fd parent(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            struct stat info {};
            if (!parent || ::fstat(parent.get(), &info) != 0)
                return std::unexpected(errno);
            if (info.st_dev != level.parent_device || info.st_ino != level.parent_inode)
                return std::unexpected(ESTALE); // the directory was moved away meanwhile
            if (::unlinkat(parent.get(), level.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
                return std::unexpected(errno);
            levels.pop_back();
            current = std::move(parent);
            continue;
        }
        std::string name = std::move(level.subdirs.back());
        level.subdirs.pop_back();
        struct stat info {};
        if (::fstatat(current.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(info.st_mode)) {
            if (::unlinkat(current.get(), name.c_str(), 0) != 0 && errno != ENOENT)
                return std::unexpected(errno);
            continue;
        }
        // A package may hold directories its owner cannot enter or write.
        if ((info.st_mode & S_IRWXU) != S_IRWXU)
            (void)::fchmodat(current.get(), name.c_str(), (info.st_mode & 07777) | S_IRWXU, 0);
        struct stat here {};
        if (::fstat(current.get(), &here) != 0)
            return std::unexpected(errno);
        Fd child(::openat(current.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child)
            return std::unexpected(errno);
        auto subdirs = VELMORA_TRY(clear_files(child.get()));
        levels.push_back({ std::move(name), here.st_dev, here.st_ino, std::move(subdirs) });
        current = std::move(child);
    }
}

}

std::expected<void, NyAppError> remove_package_tree(fs::path const& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT)
            return {};
        return std::unexpected(NyAppError::io(errno_text(errno)));
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            return std::unexpected(NyAppError::io(errno_text(errno)));
        return {};
    }
    if ((info.st_mode & S_IRWXU) != S_IRWXU)
        (void)::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir)
        return std::unexpected(NyAppError::io(errno_text(errno)));
    if (auto emptied = empty_tree(std::move(dir)); !emptied)
        return std::unexpected(NyAppError::io(errno_text(emptied.error())));
    if (::rmdir(path.c_str()) != 0 && errno != ENOENT)
        return std::unexpected(NyAppError::io(errno_text(errno)));
    return {};
}

std::expected<std::string, NyAppError> sha256_hex(fs::path const& file)
{
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(NyAppError::from(std::error_code(errno, std::generic_category())));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(NyAppError::io("SHA-256 is unavailable"));
    std::vector<unsigned char> buffer(256 * 1024);
    while (true) {
        auto const got = ::read(fd.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(NyAppError::from(std::error_code(errno, std::generic_category())));
        }
        if (got == 0)
            break;
        EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(got));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    std::string hex;
    hex.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::expected<void, NyAppError> verify_sha256(fs::path const& file, std::string_view expected)
{
    auto actual = VELMORA_TRY(sha256_hex(file));
    // The digest is lower-case hex; the expected text may be in either case.
    if (base::to_ascii_lower(expected) != actual)
        return std::unexpected(
            NyAppError::io(fmt::format("checksum mismatch: expected {}, got {}", expected, actual)));
    return {};
}

}
