#include "device_inner.h"
#include "log.h"
#include "queue.h"
#include "text.h"

#include <pelidu/client.h>
#include <pelidu/packet.h>
#include <pelidu/scan.h>

#include <velmora/base/net/local_network.h>
#include <velmora/base/net/mdns_query.h>
#include <velmora/base/threads/thread.h>
#include <velmora/base/try.h>

#include <fmt/format.h>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace pelidu::scan {

using error::Error;
using error::ErrorKind;
using namespace std::chrono_literals;

BannerProps parse_banner_props(std::string_view banner)
{
    BannerProps props;
    auto sep = banner.find("::");
    std::string_view text = sep == std::string_view::npos ? banner : banner.substr(sep + 2);
    while (true) {
        auto semi = text.find(';');
        auto piece = detail::trim(text.substr(0, semi));
        auto eq = piece.find('=');
        if (eq != std::string_view::npos) {
            auto key = piece.substr(0, eq);
            std::string value(piece.substr(eq + 1));
            if (key == "ro.product.model")
                props.model = value;
            else if (key == "ro.product.name")
                props.name = value;
            else if (key == "ro.product.device")
                props.device = value;
        }
        if (semi == std::string_view::npos)
            break;
        text = text.substr(semi + 1);
    }
    return props;
}

ProbeOutcome probe_adb_device(net::SocketAddr const& addr, net::Duration connect_timeout, std::stop_token)
{
    auto connected = net::TcpStream::connect(addr, connect_timeout);
    if (!connected) {
        if (!connected.error().timed_out && connected.error().io.code == ECONNREFUSED)
            return { ProbeOutcome::Kind::Answered, std::nullopt };
        return { ProbeOutcome::Kind::Unreachable, std::nullopt };
    }
    auto& stream = *connected;
    stream.set_nodelay();
    net::Duration d = std::max<net::Duration>(connect_timeout, 600ms);
    stream.set_write_deadline(net::Clock::now() + d);
    if (!packet::write_packet(stream, packet::AdbPacket::make(packet::A_CNXN, packet::A_VERSION, packet::MAX_DATA, packet::CONNECT_PAYLOAD)))
        return { ProbeOutcome::Kind::Answered, std::nullopt };
    stream.set_read_deadline(net::Clock::now() + d);
    auto reply = packet::read_packet(stream, false);
    if (!reply)
        return { stream.deadline_passed() ? ProbeOutcome::Kind::Silent : ProbeOutcome::Kind::Answered, std::nullopt };
    if (reply->command == packet::A_AUTH) {
        DiscoveredDevice dev;
        dev.addr = addr;
        dev.unauthorized = true;
        return { ProbeOutcome::Kind::Device, std::move(dev) };
    }
    if (reply->command == packet::A_CNXN) {
        DiscoveredDevice dev;
        dev.addr = addr;
        dev.banner = detail::lossy(reply->payload);
        auto props = parse_banner_props(dev.banner);
        dev.model = std::move(props.model);
        dev.name = std::move(props.name);
        dev.device = std::move(props.device);
        return { ProbeOutcome::Kind::Device, std::move(dev) };
    }
    return { ProbeOutcome::Kind::Answered, std::nullopt };
}

std::optional<Prefix> local_ipv4_prefix()
{
    return velmora::base::local_ipv4_prefix({ "224.0.0.1", "239.255.255.250", "9.9.9.9" });
}

std::vector<std::uint8_t> mdns_query()
{
    return velmora::base::mdns_ptr_query({ "_adb", "_tcp", "local" }, velmora::base::MdnsReply::unicast);
}

std::optional<std::size_t> skip_dns_name(std::span<std::uint8_t const> m, std::size_t start)
{
    std::size_t pos = start;
    std::size_t end = start;
    bool jumped = false;
    int steps = 0;
    for (;;) {
        if (pos >= m.size() || steps > 63)
            return std::nullopt;
        std::uint8_t b = m[pos];
        if (b == 0)
            return jumped ? end : pos + 1;
        if (b >= 0xC0) {
            if (pos + 2 > m.size())
                return std::nullopt;
            if (!jumped)
                end = pos + 2;
            pos = (std::size_t(b & 0x3F) << 8) | m[pos + 1];
            jumped = true;
        } else {
            pos = pos + b + 1;
            if (!jumped)
                end = pos;
        }
        ++steps;
    }
}

