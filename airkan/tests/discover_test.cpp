#include "fake_tv.h"

#include <airkan/discover.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace airkan;
using namespace std::chrono_literals;

namespace {

client::Client client_for(std::uint16_t port)
{
    client::ClientBuilder b;
    b.control_port = port;
    b.probe_timeout = client::Duration(800);
    return *b.build();
}

// Every run names its hosts on loopback and sends no mDNS query unless a case points it at a
// loopback responder.
discover::Discover loopback(client::Client c)
{
    discover::Discover d(std::move(c));
    d.mdns = false;
    d.local_prefix = [] { return std::nullopt; };
    d.timeout = 3000ms;
    return d;
}

TEST(AirkanDiscover, NoNetworkWithoutHosts)
{
    auto r = std::move(loopback(client_for(1))).run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "no local IPv4 network to discover on (no network)");
}

TEST(AirkanDiscover, OnlyJsonLivenessRepliesCountAndComeSorted)
{
    FakeTv a("127.0.0.20");
    FakeTv b("127.0.0.100", a.port());
    FakeTv text("127.0.0.1", a.port());
    a.reply("/request", 200, R"({"status":0,"data":{"version":"16777493"}})");
    b.reply("/request", 200, "{}");
    text.reply("/request", 200, "<html>");
    auto d = loopback(client_for(a.port()));
    d.hosts = { { 127, 0, 0, 100 }, { 127, 0, 0, 1 }, { 127, 0, 0, 20 }, { 127, 0, 0, 7 } };
    auto found = std::move(d).run();
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 2u);
    EXPECT_EQ(found->at(0).ip, (store::Ipv4 { 127, 0, 0, 20 }));
    EXPECT_EQ(found->at(0).version, 16777493u);
    EXPECT_EQ(found->at(0).generation, control::ProtocolGeneration::Second);
    EXPECT_FALSE(found->at(0).via_mdns);
    EXPECT_EQ(found->at(1).ip, (store::Ipv4 { 127, 0, 0, 100 }));
    EXPECT_FALSE(found->at(1).version);
    EXPECT_EQ(found->at(1).port, a.port());
}

TEST(AirkanDiscover, MdnsAnswerStartsAProbeOfItsSender)
{
    auto q = discover::mdns_query();
    EXPECT_EQ(q[12], 7);
    EXPECT_EQ(std::string(q.begin() + 13, q.begin() + 20), "_airkan");
    EXPECT_EQ(q[33], 12);
    EXPECT_EQ(q[35], 1);

    FakeTv tv("127.0.0.1");
    tv.reply("/request", 200, R"({"data":{"version":16777489}})");
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    std::thread responder([fd] {
        timeval tv { 3, 0 };
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::uint8_t buf[512];
        sockaddr_in from {};
        socklen_t fl = sizeof from;
        if (::recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fl) == 36)
            ::sendto(fd, "anything", 8, 0, reinterpret_cast<sockaddr*>(&from), fl);
    });
    auto d = loopback(client_for(tv.port()));
    d.mdns = true;
    d.mdns_address = { 127, 0, 0, 1 };
    d.mdns_port = ntohs(addr.sin_port);
    d.timeout = 1500ms;
    d.hosts = { { 127, 0, 0, 9 } };
    auto found = std::move(d).run();
    responder.join();
    ::close(fd);
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ(found->at(0).ip, (store::Ipv4 { 127, 0, 0, 1 }));
    EXPECT_TRUE(found->at(0).via_mdns);
    EXPECT_EQ(found->at(0).generation, control::ProtocolGeneration::First);
}

}
