#include "peer.h"

#include <fake_adbd.h>

#include <pelidu/client.h>
#include <pelidu/device.h>
#include <pelidu/scan.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace pelidu;
using namespace std::chrono_literals;
using scan::Discover;
using scan::ProbeOutcome;
using testing_peers::FakeAdbd;

namespace {

// Every request here names its addresses and its prober, and sends no mDNS query, unless a
// case points the query at a loopback responder.
Discover loopback_request()
{
    Discover d;
    d.mdns = false;
    d.local_prefix = [] { return std::nullopt; };
    d.timeout = 3s;
    d.connect_timeout = 500ms;
    return d;
}

net::Ipv4 ip(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t e) { return { a, b, c, e }; }

struct FakeNetwork {
    std::mutex mutex;
    std::vector<net::SocketAddr> calls;
    std::function<ProbeOutcome(net::SocketAddr const&)> answer;

    scan::Prober prober()
    {
        return [this](net::SocketAddr const& a, net::Duration, std::stop_token) {
            {
                std::lock_guard lock(mutex);
                calls.push_back(a);
            }
            return answer(a);
        };
    }
    std::size_t count(net::SocketAddr const& a)
    {
        std::lock_guard lock(mutex);
        return std::size_t(std::count(calls.begin(), calls.end(), a));
    }
};

ProbeOutcome device_at(std::string model)
{
    scan::DiscoveredDevice d;
    d.banner = "device::ro.product.model=" + model;
    d.model = model;
    return { ProbeOutcome::Kind::Device, d };
}

TEST(AdbDiscovery, StartErrors)
{
    auto d = loopback_request();
    d.ports.clear();
    d.hosts = { ip(10, 0, 0, 7) };
    auto r = std::move(d).start();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "no ports to probe (invalid argument)");
    auto none = std::move(loopback_request()).start();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().display(), "no local IPv4 network to discover on (no network)");
}

TEST(AdbDiscovery, RealProbeOfTheFakeDaemonOnLoopback)
{
    FakeAdbd adbd;
    FakeAdbd::Options locked;
    locked.auth = FakeAdbd::Auth::Keys;
    FakeAdbd asks(locked);
    auto d = loopback_request();
    d.hosts = { ip(127, 0, 0, 1) };
    d.ports = { adbd.port(), asks.port() };
    auto found = std::move(d).run();
    ASSERT_TRUE(found);
    // Both ports of one address can report before either marks the address found.
    ASSERT_GE(found->size(), 1u);
    for (auto const& dev : *found) {
        if (dev.addr.port == adbd.port()) {
            EXPECT_EQ(dev.model, "Fake TV");
            EXPECT_EQ(dev.name, "fake_tv");
            EXPECT_EQ(dev.device, "fake");
            EXPECT_FALSE(dev.unauthorized);
        } else {
            EXPECT_TRUE(dev.unauthorized);
            EXPECT_EQ(dev.banner, "");
            EXPECT_FALSE(dev.model);
        }
    }
}

TEST(AdbDiscovery, SilentPortsFallBackOnlyFor5555And9527)
{
    struct Case {
        std::set<std::uint16_t> silent;
        std::optional<std::uint16_t> reported;
    } cases[] = { { { 5555 }, 5555 }, { { 9527 }, 9527 }, { { 5566 }, std::nullopt }, { { 5555, 9527 }, 5555 } };
    for (auto const& c : cases) {
        FakeNetwork net;
        net.answer = [&](net::SocketAddr const& a) {
            return ProbeOutcome { c.silent.contains(a.port) ? ProbeOutcome::Kind::Silent : ProbeOutcome::Kind::Unreachable, std::nullopt };
        };
        auto d = loopback_request();
        d.hosts = { ip(10, 0, 0, 7) };
        d.prober = net.prober();
        auto found = std::move(d).run();
        ASSERT_TRUE(found);
        if (!c.reported) {
            EXPECT_TRUE(found->empty());
            continue;
        }
        ASSERT_EQ(found->size(), 1u);
        EXPECT_EQ(found->at(0).addr.port, *c.reported);
        EXPECT_TRUE(found->at(0).unresponsive);
        EXPECT_EQ(net.count(net::SocketAddr::v4(ip(10, 0, 0, 7), 5555)), 2u) << "two sweeps";
    }
}

TEST(AdbDiscovery, SecondSweepOnlyAfterAnAnswer)
{
    for (auto kind : { ProbeOutcome::Kind::Answered, ProbeOutcome::Kind::Unreachable }) {
        FakeNetwork net;
        net.answer = [&](net::SocketAddr const&) { return ProbeOutcome { kind, std::nullopt }; };
        auto d = loopback_request();
        d.hosts = { ip(10, 0, 0, 7) };
        d.prober = net.prober();
        auto found = std::move(d).run();
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->empty());
        EXPECT_EQ(net.count(net::SocketAddr::v4(ip(10, 0, 0, 7), 9527)), kind == ProbeOutcome::Kind::Answered ? 2u : 1u);
    }
}

