/*
 * Checks that rights tied to an app hold only for the exact app object and session they were made
 * for. Most tests open a fresh app through ScopeBed, build a scope, calling context or terminal
 * authority from it, then change one thing, such as the session status, the session id or the
 * object behind it, and expect a refusal. The terminal test also swaps the process-wide grant
 * source, so it does that before opening its apps.
 */
#include <velmora/nyapp/app/app_scope.h>
#include <velmora/nyapp/bridge/host_routes.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/nyapp/routes/terminal_automation.h>

#include "app/grant_slots.h"
#include "app/nyapp_fixture.h"

#include <velmora/nyapp/app/grants.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

namespace {

struct ScopeBed {
    AppBed bed;
    std::shared_ptr<NyApp> app;

    explicit ScopeBed(std::string_view stem = "app.scope")
    {
        auto id = AppBed::unique_id(stem);
        bed.write_package(bed.installed_dir(id), id);
        auto opened = bed.open(id);
        // A non-fatal check, because the fatal gtest macros return from the function and cannot be
        // used in a constructor.
        EXPECT_TRUE(opened) << opened.error().to_string();
        app = *opened;
        app->session().set_status(NyAppSessionStatus::Opened);
    }
};

// Every app of this test process reaches every public host and holds no privilege; one whose
// id names "host" is given the host grant by the resolver.
class UnrestrictedSource final : public HostGrantSource {
public:
    // An empty privilege policy allows nothing, while the network part is copied from the
    // unrestricted grant, so the two rights can be told apart.
    static HostGrant grant() { return HostGrant { .privileges = {}, .network = HostGrant::unrestricted().network }; }
    std::optional<HostGrant> cached_grant(std::string const&, update::Channel) override { return grant(); }
    // Publishes before returning, so a caller has its grant by the time query() ends.
    void query(std::string const&, update::Channel, std::function<void(HostGrant)> publish) override { publish(grant()); }
};

void grant_host_to_host_apps()
{
    use_grants(std::make_shared<UnrestrictedSource>(), [](ResourceGrantRequest& request) {
        // Matches "host" anywhere in the id, so the stem "app.host" gets the grant and "app.plain"
        // does not.
        if (request.app_id.find("host") != std::string::npos)
            request.granted.insert(AppResourceGrant::Host);
    });
}

}

TEST(AppScope, TheLiveOwnerAnswersOnlyForTheSessionItWasMadeFor)
{
    ScopeBed s;
    auto scope = AppScope::for_nyapp(s.app);
    EXPECT_EQ(*scope.app_id, s.app->appid());
    EXPECT_EQ(scope.session_id, s.app->session().id());
    // Vector equality also fixes the order of the roots: package, user data, cache, temp.
    EXPECT_EQ(scope.roots, (std::vector<std::filesystem::path> { s.app->nyapp_dir(), s.app->user_data_dir(),
                               s.app->user_cache_dir(), s.app->temp_dir() }));
    auto live = scope.owner.live_owner();
    ASSERT_TRUE(live);
    EXPECT_EQ(*live, s.app);

    auto const path = scope.resolve_accessible_path((s.app->user_data_dir() / "notes.txt").string());
    ASSERT_TRUE(path) << path.error().to_string();
    EXPECT_EQ(scope.resolve_accessible_path("/etc/passwd").error().to_string(), "Access denied: /etc/passwd not found");

    // The same scope is asked again after each change, which shows that liveness is read from the
    // session at the time of the call.
    for (auto status : { NyAppSessionStatus::Closing, NyAppSessionStatus::Closed, NyAppSessionStatus::Restarting }) {
        SCOPED_TRACE(debug_name(status));
        s.app->session().set_status(status);
        auto refused = scope.owner.live_owner();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().to_string(), "nyapp resource scope no longer matches its native session not found");
        // Even a plain relative path reports the owner's error, so the owner's state decides
        // before the path does.
        EXPECT_EQ(scope.resolve_accessible_path("notes.txt").error().to_string(), refused.error().to_string());
    }
    // Opening counts as live, and the earlier refusals leave no mark on the scope.
    s.app->session().set_status(NyAppSessionStatus::Opening);
    EXPECT_TRUE(scope.owner.live_owner());

    // Working on a copy leaves the first scope's owner intact. A dropped app object gets a
    // different message from a session in the wrong state.
    auto gone = scope;
    gone.owner.app = std::weak_ptr<NyApp> {}; // as when the app object has been dropped
    auto dead = gone.owner.live_owner();
    ASSERT_FALSE(dead);
    EXPECT_EQ(dead.error().to_string(), "nyapp resource scope is no longer live not found");
}

