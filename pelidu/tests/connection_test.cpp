#include "peer.h"
#include "temp_dir.h"

#include <pelidu/connection.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pelidu;
using namespace pelidu::packet;
using namespace std::chrono_literals;
using connection::AdbConnection;
using connection::PendingAuth;

std::shared_ptr<crypto::KeyPair const> const& test_key()
{
    static TempDir dir;
    static auto key = *crypto::KeyPair::load_or_create(dir / "adbkey");
    return key;
}

namespace {

// How long the client waits for a reply the device side does give: a bound for "never". A case
// whose device gives none sets the client's wait it asserts itself.
constexpr auto NEVER = 60s;

struct Handshake {
    ScriptedPeer peer;
    std::future<std::expected<connection::Hello, error::Error>> hello;
    net::TcpStream device;

    // Starts the client's hello and takes the device side once the CNXN arrived. The key is
    // made first, here: made on the client's thread, its RSA key generation ran inside the
    // peer's wait for the connection, and on two loaded cores outlasted it.
    void begin(net::Duration reply = NEVER)
    {
        auto const& key = *test_key();
        hello = std::async(std::launch::async, [this, &key, reply] { return connection::hello(peer.addr(), key, 2s, reply); });
        auto s = peer.accept();
        ASSERT_TRUE(s);
        device = std::move(*s);
        auto cnxn = recv(device);
        ASSERT_TRUE(cnxn);
        ASSERT_EQ(cnxn->command, A_CNXN);
        ASSERT_EQ(cnxn->arg0, 0x01000001u);
        ASSERT_EQ(cnxn->arg1, 0x40000u);
        ASSERT_EQ(std::string(cnxn->payload.begin(), cnxn->payload.end()), std::string("host::features=cmd\0", 19));
    }

    std::shared_ptr<AdbConnection> connected(std::uint32_t version = 0x01000001, std::uint32_t max = 4096, std::string_view banner = "device::x")
    {
        send(device, A_CNXN, version, max, banner);
        auto h = hello.get();
        if (!h || !std::holds_alternative<std::shared_ptr<AdbConnection>>(*h))
            return nullptr;
        return std::get<std::shared_ptr<AdbConnection>>(*h);
    }
};

TEST(AdbConnection, DirectCnxnNeedsNoAuth)
{
    Handshake hs;
    hs.begin();
    auto conn = hs.connected(0x01000001, 0, std::string("device::a\0\0", 11));
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->banner(), "device::a");
    EXPECT_EQ(conn->max_payload(), 4096u);
    EXPECT_TRUE(conn->alive());
}

TEST(AdbConnection, BannerReplacesInvalidUtf8)
{
    Handshake hs;
    hs.begin();
    auto conn = hs.connected(0x01000001, 4096, "device::\xff\xfe ok");
    ASSERT_TRUE(conn);
    EXPECT_EQ(conn->banner(), "device::\xEF\xBF\xBD\xEF\xBF\xBD ok");
}

TEST(AdbConnection, TokenSignedOnceThenTokenAgainNeedsAuth)
{
    Handshake hs;
    hs.begin();
    std::string token(20, 'T');
    send(hs.device, A_AUTH, AUTH_TOKEN, 0, token);
    auto sig = recv(hs.device);
    ASSERT_TRUE(sig);
    EXPECT_EQ(sig->command, A_AUTH);
    EXPECT_EQ(sig->arg0, AUTH_SIGNATURE);
    EXPECT_EQ(sig->payload.size(), 256u);
    send(hs.device, A_AUTH, AUTH_TOKEN, 0, token);
    auto h = hs.hello.get();
    ASSERT_TRUE(h);
    ASSERT_TRUE(std::holds_alternative<PendingAuth>(*h));

    // Nothing more until the key is offered; then the public key, and the user's CNXN.
    auto awaiting = std::get<PendingAuth>(std::move(*h)).offer_key(*test_key());
    ASSERT_TRUE(awaiting);
    auto pub = recv(hs.device);
    ASSERT_TRUE(pub);
    EXPECT_EQ(pub->arg0, AUTH_RSAPUBLICKEY);
    EXPECT_EQ(pub->payload.size(), 715u);
    EXPECT_EQ(pub->payload.back(), 0);
    send(hs.device, A_CNXN, 0x01000001, 4096, "device::");
    auto conn = std::move(*awaiting).wait(2s);
    ASSERT_TRUE(conn) << conn.error().display();
    EXPECT_TRUE((*conn)->alive());
}

