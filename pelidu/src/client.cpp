#include "device_inner.h"
#include "log.h"

#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace pelidu::client {

Client::Client(std::shared_ptr<crypto::KeyPair const> key, ClientOptions options)
    : m_inner(std::make_shared<ClientInner>())
{
    m_inner->key = std::move(key);
    m_inner->options = options;
}

device::Device Client::device(net::SocketAddr const& addr) const
{
    std::lock_guard lock(m_inner->devices_mutex);
    if (auto it = m_inner->devices.find(addr); it != m_inner->devices.end())
        if (auto alive = it->second.lock())
            return device::Device(std::move(alive));
    std::erase_if(m_inner->devices, [](auto const& entry) { return entry.second.expired(); });
    std::erase_if(m_inner->order, [&](auto const& a) { return !m_inner->devices.contains(a); });
    auto inner = std::make_shared<device::DeviceInner>();
    inner->addr = addr;
    inner->client = m_inner;
    m_inner->devices[addr] = inner;
    m_inner->order.push_back(addr);
    return device::Device(std::move(inner));
}

std::vector<device::Device> Client::live_devices() const
{
    std::vector<device::Device> out;
    std::lock_guard lock(m_inner->devices_mutex);
    for (auto const& addr : m_inner->order)
        if (auto it = m_inner->devices.find(addr); it != m_inner->devices.end())
            if (auto alive = it->second.lock())
                out.emplace_back(std::move(alive));
    return out;
}

}

namespace pelidu::device {

using error::Error;
using error::ErrorKind;

void DeviceInner::touch()
{
    std::lock_guard lock(last_mutex);
    last_used = net::Clock::now();
}

std::shared_ptr<connection::AdbConnection> DeviceInner::install(std::shared_ptr<connection::AdbConnection> connection)
{
    conn = connection;
    auto g = generation.fetch_add(1) + 1;
    touch();
    if (auto idle = client->options.idle_timeout)
        // Without a thread the idle connection stays open until it is used or fails.
        (void)velmora::base::Thread::detached({ .name = "pelidu-reaper" },
            [weak = weak_from_this(), idle = *idle, g] { reap_when_idle(weak, idle, g); });
    return connection;
}

void reap_when_idle(std::weak_ptr<DeviceInner> weak, net::Duration idle, std::uint64_t generation)
{
    auto interval = std::max<net::Duration>(idle / 4, std::chrono::milliseconds(50));
    for (;;) {
        std::this_thread::sleep_for(interval);
        auto device = weak.lock();
        if (!device || device->generation.load() != generation)
            return;
        std::lock_guard lock(device->conn_mutex);
        if (!device->conn)
            return;
        if (!device->conn->alive()) {
            device->conn.reset();
            return;
        }
        net::Clock::time_point last;
        {
            std::lock_guard last_lock(device->last_mutex);
            last = device->last_used;
        }
        if (net::Clock::now() - last >= idle && device->conn->has_streams_now() == std::optional<bool>(false)) {
            detail::log_debug(fmt::format("closing idle connection to {}", device->addr.to_string()));
            auto conn = std::move(device->conn);
            conn->shutdown();
            return;
        }
    }
}

net::SocketAddr const& Device::addr() const { return m_inner->addr; }

void Device::touch() const { m_inner->touch(); }

std::expected<std::shared_ptr<connection::AdbConnection>, Error> Device::connection() const
{
    auto& d = *m_inner;
    std::lock_guard lock(d.conn_mutex);
    if (d.conn && d.conn->alive()) {
        d.touch();
        return d.conn;
    }
    d.conn.reset();
    auto const& options = d.client->options;
    auto hello = VELMORA_TRY(connection::hello(d.addr, *d.client->key, options.connect_timeout, options.reply_timeout));
    if (auto* connected = std::get_if<std::shared_ptr<connection::AdbConnection>>(&hello))
        return d.install(std::move(*connected));
    return std::unexpected(Error(ErrorKind::Unauthorized,
        fmt::format("{} does not trust this client's key; call authorize() and confirm on the device", d.addr.to_string())));
}

std::expected<void, Error> Device::connect() const
{
    auto c = connection();
    VELMORA_TRY_VOID(c);
    return {};
}

std::optional<std::shared_ptr<connection::AdbConnection>> Device::connection_now() const
{
    std::unique_lock lock(m_inner->conn_mutex, std::try_to_lock);
    if (!lock.owns_lock())
        return std::nullopt;
    return m_inner->conn;
}

std::expected<std::optional<AuthPrompt>, Error> Device::authorize() const
{
    auto& d = *m_inner;
    std::unique_lock lock(d.conn_mutex);
    if (d.conn && d.conn->alive())
        return std::optional<AuthPrompt>();
    auto const& options = d.client->options;
    auto hello = VELMORA_TRY(connection::hello(d.addr, *d.client->key, options.connect_timeout, options.reply_timeout));
    if (auto* connected = std::get_if<std::shared_ptr<connection::AdbConnection>>(&hello)) {
        d.install(std::move(*connected));
        return std::optional<AuthPrompt>();
    }
    lock.unlock();
    auto awaiting = VELMORA_TRY(std::get<connection::PendingAuth>(std::move(hello)).offer_key(*d.client->key));
    return std::optional<AuthPrompt>(AuthPrompt(std::move(awaiting), *this));
}

AuthPrompt::AuthPrompt(connection::AwaitingUser awaiting, Device device)
    : m_awaiting(std::move(awaiting))
    , m_device(std::move(device))
{
}

std::expected<void, Error> AuthPrompt::wait_timeout(net::Duration timeout, std::function<bool()> const& cancelled) &&
{
    auto conn = VELMORA_TRY(std::move(m_awaiting).wait(timeout, cancelled));
    auto& d = *m_device.inner();
    std::lock_guard lock(d.conn_mutex);
    d.install(std::move(conn));
    return {};
}

}
