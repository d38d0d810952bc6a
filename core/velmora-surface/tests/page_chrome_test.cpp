#include <velmora/surface/page_chrome.h>

#include <velmora/json/text.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::surface {
namespace {

TEST(PageChrome, LayoutsAndTheirPublicationScript)
{
    auto none = effective_page_chrome_layout(std::nullopt, 0);
    none.revision = 3;
    EXPECT_EQ(page_chrome_publish_script(none, false),
        R"(var f = window.__velmoraApplyPageChrome; if (f) f({"revision":3,"topInset":0.0,"bottomInset":0.0,"capsuleRect":null,"capsuleInlineEndInset":0.0}, "light");)");

    auto capsule = parse_capsule_answer(R"({"width":80,"height":32,"top":6,"right":8,"bottom":38,"left":612,"extra":1})");
    ASSERT_TRUE(capsule) << capsule.error();
    auto with = effective_page_chrome_layout(*capsule, 28);
    EXPECT_EQ(with.capsule_inline_end_inset, 92.0);
    EXPECT_EQ(with.top_inset, 28.0);
    EXPECT_EQ(with.bottom_inset, 0.0);
    EXPECT_EQ(json::write_compact(to_json(with)),
        R"({"revision":0,"topInset":28.0,"bottomInset":0.0,"capsuleRect":{"width":80.0,"height":32.0,"top":6.0,"right":8.0,"bottom":38.0,"left":612.0},"capsuleInlineEndInset":92.0})");
    auto null = parse_capsule_answer("null");
    ASSERT_TRUE(null);
    EXPECT_FALSE(null->has_value());
    auto bad = parse_capsule_answer(R"({"width":80})");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().starts_with("missing field `height`")) << bad.error();
}

TEST(PageChrome, OnlyTheCurrentRevisionIsStoredAndPublished)
{
    PageChromeLayouts layouts;
    auto first = layouts.next_revision();
    auto second = layouts.next_revision();
    EXPECT_EQ(second, first + 1);
    // A realized publication that started before the second commit stores nothing.
    EXPECT_FALSE(layouts.store_realized("page", first, effective_page_chrome_layout(PageChromeRect { 80 }, 0)));
    EXPECT_FALSE(layouts.publication("page", first));
    // A page with no stored layout gets the default at the current revision.
    auto shown = layouts.publication("page", second);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, (EffectivePageChromeLayout { .revision = second }));
    ASSERT_TRUE(layouts.store_realized("page", second, effective_page_chrome_layout(PageChromeRect { 80 }, 28)));
    auto third = layouts.next_revision();
    auto republished = layouts.publication("page", third);
    ASSERT_TRUE(republished);
    EXPECT_EQ(republished->revision, third);
    EXPECT_EQ(republished->capsule_inline_end_inset, 92.0) << "a plain publication keeps the stored layout";
}

TEST(PageChrome, BootstrapCarriesTheDefaultLayoutAndTheScheme)
{
    auto dark = page_chrome_bootstrap_script(true);
    EXPECT_NE(dark.find(R"(({"revision":0,"topInset":0.0,"bottomInset":0.0,"capsuleRect":null,"capsuleInlineEndInset":0.0}, "dark"))"),
        std::string::npos);
    EXPECT_EQ(dark.find("__VELMORA_PAGE_CHROME_"), std::string::npos);
    EXPECT_NE(dark.find("__velmoraApplyPageChrome"), std::string::npos);
    EXPECT_NE(page_chrome_bootstrap_script(false).find(R"(, "light"))"), std::string::npos);
}

}
}

#include <velmora/surface/appearance.h>
#include <velmora/surface/host_hooks.h>

namespace velmora::surface {
namespace {

TEST(SurfaceHostHooks, ResolveAppearanceAndCarryTheBootstrap)
{
    auto hooks = surface_host_hooks();
    EXPECT_EQ(hooks.resolve_appearance(app_context::AppearancePreference::Dark), nyapp::ResolvedAppearance::Dark);
    EXPECT_EQ(hooks.resolve_appearance(app_context::AppearancePreference::Light), nyapp::ResolvedAppearance::Light);
    EXPECT_EQ(hooks.page_chrome_bootstrap_script(nyapp::ResolvedAppearance::Dark), page_chrome_bootstrap_script(true));
    EXPECT_EQ(hooks.display_language(), "en-US");
}

}
}
