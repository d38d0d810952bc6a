#include "cloud_fixture.h"
#include "http.h"

#include <velmora/cloud/transport.h>
#include <velmora/testing/cloud_test_server.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace cloud_test;
using velmora::testing::CloudTestServer;
using velmora::testing::ScriptedAnswer;

namespace {

StoredTenant refreshable()
{
    StoredTenant t;
    t.id = "tenant-a";
    t.tenant_name = "   ";
    t.client_id = "  brevon-client ";
    t.access_token = "old-access";
    t.refresh_token = "old-refresh";
    t.user_id = "user-1";
    return t;
}

DiscoveryConfig discovery_of(CloudTestServer const& server)
{
    auto ctx = context_for(std::make_shared<MemoryHost>(), server.base_url());
    return fetch_discovery(ctx).value();
}

}

// A service that takes the connection and never answers: the request ends by its time-out,
// and says so, rather than as a service that cannot be reached.
TEST(CloudTransport, AServiceThatNeverAnswersTimesOut)
{
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    velmora::cloud::detail::HttpRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/oauth/token";
    request.timeout = std::chrono::milliseconds(300);
    auto answer = velmora::cloud::detail::send(request);
    ::close(listener);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "E_TIMEOUT");
    EXPECT_EQ(answer.error().message, "Request failed: Timeout was reached");
}

TEST(CloudTransport, FormValuesArePercentEncodedByteByByte)
{
    EXPECT_EQ(encode_form({ { "k", "a b&c" }, { "x~", "\xc3\xa9" } }), "k=a%20b%26c&x~=%C3%A9");
}

