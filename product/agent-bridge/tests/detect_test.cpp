/*
 * Runs a real Detector against small shell scripts in a temporary folder and checks what it finds,
 * what it reports and what it leaves in its JSON cache file. The fixture ties each test together:
 * put() writes a script, detector() makes a fresh instance, detect() or resolve() runs, and file()
 * reads the cache back. The fake probe is shared by the detectors of one test, so its counters
 * show whether a later one started a shell or a program again, or answered from the cache. The
 * plain tests at the end call the path, login shell and version helpers directly.
 */
#include <brevon/agent_bridge/detect.h>
#include <brevon/agent_bridge/probe.h>

#include <velmora/base/files/atomic_file.h>

#include <velmora/testing/odd_entries.h>
#include <velmora/testing/temp_dir.h>
#include <velmora/testing/usual_umask.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>

namespace brevon::agent_bridge::detect {
namespace {

// The machine as the tests arrange it: a folder of fake programs as the only search directory,
// a login shell that answers what the test says, and counted version probes.
class FakeProbe final : public Probe {
public:
    explicit FakeProbe(fs::path bin)
        : m_bin(std::move(bin))
    {
    }
    locate::BaseDirs base_dirs() override { return { { m_bin }, {}, {} }; }
    LoginEnv login_env() override
    {
        ++shells;
        return login;
    }
    // Runs the script for real through locate::probe_version, so the versions expected below come
    // from the scripts' own output. The count goes up before the run, so a probe that yields no
    // version is counted too.
    std::optional<std::string> version(Resolved const& resolved, Program const& program) override
    {
        ++versions;
        return locate::probe_version(resolved, { std::string(program.version_args) });
    }
    LoginEnv login;
    // Atomic, so the counts stay right even when the calls come from different threads.
    std::atomic<int> shells { 0 };
    std::atomic<int> versions { 0 };

private:
    fs::path m_bin;
};

// Gives an empty string when the file cannot be opened, so a missing cache shows up as a parse
// error in file().
std::string read_text(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A cache file of schema 2 whose login environment lists `count` folders.
std::string login_dirs(std::size_t count, std::string const& prefix)
{
    std::string dirs;
    // The comma goes before each entry but the first, so the list stays valid JSON: a count of 2
    // with prefix /x/ gives "/x/0","/x/1".
    for (std::size_t i = 0; i < count; ++i)
        dirs += (i ? ",\"" : "\"") + prefix + std::to_string(i) + "\"";
    return R"({"schema":2,"loginEnv":{"dirs":[)" + dirs + R"(],"extraEnv":[]},"programs":{}})";
}

class DetectorTest : public ::testing::Test {
protected:
    // Writes an executable shell script, into bin unless another folder is given, and replaces one
    // of the same name. The body needs no shebang of its own.
    fs::path put(std::string const& name, std::string const& body, fs::path const& dir = {})
    {
        auto const folder = dir.empty() ? bin : dir;
        fs::create_directories(folder);
        auto const path = folder / name;
        // The unnamed stream is closed at the end of this statement, so the script is complete on
        // disk before it is made executable and run.
        std::ofstream(path) << "#!/bin/sh\n" << body;
        ::chmod(path.c_str(), 0755);
        return path;
    }
    // Each call stands for a new process: nothing is held in memory from earlier detectors, and
    // only the cache file and the probe's counters carry over. Without a cache path the detector
    // has no file to read or write.
    std::unique_ptr<Detector> detector(bool with_cache = true)
    {
        auto made = std::make_unique<Detector>(probe, false);
        if (with_cache)
            made->set_cache_path(cache);
        return made;
    }
    // Ordered, so that a dump shows the keys in the order they stand in the file. Parsing throws
    // on a missing or malformed cache, which fails the test.
    nlohmann::ordered_json file() { return nlohmann::ordered_json::parse(read_text(cache)); }

    velmora::testing::TempDir dir { "brevon-detect" };
    // Members are initialized in the order declared: dir has to come before the paths built from
    // it, and bin before the probe that takes it.
    fs::path bin = dir / "bin";
    fs::path cache = dir / "state" / "agent-cli-cache.json";
    std::shared_ptr<FakeProbe> probe = std::make_shared<FakeProbe>(bin);
};

TEST_F(DetectorTest, ARefreshProbesTheShellAndVersionsAndWritesTheCacheFile)
{
    velmora::testing::UsualUmask const usual;
    auto const codex = put("codex", "echo '  '\necho\necho '  codex-cli 0.1.0  '\necho more\n");
    auto found = detector()->detect(std::nullopt, true);
    EXPECT_EQ(probe->shells, 1);
    // One version run for two rows: a program that is not found is not probed.
    EXPECT_EQ(probe->versions, 1);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].program, "codex");
    EXPECT_TRUE(found[0].found);
    EXPECT_EQ(found[0].version, "codex-cli 0.1.0");
    EXPECT_EQ(found[0].searched, std::vector<std::string> { bin.string() });
    EXPECT_FALSE(found[1].found);
    // Both sides pass through nlohmann::json, which sorts keys, so the comparison does not depend
    // on the order in which to_json_text writes them.
    EXPECT_EQ(nlohmann::json::parse(to_json_text(found))[0].dump(),
        nlohmann::json::parse(R"({"program":"codex","found":true,"path":")" + codex.string()
            + R"(","launcher":{"kind":"native"},"source":"path","version":"codex-cli 0.1.0","searched":[")" + bin.string() + R"("]})")
            .dump());
    auto const written = file();
    EXPECT_EQ(written["schema"], 2);
    EXPECT_EQ(written["loginEnv"].dump(), R"({"dirs":[],"extraEnv":[]})");
    EXPECT_EQ(written["programs"]["codex"]["version"], "codex-cli 0.1.0");
    EXPECT_EQ(read_text(cache).back(), '}');
    EXPECT_EQ(fs::status(cache).permissions(), fs::perms::owner_read | fs::perms::owner_write) << "the person's own";

    // A second process trusts the file while the program is unchanged and runs nothing.
    auto later = detector();
    // Names are answered in the order asked, a repeated one once, and the unknown one gets no row:
    // kimi, codex, kimi, other becomes kimi, codex.
    auto again = later->detect(std::vector<std::string> { "kimi", "codex", "kimi", "other" }, false);
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].program, "kimi");
    EXPECT_EQ(again[1].version, "codex-cli 0.1.0");
    // Still the single run of the refresh above, so the version came from the file.
    EXPECT_EQ(probe->versions, 1);
    // An empty list asks for nothing, unlike nullopt, which asks for the known programs.
    EXPECT_TRUE(later->detect(std::vector<std::string> {}, false).empty());
}

