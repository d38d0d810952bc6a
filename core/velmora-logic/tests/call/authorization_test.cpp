/*
 * Checks who may call which host route, how ids and grants are kept apart between apps, and what a
 * dismissal returns to a script. The authorization and dismissal tests run on script contexts from
 * the logic fixture, with an app bound through bind_logic_app where a caller is needed. The scope
 * and activation tests build their caller by hand and need no script engine. Time is passed in as
 * a value, so the grant tests do not wait. Error codes, messages and details are compared
 * literally, so changing their wording means changing these tests.
 */
#include "logic_fixture.h"

#include <velmora/logic/call/authorization.h>
#include <velmora/logic/call/dismissal.h>
#include <velmora/logic/call/script_errors.h>
#include <velmora/logic/call/user_activation.h>

namespace velmora::logic::testing {
namespace {

using namespace authorization;
using nyapp::HostRoutePolicy;
using nyapp::NyAppSessionClass;

class Authorization : public LogicScriptTest {
protected:
    // Gives a fresh context bound to an app of the given class; apart from that class the apps are
    // set up alike, so differing answers come from the class.
    std::shared_ptr<script::Context> bound(NyAppSessionClass session_class)
    {
        auto context = new_context();
        EXPECT_TRUE(bind_logic_app(*context, app_info(session_class)));
        return context;
    }
};

TEST_F(Authorization, ControlAppOnlyRoutesRefuseEveryAppButTheControlApp)
{
    auto guest = bound(NyAppSessionClass::Standard);
    auto surface = bound(NyAppSessionClass::ControlSurface);
    auto control = bound(NyAppSessionClass::ControlApp);
    std::size_t control_only = 0;
    // Walks the whole route enum by index, so a newly added route is covered without being listed
    // here.
    for (std::size_t i = 0; i < LOGIC_ROUTE_COUNT; ++i) {
        auto const route = static_cast<LogicRoute>(i);
        // Adds the route's name to any failure inside the loop, which would otherwise show only
        // the line.
        SCOPED_TRACE(name(route));
        auto admitted = require(*control, route);
        ASSERT_TRUE(admitted);
        auto const& caller = std::get<nyapp::AppCaller>(admitted->caller);
        EXPECT_EQ(caller.app_id, "com.example.guest");
        EXPECT_EQ(caller.session_class, NyAppSessionClass::ControlApp);
        EXPECT_FALSE(admitted->page_instance_id);
        if (policy(route) == HostRoutePolicy::AppSessionOnly) {
            EXPECT_TRUE(require(*guest, route));
            EXPECT_TRUE(require(*surface, route));
            continue;
        }
        // Any policy other than the two known ones stops the test, so a new kind of policy has to
        // be handled here explicitly.
        ASSERT_EQ(policy(route), HostRoutePolicy::ControlAppOnly);
        ++control_only;
        for (auto* refused : { guest.get(), surface.get() }) {
            auto denied = require(*refused, route);
            ASSERT_FALSE(denied);
            EXPECT_EQ(denied.error().code, std::optional<std::string>("E_PERMISSION_DENIED"));
            EXPECT_EQ(denied.error().message, "Permission denied");
            EXPECT_EQ(*denied.error().data,
                json::Value({ { "bizCode", 3000 }, { "detail", fmt::format("{} is only available in the Control app", name(route)) } }));
        }
    }
    // Pins the number of restricted routes. Adding one, or moving a route from one policy to the
    // other, fails here until the figure is changed on purpose.
    EXPECT_EQ(control_only, 33u);
}

TEST_F(Authorization, RouteNamesAreTheScriptPathsTheyGuard)
{
    EXPECT_EQ(name(LogicRoute::HostExit), "ny.host.exit");
    EXPECT_EQ(name(LogicRoute::HostCheckUpdateApply), "ny.host.checkUpdate.apply");
    EXPECT_EQ(name(LogicRoute::TraySetIcon), "ny.tray.setIcon");
    EXPECT_EQ(name(LogicRoute::ShellOpenAppHostTerminalSettings), "ny.shell.openApp.hostTerminalSettings");
    EXPECT_EQ(name(LogicRoute::SurfaceBringToFront), "ny.surface.bringToFront");
    for (auto route : { LogicRoute::HostNotificationShow, LogicRoute::HostBannerShow, LogicRoute::SurfaceBringToFront })
        EXPECT_EQ(policy(route), HostRoutePolicy::AppSessionOnly) << name(route);
}

// Covers two ways to lack an app: a context that was never bound, and a bound one whose lookup
// fails. Both must return the lookup's own error, not a permission error.
TEST_F(Authorization, AContextWithoutALiveAppFailsWithTheLookupErrorBeforeAnyPolicyCheck)
{
    auto unbound = new_context();
    auto missing = require(*unbound, LogicRoute::ShellOpenApp);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::optional<std::string>("E_INTERNAL"));
    EXPECT_EQ(missing.error().message, "NyApp runtime context not set in JSContext");

    auto info = app_info(NyAppSessionClass::Standard);
    // Replaces the app lookup with one that reports an ended session while the binding itself
    // still succeeds.
    info.current_app = [](script::Context&) -> std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError> {
        return std::unexpected(i18n::plain_error(i18n::E_ABORT, "NyApp session has been terminated"));
    };
    auto closed = new_context();
    ASSERT_TRUE(bind_logic_app(*closed, std::move(info)));
    auto refused = require(*closed, LogicRoute::ShellOpenApp);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::optional<std::string>("E_ABORT"));
    // The permission refusals above carry data with a bizCode; its absence shows that this error
    // came through from the lookup.
    EXPECT_FALSE(refused.error().data);
}