TEST(CloudTransport, DiscoveryAnswersBecomeConfigurationsOrNetworkErrors)
{
    CloudTestServer server;
    auto ctx = context_for(std::make_shared<MemoryHost>(), server.base_url() + "//");
    auto config = fetch_discovery(ctx);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->authorization_endpoint(), server.base_url() + "/authorize");
    EXPECT_EQ(server.requests("/api/v1/discovery").at(0).body, R"({"velmoraId":"velmora.test"})");

    // A failing status is a failure of the service, worth asking again; a success that does not
    // read would read the same at every attempt, and is final.
    struct Case {
        ScriptedAnswer answer;
        std::string message;
        bool final;
        std::optional<std::string> detail = std::nullopt;
    };
    auto const invalid = [](std::string_view why) { return fmt::format("invalid discovery response: {}", why); };
    Case const cases[] = {
        { { 500, "{}" }, "Cloud service is unavailable during discovery.", false },
        { { 401, "{}" }, "Cloud service rejected the discovery request.", false },
        { { 404, "{}" }, "Cloud service rejected the discovery request.", false },
        { { 503, "<html>", {}, "text/html" }, "Cannot reach the cloud service.", false },
        { { 200, "<html>" }, "Cannot reach the cloud service.", true, invalid("expected value") },
        { { 200, "" }, "Cannot reach the cloud service.", true, invalid("EOF while parsing a value") },
        { { 204, "" }, "Cannot reach the cloud service.", true, invalid("EOF while parsing a value") },
        { { 200, R"({"token_endpoint":"a","token_endpoint":"b"})" }, "Cannot reach the cloud service.", true,
            invalid("duplicate field `token_endpoint`") },
        { { 200, R"({"mqtt":{"urls":null}})" }, "Cannot reach the cloud service.", true,
            invalid("invalid type: null, expected a sequence") },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.answer.body);
        server.script("/api/v1/discovery", c.answer);
        auto failed = fetch_discovery(ctx);
        ASSERT_FALSE(failed);
        EXPECT_EQ(error_kind(failed.error()), "E_NETWORK");
        EXPECT_EQ(failed.error().message, c.message);
        EXPECT_EQ(is_final_answer(failed.error()), c.final);
        auto const* data = failed.error().data.get();
        EXPECT_EQ(data && data->contains("detail") ? std::optional(data->at("detail").get<std::string>()) : std::nullopt, c.detail);
    }
    server.script("/api/v1/discovery", { 200, R"([" ", "https://t", null, null, "  "])" });
    auto array = fetch_discovery(ctx);
    ASSERT_TRUE(array);
    EXPECT_EQ(array->authorization_endpoint(), std::nullopt);
    EXPECT_EQ(array->token_endpoint, "https://t");
    EXPECT_EQ(array->orbane_endpoint(), std::nullopt);

    auto no_server = fetch_discovery(context_for(std::make_shared<MemoryHost>(), "  "));
    EXPECT_EQ(error_kind(no_server.error()), "E_NOT_FOUND");
    EXPECT_EQ(no_server.error().message, "Cloud service is unavailable.");
}

TEST(CloudTransport, RefreshAnswersBecomeTenantsOrTheRightRefusal)
{
    CloudTestServer server;
    auto const config = discovery_of(server);
    struct Case {
        ScriptedAnswer answer;
        std::optional<std::string> invalid_grant;
        char const* kind;
        char const* message;
    };
    Case const cases[] = {
        { { 400, R"({"error":"invalid_grant","error_description":"token revoked"})" }, "invalid_grant: token revoked", "", "" },
        { { 400, R"({"error":"invalid_grant","error_description":""})" }, "invalid_grant", "", "" },
        { { 401, R"({"error":"invalid_client"})" }, std::nullopt, "E_PERMISSION_DENIED", "invalid_client" },
        { { 503, "<html>down</html>", {}, "text/html" }, std::nullopt, "E_INTERNAL", "http_503: Unexpected refresh response" },
        { { 500, R"({"error":"server_error"})" }, std::nullopt, "E_INTERNAL", "server_error" },
        // Only a 200 carries a token; any other answer refuses, a success without one too.
        { { 201, R"({"access_token":"x"})" }, std::nullopt, "E_PERMISSION_DENIED", "http_201: Unexpected refresh response" },
        { { 204, "" }, std::nullopt, "E_PERMISSION_DENIED", "http_204: Unexpected refresh response" },
        { { 404, "<html>no such page</html>", {}, "text/html" }, std::nullopt, "E_PERMISSION_DENIED", "http_404: Unexpected refresh response" },
        // Nothing was denied: a later try may go through.
        { { 429, "slow down", {}, "text/plain" }, std::nullopt, "E_NETWORK", "http_429: Unexpected refresh response" },
        { { 408, "" }, std::nullopt, "E_NETWORK", "http_408: Unexpected refresh response" },
        { { 403, R"({"error":"unauthorized_client"})" }, std::nullopt, "E_PERMISSION_DENIED", "unauthorized_client" },
        { { 200, R"({"access_token":"x","token_type":"mac"})" }, std::nullopt, "E_NOT_SUPPORTED", "Unsupported token type 'mac'" },
        { { 200, R"({"token_type":"bearer"})" }, std::nullopt, "E_NETWORK",
            "Cloud service returned an invalid refresh token response. (missing field `access_token`)" },
    };
    for (auto const& c : cases) {
        server.script("/oauth/token", c.answer);
        auto refreshed = refresh_access_token(config, refreshable());
        ASSERT_FALSE(refreshed) << c.answer.body;
        if (c.invalid_grant) {
            auto const* grant = std::get_if<InvalidGrant>(&refreshed.error());
            ASSERT_NE(grant, nullptr) << c.answer.body;
            EXPECT_EQ(grant->message, *c.invalid_grant);
            EXPECT_FALSE(is_network_error(refreshed.error()));
        } else {
            auto const& error = std::get<Error>(refreshed.error());
            EXPECT_EQ(error_kind(error), c.kind) << c.answer.body;
            EXPECT_EQ(error.message, c.message);
            // Only an answer that does not read is a final network error; one that asks for a
            // later try is retried.
            bool const later = c.answer.status == 429 || c.answer.status == 408;
            EXPECT_EQ(is_final_answer(error) || later, is_network_error(error)) << c.answer.body;
            EXPECT_FALSE(later && is_final_answer(error)) << c.answer.body;
        }
    }
}

TEST(CloudTransport, ARefreshKeepsTheOldRefreshTokenAndTrimsTheClientIdOnTheWire)
{
    CloudTestServer server;
    auto const config = discovery_of(server);
    server.script("/oauth/token", { 200, R"({"access_token":"new-access","token_type":"Bearer","expires_in":3600})" });
    auto const before = now_ms();
    auto refreshed = refresh_access_token(config, refreshable());
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->access_token, "new-access");
    EXPECT_EQ(refreshed->refresh_token, "old-refresh");
    EXPECT_EQ(refreshed->client_id, "  brevon-client ");
    EXPECT_EQ(refreshed->tenant_name, "tenant-a");
    EXPECT_EQ(refreshed->user_name, "");
    ASSERT_TRUE(refreshed->access_token_expires_at_ms);
    EXPECT_GE(*refreshed->access_token_expires_at_ms, before + 3'600'000);
    EXPECT_LE(*refreshed->access_token_expires_at_ms, now_ms() + 3'600'000);
    auto const sent = server.requests("/oauth/token").back();
    EXPECT_EQ(sent.body, "grant_type=refresh_token&client_id=brevon-client&refresh_token=old-refresh");

    server.script("/oauth/token", { 200, R"({"access_token":"n","expires_in":0})" });
    EXPECT_EQ(refresh_access_token(config, refreshable())->access_token_expires_at_ms, std::nullopt);

    auto without = refreshable();
    without.refresh_token = " ";
    auto const requests = server.count("/oauth/token");
    auto refused = refresh_access_token(config, without);
    EXPECT_EQ(std::get<Error>(refused.error()).message, "Cannot refresh access token without a refresh_token.");
    EXPECT_EQ(server.count("/oauth/token"), requests);
}

