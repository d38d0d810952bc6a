/*
 * Checks how an app link turns into the start of a mini-app. open_target answers 1 or -1 at once
 * and hands the opening itself to the context's spawn function as a task. The fixture queues such
 * tasks, so a test can look at the state before run_tasks plays the part of the background thread.
 * FakeRuntime records what was prepared, opened or reported as blocked, and the tests compare
 * those records.
 */
#include <velmora/host/applink.h>

#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/service/applink.h>

#include <gtest/gtest.h>

namespace velmora::applink {
namespace {

using nyapp::Channel;
using nyapp::NyAppError;

// The mini-app runtime as the link handler sees it: the channel rule of a running instance, a
// gate that passes or blocks, and a record of every open.
class FakeRuntime final : public nyapp::RuntimeOps {
public:
    // The requested channel wins, then that of the running instance, then Release. With app.a
    // running as Draft, a link asking for Release still gets Release.
    Channel resolve_open_channel(std::string const& app_id, std::optional<Channel> requested) override
    {
        if (requested)
            return *requested;
        auto running = running_channels.find(app_id);
        return running == running_channels.end() ? Channel::Release : running->second;
    }
    // Calls done before it returns, so whatever the handler does in done finishes within the same
    // run_tasks call. The attempt is recorded first, so a blocked open appears in prepared as
    // well.
    void prepare_nyapp_open(std::string const& app_id, Channel channel, nyapp::OpenDone done) override
    {
        prepared.emplace_back(app_id, channel);
        if (block)
            done(std::unexpected(*block));
        else
            done({});
    }
    void notify_open_blocked(NyAppError const& error) override { blocked.push_back(error); }
    std::expected<std::shared_ptr<nyapp::RunningNyApp>, NyAppError> ensure_nyapp(std::string const&, Channel) override
    {
        return nullptr;
    }
    // Keeps the complete options, since most checks are about what the handler filled in.
    std::expected<void, NyAppError> open_nyapp(std::string const& app_id, nyapp::NyAppStartupOptions options) override
    {
        opened.emplace_back(app_id, std::move(options));
        return {};
    }
    std::shared_ptr<nyapp::RunningNyApp> try_get(std::string const&) override { return nullptr; }

