/*
 * Builds a small home folder with links and neighbours in the temp directory and checks which
 * paths the upload policy refuses, and with which reason. A fixture supplies the tree and the path
 * helpers, so the table of cases can name files relative to its root. Two further groups change
 * process-wide state: the HOME variable, which is put back at the end, and the installed upload
 * policy, which stays once it is set.
 */
#include <brevon/agent_tools/upload_policy.h>

#include <velmora/browser/page.h>
#include <velmora/log/plain.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace brevon::agent_tools {
namespace {

namespace fs = std::filesystem;

// A home folder with one file of every kind the policy tells apart, and a file outside it.
class UploadPolicy : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id in the name keeps test processes running at the same time apart; the
        // removal below clears what an earlier process with the same id may have left.
        m_root = fs::temp_directory_path() / ("agent-tools-policy-" + std::to_string(::getpid()));
        fs::remove_all(m_root);
        // Two of these are near misses: "home/library" differs from "home/Library" only in case
        // and is not app data, and "home2" starts with the text of "home" but lies outside it.
        for (auto const* folder : { "home/docs", "home/Library/Caches", "home/library", "home/AppData", "home/.config", "home2" })
            fs::create_directories(m_root / folder);
        // Each stream is a temporary, so its file is written and closed before the loop moves on.
        for (auto const* file : { "home/docs/a.pdf", "home/Library/Caches/c", "home/library/l", "home/AppData/d", "home/.config/k",
                 "home/docs/.env", "home2/x", "outside" })
            std::ofstream(m_root / file) << "x";
        // All three links sit in home/docs, an ordinary folder, so only what they lead to can
        // decide: a file outside home, a hidden one, and an allowed one.
        fs::create_symlink(m_root / "outside", m_root / "home/docs/out-link");
        fs::create_symlink(m_root / "home/.config/k", m_root / "home/docs/hidden-link");
        fs::create_symlink(m_root / "home/docs/a.pdf", m_root / "home/docs/good-link");
    }
    void TearDown() override { fs::remove_all(m_root); }

    std::string at(std::string_view relative) const { return (m_root / relative).string(); }
    fs::path home() const { return m_root / "home"; }

    fs::path m_root;
};

TEST_F(UploadPolicy, OnlyTheUsersOwnOrdinaryFilesMayBeUploaded)
{
    // An empty `refusal` means the upload is allowed; otherwise it is the exact reason expected.
    struct Case {
        std::string path;
        std::optional<std::string_view> refusal;
    };
    // The answer follows the file a path leads to, not its spelling. "home/docs/../docs/./a.pdf"
    // comes down to a.pdf and passes, its dots not counting as hidden names, while
    // "home/docs/hidden-link" leads to home/.config/k and is refused as hidden.
    for (auto const& c : {
             Case { "docs/a.pdf", "not an absolute path" },
             Case { "", "not an absolute path" },
             Case { at("home/docs/a.pdf"), std::nullopt },
             Case { at("home/docs/../docs/./a.pdf"), std::nullopt },
             Case { at("home/docs/good-link"), std::nullopt },
             Case { at("home/library/l"), std::nullopt },
             Case { at("home/docs/missing.pdf"), "no such file" },
             Case { at("home"), "not a file" },
             Case { at("home/docs"), "not a file" },
             Case { at("outside"), "outside the home folder" },
             Case { at("home2/x"), "outside the home folder" },
             Case { at("home/docs/out-link"), "outside the home folder" },
             Case { at("home/Library/Caches/c"), "in an app-data folder" },
             Case { at("home/AppData/d"), "in an app-data folder" },
             Case { at("home/.config/k"), "in a hidden folder or a hidden file" },
             Case { at("home/docs/.env"), "in a hidden folder or a hidden file" },
             Case { at("home/docs/hidden-link"), "in a hidden folder or a hidden file" },
         }) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(upload_refusal(c.path, home()), c.refusal);
    }
}

TEST_F(UploadPolicy, WithoutAKnownHomeFolderEveryFileIsRefused)
{
    EXPECT_EQ(upload_refusal(at("home/docs/a.pdf"), std::nullopt), "the home folder is unknown");
    // A home folder that is given but does not exist counts as unknown too.
    EXPECT_EQ(upload_refusal(at("home/docs/a.pdf"), m_root / "nowhere"), "the home folder is unknown");
    // The path's own faults are told first.
    EXPECT_EQ(upload_refusal(at("home/docs/missing"), std::nullopt), "no such file");
}

TEST_F(UploadPolicy, TheHomeFolderIsReadFromTheEnvironmentAtEachCheck)
{
    char const* previous = std::getenv("HOME");
    // Copied at once, because the setenv calls below may invalidate the pointer getenv returned.
    std::string const saved = previous ? previous : "";
    ::setenv("HOME", "", 1);
    EXPECT_EQ(home_dir(), std::nullopt);
    ::setenv("HOME", home().c_str(), 1);
    EXPECT_EQ(home_dir(), home());
    ::unsetenv("HOME");
    EXPECT_EQ(home_dir(), std::nullopt);
    // When HOME was not set before, the unsetenv above has already restored that state. The checks
    // are EXPECT, not ASSERT, so a failing one still reaches this line.
    if (previous)
        ::setenv("HOME", saved.c_str(), 1);
}

// Keeps the warnings logged under the agent bridge's target.
class RecordingLogger final : public velmora::log::plain::Logger {
public:
    bool enabled(velmora::log::plain::Level, std::string_view) const override { return true; }
    void log(velmora::log::plain::Record const& record) override
    {
        std::lock_guard guard(lock);
        if (record.level == velmora::log::plain::Level::Warn && record.target == "brevon_agent_bridge")
            warnings.emplace_back(record.message);
    }
    void flush() override { }
    std::vector<std::string> taken()
    {
        // Returns a copy and keeps the list, so a later call sees earlier warnings again.
        std::lock_guard guard(lock);
        return warnings;
    }

private:
    std::mutex lock;
    std::vector<std::string> warnings;
};

TEST(UploadPolicyInstallation, TheFirstPolicyInstalledStaysAndASecondIsReported)
{
    // Static, because the logger is handed over by reference and stays installed after the test
    // body ends.
    static RecordingLogger logger;
    ASSERT_TRUE(velmora::log::plain::set_logger(logger));
    velmora::log::plain::set_max_level(velmora::log::plain::LevelFilter::Warn);
    // Succeeds only while nothing in this process has installed a policy yet, so the order of
    // these calls matters.
    EXPECT_TRUE(restrict_uploads());
    EXPECT_TRUE(logger.taken().empty());
    EXPECT_FALSE(restrict_uploads());
    // Installing directly is turned down as well but logs nothing through this target, so the list
    // below holds exactly one warning, from the second restrict_uploads.
    EXPECT_FALSE(velmora::browser::page::set_input_file_policy([](fs::path const&) { return true; }));
    EXPECT_EQ(logger.taken(), std::vector<std::string> { "an upload policy was already installed; Brevon's was not" });
}

}
}
