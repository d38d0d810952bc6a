/*
 * Checks that page path resolvers are asked from the newest to the oldest until one answers. The
 * resolvers are registered through a free function and not on an app, so each compares the app's
 * id and declines for others; a second app shows that its paths stay unresolved.
 */
#include "app/nyapp_fixture.h"

#include <velmora/nyapp/package/page_definition.h>

#include <gtest/gtest.h>

namespace velmora::nyapp {
namespace {

using testing::AppBed;

TEST(PageDefinitions, TheLatestResolverThatAnswersNamesThePageDefinition)
{
    AppBed bed;
    auto open = [&](std::string_view stem) {
        // Every app gets its own id, and its package must be on disk before it is opened.
        auto id = AppBed::unique_id(stem);
        bed.write_package(bed.installed_dir(id), id);
        return bed.open(id);
    };
    auto tabs = open("app.tabs");
    auto other = open("app.other");
    ASSERT_TRUE(tabs) << tabs.error().to_string();
    ASSERT_TRUE(other) << other.error().to_string();
    auto const tabs_id = (*tabs)->appid();

    page::definition::register_resolver([tabs_id](NyApp const& app, std::string_view path) -> std::optional<std::string> {
        if (app.appid() != tabs_id || !path.starts_with("/tabs/"))
            return std::nullopt;
        return "pages/first.html";
    });
    // Both resolvers cover "/tabs/t2", and the later one wins. It declines "/tabs/t1", which then
    // falls through to the first.
    page::definition::register_resolver([tabs_id](NyApp const& app, std::string_view path) -> std::optional<std::string> {
        if (app.appid() != tabs_id || path != "/tabs/t2")
            return std::nullopt;
        return "pages/second.html";
    });
    // A null resolver is registered last, and the lookups below must still reach the two real
    // ones.
    page::definition::register_resolver(nullptr);

    struct Case {
        std::shared_ptr<NyApp> app;
        std::string_view path;
        std::optional<std::string_view> definition;
    };
    for (auto const& [app, path, definition] : std::initializer_list<Case> {
             { *tabs, "/tabs/t1", "pages/first.html" },
             { *tabs, "/tabs/t2", "pages/second.html" },
             { *tabs, "pages/home/index", std::nullopt },
             { *other, "/tabs/t1", std::nullopt },
         }) {
        EXPECT_EQ(page::definition::resolve_page_path(*app, path), definition) << app->appid() << " " << path;
    }
}

}
}
