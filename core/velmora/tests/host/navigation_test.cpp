/*
 * Exercises how page opens, unavailable-content feedback, route sealing and page validation behave
 * when the host around them is replaced by recording fakes. Hooks are installed into a per-test
 * slots object, then driven through those slots as a caller would. An open runs in two stages: the
 * installed opener queues a task, and run_tasks() executes it against the fake runtime. Results
 * are read from what the fakes recorded: opens, reopens, shown surfaces, blocked errors and
 * toasts. An install call therefore has to come before open() or report_unavailable(), and
 * run_tasks() before checking an open's outcome.
 */
#include <velmora/host/navigation.h>

#include <velmora/json/text.h>
#include <velmora/nyapp/manager/runtime_ops.h>
#include <velmora/platform/ui_callbacks.h>
#include <velmora/service/applink.h>
#include <velmora/service/navigation_dispatch.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::navigation {
namespace {

using nyapp::Channel;
using nyapp::NyAppError;
namespace nav = service::navigation;

class FakeApp final : public nyapp::RunningNyApp {
public:
    std::optional<std::string> find_page_path_by_name(std::string const& name) const override
    {
        // Pages are looked up by name, not by path: with the fixture's map, "detail" finds
        // "pages/detail.tsx", while that path used as a name finds nothing.
        auto found = pages.find(name);
        return found == pages.end() ? std::nullopt : std::optional(found->second);
    }
    std::optional<std::string> open_panel_id() const override { return panel; }
    void set_shell_surface_visible(std::string const& id, bool visible, nyapp::OpenDone done) override
    {
        // Records the request and completes inline, so a reopen that waits for the surface can go
        // on within the same run_tasks() call.
        shown.emplace_back(id, visible);
        done({});
    }
    std::expected<void, NyAppError> deliver_reopen(nyapp::NyAppStartupOptions options) override
    {
        reopened.push_back(std::move(options));
        return {};
    }
    std::map<std::string, std::string> pages;
    std::optional<std::string> panel;
    std::vector<std::pair<std::string, bool>> shown;
    std::vector<nyapp::NyAppStartupOptions> reopened;
};

class FakeRuntime final : public nyapp::RuntimeOps {
public:
    Channel resolve_open_channel(std::string const&, std::optional<Channel> requested) override
    {
        // An explicit request wins over the fake's own channel, so a test that changes channel
        // sees it only in opens that name none.
        return requested.value_or(channel);
    }
    void prepare_nyapp_open(std::string const&, Channel, nyapp::OpenDone done) override
    {
        // Completion is reported before this returns, with either the configured error or success.
        // The block stays in force until a test resets it.
        if (block)
            done(std::unexpected(*block));
        else
            done({});
    }
    void notify_open_blocked(NyAppError const& error) override { blocked.push_back(error); }
    std::expected<std::shared_ptr<nyapp::RunningNyApp>, NyAppError> ensure_nyapp(
        std::string const& app_id, Channel) override
    {
        // "app.missing" is the one id that fails here; other ids share the same FakeApp, whatever
        // they are called.
        if (app_id == "app.missing")
            return std::unexpected(NyAppError::resource_not_found("app.missing"));
        return app;
    }
    std::expected<void, NyAppError> open_nyapp(std::string const& app_id, nyapp::NyAppStartupOptions options) override
    {
        opened.emplace_back(app_id, std::move(options));
        return {};
    }
    // The app object exists from the start, but counts as running only once a test sets the flag.
    // That flag separates a fresh start from a reopen.
    std::shared_ptr<nyapp::RunningNyApp> try_get(std::string const&) override { return running ? app : nullptr; }

    Channel channel = Channel::Release;
    std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
    bool running = false;
    std::optional<NyAppError> block;
    std::vector<NyAppError> blocked;
    std::vector<std::pair<std::string, nyapp::NyAppStartupOptions>> opened;
};

struct NavigationFixture : ::testing::Test {
    NavigationFixture() { runtime->app->pages = { { "detail", "pages/detail.tsx" } }; }

