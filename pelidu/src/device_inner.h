#pragma once

#include <pelidu/client.h>
#include <pelidu/device.h>

#include <atomic>
#include <mutex>
#include <unordered_map>

namespace pelidu::client {

struct ClientInner {
    std::mutex devices_mutex;
    std::unordered_map<net::SocketAddr, std::weak_ptr<device::DeviceInner>, net::SocketAddrHash> devices;
    std::vector<net::SocketAddr> order; // insertion order of `devices`
    ClientOptions options;
    std::shared_ptr<crypto::KeyPair const> key;
};

}

namespace pelidu::device {

struct DeviceInner : std::enable_shared_from_this<DeviceInner> {
    net::SocketAddr addr;
    std::shared_ptr<client::ClientInner> client;
    std::mutex conn_mutex;
    std::shared_ptr<connection::AdbConnection> conn;
    std::atomic<std::uint64_t> generation { 0 };
    std::mutex last_mutex;
    net::Clock::time_point last_used = net::Clock::now();

    void touch();
    // With conn_mutex held: the connection becomes the device's, with a reaper when idle closing is on.
    std::shared_ptr<connection::AdbConnection> install(std::shared_ptr<connection::AdbConnection> connection);
};

void reap_when_idle(std::weak_ptr<DeviceInner> device, net::Duration idle, std::uint64_t generation);

}