TEST(AdbDiscovery, SubnetSweepSkipsNetworkAndBroadcastAndSortsNumerically)
{
    // .10 answers on two ports; both probes get past the found check before either reports (a
    // barrier holds each until the other has started), so both records come, to be sorted.
    std::mutex m;
    std::condition_variable cv;
    int entered = 0;
    FakeNetwork net;
    net.answer = [&](net::SocketAddr const& a) {
        auto last = a.ipv4()[3];
        if (last == 10 && a.port != 9527) {
            std::unique_lock lock(m);
            ++entered;
            cv.notify_all();
            cv.wait_for(lock, 2s, [&] { return entered >= 2; });
            return device_at("m10");
        }
        if (last == 9 && a.port == 5555)
            return device_at("m9");
        return ProbeOutcome {};
    };
    auto d = loopback_request();
    d.subnets = { scan::Prefix { 192, 168, 1 } };
    d.prober = net.prober();
    auto found = std::move(d).run();
    ASSERT_TRUE(found);
    std::vector<std::string> order;
    for (auto const& dev : *found)
        order.push_back(dev.addr.to_string());
    EXPECT_EQ(order, (std::vector<std::string> { "192.168.1.9:5555", "192.168.1.10:5555", "192.168.1.10:5566" }));
    EXPECT_EQ(net.count(net::SocketAddr::v4(ip(192, 168, 1, 0), 5555)), 0u);
    EXPECT_EQ(net.count(net::SocketAddr::v4(ip(192, 168, 1, 255), 5555)), 0u);
    EXPECT_EQ(net.count(net::SocketAddr::v4(ip(192, 168, 1, 254), 5555)), 1u);
}

TEST(AdbDiscovery, KnownDeviceReportedOnceWithoutAProbe)
{
    FakeAdbd adbd;
    client::ClientOptions options;
    options.idle_timeout.reset();
    client::Client client(test_key(), options);
    auto device = client.device(adbd.addr());
    ASSERT_TRUE(device.connect());
    auto d = client.discover();
    EXPECT_EQ(d.known.size(), 1u);
    d.mdns = false;
    d.local_prefix = [] { return std::nullopt; };
    // A second target that only a probe could look at: with no permits it never is.
    d.hosts = { ip(127, 0, 0, 1), ip(127, 0, 0, 2) };
    d.ports = { adbd.port() };
    d.concurrency = 0;
    d.timeout = 500ms;
    auto start = net::Clock::now();
    auto found = std::move(d).run();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).model, "Fake TV");
    EXPECT_EQ(adbd.connections_accepted(), 1u);
    EXPECT_GE(net::Clock::now() - start, 450ms) << "no permits: the discovery runs to its deadline";

    // Outside the targets it is not looked at.
    auto other = client.discover();
    other.mdns = false;
    other.hosts = { ip(10, 0, 0, 7) };
    FakeNetwork net;
    net.answer = [](net::SocketAddr const&) { return ProbeOutcome {}; };
    other.prober = net.prober();
    other.timeout = 1s;
    auto none = std::move(other).run();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST(AdbDiscovery, BannerProps)
{
    auto p = scan::parse_banner_props("device::ro.product.name=a;ro.product.model=b;ro.product.device=c;features=x");
    EXPECT_EQ(p.model, "b");
    EXPECT_EQ(p.name, "a");
    EXPECT_EQ(p.device, "c");
    EXPECT_EQ(scan::parse_banner_props("device::ro.product.model=A;ro.product.model=B").model, "B");
    EXPECT_EQ(scan::parse_banner_props("ro.product.model=whole").model, "whole");
    EXPECT_EQ(scan::parse_banner_props("device:: ro.product.model=X ;").model, "X");
    EXPECT_FALSE(scan::parse_banner_props("device::RO.PRODUCT.MODEL=X").model);
}

std::vector<std::uint8_t> answer(std::vector<std::vector<std::uint8_t>> records, std::uint16_t qd = 0)
{
    std::vector<std::uint8_t> m { 0, 0, 0x84, 0, 0, std::uint8_t(qd), 0, std::uint8_t(records.size()), 0, 0, 0, 0 };
    for (int i = 0; i < qd; ++i) {
        auto q = scan::mdns_query();
        m.insert(m.end(), q.begin() + 12, q.end());
    }
    for (auto const& r : records)
        m.insert(m.end(), r.begin(), r.end());
    return m;
}

