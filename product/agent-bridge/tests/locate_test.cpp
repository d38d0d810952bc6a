/*
 * Checks how an agent program is found and how it is to be launched: directly, through node, or as
 * a cmd shim. The tests lay out small files in a temporary folder, pass search directories and
 * fallback roots explicitly, and compare the resulting path, launcher and source. The search list
 * is tried first, then application folders and managed releases. The last tests cover the JSON
 * form of launchers and the stripping of Windows path prefixes.
 */
#include <brevon/agent_bridge/locate.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

namespace brevon::agent_bridge::locate {
namespace {

// A folder of fake agent programs: small files that the tests mark executable or not.
class Programs {
public:
    // The mode is set explicitly in both cases, so the outcome does not hang on the umask. Returns
    // the full path, ready to compare with what the search finds.
    fs::path put(fs::path const& relative, std::string_view content, bool executable = true)
    {
        m_dir.write(relative, content);
        auto const path = m_dir / relative;
        ::chmod(path.c_str(), executable ? 0755 : 0644);
        return path;
    }
    fs::path operator/(fs::path const& relative) const { return m_dir / relative; }

private:
    velmora::testing::TempDir m_dir { "brevon-agents" };
};

// Parse gives null for an unknown name, so these two rely on the table holding both names, which
// the first test checks.
Program const& codex() { return *Program::parse("codex"); }
Program const& kimi() { return *Program::parse("kimi"); }

TEST(AgentPrograms, TheTableHoldsCodexAndKimiByExactName)
{
    ASSERT_EQ(Program::all().size(), 2u);
    EXPECT_EQ(Program::all()[0].name, "codex");
    EXPECT_EQ(Program::all()[1].name, "kimi");
    EXPECT_EQ(Program::parse("Codex"), nullptr);
    EXPECT_EQ(Program::parse("kimi")->version_args, "--version");
    EXPECT_TRUE(kimi().app_bundles.empty());
}

TEST(AgentPrograms, TheFirstExecutableFileOfTheNameOnTheSearchListIsFound)
{
    Programs programs;
    programs.put("one/codex", "#!/bin/sh\n", false);
    // Writing a file below it makes "two/codex" a folder. Folders usually carry execute bits as
    // well, so the search has to check for a regular file and not just for permission.
    programs.put("two/codex/readme", "a folder, not a program");
    auto const three = programs.put("three/codex", "#!/bin/sh\necho codex\n");
    programs.put("four/codex", "#!/bin/sh\n");
    std::vector<fs::path> const dirs { programs / "one", programs / "two", programs / "three", programs / "four" };

    EXPECT_EQ(find_in(dirs, "codex"), three);
    auto located = locate_any(codex(), dirs, {});
    ASSERT_TRUE(located) << located.error().message();
    // A native program's own folder, "three", is the one directory listed with it, and the later
    // match in "four" plays no part.
    EXPECT_EQ(*located, (Located { three, { programs / "three" }, Native { three }, Source::Path }));
}

TEST(AgentPrograms, FirstLinesDecideBetweenNativeAndNodeLaunches)
{
    struct Case {
        std::string first_line;
        bool node;
    };
    // The interpreter's name must be exactly node, so nodejs does not count. Options after env -S
    // are allowed. In the last case the name comes after 300 blanks and the file is treated as
    // native.
    Case const cases[] = {
        { "#!/usr/bin/env node\n", true },
        { "#!/usr/bin/env -S node --flag\n", true },
        { "#!/opt/node/bin/node\n", true },
        { "#!/bin/sh\n", false },
        { "#!/usr/bin/env nodejs\n", false },
        { "console.log('no first line')\n", false },
        { "#!" + std::string(300, ' ') + "node\n", false },
    };
    for (auto const& c : cases) {
        Programs programs;
        auto const exe = programs.put("bin/codex", c.first_line + "echo\n");
        auto const node = programs.put("runtime/node", "#!/bin/sh\n");
        std::vector<fs::path> const dirs { programs / "bin", programs / "runtime" };
        auto located = locate_path(exe, dirs);
        ASSERT_TRUE(located) << c.first_line;
        if (c.node) {
            // The node launched is the one found on the search list, even for the script whose
            // first line names /opt/node/bin/node. Its folder is listed after that of the script.
            EXPECT_EQ(*located, (Located { exe, { programs / "bin", programs / "runtime" }, Node { node, exe }, Source::Path }))
                << c.first_line;
        } else {
            EXPECT_EQ(located->launcher, Launcher(Native { exe })) << c.first_line;
        }
    }
}

TEST(AgentPrograms, ANodeScriptWithoutAnInterpreterIsReportedWhenNoFallbackHelps)
{
    Programs programs;
    auto const exe = programs.put("bin/codex", "#!/usr/bin/env node\n");
    std::vector<fs::path> const dirs { programs / "bin" };
    // No application folders are given and the home folder was never created, so neither fallback
    // can supply another program. The error from the search list must then survive, and not turn
    // into a plain "not found".
    auto located = locate_any(codex(), dirs, { {}, std::nullopt, programs / "home" });
    ASSERT_FALSE(located);
    EXPECT_EQ(located.error().code(), "E_AGENT_NODE_NOT_FOUND");
    EXPECT_EQ(located.error().message(), exe.string() + " is a Node.js script but node was not found");
}

TEST(AgentPrograms, ProgramsThatAreNotFoundOrNotAbsoluteAreNamedInTheError)
{
    Programs programs;
    programs.put("rel/kimi", "#!/bin/sh\n");
    // None of these folders exists, yet the message counts all three: it tells how many were
    // searched, not how many were there.
    std::vector<fs::path> const three { programs / "a", programs / "b", programs / "c" };
    auto missing = locate_any(kimi(), three, { {}, std::nullopt, programs / "home" });
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "E_AGENT_CLI_NOT_FOUND");
    EXPECT_EQ(missing.error().message(), "kimi was not found in 3 searched directories");

