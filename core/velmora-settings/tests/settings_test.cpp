#include <velmora/settings/settings.h>

#include <velmora/base/files/atomic_file.h>

#include <velmora/testing/recording_logger.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>

#include <csignal>
#include <sys/stat.h>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::settings;
namespace fs = std::filesystem;

namespace {

// A data directory of its own per test: the settings cache is keyed by directory.
struct DataDir : velmora::testing::TempDir {
    DataDir()
        : TempDir("velmora-settings")
    {
    }
    fs::path file() const { return path() / "app_state" / "settings.json"; }
    void write(std::string_view content) const { TempDir::write("app_state/settings.json", content); }
    std::string read() const { return TempDir::read("app_state/settings.json"); }
    // What the copies set aside beside the file hold.
    std::vector<std::string> copies() const
    {
        std::vector<std::string> held;
        for (auto const& item : fs::directory_iterator(file().parent_path()))
            if (item.path().filename().string().starts_with("settings.json.corrupt-"))
                held.push_back(velmora::base::read_file(item.path()).value_or("?"));
        return held;
    }
};

}

TEST(SettingsStore, MissingFileGivesDefaultsAndCreatesNothing)
{
    DataDir dir;
    auto settings = load(dir.path());
    ASSERT_TRUE(settings);
    EXPECT_EQ(*settings, Settings {});
    EXPECT_FALSE(fs::exists(dir.path() / "app_state"));
}

TEST(SettingsStore, ReadsObjectAliasArrayAndNulls)
{
    struct Case {
        char const* content;
        Settings expected;
    };
    Case const cases[] = {
        { R"({"webuiLanguage":"fr"})", { .display_language = "fr" } },
        { R"({"downloadDir":null,"hostAppearance":"dark","extra":[1,2]})", { .host_appearance = "dark" } },
        { R"(["/dl",null,"light"])", { .download_dir = "/dl", .host_appearance = "light" } },
        { R"(["/dl"])", { .download_dir = "/dl" } },
        { " {\"displayLanguage\":\"de\"}\n ", { .display_language = "de" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        auto parsed = parse_settings(c.content);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(*parsed, c.expected);
    }
}

TEST(SettingsStore, DamagedFilesAreSetAsideAndDefaultsUsed)
{
    char const* damaged[] = {
        R"({"displayLanguage":"de","webuiLanguage":"fr"})",
        R"({"downloadDir":"a","downloadDir":"b"})",
        "",
        "[1,2]",
        R"(["a",null,null,"d"])",
        R"({"hostAppearance":1})",
        R"({} {})",
        R"("text")",
    };
    for (auto const* content : damaged) {
        SCOPED_TRACE(content);
        DataDir dir;
        dir.write(content);
        auto settings = load(dir.path());
        ASSERT_TRUE(settings);
        EXPECT_EQ(*settings, Settings {});
        EXPECT_FALSE(fs::exists(dir.file()));
        EXPECT_EQ(dir.copies(), std::vector<std::string> { content });

        ASSERT_TRUE(save(dir.path(), { .host_appearance = "dark" }));
        EXPECT_EQ(dir.read(), "{\n  \"hostAppearance\": \"dark\"\n}");
    }
}

// A FIFO, folder or link in the file's place is damage: set aside whole and the defaults used,
// where a FIFO hung the start before any window.
TEST(SettingsStore, AnEntryOfTheWrongKindIsSetAsideAndDefaultsUsed)
{
    for (auto const odd : velmora::testing::ODD_ENTRIES) {
        SCOPED_TRACE(velmora::testing::odd_entry_name(odd));
        DataDir dir;
        ASSERT_TRUE(velmora::testing::plant_odd_entry(dir.file(), odd));
        auto settings = velmora::testing::ends_within([&] { return load(dir.path()); }, dir.file());
        ASSERT_TRUE(settings) << "the read waited";
        ASSERT_TRUE(*settings);
        EXPECT_EQ(**settings, Settings {});
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file())));
        std::size_t copies = 0;
        for (auto const& item : fs::directory_iterator(dir.file().parent_path()))
            copies += item.path().filename().string().starts_with("settings.json.corrupt-");
        EXPECT_EQ(copies, 1u);
        ASSERT_TRUE(save(dir.path(), { .host_appearance = "dark" }));
        EXPECT_EQ(dir.read(), "{\n  \"hostAppearance\": \"dark\"\n}");
    }
}