std::vector<std::uint8_t> record(std::uint16_t type, std::vector<std::uint8_t> data)
{
    std::vector<std::uint8_t> r { 0, std::uint8_t(type >> 8), std::uint8_t(type), 0, 1, 0, 0, 0, 120, std::uint8_t(data.size() >> 8), std::uint8_t(data.size()) };
    r.insert(r.end(), data.begin(), data.end());
    return r;
}
std::vector<std::uint8_t> srv(std::uint16_t port) { return record(33, { 0, 0, 0, 0, std::uint8_t(port >> 8), std::uint8_t(port), 0 }); }
std::vector<std::uint8_t> a(net::Ipv4 v) { return record(1, { v[0], v[1], v[2], v[3] }); }

TEST(AdbMdns, QueryBytes)
{
    auto q = scan::mdns_query();
    std::vector<std::uint8_t> expected { 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 4, '_', 'a', 'd', 'b', 4, '_', 't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0, 0, 0x0C, 0x80, 0x01 };
    EXPECT_EQ(std::vector<std::uint8_t>(q.begin(), q.end()), expected);
}

TEST(AdbMdns, AnswerParsing)
{
    auto sender = ip(192, 168, 1, 50);
    struct Case {
        char const* what;
        std::vector<std::uint8_t> message;
        std::optional<scan::MdnsHits> hits;
    };
    std::vector<std::uint8_t> loop { 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0, 12, 0, 12, 0, 1 };
    // The second record's owner name is a pointer to itself (offset 12 + 15).
    auto bad = record(1, { 1, 2, 3, 4 });
    bad[0] = 0xC0;
    bad.insert(bad.begin() + 1, std::uint8_t(12 + 15));
    auto looped = answer({ a(ip(10, 0, 0, 1)), bad });
    std::vector<Case> cases = {
        { "srv and a", answer({ srv(5037), a(ip(192, 168, 1, 20)) }, 1), scan::MdnsHits { { ip(192, 168, 1, 20) }, { 5037 } } },
        { "neither", answer({ record(16, { 1, 'x' }) }), scan::MdnsHits { { sender }, { 5555 } } },
        { "srv port 0", answer({ srv(0) }), scan::MdnsHits { { sender }, { 5555 } } },
        { "two by two", answer({ a(ip(10, 0, 0, 1)), a(ip(10, 0, 0, 2)), srv(5555), srv(5037) }),
            scan::MdnsHits { { ip(10, 0, 0, 1), ip(10, 0, 0, 2) }, { 5555, 5037 } } },
        { "question pointer loop", loop, std::nullopt },
        { "record pointer loop keeps what came before", looped, scan::MdnsHits { { ip(10, 0, 0, 1) }, { 5555 } } },
        { "11 bytes", std::vector<std::uint8_t>(11, 0), std::nullopt },
        { "empty header", std::vector<std::uint8_t>(12, 0), scan::MdnsHits { { sender }, { 5555 } } },
        { "a with 16 bytes", answer({ record(1, std::vector<std::uint8_t>(16, 1)) }), scan::MdnsHits { { sender }, { 5555 } } },
        { "srv with 5 bytes", answer({ record(33, { 0, 0, 0, 0, 9 }) }), scan::MdnsHits { { sender }, { 5555 } } },
    };
    for (auto const& c : cases) {
        auto hits = scan::parse_mdns_answer(c.message, sender);
        ASSERT_EQ(hits.has_value(), c.hits.has_value()) << c.what;
        if (hits) {
            EXPECT_EQ(hits->addresses, c.hits->addresses) << c.what;
            EXPECT_EQ(hits->ports, c.hits->ports) << c.what;
        }
    }
    std::vector<std::uint8_t> self { 0xC0, 0 };
    EXPECT_FALSE(scan::skip_dns_name(self, 0));
}

TEST(AdbMdns, QueryToALoopbackResponderStartsProbes)
{
    FakeAdbd adbd;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread responder([&] {
        timeval tv { 3, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t q[512];
        sockaddr_in from {};
        socklen_t fromlen = sizeof from;
        ssize_t n = ::recvfrom(fd, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
        if (n != 33)
            return;
        auto reply = answer({ srv(adbd.port()), a(ip(127, 0, 0, 1)), a(ip(10, 9, 9, 9)) });
        ::sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), fromlen);
    });
    auto d = loopback_request();
    d.mdns = true;
    d.mdns_target = net::SocketAddr::v4(ip(127, 0, 0, 1), ntohs(addr.sin_port));
    d.hosts = { ip(127, 0, 0, 1) };
    // The sweep's port has nothing behind it: only the mDNS answer leads to the daemon.
    d.ports = { ScriptedPeer().port() };
    auto found = std::move(d).run();
    responder.join();
    ::close(fd);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).addr, adbd.addr());
    EXPECT_EQ(found->at(0).model, "Fake TV");
}

}