    NavigationContext context()
    {
        // The callbacks capture the fixture and read its members when called, so changing language
        // after installation still affects the next toast. Tasks are queued instead of run, which
        // lets a test look at the state between the request and the open.
        return {
            .runtime = runtime,
            .home_app_id = [] { return std::optional<std::string>("app.home"); },
            .spawn = [this](base::Task task) { tasks.push_back(std::move(task)); },
            .show_toast = [this](platform::ToastOptions const& options) { toasts.push_back(options); },
            .display_language = [this] { return language; },
        };
    }
    void run_tasks()
    {
        // The queue is swapped out before the loop. A task that spawns another then appends to the
        // new, empty vector rather than growing the one being iterated, and the new task waits for
        // the next run_tasks() call.
        for (auto& task : std::exchange(tasks, {}))
            task();
    }
    std::expected<void, std::string> open(std::string app_id, std::optional<std::string> page, std::string_view params)
    {
        // Dereferences the installed opener and the parsed JSON directly, so install_page_hooks()
        // must have run and params must be valid JSON.
        return (**slots.open.get())(app_id, page, *json::parse(params));
    }

    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>();
    nav::NavigationSlots slots;
    std::vector<base::Task> tasks;
    std::vector<platform::ToastOptions> toasts;
    std::string language = "en";
};

TEST_F(NavigationFixture, HandlersAreInstalledOnceAndTheFirstStays)
{
    install_handlers(context(), slots);
    auto other = context();
    // The replacement toast callback fails the test if it is reached, so the single toast counted
    // at the end must have come from the first context.
    other.show_toast = [](platform::ToastOptions const&) { FAIL() << "the second feedback was installed"; };
    install_handlers(other, slots);

    ASSERT_TRUE(slots.app_link_handler.get());
    EXPECT_EQ((*slots.app_link_handler.get())(service::applink::AppLinkTarget { .url = "l", .app_id = "app.x" }), 1);
    nav::dispatch::report_unavailable("gone", slots);
    EXPECT_EQ(toasts.size(), 1u);
}

TEST_F(NavigationFixture, UnavailableFeedbackIsALocalisedErrorToast)
{
    install_handlers(context(), slots);
    struct Case {
        std::string language, title;
    };
    // The bare "zh" tag gets the Chinese title just as "zh-Hans" does, while "de-CH", which has no
    // text of its own here, gets the English one.
    for (auto const& c : { Case { "en", "This is no longer available." }, Case { "zh-Hans", "该内容已不可用。" },
             Case { "zh", "该内容已不可用。" }, Case { "de-CH", "This is no longer available." } }) {
        SCOPED_TRACE(c.language);
        language = c.language;
        // Toasts accumulate over the fixture's life, so they are dropped here to make the count of
        // one apply to this case alone.
        toasts.clear();
        nav::dispatch::report_unavailable("whatever", slots);
        ASSERT_EQ(toasts.size(), 1u);
        auto const& toast = toasts.front();
        EXPECT_EQ(toast.title, c.title);
        EXPECT_EQ(toast.icon, platform::ToastIcon::Error);
        EXPECT_EQ(toast.image, "");
        EXPECT_EQ(toast.duration, 2.5);
        EXPECT_FALSE(toast.mask);
        EXPECT_EQ(toast.position, platform::ToastPosition::Center);
    }
}

TEST_F(NavigationFixture, SealingKeepsTheLaterRouteOfANameAndOnlyOnce)
{
    nav::NavigationRoutes routes;
    // The two "inbox" routes differ only in their parameter name, which shows which one survived.
    // Three additions under two names give a sealed size of 2, with "second" kept.
    routes.add({ "inbox", { { "first", false, nav::RouteParamKind::Any } }, nullptr });
    routes.add({ "settings", {}, nullptr });
    routes.add({ "inbox", { { "second", false, nav::RouteParamKind::Any } }, nullptr });
    ASSERT_TRUE(seal_routes(routes, slots));

    auto const* sealed = slots.routes.get();
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), 2u);
    EXPECT_EQ(sealed->at("inbox").params.at(0).name, "second");

    // Even an empty set is refused the second time: it is the earlier sealing that counts, not a
    // clash of names.
    auto again = seal_routes(nav::NavigationRoutes {}, slots);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), error::Error::internal("navigation routes were already installed"));
}

