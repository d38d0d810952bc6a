#include <velmora/base/atomic_file.h>

#include <cerrno>
#include <fcntl.h>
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

std::expected<void, std::error_code> write_file_atomically(
    fs::path const& target, std::string_view bytes, AtomicWriteOptions const& options)
{
    fs::path const temp = options.temp_path.empty() ? fs::path(target.string() + ".tmp") : options.temp_path;
    auto const notify = [&](AtomicWriteStep step) {
        if (options.after_step)
            options.after_step(step);
    };
    auto const fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
        ::unlink(temp.c_str());
        return std::unexpected(ec);
    };

    {
        Fd file { ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(options.mode)) };
        if (file.fd < 0)
            return std::unexpected(last_error());
        // O_CREAT honours the umask and leaves an existing file's mode alone; set it exactly.
        if (::fchmod(file.fd, static_cast<mode_t>(options.mode)) != 0)
            return fail(last_error());
        if (auto written = write_all(file.fd, bytes); !written)
            return fail(written.error());
        notify(AtomicWriteStep::TempWritten);
        if (::fsync(file.fd) != 0)
            return fail(last_error());
        notify(AtomicWriteStep::TempSynced);
    }
    if (::rename(temp.c_str(), target.c_str()) != 0)
        return fail(last_error());
    notify(AtomicWriteStep::Renamed);
    sync_directory(target.parent_path());
    notify(AtomicWriteStep::DirectorySynced);
    return {};
}

std::expected<std::string, std::error_code> read_file(fs::path const& path)
{
    Fd file { ::open(path.c_str(), O_RDONLY | O_CLOEXEC) };
    if (file.fd < 0)
        return std::unexpected(last_error());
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
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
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

}
