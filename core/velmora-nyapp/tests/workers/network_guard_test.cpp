/*
 * Checks which URLs a network guard admits for an app, using canned name lookups so that no DNS
 * server is asked. The app's guard takes the host from a URL, asks the injected resolver when the
 * host is a name, and returns the addresses to connect to or a permission error whose detail gives
 * the reason. The resolver records its calls, so the tests can tell a refusal made before the
 * lookup from one made after it. The development session is read from a process-wide environment
 * variable, and an existing guard follows it when it changes.
 */
#include "workers/worker_fixture.h"

#include <velmora/nyapp/app/nyapp.h>
#include <velmora/nyapp/workers/network_guard.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>

#include <cstdlib>
#include <map>

namespace velmora::nyapp::testing::network_guard_test {
namespace {

// The unique id gives a test an installed package of its own. The package is written before the
// open, and a failed open comes back as the error for the caller to assert on.
std::expected<std::shared_ptr<NyApp>, NyAppError> open_app(AppBed& bed, std::string_view stem)
{
    auto id = AppBed::unique_id(stem);
    bed.write_package(bed.installed_dir(id), id);
    return bed.open(id);
}

IpAddress address(std::string const& text)
{
    IpAddress parsed;
    if (::inet_pton(AF_INET, text.c_str(), parsed.bytes.data()) == 1)
        return parsed;
    parsed.family = IpAddress::Family::V6;
    EXPECT_EQ(::inet_pton(AF_INET6, text.c_str(), parsed.bytes.data()), 1) << text;
    return parsed;
}

// A resolver with fixed answers that records every name it is asked for.
struct FakeResolver {
    // An error stands for a failed lookup, an empty list for one that succeeded with no addresses;
    // the guard words the two differently.
    std::map<std::string, std::expected<std::vector<std::string>, std::string>> answers;
    std::vector<std::string> asked;