    std::map<std::string, Channel> running_channels;
    std::optional<NyAppError> block;
    std::vector<std::pair<std::string, Channel>> prepared;
    std::vector<NyAppError> blocked;
    std::vector<std::pair<std::string, nyapp::NyAppStartupOptions>> opened;
};

struct AppLinkFixture : ::testing::Test {
    // The lambdas refer to the fixture, so home is read when the handler asks for it and a test
    // may change it between links. The spawn function only stores the task and never runs it.
    AppLinkContext context()
    {
        return { runtime, [this] { return home; }, [this](base::Task task) { tasks.push_back(std::move(task)); } };
    }
    void run_tasks()
    {
        // The list is swapped out before the loop, so a task that queues another one does not
        // disturb the iteration; the new task waits for the next call.
        for (auto& task : std::exchange(tasks, {}))
            task();
    }
    service::applink::AppLinkTarget link(std::string app_id, std::optional<Channel> channel = std::nullopt)
    {
        // Elements in braces are evaluated left to right, so the url is built before app_id is
        // moved from. The path carries a query of its own that differs from the real one, to show
        // which of the two is used.
        return { "https://links.test/nyapp/open/" + app_id + "/pages/item?k=1&from=mail", std::move(app_id),
            "pages/item?ignored=1", "k=1&from=mail", channel };
    }

    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::optional<std::string> home = "app.home";
    std::vector<base::Task> tasks;
};

TEST_F(AppLinkFixture, OpensInTheBackgroundMarkedAsAnAppLink)
{
    auto const target = link("app.shop");
    EXPECT_EQ(open_target(target, context()), 1);
    EXPECT_TRUE(runtime->opened.empty()); // nothing opens on the caller's thread

    run_tasks();
    ASSERT_EQ(runtime->opened.size(), 1u);
    auto const& [app_id, options] = runtime->opened.front();
    EXPECT_EQ(app_id, "app.shop");
    // The "?ignored=1" from the link's path is cut off; the query comes from the separate field.
    EXPECT_EQ(options.path, "pages/item");
    EXPECT_EQ(options.query, "k=1&from=mail");
    EXPECT_EQ(options.url, target.url);
    EXPECT_EQ(options.scene, 8003);
    EXPECT_EQ(options.channel, Channel::Release);
    EXPECT_EQ(options.panel_id, "");
    // The gate was asked once, with the same channel the app was then opened with.
    EXPECT_EQ(runtime->prepared, (std::vector<std::pair<std::string, Channel>> { { "app.shop", Channel::Release } }));
}

TEST_F(AppLinkFixture, AMissingAppIdFallsBackToTheHomeApp)
{
    struct Case {
        std::string app_id;
        std::optional<std::string> home;
        std::int32_t status;
        std::optional<std::string> opened;
    };
    // Ids made of blanks count as missing, and " app.x " is trimmed to "app.x". With neither an id
    // nor a home app, the status is -1 and nothing opens.
    for (auto const& c : { Case { "", "app.home", 1, "app.home" }, Case { "  \t", "app.home", 1, "app.home" },
             Case { " app.x ", "app.home", 1, "app.x" }, Case { "", std::nullopt, -1, std::nullopt },
             Case { "   ", std::nullopt, -1, std::nullopt } }) {
        SCOPED_TRACE("app id '" + c.app_id + "'");
        // All cases share one runtime, so the open recorded by the previous case has to go first.
        runtime->opened.clear();
        home = c.home;
        EXPECT_EQ(open_target(link(c.app_id), context()), c.status);
        run_tasks();
        if (c.opened) {
            ASSERT_EQ(runtime->opened.size(), 1u);
            EXPECT_EQ(runtime->opened.front().first, *c.opened);
        } else {
            EXPECT_TRUE(runtime->opened.empty());
        }
    }
}

TEST_F(AppLinkFixture, TheChannelIsTheLinksElseThatOfTheRunningInstance)
{
    // Only app.a is running. Its plain link follows the instance to Draft, app.b gets Draft
    // because the link says so, and the last link's Release overrides the running Draft.
    runtime->running_channels["app.a"] = Channel::Draft;
    open_target(link("app.a"), context());
    open_target(link("app.b", Channel::Draft), context());
    open_target(link("app.a", Channel::Release), context());
    run_tasks();
    // Tasks run in the order they were queued, so the indices below match the order of the links
    // above.
    ASSERT_EQ(runtime->opened.size(), 3u);
    EXPECT_EQ(runtime->opened[0].second.channel, Channel::Draft);
    EXPECT_EQ(runtime->opened[1].second.channel, Channel::Draft);
    EXPECT_EQ(runtime->opened[2].second.channel, Channel::Release);
}

TEST_F(AppLinkFixture, ABlockedOpenTellsTheListenerAndOpensNothing)
{
    runtime->block = NyAppError::runtime("registry says delisted");
    // The caller still gets 1 because the gate is asked later, inside the task; the refusal is
    // visible only through notify_open_blocked.
    EXPECT_EQ(open_target(link("app.gone"), context()), 1);
    run_tasks();
    EXPECT_TRUE(runtime->opened.empty());
    ASSERT_EQ(runtime->blocked.size(), 1u);
    EXPECT_EQ(runtime->blocked.front(), *runtime->block);
}

TEST_F(AppLinkFixture, WithoutARuntimeTheLinkIsRefused)
{
    auto ctx = context();
    ctx.runtime = nullptr;
    // This is decided before anything is queued, so the caller sees -1 and the task list stays
    // empty.
    EXPECT_EQ(open_target(link("app.shop"), ctx), -1);
    EXPECT_TRUE(tasks.empty());
}

}
}