    // A path given directly must be absolute. It is not looked up in the search directories
    // either.
    auto relative = locate_path("rel/kimi", three);
    ASSERT_FALSE(relative);
    EXPECT_EQ(relative.error().message(), "rel/kimi is not an executable file");
}

TEST(AgentPrograms, ShimsStartTheScriptTheyNameOrThemselves)
{
    Programs programs;
    auto const node = programs.put("bin/node", "#!/bin/sh\n");
    // The script is not executable, and need not be, since node is the program that gets started
    // and the script is its argument.
    auto const script = programs.put("bin/node_modules/pkg/bin/cli.js", "", false);
    // In a batch file %~dp0 stands for the shim's own folder. Two quoted paths appear here, and
    // the launcher has to take the script, not the config.json named before it. The upper-case
    // .CMD ending must be recognised as well.
    auto const shim = programs.put("bin/codex.CMD",
        "@echo off\r\n\"%~dp0\\config.json\" \"%~dp0\\node_modules\\pkg\\bin\\cli.js\" %*\r\n");
    // The script this shim names does not exist, so the shim itself becomes what is launched.
    auto const lonely = programs.put("other/codex.cmd", "\"%~dp0\\node_modules\\gone\\cli.js\"\r\n");
    std::vector<fs::path> const dirs { programs / "bin" };

    auto located = locate_path(shim, dirs);
    ASSERT_TRUE(located) << located.error().message();
    EXPECT_EQ(located->launcher, Launcher(Node { node, script }));
    auto plain = locate_path(lonely, dirs);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->launcher, Launcher(Cmd { lonely }));
}

