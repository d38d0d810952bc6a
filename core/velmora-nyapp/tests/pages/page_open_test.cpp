#include <velmora/nyapp/pages/page_host.h>

#include "workers/worker_fixture.h"

#include <velmora/nyapp/page_service/page_service.h>
#include <velmora/nyapp/pages/page.h>

#include <gtest/gtest.h>

using namespace velmora;
using namespace velmora::nyapp;
using namespace velmora::nyapp::testing;

// The target is checked against the manifest before anything is created or activated.
TEST(CreatePageInstance, RefusesATargetTheAppDoesNotHaveBeforeActivatingAnything)
{
    WorkerBed workers { WorkerPoolOptions { .page_work = make_page_work({ .resolve_page = pages::resolve_page_link }) } };
    auto app = workers.app("", false);
    ASSERT_TRUE(app);
    struct Case {
        char const* target;
        char const* error;
    };
    Case const cases[] = {
        { "pages/missing/index.html", "pages/missing/index.html not found" },
        { "/", "/ not found" },
        { "plugin/absent/page", "Plugin not configured: absent" },
    };
    for (auto const& c : cases) {
        auto created = pages::create_page_instance(app, {}, c.target, std::nullopt);
        ASSERT_FALSE(created) << c.target;
        EXPECT_EQ(created.error().to_string(), c.error) << c.target;
    }
    EXPECT_EQ(app->session().status(), NyAppSessionStatus::Closed);
    EXPECT_EQ(pages::get_page_stack_size(*app), 0u);
}
