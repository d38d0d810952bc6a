/*
 * Checks the routes that open another app and that leave the calling one. They are registered with
 * services that note each step as a line of text and answer from a script, so a test calls a route
 * by name and compares the answer and the steps. Opening goes through the gate, then a first
 * install or a requested target version, then readiness, the opening itself and an update check; a
 * gate that refuses or does not answer keeps the rest from running. Reading the steps also empties
 * the list, so each comparison covers the calls made since the last one.
 */
#include <velmora/nyapp/routes/app_navigation_routes.h>

#include "routes/route_fixture.h"

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

// Services that record each step and answer from a script.
struct Recorder {
    // Guards steps and held. The script fields are read without it, so a test has to set them
    // before it calls a route.
    std::mutex mutex;
    std::vector<std::string> steps;
    std::optional<NyAppError> gate_error;
    std::optional<NyAppError> back_error;
    bool gate_hangs = false;
    std::shared_ptr<NyApp> target;
    // Callbacks of a hanging gate, kept so that a test can still answer them after the call is
    // over.
    std::vector<AppNavigationServices::Done> held;

    void note(std::string step)
    {
        std::lock_guard lock(mutex);
        steps.push_back(std::move(step));
    }
    std::vector<std::string> taken()
    {
        std::lock_guard lock(mutex);
        // Hands over the list and leaves an empty one behind, so a second call in a row returns
        // nothing.
        return std::exchange(steps, {});
    }
};

std::string word(Channel channel) { return channel == Channel::Draft ? "draft" : "release"; }

AppNavigationServices recording(std::shared_ptr<Recorder> const& r)
{
    // Each lambda that captures r holds its own shared_ptr, so the recorder lives as long as the
    // services do. A call without a channel resolves to release.
    return {
        .resolve_open_channel = [](std::string const&, std::optional<Channel> requested) { return requested.value_or(Channel::Release); },
        .ensure_open_allowed =
            [r](std::string const& app_id, Channel channel, AppNavigationServices::Done done) {
                r->note("gate " + app_id + " " + word(channel));
                // The step is noted before this point, so a hanging gate still shows up in the
                // list. Its callback is stored and not called, which leaves the route waiting.
                if (r->gate_hangs) {
                    std::lock_guard lock(r->mutex);
                    r->held.push_back(std::move(done));
                    return;
                }
                if (r->gate_error)
                    return done(std::unexpected(*r->gate_error));
                done({});
            },
        .ensure_first_install =
            [r](std::string const& app_id, Channel channel, std::shared_ptr<NyApp> const& caller, AppNavigationServices::Done done) {
                r->note("install " + app_id + " " + word(channel) + " for " + caller->appid());
                done({});
            },
        .ensure_target_version_ready =
            [r](std::string const& app_id, Channel, std::shared_ptr<NyApp> const&, std::string const& version,
                AppNavigationServices::Done done) {
                r->note("version " + app_id + " " + version);
                done({});
            },
        .ensure_nyapp_ready =
            [r](std::string const& app_id, Channel channel, AppNavigationServices::AppDone done) {
                r->note("ready " + app_id + " " + word(channel));
                done(r->target);
            },
        .navigate_to = [r](std::string const& app_id, NyAppStartupOptions options) -> std::expected<void, NyAppError> {
            // Path and query are joined by a bare question mark, so an opening without page and
            // query reads "open", the id, "?" and the channel.
            r->note("open " + app_id + " " + options.path + "?" + options.query + " " + word(options.channel));
            return {};
        },
        .schedule_update_check = [r](std::string const& app_id, Channel channel) { r->note("check " + app_id + " " + word(channel)); },
        .navigate_back = [r](std::shared_ptr<NyApp> const& app) -> std::expected<void, NyAppError> {
            r->note("back " + app->appid());
            if (r->back_error)
                return std::unexpected(*r->back_error);
            return {};
        },
    };
}

struct AppNavBed : RouteBed {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::string target_id = AppBed::unique_id("app.target");

