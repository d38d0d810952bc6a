/*
 * Runs a real socket server inside the test process and, unless VELMORA_LOOPBACK_SERVER_ONLY is
 * defined, adds network guards and a fixture for scripts that talk to it. The accepting thread
 * hands a connection to a worker, which parses the request, records it and then calls the test's
 * handler with a Reply on that socket. The threads share a stop flag and counters as atomics, and
 * the lists of workers and requests under one mutex. Waits in poll last 50 ms at a time, so that
 * the destructor can raise the flag and then join the threads.
 */
#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for tests of the network APIs: one thread accepts, each
// connection runs on its own thread and serves one request (the reply closes the connection).
// Handlers write the reply through a Reply, which notices a peer that went away.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velmora::script::testing {

// Held by value, so a test can look at it after the connection is gone. When a header is sent
// twice, the parser's assignment keeps the last value.
struct ServedRequest {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    // The name must be given in lower case, as the lookup is exact. A missing header and one sent
    // with an empty value both give an empty string.
    std::string header(std::string const& name) const
    {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Borrows the socket and both flags: the worker closes the socket once the handler has returned,
// so a handler must not keep the Reply for later.
class Reply {
public:
    Reply(int fd, std::atomic<bool> const& stopping, std::atomic<bool>& stalled)
        : m_fd(fd)
        , m_stopping(stopping)
        , m_stalled(stalled)
    {
    }

    // Writes everything, waiting while the peer does not read; false once the peer is gone or
    // the server stops. The server's `stalled` comes true when a write had to wait for the peer.
    bool write(std::string_view bytes)
    {
        while (!bytes.empty()) {
            // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
            // SIGPIPE, which would end the test process. MSG_DONTWAIT keeps the thread out of a
            // blocking send, where it could not see the stop flag.
            ssize_t const sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (sent > 0) {
                // The kernel may take just a part: if it takes 65536 of 100000 bytes, the next
                // round sends the other 34464.
                bytes.remove_prefix(static_cast<std::size_t>(sent));
                written += static_cast<std::size_t>(sent);
                continue;
            }
            if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                // Set before the wait, so a test can see the stall while the handler is still held
                // up here.
                m_stalled = true;
                if (!wait(POLLOUT))
                    return false;
                continue;
            }
            return false;
        }
        return true;
    }

    bool head(int status, std::string_view reason, std::vector<std::pair<std::string, std::string>> const& headers,
        std::optional<std::size_t> length)
    {
        std::string text = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
        for (auto const& [name, value] : headers)
            text += name + ": " + value + "\r\n";
        // Without a length the client reads the body until the connection closes, which lets a
        // handler stream an amount it does not know beforehand. A length of 0 is still written
        // out.
        if (length)
            text += "Content-Length: " + std::to_string(*length) + "\r\n";
        text += "Connection: close\r\n\r\n";
        return write(text);
    }

    bool respond(int status, std::string_view reason, std::vector<std::pair<std::string, std::string>> const& headers,
        std::string_view body)
    {
        return head(status, reason, headers, body.size()) && write(body);
    }

    // Waits until the peer closes its side (or the server stops).
    void wait_for_close()
    {
        char buffer[256];
        // Bytes that still arrive are thrown away; a recv of 0 is the peer's close, and an error
        // ends the wait too.
        while (wait(POLLIN)) {
            if (::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT) <= 0)
                return;
        }
    }

    // Bytes the kernel accepted, those of the head included; the peer need not have read them.
    std::size_t written = 0;

private:
    bool wait(short events)
    {
        while (!m_stopping.load()) {
            pollfd entry { m_fd, events, 0 };
            int const ready = ::poll(&entry, 1, 50);
            if (ready < 0)
                return false;
            // An error or an invalid descriptor means failure. A hang-up counts as ready if the
            // requested event came with it: POLLIN with POLLHUP gives true, so the remaining bytes
            // can be read, while POLLHUP alone gives false.
            if (ready > 0)
                return (entry.revents & (POLLERR | POLLNVAL)) == 0 && ((entry.revents & events) || !(entry.revents & POLLHUP));
        }
        return false;
    }

    int m_fd;
    std::atomic<bool> const& m_stopping;
    std::atomic<bool>& m_stalled;
};

class LoopbackServer {
public:
    using Handler = std::function<void(ServedRequest const&, Reply&)>;