TEST_F(NavigationFixture, ValidationNeedsTheAppAndAConfiguredPage)
{
    struct Case {
        std::string app_id;
        std::optional<std::string> page;
        std::optional<std::string> error;
    };
    // Built from the same error that the fake runtime returns, so the expectation follows the
    // wording of that error.
    auto const missing = "nyapp app.missing is not available: " + NyAppError::resource_not_found("app.missing").to_string();
    for (auto const& c : {
             // No page and an empty page are both accepted without a lookup by name. A given page
             // must be a configured name, so the path that "detail" maps to is itself refused.
             Case { "app.a", std::nullopt, std::nullopt },
             Case { "app.a", "", std::nullopt },
             Case { "app.a", "detail", std::nullopt },
             Case { "app.a", "pages/detail.tsx", "page name is not configured: pages/detail.tsx" },
             Case { "app.missing", std::nullopt, missing },
         }) {
        SCOPED_TRACE(c.app_id + " " + c.page.value_or("(none)"));
        auto result = validate_nyapp_page(runtime.get(), c.app_id, c.page);
        if (c.error) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), *c.error);
        } else {
            EXPECT_TRUE(result);
        }
    }
    // A null runtime is an ordinary error result. Only the prefix is compared, leaving the reason
    // after it free.
    auto unlinked = validate_nyapp_page(nullptr, "app.a", std::nullopt);
    ASSERT_FALSE(unlinked);
    EXPECT_TRUE(unlinked.error().starts_with("nyapp app.a is not available: "));
}

TEST_F(NavigationFixture, OpeningAnAppThatIsNotRunningStartsItAtThePage)
{
    // The open names no channel, so Draft in the recorded options can only have come from the
    // runtime's resolution, not from a default of Release.
    runtime->channel = Channel::Draft;
    install_page_hooks(context(), slots);
    EXPECT_TRUE(open("app.a", "detail", R"({"id":7,"q":"a b"})"));
    EXPECT_TRUE(runtime->opened.empty()); // the opener only starts the open

    run_tasks();
    ASSERT_EQ(runtime->opened.size(), 1u);
    auto const& [app_id, options] = runtime->opened.front();
    EXPECT_EQ(app_id, "app.a");
    EXPECT_EQ(options.page_name, "detail");
    // The JSON object becomes a query string: the number 7 is written as plain digits and the
    // space in "a b" is escaped as %20, not as a plus sign.
    EXPECT_EQ(options.query, "id=7&q=a%20b");
    EXPECT_EQ(options.channel, Channel::Draft);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(NavigationFixture, OpeningAnAppShownInAPanelReopensItInPlace)
{
    runtime->running = true;
    // Both conditions matter: the app is running and reports an open panel. The existing panel is
    // then shown and given the new options, and open_nyapp() is not called.
    runtime->app->panel = "aside-1";
    install_page_hooks(context(), slots);
    ASSERT_TRUE(open("app.a", std::nullopt, "{}"));
    run_tasks();

    EXPECT_TRUE(runtime->opened.empty());
    EXPECT_EQ(runtime->app->shown, (std::vector<std::pair<std::string, bool>> { { "aside-1", true } }));
    ASSERT_EQ(runtime->app->reopened.size(), 1u);
    EXPECT_FALSE(runtime->app->reopened.front().page_name);

    // Running but not in a panel: a normal open.
    runtime->app->panel.reset();
    ASSERT_TRUE(open("app.a", std::nullopt, "{}"));
    run_tasks();
    EXPECT_EQ(runtime->opened.size(), 1u);
}

TEST_F(NavigationFixture, AFailedOpenIsReportedUnavailable)
{
    // Both installs are needed: the page hooks supply the opener, and the handlers supply the
    // feedback that turns a failed open into a toast.
    install_handlers(context(), slots);
    install_page_hooks(context(), slots);

    runtime->block = NyAppError::runtime("maintenance");
    ASSERT_TRUE(open("app.a", "detail", "{}"));
    run_tasks();
    EXPECT_TRUE(runtime->opened.empty());
    // A blocked preparation is told to the runtime and also shown to the user, and the app is not
    // opened.
    ASSERT_EQ(runtime->blocked.size(), 1u);
    EXPECT_EQ(toasts.size(), 1u);

    runtime->block.reset();
    ASSERT_TRUE(open("app.a", "   ", "{}")); // a blank page name cannot be opened
    run_tasks();
    EXPECT_TRUE(runtime->opened.empty());
    // The count is cumulative: one toast from the blocked open and one from the blank page. The
    // opener accepted the blank name, so that failure appeared only when the task ran.
    EXPECT_EQ(toasts.size(), 2u);
}

}
}
