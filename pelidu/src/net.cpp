#include <pelidu/net.h>

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace pelidu::net {

std::string compact_duration(Duration d)
{
    using namespace std::chrono;
    auto ns = d.count();
    if (ns % 1'000'000'000 == 0)
        return fmt::format("{}s", ns / 1'000'000'000);
    if (ns >= 1'000'000'000) {
        std::string frac = fmt::format("{:09}", ns % 1'000'000'000);
        while (!frac.empty() && frac.back() == '0')
            frac.pop_back();
        return fmt::format("{}.{}s", ns / 1'000'000'000, frac);
    }
    if (ns % 1'000'000 == 0)
        return fmt::format("{}ms", ns / 1'000'000);
    if (ns % 1'000 == 0)
        return fmt::format("{}µs", ns / 1'000);
    return fmt::format("{}ns", ns);
}

SocketAddr SocketAddr::v4(Ipv4 ip, std::uint16_t port)
{
    SocketAddr a;
    std::copy(ip.begin(), ip.end(), a.ip.begin());
    a.port = port;
    return a;
}

std::optional<SocketAddr> SocketAddr::parse(std::string_view text)
{
    std::string host;
    std::string_view port_text;
    bool v6 = false;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
            return std::nullopt;
        host = std::string(text.substr(1, close - 1));
        port_text = text.substr(close + 2);
        v6 = true;
    } else {
        auto colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return std::nullopt;
        host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
    }
    if (port_text.empty() || port_text.size() > 5)
        return std::nullopt;
    unsigned port = 0;
    for (char c : port_text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + unsigned(c - '0');
    }
    if (port > 65535)
        return std::nullopt;
    SocketAddr a;
    a.v6 = v6;
    a.port = std::uint16_t(port);
    if (inet_pton(v6 ? AF_INET6 : AF_INET, host.c_str(), a.ip.data()) != 1)
        return std::nullopt;
    return a;
}

std::string ipv4_string(Ipv4 ip) { return fmt::format("{}.{}.{}.{}", ip[0], ip[1], ip[2], ip[3]); }

std::string SocketAddr::ip_string() const
{
    if (!v6)
        return ipv4_string(ipv4());
    char buffer[INET6_ADDRSTRLEN];
    inet_ntop(AF_INET6, ip.data(), buffer, sizeof buffer);
    return buffer;
}

std::string SocketAddr::to_string() const
{
    if (!v6)
        return fmt::format("{}:{}", ip_string(), port);
    return fmt::format("[{}]:{}", ip_string(), port);
}

bool operator<(SocketAddr const& a, SocketAddr const& b)
{
    if (a.v6 != b.v6)
        return !a.v6;
    if (a.ip != b.ip)
        return a.ip < b.ip;
    if (a.port != b.port)
        return a.port < b.port;
    if (a.flowinfo != b.flowinfo)
        return a.flowinfo < b.flowinfo;
    return a.scope_id < b.scope_id;
}

std::size_t SocketAddrHash::operator()(SocketAddr const& a) const noexcept
{
    std::size_t h = a.v6 ? 0x9e3779b97f4a7c15ULL : 0;
    for (auto b : a.ip)
        h = h * 131 + b;
    return ((h * 131 + a.port) * 131 + a.flowinfo) * 131 + a.scope_id;
}

unsigned to_sockaddr(SocketAddr const& addr, sockaddr_storage& out)
{
    std::memset(&out, 0, sizeof out);
    if (!addr.v6) {
        auto* in = reinterpret_cast<sockaddr_in*>(&out);
        in->sin_family = AF_INET;
        in->sin_port = htons(addr.port);
        std::memcpy(&in->sin_addr, addr.ip.data(), 4);
        return sizeof(sockaddr_in);
    }
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(addr.port);
    in6->sin6_flowinfo = htonl(addr.flowinfo);
    in6->sin6_scope_id = addr.scope_id;
    std::memcpy(&in6->sin6_addr, addr.ip.data(), 16);
    return sizeof(sockaddr_in6);
}

SocketAddr from_sockaddr(sockaddr const* sa)
{
    SocketAddr a;
    if (sa->sa_family == AF_INET) {
        auto const* in = reinterpret_cast<sockaddr_in const*>(sa);
        std::memcpy(a.ip.data(), &in->sin_addr, 4);
        a.port = ntohs(in->sin_port);
    } else if (sa->sa_family == AF_INET6) {
        auto const* in6 = reinterpret_cast<sockaddr_in6 const*>(sa);
        a.v6 = true;
        std::memcpy(a.ip.data(), &in6->sin6_addr, 16);
        a.port = ntohs(in6->sin6_port);
        a.flowinfo = ntohl(in6->sin6_flowinfo);
        a.scope_id = in6->sin6_scope_id;
    }
    return a;
}

std::expected<void, error::Error> read_exact(ByteReader& reader, std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto n = VELMORA_TRY(reader.read_some(buffer.subspan(done)));
        if (n == 0)
            return std::unexpected(error::Error::early_eof());
        done += n;
    }
    return {};
}

TcpStream::TcpStream(int fd)
    : m_fd(fd)
{
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1))
    , m_read_deadline(other.m_read_deadline)
    , m_write_deadline(other.m_write_deadline)
{
}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(other.m_fd, -1);
        m_read_deadline = other.m_read_deadline;
        m_write_deadline = other.m_write_deadline;
    }
    return *this;
}

TcpStream::~TcpStream()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

namespace {
// Milliseconds poll may wait before the deadline, or -1 for none; 0 once it has passed.
int poll_wait(std::optional<Clock::time_point> deadline)
{
    if (!deadline)
        return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return left <= 0 ? 0 : int(std::min<long long>(left, 1 << 30));
}
}

std::expected<TcpStream, TcpStream::ConnectFailure> TcpStream::connect(SocketAddr const& addr, Duration timeout)
{
    auto deadline = Clock::now() + timeout;
    int fd = ::socket(addr.v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return std::unexpected(ConnectFailure { false, error::IoError::from_errno(errno) });
    TcpStream stream(fd);
    sockaddr_storage ss;
    auto len = to_sockaddr(addr, ss);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        if (errno != EINPROGRESS)
            return std::unexpected(ConnectFailure { false, error::IoError::from_errno(errno) });
        for (;;) {
            pollfd p { fd, POLLOUT, 0 };
            int r = ::poll(&p, 1, poll_wait(deadline));
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0)
                return std::unexpected(ConnectFailure { false, error::IoError::from_errno(errno) });
            if (r == 0)
                return std::unexpected(ConnectFailure { true, error::IoError::from_errno(ETIMEDOUT) });
            break;
        }
        int err = 0;
        socklen_t errlen = sizeof err;
        ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errlen);
        if (err != 0)
            return std::unexpected(ConnectFailure { false, error::IoError::from_errno(err) });
    }
    int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return stream;
}

