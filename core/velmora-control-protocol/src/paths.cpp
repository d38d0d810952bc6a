#include <velmora/control_protocol/paths.h>

#include <velmora/base/strings.h>

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::control_protocol {

namespace {

// The content of the endpoint file, when it is a regular file of at most MAX_ENDPOINT_FILE
// bytes. Opened without waiting, so that a FIFO in its place cannot hold the client, and read
// no further than the bound, so that a device or a huge file cannot fill its memory.
std::optional<std::string> read_endpoint_file(std::filesystem::path const& path)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<std::string> content;
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0
        && static_cast<std::size_t>(info.st_size) <= MAX_ENDPOINT_FILE) {
        std::string bytes(MAX_ENDPOINT_FILE + 1, '\0');
        std::size_t got = 0;
        while (got < bytes.size()) {
            auto const n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                if (n == 0)
                    bytes.resize(got);
                break;
            }
            got += static_cast<std::size_t>(n);
        }
        // A file that grew past the bound while it was read is no endpoint file either.
        if (bytes.size() == got && got <= MAX_ENDPOINT_FILE)
            content = std::move(bytes);
    }
    ::close(fd);
    return content;
}

}

std::filesystem::path directory(std::filesystem::path const& base) { return base / "velmora" / "control"; }

std::string endpoint(std::filesystem::path const& dir) { return (dir / "control.sock").string(); }

std::filesystem::path endpoint_file(std::filesystem::path const& dir) { return dir / "endpoint"; }

std::string resolve_endpoint(std::filesystem::path const& dir)
{
    if (auto const content = read_endpoint_file(endpoint_file(dir))) {
        auto trimmed = base::trim(*content);
        if (!trimmed.empty())
            return std::string(trimmed);
    }
    return endpoint(dir);
}

}
