#include <velmora/base/files/atomic_file.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <vector>
#include <pwd.h>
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

// A file made a piece at a time, some of it copied from another file, replaces the target only
// once committed; a writer let go before that takes its temporary file with it.
TEST(AtomicFile, AFileMadeInPiecesReplacesTheTargetOnlyWhenCommitted)
{
    TempDir dir;
    auto const target = dir.path() / "state.json";
    auto const source = dir.path() / "source";
    std::string const copied(300 * 1024, 'c');
    ASSERT_TRUE(write_file_atomically(source, copied + "not copied"));
    ASSERT_TRUE(write_file_atomically(target, "old"));
    int const from = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(from, 0);
    for (bool const commit : { false, true }) {
        SCOPED_TRACE(commit ? "committed" : "let go");
        {
            auto writer = AtomicFileWriter::open(target);
            ASSERT_TRUE(writer);
            ASSERT_TRUE(writer->append("head "));
            ASSERT_TRUE(writer->append_from(from, copied.size()));
            ASSERT_TRUE(writer->append(" tail"));
            EXPECT_EQ(writer->size(), copied.size() + 10);
            EXPECT_EQ(*read_file(target), "old");
            if (commit) {
                ASSERT_TRUE(writer->commit());
            }
        }
        EXPECT_EQ(*read_file(target), commit ? "head " + copied + " tail" : "old");
        EXPECT_FALSE(fs::exists(target.string() + ".tmp"));
    }
    ::close(from);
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

// The copies of a damaged file set aside beside it, oldest first.
std::vector<std::string> copies_of(fs::path const& file)
{
    std::vector<std::string> names;
    for (auto const& item : fs::directory_iterator(file.parent_path())) {
        auto name = item.path().filename().string();
        if (name.starts_with(file.filename().string() + ".corrupt-"))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(AtomicFile, ADamagedFileSetAsideNeverReplacesAnEarlierCopyAndTheNewestFewStay)
{
    TempDir dir;
    auto const file = dir.path() / "store.db";
    ASSERT_TRUE(write_file_atomically(file, "first damage"));
    ASSERT_TRUE(write_file_atomically(fs::path(file.string() + "-wal"), "its log"));
    ASSERT_TRUE(write_file_atomically(fs::path(file.string() + "-shm"), "its index"));
    auto first = move_aside(file);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(*read_file(*first), "first damage");
    EXPECT_EQ(*read_file(first->string() + "-wal"), "its log") << "the log goes with its database";
    EXPECT_FALSE(fs::exists(file.string() + "-shm")) << "a fresh database must not take up the old index";

    ASSERT_TRUE(write_file_atomically(file, "second damage"));
    auto second = move_aside(file);
    ASSERT_TRUE(second);
    EXPECT_NE(*second, *first);
    EXPECT_EQ(*read_file(*first), "first damage");
    EXPECT_EQ(*read_file(*second), "second damage");

    // A copy kept of a file that stays in place.
    ASSERT_TRUE(write_file_atomically(file, "read anyway"));
    auto copied = copy_aside(file, "read anyway");
    ASSERT_TRUE(copied);
    EXPECT_EQ(*read_file(file), "read anyway");
    EXPECT_EQ(*read_file(*copied), "read anyway");
    struct stat st {};
    ASSERT_EQ(stat(copied->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(copies_of(file).size(), 3u + 1u) << "three copies and the first one's log";

    for (int i = 0; i < 8; ++i)
        ASSERT_TRUE(copy_aside(file, "damage " + std::to_string(i)));
    std::vector<std::string> kept;
    for (auto const& name : copies_of(file))
        kept.push_back(read_file(file.parent_path() / name).value_or("?"));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string> { "damage 3", "damage 4", "damage 5", "damage 6", "damage 7" }))
        << "the newest are kept; the oldest go, with their logs";
}

TEST(AtomicFile, ABoundedReadRefusesAFileLargerThanItsBound)
{
    TempDir dir;
    auto const file = dir.path() / "big";
    ASSERT_TRUE(write_file_atomically(file, std::string(1000, 'x')));
    EXPECT_EQ(read_file(file, 1000).value_or(""), std::string(1000, 'x'));
    auto refused = read_file(file, 999);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::file_too_large);
}

// The desktop hears of every copy a store sets aside, once: those set aside before it listens
// (a store damaged at start) as it starts to, the later ones as they come.
TEST(AtomicFile, EveryCopySetAsideReachesTheListenerOnceEvenWhenItCameBeforeTheListener)
{
    TempDir dir;
    auto const index = dir.path() / "index.db";
    auto const list = dir.path() / "list.db";
    SetAsideNotice index_notice(DamagedStore::AppIndex);
    SetAsideNotice list_notice(DamagedStore::Downloads);
    ASSERT_TRUE(write_file_atomically(index, "not a database"));
    auto early = set_aside_damaged(index, "file is not a database", "starting a fresh index", index_notice, SetAsideThen::Rebuilt);
    ASSERT_TRUE(early) << early.error();

    std::vector<SetAsideReport> heard;
    listen_for_set_asides([&](SetAsideReport const& report) { heard.push_back(report); });
    ASSERT_EQ(heard.size(), 1u) << "the copy set aside before anyone listened";
    EXPECT_EQ(heard[0].store, DamagedStore::AppIndex);
    EXPECT_EQ(heard[0].copy, early->copy);
    EXPECT_EQ(heard[0].then, SetAsideThen::Rebuilt);

    ASSERT_TRUE(write_file_atomically(list, "one record unreadable"));
    auto part = keep_damaged_copy(list, "the record", "wrong type", "the rest of the list goes on", list_notice);
    ASSERT_TRUE(part) << part.error();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[1].store, DamagedStore::Downloads);
    EXPECT_EQ(heard[1].copy, part->copy);
    EXPECT_EQ(heard[1].then, SetAsideThen::RestKept) << "the list itself stays and reads on";

    listen_for_set_asides(nullptr);
    listen_for_set_asides([&](SetAsideReport const& report) { heard.push_back(report); });
    EXPECT_EQ(heard.size(), 2u) << "a copy already told of is not told again";
    listen_for_set_asides(nullptr);
}

namespace {

enum class Odd { Fifo, Folder, Link, DanglingLink, LinkToFifo, LinkToOthers, File };

// A user id that is not ours, for a file another owner left.
constexpr uid_t OTHER_OWNER = 54321;

// Puts an entry of `kind` at `path`; a link leads to `target`, a file of our own, or to one
// that is not there, a FIFO beside it, or a file of another owner.
void make_odd(fs::path const& path, Odd kind, fs::path const& target)
{
    switch (kind) {
    case Odd::DanglingLink:
        fs::create_symlink(path.parent_path() / "nowhere", path);
        break;
    case Odd::LinkToFifo: {
        auto const fifo = path.parent_path() / "a-fifo";
        if (!fs::exists(fs::symlink_status(fifo))) {
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        }
        fs::create_symlink(fifo, path);
        break;
    }
    case Odd::LinkToOthers: {
        // A run that may not give a file away links to one of the system's, which is root's.
        if (::geteuid() != 0) {
            fs::create_symlink("/etc/passwd", path);
            break;
        }
        auto const others = path.parent_path() / "others";
        ASSERT_TRUE(write_file_atomically(others, "theirs"));
        ASSERT_EQ(::chown(others.c_str(), OTHER_OWNER, OTHER_OWNER), 0) << "the test makes another owner's file";
        fs::create_symlink(others, path);
        break;
    }
    case Odd::Fifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
        break;
    case Odd::Folder:
        fs::create_directory(path);
        ASSERT_TRUE(write_file_atomically(path / "inside", "kept"));
        break;
    case Odd::Link:
        fs::create_symlink(target, path);
        break;
    case Odd::File:
        ASSERT_TRUE(write_file_atomically(path, "a file"));
        break;
    }
}

}

// A FIFO, a folder or a link that leads nowhere, to another kind or to another owner's file,
// where a store keeps a file, or a file where it keeps a folder, is damage: found without
// opening it (a FIFO's open would wait for a writer that never comes) and set aside whole,
// never over an earlier copy, and the person hears of it.
TEST(AtomicFile, AnEntryOfTheWrongKindIsSetAsideWholeWithoutOpeningIt)
{
    struct Case {
        Odd odd;
        EntryKind expected;
        std::string why;
    };
    Case const cases[] = {
        { Odd::Fifo, EntryKind::File, "a FIFO where a file belongs" },
        { Odd::Folder, EntryKind::File, "a folder where a file belongs" },
        { Odd::DanglingLink, EntryKind::File, "a symbolic link that leads nowhere where a file belongs" },
        { Odd::LinkToFifo, EntryKind::File, "a symbolic link to a FIFO where a file belongs" },
        { Odd::LinkToOthers, EntryKind::File, "a symbolic link to another owner's file where a file belongs" },
        { Odd::File, EntryKind::Folder, "a file where a folder belongs" },
        { Odd::Fifo, EntryKind::Folder, "a FIFO where a folder belongs" },
        { Odd::Link, EntryKind::Folder, "a symbolic link to a file where a folder belongs" },
    };
    std::vector<SetAsideReport> heard;
    listen_for_set_asides([&](SetAsideReport const& report) { heard.push_back(report); });
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        TempDir dir;
        auto const store = dir.path() / "store";
        auto const target = dir.path() / "elsewhere";
        ASSERT_TRUE(write_file_atomically(target, "not ours"));
        SetAsideNotice notice(DamagedStore::Cache);
        std::vector<fs::path> copies;
        for (int round = 0; round < 2; ++round) {
            make_odd(store, c.odd, target);
            EXPECT_EQ(wrong_kind(store, c.expected), c.why);
            auto aside = set_aside_wrong_kind(store, c.expected, "making it again", notice);
            ASSERT_TRUE(aside) << aside.error();
            ASSERT_TRUE(*aside);
            EXPECT_EQ((*aside)->line, store.string() + ": " + c.why + "; set aside as " + (*aside)->copy.string() + "; making it again");
            EXPECT_FALSE(fs::exists(fs::symlink_status(store)));
            copies.push_back((*aside)->copy);
            ASSERT_FALSE(heard.empty());
            EXPECT_EQ(heard.back().copy, (*aside)->copy);
        }
        EXPECT_NE(copies[0], copies[1]) << "the second never replaces the first";
        for (auto const& copy : copies) {
            auto const status = fs::symlink_status(copy);
            EXPECT_TRUE(fs::exists(status));
            if (c.odd == Odd::Folder) {
                EXPECT_EQ(*read_file(copy / "inside"), "kept");
            }
        }
        EXPECT_EQ(*read_file(target), "not ours") << "a link is moved, never what it leads to";

        // The kind expected, or nothing there, is left alone.
        if (c.expected == EntryKind::File)
            ASSERT_TRUE(write_file_atomically(store, "{}"));
        else
            fs::create_directory(store);
        EXPECT_FALSE(wrong_kind(store, c.expected));
        auto left = set_aside_wrong_kind(store, c.expected, "making it again", notice);
        ASSERT_TRUE(left);
        EXPECT_FALSE(*left);
        EXPECT_FALSE(wrong_kind(dir.path() / "absent", c.expected));
    }
    listen_for_set_asides(nullptr);
}