std::optional<MdnsHits> parse_mdns_answer(std::span<std::uint8_t const> m, net::Ipv4 sender)
{
    if (m.size() < 12)
        return std::nullopt;
    auto get16 = [&](std::size_t at) { return std::uint16_t(m[at] << 8 | m[at + 1]); };
    std::size_t qd = get16(4);
    std::size_t records = std::size_t(get16(6)) + get16(8) + get16(10);
    std::size_t pos = 12;
    for (std::size_t i = 0; i < qd; ++i) {
        auto after = skip_dns_name(m, pos);
        if (!after)
            return std::nullopt;
        pos = *after + 4;
        if (pos > m.size())
            return std::nullopt;
    }
    MdnsHits hits;
    for (std::size_t i = 0; i < records; ++i) {
        if (pos >= m.size())
            break;
        auto after = skip_dns_name(m, pos);
        if (!after || *after + 10 > m.size())
            break;
        std::size_t p = *after;
        std::uint16_t type = get16(p);
        std::uint16_t rdlength = get16(p + 8);
        std::size_t data = p + 10;
        if (data + rdlength > m.size())
            break;
        if (type == 33 && rdlength >= 6) {
            std::uint16_t port = get16(data + 4);
            if (port != 0 && std::find(hits.ports.begin(), hits.ports.end(), port) == hits.ports.end())
                hits.ports.push_back(port);
        } else if (type == 1 && rdlength == 4) {
            net::Ipv4 ip { m[data], m[data + 1], m[data + 2], m[data + 3] };
            if (std::find(hits.addresses.begin(), hits.addresses.end(), ip) == hits.addresses.end())
                hits.addresses.push_back(ip);
        }
        pos = data + rdlength;
    }
    if (hits.addresses.empty())
        hits.addresses.push_back(sender);
    if (hits.ports.empty())
        hits.ports.push_back(5555);
    return hits;
}

namespace {

// Permits for port probes; a stop request lets every waiter go without one.
class Permits {
public:
    explicit Permits(std::size_t n)
        : m_free(n)
    {
    }
    bool acquire(std::stop_token const& stop)
    {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, stop, [&] { return m_free > 0; });
        if (stop.stop_requested())
            return false;
        --m_free;
        return true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            ++m_free;
        }
        m_cv.notify_one();
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_cv;
    std::size_t m_free;
};

template<typename T>
struct LockedSet {
    std::mutex mutex;
    std::set<T> items;
    bool insert(T const& v)
    {
        std::lock_guard lock(mutex);
        return items.insert(v).second;
    }
    bool contains(T const& v)
    {
        std::lock_guard lock(mutex);
        return items.contains(v);
    }
};

}

struct Shared {
    LockedSet<net::SocketAddr> seen;
    LockedSet<net::Ipv4> found;
    LockedSet<net::SocketAddr> silent;
    Permits permits;
    std::set<Prefix> subnets;
    std::set<net::Ipv4> targets;
    net::Duration connect_timeout;
    Prober prober;
    detail::BoundedQueue<DiscoveredDevice> results { 64 };
    std::stop_source stop;

    Shared(std::size_t concurrency)
        : permits(concurrency)
    {
    }

    bool wanted(net::Ipv4 ip) const
    {
        if (targets.contains(ip))
            return true;
        return subnets.contains(Prefix { ip[0], ip[1], ip[2] });
    }

    void send(DiscoveredDevice d) { results.push(std::move(d)); }
};

