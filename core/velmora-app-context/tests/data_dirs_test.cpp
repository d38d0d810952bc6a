/*
 * Checks how the app's data and cache folders are worked out, made and tested for ownership. The
 * resolving tests pass a DataDirsEnvironment value in place of the process's own variables, so
 * each case names just the settings it is about. The ensure test goes the whole way instead, with
 * real variables, real folders under the temporary directory and real permissions. The last test
 * sets up folders of another uid and compares the refusal text of others_folders word for word,
 * which needs root. Both tests that touch the disk put the process id in their root folder's name,
 * so that runs side by side do not share it.
 */
#include <velmora/app_context/data_dirs.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora::app_context;
namespace fs = std::filesystem;

namespace {

// Home alone is enough to resolve: both folders then come from the defaults below it.
DataDirsEnvironment home_only() { return { .home = "/home/ann" }; }

}

TEST(DataDirs, ResolvesXdgDirectoriesAndTheirDefaults)
{
    struct Case {
        char const* name;
        DataDirsEnvironment env;
        DataDirs expected;
    };
    // An XDG value counts when it is an absolute path; otherwise it is passed over without an
    // error, so "rel/c" gives /home/ann/.cache and not a folder below the working directory. Home
    // is needed just for a folder whose variable does not count, which is why both variables set
    // resolve without it. An instance adds instances/<name> below both folders, and "a..b" passes
    // because dots are refused as a whole name, not inside one.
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
        // Stops before the dereferences below, since a failed result holds an error and no
        // folders.
        ASSERT_TRUE(dirs) << dirs.error().message();
        EXPECT_EQ(dirs->data, c.expected.data);
        EXPECT_EQ(dirs->cache, c.expected.cache);
    }
}

TEST(DataDirs, RefusesInstanceNamesThatLeaveTheInstancesFolder)
{
    // The length 3 keeps the zero byte in the name. Built from the bare literal, the string would
    // end at "a", a valid name, and the refusal would not be tested. The list type is spelled out
    // because literals and a std::string together give the loop no common type to deduce.
    for (std::string name : std::initializer_list<std::string> { "..", ".", "../other", "a/b", "/abs", std::string("a\0b", 3) }) {
        SCOPED_TRACE(name);
        auto dirs = resolve_data_dirs("com.velmora.app", { .home = "/h", .runner_instance = name });
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().kind(), DataDirsError::Kind::InvalidName);
    }
    // The newline must come out escaped: the raw string below expects a backslash and an n, which
    // keeps the message on one line.
    auto dirs = resolve_data_dirs("com.velmora.app", { .home = "/h", .runner_instance = "../x\n" });
    ASSERT_FALSE(dirs);
    EXPECT_EQ(dirs.error().message(), R"(VELMORA_RUNNER_INSTANCE "../x\n" is not a plain folder name)");
}

TEST(DataDirs, RefusesBadBundleIdentifiersAndAMissingHome)
{
    // The bundle identifier becomes a folder name too, so it fails with the same kind as a bad
    // instance name.
    for (std::string_view id : { "", "..", "a/b" }) {
        SCOPED_TRACE(id);
        auto dirs = resolve_data_dirs(id, home_only());
        ASSERT_FALSE(dirs);
        EXPECT_EQ(dirs.error().kind(), DataDirsError::Kind::InvalidName);
    }
    // In the third environment the data folder could be had from /d, but the cache folder still
    // needs home, and a relative home counts as none. One folder that cannot be resolved fails the
    // whole call.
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
    // Clears what an earlier run with the same process id may have left; a folder that is not
    // there is no error.
    fs::remove_all(root);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("VELMORA_RUNNER_INSTANCE", "second", 1);
    auto dirs = ensure_data_dirs("com.velmora.test");
    // The variables go before the first assertion, because a failed ASSERT returns from the test
    // and would leave them set for the tests that follow in this process.
    unsetenv("VELMORA_RUNNER_INSTANCE");
    unsetenv("XDG_DATA_HOME");
    unsetenv("XDG_CACHE_HOME");
    ASSERT_TRUE(dirs) << dirs.error().message();
    EXPECT_EQ(dirs->data, root / "data/com.velmora.test/instances/second");
    EXPECT_TRUE(fs::is_directory(dirs->data));
    EXPECT_TRUE(fs::is_directory(dirs->cache));
    // The mask keeps the nine permission bits, so the folder must be exactly 0700: nothing for
    // group or others.
    EXPECT_EQ(fs::status(dirs->data).permissions() & fs::perms::all, fs::perms::owner_all);
    // Existing directories are no error.
    EXPECT_TRUE(create_data_dirs(*dirs));
    fs::remove_all(root);
}

