/*
 * Checks how directory references become canonical paths, and how the default workspace is made
 * under a home folder. Both tests work on real files, folders and links in temporary folders and
 * compare exact error texts, so a change of wording in the resolver shows up here.
 */
#include "js/directory.h"

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>

namespace brevon::agent_bridge::directory {
namespace {

namespace fs = std::filesystem;

TEST(AgentDirectories, ReferencesResolveToCanonicalDirectoriesOrSayWhyNot)
{
    velmora::testing::TempDir dir("brevon-dirs");
    fs::create_directories(dir / "real");
    fs::create_symlink(dir / "real", dir / "link");
    std::ofstream(dir / "file") << "x";
    // Answers are canonical, and the temporary folder may itself lie behind a link, so the
    // expected path is made canonical too.
    auto const real = fs::canonical(dir / "real").string();
    auto const grants = [&](std::string_view reference) -> std::expected<fs::path, std::string> {
        if (reference == "ny://granted")
            return dir / "real";
        return std::unexpected(std::string("no such grant"));
    };
    struct Case {
        std::string reference;
        std::string answer;
    };
    Case const cases[] = {
        { "  " + (dir / "real").string() + "  ", real },
        { (dir / "link").string(), real },
        { "ny://granted", real },
        { "", "E_AGENT_CWD_INVALID: empty directory reference" },
        { "   ", "E_AGENT_CWD_INVALID: empty directory reference" },
        { "tmp", "E_AGENT_CWD_INVALID: tmp is neither an ny:// directory grant nor an absolute path" },
        { "NY://granted", "E_AGENT_CWD_INVALID: NY://granted is neither an ny:// directory grant nor an absolute path" },
        { std::string("/tmp\0x", 6), "E_AGENT_CWD_INVALID: directory reference contains NUL" },
        { "ny://other", "E_AGENT_CWD_INVALID: ny://other is not an accessible directory: no such grant" },
        { (dir / "file").string(), "E_AGENT_CWD_INVALID: " + fs::canonical(dir / "file").string() + " is not a directory" },
        { (dir / "missing").string(), "E_AGENT_CWD_INVALID: " + (dir / "missing").string() + " does not exist: No such file or directory" },
    };
    for (auto const& c : cases) {
        auto const answer = resolve(c.reference, grants);
        EXPECT_EQ(answer ? *answer : answer.error().script_text(), c.answer) << c.reference;
    }
    // A null grant lookup is allowed: the reference is then refused as no grant.
    EXPECT_EQ(resolve("ny://granted", nullptr).error().script_text(),
        "E_AGENT_CWD_INVALID: ny://granted is not an accessible directory: not a grant");
}

TEST(AgentDirectories, TheDefaultWorkspaceIsMadeOnceUnderHome)
{
    velmora::testing::TempDir home("brevon-home");
    auto const first = default_workspace(home.path());
    ASSERT_TRUE(first) << first.error().script_text();
    EXPECT_EQ(*first, fs::canonical(home / "Brevon" / "Agent").string());
    // The second call finds the folders in place and must give the same answer, not fail because
    // they exist.
    EXPECT_EQ(default_workspace(home.path()), first);
    EXPECT_EQ(default_workspace(std::nullopt).error().script_text(), "E_AGENT_CWD_INVALID: no home directory");
    EXPECT_EQ(default_workspace(fs::path("rel")).error().script_text(),
        "E_AGENT_CWD_INVALID: rel/Brevon/Agent is neither an ny:// directory grant nor an absolute path");
    // The relative home has to be refused before any folder is created, or the test's working
    // directory would now hold "rel".
    EXPECT_FALSE(fs::exists("rel"));

    velmora::testing::TempDir blocked("brevon-home");
    // A plain file where the folder should go makes creation fail.
    std::ofstream(blocked / "Brevon") << "a file";
    auto const refused = default_workspace(blocked.path());
    ASSERT_FALSE(refused);
    // Finding the text at position 0 makes this a prefix test, because the rest of the message is
    // the system's reason.
    EXPECT_EQ(refused.error().script_text().rfind("E_AGENT_CWD_INVALID: cannot create " + (blocked / "Brevon" / "Agent").string() + ": ", 0), 0u);
}

}
}
