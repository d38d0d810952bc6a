/*
 * Tests two ways into the app manager. LazyRuntimeOps asks a callback for the manager at each
 * call, and answers with an error or a neutral value while there is none. NyAppControlAppOpener
 * passes an authority, a configured home id and a requested id through several checks before it
 * touches any session. ControlBed supplies the registered platform and a matching authority for
 * the opener tests, which then look at the manager's live apps to see what was replaced, reused or
 * left alone.
 */
#include "manager/manager_doubles.h"

#include <velmora/nyapp/manager/registry_ops.h>
#include <velmora/nyapp/package/authority.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

using testing::ManagerBed;

TEST(LazyRuntimeOps, AnswersNotInitializedUntilTheManagerExists)
{
    ManagerBed bed;
    std::shared_ptr<NyApps> installed;
    // The lambda captures the pointer by reference, so assigning it later is enough for the same
    // object to find the manager.
    LazyRuntimeOps ops([&] { return installed; });
    auto const id = bed.package("app.lazy");

    EXPECT_EQ(ops.ensure_nyapp(id, Channel::Release).error().to_string(), "Runtime error: NyApps manager not initialized");
    EXPECT_EQ(ops.open_nyapp(id, {}).error().to_string(), "Runtime error: NyApps manager not initialized");
    std::optional<std::expected<void, NyAppError>> prepared;
    // Nothing is advanced between this call and the check, so with no manager the callback has to
    // run before the call returns.
    ops.prepare_nyapp_open(id, Channel::Release, [&](std::expected<void, NyAppError> r) { prepared = std::move(r); });
    ASSERT_TRUE(prepared);
    EXPECT_EQ(prepared->error().text(), "NyApps manager not initialized");
    EXPECT_EQ(ops.try_get(id), nullptr);
    // With no manager to consult, the requested channel comes back unchanged.
    EXPECT_EQ(ops.resolve_open_channel(id, Channel::Draft), Channel::Draft);
    ops.notify_open_blocked(NyAppError::runtime("blocked")); // nobody listens; nothing breaks

    // Found at the next call, without building the operations again.
    installed = bed.manager;
    ASSERT_TRUE(ops.open_nyapp(id, {}));
    EXPECT_TRUE(ops.try_get(id));
    EXPECT_EQ(ops.operations(), ops.operations());
    EXPECT_EQ(bed.manager->live(id)->session().status(), NyAppSessionStatus::Opening);
}

// Member order matters here: the registration reads the platform out of the bed, and the
// constructor body makes the authority only after both exist. Destruction runs the other way, so
// the authority is released before the registration ends and the bed goes last.
struct ControlBed {
    ControlBed() { authority = std::make_shared<NativeControlPlaneAuthority>(nyapp::get_platform()); }
    NyAppControlAppOpener opener(std::optional<std::string> home, bool with_manager = true)
    {
        // Both lambdas hold their values by copy, so an opener can be used as a temporary and does
        // not depend on the arguments it was built from. Without a manager the first one yields
        // null.
        return NyAppControlAppOpener([manager = with_manager ? bed.manager : nullptr] { return manager; },
            [home] { return home; });
    }
    ManagerBed bed;
    // The process's platform while the test runs; the authority is made from it.
    testing::RegisteredPlatform registered { bed.app.platform };
    std::shared_ptr<NativeControlPlaneAuthority> authority;
};

