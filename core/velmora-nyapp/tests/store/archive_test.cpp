/*
 * Runs package extraction, tree removal and SHA-256 checking against real files in a temporary
 * directory made for each test. A test builds archive bytes with the fixture, stores them through
 * write(), calls the function and checks both the error text and what is on disk. The `outside`
 * directory next to the destinations shows whether anything escaped. Measurements that depend on
 * the state of the whole process, such as peak memory and the descriptor limit, run in a child.
 */
#include <velmora/nyapp/store/archive.h>
#include <velmora/base/text/strings.h>

#include "store/archive_fixture.h"
#include "store/mode_override.h"

#include <velmora/testing/bounded_child.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;
using nyapp::test::TarEntry;
using nyapp::test::make_tar_zst;
using nyapp::test::run_without_mode_override;

namespace {

// The highest descriptor number this process holds open.
rlim_t highest_open_descriptor()
{
    // Starts at 2, so the three standard streams count as held even if they are closed.
    rlim_t highest = 2;
    // The listing includes the descriptor that the iteration itself has open, so the result can
    // lie above what stays open afterwards. That errs on the generous side for a limit derived
    // from it.
    for (auto const& entry : fs::directory_iterator("/proc/self/fd")) {
        auto const name = entry.path().filename().string();
        highest = std::max<rlim_t>(highest, std::strtoull(name.c_str(), nullptr, 10));
    }
    return highest;
}

class ArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep test processes that run side by side out of each
        // other's directories.
        m_dir = fs::temp_directory_path() / ("velmora-archive-" + std::to_string(::getpid()) + "-"
            + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A crashed run with the same process id may have left this directory behind.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir / "outside");
    }
    void TearDown() override
    {
        // The iterator yields a directory before it descends into it, so the owner's bits are
        // added in time for the next increment to open it. Symlinks are left out because
        // is_directory and permissions both follow them, which would change the mode of the link's
        // target.
        std::error_code ignored;
        // Read-only directories from a test must not block the clean-up.
        for (auto it = fs::recursive_directory_iterator(m_dir, ignored); it != fs::recursive_directory_iterator();
             it.increment(ignored))
            if (it->is_directory(ignored) && !it->is_symlink(ignored))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(m_dir, ignored);
    }
    // Replaces a file of that name, and `name` may contain slashes if the parent directory exists.
    // The stream is a temporary, closed at the end of its statement, so the bytes have reached the
    // file before the path is returned.
    fs::path write(std::string const& name, std::string const& bytes)
    {
        auto const path = m_dir / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // A file that cannot be opened reads as empty, so comparing with non-empty text also proves
    // that the file is there.
    static std::string read(fs::path const& path)
    {
        std::ifstream in(path, std::ios::binary);
        return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
    }
    // Directory order is unspecified, so comparing the result with a list is reliable for at most
    // one entry.
    std::vector<fs::path> outside_entries() const
    {
        std::vector<fs::path> found;
        for (auto const& entry : fs::directory_iterator(m_dir / "outside"))
            found.push_back(entry.path());
        return found;
    }
    fs::path m_dir;
};

