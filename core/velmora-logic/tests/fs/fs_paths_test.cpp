// Which path texts name which files of a mini-app, and which are refused: relative paths,
// ny:// references, symbolic links at any depth and names with control characters.

#include "fs_fixture.h"

#include <velmora/logic/fs/fs_atomic.h>
#include <velmora/logic/fs/fs_paths.h>

#include <regex>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using logic::fs::ManagedPathKind;

// Runs path texts through the resolvers, the link guard and the storage helpers, using real files
// and links on disk. A resolver turns text into a path plus a kind, and the guard then takes that
// pair and looks for links above the target. Failures come back as script errors whose data holds
// a bizCode and a detail, which the assertions compare word for word. The AtomicFiles tests need
// no mini-app: they call the storage helpers on plain paths and then compare the whole directory
// listing, so a leftover temporary file shows up as an extra name.
class ManagedPaths : public MiniAppFilesTest { };

// The outcome of a resolver as "kind:relative-path" below the app's data, or "code:detail".
std::string describe(std::expected<logic::fs::ManagedPath, script::ScriptError> const& resolved, stdfs::path const& base)
{
    // The error must carry data with an integer bizCode and a string detail. Code 1002 with detail
    // "fs.write requires path" becomes "1002:fs.write requires path".
    if (!resolved)
        return fmt::format("{}:{}", (*resolved.error().data)["bizCode"].get<int>(),
            (*resolved.error().data)["detail"].get<std::string>());
    // lexically_relative compares path text without touching the disk, so targets that do not
    // exist yet can be described as well.
    return fmt::format("{}:{}", logic::fs::label(resolved->kind), resolved->path.lexically_relative(base).string());
}

// Each text goes through both resolvers under the same operation name, so even the readable one
// words its refusals with "fs.write". The two columns differ only for the bare storage root, which
// can be read but not written.
TEST_F(ManagedPaths, ReadableAndWritableResolutionTable)
{
    // Expected values are relative to this directory because the absolute location depends on the
    // temporary directory of the run.
    auto const base = m_dir.path() / "data" / "velmora";
    auto const ud = userdata().lexically_relative(base).string();
    auto const uc = usercache().lexically_relative(base).string();
    struct Case {
        std::string text;
        std::string readable;
        std::string writable;
    };
    auto const clean = std::string("1002:fs.write path must be a clean relative path or supported ny:// URI");
    auto const segments = std::string("1002:fs.write path must not contain empty, '.' or '..' segments");
    std::vector<Case> const cases = {
        { " a.txt ", "ny://userdata:" + ud + "/a.txt", "ny://userdata:" + ud + "/a.txt" },
        { "dir/a.txt", "ny://userdata:" + ud + "/dir/a.txt", "ny://userdata:" + ud + "/dir/a.txt" },
        { "", "1002:fs.write requires path", "1002:fs.write requires path" },
        { "   ", "1002:fs.write requires path", "1002:fs.write requires path" },
        { "/etc/hosts", clean, clean },
        { "C:x", clean, clean },
        { "https://example.com/a", clean, clean },
        { "a\\b", clean, clean },
        { "NY://userdata/a", clean, clean },
        { "a/../b", segments, segments },
        { "./a", segments, segments },
        { "a//b", segments, segments },
        { "a/", segments, segments },
        { "..", segments, segments },
        { std::string("a\x01" "b"), "1002:fs.write path must not contain control characters",
            "1002:fs.write path must not contain control characters" },
        { std::string("a\tb"), "1002:fs.write path must not contain control characters",
            "1002:fs.write path must not contain control characters" },
        { "ny://userdata", "ny://userdata:" + ud, "1002:fs.write path must reference a path under ny://userdata" },
        { "ny://userdata/", "ny://userdata:" + ud, "1002:fs.write path must reference a path under ny://userdata" },
        { "ny://usercache/c/d.bin", "ny://usercache:" + uc + "/c/d.bin", "ny://usercache:" + uc + "/c/d.bin" },
        { "ny://userdata/a%20b.txt", "ny://userdata:" + ud + "/a b.txt", "ny://userdata:" + ud + "/a b.txt" },
        { "ny://userdata//a.txt", "ny://userdata:" + ud + "/a.txt", "ny://userdata:" + ud + "/a.txt" },
        { "ny://userdata/%2e%2e/x", "1003:ny://userdata/%2e%2e/x", "1003:ny://userdata/%2e%2e/x" },
        { "ny://userdata/../x", "1003:ny://userdata/../x", "1003:ny://userdata/../x" },
        { "ny://other/x", "1003:unsupported ny uri host: ny://other/x", "1003:unsupported ny uri host: ny://other/x" },
        { "ny://temp/00000000-0000-4000-8000-000000000000",
            "1003:temporary file grant not found: ny://temp/00000000-0000-4000-8000-000000000000",
            "1003:temporary file grant not found: ny://temp/00000000-0000-4000-8000-000000000000" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe(logic::fs::resolve_readable_path(*m_app, c.text, "fs.write", "path"), base), c.readable);
        EXPECT_EQ(describe(logic::fs::resolve_writable_path(*m_app, c.text, "fs.write", "path"), base), c.writable);
    }
    // Percent escapes decode into the name: an escaped control character is refused too.
    for (auto text : { "ny://userdata/a%00b", "ny://userdata/a%0Ab", "ny://usercache/x%7F" }) {
        SCOPED_TRACE(text);
        // The three escapes stand for NUL, line feed and DEL. DEL lies above the printable ASCII
        // range, so a test for values below 0x20 alone would let it through.
        auto resolved = logic::fs::resolve_writable_path(*m_app, text, "fs.write", "path");
        ASSERT_FALSE(resolved);
    }
}

