// Token refresh, the authorization code exchange and revocation against an OAuth 2 server we
// did not write: the npm package oauth2-mock-server, pinned in tests/peers. Discovery and the
// identity information still come from the loopback cloud server, which names the peer's
// endpoints.

#include "cloud_fixture.h"

#include <velmora/cloud/state.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/cloud_test_server.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <sstream>

using namespace cloud_test;
using velmora::testing::Child;
using velmora::testing::CloudTestServer;

namespace {

// Owns the child process that runs the mock server and learns its port and the requests it
// received from the JSON lines it prints. A test keeps the object for its whole run, since the
// endpoints it configures point at this process.
class OAuthPeer {
public:
    // The peer, or the reason there is none.
    static std::expected<std::unique_ptr<OAuthPeer>, std::string> start()
    {
        // Both checks come before the spawn, so a missing tool is reported as text and no process
        // starts. start neither skips nor fails a test; its caller decides.
        std::string const node = VELMORA_NODE;
        auto const peers = std::filesystem::path(VELMORA_TEST_PEERS_DIR);
        if (node.empty())
            return std::unexpected("node is not installed");
        if (!std::filesystem::exists(peers / "node_modules" / "oauth2-mock-server"))
            return std::unexpected("oauth2-mock-server is not installed (scripts/install-test-peers.sh)");
        auto peer = std::make_unique<OAuthPeer>(Child::spawn({ node, (peers / "oauth2_server.js").string() }));
        // The port is known only from the peer's own "listening" line, so nothing can be asked of
        // it earlier. The output goes into the error to show why it did not come up.
        if (!peer->m_child.wait_for_output("\"listening\"", std::chrono::seconds(30)))
            return std::unexpected("the OAuth peer did not start: " + peer->m_child.output);
        for (auto const& event : peer->events())
            if (event["event"] == "listening")
                peer->m_port = event["port"].get<int>();
        return peer;
    }

    explicit OAuthPeer(Child child)
        : m_child(std::move(child))
    {
    }

    std::string base() const { return "http://127.0.0.1:" + std::to_string(m_port); }