TEST_F(ArchiveTest, UnpacksFilesDirectoriesLinksModesAndTimes)
{
    // `pages/ro` comes before the file inside it and has no write bit. An extractor that set the
    // mode on arrival could not create index.html there without special rights.
    auto const archive = write("pkg.tar.zst",
        make_tar_zst({
            TarEntry::file("nyapp.json", "{\"appId\":\"a\"}", 0644, 1700000000),
            TarEntry::dir("pages/ro", 0555),
            TarEntry::file("pages/ro/index.html", "<p>hi</p>", 0755),
            TarEntry::symlink("pages/link.html", "ro/index.html"),
            TarEntry::hardlink("copy.json", "nyapp.json"),
            TarEntry::dir("empty", 0700),
        }));
    auto const dest = m_dir / "install";
    fs::create_directories(dest);
    write("install/stale.txt", "old");

    ASSERT_TRUE(nyapp::extract_tar_zst(archive, dest)) << "extraction failed";

    EXPECT_FALSE(fs::exists(dest / "stale.txt")) << "a destination is replaced whole";
    EXPECT_EQ(read(dest / "nyapp.json"), "{\"appId\":\"a\"}");
    EXPECT_EQ(read(dest / "pages/ro/index.html"), "<p>hi</p>");
    // Compares the stored target text, which has to stay relative; reading through the link would
    // not show a rewritten target.
    EXPECT_EQ(fs::read_symlink(dest / "pages/link.html"), "ro/index.html");
    EXPECT_EQ(read(dest / "copy.json"), "{\"appId\":\"a\"}");
    // Two names for one inode: a copy would have the same content but a count of 1.
    EXPECT_EQ(fs::hard_link_count(dest / "nyapp.json"), 2u);
    EXPECT_TRUE(fs::is_directory(dest / "empty"));

    struct stat info {};
    ASSERT_EQ(::stat((dest / "pages/ro").c_str(), &info), 0);
    // The owner's bits of each entry, and none for the group or others: an installed app is as
    // private as the rest of the person's data.
    EXPECT_EQ(info.st_mode & 0777, 0500u) << "directory modes are applied after their content";
    ASSERT_EQ(::stat((dest / "pages/ro/index.html").c_str(), &info), 0);
    // The mask works on each entry's own mode: 0755 becomes 0700 here, 0555 became 0500 above, and
    // 0644 becomes 0600 below.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dest / "nyapp.json").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dest / "empty").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((dest / "nyapp.json").c_str(), &info), 0);
    // This time differs from the fixture's default of 1600000000. The hard link copy.json shares
    // the inode and its entry carries that default, so the check would also catch the link's time
    // being applied over the file's.
    EXPECT_EQ(info.st_mtime, 1700000000);
}

TEST_F(ArchiveTest, DirectoryOnlyArchiveProducesTheDirectories)
{
    // `a` has no entry of its own and the destination `d` does not exist yet, so extraction has to
    // create both.
    auto const archive = write("dirs.tar.zst", make_tar_zst({ TarEntry::dir("a/b"), TarEntry::dir("c") }));
    ASSERT_TRUE(nyapp::extract_tar_zst(archive, m_dir / "d"));
    EXPECT_TRUE(fs::is_directory(m_dir / "d/a/b"));
    EXPECT_TRUE(fs::is_directory(m_dir / "d/c"));
}

TEST_F(ArchiveTest, FilesThatAreNoArchiveFailBeforeTheDestinationIsTouched)
{
    struct Case {
        std::string name;
        std::string bytes;
        std::string message_tail;
    };
    // Only the first four bytes matter for the refusal; the filling gives the file a length that
    // the message can be checked against.
    std::string gzip(300, 'x');
    gzip[0] = '\x1f', gzip[1] = '\x8b', gzip[2] = '\x08', gzip[3] = '\x00';
    // Three bytes are the zstd magic without its last byte, one short of what is needed to
    // recognise the format. With four or more bytes present the message quotes the first four in
    // hex instead.
    std::vector<Case> const cases {
        { "empty", "", ": empty or truncated (0 bytes)" },
        { "three", "\x28\xb5\x2f", ": empty or truncated (3 bytes)" },
        { "gzip", gzip, ": not zstd (magic 1f8b0800, 300 bytes)" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const archive = write(c.name, c.bytes);
        auto const dest = m_dir / "keep";
        // An extraction that succeeds replaces an existing destination whole, so this file shows
        // that the refusal came before that step.
        fs::create_directories(dest);
        write("keep/file", "kept");
        auto result = nyapp::extract_tar_zst(archive, dest);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), nyapp::NyAppError::Kind::IoError);
        EXPECT_EQ(result.error().text(), "Failed to extract archive " + archive.string() + c.message_tail);
        EXPECT_EQ(read(dest / "file"), "kept");
    }

    auto missing = nyapp::extract_tar_zst(m_dir / "missing.tar.zst", m_dir / "x");
    ASSERT_FALSE(missing);
    // The rest of the message is left open; the test fixes only the part up to the path and the
    // colon.
    EXPECT_TRUE(missing.error().text().starts_with("Failed to read archive " + (m_dir / "missing.tar.zst").string() + ": "));
}

// A field of /proc/self/status in KiB.
std::size_t status_kib(std::string const& field)
{
    // Expects lines such as `VmRSS:  1234 kB`: with the field's name and colon cut off, stoul
    // skips the blanks and stops at the unit, giving 1234.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with(field))
            return std::stoul(line.substr(field.size()));
    // A field that is not listed counts as 0.
    return 0;
}

