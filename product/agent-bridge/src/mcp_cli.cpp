/*
 * Carries MCP traffic between a pair of descriptors and a Unix socket. relay_cli takes the socket
 * path, token and channel from the environment and hands standard input and output to run_relay,
 * which connects, sends the token and channel as two lines, then copies bytes both ways in one
 * thread. The copying stops as soon as either side ends or fails. The exit status is 0 for an
 * ended stream, 1 for a failure and 2 when the variables are not set.
 */
#include <brevon/agent_bridge/mcp.h>

#include <velmora/base/text/strings.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace brevon::agent_bridge::mcp {

namespace {

constexpr std::size_t COPY_CHUNK = 65'536;

// Loops because a single call may take part of the data. On false, errno still describes the
// failed call, and some bytes may already have gone out.
bool write_all(int fd, char const* data, std::size_t size, bool socket)
{
    while (size > 0) {
        // Sockets go through send for MSG_NOSIGNAL: a peer that hung up then gives EPIPE instead
        // of a SIGPIPE that could end the process.
        auto const wrote = socket ? ::send(fd, data, size, MSG_NOSIGNAL) : ::write(fd, data, size);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        data += wrote;
        size -= static_cast<std::size_t>(wrote);
    }
    return true;
}

int fail(std::string_view what)
{
    auto const line = fmt::format("agent-mcp: {}\n", what);
    (void)!::write(2, line.data(), line.size());
    return 1;
}

std::optional<std::string> text_var(char const* name)
{
    char const* value = std::getenv(name);
    if (!value || !velmora::base::is_valid_utf8(value))
        return std::nullopt;
    return std::string(value);
}

}

int run_relay(std::string const& socket_path, std::string const& token, std::string const& channel, int in, int out)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // With >= one byte stays free for the terminating null, which the zeroed struct supplies: a
    // 108-byte sun_path takes at most 107 characters.
    if (socket_path.size() >= sizeof address.sun_path)
        return fail(fmt::format("socket path {} is too long", socket_path));
    std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
    int const sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return fail(std::strerror(errno));
    if (::connect(sock, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        // Saved first, because close may overwrite errno.
        int const error = errno;
        ::close(sock);
        return fail(fmt::format("{}: {}", socket_path, std::strerror(error)));
    }
    auto const handshake = token + "\n" + channel + "\n";
    if (!write_all(sock, handshake.data(), handshake.size(), true)) {
        int const error = errno;
        ::close(sock);
        return fail(std::strerror(error));
    }
    std::string buffer(COPY_CHUNK, '\0');
    int status = 0;
    bool done = false;
    unsigned turn = 0;
    while (!done) {
        pollfd fds[2] = { { in, POLLIN, 0 }, { sock, POLLIN, 0 } };
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            status = fail(std::strerror(errno));
            break;
        }
        // Serve the two directions alternately so that neither starves the other.
        ++turn;
        for (int k = 0; k < 2 && !done; ++k) {
            // On turn 1 the order is socket, then input; on turn 2 it is input, then socket.
            int const which = (k + static_cast<int>(turn)) % 2;
            // Any flag counts, not just POLLIN, so that a hang-up or error also reaches the read
            // below and ends the loop there.
            if (!fds[which].revents)
                continue;
            int const from = which == 0 ? in : sock;
            auto const got = which == 0 ? ::read(from, buffer.data(), buffer.size()) : ::recv(from, buffer.data(), buffer.size(), 0);
            if (got < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (got < 0) {
                status = fail(std::strerror(errno));
                done = true;
            } else if (got == 0) {
                // End of input is passed on as a half-close, so the peer reads an end of stream.
                if (which == 0)
                    ::shutdown(sock, SHUT_WR);
                done = true;
            } else if (!write_all(which == 0 ? sock : out, buffer.data(), static_cast<std::size_t>(got), which == 0)) {
                status = fail(std::strerror(errno));
                done = true;
            }
        }
    }
    ::close(sock);
    return status;
}

int relay_cli()
{
    auto const channel = text_var("BREVON_AGENT_MCP_CHANNEL").value_or("");
    char const* path = std::getenv("BREVON_AGENT_MCP");
    auto const token = text_var("BREVON_AGENT_MCP_TOKEN");
    // The channel may be missing and is then sent as an empty line; the path and token are
    // required.
    if (!path || !token) {
        auto const line = fmt::format("agent-mcp: {} / {} are not set; this command is started by the Brevon Agent\n",
            "BREVON_AGENT_MCP", "BREVON_AGENT_MCP_TOKEN");
        (void)!::write(2, line.data(), line.size());
        return 2;
    }
    return run_relay(path, *token, channel, 0, 1);
}

}
