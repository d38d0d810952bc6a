// Answers that never end: every answer the cloud client reads into memory stops at its bound
// with an error that says so, instead of growing the process until it fails. Each operation
// runs in a child that may grow by 96 MiB only, against a loopback server sending 512 MiB.

#include "cloud_fixture.h"

#include <velmora/cloud/log_export.h>
#include <velmora/cloud/provider.h>
#include <velmora/cloud/state.h>
#include <velmora/cloud/transport.h>
#include <velmora/testing/bounded_child.h>
#include <velmora/testing/loopback_http_peer.h>

#include <gtest/gtest.h>

#include <atomic>

using namespace cloud_test;
using velmora::testing::LoopbackHttpPeer;
namespace update = velmora::update;

namespace {

constexpr std::size_t GROWTH = std::size_t(96) << 20;

struct Flood {
    LoopbackHttpPeer peer { [](std::string const&) { return LoopbackHttpPeer::Answer { LoopbackHttpPeer::Act::Flood, {}, std::size_t(512) << 20 }; } };
};

TEST(CloudAnswerBounds, AnEndlessAnswerIsRefusedAsTooLargeWhereverItIsRead)
{
    Flood flood;
    auto const base = flood.peer.base();
    struct Case {
        char const* what;
        std::function<std::string()> run;
        std::string expected;
    };
    Case const cases[] = {
        { "discovery",
            [&] {
                auto found = fetch_discovery(context_for(std::make_shared<MemoryHost>(), base));
                return found ? std::string("answered") : found.error().message;
            },
            "Cloud service answer too large (over 4 MiB)." },
        { "token refresh",
            [&] {
                DiscoveryConfig config;
                config.token_endpoint = base + "/oauth/token";
                StoredTenant tenant;
                tenant.client_id = "brevon-client";
                tenant.refresh_token = "r";
                auto refreshed = refresh_access_token(config, tenant);
                if (refreshed)
                    return std::string("answered");
                auto const* error = std::get_if<Error>(&refreshed.error());
                return error ? error->message : std::string("invalid grant");
            },
            "Cloud service answer too large (over 4 MiB)." },
        { "registry",
            [&] {
                auto record = registry::fetch_registry_info(base, "shop", false);
                return record ? std::string("answered") : record.error().message;
            },
            "Request failed: answer too large (over 4 MiB)" },
        { "update check",
            [&] {
                auto offered = update_client::check_update(
                    base, update::UpdateTarget::nyapp("shop", update::Channel::Release, update::NyAppUpdateQuery::latest()));
                return offered ? std::string("answered") : offered.error().message;
            },
            "Request failed: answer too large (over 4 MiB)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const sent_before = flood.peer.flooded();
        auto const outcome = velmora::testing::run_with_address_space(GROWTH, [&] {
            auto const seen = c.run();
            return seen == c.expected ? std::string() : seen;
        });
        EXPECT_EQ(outcome, "");
        EXPECT_LT(flood.peer.flooded() - sent_before, std::size_t(64) << 20) << "the client read on past its bound";
    }
}

// A server that answers past the bound would answer the same again: where network failures are
// retried without end, such an answer still ends the call at once, as itself.
TEST(CloudAnswerBounds, AnOversizeAnswerIsFinalWhereNetworkFailuresAreRetried)
{
    std::atomic<int> asked = 0;
    LoopbackHttpPeer peer { [&](std::string const&) {
        ++asked;
        return LoopbackHttpPeer::Answer { LoopbackHttpPeer::Act::Flood, {}, std::size_t(8) << 20 };
    } };
    CloudOptions options;
    options.retry_base_delay = std::chrono::milliseconds(5);
    ASSERT_TRUE(options.persistent_network_retry);
    auto const state = CloudState::create(options);
    // Bounds the test on code that retries: the second retry gives up the sign-in.
    auto abort = std::make_shared<AbortSource>();
    int retries = 0;
    StatusNotifier notifier { .retrying = [&](std::uint64_t) {
        if (++retries == 2)
            abort->abort();
    } };
    auto found = state.ensure_discovery(context_for(std::make_shared<MemoryHost>(), peer.base()), notifier, abort);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().message, "Cloud service answer too large (over 4 MiB).");
    EXPECT_EQ(error_kind(found.error()), "E_NETWORK");
    EXPECT_EQ(retries, 0);
    EXPECT_EQ(asked.load(), 1);

    auto exported = logs::interpret_export_outcome({ std::nullopt, {}, "answer too large (over 1 MiB)", true });
    ASSERT_FALSE(exported);
    EXPECT_FALSE(exported.error().retryable);
}

}