namespace {

bool probe(Shared& s, net::SocketAddr const& addr)
{
    auto ip = addr.ipv4();
    if (s.found.contains(ip))
        return true;
    if (!s.permits.acquire(s.stop.get_token()))
        return false;
    struct Release {
        Shared& s;
        ~Release() { s.permits.release(); }
    } release { s };
    if (s.seen.contains(addr) || s.found.contains(ip))
        return true;
    auto outcome = s.prober(addr, s.connect_timeout, s.stop.get_token());
    switch (outcome.kind) {
    case ProbeOutcome::Kind::Unreachable:
        return false;
    case ProbeOutcome::Kind::Answered:
        return true;
    case ProbeOutcome::Kind::Silent:
        s.silent.insert(addr);
        return true;
    case ProbeOutcome::Kind::Device:
        if (s.seen.insert(addr)) {
            s.found.insert(ip);
            if (outcome.device) {
                outcome.device->addr = addr;
                outcome.device->unresponsive = false;
                s.send(std::move(*outcome.device));
            }
        }
        return true;
    }
    return true;
}

bool sweep(Shared& s, std::vector<std::uint16_t> const& ports, net::Ipv4 ip)
{
    std::atomic<bool> yes { false };
    {
        std::vector<std::unique_ptr<velmora::base::Thread>> probes;
        for (auto port : ports) {
            auto started = velmora::base::Thread::spawn({ .name = "pelidu-probe" }, [&, port] {
                if (probe(s, net::SocketAddr::v4(ip, port)))
                    yes.store(true);
            });
            if (started)
                probes.push_back(std::move(started));
        }
    }
    return yes.load();
}

void probe_ip(Shared& s, std::vector<std::uint16_t> const& ports, net::Ipv4 ip)
{
    if (s.found.contains(ip))
        return;
    if (!sweep(s, ports, ip) || s.stop.stop_requested())
        return;
    if (s.found.contains(ip))
        return;
    sweep(s, ports, ip);
    if (s.found.contains(ip))
        return;
    for (std::uint16_t port : { 5555, 9527 }) {
        auto addr = net::SocketAddr::v4(ip, port);
        if (s.silent.contains(addr)) {
            DiscoveredDevice d;
            d.addr = addr;
            d.unresponsive = true;
            s.send(std::move(d));
            return;
        }
    }
}

void check_known(Shared& s, std::shared_ptr<connection::AdbConnection> conn, net::SocketAddr addr)
{
    if (!conn->answers(s.connect_timeout))
        return;
    if (!s.seen.insert(addr))
        return;
    s.found.insert(addr.ipv4());
    DiscoveredDevice d;
    d.addr = addr;
    d.banner = conn->banner();
    auto props = parse_banner_props(d.banner);
    d.model = std::move(props.model);
    d.name = std::move(props.name);
    d.device = std::move(props.device);
    s.send(std::move(d));
}

void mdns_task(Shared& s, int fd, net::SocketAddr target, net::Duration timeout)
{
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer { fd };
    auto query = mdns_query();
    sockaddr_storage to;
    auto len = net::to_sockaddr(target, to);
    if (::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), len) < 0) {
        detail::log_debug(fmt::format("mDNS query not sent: {}", error::IoError::from_errno(errno).text));
        return;
    }
    auto until = net::Clock::now() + std::min<net::Duration>(timeout, 1500ms);
    std::vector<std::unique_ptr<velmora::base::Thread>> probes;
    std::vector<std::uint8_t> buffer(4096);
    while (!s.stop.stop_requested()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - net::Clock::now()).count();
        if (left <= 0)
            break;
        pollfd p { fd, POLLIN, 0 };
        int r = ::poll(&p, 1, int(std::min<long long>(left, 100)));
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            break;
        if (r == 0)
            continue;
        sockaddr_storage from {};
        socklen_t fromlen = sizeof from;
        ssize_t n = ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromlen);
        if (n < 0)
            break;
        if (from.ss_family != AF_INET)
            continue;
        auto sender = net::from_sockaddr(reinterpret_cast<sockaddr*>(&from)).ipv4();
        auto hits = parse_mdns_answer(std::span(buffer).first(std::size_t(n)), sender);
        if (!hits)
            continue;
        for (auto ip : hits->addresses)
            for (auto port : hits->ports)
                if (s.wanted(ip))
                    if (auto started = velmora::base::Thread::spawn(
                            { .name = "pelidu-probe" }, [&s, addr = net::SocketAddr::v4(ip, port)] { probe(s, addr); }))
                        probes.push_back(std::move(started));
    }
}

}

struct Discovery::Impl {
    std::shared_ptr<Shared> shared;
    std::vector<std::unique_ptr<velmora::base::Thread>> tasks;
    net::Clock::time_point deadline;
    bool done = false;

    ~Impl()
    {
        shared->stop.request_stop();
        shared->results.close_receiving();
        tasks.clear();
    }
};

Discovery::Discovery(std::unique_ptr<Impl> impl)
    : m_impl(std::move(impl))
{
}
Discovery::Discovery(Discovery&&) noexcept = default;
Discovery& Discovery::operator=(Discovery&&) noexcept = default;
Discovery::~Discovery() = default;

