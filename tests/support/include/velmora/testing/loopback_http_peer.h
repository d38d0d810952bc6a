#pragma once

// A hostile HTTP server on loopback, written on plain sockets so that it can do what a
// well-behaved server library will not: answer a body that never ends, or take a request and
// never read its body. Each connection gets a thread; the handler decides from the request head
// what the peer does. Every wait of the peer is bounded, and the destructor ends every
// connection and joins its thread.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velmora::testing {

class LoopbackHttpPeer {
public:
    enum class Act {
        Reply, // sends `reply` (a whole response) and closes
        Flood, // sends a 200 head without a length, then `flood_bytes` of body, then closes
        Stall, // reads nothing more until drain(), then reads to the end of the client's stream
        Hold, // sends `reply` (a response head whose body never comes), then waits for the client to close
    };
    struct Answer {
        Act act = Act::Reply;
        std::string reply;
        std::size_t flood_bytes = 0;
    };
    using Handler = std::function<Answer(std::string const& head)>;

    // A small receive buffer makes a stalled upload stall after a few kilobytes. `host` is a
    // loopback address of 127.0.0.0/8, `port` none for one the system picks; listening() says
    // whether the peer could take them.
    explicit LoopbackHttpPeer(Handler handler, int receive_buffer = 4096, char const* host = "127.0.0.1", std::uint16_t port = 0)
        : m_handler(std::move(handler))
        , m_host(host)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        if (::inet_pton(AF_INET, host, &address.sin_addr) != 1)
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_listening = ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::listen(m_listener, 16);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_accepting = std::thread([this] { accept_loop(); });
    }
    ~LoopbackHttpPeer()
    {
        m_stop.store(true);
        ::shutdown(m_listener, SHUT_RDWR);
        m_accepting.join();
        {
            std::lock_guard lock(m_mutex);
            for (int fd : m_open)
                ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& thread : m_threads)
            thread.join();
        ::close(m_listener);
    }
    LoopbackHttpPeer(LoopbackHttpPeer const&) = delete;
    LoopbackHttpPeer& operator=(LoopbackHttpPeer const&) = delete;

    std::uint16_t port() const { return m_port; }
    bool listening() const { return m_listening; }
    std::string base() const { return "http://" + m_host + ":" + std::to_string(m_port); }
    // Body bytes sent by every flood so far.
    std::size_t flooded() const { return m_flooded.load(); }
    // Stalled connections whose client stream ended, once drained: a client that closes while
    // its unsent bytes wait for room sends its end only behind them.
    std::size_t stalls_ended() const { return m_stalls_ended.load(); }
    std::size_t stalls_started() const { return m_stalls_started.load(); }
    // Request heads read so far, and held connections the client closed.
    std::size_t requests() const { return m_requests.load(); }
    std::size_t holds_closed() const { return m_holds_closed.load(); }
    // Stalled connections read again, to their end.
    void drain() { m_drain.store(true); }

private:
    void accept_loop()
    {
        while (!m_stop.load()) {
            int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                return;
            std::lock_guard lock(m_mutex);
            m_open.push_back(fd);
            m_threads.emplace_back([this, fd] { serve(fd); });
        }
    }

    // Polls for `events` at most 20 s, in slices that see the stop flag.
    bool wait_for(int fd, short events, short& revents)
    {
        for (int slice = 0; slice < 200 && !m_stop.load(); ++slice) {
            pollfd p { fd, events, 0 };
            int const ready = ::poll(&p, 1, 100);
            if (ready > 0) {
                revents = p.revents;
                return true;
            }
        }
        return false;
    }

    std::string read_head(int fd)
    {
        std::string head;
        char c;
        while (head.size() < 65536 && !head.ends_with("\r\n\r\n")) {
            short revents = 0;
            if (!wait_for(fd, POLLIN, revents) || ::recv(fd, &c, 1, 0) != 1)
                return {};
            head += c;
        }
        return head;
    }

    bool send_all(int fd, std::string_view bytes)
    {
        while (!bytes.empty()) {
            short revents = 0;
            if (!wait_for(fd, POLLOUT, revents) || (revents & (POLLERR | POLLHUP)))
                return false;
            auto const sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<std::size_t>(sent));
        }
        return true;
    }

    void serve(int fd)
    {
        auto const head = read_head(fd);
        if (!head.empty()) {
            m_requests.fetch_add(1);
            auto const answer = m_handler(head);
            switch (answer.act) {
            case Act::Reply:
                send_all(fd, answer.reply);
                break;
            case Act::Flood: {
                if (!send_all(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n["))
                    break;
                std::string const piece(65536, ' ');
                for (std::size_t sent = 0; sent < answer.flood_bytes && !m_stop.load(); sent += piece.size()) {
                    if (!send_all(fd, piece))
                        break;
                    m_flooded.fetch_add(piece.size());
                }
                break;
            }
            case Act::Stall: {
                m_stalls_started.fetch_add(1);
                while (!m_stop.load() && !m_drain.load())
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                char buffer[65536];
                for (;;) {
                    short revents = 0;
                    if (!wait_for(fd, POLLIN, revents))
                        break;
                    auto const got = ::recv(fd, buffer, sizeof buffer, 0);
                    if (got == 0)
                        m_stalls_ended.fetch_add(1);
                    if (got <= 0)
                        break;
                }
                break;
            }
            case Act::Hold: {
                if (!send_all(fd, answer.reply))
                    break;
                // Nothing more is sent; the client's close reads as the end of its stream.
                char buffer[4096];
                while (!m_stop.load()) {
                    short revents = 0;
                    if (!wait_for(fd, POLLIN, revents))
                        continue;
                    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) {
                        m_holds_closed.fetch_add(1);
                        break;
                    }
                }
                break;
            }
            }
        }
        std::lock_guard lock(m_mutex);
        std::erase(m_open, fd);
        ::close(fd);
    }

    Handler m_handler;
    std::string m_host;
    bool m_listening = false;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<bool> m_drain { false };
    std::atomic<std::size_t> m_flooded { 0 };
    std::atomic<std::size_t> m_stalls_started { 0 };
    std::atomic<std::size_t> m_stalls_ended { 0 };
    std::atomic<std::size_t> m_requests { 0 };
    std::atomic<std::size_t> m_holds_closed { 0 };
    std::mutex m_mutex;
    std::vector<int> m_open;
    std::vector<std::thread> m_threads;
    std::thread m_accepting;
};

}
