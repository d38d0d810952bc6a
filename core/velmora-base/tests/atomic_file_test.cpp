#include <velmora/base/atomic_file.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace velmora::base;
namespace fs = std::filesystem;

using velmora::testing::TempDir;

TEST(AtomicFile, ReplacesContentWithOwnerOnlyModeAndLeavesNoTemporary)
{
    TempDir dir;
    auto target = dir.path() / "state.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    ASSERT_TRUE(write_file_atomically(target, "new"));
    EXPECT_EQ(*read_file(target), "new");
    EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    struct stat st {};
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AtomicFile, FailureLeavesTargetUntouched)
{
    TempDir dir;
    auto target = dir.path() / "state.json";
    ASSERT_TRUE(write_file_atomically(target, "old"));
    // A directory where the temporary file should go makes the write fail before the rename.
    fs::create_directory(dir.path() / "blocked.tmp");
    auto result = write_file_atomically(target, "new", { .temp_path = dir.path() / "blocked.tmp" });
    EXPECT_FALSE(result);
    EXPECT_EQ(*read_file(target), "old");
}

// A writer killed between any two steps leaves the old or the new content, never a torn file.
TEST(AtomicFile, WriterKilledAtAnyStepLeavesOldOrNewContent)
{
    std::string const old_content(64 * 1024, 'o');
    std::string const new_content(96 * 1024, 'n');
    for (auto step : { AtomicWriteStep::TempWritten, AtomicWriteStep::TempSynced, AtomicWriteStep::Renamed,
             AtomicWriteStep::DirectorySynced }) {
        TempDir dir;
        auto target = dir.path() / "settings.json";
        ASSERT_TRUE(write_file_atomically(target, old_content));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            write_file_atomically(target, new_content, { .after_step = [step](AtomicWriteStep at) {
                if (at == step)
                    _exit(0);
            } });
            _exit(1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_EQ(WEXITSTATUS(status), 0);
        auto content = read_file(target);
        ASSERT_TRUE(content);
        bool const before_rename = step == AtomicWriteStep::TempWritten || step == AtomicWriteStep::TempSynced;
        EXPECT_EQ(*content, before_rename ? old_content : new_content) << static_cast<int>(step);
    }
}

TEST(AtomicFile, CreatesPrivateDirectories)
{
    TempDir dir;
    auto nested = dir.path() / "a" / "b";
    ASSERT_TRUE(create_private_directories(nested));
    struct stat st {};
    ASSERT_EQ(stat((dir.path() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::ignore = write_file_atomically(dir.path() / "file", "x");
    EXPECT_FALSE(create_private_directories(dir.path() / "file" / "sub"));
}
