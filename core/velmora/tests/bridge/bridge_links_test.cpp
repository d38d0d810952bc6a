#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/bridge/links.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>
#include <velmora/service/applink.h>
#include <velmora/service/navigation_intent_store.h>
#include <velmora/testing/temp_dir.h>

#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace app_context = velmora::app_context;
namespace bridge = velmora::bridge;
namespace applink = velmora::service::applink;
namespace intent = velmora::service::navigation::intent;
namespace plain = velmora::log::plain;

namespace {

// Every info record of the bridge's target, kept for the test to read.
class BridgeLog final : public plain::Logger {
public:
    bool enabled(plain::Level, std::string_view) const override { return true; }
    void log(plain::Record const& record) override
    {
        if (record.target != "velmora::apple" || record.level != plain::Level::Info)
            return;
        std::lock_guard lock(m_mutex);
        m_messages.emplace_back(record.message);
    }
    void flush() override { }
    std::vector<std::string> messages() const
    {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_messages;
};

// The process's link set-up: one configured link host and a handler that records what it opens.
struct LinkFixture : ::testing::Test {
    void SetUp() override
    {
        VELMORA_NEEDS_OWN_PROCESS("the application's configuration and the link handler, which "
                                  "holds this fixture, are installed once per process and stay");
        app_context::AppConfig config;
        config.product_name = "Test";
        config.product_version = "1.0.0";
        config.app_links = app_context::AppLinksConfig { .hosts = { "links.test" }, .hosts_by_env = {} };
        ASSERT_TRUE(app_context::install_app_config(std::move(config)));
        ASSERT_TRUE(applink::APP_LINK_HANDLER().set([this](applink::AppLinkTarget target) {
            opened.push_back(target.app_id + " " + target.path);
            return std::int32_t { 1 };
        }));
    }

    std::vector<std::string> opened;
};

struct LinkCase {
    std::string_view url;
    std::int32_t status;
};
// An opened link, links that cannot be read (they open nothing and answer -1), and texts that
// are not application links at all.
constexpr LinkCase LINK_CASES[] = {
    { "https://links.test/nyapp/app.shop/pages/item", 1 },
    { "https://links.test/nyapp/open?appId=%4", -1 },
    { "https://links.test/nyapp/open?appId=a&channel=beta", -1 },
    { "https:///nyapp/open?appId=a", -1 },
    { "https://elsewhere.test/nyapp/app.shop", 0 },
    { "http://links.test/nyapp/app.shop", 0 },
    { "", 0 },
};

TEST_F(LinkFixture, AppLinksAnswerTheLinkServicesOutcomeAndOnlyReadableOnesOpen)
{
    for (auto const& c : LINK_CASES)
        EXPECT_EQ(bridge::on_applink_received(c.url), c.status) << c.url;
    EXPECT_EQ(opened, (std::vector<std::string> { "app.shop pages/item" }));
}

TEST_F(LinkFixture, PushLinksAreLoggedWithTheirTriggerThenHandledAsAppLinks)
{
    static BridgeLog s_log;
    ASSERT_TRUE(plain::set_logger(s_log));
    plain::set_max_level(plain::LevelFilter::Info);

    for (auto const& c : LINK_CASES)
        EXPECT_EQ(bridge::on_pushlink_received(c.url, bridge::PushTrigger::Tap), c.status) << c.url;
    EXPECT_EQ(opened, (std::vector<std::string> { "app.shop pages/item" }));

    EXPECT_EQ(bridge::on_pushlink_received("https://links.test/nyapp/app.news", bridge::PushTrigger::Background), 1);
    EXPECT_EQ(bridge::on_pushlink_received("https://links.test/nyapp/open?appId=%4", bridge::PushTrigger::Launch), -1);
    auto const messages = s_log.messages();
    ASSERT_EQ(messages.size(), std::size(LINK_CASES) + 2);
    EXPECT_EQ(messages[0], "[Apple] Push Link received: https://links.test/nyapp/app.shop/pages/item (trigger: Tap)");
    EXPECT_EQ(messages[std::size(LINK_CASES)],
        "[Apple] Push Link received: https://links.test/nyapp/app.news (trigger: Background)");
    EXPECT_EQ(messages.back(), "[Apple] Push Link received: https://links.test/nyapp/open?appId=%4 (trigger: Launch)");
}

TEST(PushTrigger, LogTexts)
{
    EXPECT_EQ(bridge::as_str(bridge::PushTrigger::Background), "Background");
    EXPECT_EQ(bridge::as_str(bridge::PushTrigger::Tap), "Tap");
    EXPECT_EQ(bridge::as_str(bridge::PushTrigger::Launch), "Launch");
}

TEST(PushTriggerDeathTest, ATagPastTheLastCaseStopsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(bridge::on_pushlink_received("https://links.test/nyapp/app.news", static_cast<bridge::PushTrigger>(3)),
        "Unreachable");
}

TEST(NotificationActivation, TapsAreAcceptedOnlyForAKnownPostedNotification)
{
    VELMORA_NEEDS_OWN_PROCESS("the process's intent store is prepared once and stays; this test "
                              "taps before and after that preparation");
    auto store = intent::intent_store();
    // Before start-up prepared the store a tap is kept for later and counts as accepted.
    EXPECT_EQ(bridge::on_notification_activated("0123456789abcdef0123456789abcdef"), 1);
    EXPECT_EQ(bridge::on_notification_activated(" \n"), 0) << "a blank token is refused";

    velmora::testing::TempDir dir;
    store->reset(dir.path());
    store->load();
    auto token = store->create_pending("n1", "app.a", *velmora::json::parse(R"({"kind":"activate"})"));
    ASSERT_TRUE(token);
    EXPECT_EQ(bridge::on_notification_activated(*token), 0) << "never confirmed by the system";
    ASSERT_TRUE(store->commit(*token));

    EXPECT_EQ(bridge::on_notification_activated("ffffffffffffffffffffffffffffffff"), 0) << "unknown token";
    EXPECT_EQ(bridge::on_notification_activated(*token), 1);
    EXPECT_EQ(bridge::on_notification_activated(*token), 1) << "a repeat tap is merged";
    EXPECT_EQ(store->records().at(0).status, intent::IntentStatus::Consumed);
}

}