std::optional<DiscoveredDevice> Discovery::next()
{
    auto& d = *m_impl;
    if (d.done)
        return std::nullopt;
    auto popped = d.shared->results.pop(d.deadline);
    using Status = detail::BoundedQueue<DiscoveredDevice>::PopStatus;
    if (popped.status == Status::Value)
        return std::move(popped.value);
    d.done = true;
    if (popped.status == Status::TimedOut)
        d.shared->results.close_receiving();
    return std::nullopt;
}

std::expected<Discovery, Error> Discover::start() &&
{
    if (ports.empty())
        return std::unexpected(Error(ErrorKind::InvalidArg, "no ports to probe"));
    if (hosts.empty() && subnets.empty()) {
        auto prefix = local_prefix ? local_prefix() : std::nullopt;
        if (!prefix)
            return std::unexpected(Error(ErrorKind::NoNetwork, "no local IPv4 network to discover on"));
        subnets.insert(*prefix);
    }
    std::set<net::Ipv4> targets = hosts;
    for (auto const& p : subnets)
        for (int last = 1; last <= 254; ++last)
            targets.insert(net::Ipv4 { p[0], p[1], p[2], std::uint8_t(last) });

    int mdns_fd = -1;
    if (mdns) {
        mdns_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        if (mdns_fd < 0 || ::bind(mdns_fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            detail::log_debug(fmt::format("mDNS unavailable: {}", error::IoError::from_errno(errno).text));
            if (mdns_fd >= 0)
                ::close(mdns_fd);
            mdns_fd = -1;
        }
    }

    auto shared = std::make_shared<Shared>(concurrency);
    shared->subnets = subnets;
    shared->targets = targets;
    shared->connect_timeout = connect_timeout;
    shared->prober = prober;

    auto impl = std::make_unique<Discovery::Impl>();
    impl->shared = shared;
    // The channel ends once the last task has.
    auto running = std::make_shared<std::atomic<std::size_t>>(1);
    auto spawn = [&](auto body) {
        running->fetch_add(1);
        auto task = velmora::base::Thread::spawn({ .name = "pelidu-scan" }, [shared, running, body = std::move(body)]() mutable {
            body(*shared);
            if (running->fetch_sub(1) == 1)
                shared->results.close_sending();
        });
        // A task the system refused ends at once, unrun.
        if (task)
            impl->tasks.push_back(std::move(task));
        else if (running->fetch_sub(1) == 1)
            shared->results.close_sending();
    };
    if (mdns_fd >= 0)
        spawn([fd = mdns_fd, target = mdns_target, timeout = timeout](Shared& s) { mdns_task(s, fd, target, timeout); });
    for (auto const& device : known) {
        auto slot = device.connection_now();
        if (!slot || !*slot)
            continue;
        auto addr = device.addr();
        if (addr.v6 || !shared->wanted(addr.ipv4()))
            continue;
        spawn([conn = *slot, addr](Shared& s) { check_known(s, conn, addr); });
    }
    // Address probes share a bounded set of threads, taking the targets in ascending order.
    auto queue = std::make_shared<std::vector<net::Ipv4>>(targets.begin(), targets.end());
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t workers = std::min<std::size_t>(queue->size(), 64);
    for (std::size_t i = 0; i < workers; ++i)
        spawn([queue, next, ports = ports](Shared& s) {
            while (!s.stop.stop_requested()) {
                auto at = next->fetch_add(1);
                if (at >= queue->size())
                    return;
                probe_ip(s, ports, (*queue)[at]);
            }
        });
    if (running->fetch_sub(1) == 1)
        shared->results.close_sending();
    impl->deadline = net::Clock::now() + timeout;
    return Discovery(std::move(impl));
}

std::expected<std::vector<DiscoveredDevice>, Error> Discover::run() &&
{
    auto discovery = VELMORA_TRY(std::move(*this).start());
    std::vector<DiscoveredDevice> out;
    while (auto d = discovery.next())
        out.push_back(std::move(*d));
    std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) {
        if (a.addr.v6 != b.addr.v6)
            return !a.addr.v6;
        if (a.addr.ip != b.addr.ip)
            return a.addr.ip < b.addr.ip;
        return a.addr.port < b.addr.port;
    });
    return out;
}

}

namespace pelidu::client {

scan::Discover Client::discover() const
{
    scan::Discover d;
    d.known = live_devices();
    return d;
}

}
