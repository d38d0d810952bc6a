/*
 * Drives the opening of a nyapp in a browser panel against a fake runtime, and checks the order of
 * the steps, the options passed on, the update check and what the caller is told. The fake writes
 * its calls into one list of steps, while the bed's callbacks collect spawned tasks and update
 * checks instead of acting on them. A test that goes through open_panel_nyapp therefore sees
 * nothing happen until it calls run_spawned, and can assert on both sides of that moment. The
 * failure test calls do_open_panel_nyapp instead, whose work is finished when the call returns.
 */
#include <velmora/browser_shell/panel.h>

#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/testing/recording_logger.h>

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace browser_shell = velmora::browser_shell;
namespace nyapp = velmora::nyapp;
using velmora::testing::RecordingLogger;
using velmora::update::Channel;

namespace {

// Records the opening's steps; each step can be made to fail.
class FakeRuntime final : public nyapp::RuntimeOps {
public:
    // The suffix shows in the step whether a channel was asked for. The first test expects the
    // plain "channel app.notes", so it also proves that the panel leaves the choice of channel to
    // the runtime.
    Channel resolve_open_channel(std::string const& app_id, std::optional<Channel> requested) override
    {
        steps.push_back("channel " + app_id + (requested ? " requested" : ""));
        return channel;
    }
    void prepare_nyapp_open(std::string const& app_id, Channel, nyapp::OpenDone done) override
    {
        // Recorded before the outcome is decided, so a refused preparation still leaves its step.
        // The callback runs before this method returns, which keeps the whole opening on the
        // calling thread.
        steps.push_back("prepare " + app_id);
        if (prepare_error)
            done(std::unexpected(*prepare_error));
        else
            done({});
    }
    void notify_open_blocked(nyapp::NyAppError const&) override { steps.push_back("blocked"); }
    std::expected<std::shared_ptr<nyapp::RunningNyApp>, nyapp::NyAppError> ensure_nyapp(
        std::string const&, Channel) override
    {
        return nullptr;
    }
    std::expected<void, nyapp::NyAppError> open_nyapp(std::string const& app_id, nyapp::NyAppStartupOptions options) override
    {
        steps.push_back("open " + app_id);
        // Options are kept even when the opening is then refused: the list counts attempts, not
        // successes, and the "open refused" case relies on finding one.
        opened.push_back(std::move(options));
        if (open_error)
            return std::unexpected(*open_error);
        return {};
    }
    std::shared_ptr<nyapp::RunningNyApp> try_get(std::string const&) override { return nullptr; }

    Channel channel = Channel::Release;
    std::optional<nyapp::NyAppError> prepare_error;
    std::optional<nyapp::NyAppError> open_error;
    std::vector<std::string> steps;
    std::vector<nyapp::NyAppStartupOptions> opened;
};

// The context's callbacks capture the bed's address, so the bed must stay in place and outlive
// every context and task made from it.
struct Bed {
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    std::vector<velmora::base::Task> spawned;
    std::vector<std::string> checks;

    browser_shell::PanelOpenContext context()
    {
        return {
            .runtime = runtime,
            .spawn = [this](velmora::base::Task task) { spawned.push_back(std::move(task)); },
            .schedule_update_check = [this](std::string const& app_id, Channel channel) {
                checks.push_back(app_id + (channel == Channel::Draft ? " draft" : " release"));
            },
        };
    }
    void run_spawned()
    {
        // The list is taken out before it is walked, so a task that spawns another does not grow
        // the vector under the loop. The new task waits for the next call.
        auto tasks = std::move(spawned);
        for (auto& task : tasks)
            task();
    }
};

TEST(PanelOpener, ReturnsBeforeTheOpeningAndOpensAsAnAsideOfThePanel)
{
    Bed bed;
    bed.runtime->channel = Channel::Draft;
    // A list rather than a flag, so a second call of the callback would show as a second element.
    std::vector<bool> told;
    browser_shell::open_panel_nyapp(bed.context(), "side", "app.notes", "pages/list?tab=2&x=1",
        [&](std::optional<std::string> const& failure) { told.push_back(!failure); });

    EXPECT_TRUE(bed.runtime->steps.empty());
    EXPECT_TRUE(told.empty());
    ASSERT_EQ(bed.spawned.size(), 1u);
    bed.run_spawned();
    EXPECT_EQ(told, std::vector<bool> { true }) << "the caller waiting is told it opened";

    EXPECT_EQ(bed.runtime->steps, (std::vector<std::string> { "channel app.notes", "prepare app.notes", "open app.notes" }));
    ASSERT_EQ(bed.runtime->opened.size(), 1u);
    auto const& options = bed.runtime->opened[0];
    EXPECT_EQ(options.path, "pages/list");
    EXPECT_EQ(options.query, "tab=2&x=1");
    EXPECT_EQ(options.panel_id, "side");
    EXPECT_EQ(options.region, nyapp::NyAppOpenRegion::Aside);
    EXPECT_EQ(options.channel, Channel::Draft);
    // The update check carries the channel the runtime resolved, Draft here, and not a default of
    // its own.
    EXPECT_EQ(bed.checks, (std::vector<std::string> { "app.notes draft" }));
}

TEST(PanelOpener, AnEmptyPathOpensTheInitialRouteWithoutQuery)
{
    Bed bed;
    browser_shell::open_panel_nyapp(bed.context(), "side", "app.notes", "");
    bed.run_spawned();
    ASSERT_EQ(bed.runtime->opened.size(), 1u);
    EXPECT_EQ(bed.runtime->opened[0].path, "");
    EXPECT_EQ(bed.runtime->opened[0].query, "");
}

TEST(PanelOpener, AFailedStepEndsInOneErrorLineAndNoUpdateCheck)
{
    auto* logger = RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    // The last field is how many openings the runtime should have seen: 0 when preparation stops
    // the sequence before it, 1 when the opening itself is refused.
    struct Case {
        char const* what;
        std::optional<nyapp::NyAppError> prepare_error;
        std::optional<nyapp::NyAppError> open_error;
        std::size_t opens;
    };
    auto home = nyapp::NyAppError::runtime("home nyapp 'app.home' not found");
    auto role = nyapp::NyAppError::runtime("nyapp 'app.notes' is already open as main; close it before opening as aside");
    for (auto const& c : { Case { "preparation refused", home, std::nullopt, 0 },
             Case { "open refused", std::nullopt, role, 1 } }) {
        SCOPED_TRACE(c.what);
        // One logger serves both cases, so the lines of the first would otherwise be counted in
        // the second.
        logger->clear();
        Bed bed;
        bed.runtime->prepare_error = c.prepare_error;
        bed.runtime->open_error = c.open_error;
        // Stays empty if the callback does not run and becomes "opened" on success, so neither can
        // pass for the expected error text.
        std::optional<std::string> told;
        browser_shell::do_open_panel_nyapp(bed.context(), "side", "app.notes", "",
            [&](std::optional<std::string> const& failure) { told = failure.value_or("opened"); });
        EXPECT_EQ(bed.runtime->opened.size(), c.opens);
        EXPECT_TRUE(bed.checks.empty());
        // Each case must set one of the two errors, because the second is dereferenced whenever
        // the first is absent.
        auto const& error = c.prepare_error ? *c.prepare_error : *c.open_error;
        EXPECT_EQ(told, error.to_string()) << "the caller is told why, once";
        auto lines = logger->lines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, velmora::log::plain::Level::Error);
        EXPECT_EQ(lines[0].target, "velmora_browser_shell::panel");
        EXPECT_EQ(lines[0].message, "open_panel_nyapp failed for app.notes: " + error.to_string());
    }
}

}
