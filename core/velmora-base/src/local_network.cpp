/*
 * Finds the first three bytes of the machine's own IPv4 address by asking the kernel which local
 * address it would use to reach each target in turn. A UDP socket is connected and its own address
 * read back with getsockname; connecting such a socket sends no packet. The first usable address
 * wins, and a failure moves on to the next target. If none yields one, the result is empty.
 */
#include <velmora/base/net/local_network.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velmora::base {

std::optional<std::array<std::uint8_t, 3>> local_ipv4_prefix(std::initializer_list<char const*> targets)
{
    for (char const* target : targets) {
        int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        sockaddr_in any {};
        any.sin_family = AF_INET;
        sockaddr_in to {};
        to.sin_family = AF_INET;
        to.sin_port = htons(80);
        inet_pton(AF_INET, target, &to.sin_addr);
        std::optional<std::array<std::uint8_t, 3>> found;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) == 0
            && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
            sockaddr_in local {};
            socklen_t len = sizeof local;
            if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_family == AF_INET) {
                auto const* b = reinterpret_cast<std::uint8_t const*>(&local.sin_addr);
                // Local bytes 10, 0, 5, 20 yield 10, 0, 5. All zeros means no address was chosen,
                // and a first byte of 127 is loopback.
                if (!(b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) && b[0] != 127)
                    found = std::array<std::uint8_t, 3> { b[0], b[1], b[2] };
            }
        }
        ::close(fd);
        if (found)
            return found;
    }
    return std::nullopt;
}

}
