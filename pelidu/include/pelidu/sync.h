#pragma once

// The debug bridge's file sync protocol: pushing and pulling files.

#include <pelidu/device.h>
#include <pelidu/error.h>
#include <pelidu/net.h>
#include <pelidu/stream.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace pelidu::sync {

inline constexpr std::uint32_t MODE_PACKAGE = 33188;
inline constexpr std::uint32_t MODE_PLAIN = 420;

// The DATA record size for a stream's max payload: max payload - 8, kept within 512..65536.
std::size_t data_chunk_size(std::size_t max_payload);
// Milliseconds since 1970 on the wall clock; 0 before it.
unsigned __int128 now_millis();
std::string to_decimal(unsigned __int128 value);

// The most one DATA record carries, as the device's sync service sends them; a FAIL record's
// message is bounded the same.
inline constexpr std::size_t MAX_SYNC_RECORD = 65536;

// A file-sync channel on one "sync:" stream. With a stall time, every wait for the device (an
// acknowledgement, a reply, the next record) fails with kind Timeout after that long.
class AdbSync {
public:
    explicit AdbSync(stream::AdbStream stream, std::optional<net::Duration> stall = std::nullopt)
        : m_stream(std::move(stream))
        , m_stall(stall)
    {
    }
    std::expected<void, error::Error> read_exact(std::span<std::uint8_t> buffer);
    // SEND, DATA records from the reader, DONE with time 0, then the device's OKAY; `cancelled`,
    // when given, is asked before each record and while the device's acknowledgements and its
    // answer are awaited, and ends the push with kind Cancelled.
    std::expected<void, error::Error> push(net::ByteReader& reader, std::string_view remote, std::uint32_t mode,
        device::Progress const& progress = {}, std::uint64_t total = 0, std::function<bool()> const& cancelled = {});
    std::expected<void, error::Error> push_bytes(std::span<std::uint8_t const> bytes, std::string_view remote, std::uint32_t mode);
    // The file, at most `limit` bytes (kind Protocol "file too large" past it).
    std::expected<std::vector<std::uint8_t>, error::Error> pull(std::string_view remote, std::size_t limit);
    // QUIT and close; never fails.
    void quit() &&;

private:
    std::expected<void, error::Error> send_record(char const word[4], std::uint32_t number, std::span<std::uint8_t const> data = {});
    stream::AdbStream m_stream;
    std::optional<net::Duration> m_stall;
    // The running push's cancel, asked by every wait on the device.
    std::function<bool()> m_cancelled;
};

// A temporary file on a device: removed by remove(), or in the background when dropped armed.
class RemoteFile {
public:
    RemoteFile(device::Device device, std::string path);
    RemoteFile(RemoteFile&&) noexcept;
    RemoteFile& operator=(RemoteFile&&) = delete;
    ~RemoteFile();
    void remove();
    std::string const& path() const { return m_path; }

private:
    std::optional<device::Device> m_device;
    std::string m_path;
    bool m_armed = true;
};

// Removes a remote file with "rm -f", limited to 10 seconds; the outcome is ignored.
void remove_remote(device::Device const& device, std::string const& path);

}