TEST_F(ArchiveTest, ExtractionReadsTheArchiveWithoutHoldingAllOfIt)
{
    // Incompressible content, so the archive is as large as what it holds.
    std::string content(64u << 20, '\0');
    // The fixed seed makes the content, and with it the archive's size, the same on each run.
    std::mt19937_64 random(7);
    // Fills eight bytes per step; 64 MiB divides evenly by eight, so no zero bytes remain at the
    // end.
    for (std::size_t at = 0; at + sizeof(std::uint64_t) <= content.size(); at += sizeof(std::uint64_t)) {
        auto const value = random();
        std::memcpy(content.data() + at, &value, sizeof value);
    }
    auto const archive = write("big.tar.zst", make_tar_zst({ TarEntry::file("big.bin", content) }));
    content = std::string();
    auto const archive_bytes = fs::file_size(archive);
    // In a child, whose high-water mark starts over here: the decoder's window and its queue of
    // decoded chunks stay far below the archive, which a copy of it in memory would not. Under
    // ThreadSanitizer each byte touched costs shadow memory besides, at least twice its size,
    // and each thread its trace: the bound is the archive's size there, which a copy would
    // pass three times over.
#if defined(__SANITIZE_THREAD__)
    auto const peak_bound = archive_bytes;
#else
    // With about 64 MiB of archive the bound is about 32 MiB, which a full copy in memory would
    // pass twice over.
    auto const peak_bound = archive_bytes / 2;
#endif
    auto const outcome = velmora::testing::run_in_child([&]() -> std::string {
        // Writing 5 makes the kernel reset the peak resident size to the current one. Without it
        // VmHWM would still include the buffers used to build the archive.
        std::ofstream("/proc/self/clear_refs") << "5";
        // Read after the reset and before the extraction, so the memory the child starts with is
        // subtracted from the peak.
        auto const before = status_kib("VmRSS:");
        auto result = nyapp::extract_tar_zst(archive, m_dir / "dest");
        if (!result)
            return result.error().text();
        auto const grown = (status_kib("VmHWM:") - before) * 1024;
        if (grown >= peak_bound)
            return "peak memory grew by " + std::to_string(grown) + " bytes for an archive of " + std::to_string(archive_bytes);
        return {};
    });
    // The child gives its verdict as text: an extraction error or the measured growth, and nothing
    // when all is well.
    EXPECT_EQ(outcome, "");
    // Checked in the parent, as the child's files remain on disk. It rules out a low peak that
    // came from unpacking only part of the file.
    EXPECT_EQ(fs::file_size(m_dir / "dest" / "big.bin"), 64u << 20);
}

TEST_F(ArchiveTest, DamagedArchivesFailAndLeaveNoDestination)
{
    // Several entries, one of them large, so that damage in the middle or at the end can strike
    // after earlier entries were already unpacked.
    std::string const good = make_tar_zst({
        TarEntry::file("nyapp.json", std::string(4000, 'j')),
        TarEntry::file("big.bin", std::string(200000, 'b')),
        TarEntry::file("tail.txt", "end"),
    });
    std::string flipped = good;
    // XOR with a mask that is not zero changes the byte whatever its value was, so this case
    // cannot turn out to be the good archive.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
    struct Case {
        std::string name;
        std::string bytes;
    };
    // Unlike the files in the test before, these all begin with the full zstd magic, so a look at
    // the first four bytes cannot refuse them.
    std::vector<Case> const cases {
        { "magic only", good.substr(0, 4) },
        { "truncated", good.substr(0, good.size() / 2) },
        { "cut before the end", good.substr(0, good.size() - 3) },
        { "flipped byte", flipped },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const archive = write("bad.tar.zst", c.bytes);
        auto result = nyapp::extract_tar_zst(archive, m_dir / "dest");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with("Failed to extract archive " + archive.string() + ": "))
            << result.error().text();
        // Also a precondition for the next case, which must start without a destination just as
        // this one did.
        EXPECT_FALSE(fs::exists(m_dir / "dest"));
    }
}