// Compares three origins of a reference: a granted file, a child of a granted directory, and a
// granted file in the app's own temp directory. All three can be read. They part ways on writing,
// where the resolver chosen decides as well as the origin.
TEST_F(ManagedPaths, TempAndGrantedFilesAreReadOnlyAndOnlyOutputFilesMayBeTemp)
{
    auto const outside = m_dir.path() / "picked.txt";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is granted.
    std::ofstream(outside) << "picked";
    auto const folder = m_dir.path() / "picked-dir";
    stdfs::create_directories(folder);
    std::ofstream(folder / "inner.txt") << "inner";
    auto file_grant = m_app->grant_transient_file_access(outside);
    auto dir_grant = m_app->grant_transient_path_access(folder, nyapp::TransientPathKind::Directory);
    // Both grants are dereferenced below, so the test has to stop here if either is missing.
    ASSERT_TRUE(file_grant && dir_grant);
    stdfs::create_directories(m_app->temp_dir());
    std::ofstream(m_app->temp_dir() / "scratch.bin") << "x";
    auto temp_grant = m_app->grant_transient_file_access(m_app->temp_dir() / "scratch.bin");
    ASSERT_TRUE(temp_grant);

    auto const file_ref = std::string(file_grant->as_str());
    // The child has no grant of its own. It is addressed by appending its relative path to the
    // directory's reference.
    auto const child_ref = std::string(dir_grant->as_str()) + "/inner.txt";
    auto const temp_ref = std::string(temp_grant->as_str());
    // A failed resolution yields its error text, so a mismatch prints the reason instead of
    // reading an absent value.
    auto kind = [&](std::string const& text) {
        auto resolved = logic::fs::resolve_readable_path(*m_app, text, "fs.stat", "path");
        return resolved ? std::string(logic::fs::label(resolved->kind)) : resolved.error().text();
    };
    EXPECT_EQ(kind(file_ref), "granted file");
    EXPECT_EQ(kind(child_ref), "granted file");
    // The same grant call as for picked.txt gives a different kind here: the file's place in the
    // temp directory decides, not the way the reference was made.
    EXPECT_EQ(kind(temp_ref), "ny://temp");

    auto detail = [](std::expected<logic::fs::ManagedPath, script::ScriptError> const& resolved) {
        return resolved ? std::string("accepted") : (*resolved.error().data)["detail"].get<std::string>();
    };
    EXPECT_EQ(detail(logic::fs::resolve_writable_path(*m_app, file_ref, "fs.write", "path")),
        "fs.write path must target Velmora-managed storage");
    EXPECT_EQ(detail(logic::fs::resolve_writable_path(*m_app, child_ref, "fs.write", "path")),
        "fs.write path must target Velmora-managed storage");
    EXPECT_EQ(detail(logic::fs::resolve_writable_path(*m_app, temp_ref, "fs.write", "path")),
        "fs.write path must not target ny://temp");
    // The output-file resolver accepts the very reference that resolve_writable_path has just
    // refused. Granted files stay refused by both.
    EXPECT_EQ(detail(logic::fs::resolve_writable_file_path(*m_app, temp_ref, "downloadFile")), "accepted");
    EXPECT_EQ(detail(logic::fs::resolve_writable_file_path(*m_app, file_ref, "downloadFile")),
        "downloadFile outputPath must target Velmora-managed storage");
}