TEST(AdbConnection, HandshakeFailures)
{
    // A device that answers wrongly is waited for as long as it takes to answer; the client's
    // 300 ms wait is for the devices that never answer.
    struct Case {
        char const* what;
        std::function<void(net::TcpStream&)> device;
        std::string error;
        net::Duration reply = NEVER;
    };
    std::vector<Case> cases = {
        { "first reply is OKAY", [](net::TcpStream& d) { send(d, A_OKAY, 0, 0); }, "unexpected A_OKAY as handshake reply (protocol)" },
        { "auth of another type", [](net::TcpStream& d) { send(d, A_AUTH, 3, 0); }, "unexpected auth type 3 (protocol)" },
        { "no reply", [](net::TcpStream&) {}, "no handshake reply from device within 300ms (timeout)", 300ms },
        { "signature answered by OKAY",
            [](net::TcpStream& d) {
                send(d, A_AUTH, AUTH_TOKEN, 0, std::string(20, 'x'));
                (void)recv(d);
                send(d, A_OKAY, 0, 0);
            },
            "unexpected A_OKAY after signature (protocol)" },
        { "signature not answered",
            [](net::TcpStream& d) {
                send(d, A_AUTH, AUTH_TOKEN, 0, std::string(20, 'x'));
                (void)recv(d);
            },
            "no reply to the key signature from device within 300ms (timeout)", 300ms },
    };
    for (auto& c : cases) {
        Handshake hs;
        hs.begin(c.reply);
        c.device(hs.device);
        auto h = hs.hello.get();
        ASSERT_FALSE(h) << c.what;
        EXPECT_EQ(h.error().display(), c.error) << c.what;
    }
}

TEST(AdbConnection, RefusedConnectIsUnreachable)
{
    std::uint16_t port;
    {
        ScriptedPeer closed;
        port = closed.port();
    }
    auto h = connection::hello(net::SocketAddr::v4({ 127, 0, 0, 1 }, port), *test_key(), 1s, 1s);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().kind(), error::ErrorKind::Unreachable);
    EXPECT_TRUE(h.error().message().starts_with("cannot connect to 127.0.0.1:"));
}

TEST(AdbConnection, UserWaitOutcomes)
{
    struct Case {
        char const* what;
        std::function<void(net::TcpStream&)> device;
        std::string error;
    };
    std::vector<Case> cases = {
        { "not answered", [](net::TcpStream&) {}, "the device was not authorized within 200ms (dialog dismissed or not answered) (unauthorized)" },
        { "hung up", [](net::TcpStream& d) { d.shutdown_both(); }, "the device closed the connection while authorizing (unauthorized)" },
        { "another token", [](net::TcpStream& d) { send(d, A_AUTH, AUTH_TOKEN, 0, std::string(20, 'y')); },
            "expected CNXN after authorization, got A_AUTH (protocol)" },
    };
    for (auto& c : cases) {
        Handshake hs;
        hs.begin();
        send(hs.device, A_AUTH, AUTH_TOKEN, 0, std::string(20, 'x'));
        (void)recv(hs.device);
        send(hs.device, A_AUTH, AUTH_TOKEN, 0, std::string(20, 'x'));
        auto h = hs.hello.get();
        ASSERT_TRUE(h && std::holds_alternative<PendingAuth>(*h));
        auto awaiting = std::get<PendingAuth>(std::move(*h)).offer_key(*test_key());
        ASSERT_TRUE(awaiting);
        (void)recv(hs.device);
        c.device(hs.device);
        auto r = std::move(*awaiting).wait(200ms);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error().display(), c.error) << c.what;
    }
}

