// The capsule menu's actions as the core hears them: the host's words at once, a more-actions
// token one main-loop turn later, and nothing for an entry that carries no token.

#include <velmora/ui/nyapp/chrome/more_actions.h>

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>

#include <mutex>

namespace velmora::ui {
namespace {

class CapsuleMenu : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_more_action_reporter([this](std::string const& app_id, std::string const& word) {
            std::lock_guard lock(m_mutex);
            m_reports.push_back(app_id + ":" + word);
        });
    }
    void TearDown() override { set_more_action_reporter(nullptr); }
    std::vector<std::string> reports()
    {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

    std::mutex m_mutex;
    std::vector<std::string> m_reports;
};

TEST_F(CapsuleMenu, FixedActionsGoAtOnceAndATokenAfterTheMenuClosed)
{
    CapsuleMenuTarget const target("app.test.one");
    target.clean_cache_clicked();
    target.restart_clicked();
    target.uninstall_clicked();
    EXPECT_EQ(reports(), (std::vector<std::string> {
                             "app.test.one:clean_cache_restart", "app.test.one:restart", "app.test.one:uninstall" }));

    target.more_action_clicked(std::nullopt);
    target.more_action_clicked(std::string("1:0"));
    EXPECT_EQ(reports().size(), 3u) << "the token waits for the next turn";
    ASSERT_TRUE(velmora::testing::pump_until([this] { return reports().size() == 4; }));
    EXPECT_EQ(reports().back(), "app.test.one:1:0");
}

}
}
