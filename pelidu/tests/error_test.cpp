#include <pelidu/error.h>
#include <pelidu/net.h>

#include <gtest/gtest.h>

#include <cerrno>

using namespace pelidu;
using error::Error;
using error::ErrorKind;

namespace {

TEST(AdbError, DisconnectedDisplayAndDebug)
{
    auto e = Error::disconnected();
    EXPECT_EQ(e.display(), "connection closed (disconnected)");
    EXPECT_EQ(e.debug(), "Error { kind: Disconnected, message: \"connection closed\" }");
}

TEST(AdbError, KindNamesAndTexts)
{
    EXPECT_EQ(error::kind_name(ErrorKind::NoNetwork), "NoNetwork");
    EXPECT_EQ(error::kind_name(ErrorKind::InvalidArg), "InvalidArg");
    EXPECT_EQ(error::kind_display(ErrorKind::InvalidArg), "invalid argument");
    EXPECT_EQ(error::kind_display(ErrorKind::Io), "i/o");
    EXPECT_EQ(error::kind_display(ErrorKind::Cancelled), "cancelled");
    EXPECT_EQ(static_cast<int>(ErrorKind::Cancelled), 13);
}

TEST(AdbError, IoConversionByKind)
{
    struct Case {
        int code;
        ErrorKind kind;
    } cases[] = { { ECONNRESET, ErrorKind::Disconnected }, { ECONNABORTED, ErrorKind::Disconnected }, { EPIPE, ErrorKind::Disconnected },
        { ETIMEDOUT, ErrorKind::Timeout }, { EACCES, ErrorKind::Io }, { ECONNREFUSED, ErrorKind::Io }, { ENOENT, ErrorKind::Io } };
    for (auto c : cases) {
        auto e = Error::from_errno(c.code);
        EXPECT_EQ(e.kind(), c.kind) << c.code;
        ASSERT_NE(e.source(), nullptr);
        EXPECT_EQ(e.source()->code, c.code);
    }
    auto eof = Error::early_eof();
    EXPECT_EQ(eof.kind(), ErrorKind::Disconnected);
    EXPECT_EQ(eof.message(), "early eof");
}

TEST(AdbError, ConnectFailures)
{
    auto timeout = Error::connect("10.0.0.7:5555", error::IoError::from_errno(ETIMEDOUT));
    EXPECT_EQ(timeout.kind(), ErrorKind::Timeout);
    EXPECT_TRUE(timeout.message().starts_with("cannot connect to 10.0.0.7:5555: "));
    auto refused = Error::connect("[::1]:5555", error::IoError::from_errno(ECONNREFUSED));
    EXPECT_EQ(refused.kind(), ErrorKind::Unreachable);
    EXPECT_TRUE(refused.message().starts_with("cannot connect to [::1]:5555: "));
    EXPECT_NE(refused.debug().find("source: "), std::string::npos);
}

TEST(AdbError, CompactDurations)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(net::compact_duration(3s), "3s");
    EXPECT_EQ(net::compact_duration(1500ms), "1.5s");
    EXPECT_EQ(net::compact_duration(500ms), "500ms");
    EXPECT_EQ(net::compact_duration(1200ms), "1.2s");
}

TEST(AdbError, SocketAddressText)
{
    auto v4 = net::SocketAddr::parse("192.168.1.20:5555");
    ASSERT_TRUE(v4);
    EXPECT_EQ(v4->to_string(), "192.168.1.20:5555");
    auto v6 = net::SocketAddr::parse("[fe80::1]:5555");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->to_string(), "[fe80::1]:5555");
    EXPECT_FALSE(net::SocketAddr::parse("nonsense"));
    EXPECT_TRUE(*net::SocketAddr::parse("192.168.1.9:5555") < *net::SocketAddr::parse("192.168.1.10:5555"));
}

}
