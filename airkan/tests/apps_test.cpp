#include "fake_tv.h"

#include <airkan/client.h>
#include <airkan/udt.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace airkan;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// The television's data channel on 127.0.0.1: reads the opening and the call frame and answers
// with the frames a handler makes from the method, its arguments and the call's request id.
class FakeUdt {
public:
    using Handler = std::function<std::vector<std::vector<std::uint8_t>>(std::string const& method, json const& args, std::string const& request_id)>;

    explicit FakeUdt(Handler h)
        : m_handler(std::move(h))
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(m_fd, 8);
        socklen_t len = sizeof a;
        ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~FakeUdt()
    {
        m_stop = true;
        ::shutdown(m_fd, SHUT_RDWR);
        m_thread.join();
        ::close(m_fd);
    }
    std::uint16_t port() const { return m_port; }
    std::vector<std::string> methods() const
    {
        std::lock_guard lock(m_mutex);
        return m_methods;
    }

    static std::vector<std::uint8_t> frame(std::string const& control, std::string const& head, std::uint8_t magic = 0x55)
    {
        std::vector<std::uint8_t> payload;
        for (auto v : { std::uint32_t(control.size()), std::uint32_t(head.size()), 0u })
            for (int s = 24; s >= 0; s -= 8)
                payload.push_back(std::uint8_t(v >> s));
        payload.insert(payload.end(), control.begin(), control.end());
        payload.insert(payload.end(), head.begin(), head.end());
        auto h = udt::header(std::uint32_t(payload.size()), 0x0401, 0x0401);
        h[0] = magic;
        std::vector<std::uint8_t> out(h.begin(), h.end());
        out.insert(out.end(), payload.begin(), payload.end());
        return out;
    }
    static std::vector<std::uint8_t> returning(std::string const& request_id, json const& ret)
    {
        return frame(json { { "requestId", request_id }, { "control", { { "method", { { "methodReturn", ret } } } } } }.dump(), "");
    }

private:
    void serve()
    {
        while (!m_stop) {
            pollfd p { m_fd, POLLIN, 0 };
            if (::poll(&p, 1, 100) <= 0)
                continue;
            int c = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0)
                continue;
            timeval tv { 5, 0 };
            ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            auto read_frame = [&](std::vector<std::uint8_t>& payload) {
                std::uint8_t h[16];
                if (::recv(c, h, 16, MSG_WAITALL) != 16)
                    return false;
                std::uint32_t len = std::uint32_t(h[8]) << 24 | std::uint32_t(h[9]) << 16 | std::uint32_t(h[10]) << 8 | h[11];
                payload.resize(len);
                return len == 0 || ::recv(c, payload.data(), len, MSG_WAITALL) == ssize_t(len);
            };
            std::vector<std::uint8_t> open, call;
            if (read_frame(open) && read_frame(call) && call.size() >= 12) {
                auto be = [&](std::size_t at) { return std::uint32_t(call[at]) << 24 | std::uint32_t(call[at + 1]) << 16 | std::uint32_t(call[at + 2]) << 8 | call[at + 3]; };
                auto control = json::parse(std::string(call.begin() + 12, call.begin() + 12 + be(0)));
                auto method = control["control"]["method"]["methodName"].get<std::string>();
                {
                    std::lock_guard lock(m_mutex);
                    m_methods.push_back(method);
                }
                for (auto const& f : m_handler(method, control["control"]["method"]["methodCall"]["args"], control["requestId"].get<std::string>()))
                    ::send(c, f.data(), f.size(), MSG_NOSIGNAL);
            }
            ::close(c);
        }
    }

    Handler m_handler;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    std::atomic<bool> m_stop { false };
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_methods;
};

client::Tv tv_on(FakeTv const& http, FakeUdt const& udt)
{
    client::ClientBuilder b;
    b.control_port = http.port();
    b.data_port = udt.port();
    return b.build()->tv({ 127, 0, 0, 1 });
}

TEST(AirkanApps, ListWithSystemFlags)
{
    FakeTv http;
    http.reply("/controller?getinstalledapp", 200,
        R"({"status":0,"data":{"AppInfo":[{"PackageName":"com.a","AppName":"A","IconURL":"","Order":2,"IsUsed":true},{"PackageName":"com.b"},{"PackageName":"com.c"}]}})");
    FakeUdt udt([](std::string const&, json const& args, std::string const& id) {
        json ret { { "status", 0 }, { "result", { { "PkgInfos", json::array({ { { "pkgName", "com.a" }, { "appInfo", { { "flags", 0x80 } } } },
                                                                 { { "pkgName", "com.b" }, { "appInfo", { { "flags", 0x80 } } } },
                                                                 { { "pkgName", "com.b" }, { "appInfo", { { "flags", 0x81 } } } } }) } } } };
        EXPECT_EQ(args.size(), 1u);
        // A stray short payload and another call's return are skipped first.
        auto shortp = udt::header(11, 0, 0);
        std::vector<std::uint8_t> s(shortp.begin(), shortp.end());
        s.insert(s.end(), 11, 0);
        return std::vector<std::vector<std::uint8_t>> { s, FakeUdt::returning("airkan_1", { { "status", 9 } }), FakeUdt::returning(id, ret) };
    });
    auto tv = tv_on(http, udt);
    auto apps = apps::list(tv);
    ASSERT_TRUE(apps) << apps.error().display();
    std::vector<apps::App> expected { { 2, "com.a", "A", std::nullopt, true, false }, { std::nullopt, "com.b", "", std::nullopt, false, true },
        { std::nullopt, "com.c", "", std::nullopt, false, std::nullopt } };
    EXPECT_EQ(*apps, expected);
    EXPECT_EQ(http.requests().at(0), "/controller?action=getinstalledapp&count=999");
}