struct Running : Handshake {
    std::shared_ptr<AdbConnection> conn;
    void start(std::uint32_t version = 0x01000001, std::uint32_t max = 262144)
    {
        begin();
        conn = connected(version, max);
        ASSERT_TRUE(conn);
    }
    // Opens a stream, answering its OPEN with OKAY(remote).
    stream::AdbStream open(std::string_view service, std::uint32_t remote, std::string* seen = nullptr)
    {
        auto f = std::async(std::launch::async, [&] { return conn->open_stream(service); });
        auto open = recv(device);
        EXPECT_TRUE(open && open->command == A_OPEN);
        if (seen)
            *seen = std::string(open->payload.begin(), open->payload.end());
        send(device, A_OKAY, remote, open->arg0);
        auto s = f.get();
        EXPECT_TRUE(s);
        return std::move(*s);
    }
};

TEST(AdbConnection, StreamIdsAndOpenPayloads)
{
    Running r;
    r.start();
    std::string seen;
    auto a = r.open("shell:ls", 50, &seen);
    EXPECT_EQ(a.local_id(), 1u);
    EXPECT_EQ(a.remote_id(), 50u);
    EXPECT_EQ(seen, std::string("shell:ls\0", 9));
    auto b = r.open(std::string("shell:x\0", 8), 51, &seen);
    EXPECT_EQ(b.local_id(), 2u);
    EXPECT_EQ(seen, std::string("shell:x\0", 8));
}

TEST(AdbConnection, OpenRefusedTimedOutAndLost)
{
    Running r;
    r.start();
    auto refused = std::async(std::launch::async, [&] { return r.conn->open_within("shell:ls", 2s); });
    auto open = recv(r.device);
    send(r.device, A_CLSE, 0, open->arg0);
    auto e = refused.get();
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().display(), "service 'shell:' refused: stream closed by device (rejected)");

    auto late = r.conn->open_within("sync:", 100ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "service 'sync:' did not open within 100ms (timeout)");
    (void)recv(r.device);

    auto lost = std::async(std::launch::async, [&] { return r.conn->open_within("exec:cat", 5s); });
    (void)recv(r.device);
    r.device.shutdown_both();
    auto l = lost.get();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().display(), "service 'exec:' refused: connection lost (rejected)");
    auto deadline = net::Clock::now() + 5s;
    while (r.conn->alive() && net::Clock::now() < deadline)
        std::this_thread::sleep_for(5ms);
    auto after = r.conn->open_stream("shell:");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().display(), "connection closed (disconnected)");
}

TEST(AdbConnection, WrteRoutingAndReplies)
{
    Running r;
    r.start();
    auto s = r.open("shell:cat", 77);
    // A chunk for no stream is answered by CLSE with the ids swapped.
    send(r.device, A_WRTE, 5, 99, "x");
    auto clse = recv(r.device);
    ASSERT_TRUE(clse);
    EXPECT_EQ(clse->command, A_CLSE);
    EXPECT_EQ(clse->arg0, 99u);
    EXPECT_EQ(clse->arg1, 5u);
    // A delivered chunk is acknowledged; reads split it across small buffers.
    send(r.device, A_WRTE, 77, s.local_id(), "0123456789");
    auto okay = recv(r.device);
    ASSERT_TRUE(okay);
    EXPECT_EQ(okay->command, A_OKAY);
    EXPECT_EQ(okay->arg0, s.local_id());
    EXPECT_EQ(okay->arg1, 77u);
    std::uint8_t buf[4];
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 3; ++i)
        sizes.push_back(*s.read(buf));
    EXPECT_EQ(sizes, (std::vector<std::size_t> { 4, 4, 2 }));
    // Stray packets change nothing.
    send(r.device, A_OKAY, 1, 12345);
    send(r.device, A_CNXN, 1, 1, "x");
    // Two chunks, then the device's CLSE: both are still read.
    send(r.device, A_WRTE, 77, s.local_id(), "ab");
    (void)recv(r.device);
    send(r.device, A_WRTE, 77, s.local_id(), "cd");
    (void)recv(r.device);
    send(r.device, A_CLSE, 77, s.local_id());
    auto all = s.read_all(std::nullopt, 1 << 20);
    ASSERT_TRUE(all);
    EXPECT_EQ(std::string(all->begin(), all->end()), "abcd");
    auto w = s.write_all(std::span<std::uint8_t const>());
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().display(), fmt::format("stream closed (local {}, remote 77) (disconnected)", s.local_id()));
}

