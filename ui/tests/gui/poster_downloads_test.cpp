// Poster downloads end with their owner: one under way when the owner ends is cancelled and its
// thread joined before the owner is gone (its connection is closed by then, and no answer
// comes), and dropping a download's subscription cancels it alone. A download ends at the
// poster's byte limit, and a poster's picture is checked by its header and decoded off the
// main thread.

#include "gtk/common/pictures/picture_limits.h"
#include "gtk/media/poster_downloads.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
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

// Answers one request: with `body` when one is given, else with a body of no announced length,
// as much of it as the client takes; counts what the connection took.
class EndlessServer {
public:
    explicit EndlessServer(std::optional<std::string> body = std::nullopt)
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
        m_thread = std::thread([this, body = std::move(body)] {
            int const connection = ::accept(m_listener, nullptr, nullptr);
            if (connection < 0)
                return;
            std::string request;
            char buffer[1024];
            while (request.find("\r\n\r\n") == std::string::npos) {
                auto const got = ::recv(connection, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, static_cast<std::size_t>(got));
            }
            if (body) {
                std::string const answer = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                    + std::to_string(body->size()) + "\r\nConnection: close\r\n\r\n" + *body;
                ::send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                ::close(connection);
                return;
            }
            std::string const head = "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close\r\n\r\n";
            ::send(connection, head.data(), head.size(), MSG_NOSIGNAL);
            std::string const chunk(64 * 1024, 'p');
            while (m_sent < LIMIT) {
                auto const sent = ::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                m_sent += static_cast<std::size_t>(sent);
            }
            ::close(connection);
        });
    }
    ~EndlessServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/poster.png"; }
    std::size_t sent() const { return m_sent; }

    // What the server sends at most, far past a poster's limit.
    static constexpr std::size_t LIMIT = std::size_t { 256 } << 20;

private:
    int m_listener = -1;
    unsigned short m_port = 0;
    std::atomic<std::size_t> m_sent = 0;
    std::thread m_thread;
};

TEST(PosterDownloads, APosterComesDownWhole)
{
    std::string const picture = "\x89PNG\r\n\x1A\n" + std::string(100'000, 'p');
    EndlessServer server(picture);
    PosterDownloads owner;
    std::optional<std::optional<std::string>> answer;
    auto download = owner.fetcher()(server.url(), [&](std::optional<std::string> bytes) { answer = std::move(bytes); });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(*answer);
    EXPECT_EQ(**answer, picture);
}

TEST(PosterDownloads, ADownloadEndsAtThePostersLimit)
{
    EndlessServer server;
    PosterDownloads owner;
    std::optional<std::optional<std::string>> answer;
    auto download = owner.fetcher()(server.url(), [&](std::optional<std::string> bytes) { answer = std::move(bytes); });
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(*answer) << "a body past the limit gives no poster";
    // What the socket buffers held when the transfer stopped comes on top of the limit.
    EXPECT_LT(server.sent(), MAX_POSTER_BYTES + (std::size_t { 16 } << 20)) << "the transfer went on past the limit";
}

std::string png_header(std::uint32_t width, std::uint32_t height)
{
    auto const be32 = [](std::uint32_t v) {
        return std::string { char(v >> 24), char(v >> 16), char(v >> 8), char(v) };
    };
    std::string const body = be32(width) + be32(height) + std::string("\x08\x06\0\0\0", 5);
    return std::string("\x89PNG\r\n\x1A\n", 8) + be32(13) + "IHDR" + body + be32(0);
}

std::string jpeg_header(std::uint32_t width, std::uint32_t height)
{
    auto const be16 = [](std::uint32_t v) { return std::string { char(v >> 8), char(v) }; };
    return std::string("\xFF\xD8\xFF\xC0", 4) + be16(17) + "\x08" + be16(height) + be16(width)
        + std::string("\x03\x01\x11\x00\x02\x11\x01\x03\x11\x01", 10);
}

std::string png_file(int width, int height)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x406080ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    std::string out(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return out;
}

// A PNG is decoded whole before it is scaled, so its declared size is what it costs; a JPEG is
// scaled while it is read.
TEST(PosterPictures, AreCheckedByTheirHeaderBeforeTheyAreDecoded)
{
    struct Case {
        char const* name;
        std::string bytes;
        PictureCheck expected;
    };
    Case const cases[] = {
        { "small PNG", png_header(640, 480), PictureCheck::Fits },
        { "PNG of 4096 x 4096", png_header(4096, 4096), PictureCheck::Fits },
        { "long PNG within the pixels", png_header(8000, 2000), PictureCheck::Fits },
        { "PNG of 30000 x 30000", png_header(30000, 30000), PictureCheck::TooLarge },
        { "PNG of 4097 x 4096", png_header(4097, 4096), PictureCheck::TooLarge },
        { "photograph", jpeg_header(8000, 6000), PictureCheck::Fits },
        { "JPEG of 20000 x 20000", jpeg_header(20000, 20000), PictureCheck::TooLarge },
        { "vector picture", R"(<?xml version="1.0"?><svg xmlns="http://www.w3.org/2000/svg" width="9" height="9"/>)",
            PictureCheck::Fits },
        { "words", "no picture at all", PictureCheck::NotAPicture },
    };
    for (auto const& c : cases)
        EXPECT_EQ(check_picture(c.bytes), c.expected) << c.name;
}

TEST(PosterPictures, AreDecodedOffTheMainThreadAndScaledToTheLargestSide)
{
    PosterDownloads owner;
    auto const main = std::this_thread::get_id();
    std::shared_ptr<GdkPixbuf> decoded;
    bool answered = false;
    std::thread::id answered_on;
    auto decoding = owner.decode(png_file(5000, 20), "app.test", [&](std::shared_ptr<GdkPixbuf> pixbuf) {
        decoded = std::move(pixbuf);
        answered = true;
        answered_on = std::this_thread::get_id();
    });
    ASSERT_TRUE(pump_until([&] { return answered; }, std::chrono::seconds(30)));
    EXPECT_EQ(answered_on, main);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded.get()), MAX_DECODED_SIDE);

    bool junk_answered = false;
    std::shared_ptr<GdkPixbuf> junk;
    auto junk_decoding = owner.decode("no picture", "app.test", [&](std::shared_ptr<GdkPixbuf> pixbuf) {
        junk = std::move(pixbuf);
        junk_answered = true;
    });
    ASSERT_TRUE(pump_until([&] { return junk_answered; }, std::chrono::seconds(30)));
    EXPECT_FALSE(junk);

    // A decoding dropped before it answers never answers.
    bool dropped_answered = false;
    auto dropped = owner.decode(png_file(64, 64), "app.test", [&](std::shared_ptr<GdkPixbuf>) { dropped_answered = true; });
    dropped.reset();
    owner.end();
    for (int turn = 0; turn < 50; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(dropped_answered);
}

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
    EXPECT_TRUE(pump_until([&] { return server.closed_by_client(); }, std::chrono::seconds(60)));
    for (int turn = 0; turn < 50; ++turn)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(answered);
}

}
}