    AppNavBed()
    {
        EXPECT_TRUE(register_app_navigation_routes(registry, recording(recorder)));
        // The target is a package written to disk and really opened, because the ready step has to
        // hand out an app whose configured pages can be looked up.
        workers.bed.write_package(workers.bed.installed_dir(target_id), target_id);
        auto target = workers.bed.open(target_id);
        EXPECT_TRUE(target);
        recorder->target = *target;
    }
};

}

TEST(AppNavigationRoutes, NavigateToAppRunsEveryStepInOrder)
{
    AppNavBed bed;
    auto const& id = bed.target_id;
    auto const self = bed.app->appid();
    // Page and channel are trimmed, and the page name list becomes pages/list/index.tsx. The query
    // is written in key order with its values encoded, so {"b":"x y","a":1} turns into
    // a=1&b=x%20y.
    EXPECT_EQ(bed.call("navigator.navigateToApp",
                  R"({"appId":")" + id + R"(","page":" list ","query":{"b":"x y","a":1},"channel":" draft "})"),
        "null");
    EXPECT_EQ(bed.recorder->taken(),
        (std::vector<std::string> { "gate " + id + " draft", "install " + id + " draft for " + self,
            "ready " + id + " draft", "open " + id + " pages/list/index.tsx?a=1&b=x%20y draft", "check " + id + " draft" }));

    // Blank texts count as absent; the start page is then the manager's to choose.
    EXPECT_EQ(bed.call("navigator.navigateToApp", R"({"appId":")" + id + R"(","targetVersion":"  ","channel":""})"), "null");
    EXPECT_EQ(bed.recorder->taken(),
        (std::vector<std::string> { "gate " + id + " release", "install " + id + " release for " + self,
            "ready " + id + " release", "open " + id + " ? release", "check " + id + " release" }));

    // The same call with positional arguments: the app id comes first and the target version
    // sixth, with null for what is left out. The version is trimmed to 1.2.3, and its step takes
    // the place of the install step.
    EXPECT_EQ(bed.call("navigator.navigateToApp", R"([")" + id + R"(", null, null, null, null, " 1.2.3 "])"), "null");
    EXPECT_EQ(bed.recorder->taken(),
        (std::vector<std::string> { "gate " + id + " release", "version " + id + " 1.2.3", "ready " + id + " release",
            "open " + id + " ? release", "check " + id + " release" }));
}

TEST(AppNavigationRoutes, NavigateToAppRefusesBadInputBeforeAnyStep)
{
    AppNavBed bed;
    auto const& id = bed.target_id;
    auto const self = bed.app->appid();
    struct Case {
        std::optional<std::string> input;
        std::string answer;
    };
    // A blank page is an error, although a blank channel or target version counts as absent.
    // Channel names are case-sensitive, so Draft is refused. With the calling app as its own
    // target, path is still refused, but an unknown page is answered with null: such a call ends
    // before any page lookup and before any step.
    Case const cases[] = {
        { std::nullopt, "Invalid parameter: Missing input" },
        { "[1", "Invalid parameter: Invalid input JSON: " },
        { R"({"page":"list"})", "Invalid parameter: Invalid input JSON: missing field `appId`" },
        { R"({"appId":""})", "Invalid parameter: navigateToApp requires appId" },
        { R"({"appId":")" + id + R"(","path":"x"})", "Invalid parameter: path is not supported; pass the configured page name in page" },
        { R"({"appId":")" + self + R"(","path":"x"})", "Invalid parameter: path is not supported; pass the configured page name in page" },
        { R"({"appId":")" + id + R"(","page":" "})", "Invalid parameter: page must be a non-empty configured page name" },
        { R"({"appId":")" + id + R"(","channel":"Draft"})", "Invalid parameter: invalid channel: Draft" },
        { R"({"appId":")" + id + R"(","channel":5})", "Invalid parameter: Invalid input JSON: " },
        { R"({"appId":")" + self + R"(","page":"nope"})", "null" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.input.value_or("(none)"));
        auto answer = bed.call("navigator.navigateToApp", c.input);
        // Compared by prefix, because in two rows the JSON parser's own wording follows the
        // expected text.
        EXPECT_TRUE(answer.starts_with(c.answer)) << answer;
        EXPECT_EQ(bed.recorder->taken(), std::vector<std::string> {});
    }
}