TEST(AdbConnection, DroppedStreamGetsClseForLaterChunks)
{
    Running r;
    r.start();
    std::uint32_t local;
    {
        auto s = r.open("shell:cat", 80);
        local = s.local_id();
    }
    auto clse = recv(r.device);
    ASSERT_TRUE(clse);
    EXPECT_EQ(clse->command, A_CLSE);
    EXPECT_EQ(clse->arg0, local);
    send(r.device, A_WRTE, 80, local, "late");
    auto reply = recv(r.device);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->command, A_CLSE);
}

TEST(AdbConnection, WritesChunkedWithOneInFlight)
{
    struct Case {
        std::uint32_t max;
        std::size_t size;
        std::vector<std::size_t> chunks;
    } cases[] = { { 262144, 150000, { 65536, 65536, 18928 } }, { 4096, 10000, { 4096, 4096, 1808 } } };
    for (auto const& c : cases) {
        Running r;
        r.start(0x01000001, c.max);
        auto s = r.open("sync:", 9);
        std::vector<std::uint8_t> data(c.size, 0x5A);
        auto w = std::async(std::launch::async, [&] { return s.write_all(data); });
        std::vector<std::size_t> seen;
        for (std::size_t i = 0; i < c.chunks.size(); ++i) {
            auto p = recv(r.device);
            ASSERT_TRUE(p);
            ASSERT_EQ(p->command, A_WRTE);
            seen.push_back(p->payload.size());
            // Nothing more is sent before this chunk is acknowledged.
            r.device.set_read_deadline(net::Clock::now() + 50ms);
            EXPECT_FALSE(packet::read_packet(r.device, false));
            send(r.device, A_OKAY, 9, s.local_id());
        }
        EXPECT_TRUE(w.get());
        EXPECT_EQ(seen, c.chunks);
    }
}

TEST(AdbConnection, ChecksumCheckedOnlyBelowSkipVersion)
{
    for (std::uint32_t version : { 0x01000000u, 0x01000001u }) {
        Running r;
        r.start(version);
        auto s = r.open("shell:x", 3);
        AdbPacket bad = AdbPacket::make(A_WRTE, 3, s.local_id(), "abc");
        auto head = bad.header();
        head.data_crc32 = 1;
        auto bytes = head.to_bytes();
        ASSERT_TRUE(r.device.write_all(bytes));
        ASSERT_TRUE(r.device.write_all(bad.payload));
        std::uint8_t buf[8];
        auto n = s.read(buf);
        if (version == 0x01000000u) {
            // Checked: the reader stops, and the stream it cut off fails rather than ends.
            ASSERT_FALSE(n);
            EXPECT_EQ(n.error().display(),
                "connection lost before the stream ended: checksum mismatch: expected 0x1, got 0x126 (protocol)");
        } else {
            ASSERT_TRUE(n);
            EXPECT_EQ(*n, 3u) << "not checked";
        }
    }
}

TEST(AdbConnection, AnswersByRecentTrafficOrSyncOpen)
{
    Running r;
    r.start();
    EXPECT_TRUE(r.conn->answers(3s));
    std::this_thread::sleep_for(120ms);
    auto f = std::async(std::launch::async, [&] { return r.conn->answers(100ms); });
    auto open = recv(r.device);
    ASSERT_TRUE(open);
    EXPECT_EQ(std::string(open->payload.begin(), open->payload.end()), std::string("sync:\0", 6));
    send(r.device, A_OKAY, 4, open->arg0);
    EXPECT_TRUE(f.get());
    auto clse = recv(r.device);
    ASSERT_TRUE(clse);
    EXPECT_EQ(clse->command, A_CLSE);
    r.conn->shutdown();
    EXPECT_FALSE(r.conn->answers(3s));
}

}