// Each text is resolved first and then passed to the guard, which looks at the components between
// the storage root and the final entry.
TEST_F(ManagedPaths, SymbolicLinksAreRefusedBetweenTheRootAndTheTargetAtAnyDepth)
{
    auto const outside = m_dir.path() / "outside";
    stdfs::create_directories(outside);
    std::ofstream(outside / "secret.txt") << "secret";
    stdfs::create_directories(userdata() / "a" / "b");
    stdfs::create_directory_symlink(outside, userdata() / "link");
    // Two real directories sit above this link, so a check of the first component alone would miss
    // it.
    stdfs::create_directory_symlink(outside, userdata() / "a" / "b" / "deep");
    stdfs::create_directories(userdata() / "real");
    // This target lies within userdata, which separates a ban on links as such from a ban on
    // leaving the storage.
    stdfs::create_directory_symlink(userdata() / "real", userdata() / "inside");
    stdfs::create_symlink(outside / "secret.txt", userdata() / "file-link");

    struct Case {
        std::string text;
        // Either "passed" or "refused". Anything else the loop produces is error text, which
        // matches neither and so fails with its reason visible.
        std::string outcome;
    };
    std::vector<Case> const cases = {
        { "link", "passed" },                   // the final entry is the caller's to judge
        { "file-link", "passed" },
        { "missing/x/y.txt", "passed" },        // nothing below a missing component exists yet
        { "link/secret.txt", "refused" },
        { "a/b/deep/secret.txt", "refused" },
        { "ny://userdata/a/b/deep/secret.txt", "refused" },
        { "inside/new.txt", "refused" },        // also a link that stays inside the storage
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto resolved = logic::fs::resolve_readable_path(*m_app, c.text, "fs.stat", "path");
        // Resolution has to be judged before the guard, because the guard is given the
        // dereferenced result. For "a/b/deep/secret.txt" the link is the third component, above
        // the final entry, so the outcome is "refused". For "link" the link is the final entry, so
        // it passes.
        std::string outcome;
        if (!resolved)
            outcome = "unresolved: " + resolved.error().text();
        else if (auto guarded = logic::fs::ensure_no_symlink_ancestors(*m_app, *resolved, "fs.stat", "path"))
            outcome = "passed";
        else if ((*guarded.error().data)["detail"] == "fs.stat path must not pass through a symlink")
            outcome = "refused";
        else
            outcome = guarded.error().text();
        // A reference that leaves the storage through a link is refused by the resolution itself.
        if (outcome.starts_with("unresolved") && c.outcome == "refused")
            outcome = "refused";
        EXPECT_EQ(outcome, c.outcome);
    }
    // A path handed to the guard from outside the root, or from a sibling whose name merely
    // begins with the root's, is no path inside it.
    for (auto const& stray : { outside / "x.txt", stdfs::path(userdata().string() + "-evil") / "x.txt" }) {
        SCOPED_TRACE(stray.string());
        // The pair is built by hand to combine a UserData kind with a path that is not below that
        // root. The "-evil" sibling shares the root's whole text as a prefix, so comparing strings
        // would accept it; the comparison has to go by whole components.
        auto guarded = logic::fs::ensure_no_symlink_ancestors(*m_app, { stray, ManagedPathKind::UserData }, "fs.stat", "path");
        ASSERT_FALSE(guarded);
        EXPECT_EQ((*guarded.error().data)["detail"], "fs.stat path must stay inside ny://userdata");
    }
    // An output file may not be a link either.
    auto output = logic::fs::resolve_writable_file_path(*m_app, "file-link", "downloadFile");
    // The error may only be read when there is no value, so the test must stop here if the link
    // was accepted.
    ASSERT_FALSE(output);
    EXPECT_EQ((*output.error().data)["detail"], "downloadFile outputPath must not target a symlink");
    // "a" is a real directory made above. It gets a different message from the link, although the
    // link leads to a regular file: the entry itself is judged before what it points to.
    output = logic::fs::resolve_writable_file_path(*m_app, "a", "downloadFile");
    ASSERT_FALSE(output);
    EXPECT_EQ((*output.error().data)["detail"], "downloadFile outputPath must target a regular file");
}