// A symbolic link to a whole file of the person's own (one kept in a synced folder) is the
// person's choice: no damage, read through, and written through so that the linked copy stays
// the one that changes.
TEST(AtomicFile, ALinkToAFileOfOurOwnIsFollowedForReadsAndWrites)
{
    TempDir dir;
    auto const synced = dir.path() / "synced";
    fs::create_directory(synced);
    auto const copy = synced / "bookmarks.json";
    ASSERT_TRUE(write_file_atomically(copy, "the good copy"));
    auto const store = dir.path() / "bookmarks.json";
    fs::create_symlink(copy, store);
    auto const folder = dir.path() / "state";
    fs::create_symlink(synced, folder);

    EXPECT_FALSE(wrong_kind(store, EntryKind::File));
    EXPECT_FALSE(wrong_kind(folder, EntryKind::Folder));
    EXPECT_FALSE(not_ours(store, EntryKind::File));
    std::vector<SetAsideReport> heard;
    listen_for_set_asides([&](SetAsideReport const& report) {
        if (report.copy.parent_path() == dir.path())
            heard.push_back(report);
    });
    SetAsideNotice notice(DamagedStore::Bookmarks);
    auto aside = set_aside_wrong_kind(store, EntryKind::File, "starting fresh", notice);
    ASSERT_TRUE(aside);
    EXPECT_FALSE(*aside);
    EXPECT_TRUE(heard.empty());
    listen_for_set_asides(nullptr);

    EXPECT_EQ(*read_file(store), "the good copy");
    ASSERT_TRUE(write_file_atomically(store, "changed"));
    EXPECT_TRUE(fs::is_symlink(store)) << "the link stays";
    EXPECT_EQ(*read_file(copy), "changed") << "the linked copy is the one written";
    EXPECT_FALSE(fs::exists(synced / "bookmarks.json.tmp"));
    EXPECT_FALSE(fs::exists(dir.path() / "bookmarks.json.tmp"));
}