// A link to a good copy the person keeps elsewhere (a synced folder) is their choice: read
// through and written through, where the settings went to defaults under a damage banner and
// the linked copy stopped updating.
TEST(SettingsStore, ALinkToAGoodCopyIsReadAndWrittenThrough)
{
    DataDir dir;
    dir.write(R"({"downloadDir":"/dl"})");
    auto const copy = velmora::testing::link_to_moved_copy(dir.file());
    auto settings = load(dir.path());
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ(settings->download_dir, "/dl");
    EXPECT_TRUE(dir.copies().empty()) << "nothing set aside";
    ASSERT_TRUE(save(dir.path(), { .host_appearance = "dark" }));
    EXPECT_TRUE(fs::is_symlink(dir.file()));
    EXPECT_EQ(*velmora::base::read_file(copy), "{\n  \"hostAppearance\": \"dark\"\n}");
}

// A file brevon may not use (another owner's, mode 0000) is no damage: the person is told whose
// it is and how to give it back, the defaults serve meanwhile, and no save replaces it.
TEST(SettingsStore, AFileBrevonMayNotUseIsNamedAndLeftAsItIs)
{
    for (auto const foreign : velmora::testing::foreign_files()) {
        DataDir dir;
        dir.write(R"({"downloadDir":"/dl"})");
        ASSERT_TRUE(velmora::testing::make_foreign(dir.file(), foreign));
        std::vector<velmora::base::SetAsideReport> heard;
        // Reports held from earlier tests reach a new listener first: only this file's count.
        velmora::base::listen_for_set_asides([&](velmora::base::SetAsideReport const& report) {
            if (report.copy == dir.file())
                heard.push_back(report);
        });
        auto* logger = velmora::testing::RecordingLogger::install();
        // Every load meets the file again (the defaults are not kept, so that a file given back
        // reads at once); the log names it once, where it named it at every load.
        for (int round = 0; round < 3; ++round) {
            auto settings = load(dir.path());
            ASSERT_TRUE(settings);
            EXPECT_EQ(*settings, Settings {});
        }
        if (logger) {
            auto const lines = logger->messages();
            EXPECT_EQ(std::ranges::count_if(lines, [&](std::string const& line) { return line.find(dir.file().string()) != std::string::npos; }), 1)
                << "logged once";
        }
        auto saved = save(dir.path(), { .host_appearance = "dark" });
        velmora::base::listen_for_set_asides(nullptr);
        ASSERT_FALSE(saved);
        EXPECT_NE(saved.error().to_string().find("to give it back, run: "), std::string::npos) << saved.error().to_string();
        ASSERT_EQ(heard.size(), 1u) << "told once";
        EXPECT_EQ(heard[0].copy, dir.file());
        EXPECT_NE(heard[0].refused.find(foreign == velmora::testing::ForeignFile::OtherOwner ? "sudo chown" : "chmod u+rw"),
            std::string::npos) << heard[0].refused;
        EXPECT_TRUE(dir.copies().empty()) << "nothing set aside";
        ::chmod(dir.file().c_str(), 0600);
        EXPECT_EQ(dir.read(), R"({"downloadDir":"/dl"})") << "left as it is";
    }
}

// A file past the bound is not read, however well it would parse: it is set aside and the
// defaults are used, where a 100 MB file was read whole at every start.
TEST(SettingsStore, AFilePastItsBoundIsSetAsideUnread)
{
    DataDir dir;
    std::string big = R"({"downloadDir":"/dl","pad":")";
    big += std::string(MAX_FILE_BYTES, ' ');
    big += R"("})";
    ASSERT_TRUE(parse_settings(big));
    dir.write(big);
    auto settings = load(dir.path());
    ASSERT_TRUE(settings) << settings.error().to_string();
    EXPECT_EQ(*settings, Settings {});
    EXPECT_FALSE(fs::exists(dir.file()));
    EXPECT_EQ(dir.copies(), std::vector<std::string> { big });
}

