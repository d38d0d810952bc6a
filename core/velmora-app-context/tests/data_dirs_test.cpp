#include <velmora/app_context/data_dirs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::app_context;
namespace fs = std::filesystem;

namespace {

DataDirsEnvironment home_only() { return { .home = "/home/ann" }; }

}

TEST(DataDirs, ResolvesXdgDirectoriesAndTheirDefaults)
{
    struct Case {
        char const* name;
        DataDirsEnvironment env;
        DataDirs expected;
    };
    Case const cases[] = {
        { "defaults", home_only(), { "/home/ann/.local/share/com.velmora.app", "/home/ann/.cache/com.velmora.app" } },
        { "xdg set", { .xdg_data_home = "/d", .xdg_cache_home = "/c", .home = "/home/ann" },
            { "/d/com.velmora.app", "/c/com.velmora.app" } },
        { "xdg empty or relative is ignored", { .xdg_data_home = "", .xdg_cache_home = "rel/c", .home = "/home/ann" },
            { "/home/ann/.local/share/com.velmora.app", "/home/ann/.cache/com.velmora.app" } },
        { "xdg set needs no home", { .xdg_data_home = "/d", .xdg_cache_home = "/c" },
            { "/d/com.velmora.app", "/c/com.velmora.app" } },
        { "instance", { .home = "/home/ann", .runner_instance = "a" },
            { "/home/ann/.local/share/com.velmora.app/instances/a", "/home/ann/.cache/com.velmora.app/instances/a" } },
        { "empty instance is unset", { .home = "/home/ann", .runner_instance = "" },
            { "/home/ann/.local/share/com.velmora.app", "/home/ann/.cache/com.velmora.app" } },
        { "instance with dots inside", { .home = "/h", .runner_instance = "a..b" },
            { "/h/.local/share/com.velmora.app/instances/a..b", "/h/.cache/com.velmora.app/instances/a..b" } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto dirs = resolve_data_dirs("com.velmora.app", c.env);
        ASSERT_TRUE(dirs) << dirs.error().message();
        EXPECT_EQ(dirs->data, c.expected.data);
        EXPECT_EQ(dirs->cache, c.expected.cache);
    }
}

TEST(DataDirs, RefusesInstanceNamesThatLeaveTheInstancesFolder)
{
    for (std::string name : std::initializer_list<std::string> { "..", ".", "../other", "a/b", "/abs", std::string("a\0b", 3) }) {
        SCOPED_TRACE(name);
        auto dirs = resolve_data_dirs("com.velmora.app", { .home = "/h", .runner_instance = name });
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().kind(), DataDirsError::Kind::InvalidName);
    }
    auto dirs = resolve_data_dirs("com.velmora.app", { .home = "/h", .runner_instance = "../x\n" });
    ASSERT_FALSE(dirs);
    EXPECT_EQ(dirs.error().message(), R"(VELMORA_RUNNER_INSTANCE "../x\n" is not a plain folder name)");
}

TEST(DataDirs, RefusesBadBundleIdentifiersAndAMissingHome)
{
    for (std::string_view id : { "", "..", "a/b" }) {
        SCOPED_TRACE(id);
        auto dirs = resolve_data_dirs(id, home_only());
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().kind(), DataDirsError::Kind::InvalidName);
    }
    for (auto const& env : { DataDirsEnvironment {}, DataDirsEnvironment { .home = "" },
             DataDirsEnvironment { .xdg_data_home = "/d", .home = "relative" } }) {
        auto dirs = resolve_data_dirs("com.velmora.app", env);
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().kind(), DataDirsError::Kind::NoHomeDirectory);
    }
}

TEST(DataDirs, EnsureReadsTheEnvironmentAndCreatesBothDirectories)
{
    fs::path root = fs::temp_directory_path() / ("data-dirs-test-" + std::to_string(getpid()));
    fs::remove_all(root);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("VELMORA_RUNNER_INSTANCE", "second", 1);
    auto dirs = ensure_data_dirs("com.velmora.test");
    unsetenv("VELMORA_RUNNER_INSTANCE");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(dirs) << dirs.error().message();
    EXPECT_EQ(dirs->data, root / "data/com.velmora.test/instances/second");
    EXPECT_TRUE(fs::is_directory(dirs->data));
    EXPECT_TRUE(fs::is_directory(dirs->cache));
    EXPECT_EQ(fs::status(dirs->data).permissions() & fs::perms::all, fs::perms::owner_all);
    // Existing directories are no error.
    EXPECT_TRUE(create_data_dirs(*dirs));
    fs::remove_all(root);
}

// Run as root on another user's folders, what brevon made would be root's: the home, and the
// nearest folder there is above a base folder not made yet, are looked at before anything is
// made. A folder every user may write in (sticky, like /tmp) is no one's.
TEST(DataDirs, OthersFoldersNamesAnotherUsersHomeOrTheFolderABaseWouldBeMadeIn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user's needs a run as root";
    constexpr uid_t OTHER = 54321;
    fs::path root = fs::temp_directory_path() / ("others-folders-test-" + std::to_string(getpid()));
    fs::create_directories(root / "theirs");
    fs::create_directories(root / "ours");
    fs::create_directories(root / "shared");
    ASSERT_EQ(::chown((root / "theirs").c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(::chown((root / "shared").c_str(), OTHER, OTHER), 0);
    ASSERT_EQ(::chmod((root / "shared").c_str(), 01777), 0);
    auto const at = [&](char const* name) { return (root / name).string(); };
    struct Case {
        char const* name;
        DataDirsEnvironment env;
        std::optional<std::string> named;
    };
    Case const cases[] = {
        { "our home", { .home = at("ours") }, std::nullopt },
        { "their home", { .home = at("theirs") }, at("theirs") },
        { "their folder above a data folder not made yet",
            { .xdg_data_home = at("theirs") + "/new/share", .home = at("ours") }, at("theirs") },
        { "their configuration folder", { .xdg_config_home = at("theirs"), .home = at("ours") }, at("theirs") },
        { "a folder shared by all", { .home = at("shared") }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const refused = others_folders(c.env);
        if (!c.named) {
            EXPECT_FALSE(refused) << *refused;
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, *c.named + " belongs to 54321, and brevon is running as root: what it made there would be "
                                       "root's, and 54321 could not use it; run brevon as 54321");
    }
    fs::remove_all(root);
}
