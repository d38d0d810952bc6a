#pragma once

// The client's end of one stream to a device service.

#include <pelidu/error.h>
#include <pelidu/net.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace pelidu::connection {
class AdbConnection;
}

namespace pelidu::stream {

// The client's end of one stream to a device service. One user at a time; dropping it closes it.
class AdbStream {
public:
    AdbStream(AdbStream&&) noexcept;
    AdbStream& operator=(AdbStream&&) noexcept;
    ~AdbStream();

    // Bytes copied into the buffer; 0 at the end of the stream, when the device closed it. A
    // connection that broke or was shut down first fails the read with its cause.
    std::expected<std::size_t, error::Error> read(std::span<std::uint8_t> buffer);
    // As read, failing with kind Timeout when nothing arrived before the deadline.
    std::expected<std::size_t, error::Error> read_until(std::span<std::uint8_t> buffer,
        std::optional<net::Clock::time_point> deadline);
    // As read_until, also asking `cancelled` at least every 100 ms (kind Cancelled once true).
    std::expected<std::size_t, error::Error> read_unless(std::span<std::uint8_t> buffer,
        std::optional<net::Clock::time_point> deadline, std::function<bool()> const& cancelled);
    // Everything up to the end of the stream, at most `limit` bytes: past it the read stops with
    // kind Protocol "answer too large". `cancelled`, when given, is asked at least every 100 ms
    // and ends the read with kind Cancelled.
    std::expected<std::vector<std::uint8_t>, error::Error> read_all(
        std::optional<net::Clock::time_point> deadline, std::size_t limit, std::function<bool()> const& cancelled = {});
    // One WRTE in flight at a time, each acknowledged before the next; with a stall time, a
    // device that acknowledges nothing for that long fails the write with kind Timeout.
    // `cancelled`, when given, is asked at least every 100 ms while an acknowledgement is
    // awaited and ends the write with kind Cancelled.
    std::expected<void, error::Error> write_all(std::span<std::uint8_t const> bytes,
        std::optional<net::Duration> stall = std::nullopt, std::function<bool()> const& cancelled = {});
    void close();
    error::Error closed_error() const;

    std::uint32_t local_id() const;
    std::uint32_t remote_id() const;
    std::size_t max_payload() const;

    struct Impl;

private:
    friend class connection::AdbConnection;
    explicit AdbStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}