TEST_F(DetectorTest, ATouchedProgramLosesItsVersionAndAMissingOneItsEntry)
{
    auto const codex = put("codex", "echo v1\n");
    detector()->detect(std::nullopt, true);
    auto later = detector();
    // The first entry is the access time, the second the modification time: 1,000,000 seconds,
    // which the cache holds as 1,000,000,000 milliseconds.
    struct timespec times[2] = { { 0, UTIME_NOW }, { 1'000'000, 0 } };
    ASSERT_EQ(::utimensat(AT_FDCWD, codex.c_str(), times, 0), 0);
    auto touched = later->detect(std::vector<std::string> { "codex" }, false);
    ASSERT_TRUE(touched[0].found);
    // Without a refresh the changed program is not run again. Its entry stays with the new time,
    // but the old version is dropped because it may no longer hold.
    EXPECT_EQ(touched[0].version, std::nullopt);
    EXPECT_EQ(file()["programs"]["codex"]["mtimeMs"], 1'000'000'000u);
    fs::remove(codex);
    auto gone = later->detect(std::vector<std::string> { "codex" }, false);
    EXPECT_FALSE(gone[0].found);
    EXPECT_FALSE(file()["programs"].contains("codex"));
}

TEST_F(DetectorTest, CacheFilesOfAnotherSchemaOrShapeAreIgnored)
{
    put("codex", "echo v1\n");
    struct Case {
        std::string content;
    };
    // Each content names login folders that would show up in the searched list if the file were
    // accepted. The second is refused for its codex entry, which has no source; one bad entry
    // discards the whole file, login folders included. A repeated key and text after the closing
    // brace count as malformed too. The last content comes to about 2 MB.
    Case const cases[] = {
        { R"({"schema":1,"loginEnv":{"dirs":["/x"],"extraEnv":[]},"programs":{}})" },
        { R"({"schema":2,"loginEnv":{"dirs":["/x"],"extraEnv":[]},"programs":{"codex":{"exe":"/x","launcher":{"kind":"native","exe":"/x"},"pathPrepend":[]}}})" },
        { "not json" },
        { R"({"schema":2,"schema":2,"loginEnv":{"dirs":["/x"],"extraEnv":[]},"programs":{}})" },
        { R"({"schema":2,"loginEnv":{"dirs":["/x"],"extraEnv":[]},"programs":{}} trailing)" },
        // A member nested past the reader's limit.
        { R"({"schema":2,"loginEnv":{"dirs":["/x"],"extraEnv":[]},"programs":{},"extra":)" + std::string(128, '[')
            + std::string(128, ']') + "}" },
        // Thousands of login folders, each searched for every program on every detection.
        { login_dirs(1'025, "/x/") },
        // Past the file bound, refused before it is read.
        { login_dirs(60'000, "/nonexistent/login-folder/") },
    };
    for (auto const& c : cases) {
        fs::create_directories(cache.parent_path());
        std::ofstream(cache) << c.content;
        auto fresh = detector();
        auto rows = fresh->detect(std::vector<std::string> { "codex" }, false);
        // Keeps a failure message short, since some contents are very long.
        auto const shown = c.content.substr(0, 120);
        EXPECT_TRUE(rows[0].found) << shown;
        // The file's login directories were not taken: only the base directories are searched.
        EXPECT_EQ(rows[0].searched, std::vector<std::string> { bin.string() }) << shown;
        // The refused file has been replaced: for contents that are not valid JSON, file() would
        // throw here if the old text were still in place.
        EXPECT_EQ(file()["schema"], 2) << shown;
    }
}

// A FIFO, folder or link in the cache's place is set aside and the cache written anew: a FIFO
// hung the detection (and with it the quit, which waits for it), a folder kept it from being
// written at all.
TEST_F(DetectorTest, AnEntryOfTheWrongKindInTheCachesPlaceIsSetAsideAndWrittenAnew)
{
    put("codex", "echo v1\n");
    for (auto const odd : velmora::testing::ODD_ENTRIES) {
        SCOPED_TRACE(velmora::testing::odd_entry_name(odd));
        // Clears the copy set aside in the round before, so that the count below can be exactly
        // one.
        fs::remove_all(cache.parent_path());
        ASSERT_TRUE(velmora::testing::plant_odd_entry(cache, odd));
        auto fresh = detector();
        // Run under a time limit, since opening a FIFO can block for good. The result is empty if
        // the detection did not end in time.
        auto rows = velmora::testing::ends_within([&] { return fresh->detect(std::vector<std::string> { "codex" }, false); }, cache);
        ASSERT_TRUE(rows) << "the detection waited";
        EXPECT_TRUE((*rows)[0].found);
        // symlink_status does not follow links, so a link left in place would fail here even if it
        // led to a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cache)));
        EXPECT_EQ(file()["schema"], 2);
        std::size_t copies = 0;
        for (auto const& item : fs::directory_iterator(cache.parent_path()))
            copies += item.path().filename().string().starts_with("agent-cli-cache.json.corrupt-");
        EXPECT_EQ(copies, 1u);
    }
}

// A cache file brevon may not use (another owner's, as a run as root leaves it; mode 0000) is
// named with its owner and remedy and left as it is, where a detection wrote its own over it;
// what is found is kept in memory meanwhile.
TEST_F(DetectorTest, ACacheFileBrevonMayNotUseIsNamedAndLeftAsItIs)
{
    put("codex", "echo v1\n");
    for (auto const foreign : velmora::testing::foreign_files()) {
        // A file of its own each time: the person is told of a path once in the process.
        cache = dir / ("state-" + std::to_string(static_cast<int>(foreign))) / "agent-cli-cache.json";
        fs::create_directories(cache.parent_path());
        std::ofstream(cache) << "theirs";
        ASSERT_TRUE(velmora::testing::make_foreign(cache, foreign));
        std::vector<velmora::base::SetAsideReport> heard;
        velmora::base::listen_for_set_asides([&](velmora::base::SetAsideReport const& report) {
            // The refused file stays where it is, so the report gives the cache path itself as the
            // copy. Reports about other paths are ignored.
            if (report.copy == cache)
                heard.push_back(report);
        });
        auto rows = detector()->detect(std::vector<std::string> { "codex" }, true);
        // The listener holds a reference to heard, which ends with this round, so it has to be
        // removed before then.
        velmora::base::listen_for_set_asides(nullptr);
        EXPECT_TRUE(rows[0].found) << "found all the same";
        ASSERT_EQ(heard.size(), 1u) << "told once";
        EXPECT_NE(heard[0].refused.find("to give it back, run: "), std::string::npos) << heard[0].refused;
        ::chmod(cache.c_str(), 0600);
        // The mode was opened up just before so that a file of mode 0000 can be read here. That
        // does not change the owner, which is checked next.
        EXPECT_EQ(read_text(cache), "theirs") << "left as it is";
        struct stat info {};
        ASSERT_EQ(::stat(cache.c_str(), &info), 0);
        // The two sides must agree: the other owner is still there exactly when the file was given
        // to one, so it was neither replaced nor taken over.
        EXPECT_EQ(info.st_uid == velmora::testing::OTHER_OWNER, foreign == velmora::testing::ForeignFile::OtherOwner);
    }
}

TEST_F(DetectorTest, EntriesWithoutAModificationTimeAndUnknownNamesAreKeptAsTheRulesSay)
{
    auto const codex = put("codex", "echo v1\n");
    fs::create_directories(cache.parent_path());
    // The codex entry has a version but no modification time, and "other" is a name the detector
    // does not know.
    std::ofstream(cache) << R"({"schema":2,"loginEnv":null,"programs":{"codex":{"exe":")" + codex.string()
            + R"(","launcher":{"kind":"native","exe":")" + codex.string()
            + R"("},"source":"path","pathPrepend":[],"mtimeMs":null,"version":"old"},"other":{"exe":"/o","launcher":{"kind":"cmd","cmd":"/o"},"source":"app","pathPrepend":[]}}})";
    auto rows = detector()->detect(std::vector<std::string> { "codex" }, false);
    // With no time to compare, nothing shows that "old" belongs to the present file, so the
    // version is dropped; the detection then fills in the time.
    EXPECT_EQ(rows[0].version, std::nullopt);
    auto const written = file();
    EXPECT_TRUE(written["programs"]["codex"]["mtimeMs"].is_number());
    // An entry under an unknown name survives the rewrite.
    EXPECT_EQ(written["programs"]["other"]["source"], "app");
}