    HostLookup lookup()
    {
        // The returned function keeps a pointer to this resolver, so the resolver must outlive a
        // guard that holds it. The call is recorded before the answer is searched, so unknown
        // names count as asked too.
        return [this](std::string const& host, std::uint16_t port) -> std::expected<std::vector<IpAddress>, std::string> {
            asked.push_back(host + ":" + std::to_string(port));
            auto found = answers.find(host);
            if (found == answers.end())
                return std::unexpected(std::string("Name or service not known"));
            if (!found->second)
                return std::unexpected(found->second.error());
            std::vector<IpAddress> addresses;
            for (auto const& text : *found->second)
                addresses.push_back(address(text));
            return addresses;
        };
    }
};

// The development session follows this variable; the test owns it while it runs.
class DevSessionVariable {
public:
    DevSessionVariable() { ::unsetenv("VELMORA_DEV_WS_URL"); }
    ~DevSessionVariable() { ::unsetenv("VELMORA_DEV_WS_URL"); }
    void start() { ::setenv("VELMORA_DEV_WS_URL", "ws://127.0.0.1:5173", 1); }
};

// "admitted a,b" with the addresses a request may connect to, or the refusal's detail.
std::string outcome(NyAppCtx const& guard, std::string_view url)
{
    // The addresses keep the order the guard returned them in, so a table row also fixes their
    // order.
    auto admitted = guard.admit(url);
    if (!admitted) {
        EXPECT_EQ(admitted.error().code, "E_PERMISSION_DENIED");
        EXPECT_EQ((*admitted.error().data)["bizCode"], 3000);
        return (*admitted.error().data)["detail"].get<std::string>();
    }
    std::string text = "admitted";
    for (std::size_t i = 0; i < admitted->size(); ++i)
        text += (i == 0 ? " " : ",") + (*admitted)[i];
    return text;
}

TEST(NetworkGuard, AppGuardAppliesTheGrantAndDenyAllRefusesEverything)
{
    AppBed bed;
    auto app = open_app(bed, "app.net");
    ASSERT_TRUE(app);
    FakeResolver resolver;
    resolver.answers["example.com"] = std::vector<std::string> { "93.184.215.14" };
    NyAppCtx guard(*app, resolver.lookup());
    EXPECT_TRUE(guard.check("https://example.com/data"));
    // Capturing starts after the admitted request, so the hints below come from the refusals.
    LogCapture log;
    for (auto url : { "http://localhost:8080/", "http://10.0.0.1/x", "http://[::1]/", "http://10.0.0.2/y" }) {
        SCOPED_TRACE(url);
        auto denied = guard.check(url);
        ASSERT_FALSE(denied);
        EXPECT_EQ(denied.error().code, "E_PERMISSION_DENIED");
        EXPECT_EQ(denied.error().message, "Permission denied");
        EXPECT_EQ((*denied.error().data)["bizCode"], 3000);
        EXPECT_EQ((*denied.error().data)["detail"], "domain '" + url_host(url) + "' is not allowed by nyapp security policy");
    }
    // How a development run reaches a local address is told once per app and hint.
    std::vector<std::string> hints;
    for (auto const& message : log.messages())
        if (message.starts_with("Network request to "))
            hints.push_back(message);
    EXPECT_EQ(hints, (std::vector<std::string> {
        "Network request to 'localhost' refused. Local addresses are reached only in a development session (set "
        "VELMORA_DEV_WS_URL) and by their address, such as 127.0.0.1.",
        "Network request to '10.0.0.1' refused. Local addresses are reached only in a development session (set "
        "VELMORA_DEV_WS_URL).",
    }));
    (*app)->session().signal_shutdown();
    // The same URL was admitted above; shutting the session down turns it into a refusal.
    EXPECT_FALSE(guard.check("https://example.com/data"));

    auto all = DenyAllNetworkAccessGuard().check("https://example.com/");
    ASSERT_FALSE(all);
    EXPECT_EQ((*all.error().data)["detail"], "network access is denied");
}

// One non-public address among the answers refuses the whole name, whether it comes first or last,
// and the detail names that address.
TEST(NetworkGuard, AHostNameIsAdmittedOnlyWhenEveryAddressItResolvesToIsPublic)
{
    DevSessionVariable dev;
    AppBed bed;
    auto app = open_app(bed, "app.net");
    ASSERT_TRUE(app);
    FakeResolver resolver;
    resolver.answers = {
        { "api.example.com", std::vector<std::string> { "93.184.215.14", "2606:2800:21f:cb07:6820:80da:af6b:8b2c" } },
        { "rebind.example.com", std::vector<std::string> { "127.0.0.1" } },
        { "public-first.example.com", std::vector<std::string> { "93.184.215.14", "192.168.1.20" } },
        { "private-first.example.com", std::vector<std::string> { "10.0.0.5", "93.184.215.14" } },
        { "v6-loopback.example.com", std::vector<std::string> { "::1" } },
        { "mapped.example.com", std::vector<std::string> { "::ffff:192.168.1.1" } },
        { "nothing.example.com", std::vector<std::string> {} },
        { "broken.example.com", std::unexpected(std::string("Temporary failure in name resolution")) },
    };
    NyAppCtx guard(*app, resolver.lookup());

    struct Case {
        std::string_view url, result;
    };
    Case const cases[] = {
        { "https://api.example.com/data", "admitted 93.184.215.14,2606:2800:21f:cb07:6820:80da:af6b:8b2c" },
        { "http://rebind.example.com:8080/", "domain 'rebind.example.com' resolves to non-public address 127.0.0.1" },
        { "https://public-first.example.com/", "domain 'public-first.example.com' resolves to non-public address 192.168.1.20" },
        { "https://private-first.example.com/", "domain 'private-first.example.com' resolves to non-public address 10.0.0.5" },
        { "https://v6-loopback.example.com/", "domain 'v6-loopback.example.com' resolves to non-public address ::1" },
        { "https://mapped.example.com/", "domain 'mapped.example.com' resolves to non-public address ::ffff:192.168.1.1" },
        { "https://nothing.example.com/", "domain 'nothing.example.com' resolved to no addresses" },
        { "https://broken.example.com/",
            "failed to resolve domain 'broken.example.com': Temporary failure in name resolution" },
        // A public literal needs no lookup and is the one address connected to.
        { "http://93.184.215.14/", "admitted 93.184.215.14" },
        { "file:///etc/passwd", "URL has no host" },
    };
    // The rows run in table order, which the indexes into `asked` below rely on.
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(outcome(guard, c.url), c.result);
    }
    // The port travels with the lookup; literals and refused URLs are never looked up.
    EXPECT_EQ(resolver.asked[0], "api.example.com:0");
    EXPECT_EQ(resolver.asked[1], "rebind.example.com:8080");
    EXPECT_EQ(resolver.asked.size(), 8u);

    // A development session lets local literals through, but a name must still resolve to public
    // addresses only.
    dev.start();
    // The guard built before the session started is used again, so the session is consulted at the
    // request and not fixed at construction.
    EXPECT_EQ(outcome(guard, "http://10.1.2.3:3000/"), "admitted 10.1.2.3");
    EXPECT_EQ(outcome(guard, "http://[::ffff:192.168.1.1]/"), "admitted ::ffff:192.168.1.1");
    EXPECT_EQ(outcome(guard, "http://rebind.example.com/"), "domain 'rebind.example.com' resolves to non-public address 127.0.0.1");
}

// User info and port are cut off, brackets and letter case are kept, and a `?` ends the host even
// without a slash. Without a scheme the host is empty.
TEST(NetworkGuard, UrlHostTakesTheAuthorityHost)
{
    struct Case {
        std::string_view url, host;
    };
    for (auto const& c : { Case { "https://user:pw@Example.com:8080/a?b#c", "Example.com" },
             Case { "http://[fe80::1]:80/", "[fe80::1]" }, Case { "wss://h.example?x", "h.example" },
             Case { "no-scheme", "" } }) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(url_host(c.url), c.host);
    }
}

}
}