TEST_F(ArchiveTest, EntriesLeavingTheDestinationRefuseTheWholeArchive)
{
    // The cases cover the ways out of the tree: entry paths that climb or are absolute, symlinks
    // pointing out directly or through other links, writes through a link, hard links to outside
    // files, and entry types that are not files, directories or links.
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
    };
    auto const out = (m_dir / "outside").string();
    // Link targets must be judged by where they resolve, not by their text. With y -> `.`, the
    // target `y/..` looks like the root, yet y is the root and `..` leaves it. Where x comes
    // before y, x alone does not show this, so a check made once on arrival is not enough. In the
    // hard link case `..` is fine inside `d`, but the same link placed at the top points to the
    // parent.
    std::vector<Case> const cases {
        { "dot-dot first", { TarEntry::file("../outside/evil", "x") } },
        { "dot-dot inside", { TarEntry::file("a/../../outside/evil", "x") } },
        { "absolute", { TarEntry::file(out + "/evil", "x") } },
        { "symlink up", { TarEntry::symlink("up", "../outside") } },
        { "symlink absolute", { TarEntry::symlink("abs", out) } },
        { "nested symlink up", { TarEntry::symlink("a/b/up", "../../../outside/evil") } },
        { "write through a symlink",
            { TarEntry::symlink("here", "."), TarEntry::file("here/file", "x") } },
        { "symlink then dot-dot through it",
            { TarEntry::symlink("x", "."), TarEntry::symlink("x/x/y", "../..") } },
        { "file replaced by link then written",
            { TarEntry::file("f", "1"), TarEntry::symlink("f", "g"), TarEntry::file("f/evil", "2") } },
        { "link chain out", { TarEntry::symlink("y", "."), TarEntry::symlink("x", "y/..") } },
        { "link chain out, its first link written last",
            { TarEntry::symlink("x", "y/../outside"), TarEntry::symlink("y", ".") } },
        { "three-link chain out",
            { TarEntry::symlink("a", "."), TarEntry::symlink("b", "a"), TarEntry::symlink("c", "b/a/..") } },
        { "link chain through a directory",
            { TarEntry::dir("d"), TarEntry::symlink("d/self", "."), TarEntry::symlink("d/out", "self/../..") } },
        { "hard link moves a link up",
            { TarEntry::dir("d"), TarEntry::symlink("d/up", ".."), TarEntry::hardlink("top", "d/up") } },
        { "hard link up", { TarEntry::hardlink("h", "../outside/victim") } },
        { "hard link absolute", { TarEntry::hardlink("h", out + "/victim") } },
        { "fifo", { TarEntry::special("pipe", TarEntry::Kind::Fifo) } },
        { "character device", { TarEntry::special("null", TarEntry::Kind::CharDevice) } },
        { "block device", { TarEntry::special("disk", TarEntry::Kind::BlockDevice) } },
    };
    // Gives the hard link cases a real file to reach; without it they could fail merely because
    // the target is missing.
    write("outside/victim", "victim");
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = c.entries;
        // A harmless entry goes first, so a refusal has to undo something that was acceptable by
        // itself.
        entries.insert(entries.begin(), TarEntry::file("nyapp.json", "{}"));
        auto const archive = write("hostile.tar.zst", make_tar_zst(entries));
        auto result = nyapp::extract_tar_zst(archive, m_dir / "dest");
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with("Failed to extract archive ")) << result.error().text();
        EXPECT_FALSE(fs::exists(m_dir / "dest")) << "nothing of a refused archive stays installed";
        // Exactly one path may be listed: a file created by any of the cases would make the list
        // longer.
        EXPECT_EQ(outside_entries(), std::vector<fs::path> { m_dir / "outside/victim" });
        // The listing alone would miss a victim that was overwritten in place, for example through
        // a hard link.
        EXPECT_EQ(read(m_dir / "outside/victim"), "victim");
    }
}

TEST_F(ArchiveTest, LinkChainsThatStayInsideAreKept)
{
    // `via` climbs and comes back: `d/up` resolves to the root, and `d/e/page.html` follows from
    // there. A rule that refused each `..` in a target would fail here. `dangling` names nothing
    // in the archive but would resolve inside, which is enough.
    auto const archive = write("chain.tar.zst",
        make_tar_zst({
            TarEntry::file("nyapp.json", "{}"),
            TarEntry::dir("d/e"),
            TarEntry::file("d/e/page.html", "page"),
            TarEntry::symlink("d/up", ".."),
            TarEntry::symlink("via", "d/up/d/e/page.html"),
            TarEntry::symlink("dangling", "later/file"),
        }));
    ASSERT_TRUE(nyapp::extract_tar_zst(archive, m_dir / "dest"));
    EXPECT_EQ(read(m_dir / "dest/via"), "page");
    // Read as a link because following it would fail: its target does not exist.
    EXPECT_EQ(fs::read_symlink(m_dir / "dest/dangling"), "later/file");
}