// The Control app has no owner and keeps its ids unchanged. Other apps get ids derived from app
// and note, so the same "note-1" of two apps cannot collide.
TEST(AttentionScope, GuestsGetStableIdsOfTheirOwnAndTheControlAppHostWideOnes)
{
    auto caller = [](std::string app, NyAppSessionClass session_class) {
        return nyapp::HostInvocationContext { .caller = nyapp::AppCaller { .app_id = std::move(app), .session_id = 1, .session_class = session_class } };
    };
    auto control = AttentionScope::of(caller("home", NyAppSessionClass::ControlApp));
    auto guest = AttentionScope::of(caller("com.a", NyAppSessionClass::Standard));
    auto other = AttentionScope::of(caller("com.b", NyAppSessionClass::ControlSurface));
    EXPECT_EQ(control.owner(), std::nullopt);
    EXPECT_EQ(control.platform_id("note-1"), "note-1");
    EXPECT_EQ(guest.owner(), std::optional<std::string>("com.a"));
    // SHA-256 of "velmora.attention.v1\0com.a\0note-1", first 20 bytes.
    EXPECT_EQ(guest.platform_id("note-1"), "nyapp-b96953126f5c60871a3549a47f1f938b4dc62a96");
    // Building the scope from the app id alone must give the same id as building it from a full
    // caller, or the two could not refer to the same item.
    EXPECT_EQ(guest.platform_id("note-1"), AttentionScope::owned_by("com.a").platform_id("note-1"));
    EXPECT_NE(other.platform_id("note-1"), guest.platform_id("note-1"));
    // The prefix "nyapp-" has 6 characters and 20 bytes make 40 hex digits, 46 together.
    EXPECT_EQ(other.platform_id("note-1").size(), 46u);
}

// A grant belongs to one app and one session, lasts less than ten seconds and can be used once.
// The Control app passes without any.
TEST(UserActivation, AGuestComesForwardOnceWithinTenSecondsOfItsBannerAction)
{
    using user_activation::GrantRegistry;
    GrantRegistry grants;
    // One hour after the clock's zero point; every later moment is an offset from it, which makes
    // the limits exact.
    auto const t0 = GrantRegistry::Clock::time_point {} + std::chrono::hours(1);
    auto guest = nyapp::HostInvocationContext { .caller = nyapp::AppCaller { .app_id = "com.a", .session_id = 5 } };
    // Same app id with another session id, to show that a grant does not carry over to a restarted
    // app.
    auto restarted = nyapp::HostInvocationContext { .caller = nyapp::AppCaller { .app_id = "com.a", .session_id = 6 } };
    auto control = nyapp::HostInvocationContext {
        .caller = nyapp::AppCaller { .app_id = "home", .session_id = 1, .session_class = NyAppSessionClass::ControlApp } };

    EXPECT_TRUE(user_activation::take_bring_to_front_grant(control, grants, t0)) << "the Control app needs no grant";
    auto refused = user_activation::take_bring_to_front_grant(guest, grants, t0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code, std::optional<std::string>("E_PERMISSION_DENIED"));
    EXPECT_EQ((*refused.error().data)["detail"],
        "ny.surface.bringToFront: a guest nyapp may come forward only right after the person picks an action on its "
        "ny.host.banner");

    grants.record("com.a", 5, t0);
    // Refused for the wrong session, and the success on the next line shows that this attempt did
    // not consume the grant.
    EXPECT_FALSE(user_activation::take_bring_to_front_grant(restarted, grants, t0 + std::chrono::seconds(1)));
    EXPECT_TRUE(user_activation::take_bring_to_front_grant(guest, grants, t0 + std::chrono::milliseconds(9999)));
    // Nine seconds would be within the limit, so this refusal can only come from the grant having
    // been used.
    EXPECT_FALSE(user_activation::take_bring_to_front_grant(guest, grants, t0 + std::chrono::seconds(9))) << "used up";

    grants.record("com.a", 5, t0);
    grants.record("com.a", 5, t0 + std::chrono::seconds(8)); // a second action renews the grant
    // Seventeen seconds after the first action but only nine after the second, so it passes only
    // if the second one restarted the period.
    EXPECT_TRUE(grants.take("com.a", 5, t0 + std::chrono::seconds(17)));
    grants.record("com.a", 5, t0);
    // Exactly ten seconds is already too late, while 9999 ms passed above: the limit itself is
    // excluded.
    EXPECT_FALSE(grants.take("com.a", 5, t0 + std::chrono::seconds(10)));
    EXPECT_EQ(grants.size(), 0u) << "a stale grant is consumed too";

    grants.record("com.a", 5, t0);
    // At this moment the grant of com.a is ten seconds old, so recording for com.b removes it and
    // one entry remains.
    grants.record("com.b", 1, t0 + std::chrono::seconds(10));
    EXPECT_EQ(grants.size(), 1u) << "recording sweeps expired grants of every app";
}

class Dismissal : public LogicScriptTest { };

// A canceled dialog is a successful result with its own status, not an error; scripts tell the two
// apart by the status field.
TEST_F(Dismissal, ResultsCarryTheirStatus)
{
    auto ok = dismissal::completed(ctx());
    auto canceled = dismissal::canceled(ctx());
    ASSERT_TRUE(ok);
    ASSERT_TRUE(canceled);
    EXPECT_EQ(*script::to_json(ctx(), *ok), json::Value({ { "status", "ok" } }));
    EXPECT_EQ(*script::to_json(ctx(), *canceled), json::Value({ { "status", "canceled" } }));
}

}
}
