#include "connection_state.h"

#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>

namespace pelidu::stream {

using error::Error;
using error::ErrorKind;

AdbStream::AdbStream(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}

AdbStream::AdbStream(AdbStream&&) noexcept = default;

AdbStream& AdbStream::operator=(AdbStream&& other) noexcept
{
    if (this != &other) {
        AdbStream old(std::move(*this));
        m_impl = std::move(other.m_impl);
    }
    return *this;
}

AdbStream::~AdbStream()
{
    if (!m_impl)
        return;
    if (!m_impl->closed->exchange(true))
        m_impl->packets->try_push(packet::AdbPacket { packet::A_CLSE, m_impl->local, m_impl->remote, {} });
    // The device's later chunks for this stream are answered with CLSE.
    m_impl->data->close_receiving();
    m_impl->ack->close_receiving();
}

std::uint32_t AdbStream::local_id() const { return m_impl->local; }
std::uint32_t AdbStream::remote_id() const { return m_impl->remote; }
std::size_t AdbStream::max_payload() const { return m_impl->max_payload; }

Error AdbStream::closed_error() const
{
    return Error(ErrorKind::Disconnected, fmt::format("stream closed (local {}, remote {})", m_impl->local, m_impl->remote));
}

std::expected<std::size_t, Error> AdbStream::read(std::span<std::uint8_t> buffer) { return read_until(buffer, std::nullopt); }

std::expected<std::size_t, Error> AdbStream::read_until(std::span<std::uint8_t> buffer, std::optional<net::Clock::time_point> deadline)
{
    auto& s = *m_impl;
    if (buffer.empty())
        return 0;
    if (s.pending_pos < s.pending.size()) {
        std::size_t n = std::min(buffer.size(), s.pending.size() - s.pending_pos);
        std::copy_n(s.pending.begin() + std::ptrdiff_t(s.pending_pos), n, buffer.begin());
        s.pending_pos += n;
        return n;
    }
    auto next = s.data->pop(deadline);
    if (next.status == detail::DataQueue::PopStatus::TimedOut)
        return std::unexpected(Error(ErrorKind::Timeout, "no data from the device in time"));
    if (next.status == detail::DataQueue::PopStatus::Closed) {
        if (s.loss)
            if (auto lost = s.loss->get())
                return std::unexpected(std::move(*lost));
        return 0;
    }
    auto& chunk = *next.value;
    std::size_t n = std::min(buffer.size(), chunk.size());
    std::copy_n(chunk.begin(), n, buffer.begin());
    if (chunk.size() > n) {
        s.pending = std::move(chunk);
        s.pending_pos = n;
    } else {
        s.pending.clear();
        s.pending_pos = 0;
    }
    return n;
}

namespace {
// How often a wait asks whether its operation was cancelled.
constexpr auto CANCEL_POLL = std::chrono::milliseconds(100);

Error cancelled_error() { return Error(ErrorKind::Cancelled, "cancelled while the device was at work"); }

// The next slice of a wait that ends at `deadline` and is asked about a cancel every poll.
std::optional<net::Clock::time_point> slice_of(std::optional<net::Clock::time_point> deadline)
{
    auto const soon = net::Clock::now() + CANCEL_POLL;
    return deadline ? std::min(*deadline, soon) : soon;
}
}

std::expected<std::size_t, Error> AdbStream::read_unless(std::span<std::uint8_t> buffer, std::optional<net::Clock::time_point> deadline,
    std::function<bool()> const& cancelled)
{
    if (!cancelled)
        return read_until(buffer, deadline);
    for (;;) {
        if (cancelled())
            return std::unexpected(cancelled_error());
        auto n = read_until(buffer, slice_of(deadline));
        if (!n && n.error().kind() == ErrorKind::Timeout && (!deadline || net::Clock::now() < *deadline))
            continue;
        return n;
    }
}

std::expected<std::vector<std::uint8_t>, Error> AdbStream::read_all(std::optional<net::Clock::time_point> deadline, std::size_t limit,
    std::function<bool()> const& cancelled)
{
    std::vector<std::uint8_t> out;
    std::uint8_t buffer[8192];
    for (;;) {
        auto n = VELMORA_TRY(read_unless(buffer, deadline, cancelled));
        if (n == 0)
            return out;
        if (n > limit - out.size())
            return std::unexpected(Error(ErrorKind::Protocol, fmt::format("answer too large (more than {} bytes)", limit)));
        out.insert(out.end(), buffer, buffer + n);
    }
}

std::expected<void, Error> AdbStream::write_all(std::span<std::uint8_t const> bytes, std::optional<net::Duration> stall,
    std::function<bool()> const& cancelled)
{
    auto& s = *m_impl;
    if (s.closed->load())
        return std::unexpected(closed_error());
    std::size_t chunk = std::min<std::size_t>(s.max_payload, 65536);
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
        if (cancelled && cancelled())
            return std::unexpected(cancelled_error());
        std::size_t n = std::min(chunk, bytes.size() - at);
        packet::AdbPacket p { packet::A_WRTE, s.local, s.remote, std::vector<std::uint8_t>(bytes.begin() + std::ptrdiff_t(at), bytes.begin() + std::ptrdiff_t(at + n)) };
        if (s.packets->push(std::move(p)) != detail::PushResult::Pushed)
            return std::unexpected(Error::disconnected());
        auto const by = stall ? std::optional(net::Clock::now() + *stall) : std::nullopt;
        auto acked = s.ack->pop(cancelled ? slice_of(by) : by);
        while (cancelled && acked.status == detail::AckQueue::PopStatus::TimedOut && (!by || net::Clock::now() < *by)) {
            if (cancelled())
                return std::unexpected(cancelled_error());
            acked = s.ack->pop(slice_of(by));
        }
        if (acked.status == detail::AckQueue::PopStatus::TimedOut)
            return std::unexpected(Error(ErrorKind::Timeout,
                fmt::format("the device acknowledged nothing within {}", net::compact_duration(*stall))));
        if (acked.status != detail::AckQueue::PopStatus::Value)
            return std::unexpected(closed_error());
    }
    return {};
}

void AdbStream::close()
{
    auto& s = *m_impl;
    if (s.closed->exchange(true))
        return;
    s.packets->push(packet::AdbPacket { packet::A_CLSE, s.local, s.remote, {} });
}

}
