#include "connection_state.h"
#include "log.h"
#include "text.h"

#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <poll.h>

#include <cerrno>

namespace pelidu::connection {

using error::Error;
using error::ErrorKind;
using namespace std::chrono_literals;

namespace {

void trace_packet(char const* what, packet::AdbPacket const& p)
{
    if (detail::log_enabled(velmora::log::LogLevel::Trace))
        detail::log_at(velmora::log::LogLevel::Trace, fmt::format("{} {}", what, p.debug()));
}

std::expected<packet::AdbPacket, Error> read_reply(net::TcpStream& stream, net::Duration timeout, std::string_view awaited)
{
    stream.set_read_deadline(net::Clock::now() + timeout);
    auto p = packet::read_packet(stream, false);
    stream.set_read_deadline(std::nullopt);
    if (!p && stream.deadline_passed())
        return std::unexpected(Error(ErrorKind::Timeout,
            fmt::format("no {} from device within {}", awaited, net::compact_duration(timeout))));
    return p;
}

}

AwaitingUser::AwaitingUser(net::TcpStream stream, net::Duration reply_timeout)
    : m_stream(std::move(stream))
    , m_reply_timeout(reply_timeout)
{
}

PendingAuth::PendingAuth(net::TcpStream stream, net::Duration connect_timeout, net::Duration reply_timeout)
    : m_stream(std::move(stream))
    , m_connect_timeout(connect_timeout)
    , m_reply_timeout(reply_timeout)
{
}

std::expected<AwaitingUser, Error> PendingAuth::offer_key(crypto::KeyPair const& key) &&
{
    auto pub = VELMORA_TRY(key.android_pubkey_string());
    auto packet = packet::AdbPacket::make(packet::A_AUTH, packet::AUTH_RSAPUBLICKEY, 0, pub);
    VELMORA_TRY_VOID(packet::write_packet(m_stream, packet));
    return AwaitingUser(std::move(m_stream), m_reply_timeout);
}

std::expected<std::shared_ptr<AdbConnection>, Error> AwaitingUser::wait(net::Duration timeout, std::function<bool()> const& cancelled) &&
{
    auto const deadline = net::Clock::now() + timeout;
    // The person may take minutes: until the device says something the wait is asked about its
    // cancel between short polls, and the packet is then read under what is left of the bound.
    if (cancelled) {
        for (;;) {
            if (cancelled()) {
                m_stream.shutdown_both();
                return std::unexpected(Error(ErrorKind::Cancelled, "the authorization was cancelled"));
            }
            auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - net::Clock::now());
            if (left.count() <= 0)
                break;
            pollfd p { m_stream.fd(), POLLIN, 0 };
            int const r = ::poll(&p, 1, int(std::min<std::int64_t>(left.count(), 100)));
            if (r > 0)
                break;
            if (r < 0 && errno != EINTR)
                break;
        }
    }
    m_stream.set_read_deadline(deadline);
    auto p = packet::read_packet(m_stream, false);
    m_stream.set_read_deadline(std::nullopt);
    if (!p) {
        if (m_stream.deadline_passed())
            return std::unexpected(Error(ErrorKind::Unauthorized,
                fmt::format("the device was not authorized within {} (dialog dismissed or not answered)", net::compact_duration(timeout))));
        if (p.error().kind() == ErrorKind::Disconnected)
            return std::unexpected(Error(ErrorKind::Unauthorized, "the device closed the connection while authorizing"));
        return std::unexpected(std::move(p.error()));
    }
    if (p->command != packet::A_CNXN)
        return std::unexpected(Error(ErrorKind::Protocol, fmt::format("expected CNXN after authorization, got {}", p->command_name())));
    return AdbConnection::start(std::move(m_stream), *p, m_reply_timeout);
}

