/*
 * Fills a buffer with random bytes from the kernel, through getrandom where possible and from the
 * random device otherwise. Both paths loop until the buffer is full, resume after an interrupted
 * call and report success only for a complete fill. After false the buffer may be partly written,
 * so its contents must not be used. An empty buffer succeeds at once.
 */
#include <velmora/base/ids/random.h>

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <unistd.h>

namespace velmora::base {

namespace {

// The kernel's random device: the same source, for a kernel without the call or a sandbox that
// refuses it.
bool read_device(std::span<unsigned char> out)
{
    int const fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto const got = ::read(fd, out.data() + filled, out.size() - filled);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += static_cast<std::size_t>(got);
    }
    ::close(fd);
    return filled == out.size();
}

}

bool random_bytes(std::span<unsigned char> out)
{
    std::size_t filled = 0;
    while (filled < out.size()) {
        auto const got = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (got > 0) {
            filled += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // Only the unfilled tail goes to the device: with 256 of 300 bytes already filled, it
        // reads the last 44.
        if (got < 0 && (errno == ENOSYS || errno == EPERM))
            return read_device(out.subspan(filled));
        return false;
    }
    return true;
}

}