TEST_F(ArchiveTest, AnEntryOverAnEarlierOneOfItsNameReplacesIt)
{
    // The later entry wins, as with tar; a link an earlier entry left is replaced, never written
    // through, and entries that go back to a directory placed before land in it.
    auto const archive = write("again.tar.zst",
        make_tar_zst({
            TarEntry::file("nyapp.json", "{}"),
            TarEntry::file("d/page.html", "first"),
            TarEntry::file("d/target.html", "target"),
            TarEntry::symlink("d/link.html", "target.html"),
            TarEntry::dir("e"),
            TarEntry::file("e/other.html", "other"),
            TarEntry::file("d/page.html", "second"),
            TarEntry::file("d/link.html", "over the link"),
        }));
    auto const dest = m_dir / "dest";
    ASSERT_TRUE(nyapp::extract_tar_zst(archive, dest));
    EXPECT_EQ(read(dest / "d/page.html"), "second");
    // is_symlink looks at the entry itself, whereas read() below would give the same text for a
    // link written through.
    EXPECT_FALSE(fs::is_symlink(dest / "d/link.html"));
    EXPECT_EQ(read(dest / "d/link.html"), "over the link");
    // Had the last entry been written through the link, this file would now hold `over the link`.
    EXPECT_EQ(read(dest / "d/target.html"), "target");
    EXPECT_EQ(read(dest / "e/other.html"), "other");
}