std::expected<Hello, Error> hello(net::SocketAddr const& addr, crypto::KeyPair const& key,
    net::Duration connect_timeout, net::Duration reply_timeout)
{
    auto connected = net::TcpStream::connect(addr, connect_timeout);
    if (!connected) {
        if (connected.error().timed_out)
            return std::unexpected(Error(ErrorKind::Timeout, fmt::format("connecting to {} took longer than {}",
                addr.to_string(), net::compact_duration(connect_timeout))));
        return std::unexpected(Error::connect(addr.to_string(), connected.error().io));
    }
    net::TcpStream stream = std::move(*connected);
    stream.keepalive();
    VELMORA_TRY_VOID(packet::write_packet(stream, packet::AdbPacket::make(packet::A_CNXN, packet::A_VERSION, packet::MAX_DATA, packet::CONNECT_PAYLOAD)));
    auto reply = VELMORA_TRY(read_reply(stream, reply_timeout, "handshake reply"));
    if (reply.command == packet::A_CNXN)
        return Hello(AdbConnection::start(std::move(stream), reply, reply_timeout));
    if (reply.command != packet::A_AUTH)
        return std::unexpected(Error(ErrorKind::Protocol, fmt::format("unexpected {} as handshake reply", reply.command_name())));
    if (reply.arg0 != packet::AUTH_TOKEN)
        return std::unexpected(Error(ErrorKind::Protocol, fmt::format("unexpected auth type {}", reply.arg0)));
    auto signature = VELMORA_TRY(key.sign_token(reply.payload));
    packet::AdbPacket sig { packet::A_AUTH, packet::AUTH_SIGNATURE, 0, std::move(signature) };
    VELMORA_TRY_VOID(packet::write_packet(stream, sig));
    auto answer = VELMORA_TRY(read_reply(stream, reply_timeout, "reply to the key signature"));
    if (answer.command == packet::A_CNXN)
        return Hello(AdbConnection::start(std::move(stream), answer, reply_timeout));
    if (answer.command == packet::A_AUTH && answer.arg0 == packet::AUTH_TOKEN)
        return Hello(PendingAuth(std::move(stream), connect_timeout, reply_timeout));
    return std::unexpected(Error(ErrorKind::Protocol, fmt::format("unexpected {} after signature", answer.command_name())));
}

void AdbConnection::State::fail_all(std::string const& reason, Error const& cause)
{
    std::map<std::uint32_t, detail::StreamEntry> entries;
    {
        std::lock_guard lock(table_mutex);
        entries.swap(table);
    }
    for (auto& [id, entry] : entries) {
        entry.closed->store(true);
        entry.loss->set(cause);
        if (entry.open_reply) {
            entry.open_reply->set_value(reason);
            entry.open_reply.reset();
        }
    }
}

void AdbConnection::State::stop_threads()
{
    stopping.store(true);
    alive.store(false);
    socket.shutdown_both();
    packets->close_receiving();
    {
        // A reader waiting for room in a stream's queue is let go; the streams' own readers see
        // why their data stopped.
        std::lock_guard lock(table_mutex);
        for (auto& [id, entry] : table) {
            entry.loss->set(Error(ErrorKind::Disconnected, "connection shut down before the stream ended"));
            entry.data->close_receiving();
        }
    }
    // A thread of the connection that ends it lets itself go instead of waiting for itself.
    for (auto* thread : { writer.get(), reader.get() })
        if (thread && thread->is_current())
            thread->detach();
        else if (thread)
            thread->join();
}

