#include <velmora/surface/manager.h>
#include <velmora/surface/registration.h>

#include <gtest/gtest.h>

namespace velmora::surface {
namespace {

TEST(HostMainSurfaceRegistration, ConvertsToAHostMainWithTheTrimmedId)
{
    auto surface = HostMainSurfaceRegistration { .id = "  home \n", .content = SurfaceContent::nyapp("a"), .presentation = {} }
                       .into_surface();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->first.id, "home");
    EXPECT_EQ(surface->first.owner, SurfaceOwner::host());
    EXPECT_EQ(surface->first.role, SurfaceRole::Main);
    EXPECT_EQ(surface->first.content, SurfaceContent::nyapp("a"));
    EXPECT_EQ(surface->second, SurfacePresentation {});

    auto blank = HostMainSurfaceRegistration { .id = "\t ", .content = SurfaceContent::nyapp("a"), .presentation = {} }.into_surface();
    EXPECT_EQ(blank.error().to_string(), "Invalid parameter: host main surface id must not be empty");
}

TEST(HostMainSurfaceRegistration, OneBlankIdRejectsTheWholeList)
{
    auto registration = [](std::string id, std::string app) {
        return HostMainSurfaceRegistration { .id = std::move(id), .content = SurfaceContent::nyapp(std::move(app)), .presentation = {} };
    };
    EXPECT_FALSE(into_surfaces({ registration("a", "a"), registration("", "b") }));

    SurfaceManager manager;
    auto converted = into_surfaces({ registration("a", "a") });
    ASSERT_TRUE(converted);
    ASSERT_TRUE(manager.replace_mains(std::move(*converted)));
    EXPECT_EQ(manager.switcher_snapshot().items.at(0).closable, false) << "the root main is never closable";
}

}
}
