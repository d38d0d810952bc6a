#include <velmora/bridge/nyapp_exports.h>

#include <gtest/gtest.h>

namespace bridge = velmora::bridge;

namespace {

TEST(CreatePageInstanceForOpen, RefusesAnInvalidSessionBeforeLookingForTheMiniApp)
{
    struct Case {
        std::uint64_t session;
        char const* error;
    };
    // No mini-app runs in this process: session 0 is refused as invalid first, any other
    // session because the app is not found.
    for (auto const& c : { Case { 0, "invalid session_id" }, Case { 7, "nyapp not found" } }) {
        auto result = bridge::create_page_instance_for_open("app.none", "pages/index/index.html", c.session, 0, "");
        EXPECT_EQ(result, (bridge::CreatePageInstanceResult { .appid = "app.none", .error = c.error })) << c.session;
    }
}

}