namespace {

void run_writer(std::shared_ptr<AdbConnection::State> s)
{
    for (;;) {
        auto next = s->packets->pop();
        if (next.status != detail::PacketQueue::PopStatus::Value)
            break;
        trace_packet("send", *next.value);
        if (auto r = packet::write_packet(s->socket, *next.value); !r) {
            if (!s->stopping.load())
                detail::log_debug(fmt::format("writer stopped: {}", r.error().display()));
            break;
        }
    }
    s->alive.store(false);
    s->packets->close_receiving();
    s->socket.shutdown_write();
}

void queue_reply(AdbConnection::State& s, std::uint32_t command, std::uint32_t arg0, std::uint32_t arg1)
{
    s.packets->push(packet::AdbPacket { command, arg0, arg1, {} });
}

void run_reader(std::shared_ptr<AdbConnection::State> s, bool skip_checksum)
{
    for (;;) {
        auto p = packet::read_packet(s->socket, skip_checksum);
        if (!p) {
            if (s->stopping.load())
                return;
            detail::log_debug(fmt::format("reader stopped: {}", p.error().display()));
            s->alive.store(false);
            // A stream cut off here did not end: its reader gets this failure, not an end.
            auto const& cause = p.error();
            s->fail_all("connection lost", Error(cause.kind() == ErrorKind::Protocol ? ErrorKind::Protocol : ErrorKind::Disconnected,
                fmt::format("connection lost before the stream ended: {}", cause.message())));
            return;
        }
        trace_packet("recv", *p);
        {
            std::lock_guard lock(s->last_mutex);
            s->last_packet = net::Clock::now();
        }
        switch (p->command) {
        case packet::A_OKAY: {
            std::lock_guard lock(s->table_mutex);
            auto it = s->table.find(p->arg1);
            if (it != s->table.end()) {
                if (it->second.open_reply) {
                    it->second.open_reply->set_value(p->arg0);
                    it->second.open_reply.reset();
                } else {
                    it->second.ack->try_push(1);
                }
            }
            break;
        }
        case packet::A_WRTE: {
            std::shared_ptr<detail::DataQueue> data;
            {
                std::lock_guard lock(s->table_mutex);
                auto it = s->table.find(p->arg1);
                if (it != s->table.end())
                    data = it->second.data;
            }
            if (!data) {
                queue_reply(*s, packet::A_CLSE, p->arg1, p->arg0);
                break;
            }
            if (data->push(std::move(p->payload)) == detail::PushResult::Pushed)
                queue_reply(*s, packet::A_OKAY, p->arg1, p->arg0);
            else if (!s->stopping.load())
                queue_reply(*s, packet::A_CLSE, p->arg1, p->arg0);
            break;
        }
        case packet::A_CLSE: {
            std::optional<detail::StreamEntry> entry;
            {
                std::lock_guard lock(s->table_mutex);
                auto it = s->table.find(p->arg1);
                if (it != s->table.end()) {
                    entry.emplace(std::move(it->second));
                    s->table.erase(it);
                }
            }
            if (entry) {
                entry->closed->store(true);
                if (entry->open_reply)
                    entry->open_reply->set_value(std::string("stream closed by device"));
                entry->open_reply.reset();
            }
            break;
        }
        default:
            detail::log_debug(fmt::format("unhandled packet: {}", p->command_name()));
            break;
        }
    }
}

}

std::shared_ptr<AdbConnection> AdbConnection::start(net::TcpStream stream, packet::AdbPacket const& cnxn, net::Duration reply_timeout)
{
    auto s = std::make_shared<State>();
    std::string banner = detail::lossy(cnxn.payload);
    while (!banner.empty() && banner.back() == '\0')
        banner.pop_back();
    s->banner = std::move(banner);
    s->max_payload = cnxn.arg1 == 0 ? packet::DEFAULT_MAX_PAYLOAD : cnxn.arg1;
    s->version = cnxn.arg0;
    s->open_timeout = reply_timeout;
    s->socket = std::move(stream);
    s->last_packet = net::Clock::now();
    detail::log_debug(fmt::format("connected: banner='{}', max_payload={}, version={:#x}", s->banner, s->max_payload, s->version));
    s->writer = velmora::base::Thread::spawn({ .name = "pelidu-writer" }, [s] { run_writer(s); });
    s->reader = velmora::base::Thread::spawn(
        { .name = "pelidu-reader" }, [s, skip = s->version >= packet::VERSION_SKIP_CHECKSUM] { run_reader(s, skip); });
    // Without both threads the connection is handed out ended: its opens fail as on a
    // connection the device dropped.
    if (!s->writer || !s->reader) {
        detail::log_debug("the connection's threads could not be started");
        s->stop_threads();
    }
    std::shared_ptr<AdbConnection> conn(new AdbConnection());
    conn->m_state = std::move(s);
    return conn;
}

AdbConnection::~AdbConnection()
{
    if (!m_state)
        return;
    m_state->stop_threads();
    std::map<std::uint32_t, detail::StreamEntry> entries;
    {
        std::lock_guard lock(m_state->table_mutex);
        entries.swap(m_state->table);
    }
    for (auto& [id, entry] : entries) {
        entry.closed->store(true);
        entry.loss->set(Error(ErrorKind::Disconnected, "connection shut down before the stream ended"));
    }
}