    explicit LoopbackServer(Handler handler)
        : m_handler(std::move(handler))
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        int const yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // The port stays 0, which asks the kernel for a free one, so test runs side by side do not
        // clash. The getsockname call below reads back the port it chose.
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(m_listener, 64);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Started last, because the loop uses the listener set up above.
        m_acceptor = std::thread([this] { accept_loop(); });
    }

    ~LoopbackServer()
    {
        m_stopping = true;
        ::shutdown(m_listener, SHUT_RDWR);
        ::close(m_listener);
        // The acceptor is the one thread that adds workers, so after this join the list is final.
        m_acceptor.join();
        // The threads are joined outside the lock: a worker takes the same mutex to record its
        // request, and joining while holding it could deadlock.
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(m_mutex);
            workers.swap(m_workers);
        }
        for (auto& worker : workers)
            worker.join();
    }

    std::uint16_t port() const { return m_port; }
    std::string url(std::string_view path, std::string_view host = "127.0.0.1") const
    {
        // The path brings its own slash; an empty one gives the bare origin.
        return "http://" + std::string(host) + ":" + std::to_string(m_port) + std::string(path);
    }

    std::vector<ServedRequest> requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Counted on accept, before a request is read, so it can be higher than the number of recorded
    // requests.
    std::size_t connections() const { return m_connections.load(); }
    // Requests whose handler has returned.
    std::size_t finished() const { return m_finished.load(); }
    // Whether a reply ever had to wait because the client did not read.
    bool stalled() const { return m_stalled.load(); }