std::expected<std::size_t, error::Error> TcpStream::read_some(std::span<std::uint8_t> buffer)
{
    if (buffer.empty())
        return 0;
    for (;;) {
        if (m_read_deadline) {
            pollfd p { m_fd, POLLIN, 0 };
            int r = ::poll(&p, 1, poll_wait(m_read_deadline));
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                m_deadline_passed = true;
                return std::unexpected(error::Error::from_errno(ETIMEDOUT));
            }
        }
        ssize_t n = ::recv(m_fd, buffer.data(), buffer.size(), 0);
        if (n >= 0)
            return std::size_t(n);
        if (errno == EINTR)
            continue;
        return std::unexpected(error::Error::from_errno(errno));
    }
}

std::expected<void, error::Error> TcpStream::write_all(std::span<std::uint8_t const> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        if (m_write_deadline) {
            pollfd p { m_fd, POLLOUT, 0 };
            int r = ::poll(&p, 1, poll_wait(m_write_deadline));
            if (r < 0 && errno == EINTR)
                continue;
            if (r == 0) {
                m_deadline_passed = true;
                return std::unexpected(error::Error::from_errno(ETIMEDOUT));
            }
        }
        ssize_t n = ::send(m_fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(error::Error::from_errno(errno));
        }
        done += std::size_t(n);
    }
    return {};
}

void TcpStream::set_nodelay()
{
    int one = 1;
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void TcpStream::keepalive()
{
    set_nodelay();
    int one = 1;
    int idle = 15;
    int interval = 5;
    ::setsockopt(m_fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(m_fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

void TcpStream::shutdown_write()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_WR);
}

void TcpStream::shutdown_both()
{
    if (m_fd >= 0)
        ::shutdown(m_fd, SHUT_RDWR);
}

std::expected<std::size_t, error::Error> MemoryReader::read_some(std::span<std::uint8_t> buffer)
{
    std::size_t n = std::min(buffer.size(), m_bytes.size() - m_pos);
    std::copy_n(m_bytes.begin() + std::ptrdiff_t(m_pos), n, buffer.begin());
    m_pos += n;
    return n;
}

}
