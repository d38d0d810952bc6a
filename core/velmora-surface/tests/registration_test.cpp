#include <velmora/surface/manager.h>
#include <velmora/surface/registration.h>

#include <gtest/gtest.h>

namespace velmora::surface {
namespace {

TEST(HostMainSurfaceRegistration, ConvertsToAHostMainWithTheTrimmedId)
{
    auto registration = parse_registration(
        R"({"id":"  home \n","content":{"kind":"nyapp","appId":"a"},"presentation":{"capabilities":{"close":false,"rename":false}}})");
    ASSERT_TRUE(registration) << registration.error();
    auto surface = std::move(*registration).into_surface();
    ASSERT_TRUE(surface);
    EXPECT_EQ(surface->first.id, "home");
    EXPECT_EQ(surface->first.owner, SurfaceOwner::host());
    EXPECT_EQ(surface->first.role, SurfaceRole::Main);
    EXPECT_EQ(surface->first.content, SurfaceContent::nyapp("a"));
    EXPECT_EQ(surface->second, SurfacePresentation {});

    auto blank = parse_registration(R"(["\t ", ["page","a","p"], {"capabilities":[true,true]}])");
    ASSERT_TRUE(blank) << blank.error();
    EXPECT_EQ(std::move(*blank).into_surface().error().to_string(),
        "Invalid parameter: host main surface id must not be empty");
}

TEST(HostMainSurfaceRegistration, DecodingFailuresAndWholeListRejection)
{
    auto missing = parse_registration(R"({"id":"a","content":{"kind":"nyapp","appId":"a"}})");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().starts_with("missing field `presentation`")) << missing.error();
    auto trailing = parse_registration(
        R"({"id":"a","content":["nyapp","a"],"presentation":{"capabilities":{"close":true,"rename":true}}} {})");
    ASSERT_FALSE(trailing);
    EXPECT_TRUE(trailing.error().starts_with("trailing characters")) << trailing.error();

    auto list = parse_registrations(R"([["a",["nyapp","a"],{"capabilities":[true,true]}],["",["nyapp","b"],{"capabilities":[true,true]}]])");
    ASSERT_TRUE(list) << list.error();
    EXPECT_FALSE(into_surfaces(std::move(*list)));

    SurfaceManager manager;
    auto one = parse_registrations(R"([["a",["nyapp","a"],{"capabilities":[true,true]}]])");
    auto converted = into_surfaces(std::move(*one));
    ASSERT_TRUE(converted);
    ASSERT_TRUE(manager.replace_mains(std::move(*converted)));
    EXPECT_EQ(manager.switcher_snapshot().items.at(0).closable, false) << "the root main is never closable";
}

}
}