TEST_F(DetectorTest, WithoutACachePathNothingIsWrittenAndResolveNeverAsksTheShell)
{
    auto const shell_dir = dir / "shell-only";
    put("kimi", "echo kimi\n", shell_dir);
    probe->login.dirs = { shell_dir };
    probe->login.extra_env = { { "HTTPS_PROXY", "http://proxy" } };
    auto memory = detector(false);
    auto const missing = memory->resolve(*Program::parse("kimi"), std::nullopt);
    ASSERT_FALSE(missing);
    // Only bin was searched: resolve uses the login folders known so far, and no detection has
    // fetched them yet.
    EXPECT_EQ(missing.error().script_text(), "E_AGENT_CLI_NOT_FOUND: kimi was not found in 1 searched directories");
    EXPECT_EQ(probe->shells, 0);
    auto rows = memory->detect(std::vector<std::string> { "kimi" }, false);
    EXPECT_TRUE(rows[0].found);
    EXPECT_EQ(probe->shells, 1);
    // The detection left the login environment in memory, so the same call now succeeds. The login
    // folders come before the base ones in the child's path.
    auto start = memory->resolve(*Program::parse("kimi"), std::nullopt);
    ASSERT_TRUE(start) << start.error().script_text();
    EXPECT_EQ(start->path, shell_dir.string() + ":" + bin.string());
    EXPECT_EQ(start->env, probe->login.extra_env);
    // Blanks around a path given by hand are trimmed before it is used.
    auto explicit_path = memory->resolve(*Program::parse("kimi"), "  " + (shell_dir / "kimi").string() + " ");
    ASSERT_TRUE(explicit_path);
    EXPECT_EQ(explicit_path->exe, shell_dir / "kimi");
    EXPECT_FALSE(fs::exists(cache));
}