TEST_F(ArchiveTest, PackagesPastALimitAreRefusedWithTheLimitNamed)
{
    using nyapp::test::make_tar;
    using nyapp::test::zstd_frame_with_window;
    auto const manifest = TarEntry::file("nyapp.json", "{}");
    // Sets 1 MiB for the expanded size and leaves the other limits at their defaults, so the cases
    // that use it need little data to pass it.
    nyapp::ExtractLimits const small { .max_expanded_bytes = 1 << 20 };
    struct Case {
        std::string name;
        std::string bytes;
        nyapp::ExtractLimits limits;
        std::string message;
    };
    std::vector<TarEntry> folders { manifest };
    for (int i = 0; i < 300; ++i)
        folders.push_back(TarEntry::dir("d" + std::to_string(i)));
    // Ten files and the manifest make 11 entries, one more than the limit of 10 used with them.
    std::vector<TarEntry> files { manifest };
    for (int i = 0; i < 10; ++i)
        files.push_back(TarEntry::file("f" + std::to_string(i), "x"));
    // The path that leaves the destination is the very first entry, ahead of the 11 others, so the
    // entry count is passed long after placing has had a reason to refuse.
    std::vector<TarEntry> refused_first { TarEntry::file("../outside", "x") };
    refused_first.insert(refused_first.end(), files.begin(), files.end());
    std::string deep;
    // 65 components, one past the default depth of 64; a file name appended to it makes 66, as the
    // expected messages state.
    for (int i = 0; i < 65; ++i)
        deep += "d/";
    std::string long_path;
    // Five times 251 bytes, plus the final `f`, gives 1256. Each component stays below the usual
    // limit of 255 bytes for a name and the depth is only 6, so the total length is what fails.
    for (int i = 0; i < 5; ++i)
        long_path += std::string(250, 'n') + "/";
    // Each case passes one limit and expects that limit's message. For 300 empty folders to pass
    // 1048576 bytes, each must be charged about 3.5 kB or more. The two files of 614400 bytes fit
    // singly but add up to 1228800. The hard link case shows that a link's target is held to the
    // depth limit as well as an entry's own path. A window_log of 28 asks for 268435456 bytes,
    // twice the limit.
    std::vector<Case> const cases {
        // Empty directories take space too: 300 of them pass one megabyte.
        { "empty folders", make_tar_zst(folders), small, "package expands past the expanded size limit of 1048576 bytes" },
        { "many entries", make_tar_zst(files), { .max_entries = 10 }, "package has more entries than the entry limit of 10" },
        // A limit the package passes is what it is refused for, even when placing refuses an
        // earlier entry.
        { "many entries after a bad one", make_tar_zst(refused_first), { .max_entries = 10 },
            "package has more entries than the entry limit of 10" },
        { "deep folders", make_tar_zst({ manifest, TarEntry::dir(deep) }), {},
            "package path is deeper than the depth limit of 64 levels (65 levels)" },
        { "deep file", make_tar_zst({ manifest, TarEntry::file(deep + "f", "x") }), {},
            "package path is deeper than the depth limit of 64 levels (66 levels)" },
        { "hard link to a deep path", make_tar_zst({ manifest, TarEntry::hardlink("h", deep + "f") }), {},
            "package path is deeper than the depth limit of 64 levels" },
        { "long path", make_tar_zst({ manifest, TarEntry::file(long_path + "f", "x") }), {},
            "package path is longer than the path length limit of 1024 bytes (1256 bytes)" },
        // A few kilobytes of archive that expand to three megabytes of zeros.
        { "decompression bomb", make_tar_zst({ manifest, TarEntry::file("zeros.bin", std::string(3 << 20, '\0')) }),
            small, "package expands past the expanded size limit of 1048576 bytes" },
        { "many files together", make_tar_zst({ manifest, TarEntry::file("a", std::string(600 << 10, 'a')),
                                     TarEntry::file("b", std::string(600 << 10, 'b')) }),
            small, "package expands past the expanded size limit of 1048576 bytes" },
        // A few hundred bytes that declare a file of 4 GiB, all hole but one block.
        { "sparse entry", make_tar_zst({ manifest, TarEntry::sparse("hole.bin", "data", std::int64_t { 4 } << 30) }), {},
            "package expands past the " },
        { "huge zstd window", zstd_frame_with_window(make_tar({ manifest }), 28), {},
            "package needs a zstd window larger than the window limit of 134217728 bytes" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const archive = write("limit.tar.zst", c.bytes);
        auto result = nyapp::extract_tar_zst(archive, m_dir / "dest", c.limits);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().kind(), nyapp::NyAppError::Kind::IoError);
        // Only the beginning is compared, so a case can leave out the tail: the sparse one stops
        // before the default size limit, which this test does not set.
        EXPECT_TRUE(result.error().text().starts_with("Failed to extract archive " + archive.string() + ": " + c.message))
            << result.error().text();
        EXPECT_FALSE(fs::exists(m_dir / "dest"));
    }

    // Within the limits the same kinds of archive unpack.
    auto const window = write("window.tar.zst", zstd_frame_with_window(make_tar({ manifest }), 27));
    // 2^27 is 134217728, exactly the window limit, so the bound itself is still accepted.
    EXPECT_TRUE(nyapp::extract_tar_zst(window, m_dir / "dest"));
    auto const sparse = write("sparse.tar.zst", make_tar_zst({ manifest, TarEntry::sparse("hole.bin", "data", 1 << 16) }));
    // The destination exists from the extraction just above and is replaced by this one.
    ASSERT_TRUE(nyapp::extract_tar_zst(sparse, m_dir / "dest"));
    // The size includes the hole: 65536 bytes, although the entry carries only 4 bytes of data.
    EXPECT_EQ(fs::file_size(m_dir / "dest/hole.bin"), 1u << 16);
    EXPECT_EQ(read(m_dir / "dest/hole.bin").substr(0, 4), "data");
}

