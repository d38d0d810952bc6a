/*
 * Checks how the folders searched for agent programs are collected and ordered. base_dirs reads
 * its variables through a reader built by env_of, so the variables come from the test, while the
 * folders are real ones under temporary directories. It yields the PATH entries, the well-known
 * extra folders and the roots, and search_dirs then joins these with an optional login shell list.
 * The fixed system folders depend on the machine, so the tests accept whichever of them are
 * present.
 */
#include <brevon/agent_bridge/search_dirs.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <map>

namespace brevon::agent_bridge::locate {
namespace {

// The map moves into the returned reader, so the reader does not depend on the argument's
// lifetime. A missing name gives nullopt and a name set to "" gives an empty string, so tests can
// tell unset from empty.
EnvReader env_of(std::map<std::string, std::string> values)
{
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        auto found = values.find(std::string(name));
        if (found == values.end())
            return std::nullopt;
        return found->second;
    };
}

TEST(AgentSearchDirs, PathKeepsExistingDirectoriesOnceInItsOrder)
{
    velmora::testing::TempDir root("brevon-search");
    root.write("a/keep", "");
    root.write("b/keep", "");
    root.write("file", "");
    auto const a = (root / "a").string();
    auto const b = (root / "b").string();
    // Six entries: a/, b, an empty one from the double colon, a again without its slash, a plain
    // file and a missing path. Only a/ and b survive.
    auto const path = a + "/:" + b + "::" + a + ":" + (root / "file").string() + ":" + (root / "none").string();
    auto base = base_dirs(env_of({ { "PATH", path } }));
    // The first spelling is kept, trailing slash included: as paths, a/ and a compare unequal, so
    // this would fail if the entry were normalised.
    EXPECT_EQ(base.path, (std::vector<fs::path> { a + "/", b }));
    EXPECT_TRUE(base_dirs(env_of({})).path.empty());
}

TEST(AgentSearchDirs, WithoutAHomeOnlyAbsoluteFoldersAndApplicationsCount)
{
    // An empty HOME or LOCALAPPDATA must give the same result as an unset one, and an NVM_DIR that
    // does not exist must add nothing.
    for (auto const& env : { env_of({}), env_of({ { "HOME", "" }, { "NVM_DIR", "/nowhere" }, { "LOCALAPPDATA", "" } }) }) {
        auto base = base_dirs(env);
        EXPECT_EQ(base.roots.home, std::nullopt);
        EXPECT_EQ(base.roots.app_dirs, (std::vector<fs::path> { "/Applications" }));
        EXPECT_EQ(base.roots.local_app_data, std::nullopt);
        // Which of these folders exist varies by machine, so each entry is checked for membership
        // and an empty list passes too.
        for (auto const& dir : base.extra)
            EXPECT_TRUE(dir == "/opt/homebrew/bin" || dir == "/opt/homebrew/sbin" || dir == "/usr/local/bin") << dir;
    }
}

TEST(AgentSearchDirs, WellKnownFoldersAndNvmVersionsFollowInTheirOrder)
{
    struct Case {
        std::optional<std::string> alias;
        std::vector<std::string> order;
    };
    // Versions sort by number, newest first, so 20.11 precedes 20.9. The alias moves one match to
    // the front: "20" picks v20.11.0, the newest 20.x, and its newline is ignored. An alias that
    // matches no installed version leaves the order alone.
    Case const cases[] = {
        { std::nullopt, { "v21.0.0", "v20.11.0", "v20.9.0" } },
        { "20\n", { "v20.11.0", "v21.0.0", "v20.9.0" } },
        { "20.9.0", { "v20.9.0", "v21.0.0", "v20.11.0" } },
        { "v20.9.0", { "v20.9.0", "v21.0.0", "v20.11.0" } },
        { "lts/iron", { "v21.0.0", "v20.11.0", "v20.9.0" } },
    };
    for (auto const& c : cases) {
        velmora::testing::TempDir home("brevon-search-home");
        home.write(".local/bin/x", "");
        home.write(".bun/bin/x", "");
        for (auto const* version : { "v20.9.0", "v21.0.0", "v20.11.0" })
            home.write(fs::path(".nvm/versions/node") / version / "bin/node", "");
        if (c.alias)
            home.write(".nvm/alias/default", *c.alias);
        auto base = base_dirs(env_of({ { "HOME", home.path().string() }, { "LOCALAPPDATA", "/lad" } }));
        std::vector<fs::path> expected;
        // The system folders are copied from the result itself, so the comparison below proves
        // that they come before the home folders, not which of them exist.
        for (auto const& dir : base.extra)
            if (dir.string().starts_with("/opt/") || dir.string().starts_with("/usr/"))
                expected.push_back(dir);
        expected.push_back(home / ".local/bin");
        expected.push_back(home / ".bun/bin");
        for (auto const& version : c.order)
            expected.push_back(home / ".nvm/versions/node" / version / "bin");
        EXPECT_EQ(base.extra, expected) << c.alias.value_or("no alias");
        EXPECT_EQ(base.roots.app_dirs, (std::vector<fs::path> { "/Applications", home / "Applications" }));
        EXPECT_EQ(base.roots.local_app_data, fs::path("/lad"));
    }
}

TEST(AgentSearchDirs, TheSearchListIsPathThenLoginShellThenWellKnownOnceEach)
{
    BaseDirs base { { "/p/one", "/usr/local/bin" }, { "/usr/local/bin/", "/w/two" }, {} };
    EXPECT_EQ(search_dirs(base), (std::vector<fs::path> { "/p/one", "/usr/local/bin", "/w/two" }));
    // The login list goes between PATH and the well-known folders. /login/missing stays, so
    // existence is not checked at this stage, and /p/one/ is dropped as a repeat of /p/one.
    EXPECT_EQ(search_dirs(base, std::vector<fs::path> { "/login/missing", "/p/one/" }),
        (std::vector<fs::path> { "/p/one", "/usr/local/bin", "/login/missing", "/w/two" }));
    // Trailing slashes and backslashes are ignored when comparing, but the first spelling is what
    // stays.
    EXPECT_EQ(dedup({ "", "/a//", "/a", "/b\\", "/b" }), (std::vector<fs::path> { "/a//", "/b\\" }));
}

}
}