private:
    void accept_loop()
    {
        while (!m_stopping.load()) {
            pollfd entry { m_listener, POLLIN, 0 };
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            int const fd = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            ++m_connections;
            std::lock_guard lock(m_mutex);
            // Finished threads stay in the list until the destructor joins them. The descriptor is
            // closed here, whichever way serve returns.
            m_workers.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // A client that leaves before its request is complete is neither recorded nor counted as
    // finished, and the handler does not run.
    void serve(int fd)
    {
        std::string data;
        char buffer[65536];
        std::size_t header_end;
        // Searches all the data again after a read, since the blank line may be split between two
        // reads.
        while ((header_end = data.find("\r\n\r\n")) == std::string::npos) {
            pollfd entry { fd, POLLIN, 0 };
            if (m_stopping.load())
                return;
            if (::poll(&entry, 1, 50) <= 0)
                continue;
            ssize_t const received = ::recv(fd, buffer, sizeof buffer, 0);
            if (received <= 0)
                return;
            data.append(buffer, static_cast<std::size_t>(received));
        }
        ServedRequest request;
        std::string_view head(data.data(), header_end);
        auto const line_end = head.find("\r\n");
        std::string_view line = head.substr(0, line_end);
        // For "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from
        // position 4.
        auto const first_space = line.find(' ');
        auto const second_space = line.find(' ', first_space + 1);
        request.method = std::string(line.substr(0, first_space));
        request.target = std::string(line.substr(first_space + 1, second_space - first_space - 1));
        // The head excludes the blank line, so a request without headers has no line end here and
        // skips the loop.
        std::size_t position = line_end == std::string_view::npos ? head.size() : line_end + 2;
        while (position < head.size()) {
            auto next = head.find("\r\n", position);
            if (next == std::string_view::npos)
                next = head.size();
            auto header = head.substr(position, next - position);
            auto const colon = header.find(':');
            if (colon != std::string_view::npos) {
                std::string name(header.substr(0, colon));
                std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
                auto value = header.substr(colon + 1);
                while (!value.empty() && value.front() == ' ')
                    value.remove_prefix(1);
                request.headers[name] = std::string(value);
            }
            position = next + 2;
        }
        // Reads do not stop at the blank line, so the start of the body, or all of it, may already
        // be here.
        request.body = data.substr(header_end + 4);
        std::size_t const length = request.headers.contains("content-length") ? std::stoul(request.headers["content-length"]) : 0;
        while (request.body.size() < length) {
            ssize_t const received = ::recv(fd, buffer, sizeof buffer, 0);
            if (received <= 0)
                return;
            request.body.append(buffer, static_cast<std::size_t>(received));
        }
        {
            // Recorded before the handler runs, so a client that has its reply can count on
            // finding the request in the list.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        Reply reply(fd, m_stopping, m_stalled);
        m_handler(request, reply);
        ::shutdown(fd, SHUT_WR);
        ++m_finished;
    }

    Handler m_handler;
    int m_listener = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::atomic<std::size_t> m_connections { 0 };
    std::atomic<std::size_t> m_finished { 0 };
    std::atomic<bool> m_stalled { false };
    std::thread m_acceptor;
    // Guards the two lists below; mutable so that the const requests() can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::thread> m_workers;
    std::vector<ServedRequest> m_requests;
};

}

// ---- a script context with the network modules, for the fetch and EventSource tests. The
// benchmarks take only the server above (they define VELMORA_LOOPBACK_SERVER_ONLY).
#ifndef VELMORA_LOOPBACK_SERVER_ONLY

#include "script_fixture.h"

#include <velmora/script/net/blob.h>
#include <velmora/script/crypto/compression.h>
#include <velmora/script/net/fetch.h>
#include <velmora/script/engine/modules.h>
#include <velmora/script/streams/streams.h>
#include <velmora/script/platform/structured_clone.h>
#include <velmora/script/text/url.h>

namespace velmora::script::testing {

// The host of a URL as written ("127.0.0.1", "localhost", "[::1]").
inline std::string url_host(std::string_view url)
{
    auto const scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos)
        return {};
    auto rest = url.substr(scheme_end + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto const at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    // An IPv6 literal has colons of its own, so it is cut at the bracket, not at the first colon.
    if (rest.starts_with('['))
        return std::string(rest.substr(0, rest.find(']') + 1));
    return std::string(rest.substr(0, rest.find(':')));
}

inline ScriptError refusal(std::string const& host)
{
    auto error = ScriptError::with_code("E_PERMISSION_DENIED", "Permission denied");
    error.data = std::make_shared<json::Value const>(
        json::Value { { "bizCode", 3000 }, { "detail", "domain '" + host + "' is not allowed by nyapp security policy" } });
    return error;
}

// Lets tests reach the loopback server, which PublicOnlyGuard would refuse.
class PermissiveGuard final : public NetworkGuard {
public:
    std::expected<void, ScriptError> check(std::string_view) const override { return {}; }
};

// Refuses loopback, private and link-local addresses and "localhost", as a guard for app
// logic must: app code may not reach the machine or its network through a literal address.
class PublicOnlyGuard final : public NetworkGuard {
public:
    std::expected<void, ScriptError> check(std::string_view url) const override
    {
        auto const host = url_host(url);
        in_addr v4 {};
        bool refused = host == "localhost" || host.ends_with(".localhost") || host.starts_with('[');
        if (!refused && ::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
            auto const a = ntohl(v4.s_addr);
            auto const in = [&](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
            refused = in(0x7F000000, 8) || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)
                || in(0xA9FE0000, 16) || in(0x00000000, 8) || in(0x64400000, 10);
        }
        if (refused)
            return std::unexpected(refusal(host));
        return {};
    }
};

// Allows exactly one host.
class SingleHostGuard final : public NetworkGuard {
public:
    explicit SingleHostGuard(std::string host)
        : m_host(std::move(host))
    {
    }
    std::expected<void, ScriptError> check(std::string_view url) const override
    {
        auto const host = url_host(url);
        // The port is not compared, so servers on different ports of the host all pass.
        if (host != m_host)
            return std::unexpected(refusal(host));
        return {};
    }

private:
    std::string m_host;
};

class NetworkTest : public ScriptTest {
protected:
    void SetUp() override
    {
        ScriptTest::SetUp();
        // Installed in this order, with streams ahead of fetch and compression, which build on
        // them.
        for (auto install : { install_url, install_structured_clone, install_streams, install_blob, install_fetch, install_event_source, install_compression }) {
            auto installed = install(*m_context);
            ASSERT_TRUE(installed) << installed.error().text();
        }
        m_context->set_service<NetworkGuard>(std::make_shared<PermissiveGuard>());
    }

    // Runs the source (its completion value may be a promise) and the loop until it settles:
    // the value as JSON, or the error's text prefixed with "error: ".
    json::Value settle(std::string_view source, std::chrono::milliseconds timeout = 10s)
    {
        // Stays empty until the callback fires, which is what the loop waits for.
        std::optional<json::Value> result;
        m_context->evaluate_async(source, "test", [&](std::expected<json::Value, ScriptError> outcome) {
            result = outcome ? *outcome : json::Value("error: " + outcome.error().text());
        });
        if (!m_runtime->loop().run_for([&] { return result.has_value(); }, timeout))
            return json::Value("error: timed out");
        return *result;
    }

    // Defines `base` in script as the server's root URL.
    void set_base(LoopbackServer const& server, std::string_view host = "127.0.0.1")
    {
        // Dumping the URL as JSON yields a quoted script string. It has no trailing slash, so
        // scripts append paths that start with one.
        ASSERT_TRUE(m_context->evaluate("var base = " + json::Value(server.url("", host)).dump() + ";"));
    }
};

}

#endif