TEST(ControlAppOpener, RefusesEveryIdentityThatIsNotTheSealedHomeApp)
{
    ControlBed control;
    auto const home = control.bed.package("app.control");
    control.bed.set_home(home);
    // This platform is separate from the one ControlBed registered, which makes an authority built
    // from it unacceptable even though all the other inputs are right.
    auto const dead_platform = platform::Platform::create({});
    NativeControlPlaneAuthority stale(dead_platform);
    struct Case {
        char const* name;
        NativeControlPlaneAuthority const* authority;
        std::optional<std::string> configured;
        std::string app_id;
        bool with_manager;
        std::string message;
    };
    // Each row breaks one condition, and its message shows which check answered. In "another app"
    // the requested id differs from the configured one. In "not sealed" the two agree on
    // app.other, but the manager's home is app.control, so agreement with the configuration is not
    // enough.
    std::vector<Case> cases {
        { "dead authority", &stale, home, home, true, "control app bootstrap requires the live native host authority" },
        { "no home app", control.authority.get(), std::nullopt, home, true, "control app identity is not initialized" },
        { "another app", control.authority.get(), home, "app.other", true,
            "control app identity mismatch: expected " + home + ", got app.other" },
        { "no manager", control.authority.get(), home, home, false, "NyApps manager not initialized" },
        { "not sealed", control.authority.get(), "app.other", "app.other", true,
            "control app identity mismatch: app.other is not the native-sealed home app" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto opened = control.opener(c.configured, c.with_manager).open_control_app_page(*c.authority, c.app_id, {});
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), c.message);
    }
    // A refusal must leave nothing behind in the manager: no app, no transition lock and no
    // admission permit.
    EXPECT_TRUE(control.bed.manager->live_apps().empty());
    EXPECT_EQ(control.bed.manager->transition_lock_count(), 0u);
    EXPECT_EQ(control.bed.manager->admission()->permits(), 0u);
}

TEST(ControlAppOpener, ReplacesAnInstanceOfAnotherClassAndOpensTheControlApp)
{
    ControlBed control;
    auto& bed = control.bed;
    auto const home = bed.package("app.control");
    // Created before the id became the home app: a standard session.
    auto standard = bed.manager->ensure_nyapp(home, std::nullopt).value();
    ASSERT_EQ(standard->session_class(), NyAppSessionClass::Standard);
    bed.set_home(home);

    auto opened = control.opener(home).open_control_app_page(*control.authority, home,
        NyAppStartupOptions::new_("pages/list/index.tsx"));
    ASSERT_TRUE(opened) << opened.error().to_string();
    EXPECT_EQ(*opened, home);
    auto app = bed.manager->live(home);
    ASSERT_TRUE(app);
    // The test still holds the old instance, so its address cannot be reused for the new one, and
    // its session can still be asked whether it was cancelled.
    EXPECT_NE(app, standard);
    EXPECT_EQ(app->session_class(), NyAppSessionClass::ControlApp);
    EXPECT_TRUE(standard->session().is_cancelled());
    EXPECT_EQ(bed.hides(home), 0u) << "the replaced instance is not hidden";
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Opening);
    EXPECT_EQ(app->lock_state().state.startup_options.path, "pages/list/index.tsx");

    // A running control app is reused.
    ASSERT_TRUE(control.opener(home).open_control_app_page(*control.authority, home, {}));
    EXPECT_EQ(bed.manager->live(home), app);
}

TEST(ControlAppOpener, APageTheAppDoesNotHaveIsRefusedBeforeTheRunningSessionIsTouched)
{
    ControlBed control;
    auto& bed = control.bed;
    auto const home = bed.package("app.control");
    auto standard = bed.manager->ensure_nyapp(home, std::nullopt).value();
    bed.set_home(home);
    // The name is accepted when the options are built; the refusal comes only when the opener
    // looks for that page in the app.
    auto options = NyAppStartupOptions::for_page("settings", nullptr);
    ASSERT_TRUE(options);

    // Round one starts from the standard session, and the successful open at the end of the loop
    // body replaces it with the control app that round two starts from.
    for (auto const* round : { "standard session", "control app" }) {
        SCOPED_TRACE(round);
        auto const before = bed.manager->live(home);
        auto opened = control.opener(home).open_control_app_page(*control.authority, home, *options);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().text(), "page name: settings");
        EXPECT_EQ(bed.manager->live(home), before);
        EXPECT_FALSE(before->session().is_cancelled());
        EXPECT_EQ(bed.hides(home), 0u);
        // The second round finds the control app already running, open in its region.
        ASSERT_TRUE(control.opener(home).open_control_app_page(
            *control.authority, home, NyAppStartupOptions::new_("pages/list/index.tsx")));
    }
}

}
}