    // Parses the whole output from its beginning on each call, so an event keeps its index while
    // later ones arrive.
    std::vector<nlohmann::json> events()
    {
        // JSON does not allow this byte unescaped, so no event line should contain it and the wait
        // is expected to run its full 100 ms, which gives output still on its way time to arrive.
        // The result is ignored for that reason.
        m_child.wait_for_output("\x01", std::chrono::milliseconds(100));
        std::vector<nlohmann::json> out;
        std::istringstream lines(m_child.output);
        // With exceptions turned off, parse returns a discarded value for text that is not JSON,
        // and is_object then leaves the line out.
        for (std::string line; std::getline(lines, line);)
            if (auto event = nlohmann::json::parse(line, nullptr, false); event.is_object())
                out.push_back(std::move(event));
        return out;
    }

private:
    Child m_child;
    // Stays 0 until start has read the listening event, so base is of use only after that.
    int m_port = 0;
};

// A test whose peer is missing fails where the set-up should have installed it.
#define START_PEER(peer)                                                                                               \
    auto started_ = OAuthPeer::start();                                                                                \
    if (!started_) {                                                                                                   \
        if (char const* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")                                 \
            FAIL() << started_.error();                                                                                \
        GTEST_SKIP() << started_.error();                                                                              \
    }                                                                                                                  \
    auto& peer = *started_

// Splits the endpoints between two servers: token and revocation go to the peer, authorization and
// identity to the cloud server. The refresh test passes this config on directly; the sign-in test
// publishes it through discovery_json.
DiscoveryConfig peer_discovery(CloudTestServer const& cloud, OAuthPeer const& peer)
{
    DiscoveryConfig config;
    config.authorization_endpoint_raw = cloud.base_url() + "/authorize";
    config.token_endpoint = peer.base() + "/token";
    config.revocation_endpoint = peer.base() + "/revoke";
    config.idinfo_endpoint = cloud.base_url() + "/api/v1/idinfo";
    return config;
}

// Dereferences four optionals, so the config must have them set, as peer_discovery returns it. The
// inner pairs begin with a string, which makes nlohmann build an object and not an array.
nlohmann::json discovery_json(DiscoveryConfig const& config)
{
    return { { "authorization_endpoint", *config.authorization_endpoint_raw }, { "token_endpoint", *config.token_endpoint },
        { "revocation_endpoint", *config.revocation_endpoint }, { "idinfo_endpoint", *config.idinfo_endpoint } };
}

StoredTenant signed_in(std::string refresh)
{
    StoredTenant tenant;
    tenant.id = "tenant-a";
    tenant.client_id = "brevon-client";
    tenant.access_token = "expired";
    tenant.refresh_token = std::move(refresh);
    return tenant;
}

}

TEST(OAuthPeer, ARefreshGetsNewTokensAndAnInvalidGrantIsTold)
{
    // The macro returns from the test when it skips or fails, so it has to stand in the test body
    // itself. The peer lives in started_ until the test ends.
    START_PEER(peer);
    CloudTestServer cloud;
    auto const config = peer_discovery(cloud, *peer);
    auto refreshed = refresh_access_token(config, signed_in("r-1"));
    ASSERT_TRUE(refreshed) << refresh_error_text(refreshed.error());
    EXPECT_EQ(std::ranges::count(refreshed->access_token, '.'), 2) << "a signed JWT";
    ASSERT_TRUE(refreshed->refresh_token);
    EXPECT_NE(*refreshed->refresh_token, "r-1");
    ASSERT_TRUE(refreshed->access_token_expires_at_ms);
    // 3'000'000 ms is 50 minutes: a lifetime of 3600 seconds passes, while the same number taken
    // as milliseconds would not.
    EXPECT_GT(*refreshed->access_token_expires_at_ms, now_ms() + 3'000'000);

    auto refused = refresh_access_token(config, signed_in("revoked-refresh"));
    ASSERT_FALSE(refused);
    // The error is a variant. A refused grant has to arrive as InvalidGrant, apart from other
    // failures, with the peer's code and text joined in one message.
    auto const* grant = std::get_if<InvalidGrant>(&refused.error());
    ASSERT_NE(grant, nullptr);
    EXPECT_EQ(grant->message, "invalid_grant: refresh token revoked");

    auto events = peer->events();
    // The listening event comes first, then one for each of the two refreshes, so index 1 is the
    // successful one.
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events[1]["grant_type"], "refresh_token");
    EXPECT_EQ(events[1]["client_id"], "brevon-client");
}

TEST(OAuthPeer, ACodeSignInIsExchangedAtThePeerAndLogoutRevokesAtIt)
{
    START_PEER(peer);
    CloudTestServer cloud;
    // The peer issued the access token, so the cloud server does not know it and has to accept it
    // unchecked when asked for the identity.
    cloud.set_accept_any_bearer(true);
    auto const config = peer_discovery(cloud, *peer);
    // Has to be published before login, which learns the peer's endpoints from the cloud server.
    cloud.set_discovery(discovery_json(config));
    auto host = std::make_shared<MemoryHost>();
    struct Callback final : LoginPresentation {
        std::string url;
        // Answers at once, without calling the function it is given, as if the user had already
        // finished in the browser.
        Result<std::string> wait(std::function<bool()> const&) override { return url; }
    };
    host->present = [](std::string const& url) -> Result<std::unique_ptr<LoginPresentation>> {
        auto callback = std::make_unique<Callback>();
        // The callback brings back the nonce that the sign-in put in its URL. The 14 is the length
        // of "velmora_nonce=", so the copy begins right after it and runs to the end of the URL.
        callback->url = "velmora-auth://callback?code=peer-code&client_id=brevon-client&velmora_nonce="
            + url.substr(url.find("velmora_nonce=") + 14);
        return std::unique_ptr<LoginPresentation>(std::move(callback));
    };
    auto ctx = context_for(host, cloud.base_url());
    CloudOptions options;
    options.retry_base_delay = std::chrono::milliseconds(5);
    auto state = CloudState::create(options);
    auto tenant = state.login(ctx, {});
    ASSERT_TRUE(tenant) << tenant.error().message;
    EXPECT_EQ(tenant->client_id, "brevon-client");
    ASSERT_TRUE(tenant->refresh_token);
    // Kept to compare with the token in the revoke event after the logout.
    auto const refresh = *tenant->refresh_token;

    ASSERT_TRUE(state.logout_identity(ctx, "tenant-a"));
    // The expectations in the loop check nothing if no revoke event came; the flag makes that case
    // fail.
    bool revoked = false;
    for (auto const& event : peer->events())
        if (event["event"] == "revoke") {
            revoked = true;
            EXPECT_EQ(event["type"], "application/x-www-form-urlencoded");
            EXPECT_EQ(event["hint"], "refresh_token");
            EXPECT_EQ(event["client_id"], "brevon-client");
            EXPECT_EQ(event["token"], refresh);
        }
    EXPECT_TRUE(revoked) << peer->events().size();
    EXPECT_TRUE(state.list_identities(ctx)->empty());
}