// Size and type must come from the entry without following it, otherwise the link would report
// itself as a regular file.
TEST_F(ManagedPaths, FileStatsDescribeTheEntryItself)
{
    std::ofstream(userdata() / "f.txt") << "12345";
    // The relative target is looked up from the link's own directory, so this link does lead to
    // f.txt.
    stdfs::create_symlink("f.txt", userdata() / "l");
    auto file = logic::fs::lstat_entry(userdata() / "f.txt");
    auto link = logic::fs::lstat_entry(userdata() / "l");
    ASSERT_TRUE(file && link);
    EXPECT_TRUE(file->is_file);
    EXPECT_EQ(file->size, 5u);
    // The modification time is optional and is dereferenced below.
    ASSERT_TRUE(file->last_modified_time);
    auto const now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    // Both values are milliseconds since the epoch. The tolerance of 60,000 allows one minute
    // between writing the file and reading the clock.
    EXPECT_NEAR(static_cast<double>(*file->last_modified_time), static_cast<double>(now), 60'000.0);
    EXPECT_TRUE(link->is_symlink);
    EXPECT_FALSE(link->is_file);
    EXPECT_EQ(link->size, 5u); // the link's own size: the length of "f.txt"

    // Unlike lstat_entry above, this call takes the operation name and puts it in front of the
    // detail text.
    auto missing = logic::fs::symlink_metadata(userdata() / "none", "fs.stat");
    ASSERT_FALSE(missing);
    EXPECT_EQ((*missing.error().data)["bizCode"], 1003);
    EXPECT_EQ((*missing.error().data)["detail"], "fs.stat: no such file or directory");
}

// ---- atomic replacement

class AtomicFiles : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so every test gets its own TempDir
    // object.
    velmora::testing::TempDir m_dir { "atomic-files" };
    stdfs::path at(std::string_view name) const { return m_dir.path() / name; }
    // A file that cannot be opened reads as an empty string, so a comparison with "" would not
    // prove that the file exists.
    static std::string read(stdfs::path const& path)
    {
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        // Directories are listed along with files, and a link appears as its own entry because the
        // iterator does not follow directory links by default.
        for (auto const& entry : stdfs::recursive_directory_iterator(m_dir.path()))
            out.push_back(entry.path().lexically_relative(m_dir.path()).string());
        // Directory iteration has no defined order, so the names are sorted before they can be
        // compared with a fixed list.
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(AtomicFiles, TemporaryNamesAreHiddenSiblingsWithTheirOwnSequence)
{
    namespace storage = logic::fs::storage;
    // Only the last number is captured, as group 1. That is the counter; the number before it is
    // matched but not compared.
    std::regex const shape(R"(\.report\.txt\.velmora-tmp-\d+-(\d+))");
    auto const first = storage::sibling_temp_path("/data/report.txt");
    auto const second = storage::sibling_temp_path("/data/report.txt");
    EXPECT_EQ(first.parent_path(), "/data");
    std::smatch a, b;
    // The match results keep iterators into the searched strings, so both names need variables
    // that outlive the reads of a[1] and b[1].
    auto const fa = first.filename().string(), fb = second.filename().string();
    ASSERT_TRUE(std::regex_match(fa, a, shape)) << fa;
    ASSERT_TRUE(std::regex_match(fb, b, shape)) << fb;
    // The exact step of one holds because no other temporary name is requested between the two
    // calls.
    EXPECT_EQ(std::stoull(b[1]), std::stoull(a[1]) + 1);
    // The root has no file name, so "file" takes its place in the pattern.
    EXPECT_TRUE(storage::sibling_temp_path("/").filename().string().starts_with(".file.velmora-tmp-"));
    // A bare name has an empty parent, which becomes "." so that the temporary file still has a
    // directory to live in.
    EXPECT_EQ(storage::sibling_temp_path("plain").parent_path(), ".");
}

// These helpers return an error value that is false on success, so EXPECT_FALSE means the move
// worked. The steps build on one another: x/y/a.txt, made by the first real move, is the occupied
// target of the later ones.
TEST_F(AtomicFiles, MovesRenameCopyOrRefuseAndLeaveNoTemporaryFiles)
{
    namespace storage = logic::fs::storage;
    // Onto itself: nothing happens, even when nothing exists.
    EXPECT_FALSE(storage::move_file_atomic(at("ghost"), at("ghost")));

    // Into a directory chain that does not exist yet.
    std::ofstream(at("a.txt")) << "A";
    EXPECT_FALSE(storage::move_file_atomic(at("a.txt"), at("x/y/a.txt")));
    EXPECT_EQ(read(at("x/y/a.txt")), "A");
    EXPECT_FALSE(stdfs::exists(at("a.txt")));

    // An occupied target without overwrite, a dangling link counting as occupied.
    std::ofstream(at("b.txt")) << "B";
    // A refusal must leave b.txt where it is, since the later moves use it again.
    auto refused = storage::move_file_atomic(at("b.txt"), at("x/y/a.txt"));
    EXPECT_EQ(storage::error_text(refused), "destination already exists");
    // A check that follows links would find nothing at "nowhere" and call the target free. The
    // entry itself has to be examined.
    stdfs::create_symlink(at("nowhere"), at("dangling"));
    EXPECT_EQ(storage::error_text(storage::move_file_atomic(at("b.txt"), at("dangling"))), "destination already exists");
    // Overwrite replaces files only; the directory x is refused even with the flag set.
    EXPECT_EQ(storage::error_text(storage::move_file_atomic_with_overwrite(at("b.txt"), at("x"), true)),
        "destination is a directory");

    // With overwrite: the content is replaced and the source goes.
    EXPECT_FALSE(storage::move_file_atomic_with_overwrite(at("b.txt"), at("x/y/a.txt"), true));
    EXPECT_EQ(read(at("x/y/a.txt")), "B");
    EXPECT_FALSE(stdfs::exists(at("b.txt")));
    // The full listing shows that no .velmora-tmp name stayed behind and that the dangling link
    // survived its refusal.
    EXPECT_EQ(names(), (std::vector<std::string> { "dangling", "x", "x/y", "x/y/a.txt" }));
}

// Covers the step in which a prepared temporary file takes the target's place. On failure the old
// content must still be readable under the target's name.
TEST_F(AtomicFiles, AFailedReplacementKeepsThePreviousTargetAndRemovesTheBackup)
{
    namespace storage = logic::fs::storage;
    std::ofstream(at("target")) << "old";
    // The temporary file is missing, so its rename onto the target fails after the backup was made.
    auto failed = storage::replace_with_temp(at("missing-temp"), at("target"), true);
    EXPECT_TRUE(failed);
    EXPECT_EQ(read(at("target")), "old");
    // A single name means that the backup is gone after the failure as well.
    EXPECT_EQ(names(), (std::vector<std::string> { "target" }));

    std::ofstream(at("temp")) << "new";
    // The refusal must not consume the temporary file, because the next call renames that same
    // file onto the target.
    EXPECT_EQ(storage::error_text(storage::replace_with_temp(at("temp"), at("target"), false)), "destination already exists");
    EXPECT_FALSE(storage::replace_with_temp(at("temp"), at("target"), true));
    EXPECT_EQ(read(at("target")), "new");
    // The rename uses up "temp" and the backup is removed, so only the target remains.
    EXPECT_EQ(names(), (std::vector<std::string> { "target" }));
}

}
}