TEST_F(DetectorTest, AProgramThatCannotBeStartedIsReportedWithTheFileFound)
{
    // A Node.js script with no node on the search path: found as a file, not as a program.
    fs::create_directories(bin);
    // Written directly because put() would add a /bin/sh line, and this script must ask for node,
    // which bin does not hold.
    std::ofstream(bin / "kimi") << "#!/usr/bin/env node\nconsole.log('kimi');\n";
    ::chmod((bin / "kimi").c_str(), 0755);
    auto rows = detector()->detect(std::vector<std::string> { "kimi" }, false);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].found);
    EXPECT_EQ(rows[0].path, (bin / "kimi").string());
    EXPECT_EQ(rows[0].launcher, std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(to_json_text(rows))[0]["launcher"], nullptr);
}

TEST(DetectorParts, TheChildsPathLeavesOutDirectoriesWithAColon)
{
    // A colon separates the entries of PATH, so "/a:b" would be read as the two folders "/a" and
    // "b" and is left out. "/pre" is in both lists and is kept once, at its first place.
    auto const made = resolved("/bin/codex", locate::Native { "/bin/codex" }, { "/pre", "/a:b" }, { "/usr/bin", "/pre" }, std::nullopt);
    EXPECT_EQ(made.path, "/pre:/usr/bin");
    EXPECT_TRUE(made.env.empty());
}

