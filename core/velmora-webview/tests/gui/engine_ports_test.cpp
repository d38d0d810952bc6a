// The ports brevon keeps what it fetches for a page away from (base::engine_refuses_port) are the
// engine's own: a page that asks for a picture on each port of the list reaches none of them,
// and reaches the port beside each. Were the list to drift from the engine's, a port would show
// here on one side or the other.
//
// The test runs itself again in a network namespace of its own: it listens on 41 fixed ports, and
// on the machine's loopback any other program (another run of this suite among them) may hold
// some of them, which then could not be tried.

#include <velmora/base/net/engine_ports.h>
#include <velmora/testing/main_loop.h>
#include <velmora/testing/test_again.h>

#include <gtest/gtest.h>

#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <map>
#include <mutex>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <set>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Listeners on 127.0.0.1 that count the connections each port is sent and answer each request
// with a 404, so that the page's picture ends.
class PortListeners {
public:
    // The ports of `wanted` that could be bound (one in use by another program is left out).
    explicit PortListeners(std::set<int> const& wanted)
    {
        for (int const port : wanted) {
            int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            int const yes = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
            sockaddr_in address {};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 16) == 0)
                m_listening[fd] = port;
            else if (fd >= 0)
                ::close(fd);
        }
        m_thread = std::thread([this] { serve(); });
    }
    ~PortListeners()
    {
        m_stop = true;
        m_thread.join();
        for (auto const& [fd, port] : m_listening)
            ::close(fd);
    }
    std::set<int> ports() const
    {
        std::set<int> bound;
        for (auto const& [fd, port] : m_listening)
            bound.insert(port);
        return bound;
    }
    int connections(int port) const
    {
        std::lock_guard lock(m_mutex);
        auto const found = m_connections.find(port);
        return found == m_connections.end() ? 0 : found->second;
    }

private:
    void serve()
    {
        std::map<int, std::string> open; // accepted descriptor → what it sent so far
        while (!m_stop) {
            std::vector<pollfd> watched;
            for (auto const& [fd, port] : m_listening)
                watched.push_back({ fd, POLLIN, 0 });
            for (auto const& [fd, read] : open)
                watched.push_back({ fd, POLLIN, 0 });
            if (::poll(watched.data(), watched.size(), 50) <= 0)
                continue;
            for (auto const& each : watched) {
                if (!(each.revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                if (auto const listening = m_listening.find(each.fd); listening != m_listening.end()) {
                    int const accepted = ::accept4(each.fd, nullptr, nullptr, SOCK_CLOEXEC);
                    if (accepted < 0)
                        continue;
                    open[accepted];
                    std::lock_guard lock(m_mutex);
                    ++m_connections[listening->second];
                    continue;
                }
                char buffer[4096];
                auto const got = ::read(each.fd, buffer, sizeof buffer);
                auto& read = open[each.fd];
                if (got > 0)
                    read.append(buffer, static_cast<std::size_t>(got));
                if (got <= 0 || read.find("\r\n\r\n") != std::string::npos) {
                    if (got > 0) {
                        static constexpr char ANSWER[] = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
                        (void)!::write(each.fd, ANSWER, sizeof ANSWER - 1);
                    }
                    ::close(each.fd);
                    open.erase(each.fd);
                }
            }
        }
        for (auto const& [fd, read] : open)
            ::close(fd);
    }

    std::map<int, int> m_listening; // descriptor → port
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::map<int, int> m_connections;
};

bool refused(int port) { return velmora::base::engine_refuses_port("http://127.0.0.1:" + std::to_string(port) + "/"); }

// A new network namespace has its loopback down; the empty string when it is up.
std::string loopback_up()
{
    int const fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return std::strerror(errno);
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    std::string failed;
    if (::ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        failed = std::string("reading the flags: ") + std::strerror(errno);
    request.ifr_flags |= IFF_UP;
    if (failed.empty() && ::ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        failed = std::string("setting them: ") + std::strerror(errno);
    ::close(fd);
    return failed;
}

}

TEST(EnginePorts, TheEngineRefusesAPageThePortsOfTheListAndNoneBesideThem)
{
    constexpr char const* OWN_NETWORK = "VELMORA_TEST_OWN_NETWORK";
    bool const shown = gtk_init_check(nullptr, nullptr);
    if (!std::getenv(OWN_NETWORK)) {
        if (!shown)
            GTEST_SKIP() << "no display";
        // The display is reached by its socket file: an abstract socket, as a display is also
        // offered, belongs to the network namespace it was made in.
        velmora::testing::expect_passes_again({ "/usr/bin/unshare", "--map-root-user", "--net" }, { std::string(OWN_NETWORK) + "=1" },
            std::chrono::seconds(100));
        return;
    }
    ASSERT_TRUE(shown) << "the display cannot be reached from the test's own network";
    ASSERT_EQ(loopback_up(), "") << "the loopback of the test's own network";
    std::set<int> listed;
    std::set<int> beside;
    for (int port = 1; port <= 65535; ++port)
        if (refused(port)) {
            listed.insert(port);
            int next = port + 1;
            while (next <= 65535 && refused(next))
                ++next;
            beside.insert(next);
        }
    ASSERT_FALSE(listed.empty());
    std::set<int> wanted = listed;
    wanted.insert(beside.begin(), beside.end());
    PortListeners listeners(wanted);
    auto const bound = listeners.ports();
    // Nothing else holds a port in the test's own network, and its root may bind any.
    std::vector<int> unbound;
    std::ranges::set_difference(wanted, bound, std::back_inserter(unbound));
    ASSERT_EQ(unbound, std::vector<int> {}) << "ports that could not be listened on";

    // A picture on every bound port; the title says when each has loaded or failed.
    std::string html = "<!doctype html><body><script>let left = " + std::to_string(bound.size()) + ";\n"
                       "const ended = () => { if (--left === 0) document.title = 'ended'; };\n";
    for (int const port : bound)
        html += "{ const picture = new Image(); picture.onload = picture.onerror = ended; picture.src = "
                "'http://127.0.0.1:" + std::to_string(port) + "/picture.png'; document.body.append(picture); }\n";
    html += "</script></body>";
    auto* window = gtk_offscreen_window_new();
    auto* page = webkit_web_view_new();
    gtk_container_add(GTK_CONTAINER(window), page);
    gtk_widget_show_all(window);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(page), html.c_str(), "http://localhost/");
    EXPECT_TRUE(velmora::testing::pump_until([&] {
        char const* title = webkit_web_view_get_title(WEBKIT_WEB_VIEW(page));
        return title && std::string(title) == "ended";
    })) << "the pictures never all ended";

    std::vector<int> reached_though_listed;
    std::vector<int> not_reached_beside;
    for (int const port : bound) {
        if (listed.contains(port) && listeners.connections(port) > 0)
            reached_though_listed.push_back(port);
        if (beside.contains(port) && !listed.contains(port) && listeners.connections(port) == 0)
            not_reached_beside.push_back(port);
    }
    EXPECT_EQ(reached_though_listed, std::vector<int> {}) << "ports the engine lets a page reach";
    EXPECT_EQ(not_reached_beside, std::vector<int> {}) << "ports beside the list the engine refuses too";
    gtk_widget_destroy(window);
}
