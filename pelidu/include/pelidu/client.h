#pragma once

// pelidu, the Android debug bridge client: it finds devices over TCP and mDNS, authenticates with
// its key pair, and runs shell commands, installs packages and syncs files on them.

#include <pelidu/crypto.h>
#include <pelidu/net.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace pelidu::device {
class Device;
}
namespace pelidu::scan {
struct Discover;
}

namespace pelidu::client {

struct ClientOptions {
    // How long a connection may go unused before it is closed; none keeps it for good.
    std::optional<net::Duration> idle_timeout = std::chrono::seconds(60);
    net::Duration connect_timeout = std::chrono::seconds(3);
    net::Duration reply_timeout = std::chrono::seconds(5);
    // The most one device operation's command may take (a key, a launch, the focused app, the
    // app list, a screenshot); the package manager's install is not bounded by it.
    net::Duration command_timeout = std::chrono::seconds(30);
    // How long a file transfer may go without the device acknowledging or sending anything.
    net::Duration stall_timeout = std::chrono::seconds(20);
};

struct ClientInner;

// The debug bridge client: the key pair, the time-outs and one Device per socket address.
// Copies share one client.
class Client {
public:
    explicit Client(std::shared_ptr<crypto::KeyPair const> key, ClientOptions options = {});

    // The handle of the device at `addr`, shared with every live handle of the same address.
    device::Device device(net::SocketAddr const& addr) const;
    // Every device of the cache that is still alive, in the cache's order.
    std::vector<device::Device> live_devices() const;
    // A discovery request with the defaults and the live devices as `known`.
    scan::Discover discover() const;

    std::shared_ptr<ClientInner> const& inner() const { return m_inner; }

private:
    std::shared_ptr<ClientInner> m_inner;
};

}
