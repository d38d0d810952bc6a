#pragma once

// A loopback HTTP server that serves a benchmark's pages from a thread of its own for as long
// as it lives.

#include <fmt/format.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace velmora::bench {

class ServedPages {
public:
    // `routes` gives the server its pages before it listens.
    explicit ServedPages(std::function<void(httplib::Server&)> const& routes)
    {
        routes(m_server);
        m_port = m_server.bind_to_any_port("127.0.0.1");
        if (m_port > 0)
            m_thread = std::thread([this] { m_server.listen_after_bind(); });
    }
    ~ServedPages()
    {
        m_server.stop();
        if (m_thread.joinable())
            m_thread.join();
    }
    ServedPages(ServedPages const&) = delete;
    ServedPages& operator=(ServedPages const&) = delete;

    bool ok() const { return m_port > 0; }
    std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", m_port, path); }

private:
    httplib::Server m_server;
    int m_port = -1;
    std::thread m_thread;
};

}
