/*
 * Checks how a profile's paths derive from its root, that the table of profile overrides can be
 * filled from several threads, and that the sweep of the test profiles folder removes top-level
 * entries holding no registered root.
 */
#include <velmora/nyapp/store/data_profiles.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;

namespace {

// Sorted because directory iteration has no fixed order.
std::vector<std::string> listing(fs::path const& dir)
{
    std::vector<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

}

TEST(DataProfiles, ProfilePathsLieUnderTheRoot)
{
    auto const paths = nyapp::ProfilePaths::under("/p/root");
    EXPECT_EQ(paths.storage_file, "/p/root/storage.db");
    EXPECT_EQ(paths.userdata, "/p/root/userdata");
    EXPECT_EQ(paths.usercache, "/p/root/usercache");
    EXPECT_EQ(paths.temp, "/p/root/temp");
}

TEST(DataProfiles, OverridesAreSharedByThreads)
{
    nyapp::ProfileOverrides map;
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t)
        writers.emplace_back([&map, t] {
            // t * 50 + i gives each of the 200 inserts its own name, so a lost one shows in the
            // count; "app123" comes from t = 2, i = 23.
            for (int i = 0; i < 50; ++i)
                map.insert("app" + std::to_string(t * 50 + i), "/profiles/" + std::to_string(t * 50 + i));
        });
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(map.roots().size(), 200u);
    EXPECT_EQ(map.get("app123"), fs::path("/profiles/123"));
    // A second insert under the same name replaces the root.
    map.insert("app123", "/other");
    EXPECT_EQ(map.get("app123"), fs::path("/other"));
    EXPECT_TRUE(map.remove("app123"));
    EXPECT_EQ(map.get("app123"), std::nullopt);
    // One shared instance, compared by address.
    EXPECT_EQ(&nyapp::overrides(), &nyapp::overrides());
}

TEST(DataProfiles, SweepKeepsOnlyEntriesThatHoldARegisteredRoot)
{
    velmora::testing::TempDir data("profiles");
    auto const profiles = nyapp::test_profiles_dir(data.path());
    EXPECT_EQ(profiles, data / "velmora" / "test-profiles");
    data.write("velmora/test-profiles/a/b/storage.db", "x");
    data.write("velmora/test-profiles/a/sibling", "x");
    // "ab" begins with the same letter as the kept "a"; matching by plain text prefix would
    // confuse the two.
    data.write("velmora/test-profiles/ab/file", "x");
    data.write("velmora/test-profiles/c/deep/file", "x");
    data.write("velmora/test-profiles/loose.txt", "x");
    data.write("outside/keep", "x");
    fs::create_directory_symlink(data / "outside", profiles / "link");

    nyapp::ProfileOverrides map;
    map.insert("notes", profiles / "a" / "b");
    nyapp::sweep_test_profiles(data.path(), map);

    EXPECT_EQ(listing(profiles), (std::vector<std::string> { "a" }));
    // "sibling" stays although unregistered: an entry is kept or removed whole.
    EXPECT_EQ(listing(profiles / "a"), (std::vector<std::string> { "b", "sibling" }));
    EXPECT_TRUE(fs::exists(data / "outside" / "keep")); // a link is removed, not followed

    // With no root at all, everything goes; the folder itself stays.
    nyapp::sweep_test_profiles(data.path(), nyapp::ProfileOverrides());
    EXPECT_TRUE(listing(profiles).empty());
}

TEST(DataProfiles, SweepOfAMissingFolderIsNoError)
{
    velmora::testing::TempDir data("profiles");
    nyapp::sweep_test_profiles(data.path(), nyapp::ProfileOverrides());
    // The sweep must not create the folder either.
    EXPECT_FALSE(fs::exists(nyapp::test_profiles_dir(data.path())));
}
