/*
 * Records the path of the running executable as a single line in a file under the user's home
 * directory. publish finds the home directory and the executable, and publish_at does the writing.
 * The line goes to a temporary file in the same directory, which is then renamed over the final
 * name, so a reader sees the old content or the new, not a half-written line.
 */
#include <brevon/product_cli/locator.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace brevon::product_cli::locator {

namespace {

std::string system_error(std::string_view what, std::filesystem::path const& path, int code)
{
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(code));
}

std::expected<void, std::string> write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write may accept only part of the bytes, so the loop drops what was taken and goes on
        // with the rest; a call interrupted by a signal is repeated.
        auto const written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::string(std::strerror(errno)));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

}

std::optional<std::filesystem::path> home_dir(EnvReader const& env)
{
    for (auto const* name : { "HOME", "USERPROFILE" }) {
        // A variable that is set but empty is skipped, so an empty HOME still lets USERPROFILE be
        // tried.
        if (auto value = env(name); value && !value->empty())
            return std::filesystem::path(*value);
    }
    return std::nullopt;
}

std::filesystem::path locator_path(std::filesystem::path const& home) { return home / ".brevon" / "path"; }

std::expected<std::filesystem::path, std::string> publish_at(
    std::filesystem::path const& home, std::string const& executable)
{
    if (!velmora::base::is_valid_utf8(executable))
        return std::unexpected(std::string("brevon executable path is not UTF-8"));
    // The file holds one line ended by a newline, so a break inside the path would split it for a
    // reader.
    if (executable.find_first_of("\r\n") != std::string::npos)
        return std::unexpected(std::string("brevon executable path contains a line break"));

    auto const path = locator_path(home);
    auto const dir = path.parent_path();
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error)
        return std::unexpected(fmt::format("create {}: {}", dir.string(), error.message()));
    // create_directories leaves the mode of an existing directory alone, so chmod sets owner-only
    // access for old and new ones alike.
    if (::chmod(dir.c_str(), 0700) != 0)
        return std::unexpected(system_error("set permissions of", dir, errno));

    int fd = -1;
    std::filesystem::path temporary;
    for (int attempt = 0; attempt < MAX_TEMPORARY_ATTEMPTS && fd < 0; ++attempt) {
        temporary = dir / fmt::format(".path.{}.{}.tmp", ::getpid(), NEXT_TEMPORARY.fetch_add(1));
        // O_EXCL refuses a name that already exists. EEXIST leads to another attempt with the next
        // counter value, while any other error stops at once.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST)
            return std::unexpected(system_error("create", temporary, errno));
    }
    if (fd < 0)
        return std::unexpected(fmt::format("cannot reserve a temporary file for {}", path.string()));

    // Callers build the text before this runs, so close and unlink cannot overwrite the errno
    // being reported.
    auto const fail = [&](std::string text) -> std::expected<std::filesystem::path, std::string> {
        if (fd >= 0)
            ::close(fd);
        ::unlink(temporary.c_str());
        return std::unexpected(std::move(text));
    };
    if (auto written = write_all(fd, executable + "\n"); !written)
        return fail(fmt::format("write {}: {}", temporary.string(), written.error()));
    // Flushed before the rename, so that after a crash the final name does not refer to content
    // that never reached the disk.
    if (::fsync(fd) != 0)
        return fail(system_error("flush", temporary, errno));
    int const closing = ::close(fd);
    // Cleared even when close failed, so that fail does not close the descriptor a second time.
    fd = -1;
    if (closing != 0)
        return fail(system_error("close", temporary, errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return fail(system_error("rename onto", path, errno));
    return path;
}

std::expected<std::filesystem::path, std::string> publish()
{
    auto home = home_dir([](std::string_view name) -> std::optional<std::string> {
        if (char const* value = std::getenv(std::string(name).c_str()))
            return std::string(value);
        return std::nullopt;
    });
    if (!home)
        return std::unexpected(std::string("cannot publish brevon command locator: user home is unavailable"));
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(fmt::format("read the executable path: {}", error.message()));
    return publish_at(*home, executable.string());
}

}
