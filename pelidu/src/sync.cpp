#include "device_inner.h"
#include "text.h"

#include <pelidu/sync.h>

#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <thread>

namespace pelidu::sync {

using error::Error;
using error::ErrorKind;
using namespace std::chrono_literals;

namespace {
constexpr std::uint32_t word(char const w[4])
{
    return std::uint32_t(std::uint8_t(w[0])) | std::uint32_t(std::uint8_t(w[1])) << 8 | std::uint32_t(std::uint8_t(w[2])) << 16
        | std::uint32_t(std::uint8_t(w[3])) << 24;
}
constexpr std::uint32_t ID_OKAY = word("OKAY");
constexpr std::uint32_t ID_FAIL = word("FAIL");
constexpr std::uint32_t ID_DATA = word("DATA");
constexpr std::uint32_t ID_DONE = word("DONE");

std::uint32_t get32(std::uint8_t const* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
}

std::size_t data_chunk_size(std::size_t max_payload)
{
    std::size_t n = max_payload > 8 ? max_payload - 8 : 0;
    return std::clamp<std::size_t>(n, 512, 65536);
}

unsigned __int128 now_millis()
{
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<unsigned __int128>(ms);
}

std::string to_decimal(unsigned __int128 value)
{
    if (value == 0)
        return "0";
    std::string out;
    while (value) {
        out += char('0' + int(value % 10));
        value /= 10;
    }
    std::reverse(out.begin(), out.end());
    return out;
}

std::expected<void, Error> AdbSync::read_exact(std::span<std::uint8_t> buffer)
{
    std::size_t done = 0;
    while (done < buffer.size()) {
        auto n = m_stream.read_unless(buffer.subspan(done), m_stall ? std::optional(net::Clock::now() + *m_stall) : std::nullopt, m_cancelled);
        if (!n && n.error().kind() == ErrorKind::Timeout && m_stall)
            return std::unexpected(Error(ErrorKind::Timeout, fmt::format("the device sent nothing within {}", net::compact_duration(*m_stall))));
        VELMORA_TRY_VOID(n);
        if (*n == 0)
            return std::unexpected(Error::disconnected());
        done += *n;
    }
    return {};
}

std::expected<void, Error> AdbSync::send_record(char const w[4], std::uint32_t number, std::span<std::uint8_t const> data)
{
    std::vector<std::uint8_t> record(8 + data.size());
    std::copy_n(reinterpret_cast<std::uint8_t const*>(w), 4, record.begin());
    for (int i = 0; i < 4; ++i)
        record[4 + std::size_t(i)] = std::uint8_t(number >> (8 * i));
    std::copy(data.begin(), data.end(), record.begin() + 8);
    return m_stream.write_all(record, m_stall, m_cancelled);
}

std::expected<void, Error> AdbSync::push(net::ByteReader& reader, std::string_view remote, std::uint32_t mode,
    device::Progress const& progress, std::uint64_t total, std::function<bool()> const& cancelled)
{
    m_cancelled = cancelled;
    // The channel outlives the push (its quit follows), and only the push is cancelled.
    struct Forget {
        std::function<bool()>& cancel;
        ~Forget() { cancel = nullptr; }
    } forget { m_cancelled };
    auto header = fmt::format("{},{}", remote, mode);
    if (auto r = send_record("SEND", std::uint32_t(header.size()), std::span(reinterpret_cast<std::uint8_t const*>(header.data()), header.size())); !r)
        return r;
    // The record is built in place: 8 header bytes, then the file piece read straight behind them.
    std::size_t chunk = data_chunk_size(m_stream.max_payload());
    std::vector<std::uint8_t> record(8 + chunk);
    std::copy_n(reinterpret_cast<std::uint8_t const*>("DATA"), 4, record.begin());
    std::uint64_t done = 0;
    for (;;) {
        if (cancelled && cancelled())
            return std::unexpected(Error(ErrorKind::Cancelled, "the install was cancelled"));
        auto n = VELMORA_TRY(reader.read_some(std::span(record).subspan(8)));
        if (n == 0)
            break;
        done += n;
        if (progress)
            progress(done, total);
        for (int i = 0; i < 4; ++i)
            record[4 + std::size_t(i)] = std::uint8_t(std::uint32_t(n) >> (8 * i));
        if (auto r = m_stream.write_all(std::span(record).first(8 + n), m_stall, m_cancelled); !r)
            return r;
    }
    if (auto r = send_record("DONE", 0); !r)
        return r;
    std::uint8_t reply[8];
    if (auto r = read_exact(reply); !r)
        return r;
    auto id = get32(reply);
    if (id == ID_OKAY)
        return {};
    if (id == ID_FAIL) {
        if (get32(reply + 4) > MAX_SYNC_RECORD)
            return std::unexpected(Error(ErrorKind::Protocol, fmt::format("sync FAIL record of {} bytes", get32(reply + 4))));
        std::vector<std::uint8_t> message(get32(reply + 4));
        if (auto r = read_exact(message); !r)
            return r;
        return std::unexpected(Error(ErrorKind::Rejected, fmt::format("Push failed on device: {}", detail::lossy(message))));
    }
    return std::unexpected(Error(ErrorKind::Rejected, fmt::format("Unexpected response to ID_DONE: {:#x}", id)));
}

std::expected<void, Error> AdbSync::push_bytes(std::span<std::uint8_t const> bytes, std::string_view remote, std::uint32_t mode)
{
    net::MemoryReader reader(bytes);
    return push(reader, remote, mode);
}

std::expected<std::vector<std::uint8_t>, Error> AdbSync::pull(std::string_view remote, std::size_t limit)
{
    VELMORA_TRY_VOID(send_record("RECV", std::uint32_t(remote.size()), std::span(reinterpret_cast<std::uint8_t const*>(remote.data()), remote.size())));
    std::vector<std::uint8_t> out;
    for (;;) {
        std::uint8_t head[8];
        VELMORA_TRY_VOID(read_exact(head));
        auto id = get32(head);
        auto len = get32(head + 4);
        // Tested before anything is allocated for the record.
        if ((id == ID_DATA || id == ID_FAIL) && len > MAX_SYNC_RECORD)
            return std::unexpected(Error(ErrorKind::Protocol, fmt::format("sync record of {} bytes", len)));
        if (id == ID_DATA && len > limit - out.size())
            return std::unexpected(Error(ErrorKind::Protocol, fmt::format("file too large (more than {} bytes)", limit)));
        if (id == ID_DATA) {
            auto at = out.size();
            out.resize(at + len);
            VELMORA_TRY_VOID(read_exact(std::span(out).subspan(at)));
        } else if (id == ID_DONE) {
            return out;
        } else if (id == ID_FAIL) {
            std::vector<std::uint8_t> message(len);
            VELMORA_TRY_VOID(read_exact(message));
            return std::unexpected(Error(ErrorKind::Rejected, fmt::format("Pull failed on device: {}", detail::lossy(message))));
        } else {
            return std::unexpected(Error(ErrorKind::Rejected, fmt::format("Unexpected sync response: {:#x}", id)));
        }
    }
}

void AdbSync::quit() &&
{
    (void)send_record("QUIT", 0);
    m_stream.close();
}

void remove_remote(device::Device const& device, std::string const& path)
{
    (void)device.shell_raw(fmt::format("rm -f {}", device::shell_quote(path)), net::Clock::now() + 10s);
}

RemoteFile::RemoteFile(device::Device device, std::string path)
    : m_device(std::move(device))
    , m_path(std::move(path))
{
}

RemoteFile::RemoteFile(RemoteFile&& other) noexcept
    : m_device(std::move(other.m_device))
    , m_path(std::move(other.m_path))
    , m_armed(std::exchange(other.m_armed, false))
{
}

RemoteFile::~RemoteFile()
{
    if (!m_armed || !m_device)
        return;
    // The owning operation has its own result already; the removal runs on without it.
    // Without a thread the file stays on the device, as after any failed removal.
    (void)velmora::base::Thread::detached({ .name = "pelidu-rm" },
        [device = std::move(*m_device), path = std::move(m_path)] { remove_remote(device, path); });
}

void RemoteFile::remove()
{
    if (!m_armed)
        return;
    m_armed = false;
    remove_remote(*m_device, m_path);
}

}

namespace pelidu::device {

std::expected<sync::AdbSync, error::Error> Device::sync() const
{
    auto stream = VELMORA_TRY(open_stream("sync:"));
    return sync::AdbSync(std::move(stream), m_inner->client->options.stall_timeout);
}

std::expected<void, error::Error> Device::push_bytes_with_mode(std::span<std::uint8_t const> bytes, std::string_view remote, std::uint32_t mode) const
{
    auto channel = VELMORA_TRY(sync());
    auto r = channel.push_bytes(bytes, remote, mode);
    if (r)
        std::move(channel).quit();
    return r;
}

std::expected<std::vector<std::uint8_t>, error::Error> Device::pull_bytes(std::string_view remote, std::size_t limit) const
{
    auto channel = VELMORA_TRY(sync());
    auto r = channel.pull(remote, limit);
    if (r)
        std::move(channel).quit();
    return r;
}

}
