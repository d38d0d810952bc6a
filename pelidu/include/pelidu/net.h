#pragma once

// The network under the debug bridge client: socket addresses, byte readers and writers, and TCP
// streams.

#include <pelidu/error.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

struct sockaddr;
struct sockaddr_storage;

namespace pelidu::net {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::nanoseconds;

// Durations as messages print them: 5s, 1.5s, 500ms, 1.2s.
std::string compact_duration(Duration d);

using Ipv4 = std::array<std::uint8_t, 4>;

// An IPv4 or IPv6 socket address; two are equal only when every part is.
struct SocketAddr {
    bool v6 = false;
    std::array<std::uint8_t, 16> ip {}; // the first four bytes for IPv4
    std::uint16_t port = 0;
    std::uint32_t flowinfo = 0;
    std::uint32_t scope_id = 0;

    static SocketAddr v4(Ipv4 ip, std::uint16_t port);
    // "a.b.c.d:port" or "[v6]:port"; none for anything else.
    static std::optional<SocketAddr> parse(std::string_view text);
    Ipv4 ipv4() const { return { ip[0], ip[1], ip[2], ip[3] }; }
    std::string to_string() const;
    std::string ip_string() const;

    friend bool operator==(SocketAddr const&, SocketAddr const&) = default;
    // IPv4 before IPv6, addresses by their bytes, then the port.
    friend bool operator<(SocketAddr const& a, SocketAddr const& b);
};

struct SocketAddrHash {
    std::size_t operator()(SocketAddr const& a) const noexcept;
};

std::string ipv4_string(Ipv4 ip);

// A source of bytes: a count of 0 is the end of the stream.
class ByteReader {
public:
    virtual ~ByteReader() = default;
    virtual std::expected<std::size_t, error::Error> read_some(std::span<std::uint8_t> buffer) = 0;
};

class ByteWriter {
public:
    virtual ~ByteWriter() = default;
    virtual std::expected<void, error::Error> write_all(std::span<std::uint8_t const> bytes) = 0;
};

// Reads exactly buffer.size() bytes; a stream that ends first is "early eof" (Disconnected).
std::expected<void, error::Error> read_exact(ByteReader& reader, std::span<std::uint8_t> buffer);

// A connected TCP socket. Reads wait until the read deadline, when one is set, and then fail
// with kind Timeout; deadline_passed() tells such a failure apart from the system's own.
class TcpStream final : public ByteReader, public ByteWriter {
public:
    TcpStream() = default;
    explicit TcpStream(int fd);
    TcpStream(TcpStream&& other) noexcept;
    TcpStream& operator=(TcpStream&& other) noexcept;
    ~TcpStream() override;

    // Connects within `timeout`. The error names the address; a connect limit that passes gives
    // kind Timeout with the caller's message, so the connect result reports the two apart.
    struct ConnectFailure {
        bool timed_out = false; // the limit passed
        error::IoError io;      // the system's error otherwise
    };
    static std::expected<TcpStream, ConnectFailure> connect(SocketAddr const& addr, Duration timeout);

    std::expected<std::size_t, error::Error> read_some(std::span<std::uint8_t> buffer) override;
    std::expected<void, error::Error> write_all(std::span<std::uint8_t const> bytes) override;

    void set_read_deadline(std::optional<Clock::time_point> deadline) { m_read_deadline = deadline; }
    void set_write_deadline(std::optional<Clock::time_point> deadline) { m_write_deadline = deadline; }
    bool deadline_passed() const { return m_deadline_passed; }

    // No-delay on, keep-alive after 15 s idle with probes every 5 s; failures are ignored.
    void keepalive();
    void set_nodelay();
    // Ends the sending direction, or both, waking a thread blocked on the socket.
    void shutdown_write();
    void shutdown_both();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::optional<Clock::time_point> m_read_deadline;
    std::optional<Clock::time_point> m_write_deadline;
    bool m_deadline_passed = false;
};

// A byte source over memory, for tests, fuzzing and pushing bytes.
class MemoryReader final : public ByteReader {
public:
    explicit MemoryReader(std::span<std::uint8_t const> bytes)
        : m_bytes(bytes)
    {
    }
    std::expected<std::size_t, error::Error> read_some(std::span<std::uint8_t> buffer) override;

private:
    std::span<std::uint8_t const> m_bytes;
    std::size_t m_pos = 0;
};

// Fills a sockaddr for the address; returns its length.
unsigned to_sockaddr(SocketAddr const& addr, sockaddr_storage& out);
SocketAddr from_sockaddr(sockaddr const* sa);

}
