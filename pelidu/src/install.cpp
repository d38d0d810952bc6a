#include "text.h"

#include <velmora/base/try.h>

#include <pelidu/install.h>
#include <pelidu/sync.h>

#include <fmt/format.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelidu::install {

using error::Error;
using error::ErrorKind;

std::expected<void, Error> expect_success(std::string_view output, ErrorKind kind, std::string_view context)
{
    if (output.find("Success") != std::string_view::npos)
        return {};
    return std::unexpected(Error(kind, fmt::format("{} failed: {}", context, detail::trim(output))));
}

std::string remote_package_path()
{
    std::uint16_t random = 0;
    if (getrandom(&random, sizeof random, 0) != sizeof random)
        random = 0;
    return fmt::format("/data/local/tmp/pelidu_pkg_{}_{:04x}.apk", sync::to_decimal(sync::now_millis()), random);
}

namespace {
class FileReader final : public net::ByteReader {
public:
    explicit FileReader(int fd)
        : m_fd(fd)
    {
    }
    ~FileReader() override { ::close(m_fd); }
    std::expected<std::size_t, Error> read_some(std::span<std::uint8_t> buffer) override
    {
        for (;;) {
            ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            if (n >= 0)
                return std::size_t(n);
            if (errno != EINTR)
                return std::unexpected(Error::from_errno(errno));
        }
    }
    int fd() const { return m_fd; }

private:
    int m_fd;
};
}

std::expected<void, Error> InstallRequest::run() const
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::unexpected(Error(ErrorKind::InvalidArg,
            fmt::format("cannot open {}: {}", path.string(), error::IoError::from_errno(errno).text)));
    FileReader file(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0)
        return std::unexpected(Error::from_errno(errno));
    std::uint64_t total = std::uint64_t(st.st_size);

    auto const stopped = [&] { return cancelled && cancelled(); };
    auto const cancel_error = [] { return std::unexpected(Error(ErrorKind::Cancelled, "the install was cancelled")); };
    // Nothing is on the device until the push begins: a cancel before it leaves nothing to remove.
    if (stopped())
        return cancel_error();
    auto channel = VELMORA_TRY(device.sync());
    if (stopped())
        return cancel_error();
    sync::RemoteFile remote(device, remote_package_path());
    device::Progress report;
    if (progress && *progress) {
        report = *progress;
        report(0, total);
    }
    if (auto r = channel.push(file, remote.path(), sync::MODE_PACKAGE, report, total, cancelled); !r) {
        if (r.error().kind() == ErrorKind::Cancelled)
            return cancel_error();
        return r;
    }
    std::move(channel).quit();
    // A cancel that came with the device's answer to the push ends the install before the
    // package manager is asked; the pushed file goes with the handle.
    if (stopped())
        return cancel_error();

    // The package manager takes as long as the package needs; only its answer is bounded, and a
    // cancel ends the wait for it.
    auto command = device.shell("pm").arg("install").arg("-r").arg(remote.path());
    auto output = cancelled ? std::move(command).run_unless(cancelled) : std::move(command).run_until(std::nullopt);
    if (!output && output.error().kind() == ErrorKind::Cancelled)
        return cancel_error();
    if (output && expect_success(*output, ErrorKind::InstallFailed, "pm install") && installed)
        installed();
    remote.remove();
    VELMORA_TRY_VOID(output);
    return expect_success(*output, ErrorKind::InstallFailed, "pm install");
}

}