TEST(LoginShell, OnlyKeptVariablesAfterTheLastMarkerCount)
{
    // The last marker counts even with a carriage return after it. "export HTTP_PROXY" is not a
    // kept name, and neither are OTHER or the lower-case nvm_dir. NO_PROXY=a=b is split at the
    // first equals sign, giving the value a=b.
    auto const pairs = locate::parse_login_output("PATH=/early\n__BREVON_AGENT_ENV__\nPATH=/x\n__BREVON_AGENT_ENV__\r\n"
                                                  "PATH=/usr/bin:/nope\nexport HTTP_PROXY=a\nNO_PROXY=a=b\nOTHER=1\nnvm_dir=x\r\n");
    EXPECT_EQ(pairs, (std::vector<std::pair<std::string, std::string>> { { "PATH", "/usr/bin:/nope" }, { "NO_PROXY", "a=b" } }));
    // Without a marker nothing is taken, however much the output looks like an environment.
    EXPECT_TRUE(locate::parse_login_output("PATH=/usr/bin\n").empty());

    ::setenv("HTTP_PROXY", "", 1);
    ::unsetenv("CODEX_HOME");
    auto const env = locate::login_env_from(
        { { "PATH", "/first" }, { "PATH", "/usr/bin::/no/such:/etc/passwd:/bin" }, { "HTTP_PROXY", "p" }, { "CODEX_HOME", "/c" } });
    ::unsetenv("HTTP_PROXY");
    // The empty entry, the folder that does not exist and the plain file are dropped; the rest
    // keep their order.
    EXPECT_EQ(env.dirs, (std::vector<fs::path> { "/usr/bin", "/bin" }));
    // HTTP_PROXY is already set in this process, so the shell's value is not passed on; CODEX_HOME
    // is unset here and is.
    EXPECT_EQ(env.extra_env, (std::vector<std::pair<std::string, std::string>> { { "CODEX_HOME", "/c" } }));
}

TEST(LoginShell, ABareOrMissingShellFallsBackToZsh)
{
    char const* before = std::getenv("SHELL");
    // Copied, because the setenv calls below may invalidate the pointer from getenv.
    std::string const kept = before ? before : "";
    for (auto const* value : { "bash", "/no/such/shell" }) {
        ::setenv("SHELL", value, 1);
        EXPECT_EQ(locate::login_shell(), "/bin/zsh") << value;
    }
    ::setenv("SHELL", "/bin/sh", 1);
    EXPECT_EQ(locate::login_shell(), "/bin/sh");
    // A real shell run prints its environment after the marker.
    auto const pairs = locate::login_shell_env();
    EXPECT_NE(std::ranges::find(pairs, std::string("PATH"), &std::pair<std::string, std::string>::first), pairs.end());
    // Puts SHELL back for later tests in this process, removing it if it was not set before.
    if (before)
        ::setenv("SHELL", kept.c_str(), 1);
    else
        ::unsetenv("SHELL");
}

TEST(VersionProbe, TheFirstNonBlankLineOfStandardOutputIsTheVersion)
{
    velmora::testing::TempDir dir("brevon-version");
    struct Case {
        std::string body;
        std::optional<std::string> version;
    };
    // Standard error is not read for a version, and a failing exit status does not discard one:
    // "codex 1.2" counts despite exit 4. Blank lines are skipped and the line taken is trimmed.
    Case const cases[] = {
        { "echo 'kimi 2.0' >&2\n", std::nullopt },
        { "echo 'codex 1.2'\nexit 4\n", "codex 1.2" },
        { "echo\necho\necho '  codex-cli 0.1.0  '\necho later\n", "codex-cli 0.1.0" },
        { "exit 0\n", std::nullopt },
    };
    int n = 0;
    for (auto const& c : cases) {
        auto const path = dir / ("p" + std::to_string(n++));
        std::ofstream(path) << "#!/bin/sh\n" << c.body;
        ::chmod(path.c_str(), 0755);
        EXPECT_EQ(locate::probe_version({ path, "/usr/bin:/bin", {}, locate::Native { path } }, { "--version" }), c.version) << c.body;
    }
}

}
}
