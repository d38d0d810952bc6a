#include "log.h"

#include <airkan/discover.h>

#include <velmora/base/net/local_network.h>
#include <velmora/base/net/mdns_query.h>
#include <velmora/base/threads/thread.h>
#include <velmora/json/lenient.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <thread>

namespace airkan::discover {

using error::Error;
using error::ErrorKind;

std::optional<control::Status> is_alive(client::HttpClient const& http, store::Ipv4 ip, std::uint16_t port)
{
    auto reply = client::http_get(http, fmt::format("http://{}:{}/request?action=isAlive", store::ip_text(ip), port));
    if (!reply || reply->status < 200 || reply->status > 299)
        return std::nullopt;
    if (velmora::json::parse_lenient<nlohmann::json>(reply->body).is_discarded())
        return std::nullopt;
    return control::parse_status(reply->body);
}

std::vector<std::uint8_t> mdns_query()
{
    return velmora::base::mdns_ptr_query({ "_airkan", "_tcp", "local" }, velmora::base::MdnsReply::multicast);
}

std::optional<Prefix> local_ipv4_prefix()
{
    return velmora::base::local_ipv4_prefix({ "224.0.0.1", "239.255.255.250", "8.8.8.8" });
}

namespace {

struct Shared {
    client::HttpClient http;
    std::uint16_t port = 0;
    std::mutex mutex;
    std::condition_variable_any cv;
    std::set<store::Ipv4> seen;
    std::size_t permits = 0;
    std::deque<Discovered> results;
    std::size_t running = 0;
    bool closed = false;
    std::stop_source stop;

    bool acquire()
    {
        std::unique_lock lock(mutex);
        cv.wait(lock, stop.get_token(), [&] { return permits > 0; });
        if (stop.stop_requested())
            return false;
        --permits;
        return true;
    }
    void release()
    {
        std::lock_guard lock(mutex);
        ++permits;
        cv.notify_all();
    }
    void finish()
    {
        std::lock_guard lock(mutex);
        --running;
        cv.notify_all();
    }
};

void probe(Shared& s, store::Ipv4 ip, bool via_mdns)
{
    if (!s.acquire())
        return;
    struct Release {
        Shared& s;
        ~Release() { s.release(); }
    } release { s };
    {
        std::lock_guard lock(s.mutex);
        if (s.seen.contains(ip))
            return;
    }
    auto status = is_alive(s.http, ip, s.port);
    if (!status)
        return;
    std::unique_lock lock(s.mutex);
    if (!s.seen.insert(ip).second || s.closed)
        return;
    // The queue holds 64 records; a slow reader holds the probes back.
    s.cv.wait(lock, s.stop.get_token(), [&] { return s.results.size() < 64 || s.closed; });
    if (s.closed || s.stop.stop_requested())
        return;
    s.results.push_back({ status->version, ip, s.port, via_mdns, status->generation });
    s.cv.notify_all();
}

}

error::Result<std::vector<Discovered>> Discover::run() &&
{
    if (subnets.empty() && hosts.empty()) {
        auto prefix = local_prefix ? local_prefix() : std::nullopt;
        if (!prefix)
            return std::unexpected(Error(ErrorKind::NoNetwork, "no local IPv4 network to discover on"));
        subnets.insert(*prefix);
    }
    for (auto const& p : subnets)
        for (int last = 1; last <= 254; ++last)
            hosts.insert(store::Ipv4 { p[0], p[1], p[2], std::uint8_t(last) });
    int fd = -1;
    if (mdns) {
        fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in any {};
        any.sin_family = AF_INET;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
            detail::log_debug("airkan::discover", fmt::format("mDNS unavailable: {}", Error::io(errno).message()));
            if (fd >= 0)
                ::close(fd);
            fd = -1;
        }
    }
    auto shared = std::make_shared<Shared>();
    auto const& inner = *client.inner();
    shared->http = { inner.http.connect_timeout, inner.probe_timeout };
    shared->port = inner.control_port;
    shared->permits = inner.probe_concurrency;

    std::vector<std::unique_ptr<velmora::base::Thread>> tasks;
    auto spawn = [&](auto body) {
        {
            std::lock_guard lock(shared->mutex);
            ++shared->running;
        }
        auto task = velmora::base::Thread::spawn({ .name = "airkan-scan" }, [shared, body = std::move(body)]() mutable {
            body(*shared);
            shared->finish();
        });
        // A task the system refused ends at once, unrun.
        if (task)
            tasks.push_back(std::move(task));
        else
            shared->finish();
    };
    // The sweep shares a bounded set of threads; each takes the next address in ascending order.
    auto queue = std::make_shared<std::vector<store::Ipv4>>(hosts.begin(), hosts.end());
    auto next = std::make_shared<std::atomic<std::size_t>>(0);
    std::size_t workers = std::min<std::size_t>({ queue->size(), inner.probe_concurrency, 64 });
    for (std::size_t i = 0; i < workers; ++i)
        spawn([queue, next](Shared& s) {
            while (!s.stop.stop_requested()) {
                auto at = next->fetch_add(1);
                if (at >= queue->size())
                    return;
                probe(s, (*queue)[at], false);
            }
        });
    if (fd >= 0) {
        auto address = mdns_address;
        auto port = mdns_port;
        auto window = timeout;
        spawn([fd, address, port, window](Shared& s) {
            struct Closer {
                int fd;
                ~Closer() { ::close(fd); }
            } closer { fd };
            auto q = mdns_query();
            sockaddr_in to {};
            to.sin_family = AF_INET;
            to.sin_port = htons(port);
            std::memcpy(&to.sin_addr, address.data(), 4);
            if (::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) < 0) {
                detail::log_debug("airkan::discover", fmt::format("mDNS query not sent: {}", Error::io(errno).message()));
                return;
            }
            auto until = std::chrono::steady_clock::now() + window;
            std::vector<std::unique_ptr<velmora::base::Thread>> probes;
            std::uint8_t buffer[2048];
            while (!s.stop.stop_requested()) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    break;
                pollfd p { fd, POLLIN, 0 };
                int r = ::poll(&p, 1, int(std::min<long long>(left, 100)));
                if (r < 0 && errno != EINTR)
                    break;
                if (r <= 0)
                    continue;
                sockaddr_storage from {};
                socklen_t len = sizeof from;
                if (::recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len) < 0)
                    break;
                if (from.ss_family != AF_INET)
                    continue;
                auto const* in = reinterpret_cast<sockaddr_in const*>(&from);
                store::Ipv4 ip;
                std::memcpy(ip.data(), &in->sin_addr, 4);
                if (auto started = velmora::base::Thread::spawn({ .name = "airkan-probe" }, [&s, ip] { probe(s, ip, true); }))
                    probes.push_back(std::move(started));
            }
        });
    }

    std::vector<Discovered> out;
    auto deadline = std::chrono::steady_clock::now() + timeout;
    {
        std::unique_lock lock(shared->mutex);
        for (;;) {
            shared->cv.wait_until(lock, deadline, [&] { return !shared->results.empty() || shared->running == 0; });
            while (!shared->results.empty()) {
                out.push_back(shared->results.front());
                shared->results.pop_front();
                shared->cv.notify_all();
            }
            if (shared->running == 0 || std::chrono::steady_clock::now() >= deadline)
                break;
        }
        shared->closed = true;
        shared->results.clear();
    }
    shared->stop.request_stop();
    shared->cv.notify_all();
    tasks.clear();
    std::stable_sort(out.begin(), out.end(), [](auto const& a, auto const& b) { return a.ip < b.ip; });
    return out;
}

}
