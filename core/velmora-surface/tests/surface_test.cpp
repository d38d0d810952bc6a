#include <velmora/surface/appearance.h>
#include <velmora/surface/display_language.h>
#include <velmora/surface/surface_observers.h>
#include <velmora/testing/own_process.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velmora::surface {
namespace {

TEST(DisplayLanguagePreference, ReadsAutoInAnyCaseAndCanonicalisesTags)
{
    struct Case {
        std::string_view text;
        std::optional<std::string> expected; // none: refused
    };
    for (auto const& c : {
             Case { " AUTO ", "auto" },
             Case { "auto", "auto" },
             Case { "zh-hans", "zh-Hans" },
             Case { "  en-us\t", "en-US" },
             Case { "", std::nullopt },
             Case { "not a tag", std::nullopt },
         }) {
        SCOPED_TRACE(c.text);
        auto preference = DisplayLanguagePreference::parse(c.text);
        ASSERT_EQ(preference.has_value(), c.expected.has_value());
        if (preference) {
            EXPECT_EQ(preference->as_str(), *c.expected);
        }
    }
    EXPECT_TRUE(DisplayLanguagePreference::parse("Auto")->is_auto());
}

TEST(DisplayLanguagePreference, JsonFormIsAStringAndRefusesOtherTypes)
{
    auto read = json::parse_as<DisplayLanguagePreference>(R"("fr-ca")");
    ASSERT_TRUE(read);
    EXPECT_EQ(json::write_compact(to_json(*read)), R"("fr-CA")");
    EXPECT_FALSE(json::parse_as<DisplayLanguagePreference>("7"));
    auto refused = json::parse_as<DisplayLanguagePreference>(R"("x y")");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().text().starts_with("invalid value")) << refused.error().text();
}

TEST(AppearanceObservers, CallsEveryObserverInOrderWithoutHoldingTheList)
{
    AppearanceObservers observers;
    std::vector<std::string> seen;
    observers.add([&](AppearanceUpdate const& update) { seen.push_back(std::string("a").append(std::to_string(update.revision))); });
    observers.add([&](AppearanceUpdate const& update) {
        seen.push_back(std::string("b").append(std::to_string(update.revision)));
        // An observer reaching the list itself must not deadlock.
        EXPECT_EQ(observers.size(), 2u);
    });
    observers.notify({ .revision = 3, .dark = true, .preference = AppearancePreference::Dark });
    EXPECT_EQ(seen, (std::vector<std::string> { "a3", "b3" }));
}

TEST(SurfaceObservers, KeepTheFirstHookInstalled)
{
    VELMORA_NEEDS_OWN_PROCESS("the surface hooks are set once per process and stay; this test sets the context "
                              "hooks from empty");
    auto& slots = SURFACE_OBSERVERS();
    EXPECT_TRUE(slots.context.set([](std::string const&) { }));
    EXPECT_FALSE(slots.context.set([](std::string const&) { }));
    EXPECT_TRUE(slots.context_snapshot.set([](std::string const& app) { return std::optional<std::string>(app); }));
    EXPECT_EQ((*slots.context_snapshot.get())("app.one"), "app.one");
}

}
}