void AdbConnection::shutdown()
{
    m_state->stop_threads();
    m_state->fail_all("connection shut down", Error(ErrorKind::Disconnected, "connection shut down before the stream ended"));
}

bool AdbConnection::alive() const { return m_state->alive.load(); }
std::string const& AdbConnection::banner() const { return m_state->banner; }
std::size_t AdbConnection::max_payload() const { return m_state->max_payload; }
std::uint32_t AdbConnection::version() const { return m_state->version; }

net::Clock::time_point AdbConnection::last_packet_time() const
{
    std::lock_guard lock(m_state->last_mutex);
    return m_state->last_packet;
}

std::optional<bool> AdbConnection::has_streams_now() const
{
    std::unique_lock lock(m_state->table_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    return !m_state->table.empty();
}

std::expected<stream::AdbStream, Error> AdbConnection::open_within(std::string_view service, net::Duration timeout)
{
    auto& s = *m_state;
    if (!s.alive.load())
        return std::unexpected(Error::disconnected());
    std::uint32_t local = s.next_local.fetch_add(1);
    std::promise<detail::OpenReply> promise;
    auto reply = promise.get_future();
    detail::StreamEntry entry;
    entry.open_reply.emplace(std::move(promise));
    entry.data = std::make_shared<detail::DataQueue>(detail::DATA_QUEUE);
    entry.ack = std::make_shared<detail::AckQueue>(detail::ACK_QUEUE);
    entry.closed = std::make_shared<std::atomic<bool>>(false);
    auto data = entry.data;
    auto ack = entry.ack;
    auto closed = entry.closed;
    auto loss = entry.loss;
    {
        // Checked again under the table's lock: a loss that swept the table before the entry
        // went in would never answer it, and the open would wait out its whole time.
        std::lock_guard lock(s.table_mutex);
        if (!s.alive.load())
            return std::unexpected(Error::disconnected());
        s.table.erase(local);
        s.table.emplace(local, std::move(entry));
    }
    std::string payload(service);
    if (payload.empty() || payload.back() != '\0')
        payload += '\0';
    if (s.packets->push(packet::AdbPacket::make(packet::A_OPEN, local, 0, payload)) != detail::PushResult::Pushed) {
        std::lock_guard lock(s.table_mutex);
        s.table.erase(local);
        return std::unexpected(Error::disconnected());
    }
    auto status = reply.wait_for(timeout);
    std::optional<detail::OpenReply> answer;
    bool dropped = false;
    if (status == std::future_status::ready) {
        try {
            answer = reply.get();
        } catch (std::future_error const&) {
            dropped = true;
        }
    }
    if (answer && std::holds_alternative<std::uint32_t>(*answer)) {
        auto impl = std::make_unique<stream::AdbStream::Impl>();
        impl->local = local;
        impl->remote = std::get<std::uint32_t>(*answer);
        impl->packets = s.packets;
        impl->data = data;
        impl->ack = ack;
        impl->closed = closed;
        impl->loss = loss;
        impl->max_payload = s.max_payload;
        return stream::AdbStream(std::move(impl));
    }
    {
        std::lock_guard lock(s.table_mutex);
        s.table.erase(local);
    }
    auto colon = service.find(':');
    auto name = colon == std::string_view::npos ? service : service.substr(0, colon);
    if (dropped)
        return std::unexpected(Error::disconnected());
    if (!answer)
        return std::unexpected(Error(ErrorKind::Timeout,
            fmt::format("service '{}:' did not open within {}", name, net::compact_duration(timeout))));
    return std::unexpected(Error(ErrorKind::Rejected, fmt::format("service '{}:' refused: {}", name, std::get<std::string>(*answer))));
}

std::expected<stream::AdbStream, Error> AdbConnection::open_stream(std::string_view service)
{
    return open_within(service, m_state->open_timeout);
}

bool AdbConnection::answers(net::Duration limit)
{
    if (!alive())
        return false;
    if (net::Clock::now() - last_packet_time() < limit)
        return true;
    return open_within("sync:", limit).has_value();
}

}
