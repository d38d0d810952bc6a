#pragma once

#include <pelidu/crypto.h>
#include <pelidu/net.h>
#include <pelidu/packet.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>

// A loopback listener whose accepted connection the test drives packet by packet, playing the
// device side exactly as a case needs it.
class ScriptedPeer {
public:
    ScriptedPeer()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~ScriptedPeer() { ::close(m_fd); }

    pelidu::net::SocketAddr addr() const { return pelidu::net::SocketAddr::v4({ 127, 0, 0, 1 }, m_port); }
    std::uint16_t port() const { return m_port; }

    // The next connection, within five seconds.
    std::optional<pelidu::net::TcpStream> accept()
    {
        pollfd p { m_fd, POLLIN, 0 };
        if (::poll(&p, 1, 5000) != 1)
            return std::nullopt;
        int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return std::nullopt;
        pelidu::net::TcpStream s(fd);
        s.set_read_deadline(pelidu::net::Clock::now() + std::chrono::seconds(5));
        return s;
    }

private:
    int m_fd = -1;
    std::uint16_t m_port = 0;
};

inline std::expected<pelidu::packet::AdbPacket, pelidu::error::Error> recv(pelidu::net::TcpStream& s)
{
    s.set_read_deadline(pelidu::net::Clock::now() + std::chrono::seconds(5));
    return pelidu::packet::read_packet(s, false);
}

inline void send(pelidu::net::TcpStream& s, std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1, std::string_view payload = {})
{
    (void)pelidu::packet::write_packet(s, pelidu::packet::AdbPacket::make(command, arg0, arg1, payload));
}

// A key generated once for the whole test program.
std::shared_ptr<pelidu::crypto::KeyPair const> const& test_key();