TEST(AppNavigationRoutes, NavigateToAppStopsAtTheFirstFailingStep)
{
    AppNavBed bed;
    auto const& id = bed.target_id;
    // Page name and query are checked after the target is ready, so by the time of this error the
    // gate and the install have already run.
    EXPECT_EQ(bed.call("navigator.navigateToApp", R"({"appId":")" + id + R"(","page":"nope"})"), "page name: nope not found");
    EXPECT_EQ(bed.recorder->taken().back(), "ready " + id + " release"); // made ready, not opened

    EXPECT_EQ(bed.call("navigator.navigateToApp", R"({"appId":")" + id + R"(","page":"list","query":[1]})"),
        "Invalid parameter: query must be an object");
    EXPECT_EQ(bed.recorder->taken().back(), "ready " + id + " release");

    bed.recorder->gate_error = NyAppError::unsupported_operation("blocked");
    // A single space passes the check that refuses an empty appId. The gate then receives it as
    // given, so the noted step has three spaces, the middle one being the id.
    EXPECT_EQ(bed.call("navigator.navigateToApp", R"({"appId":" "})"), "Unsupported operation: blocked");
    EXPECT_EQ(bed.recorder->taken(), (std::vector<std::string> { "gate   release" })); // the id is not trimmed
}

TEST(AppNavigationRoutes, ACancelledNavigateToAppOpensNothing)
{
    AppNavBed bed;
    bed.recorder->gate_hangs = true;
    auto const& id = bed.target_id;
    // With the gate hanging, an answer can come only from the cancellation.
    EXPECT_EQ(bed.call("navigator.navigateToApp", R"({"appId":")" + id + R"("})", std::nullopt, std::nullopt, true),
        "Bridge error: Canceled");
    // The gate answering late changes nothing.
    std::vector<AppNavigationServices::Done> held;
    {
        // The callbacks are moved out under the lock and called after it is released. If one of
        // them did carry on to a further step, note() would lock the same mutex, which one thread
        // cannot do twice.
        std::lock_guard lock(bed.recorder->mutex);
        held = std::move(bed.recorder->held);
    }
    for (auto& done : held)
        done({});
    EXPECT_EQ(bed.recorder->taken(), (std::vector<std::string> { "gate " + id + " release" }));
}

TEST(AppNavigationRoutes, NavigateBackAppLeavesTheCallingApp)
{
    AppNavBed bed;
    // The route takes no input, so neither a missing text nor one that is not JSON changes the
    // answer.
    for (auto const& input : { std::optional<std::string>(), std::optional<std::string>("not even json") }) {
        EXPECT_EQ(bed.call("navigator.navigateBackApp", input), "null");
        EXPECT_EQ(bed.recorder->taken(), (std::vector<std::string> { "back " + bed.app->appid() }));
    }
    bed.recorder->back_error = NyAppError::runtime("Failed to hide nyapp: appid=" + bed.app->appid());
    EXPECT_EQ(bed.call("navigator.navigateBackApp", std::nullopt), "Runtime error: Failed to hide nyapp: appid=" + bed.app->appid());
    // Drops the step of the failed call, so that the last check sees just what the refused callers
    // left.
    bed.recorder->taken();
    auto stale = bed.caller();
    // The right app with a session number one too high: the id alone is not enough to be accepted.
    stale.session_id += 1;
    EXPECT_EQ(bed.call("navigator.navigateBackApp", std::nullopt, std::nullopt, stale),
        "Bridge error: authenticated caller does not match the native nyapp session");
    // A browser caller is told that there is no route, while an app caller with a wrong session is
    // told about the mismatch.
    EXPECT_EQ(bed.call("navigator.navigateBackApp", std::nullopt, std::nullopt, BrowserCaller {}), "no route");
    EXPECT_TRUE(bed.recorder->taken().empty()) << "a refused caller leaves nothing";
}
