// The `ny` API as the logic workers install it: registered as the framework's logic
// extension, installed into the context the pool creates for a running mini-app.

#include "logic_fixture.h"
#include "worker_app_fixture.h"

#include <velmora/logic/call/authorization.h>


#include <filesystem>
#include <fstream>
#include <future>

namespace velmora::logic::testing {
namespace {


// Every member of `ny`, depth first: "path length" for functions, "path value" for the rest.
constexpr std::string_view NY_WALKER = R"((() => {
    const lines = [];
    const visit = (path, value) => {
        if (typeof value === "function") lines.push(`${path} ${value.length}`);
        else if (typeof value === "object" && value !== null)
            for (const key of Object.keys(value)) visit(`${path}.${key}`, value[key]);
        else lines.push(`${path} ${JSON.stringify(value)}`);
    };
    visit("ny", ny);
    return lines;
})())";

class NyApiOnWorkers : public LogicScriptTest, protected WorkerApp {
protected:
    NyApiOnWorkers()
        : WorkerApp("ny-api-workers")
    {
    }
    static void SetUpTestSuite() { register_ny_runtime(); }

    std::shared_ptr<nyapp::NyApp> running_app(std::string const& logic)
    {
        return WorkerApp::running_app("com.example.workers", logic);
    }
};

TEST_F(NyApiOnWorkers, ALogicContextOfThePoolHasTheWholeApiBeforeTheLogicRuns)
{
    // The logic script sees the API when it is loaded.
    auto app = running_app("globalThis.seenAtLoad = [typeof ny.host.getBaseInfo, ny.env.USER_DATA_PATH];");
    ASSERT_TRUE(app);
    ASSERT_TRUE(m_pool->create_app_svc(app));
    EXPECT_EQ(eval_on_worker(app, "seenAtLoad"), nyapp::EvalReply(R"(["function","ny://userdata"])"));

    // The same shape as the API installed directly for a guest app without optional features.
    ASSERT_TRUE(install_ny_api(*m_context, app_info(nyapp::NyAppSessionClass::Standard)));
    auto const expected = eval(NY_WALKER);
    auto const walked = eval_on_worker(app, std::string(NY_WALKER));
    ASSERT_TRUE(walked) << walked.error().to_string();
    EXPECT_EQ(json::Value::parse(*walked), expected);
    EXPECT_GT(expected.size(), 100u);

    // Its bindings reach the running app through the worker's runtime context.
    EXPECT_EQ(eval_on_worker(app, "ny.supports('app.banner')"), nyapp::EvalReply("true"));
    EXPECT_FALSE(app->logic_features().empty());
}


TEST_F(NyApiOnWorkers, APrivilegedCallOfALiveAppCarriesTheScopeOfItsSession)
{
    auto app = running_app("");
    ASSERT_TRUE(app);
    auto context = new_context();
    ASSERT_TRUE(bind_logic_app(*context, logic_app_info(app, [app](script::Context&) {
        return std::expected<std::shared_ptr<nyapp::NyApp>, script::ScriptError>(app);
    })));
    auto made = authorization::require(*context, authorization::LogicRoute::HostNotificationShow);
    ASSERT_TRUE(made);
    auto const& caller = std::get<nyapp::AppCaller>(made->caller);
    EXPECT_EQ(caller.app_id, app->appid());
    EXPECT_EQ(caller.session_id, app->session().id());
    ASSERT_TRUE(caller.scope);
    EXPECT_EQ(caller.scope->owner.app.lock(), app);
    EXPECT_EQ(made->app, app);
    EXPECT_FALSE(made->page_instance_id);

    // The caller is this app object's: a page of the same app accepts it, another object of
    // the same id does not.
    EXPECT_TRUE(nyapp::HostInvocationContext::for_dispatch(app, made->caller, "page-1"));
    auto twin = running_app("");
    ASSERT_TRUE(twin);
    EXPECT_FALSE(nyapp::HostInvocationContext::for_dispatch(twin, made->caller, "page-1"));
}

}
}