// Run as root on another user's session, what brevon made would be root's: the home and the
// runtime folder are looked at before anything is made, and the answer is to run brevon as their
// owner. The nearest folder there is above a base folder outside the home is the variable's: the
// answer is a folder of the person's own. A base
// folder of another's inside our own home is damage, named with the chown that gives it back;
// the configuration folder, which the start does not use, is not looked at. A folder every user
// may write in (sticky, like /tmp) is no one's.
TEST(DataDirs, OthersFoldersNamesAnotherUsersSessionOrTheDamageInOurHome)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a folder of another user's needs a run as root";
    // The expected texts below spell this number out, so they must change along with it.
    constexpr uid_t OTHER = 54321;
    fs::path root = fs::temp_directory_path() / ("others-folders-test-" + std::to_string(getpid()));
    // Made as root, so whatever the chown below leaves out stays root's: ours, ours2 and
    // ours/.local. That last one serves as a home of our own in several cases.
    for (char const* folder : { "theirs", "ours/.cache", "ours/.local", "ours/.config", "ours2/.local", "shared" })
        fs::create_directories(root / folder);
    for (char const* folder : { "theirs", "shared", "ours/.cache", "ours/.config", "ours2/.local" })
        ASSERT_EQ(::chown((root / folder).c_str(), OTHER, OTHER), 0) << folder;
    // The modes are set outright because the umask shapes those of new folders, while the expected
    // messages quote 0755, 0700 and 0750.
    ASSERT_EQ(::chmod((root / "shared").c_str(), 01777), 0);
    ASSERT_EQ(::chmod((root / "ours/.cache").c_str(), 0755), 0);
    ASSERT_EQ(::chmod((root / "ours2/.local").c_str(), 0700), 0);
    ASSERT_EQ(::chmod((root / "theirs").c_str(), 0750), 0);
    auto const at = [&](char const* name) { return (root / name).string(); };
    auto const run_as = [](std::string const& folder) {
        return folder + " belongs to 54321, and brevon is running as root: what it made there would be root's, and "
                        "54321 could not use it; run brevon as 54321";
    };
    // The mode is passed as text, in the four octal digits the message prints.
    auto const damage = [](std::string const& folder, char const* mode) {
        return folder + " belongs to 54321 with mode " + mode + ", and brevon, running as root, may not use it; to "
                        "give it back, run: sudo chown -R root '" + folder + "'";
    };
    // A base folder outside our home that the variable names and another account owns: the
    // person is sent to a folder of their own, never to run brevon as its owner.
    auto const named = [](std::string const& folder, char const* variable, std::string const& usual) {
        // The mode is fixed at 0750 because both cases that use this text point at "theirs".
        return folder + " belongs to 54321 with mode 0750, and brevon, running as root, may not make its folders in it; "
            + variable + " names it: set " + variable + " to a folder of yours, or unset it to use " + usual;
    };
    struct Case {
        char const* name;
        DataDirsEnvironment env;
        // Empty when others_folders must find nothing to refuse.
        std::optional<std::string> said;
    };
    // For theirs/new/share neither of the last two folders exists, so the check climbs to "theirs"
    // and names that. Several cases steer the other variable away from trouble, so that a single
    // foreign folder is left to find: ours2/cache does not exist and leads up to ours2, which is
    // root's, leaving ours2/.local. In the configuration case the cache is moved to ours/.local,
    // as ours/.cache would be refused first-hand and hide what the case is about.
    Case const cases[] = {
        { "our home", { .home = at("ours/.local") }, std::nullopt },
        { "their home", { .home = at("theirs") }, run_as(at("theirs")) },
        { "their runtime folder", { .xdg_runtime_dir = at("theirs"), .home = at("ours/.local") }, run_as(at("theirs")) },
        { "a runtime folder not made yet under a system folder", { .xdg_runtime_dir = "/run/user/54321/none", .home = at("ours/.local") },
            std::nullopt },
        { "their folder above a data folder not made yet outside our home",
            { .xdg_data_home = at("theirs") + "/new/share", .home = at("ours/.local") },
            named(at("theirs"), "XDG_DATA_HOME", at("ours/.local") + "/.local/share") },
        { "their cache folder outside our home, named by the variable", { .xdg_cache_home = at("theirs"), .home = at("ours/.local") },
            named(at("theirs"), "XDG_CACHE_HOME", at("ours/.local") + "/.cache") },
        { "their cache folder in our home", { .home = at("ours") }, damage(at("ours/.cache"), "0755") },
        { "their folder above a data folder not made yet in our home", { .xdg_cache_home = at("ours2/cache"), .home = at("ours2") },
            damage(at("ours2/.local"), "0700") },
        { "their configuration folder, not used at start", { .xdg_cache_home = at("ours/.local"), .home = at("ours") }, std::nullopt },
        { "a folder shared by all", { .home = at("shared") }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const refused = others_folders(c.env);
        if (!c.said) {
            // The text is streamed just when the check fails, which is when there is a value to
            // read.
            EXPECT_FALSE(refused) << *refused;
            continue;
        }
        ASSERT_TRUE(refused);
        EXPECT_EQ(*refused, *c.said);
    }
    fs::remove_all(root);
}