TEST(AirkanApps, ListReplyChecks)
{
    FakeTv http;
    FakeUdt udt([](std::string const&, json const&, std::string const&) { return std::vector<std::vector<std::uint8_t>> {}; });
    auto tv = tv_on(http, udt);
    http.reply("/controller?getinstalledapp", 200, R"({"status":3,"msg":"busy"})");
    EXPECT_EQ(apps::list(tv).error().display(), "getinstalledapp: TV returned status 3: busy (rejected)");
    http.reply("/controller?getinstalledapp", 200, R"({"status":3,"msg":"busy","data":{"AppInfo":[]}})");
    EXPECT_TRUE(apps::list(tv)->empty());
    http.reply("/controller?getinstalledapp", 200, R"({"status":0,"data":{"AppInfo":[{"AppName":"x"}]}})");
    auto bad = apps::list(tv);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().message().starts_with("getinstalledapp: unexpected response ("));
}

TEST(AirkanApps, UninstallOutcomes)
{
    struct Case {
        json ret;
        std::string error;
    } cases[] = {
        { { { "status", 1 }, { "error_msg", "package does not exist" } }, "application 'com.x' is not installed on the TV (not found)" },
        { { { "status", 2 }, { "error_msg", "cannot remove a system app" } }, "'com.x' is a system app; the TV does not allow uninstalling it (system app)" },
        { { { "status", 4 }, { "error_msg", "denied" } }, "uninstall failed: status 4, denied (uninstall failed)" },
        { { { "status", "0" } }, R"(UDT methodReturn without status: {"status":"0"} (protocol))" },
    };
    FakeTv http;
    http.reply("/controller?getinstalledapp", 200, R"({"status":0,"data":{"AppInfo":[{"PackageName":"com.y"}]}})");
    for (auto const& c : cases) {
        FakeUdt udt([&](std::string const&, json const&, std::string const& id) {
            return std::vector<std::vector<std::uint8_t>> { FakeUdt::returning(id, c.ret) };
        });
        auto r = apps::uninstall(tv_on(http, udt), "com.x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().display(), c.error);
    }
    FakeUdt ok([](std::string const& method, json const& args, std::string const& id) {
        if (method == "uninstallApp") {
            EXPECT_EQ(args.at(1), "com.x");
        }
        return std::vector<std::vector<std::uint8_t>> { FakeUdt::returning(id, { { "status", 0 } }) };
    });
    EXPECT_TRUE(apps::uninstall(tv_on(http, ok), "com.x"));
    EXPECT_EQ(ok.methods().front(), "uninstallApp");
}

TEST(AirkanApps, CallFailures)
{
    FakeUdt bad_magic([](std::string const&, json const&, std::string const&) {
        return std::vector<std::vector<std::uint8_t>> { FakeUdt::frame("{}", "", 0x54) };
    });
    auto magic = udt::call({ 127, 0, 0, 1 }, bad_magic.port(), "d", "getInstalledPackages", [](std::uint64_t id) { return json::array({ id }); }, 2000ms);
    ASSERT_FALSE(magic);
    EXPECT_EQ(magic.error().display(), "invalid UDT magic 0x54 (protocol)");
    FakeUdt unparsable([](std::string const&, json const&, std::string const&) {
        return std::vector<std::vector<std::uint8_t>> { FakeUdt::frame("{nope", "") };
    });
    auto held = udt::call({ 127, 0, 0, 1 }, unparsable.port(), "d", "x", [](std::uint64_t id) { return json::array({ id }); }, 2000ms);
    ASSERT_FALSE(held);
    EXPECT_TRUE(held.error().message().starts_with("unparsable UDT control JSON: ")) << held.error().message();

    std::uint16_t closed_port;
    {
        FakeUdt gone([](std::string const&, json const&, std::string const&) { return std::vector<std::vector<std::uint8_t>> {}; });
        closed_port = gone.port();
    }
    auto refused = udt::call({ 127, 0, 0, 1 }, closed_port, "d", "x", [](std::uint64_t id) { return json::array({ id }); }, 2000ms);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error::ErrorKind::Unreachable);
    EXPECT_TRUE(refused.error().message().starts_with(fmt::format("cannot connect to UDT service on 127.0.0.1:{}: ", closed_port)));

    FakeUdt silent([](std::string const&, json const&, std::string const&) {
        std::this_thread::sleep_for(700ms);
        return std::vector<std::vector<std::uint8_t>> {};
    });
    auto late = udt::call({ 127, 0, 0, 1 }, silent.port(), "d", "getInstalledPackages", [](std::uint64_t id) { return json::array({ id }); }, 300ms);
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().display(), "UDT getInstalledPackages timed out (timeout)");
}

}
