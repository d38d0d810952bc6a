#include <velmora/base/net/engine_ports.h>

#include <gtest/gtest.h>

using velmora::base::engine_refuses_port;

// The port is read where the engine reads it: after any credentials, outside an IPv6 address's
// brackets, before the path, query or fragment; a port that is no port is refused with them.
TEST(EnginePorts, RefusesTheEnginesBlockedPortsWhereverTheAddressPutsThem)
{
    struct Case {
        char const* url;
        bool refused;
    };
    Case const cases[] = {
        { "http://127.0.0.1:6667/x.ico", true },
        { "http://127.0.0.1:1/", true },
        { "HTTPS://Example.COM:25", true },
        { "http://example.com:10080?q", true },
        { "http://example.com:6000#top", true },
        { "http://[::1]:143/", true },
        { "http://user:pass@example.com:587/", true },
        { "http://example.com:21/", true },
        { "http://example.com:0/", true },
        { "http://example.com:65536/", true },
        { "http://example.com:80x/", true },
        { "http:example.com", true },
        { "https://example.com/favicon.ico", false },
        { "http://example.com:8080/", false },
        { "http://example.com:6670/", false },
        { "http://example.com:/", false },
        { "http://[::1]/", false },
        { "http://[::1]/a:25", false },
        { "http://user:6667@example.com/", false },
        { "ftp://example.com:21/", false },
        { "file:///tmp/x:25", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(engine_refuses_port(c.url), c.refused);
    }
}