TEST(AgentPrograms, ApplicationFoldersAndManagedReleasesAreTheFallbacks)
{
    Programs programs;
    // Without a plain "codex", a build named for a platform is taken. The aarch64 one wins by name
    // order on whatever machine the test runs. "codex-a-host" would sort before it, so it shows
    // that names without a platform are passed over rather than merely sorted behind.
    programs.put("Applications/Codex.app/Contents/Resources/codex-x86_64-apple-darwin", "#!/bin/sh\n");
    auto const first = programs.put("Applications/Codex.app/Contents/Resources/codex-aarch64-apple-darwin", "#!/bin/sh\n");
    programs.put("Applications/Codex.app/Contents/Resources/codex-a-host", "#!/bin/sh\n");
    programs.put("Applications/Codex.app/Contents/Resources/codex-helper", "#!/bin/sh\n");
    Roots roots { { programs / "Applications" }, std::nullopt, programs / "home" };
    auto located = locate_any(codex(), {}, roots);
    ASSERT_TRUE(located) << located.error().message();
    EXPECT_EQ(located->exe, first);
    EXPECT_EQ(located->source, Source::App);

    // The exact name beats the platform builds as soon as it exists, and the repeated search sees
    // it at once.
    auto const exact = programs.put("Applications/Codex.app/Contents/Resources/codex", "#!/bin/sh\n");
    EXPECT_EQ(locate_any(codex(), {}, roots)->exe, exact);

    Programs home;
    auto const releases = fs::path(".codex/packages/app-server-daemon/releases");
    home.put(releases / "1.2.0/bin/codex", "#!/bin/sh\n");
#if defined(__aarch64__)
    auto const arch = std::string("aarch64");
    auto const other = std::string("x86_64");
#else
    auto const arch = std::string("x86_64");
    auto const other = std::string("aarch64");
#endif
    // Versions compare by number: 1.10.0 is newer than 1.2.0 because 10 is more than 2, though as
    // text it would sort first. A suffix such as "beta" does not rule a release out.
    home.put(releases / ("1.10.0-beta-" + arch) / "bin/codex", "#!/bin/sh\n");
    // Each of the remaining releases would mislead a simpler search: 2.0.0 is for the other
    // processor, "1.x" and "latest" are not versions, and 3.0.0 is the highest but its file is not
    // executable.
    home.put(releases / ("2.0.0-" + other) / "bin/codex", "#!/bin/sh\n");
    home.put(releases / "1.x/bin/codex", "#!/bin/sh\n");
    home.put(releases / "latest/bin/codex", "#!/bin/sh\n");
    home.put(releases / "3.0.0/bin/codex", "#!/bin/sh\n", false);
    auto managed = locate_any(codex(), {}, { {}, std::nullopt, home / "" });
    ASSERT_TRUE(managed) << managed.error().message();
    EXPECT_EQ(managed->exe, home / releases / ("1.10.0-beta-" + arch) / "bin/codex");
    EXPECT_EQ(managed->source, Source::Managed);
}

TEST(AgentPrograms, LaunchersReadBackTheirJsonFormsAndRefuseOthers)
{
    // Writing and reading back must give an equal launcher for each of the three kinds.
    for (Launcher const& launcher : { Launcher(Native { "/a" }), Launcher(Node { "/n", "/s" }), Launcher(Cmd { "/c" }) })
        EXPECT_EQ(launcher_from_json(launcher_to_json(launcher)), launcher);
    EXPECT_EQ(launcher_to_json(Node { "/n", "/s" }).dump(), R"({"kind":"node","node":"/n","script":"/s"})");
    // Unknown fields such as "extra" are ignored and the order of keys does not matter.
    EXPECT_EQ(launcher_from_json(velmora::json::Value::parse(R"({"exe":"/a","extra":1,"kind":"native"})")), Launcher(Native { "/a" }));

    struct Case {
        std::string_view json;
        std::string error;
    };
    // Kinds are matched by exact case. The kind is checked first, so a bad one is reported as such
    // although "exe" is there, and a known kind with a field left out names that field.
    Case const cases[] = {
        { R"({"kind":"Native","exe":"/a"})", "unknown variant `Native`, expected one of `native`, `node`, `cmd`" },
        { R"({"kind":"NODE","exe":"/a"})", "unknown variant `NODE`, expected one of `native`, `node`, `cmd`" },
        { R"({"kind":3,"exe":"/a"})", "invalid type: number, expected variant identifier" },
        { R"({"kind":null,"exe":"/a"})", "invalid type: null, expected variant identifier" },
        { R"({"kind":"node","node":"/n"})", "missing field `script`" },
    };
    for (auto const& c : cases) {
        auto read = launcher_from_json(velmora::json::Value::parse(c.json));
        ASSERT_FALSE(read) << c.json;
        EXPECT_EQ(read.error(), c.error);
    }
    // Source names are lower case in text form, so "Path" gives no value even though the
    // enumerator is spelled that way.
    EXPECT_EQ(source_from_name("managed"), Source::Managed);
    EXPECT_EQ(source_from_name("Path"), std::nullopt);
}

TEST(AgentPrograms, VerbatimPrefixesAreStripped)
{
    // The UNC form needs its own rule: after the prefix and "UNC" are dropped, the two leading
    // backslashes of a network path must be put back. Cutting off the four-character prefix is
    // enough for a drive path.
    EXPECT_EQ(strip_verbatim("\\\\?\\UNC\\server\\share\\dir"), "\\\\server\\share\\dir");
    EXPECT_EQ(strip_verbatim("\\\\?\\C:\\work"), "C:\\work");
    EXPECT_EQ(strip_verbatim("/Users/me/work"), "/Users/me/work");
}

}
}