TEST(SettingsStore, SavesTheFixedFormatAndServesTheCache)
{
    DataDir dir;
    ASSERT_TRUE(save(dir.path(), {}));
    EXPECT_EQ(dir.read(), "{}");

    Settings all { .download_dir = "/home/u/Down \"loads\"", .display_language = "zh-Hans", .host_appearance = "auto" };
    ASSERT_TRUE(save(dir.path(), all));
    EXPECT_EQ(dir.read(),
        "{\n  \"downloadDir\": \"/home/u/Down \\\"loads\\\"\",\n  \"displayLanguage\": \"zh-Hans\",\n"
        "  \"hostAppearance\": \"auto\"\n}");

    fs::remove(dir.file());
    EXPECT_EQ(load(dir.path()).value(), all) << "served from the cache, the file is not read again";

    DataDir other;
    EXPECT_EQ(load(other.path()).value(), Settings {}) << "each data directory has its own entry";
}

TEST(SettingsStore, AliasIsWrittenBackUnderItsOwnName)
{
    DataDir dir;
    dir.write(R"({"webuiLanguage":"ja","unknown":true})");
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(save(dir.path(), *loaded));
    EXPECT_EQ(dir.read(), "{\n  \"displayLanguage\": \"ja\"\n}");
}

TEST(SettingsStore, ReadFailuresOtherThanMissingAreReportedAndNotCached)
{
    DataDir dir;
    std::ofstream(dir.file().parent_path()) << "a file where the state folder should be";
    auto failed = load(dir.path());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), SettingsError::Kind::Io);
    EXPECT_TRUE(failed.error().to_string().starts_with("I/O error: "));

    fs::remove(dir.file().parent_path());
    dir.write(R"({"downloadDir":"/x"})");
    EXPECT_EQ(load(dir.path()).value().download_dir, "/x") << "the next load tries again";
}

TEST(SettingsStore, DownloadDirIgnoresBlankAndKeepsSpaces)
{
    DataDir dir;
    ASSERT_TRUE(save(dir.path(), { .download_dir = "   " }));
    EXPECT_EQ(get_download_dir(dir.path()).value(), std::nullopt);
    ASSERT_TRUE(save(dir.path(), { .download_dir = " /data/dl " }));
    EXPECT_EQ(get_download_dir(dir.path()).value(), " /data/dl ");
}

TEST(SettingsStore, SetDisplayLanguageChangesOnlyThatField)
{
    DataDir dir;
    ASSERT_TRUE(save(dir.path(), { .download_dir = "/dl" }));
    ASSERT_TRUE(set_display_language(dir.path(), "en-GB"));
    EXPECT_EQ(load(dir.path()).value(), (Settings { .download_dir = "/dl", .display_language = "en-GB" }));
    ASSERT_TRUE(set_display_language(dir.path(), std::nullopt));
    EXPECT_EQ(dir.read(), "{\n  \"downloadDir\": \"/dl\"\n}");
}

// A process killed while saving leaves the old or the new file, never a torn one.
TEST(SettingsStore, SaveKilledAtRandomMomentsNeverTearsTheFile)
{
    DataDir dir;
    Settings const first { .download_dir = std::string(4000, 'a') };
    Settings const second { .download_dir = std::string(9000, 'b'), .display_language = "fr" };
    ASSERT_TRUE(save(dir.path(), first));
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int i = 0;; ++i)
                std::ignore = save(dir.path(), i % 2 ? first : second);
        }
        usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        auto parsed = parse_settings(dir.read());
        ASSERT_TRUE(parsed) << "round " << round;
        EXPECT_TRUE(*parsed == first || *parsed == second);
    }
}
