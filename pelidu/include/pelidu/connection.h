#pragma once

// A connection to a device: its handshake, the user's authorisation and its streams.

#include <pelidu/crypto.h>
#include <pelidu/error.h>
#include <pelidu/net.h>
#include <pelidu/packet.h>
#include <pelidu/stream.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace pelidu::connection {

class AdbConnection;

// The public key has been sent; the device shows its dialog.
class AwaitingUser {
public:
    AwaitingUser(net::TcpStream stream, net::Duration reply_timeout);
    // The started connection once the user accepted within `timeout`. `cancelled`, when given,
    // is asked at least every 100 ms and ends the wait with kind Cancelled, closing the
    // connection, so that an answer that comes later trusts nothing on this side.
    std::expected<std::shared_ptr<AdbConnection>, error::Error> wait(
        net::Duration timeout, std::function<bool()> const& cancelled = {}) &&;

private:
    net::TcpStream m_stream;
    net::Duration m_reply_timeout;
};

// The device did not accept the signature of its token.
class PendingAuth {
public:
    PendingAuth(net::TcpStream stream, net::Duration connect_timeout, net::Duration reply_timeout);
    std::expected<AwaitingUser, error::Error> offer_key(crypto::KeyPair const& key) &&;

private:
    net::TcpStream m_stream;
    net::Duration m_connect_timeout;
    net::Duration m_reply_timeout;
};

using Hello = std::variant<std::shared_ptr<AdbConnection>, PendingAuth>;

// Connects and runs the CNXN/AUTH handshake, signing the device's token at most once.
std::expected<Hello, error::Error> hello(net::SocketAddr const& addr, crypto::KeyPair const& key,
    net::Duration connect_timeout, net::Duration reply_timeout);

// One authenticated TCP connection to a device's daemon: a writer thread draining the packet
// queue, a reader thread routing OKAY/WRTE/CLSE to the streams. Dropping it stops both.
class AdbConnection : public std::enable_shared_from_this<AdbConnection> {
public:
    static std::shared_ptr<AdbConnection> start(net::TcpStream stream, packet::AdbPacket const& cnxn, net::Duration reply_timeout);
    ~AdbConnection();
    AdbConnection(AdbConnection const&) = delete;
    AdbConnection& operator=(AdbConnection const&) = delete;

    std::expected<stream::AdbStream, error::Error> open_within(std::string_view service, net::Duration timeout);
    std::expected<stream::AdbStream, error::Error> open_stream(std::string_view service);
    // Whether the device still answers: recent traffic, or a "sync:" stream opening in time.
    bool answers(net::Duration limit);
    // Marks the connection dead, stops its threads and refuses the streams still opening.
    void shutdown();

    bool alive() const;
    std::string const& banner() const;
    std::size_t max_payload() const;
    std::uint32_t version() const;
    net::Clock::time_point last_packet_time() const;
    // Whether any stream is open, or none when the stream table is busy at this instant.
    std::optional<bool> has_streams_now() const;

    struct State;

private:
    AdbConnection() = default;
    std::shared_ptr<State> m_state;
};

}
