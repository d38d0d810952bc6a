// The terminal's settings as the runtime or the settings file gives them, and the installed families.

#include <velmora/ui/terminal/settings.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

using namespace velmora::ui::terminal;

TEST(TerminalSettings, OnlyACompleteDocumentReplacesTheDefaults)
{
    struct Case {
        std::string text;
        bool read;
    };
    // A document counts as a whole. The second lacks ligatures, the third gives the family as a
    // string and the fourth the size as a string; their other fields are readable, yet none is
    // taken. An unknown key such as "other" does no harm.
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
            // All four fields are checked, so a document that is half taken over would show: the
            // second case must give size 13 although it names 14.5.
            EXPECT_TRUE(settings.family.empty()) << c.text;
            EXPECT_EQ(settings.size, 13) << c.text;
            EXPECT_EQ(settings.lineHeight, 1) << c.text;
            EXPECT_TRUE(settings.ligatures) << c.text;
        }
    }
    // The core without a runtime has no settings, and without a settings file that gives the defaults.
    velmora::testing::TempDir config("terminal-settings-config");
    char const* kept = std::getenv("XDG_CONFIG_HOME");
    // Copied at once, because changing the environment may invalidate the pointer that getenv
    // returned. From here on the pointer just tells whether the variable was set.
    std::string const previous = kept ? kept : "";
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    EXPECT_EQ(TerminalSettings::load(false).size, 13);
    // Written after the first load, so the next one has to read the file again instead of keeping
    // the earlier result.
    config.write("app.brevon/terminal.json", R"({"font":{"family":[],"size":21,"lineHeight":1,"ligatures":true}})");
    EXPECT_EQ(TerminalSettings::load(false).size, 21);
    EXPECT_EQ(TerminalSettings::current().size, 21);
    // A variable that was not set is removed again; setting it to an empty string would leave
    // later tests a different environment.
    if (kept)
        ::setenv("XDG_CONFIG_HOME", previous.c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");
}

TEST(TerminalSettings, TheFirstInstalledFamilyIsChosenAsTheCatalogueWritesIt)
{
    std::vector<FontEntry> const catalogue { { "DejaVu Sans Mono", true }, { "Liberation Mono", true } };
    struct Case {
        std::vector<std::string> family;
        std::optional<std::string> chosen;
    };
    // Names are compared without regard to case and returned in the catalogue's spelling. Families
    // that are not installed are passed over, and when none is left there is no choice, not a
    // fallback to the catalogue's first entry.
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
    // If everything from the first proportional family to the end is proportional, the monospaced
    // ones all come before it. With no proportional family the range is empty and the check holds.
    auto first_proportional = std::ranges::find_if(installed, [](FontEntry const& entry) { return !entry.monospace; });
    EXPECT_TRUE(std::all_of(first_proportional, installed.end(), [](FontEntry const& entry) { return !entry.monospace; }));
    // The argument decides whether proportional families are listed; with false they are left out.
    auto mono = installed_fonts(false);
    EXPECT_TRUE(std::ranges::all_of(mono, [](FontEntry const& entry) { return entry.monospace; }));
    // The skip comes after the checks that hold for any set of fonts, so those run on every
    // machine.
    if (std::ranges::none_of(installed, [](FontEntry const& entry) { return entry.family == "DejaVu Sans Mono"; }))
        GTEST_SKIP() << "DejaVu Sans Mono (fonts-dejavu-core) is not installed";
    EXPECT_TRUE(std::ranges::any_of(mono, [](FontEntry const& entry) { return entry.family == "DejaVu Sans Mono"; }));
}

TEST(TerminalSettings, TheSettingsFileLivesInTheApplicationsConfigurationFolder)
{
    struct Case {
        std::optional<std::string> config_home;
        std::optional<std::string> home;
        std::optional<std::filesystem::path> path;
    };
    // The two bases are passed in as values, so the cases need no change to the environment. A
    // relative home is refused just like a relative configuration folder, which leaves no path at
    // all.
    std::vector<Case> const cases {
        { "/cfg", "/home/u", "/cfg/app.brevon/terminal.json" },
        { std::nullopt, "/home/u", "/home/u/.config/app.brevon/terminal.json" },
        // A relative or empty base is not one; the home's folder serves instead.
        { "cfg", "/home/u", "/home/u/.config/app.brevon/terminal.json" },
        { "", "/home/u", "/home/u/.config/app.brevon/terminal.json" },
        { std::nullopt, "relative", std::nullopt },
        { std::nullopt, std::nullopt, std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(settings_file_path(c.config_home, c.home, "app.brevon"), c.path) << c.config_home.value_or("(unset)");
}

TEST(TerminalSettings, TheFileServesOnlyWhenTheRuntimeHasNoSettings)
{
    velmora::testing::TempDir dir("terminal-settings");
    std::string const file_doc = R"({"font":{"family":["DejaVu Sans Mono"],"size":17,"lineHeight":1.25,"ligatures":false}})";
    dir.write("terminal.json", file_doc);
    // 65,537 bytes, one more than 64 KiB, and no JSON in it, so the defaults must hold.
    dir.write("huge.json", std::string(64 * 1024 + 1, ' '));
    dir.write("broken.json", R"({"font":{"size":17}})");
    velmora::bridge::TerminalConfig const runtime {
        .font = { .family = { "Fira Code" }, .size = 15, .lineHeight = 1.5, .ligatures = false }
    };
    struct Case {
        std::optional<velmora::bridge::TerminalConfig> runtime;
        std::optional<std::filesystem::path> file;
        std::optional<std::string> document;
        double size;
    };
    // The document column is what the file alone yields, whether or not the runtime has settings.
    // A missing file has no document, while a broken one still returns its text and fails later,
    // at decoding, which brings the size back to 13.
    std::vector<Case> const cases {
        { std::nullopt, dir / "terminal.json", file_doc, 17 },
        // The runtime's own settings win over the file's.
        { runtime, dir / "terminal.json", file_doc, 15 },
        // Without a file the defaults hold, and nothing is read as unreadable.
        { std::nullopt, dir / "missing.json", std::nullopt, 13 },
        { std::nullopt, std::nullopt, std::nullopt, 13 },
        { std::nullopt, dir / "broken.json", R"({"font":{"size":17}})", 13 },
        { std::nullopt, dir / "huge.json", "", 13 },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file.value_or("(none)").string() + (c.runtime ? " with the runtime's" : ""));
        // Reading and choosing are checked apart, so a failure shows whether the text or the
        // decision was wrong.
        EXPECT_EQ(settings_file_text(c.file), c.document);
        EXPECT_EQ(TerminalSettings::of(c.runtime, c.file).size, c.size);
    }
    // Without a file, every value here has to come from the runtime's structure: 1.5 and no
    // ligatures both differ from the defaults of 1 and true.
    auto const taken = TerminalSettings::of(runtime, std::nullopt);
    EXPECT_EQ(taken.family, runtime.font.family);
    EXPECT_EQ(taken.lineHeight, 1.5);
    EXPECT_FALSE(taken.ligatures);
}
