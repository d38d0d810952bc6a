// The terminal's settings as the runtime hands them over, and the installed families.

#include <velmora/ui/terminal/settings.h>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora::ui::terminal;

TEST(TerminalSettings, OnlyACompleteDocumentReplacesTheDefaults)
{
    struct Case {
        std::string text;
        bool read;
    };
    std::vector<Case> const cases {
        { R"({"font":{"family":["Fira Code","Menlo"],"size":14.5,"lineHeight":1.2,"ligatures":false},"other":1})", true },
        { R"({"font":{"family":["Fira Code"],"size":14.5,"lineHeight":1.2}})", false },
        { R"({"font":{"family":"Fira Code","size":14.5,"lineHeight":1.2,"ligatures":false}})", false },
        { R"({"font":{"family":[],"size":"14","lineHeight":1.2,"ligatures":false}})", false },
        { "{}", false },
        { "not json", false },
    };
    for (auto const& c : cases) {
        auto settings = TerminalSettings::decode(c.text);
        if (c.read) {
            EXPECT_EQ(settings.family, (std::vector<std::string> { "Fira Code", "Menlo" }));
            EXPECT_EQ(settings.size, 14.5);
            EXPECT_EQ(settings.lineHeight, 1.2);
            EXPECT_FALSE(settings.ligatures);
        } else {
            EXPECT_TRUE(settings.family.empty()) << c.text;
            EXPECT_EQ(settings.size, 13) << c.text;
            EXPECT_EQ(settings.lineHeight, 1) << c.text;
            EXPECT_TRUE(settings.ligatures) << c.text;
        }
    }
    // The core without a runtime answers "{}": the defaults.
    EXPECT_EQ(TerminalSettings::load(false).size, 13);
}

TEST(TerminalSettings, TheFirstInstalledFamilyIsChosenAsTheCatalogueWritesIt)
{
    std::vector<FontEntry> const catalogue { { "DejaVu Sans Mono", true }, { "Liberation Mono", true } };
    struct Case {
        std::vector<std::string> family;
        std::optional<std::string> chosen;
    };
    std::vector<Case> const cases {
        { {}, std::nullopt },
        { { "dejavu sans mono" }, "DejaVu Sans Mono" },
        { { "Nowhere Mono", "LIBERATION MONO" }, "Liberation Mono" },
        { { "Nowhere Mono" }, std::nullopt },
    };
    for (auto const& c : cases) {
        TerminalSettings settings;
        settings.family = c.family;
        EXPECT_EQ(settings.resolved_font_family(catalogue), c.chosen);
    }
    // The installed list puts monospaced families first; DejaVu Sans Mono is one where it is installed.
    auto installed = installed_fonts(true);
    auto first_proportional = std::ranges::find_if(installed, [](FontEntry const& entry) { return !entry.monospace; });
    EXPECT_TRUE(std::all_of(first_proportional, installed.end(), [](FontEntry const& entry) { return !entry.monospace; }));
    auto mono = installed_fonts(false);
    EXPECT_TRUE(std::ranges::all_of(mono, [](FontEntry const& entry) { return entry.monospace; }));
    if (std::ranges::none_of(installed, [](FontEntry const& entry) { return entry.family == "DejaVu Sans Mono"; }))
        GTEST_SKIP() << "DejaVu Sans Mono (fonts-dejavu-core) is not installed";
    EXPECT_TRUE(std::ranges::any_of(mono, [](FontEntry const& entry) { return entry.family == "DejaVu Sans Mono"; }));
}
