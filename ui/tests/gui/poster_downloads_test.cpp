// Poster downloads end with their owner: one under way when the owner ends is cancelled and its
// thread joined before the owner is gone (its connection is closed by then, and no answer
// comes), and dropping a download's subscription cancels it alone.

#include "poster_downloads.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velmora::ui::nyapp::gtk {
namespace {

using velmora::testing::pump_until;

// Takes one connection, reads its request and never answers; the test then looks at whether
// the client has closed it.
class SilentServer {
public:
    SilentServer()
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(m_listener, 1), 0);
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            int const connection = ::accept(m_listener, nullptr, nullptr);
            std::string request;
            char buffer[1024];
            while (connection >= 0 && request.find("\r\n\r\n") == std::string::npos) {
                auto const got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            std::lock_guard lock(m_mutex);
            m_connection = connection;
            m_changed.notify_all();
        });
    }
    ~SilentServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        if (m_connection >= 0)
            ::close(m_connection);
        ::close(m_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/poster.png"; }

    // Whether a request has come in, waiting for it a while.
    bool wait_for_request()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_connection >= 0; });
    }
    // Whether the client has closed the connection, as the connection stands now.
    bool closed_by_client() const
    {
        char byte;
        return ::recv(m_connection, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
    }

private:
    int m_listener = -1;
    int m_connection = -1;
    unsigned short m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::thread m_thread;
};

TEST(PosterDownloads, EndingTheOwnerCancelsTheDownloadUnderWayAndJoinsIt)
{
    SilentServer server;
    bool answered = false;
    Subscription download;
    {
        PosterDownloads owner;
        download = owner.fetcher()(server.url(), [&](std::optional<std::string>) { answered = true; });
        ASSERT_TRUE(server.wait_for_request());
        EXPECT_FALSE(server.closed_by_client());
    }
    // The thread was joined as the owner ended: the transfer has let its connection go.
    EXPECT_TRUE(server.closed_by_client());
    // Dropping the subscription of a download that has ended is harmless.
    download.reset();
    for (int turn = 0; turn < 50; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(answered);

    // An ended owner starts nothing.
    PosterDownloads ended;
    ended.end();
    bool late = false;
    auto none = ended.fetcher()(server.url(), [&](std::optional<std::string>) { late = true; });
    for (int turn = 0; turn < 50; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(late);
}

TEST(PosterDownloads, DroppingTheSubscriptionCancelsThatDownload)
{
    SilentServer server;
    PosterDownloads owner;
    bool answered = false;
    auto download = owner.fetcher()(server.url(), [&](std::optional<std::string>) { answered = true; });
    ASSERT_TRUE(server.wait_for_request());
    download.reset();
    EXPECT_TRUE(pump_until([&] { return server.closed_by_client(); }, std::chrono::seconds(10)));
    for (int turn = 0; turn < 50; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(answered);
}

}
}