TEST(AppScope, ADispatchContextNeedsTheCallerOfThatVeryAppObjectAndSession)
{
    ScopeBed s;
    auto const page = std::string("0b6f2d3c-9a41-4c7e-8d2e-1f3a5b7c9d0e");
    auto caller = AppCaller::for_nyapp(s.app);
    EXPECT_EQ(caller.session_class, s.app->session_class());
    auto context = HostInvocationContext::for_dispatch(s.app, caller, page);
    ASSERT_TRUE(context);
    EXPECT_EQ(context->page_instance_id, page);
    EXPECT_EQ(context->app, s.app);

    auto earlier = caller;
    earlier.session_id -= 1;
    // Has the right app id, session id and class but no scope, so matching values alone are not
    // enough.
    auto bare = AppCaller { s.app->appid(), s.app->session().id(), s.app->session_class() };
    // Another object of the same app id and session id.
    auto twin = s.bed.open(s.app->appid());
    ASSERT_TRUE(twin);
    auto twin_caller = AppCaller::for_nyapp(*twin);
    // With the session id made equal, the scope pointing at the other app object is what still
    // sets this caller apart.
    twin_caller.session_id = s.app->session().id();
    for (auto const& refused : { earlier, bare, twin_caller })
        EXPECT_FALSE(HostInvocationContext::for_dispatch(s.app, refused, page));
    // A browser caller is accepted with an app or without one, while an app caller needs the app
    // it names.
    EXPECT_TRUE(HostInvocationContext::for_dispatch(s.app, BrowserCaller {}, page));
    EXPECT_FALSE(HostInvocationContext::for_dispatch(nullptr, caller, page));
    // The browser's control document belongs to no mini-app.
    auto browser = HostInvocationContext::for_dispatch(nullptr, BrowserCaller {}, page);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->app, nullptr);
}

TEST(AppScope, ALogicContextTakesTheOwningAppOrPassesItsErrorOn)
{
    ScopeBed s;
    auto context = HostInvocationContext::for_logic_context(s.app);
    ASSERT_TRUE(context);
    // A logic context runs outside a page, so it carries no page id.
    EXPECT_EQ(context->page_instance_id, std::nullopt);
    auto const* caller = std::get_if<AppCaller>(&context->caller);
    ASSERT_TRUE(caller);
    EXPECT_EQ(caller->app_id, s.app->appid());
    ASSERT_TRUE(caller->scope);
    EXPECT_EQ(caller->scope->owner.app.lock(), s.app);

    // The argument may be an error in place of an app. It comes back with its text unchanged, and
    // to_string() puts the "Runtime error: " prefix before it.
    auto none = HostInvocationContext::for_logic_context(std::unexpected(NyAppError::runtime("no nyapp for this context")));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().to_string(), "Runtime error: no nyapp for this context");
}

TEST(TerminalAuthority, TheAppFormHoldsWhileItsSessionLivesWithTheHostGrant)
{
    grant_host_to_host_apps();
    ScopeBed granted("app.host");
    ScopeBed plain("app.plain");

    TerminalAutomationAuthority authority(AppScope::for_nyapp(granted.app));
    EXPECT_EQ(authority.owner(), (std::pair { granted.app->appid(), granted.app->session().id() }));
    EXPECT_EQ(authority.validation_error(), std::nullopt);
    EXPECT_TRUE(authority.validate());

    // A missing host grant and a closing session give the same message, so the text does not tell
    // which condition failed.
    TerminalAutomationAuthority ungranted(AppScope::for_nyapp(plain.app));
    EXPECT_EQ(ungranted.validation_error(), "terminal automation authority no longer matches a live app session");

    // The authority built earlier turns invalid without being touched, so it must be validated
    // again at the time of use.
    granted.app->session().set_status(NyAppSessionStatus::Closing);
    EXPECT_EQ(authority.validation_error(), "terminal automation authority no longer matches a live app session");

    // The native form is tied to a platform object and has no app owner. An expired platform and a
    // live one that is not the native host are reported differently.
    TerminalAutomationAuthority native(std::weak_ptr<platform::Platform> {});
    EXPECT_EQ(native.owner(), std::nullopt);
    EXPECT_EQ(native.validation_error(), "native host runtime is no longer live");
    TerminalAutomationAuthority stranger(granted.bed.platform);
    EXPECT_EQ(stranger.validation_error(), "terminal authority does not match the live native host");
}