TEST(CloudTransport, FailedIdentityAnswersMapToKindsByStatus)
{
    struct Case {
        std::uint16_t status;
        char const* body;
        char const* kind;
        char const* message;
    };
    Case const cases[] = {
        { 503, R"({"error":"busy","message":"try later"})", "E_NETWORK", "Cloud IdInfo failed. (busy: try later)" },
        { 409, "not json", "E_INVALID_ARG", "Cloud IdInfo failed. (HTTP 409)" },
        { 403, R"({"error":"forbidden","message":""})", "E_PERMISSION_DENIED", "Cloud IdInfo failed. (forbidden)" },
        { 404, "", "E_NOT_FOUND", "Cloud IdInfo failed. (HTTP 404)" },
        { 302, "", "E_NETWORK", "Cloud IdInfo failed. (HTTP 302)" },
    };
    for (auto const& c : cases) {
        auto error = idinfo_status_error(c.status, c.body);
        EXPECT_EQ(error_kind(error), c.kind) << c.status;
        EXPECT_EQ(error.message, c.message);
    }
}

TEST(CloudTransport, RevocationSendsTheRefreshTokenFirstAndNothingWithoutAClient)
{
    CloudTestServer server;
    auto const config = discovery_of(server);
    best_effort_revoke(config, refreshable());
    auto sent = server.requests("/oauth/revoke");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body, "token=old-refresh&token_type_hint=refresh_token&client_id=brevon-client");
    auto blank_refresh = refreshable();
    blank_refresh.refresh_token = "  ";
    best_effort_revoke(config, blank_refresh);
    EXPECT_EQ(server.requests("/oauth/revoke").at(1).body, "token=old-access&token_type_hint=access_token&client_id=brevon-client");
    auto no_client = refreshable();
    no_client.client_id = " ";
    best_effort_revoke(config, no_client);
    best_effort_revoke(std::nullopt, refreshable());
    EXPECT_EQ(server.count("/oauth/revoke"), 2);
}

TEST(CloudTransport, IdentityAnswersAreReadStrictly)
{
    CloudTestServer server;
    auto host = std::make_shared<MemoryHost>();
    auto ctx = context_for(host, server.base_url());
    auto const config = discovery_of(server);
    struct Case {
        char const* body;
        char const* extra;
        bool user;
        char const* error;
    };
    Case const cases[] = {
        { R"({"tenant":{"id":"t"}})", "{}", false, nullptr },
        { R"({"tenant":["t"],"user":null,"extra":null})", "null", false, nullptr },
        { R"({"tenant":{"id":"t"},"user":{"id":"u","name":"n","avatar":"a"},"extra":[1]})", "[1]", true, nullptr },
        { R"({"user":null})", nullptr, false, "Cloud service returned an invalid idinfo response. (missing field `tenant`)" },
        { R"({"tenant":{"id":"t"},"user":{"id":"u","name":"n"}})", nullptr, false,
            "Cloud service returned an invalid idinfo response. (missing field `avatar`)" },
        { R"({"tenant":{"id":"t"}} trailing)", nullptr, false, nullptr },
    };
    for (auto const& c : cases) {
        server.script("/api/v1/idinfo", { 200, c.body });
        auto raw = fetch_idinfo_raw(ctx, config, " token ");
        if (!c.extra) {
            ASSERT_FALSE(raw) << c.body;
            EXPECT_EQ(error_kind(raw.error()), "E_NETWORK");
            // The service answered: asking it again would bring the same answer.
            EXPECT_TRUE(is_final_answer(raw.error())) << c.body;
            if (c.error) {
                EXPECT_EQ(raw.error().message, c.error);
            }
            continue;
        }
        ASSERT_TRUE(raw) << c.body << ": " << raw.error().message;
        auto const& info = std::get<IdInfoResponse>(*raw);
        EXPECT_EQ(info.tenant.id, "t");
        EXPECT_EQ(info.tenant.name, "");
        EXPECT_EQ(info.extra.dump(), c.extra) << c.body;
        EXPECT_EQ(info.user.has_value(), c.user) << c.body;
    }
    auto const sent = server.requests("/api/v1/idinfo").back();
    EXPECT_EQ(sent.authorization, "Bearer token");
    auto blank = fetch_idinfo_raw(ctx, config, "   ");
    EXPECT_EQ(blank.error().message, "IdInfo requires a bearer access token.");
    EXPECT_EQ(server.count("/api/v1/idinfo"), 6);
}