// A store file brevon may not use (another owner's, or one without its owner's read and write)
// is named with its owner, its mode and the command that gives it back, and told once; it is no
// damage. Judged by owner and mode, so that a run as root (these tests) sees it as a person's
// run would.
TEST(AtomicFile, AFileBrevonMayNotUseIsNamedWithItsOwnerModeAndRemedy)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs a run as root";
    TempDir dir;
    auto const user = std::string(::getpwuid(::geteuid())->pw_name);
    auto const theirs = dir.path() / "history.sqlite";
    ASSERT_TRUE(write_file_atomically(theirs, "theirs"));
    ASSERT_EQ(::chown(theirs.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
    auto const closed = dir.path() / "it's closed.json";
    ASSERT_TRUE(write_file_atomically(closed, "{}"));
    ASSERT_EQ(::chmod(closed.c_str(), 0), 0);
    auto const folder = dir.path() / "app_state";
    fs::create_directory(folder);
    ASSERT_EQ(::chown(folder.c_str(), OTHER_OWNER, OTHER_OWNER), 0);

    EXPECT_EQ(not_ours(theirs, EntryKind::File),
        theirs.string() + " belongs to 54321 with mode 0600, and brevon, running as " + user
            + ", may not use it; to give it back, run: sudo chown " + user + " '" + theirs.string() + "'");
    EXPECT_EQ(not_ours(closed, EntryKind::File),
        closed.string() + " belongs to " + user + " with mode 0000, and brevon, running as " + user
            + ", may not use it; to give it back, run: chmod u+rw '" + dir.path().string() + "/it'\\''s closed.json'");
    auto const on_folder = not_ours(folder, EntryKind::Folder);
    ASSERT_TRUE(on_folder);
    EXPECT_NE(on_folder->find("sudo chown -R " + user + " '" + folder.string() + "'"), std::string::npos) << *on_folder;
    EXPECT_FALSE(wrong_kind(theirs, EntryKind::File)) << "of the right kind: no damage";
    EXPECT_FALSE(not_ours(dir.path() / "absent", EntryKind::File));
    // Another's entry in a folder of theirs is theirs to keep: a chown to this user would hand
    // it over (a run as root on a person's folders took them so).
    auto const inside = folder / "history.sqlite";
    ASSERT_TRUE(write_file_atomically(inside, "theirs"));
    ASSERT_EQ(::chown(inside.c_str(), OTHER_OWNER, OTHER_OWNER), 0);
    EXPECT_EQ(not_ours(inside, EntryKind::File),
        inside.string() + " belongs to 54321 with mode 0600, and brevon, running as " + user
            + ", may not use it; the folder it is in is 54321's: run brevon as 54321");

    std::vector<SetAsideReport> heard;
    listen_for_set_asides([&](SetAsideReport const& report) {
        if (report.copy == theirs)
            heard.push_back(report);
    });
    for (int round = 0; round < 2; ++round)
        EXPECT_TRUE(refuse_if_not_ours(DamagedStore::History, theirs, EntryKind::File));
    listen_for_set_asides(nullptr);
    ASSERT_EQ(heard.size(), 1u) << "told once";
    EXPECT_EQ(heard[0].store, DamagedStore::History);
    EXPECT_EQ(heard[0].copy, theirs);
    EXPECT_EQ(heard[0].refused, *not_ours(theirs, EntryKind::File));
    EXPECT_EQ(*read_file(theirs), "theirs") << "left as it is";
}

// A read never waits on what it meets: a FIFO with no writer, a folder or a device is refused at
// once and nothing is read from it.
TEST(AtomicFile, AReadRefusesAnythingButARegularFileAtOnce)
{
    TempDir dir;
    auto const fifo = dir.path() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (auto const& path : { fifo, dir.path(), fs::path("/dev/zero") }) {
        SCOPED_TRACE(path.string());
        auto reading = std::async(std::launch::async, [path] { return read_file(path, 1 << 20); });
        if (reading.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Lets the stuck open go before the test fails.
            int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close(writer);
            FAIL() << "the read waited";
        }
        auto read = reading.get();
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), std::errc::invalid_argument);
    }
}
