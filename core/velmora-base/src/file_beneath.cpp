#include <velmora/base/files/file_beneath.h>

#include <velmora/base/threads/host_executor.h>
#include <velmora/base/try.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <linux/openat2.h>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::base {

namespace fs = std::filesystem;

OwnedFd::OwnedFd(OwnedFd&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) { }

OwnedFd& OwnedFd::operator=(OwnedFd&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

OwnedFd::~OwnedFd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

int OwnedFd::release() { return std::exchange(m_fd, -1); }

namespace {

// The kernel gives up on a path after this many links; the walk does the same.
constexpr int MAX_LINKS = 40;
// `openat2` answers EAGAIN when a rename elsewhere raced its check of `..`: it is retried.
constexpr int RENAME_RETRIES = 8;

std::unexpected<std::error_code> failure(int error) { return std::unexpected(std::error_code(error, std::generic_category())); }

// Whether this kernel has `openat2`; cleared at the first ENOSYS (an old kernel, or a sandbox
// that filters the call out).
std::atomic<bool> g_kernel_resolves { true };

// The file is opened without blocking, so that a pipe put where a file belongs cannot hold the
// reader; once it is known to be a regular file, reads block again as usual.
constexpr int FILE_FLAGS = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

std::expected<OwnedFd, std::error_code> regular_file(OwnedFd file)
{
    struct stat info {};
    if (::fstat(file.get(), &info) != 0)
        return failure(errno);
    if (!S_ISREG(info.st_mode))
        return failure(EINVAL);
    int const flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        return failure(errno);
    return file;
}

std::optional<std::string> read_link(int dir, std::string const& name)
{
    std::string target(256, '\0');
    for (;;) {
        auto const n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
        if (n < 0)
            return std::nullopt;
        if (static_cast<std::size_t>(n) < target.size()) {
            target.resize(static_cast<std::size_t>(n));
            return target;
        }
        target.resize(target.size() * 2);
    }
}

void push_front_components(std::deque<std::string>& pending, std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        auto const slash = path.find('/', start);
        auto const end = slash == std::string_view::npos ? path.size() : slash;
        parts.emplace_back(path.substr(start, end - start));
        start = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::expected<OwnedFd, std::error_code> open_root(fs::path const& root)
{
    OwnedFd dir(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir)
        return failure(errno);
    return dir;
}

// Resolves one component at a time from the root, never letting the kernel follow a link: each
// link is read and its target put in front of what is left, a `..` steps back to the directory
// the walk came from (never above the root), and an absolute target is an escape.
std::expected<OwnedFd, std::error_code> walk_beneath(fs::path const& root, std::string const& relative)
{
    auto root_dir = VELMORA_TRY(open_root(root));
    std::vector<OwnedFd> below; // the directories entered, deepest last
    auto const current = [&] { return below.empty() ? root_dir.get() : below.back().get(); };
    std::deque<std::string> pending;
    push_front_components(pending, relative);
    int links = 0;
    while (!pending.empty()) {
        auto const name = std::move(pending.front());
        pending.pop_front();
        if (name.empty() || name == ".")
            continue;
        if (name == "..") {
            if (below.empty())
                return failure(EXDEV);
            below.pop_back();
            continue;
        }
        bool const last = pending.empty();
        int const flags = last ? FILE_FLAGS | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        OwnedFd next(::openat(current(), name.c_str(), flags));
        if (next) {
            if (last)
                return regular_file(std::move(next));
            below.push_back(std::move(next));
            continue;
        }
        int const error = errno;
        // A link answers ELOOP to O_NOFOLLOW, or ENOTDIR where a directory was asked for.
        if (error != ELOOP && error != ENOTDIR)
            return failure(error);
        auto target = read_link(current(), name);
        if (!target)
            return failure(error);
        if (++links > MAX_LINKS)
            return failure(ELOOP);
        if (target->empty())
            return failure(ENOENT);
        if (target->front() == '/')
            return failure(EXDEV);
        push_front_components(pending, *target);
    }
    // The path named a directory (it ended in "/", "." or "..").
    return failure(EINVAL);
}

// Lets the kernel resolve the whole path beneath the root; nullopt when it cannot.
std::optional<std::expected<OwnedFd, std::error_code>> kernel_beneath(fs::path const& root, std::string const& relative)
{
    if (!g_kernel_resolves.load(std::memory_order_relaxed))
        return std::nullopt;
    auto root_dir = VELMORA_TRY(open_root(root));
    struct open_how how {};
    how.flags = FILE_FLAGS;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < RENAME_RETRIES; ++attempt) {
        auto const fd = ::syscall(SYS_openat2, root_dir.get(), relative.c_str(), &how, sizeof how);
        if (fd >= 0)
            return regular_file(OwnedFd(static_cast<int>(fd)));
        if (errno == ENOSYS) {
            g_kernel_resolves.store(false, std::memory_order_relaxed);
            return std::nullopt;
        }
        if (errno != EAGAIN)
            return failure(errno);
    }
    return failure(EAGAIN);
}

}

std::expected<OwnedFd, std::error_code> open_file_beneath(fs::path const& root, fs::path const& relative,
    BeneathResolver resolver)
{
    auto const text = relative.string();
    if (text.empty())
        return failure(ENOENT);
    if (text.front() == '/')
        return failure(EXDEV);
    if (resolver == BeneathResolver::Best)
        if (auto opened = kernel_beneath(root, text))
            return std::move(*opened);
    return walk_beneath(root, text);
}

std::expected<std::string, std::error_code> read_file_beneath(fs::path const& root, fs::path const& relative,
    BeneathResolver resolver)
{
    auto file = VELMORA_TRY(open_file_beneath(root, relative, resolver));
    std::string content;
    char buffer[16384];
    for (;;) {
        auto const n = ::read(file.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failure(errno);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

bool leaves_root(std::error_code const& error) { return error == std::errc::cross_device_link; }

std::string describe_beneath_error(std::error_code const& error)
{
    if (leaves_root(error))
        return "path leads outside its folder";
    if (error == std::errc::invalid_argument)
        return "not a regular file";
    return error.message();
}

std::expected<OwnedFd, std::error_code> open_regular_file(fs::path const& path)
{
    OwnedFd file(::open(path.c_str(), FILE_FLAGS));
    if (!file)
        return failure(errno);
    return regular_file(std::move(file));
}

std::expected<std::string, std::error_code> read_regular_file(fs::path const& path, std::size_t max_bytes)
{
    OwnedFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd)
        return std::unexpected(std::error_code(errno, std::system_category()));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0)
        return std::unexpected(std::error_code(errno, std::system_category()));
    if (!S_ISREG(info.st_mode))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    if (info.st_size < 0 || static_cast<std::uintmax_t>(info.st_size) > max_bytes)
        return std::unexpected(std::make_error_code(std::errc::file_too_large));
    std::string bytes(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t got = 0;
    while (true) {
        if (got == bytes.size()) {
            if (bytes.size() > max_bytes)
                return std::unexpected(std::make_error_code(std::errc::file_too_large));
            bytes.resize(std::min(max_bytes + 1, bytes.size() * 2));
        }
        auto const n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::unexpected(std::error_code(errno, std::system_category()));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

void read_regular_file_off_thread(fs::path path, std::size_t max_bytes, FileAnswer done)
{
    auto executor = host_executor();
    if (!executor) {
        done(std::unexpected(std::make_error_code(std::errc::operation_canceled)));
        return;
    }
    executor->spawn_blocking([path = std::move(path), max_bytes, done = std::move(done)]() mutable {
        done(read_regular_file(path, max_bytes));
    });
}

}