TEST_F(ArchiveTest, RemovingAPackageTreeOpensUpItsLockedDirectories)
{
    // Both directories are listed after their content, with modes that hinder removal: 0500
    // forbids deleting names in `locked`, and 0 forbids even listing `sealed`.
    auto const archive = write("locked.tar.zst",
        make_tar_zst({
            TarEntry::file("nyapp.json", "{}"),
            TarEntry::file("locked/a.txt", "a"),
            TarEntry::dir("locked", 0500),
            TarEntry::file("sealed/inner/b.txt", "b"),
            TarEntry::dir("sealed", 0),
            TarEntry::symlink("out", "nyapp.json"),
        }));
    write("outside/victim", "victim");
    // A mode that differs from the one it was created with, so a removal that opened up
    // directories beyond the tree would show in the check at the end.
    fs::permissions(m_dir / "outside", fs::perms::owner_read | fs::perms::owner_exec);
    ASSERT_TRUE(nyapp::extract_tar_zst(archive, m_dir / "dest"));
    struct stat info {};
    ASSERT_EQ(::stat((m_dir / "dest/locked").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0500u);
    ASSERT_EQ(::stat((m_dir / "dest/sealed").c_str(), &info), 0);
    // Confirms that extraction kept the closed mode; otherwise the removal below would have
    // nothing to open up.
    EXPECT_EQ(info.st_mode & 0777, 0u);

    // Turns the result into 0 for success and 1 for failure, since the callable here returns an
    // int.
    EXPECT_EQ(run_without_mode_override([&] { return nyapp::remove_package_tree(m_dir / "dest") ? 0 : 1; }), 0);
    EXPECT_FALSE(fs::exists(m_dir / "dest"));
    EXPECT_TRUE(nyapp::remove_package_tree(m_dir / "dest")) << "nothing to remove is no error";
    ASSERT_EQ(::stat((m_dir / "outside").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0500u) << "nothing outside the tree is touched";
}

// A tree far deeper than the open-file limit, as a package extracted before the depth limit
// could leave it: removing it holds no descriptor per level.
TEST_F(ArchiveTest, RemovingADeepTreeStaysWithinTheOpenFileLimit)
{
    auto const top = m_dir / "deep";
    fs::create_directories(top);
    {
        // Builds the tree relative to open descriptors: 3000 levels of `/d` make a path of 6000
        // bytes, more than the 4096 that Linux accepts in one call.
        int current = ::open(top.c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(current, 0);
        for (int level = 0; level < 3000; ++level) {
            // Puts a file at levels 0, 500 and so on up to 2500, six in all, so removal meets
            // files as well as directories on its way.
            if (level % 500 == 0)
                ::close(::openat(current, "file", O_WRONLY | O_CREAT, 0600));
            ASSERT_EQ(::mkdirat(current, "d", 0755), 0);
            // The next level is opened before the current one is closed, so building the tree
            // takes two descriptors at a time whatever its depth.
            int const next = ::openat(current, "d", O_RDONLY | O_DIRECTORY);
            ::close(current);
            ASSERT_GE(next, 0);
            current = next;
        }
        ::close(current);
    }
    auto const outcome = velmora::testing::run_in_child([&]() -> std::string {
        // 64 descriptors beyond those the process already holds (other tests of the process
        // leave workers and their wake-ups open): far fewer than the tree has levels.
        rlim_t const held = highest_open_descriptor() + 1;
        // The limit is one above the highest number allowed. If 10 is the highest open descriptor,
        // `held` is 11 and the limit 75, which leaves 11 to 74, or 64 numbers. The hard limit
        // drops too and an ordinary process cannot raise it again, hence the child.
        rlimit files { held + 64, held + 64 };
        ::setrlimit(RLIMIT_NOFILE, &files);
        auto removed = nyapp::remove_package_tree(top);
        if (!removed)
            return removed.error().text();
        // Looks at the top directory, whose path is short, so the depth of the tree does not get
        // in the way of the check.
        return ::access(top.c_str(), F_OK) == 0 ? "the tree is still there" : "";
    });
    EXPECT_EQ(outcome, "");
}

TEST_F(ArchiveTest, Sha256HexAndVerify)
{
    auto const empty = write("empty", "");
    // The well-known SHA-256 of empty input: a file without bytes has a digest and is no error.
    EXPECT_EQ(nyapp::sha256_hex(empty).value(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    auto const abc = write("abc", "abc");
    std::string const digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    EXPECT_EQ(nyapp::sha256_hex(abc).value(), digest);

    // Larger than one read buffer.
    auto const big = write("big", std::string(600 * 1024, 'a'));
    // Checks just the form, 32 bytes as 64 hex digits, which shows that reading in several steps
    // completes but not that the value is right.
    EXPECT_EQ(nyapp::sha256_hex(big).value().size(), 64u);

    // sha256_hex gives lower case, so this shows that verification accepts an expected digest in
    // capitals.
    std::string upper = digest;
    for (auto& c : upper)
        c = velmora::base::to_ascii_upper(c);
    EXPECT_TRUE(nyapp::verify_sha256(abc, upper));

    // Letter case is forgiven but surrounding blanks are not. The message quotes the expected text
    // as it was given, which is why a space stands before its comma.
    auto blank = nyapp::verify_sha256(abc, digest + " ");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().kind(), nyapp::NyAppError::Kind::IoError);
    EXPECT_EQ(blank.error().text(), "checksum mismatch: expected " + digest + " , got " + digest);

    auto missing = nyapp::verify_sha256(m_dir / "nope", digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), nyapp::NyAppError::Kind::IoError);
    // A file that cannot be read gives the bare system message, with neither the path nor the
    // mismatch wording.
    EXPECT_EQ(missing.error().text(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

}
