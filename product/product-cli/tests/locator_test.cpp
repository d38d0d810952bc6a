#include <brevon/product_cli/locator.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <sys/stat.h>

namespace brevon::product_cli::locator {
namespace {

std::string read(std::filesystem::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

unsigned mode_of(std::filesystem::path const& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(CommandLocator, HomeIsTheFirstOfHomeAndUserProfileThatIsSetAndNotEmpty)
{
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> home;
    };
    Case const cases[] = {
        { { { "HOME", "/h" }, { "USERPROFILE", "/u" } }, "/h" },
        { { { "HOME", "" }, { "USERPROFILE", "/u" } }, "/u" },
        { { { "USERPROFILE", "/u" } }, "/u" },
        { { { "HOME", "" }, { "USERPROFILE", "" } }, std::nullopt },
        { {}, std::nullopt },
    };
    for (auto const& c : cases) {
        auto home = home_dir([&](std::string_view name) -> std::optional<std::string> {
            auto found = c.env.find(std::string(name));
            if (found == c.env.end())
                return std::nullopt;
            return found->second;
        });
        EXPECT_EQ(home ? std::optional(home->string()) : std::nullopt, c.home);
    }
}

TEST(CommandLocator, ReplacesAnOldLocatorWithThePathAndOneLineFeedOwnerOnly)
{
    velmora::testing::TempDir home;
    home.write(".brevon/path", "/old/brevon\nstale\n");
    ::chmod((home / ".brevon").c_str(), 0755);

    auto published = publish_at(home.path(), "/opt/brevon/bin/brevon");
    ASSERT_TRUE(published) << published.error();
    EXPECT_EQ(*published, home / ".brevon" / "path");
    EXPECT_EQ(read(*published), "/opt/brevon/bin/brevon\n");
    EXPECT_EQ(mode_of(*published), 0600u);
    EXPECT_EQ(mode_of(home / ".brevon"), 0700u);
    // Only the locator is left: the temporary file took its place.
    auto entries = std::distance(std::filesystem::directory_iterator(home / ".brevon"), {});
    EXPECT_EQ(entries, 1);
}

TEST(CommandLocator, CreatesTheFolderWhenMissing)
{
    velmora::testing::TempDir home;
    ASSERT_TRUE(publish_at(home / "nested", "/usr/bin/brevon"));
    EXPECT_EQ(read(home / "nested" / ".brevon" / "path"), "/usr/bin/brevon\n");
    EXPECT_EQ(mode_of(home / "nested" / ".brevon"), 0700u);
}

TEST(CommandLocator, RefusesPathsThatWouldBreakTheOneLineFormat)
{
    struct Case {
        std::string executable;
        std::string error;
    };
    Case const cases[] = {
        { "/opt/bre\nvon", "brevon executable path contains a line break" },
        { "/opt/bre\rvon", "brevon executable path contains a line break" },
        { "/opt/bre\xFFvon", "brevon executable path is not UTF-8" },
        { "/opt/\xC0\xAF", "brevon executable path is not UTF-8" },
        { "/opt/\xE2\x82", "brevon executable path is not UTF-8" },
        { "/opt/\xC0\x80", "brevon executable path is not UTF-8" },
        { "/opt/\xED\xA0\x80", "brevon executable path is not UTF-8" },
        { "/opt/\xF4\x90\x80\x80", "brevon executable path is not UTF-8" },
    };
    for (auto const& c : cases) {
        velmora::testing::TempDir home;
        home.write(".brevon/path", "/kept\n");
        auto published = publish_at(home.path(), c.executable);
        ASSERT_FALSE(published);
        EXPECT_EQ(published.error(), c.error);
        EXPECT_EQ(read(home / ".brevon" / "path"), "/kept\n");
    }
}

TEST(CommandLocator, SkipsTemporaryNamesTakenByAnotherWriterAndGivesUpAfterThirtyTwo)
{
    velmora::testing::TempDir home;
    auto const dir = home / ".brevon";
    std::filesystem::create_directories(dir);
    auto const first = NEXT_TEMPORARY.load();
    for (std::uint64_t n = first; n < first + MAX_TEMPORARY_ATTEMPTS; ++n)
        home.write(".brevon/.path." + std::to_string(::getpid()) + "." + std::to_string(n) + ".tmp", "");
    auto refused = publish_at(home.path(), "/usr/bin/brevon");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "cannot reserve a temporary file for " + (dir / "path").string());

    // One more taken name, then a free one: the next publication gets through.
    home.write(".brevon/.path." + std::to_string(::getpid()) + "." + std::to_string(NEXT_TEMPORARY.load()) + ".tmp", "");
    ASSERT_TRUE(publish_at(home.path(), "/usr/bin/brevon"));
    EXPECT_EQ(read(dir / "path"), "/usr/bin/brevon\n");
}

}
}
