/*
 * Drives the bookmark store from outside: a test puts bytes in the store's file or sends a change
 * through the store, then compares what loading returns with the file's text and with the copies
 * set aside beside it. Each test has its own temporary folder, but the announcement channel, the
 * change listener and the reports of set-aside copies outlive a single test, so tests subscribe
 * late or compare with an earlier count. Changes go in either as edits of the whole snapshot or as
 * appends, and both must leave the same text in the file. Later tests add threads, a killed child
 * process and failing writes.
 */
#include <velmora/browser_shell/bookmarks.h>
#include <velmora/base/try.h>
#include <velmora/json/text.h>

#include <velmora/testing/child_process.h>
#include <velmora/testing/file_access.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/recording_logger.h>
#include <velmora/testing/set_asides_heard.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::browser_shell::bookmarks {
namespace {

using testing::TempDir;

// Tests reach the same file in two ways: by this absolute path for filesystem calls, and by the
// relative name "app_state/browser-bookmarks.json" for the folder helper's read and write. The two
// must go on naming one file, or a test would prepare one and check another.
std::filesystem::path file_of(TempDir const& dir)
{
    return bookmarks_path(dir.path());
}

// What the copies the store set aside beside its file hold.
std::vector<std::string> copies_of(TempDir const& dir)
{
    std::vector<std::string> held;
    auto const file = file_of(dir);
    // The iterator throws when the folder does not exist, so call this only after something has
    // created it. The order of its items is unspecified, so a test that expects two copies has to
    // sort them before comparing.
    for (auto const& item : std::filesystem::directory_iterator(file.parent_path()))
        if (item.path().filename().string().starts_with(file.filename().string() + ".corrupt-"))
            held.push_back(dir.read(std::filesystem::relative(item.path(), dir.path()).string()));
    return held;
}

// Loading a missing file succeeds with an empty snapshot and is no error. The first change then
// has to create the folder as well as the file.
TEST(BookmarkStore, AMissingFileIsAnEmptyStoreAndTheFirstChangeWritesTheFileForm)
{
    TempDir dir;
    auto empty = load(dir.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, BookmarksSnapshot {});
    // The blanks around the URL are there to be trimmed: the entry, and later the file, hold it
    // without them.
    auto added = change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, " https://a.test/x ", "A", {}); });
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_TRUE(added->created);
    EXPECT_EQ(added->entry.url, "https://a.test/x");
    ASSERT_TRUE(flush());
    auto text = dir.read("app_state/browser-bookmarks.json");
    // The id and the creation time are made by the store, so they are taken from the answer; all
    // other bytes are fixed. An entry without a group has no groupId key at all, rather than a
    // null one, and the text ends without a newline.
    EXPECT_EQ(text, fmt::format("{{\n  \"version\": 1,\n  \"groups\": [],\n  \"entries\": [\n    {{\n      \"id\": \"{}\",\n"
                                "      \"url\": \"https://a.test/x\",\n      \"title\": \"A\",\n      \"createdAtMs\": {}\n"
                                "    }}\n  ]\n}}",
                        added->entry.id, added->entry.created_at_ms));
    // The temporary file must be gone after a successful write.
    EXPECT_FALSE(std::filesystem::exists(file_of(dir).string() + ".tmp"));
}

// The file says which sites the person keeps: it is theirs alone under the usual umask too.
TEST(BookmarkStore, TheFileIsThePersonsAloneUnderTheUsualUmask)
{
    TempDir dir;
    // A mask of 022 takes away only the write bits of group and others, so a file created with
    // mode 0666 would end as 0644, readable by everybody. The store therefore has to ask for 0600
    // itself. The mask belongs to the whole process and is put back before the first assertion,
    // which could leave the test early.
    auto const before = ::umask(022);
    auto added = change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://a.test/", "A", {}); });
    ::umask(before);
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(std::filesystem::status(file_of(dir)).permissions(),
        std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// Loading succeeds for each text in the table. The difference is in what follows: a readable file
// stays where it is with no copy beside it, while an unreadable one gives an empty store and is
// moved aside with its bytes unchanged.
TEST(BookmarkStore, ReadingIsLenientAboutAbsentKeysAndStrictAboutWhatIsThere)
{
    struct Case {
        std::string_view text;
        bool readable;
    };
    // The accepted texts show what is tolerated: no keys at all, an unfamiliar version, an unknown
    // key and a null groupId. The refused ones have a missing required key, a repeated key, a
    // wrong type, text after the end, or a version out of range: 4294967296 is 2^32, one more than
    // an unsigned 32-bit number holds.
    for (auto [text, readable] : std::initializer_list<Case> {
             { "{}", true },
             { R"({"version": 7, "extra": [1], "entries": [{"id": "b1", "url": "https://a.test", "groupId": null}]})", true },
             { R"({"entries": [{"id": "b1"}]})", false },
             { R"({"version": 1, "version": 1})", false },
             { R"({"version": -1})", false },
             { R"({"version": 4294967296})", false },
             { R"({"groups": [{"id": "g1"}]})", false },
             { R"({} x)", false },
             { R"({"entries": [{"id": "b1", "url": 5}]})", false },
             // The file and its records are objects: their array forms are not a store.
             { R"([1, [], []])", false },
             { R"({"entries": [["b1", "https://a.test", "A", null, 0]]})", false },
             { R"({"groups": [["g1", "Reading"]]})", false },
         }) {
        // A fresh folder for each case keeps the copies of one from being counted in the next.
        TempDir dir;
        dir.write("app_state/browser-bookmarks.json", text);
        auto loaded = load(dir.path());
        ASSERT_TRUE(loaded) << text;
        if (readable) {
            EXPECT_TRUE(std::filesystem::exists(file_of(dir))) << text;
            EXPECT_EQ(copies_of(dir), std::vector<std::string> {}) << text;
            continue;
        }
        EXPECT_EQ(*loaded, BookmarksSnapshot {}) << text;
        EXPECT_FALSE(std::filesystem::exists(file_of(dir))) << text;
        EXPECT_EQ(copies_of(dir), std::vector<std::string> { std::string(text) }) << text;
    }
    // The values given for absent keys: version 0, an empty title, no group and creation time 0.
    // In an entry only the id and the URL are required.
    TempDir dir;
    dir.write("app_state/browser-bookmarks.json", R"({"entries": [{"id": "b1", "url": "https://a.test"}]})");
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->version, 0u);
    EXPECT_EQ(loaded->entries.at(0), (BookmarkEntry { "b1", "https://a.test", "", std::nullopt, 0 }));
}

// A copy of such a file that cannot be kept (a full disk, a folder that refuses it) stops the
// rewrite that would replace its bytes, never the read: every bookmark is there, the file stays
// as it was, and the first write once a copy can be kept keeps it first.
TEST(BookmarkStore, AFileNotInUtf8WhoseCopyCannotBeKeptIsStillReadAndNotWrittenOver)
{
    TempDir dir;
    velmora::testing::SetAsidesHeard heard;
    // The byte 0xE9 followed by a quote is not valid UTF-8, though the JSON around it is well
    // formed. The damage is thus in the encoding alone, which the store repairs instead of
    // starting empty.
    std::string const latin1 = "{\"version\": 1, \"entries\": [{\"id\": \"b1\", \"url\": \"https://cafe.test\", "
                               "\"title\": \"Caf\xe9\"}]}";
    dir.write("app_state/browser-bookmarks.json", latin1);
    auto const folder = file_of(dir).parent_path();
    {
        // Without the write bit on the folder no file can be created in it, renamed or removed, so
        // neither a copy nor a rewritten file can appear. Reading still works, because listing and
        // entering the folder stay allowed.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        testing::WithoutPermissionOverride refused;
        auto loaded = load(dir.path());
        // The permissions come back before the assertions, because a failed one returns at once
        // and would leave a folder whose content cannot be deleted.
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        ASSERT_TRUE(loaded) << loaded.error().to_string();
        ASSERT_EQ(loaded->entries.size(), 1u);
        EXPECT_EQ(loaded->entries[0].title, "Caf\uFFFD");
    }
    EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), latin1) << "not rewritten without a copy";
    EXPECT_EQ(copies_of(dir), std::vector<std::string> {});
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::Bookmarks), std::vector<std::string> {}) << "no copy is told of";

    // The folder takes files again, so this change has to set the original bytes aside before its
    // own write replaces them. The title then goes to the file with U+FFFD in it, and the copy is
    // the one place where the byte 0xE9 is left.
    auto added = change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://c.test", "C", {}); });
    ASSERT_TRUE(added) << added.error().to_string();
    EXPECT_EQ(copies_of(dir), std::vector<std::string> { latin1 }) << "kept before the file was written over";
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::Bookmarks).size(), 1u) << "the copy kept is told of once";
    auto const saved = dir.read("app_state/browser-bookmarks.json");
    EXPECT_NE(saved.find("Caf\uFFFD"), std::string::npos);
    EXPECT_NE(saved.find("https://c.test"), std::string::npos);
}

// Another program's file in Latin-1: every bookmark is read, the bytes that are not UTF-8 as
// U+FFFD, the file as it was is kept beside it, and changes go on.
TEST(BookmarkStore, BytesThatAreNotUtf8AreReadAsReplacementCharactersWithTheFileKeptAsItWas)
{
    TempDir dir;
    velmora::testing::SetAsidesHeard heard;
    // Each hex escape ends at the first character that is not a hex digit, here a space and an m,
    // so each stands for one byte. Each of the two bad bytes becomes its own U+FFFD, and the text
    // around them, including the second bookmark, is untouched.
    std::string const latin1 = "{\"version\": 1, \"entries\": [{\"id\": \"b1\", \"url\": \"https://cafe.test\", "
                               "\"title\": \"Caf\xe9 cr\xe8me\"}, {\"id\": \"b2\", \"url\": \"https://b.test\", \"title\": \"B\"}]}";
    dir.write("app_state/browser-bookmarks.json", latin1);
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    ASSERT_EQ(loaded->entries.size(), 2u);
    EXPECT_EQ(loaded->entries[0].title, "Caf\uFFFD cr\uFFFDme");
    EXPECT_EQ(loaded->entries[1].title, "B");
    EXPECT_EQ(copies_of(dir), std::vector<std::string> { latin1 }) << "the file as it was";
    // Taking the reports also empties the list, so the take at the end of this test shows whether
    // anything was told after this point.
    auto const told = heard.take(velmora::base::DamagedStore::Bookmarks);
    ASSERT_EQ(told.size(), 1u) << "told once";
    EXPECT_TRUE(told[0].starts_with("browser-bookmarks.json.corrupt-")) << told[0];

    auto added = change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://c.test", "C", {}); });
    ASSERT_TRUE(added) << added.error().to_string();
    auto const saved = dir.read("app_state/browser-bookmarks.json");
    EXPECT_NE(saved.find("Caf\uFFFD cr\uFFFDme"), std::string::npos);
    EXPECT_NE(saved.find("https://c.test"), std::string::npos);
    // The file now holds U+FFFD as proper UTF-8. A further load finds nothing to repair, and the
    // count of copies stays at one.
    auto again = load(dir.path());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->entries.size(), 3u);
    EXPECT_EQ(copies_of(dir).size(), 1u) << "the repaired file is read as it is";
    EXPECT_EQ(heard.take(velmora::base::DamagedStore::Bookmarks), std::vector<std::string> {});
}

// A file cut short twice: each time the store starts empty, and both cut files are kept.
// A link to a good copy the person keeps in a synced folder is read through, and each change
// is written to the copy: the bookmarks went to none under a damage banner, and the copy stopped
// updating.
TEST(BookmarkStore, ALinkToAGoodCopyIsReadAndWrittenThrough)
{
    TempDir dir;
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://kept.test/", "Kept", {}); }));
    ASSERT_TRUE(flush());
    // From here on the store's path is a link, and the returned path is where the file itself now
    // lies.
    auto const copy = testing::link_to_moved_copy(file_of(dir));
    testing::SetAsidesHeard heard;
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    ASSERT_EQ(loaded->entries.size(), 1u);
    EXPECT_EQ(loaded->entries[0].url, "https://kept.test/");
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://new.test/", "New", {}); }));
    ASSERT_TRUE(flush());
    // Renaming a finished temporary file onto the link's own path would replace the link with a
    // plain file and leave the linked copy behind. Checking both the link and the copy's text
    // rules that out.
    EXPECT_TRUE(std::filesystem::is_symlink(file_of(dir)));
    EXPECT_NE(dir.read(std::filesystem::relative(copy, dir.path()).string()).find("https://new.test/"), std::string::npos);
    EXPECT_TRUE(copies_of(dir).empty());
    EXPECT_EQ(heard.take(base::DamagedStore::Bookmarks), std::vector<std::string> {}) << "nothing set aside";
}

// A file brevon may not use (another owner's, mode 0000) is no damage: every change fails with
// whose it is and the command that gives it back, the person is told once, and the file stays.
TEST(BookmarkStore, AFileBrevonMayNotUseIsNamedAndNeverWrittenOver)
{
    // Each way of making a file unusable gets its own folder and its own first bookmark, so there
    // is real content that could be lost.
    for (auto const foreign : testing::foreign_files()) {
        TempDir dir;
        ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://kept.test/", "Kept", {}); }));
        ASSERT_TRUE(flush());
        // Read while the file is still accessible, for the comparison at the end.
        auto const before = dir.read("app_state/browser-bookmarks.json");
        ASSERT_TRUE(testing::make_foreign(file_of(dir), foreign));
        std::vector<base::SetAsideReport> reports;
        // Reports held from earlier tests reach a new listener first: only this file's count.
        base::listen_for_set_asides([&](base::SetAsideReport const& report) {
            if (report.copy == file_of(dir))
                reports.push_back(report);
        });
        // Two operations run into the same refused file, the load and the change. Both must fail,
        // yet together they may produce one report.
        auto loaded = load(dir.path());
        auto added = change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://new.test/", "New", {}); });
        // The listener holds references to locals of this loop pass. It is taken out before the
        // first assertion that could return, since a later report would otherwise write to a
        // vector that is gone.
        base::listen_for_set_asides(nullptr);
        ASSERT_FALSE(loaded);
        ASSERT_FALSE(added);
        EXPECT_NE(added.error().to_string().find(file_of(dir).string() + " belongs to "), std::string::npos) << added.error().to_string();
        EXPECT_NE(added.error().to_string().find("to give it back, run: "), std::string::npos) << added.error().to_string();
        ASSERT_EQ(reports.size(), 1u) << "told once";
        EXPECT_EQ(reports[0].store, base::DamagedStore::Bookmarks);
        // In this kind of report the copy field names the store's own file and the refused text is
        // filled in, as nothing was moved.
        EXPECT_FALSE(reports[0].refused.empty());
        EXPECT_TRUE(copies_of(dir).empty()) << "nothing set aside";
        ::chmod(file_of(dir).c_str(), 0600);
        EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), before) << "left as it is";
    }
}

// The second damaged file must not replace the first one's copy, and after each loss the store has
// to accept changes again.
TEST(BookmarkStore, TwoDamagedFilesLeaveTwoCopiesAndTheStoreGoesOn)
{
    TempDir dir;
    // Both texts stop in the middle of an entry. The complete bookmark before the cut in the first
    // one is not salvaged: the store starts empty, and the entry survives only in the copy.
    std::string const first = R"({"version": 1, "entries": [{"id": "b1", "url": "https://first.test"}, {"id": )";
    std::string const second = R"({"version": 1, "entries": [{"id": "b2", "url": "https://sec)";
    dir.write("app_state/browser-bookmarks.json", first);
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, BookmarksSnapshot {});
    ASSERT_TRUE(change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://after.test", {}, {}); }));
    // Written anew by someone else, and cut short again.
    dir.write("app_state/browser-bookmarks.json.next", second);
    // The damaged text arrives by a rename over the store's file, so the store has to notice that
    // its file is another one now and drop the bookmark it was holding.
    std::filesystem::rename(file_of(dir).string() + ".next", file_of(dir));
    loaded = load(dir.path());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, BookmarksSnapshot {});
    auto copies = copies_of(dir);
    std::ranges::sort(copies);
    EXPECT_EQ(copies, (std::vector<std::string> { first, second }));
    ASSERT_TRUE(change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://later.test", {}, {}); }));
    // Just the last added bookmark is left: the one added between the two damaged files went with
    // the file that was replaced.
    EXPECT_EQ(load(dir.path())->entries.size(), 1u);
}

// A file that does not read is named as corrupt with the reader's words, and the line ends with
// the name of the copy it was set aside as, where a person finds what the store had held.
TEST(BookmarkStore, ADamagedFileIsLoggedAsCorruptWithTheNameOfItsCopy)
{
    // The recorder is installed before the load, so that the line written by the load is among its
    // messages.
    auto* logger = velmora::testing::RecordingLogger::install();
    ASSERT_NE(logger, nullptr);
    TempDir dir;
    dir.write("app_state/browser-bookmarks.json", R"({"version": 1, "entries": [)");
    ASSERT_TRUE(load(dir.path()));
    std::vector<std::filesystem::path> copies;
    for (auto const& item : std::filesystem::directory_iterator(file_of(dir).parent_path()))
        if (item.path().filename().string().starts_with("browser-bookmarks.json.corrupt-"))
            copies.push_back(item.path());
    ASSERT_EQ(copies.size(), 1u);
    // The reason comes from parsing the same text here, so the expected line follows the parser's
    // own wording. The text must stay identical to the one written to the file above.
    auto const reason = json::parse(R"({"version": 1, "entries": [)").error().text();
    EXPECT_TRUE(logger->contains(fmt::format("[BrowserBookmarks] corrupt {}: {}; starting fresh; set aside as {}",
        file_of(dir).string(), reason, copies[0].string())))
        << fmt::format("{}", fmt::join(logger->messages(), "\n"));
}

// The store never writes a file it would set aside at the next start: a change that would take
// the file past the bound its reading applies is refused with the reason and leaves the store
// and its file as they were, and a file at the bound reads back whole.
TEST(BookmarkStore, AChangeThatWouldPassTheReadBoundIsRefusedAndWhatWasSavedReadsBack)
{
    TempDir dir;
    // Each URL stays under its own bound of 32768 bytes, so a single add is acceptable and just
    // the size of the whole file can be the cause of a refusal.
    std::string const long_path(30000, 'p');
    // All adds of one call are a single change: they are saved together or not at all. An add that
    // fails ends the loop and hands its error to the store.
    auto const add_many = [&](int from, int count) {
        return change_store(dir.path(), [&](BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
            for (int i = from; i < from + count; ++i)
                VELMORA_TRY(add_entry(s, fmt::format("https://site{}.test/{}", i, long_path), "T", {}));
            return {};
        });
    };
    // A thousand paths of 30000 bytes make a file of a little over 30 million bytes, which fits.
    // The 200 that follow would add about 6 million more, and that goes past the bound.
    ASSERT_TRUE(add_many(0, 1000));
    auto const saved = dir.read("app_state/browser-bookmarks.json");
    auto refused = add_many(1000, 200);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), BrowserShellError::Kind::InvalidParameter);
    EXPECT_NE(refused.error().text().find(fmt::format("more than the {} a bookmarks file may hold", MAX_FILE_BYTES)),
        std::string::npos)
        << refused.error().text();
    auto const text = dir.read("app_state/browser-bookmarks.json");
    EXPECT_EQ(text, saved);
    // The text is parsed directly first, since a load could answer from what the store holds in
    // memory and hide a file that no longer reads.
    auto const read_back = parse_file_text(text);
    ASSERT_TRUE(read_back) << read_back.error();
    EXPECT_EQ(read_back->entries.size(), 1000u);
    EXPECT_EQ(load(dir.path())->entries.size(), 1000u);
    EXPECT_EQ(copies_of(dir), std::vector<std::string> {});
}

// One huge title takes no more than the bound: the file is set aside unread and the store starts
// empty; a title or URL past its own bound is refused with its reason.
TEST(BookmarkStore, AFileOrATextPastItsBoundIsNotTaken)
{
    TempDir dir;
    // The text is well-formed JSON and longer than the bound by just its opening and closing
    // parts, so it is not turned away for its syntax.
    std::string huge = R"({"version": 1, "entries": [{"id": "b1", "url": "https://a.test", "title": ")";
    huge += std::string(MAX_FILE_BYTES, 'x');
    huge += R"("}]})";
    dir.write("app_state/browser-bookmarks.json", huge);
    auto loaded = load(dir.path());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(*loaded, BookmarksSnapshot {});
    EXPECT_FALSE(std::filesystem::exists(file_of(dir)));
    auto const copies = copies_of(dir);
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0].size(), huge.size()) << "kept whole";

    struct Case {
        std::string_view what;
        std::string url;
        std::optional<std::string> title;
        std::string_view error;
    };
    for (auto const& c : std::initializer_list<Case> {
             { "a title past the bound", "https://a.test", std::string(MAX_TITLE_BYTES + 1, 't'),
                 "bookmark title is too long: 4097 bytes, at most 4096" },
             { "a URL past the bound", "https://a.test/" + std::string(MAX_URL_BYTES, 'u'), std::nullopt,
                 "bookmark url is too long: 32783 bytes, at most 32768" },
         }) {
        auto added = change_store_appending(dir.path(), [&](Appending& s) { return add_entry(s, c.url, c.title, {}); });
        ASSERT_FALSE(added) << c.what;
        EXPECT_EQ(added.error().kind(), BrowserShellError::Kind::InvalidParameter) << c.what;
        EXPECT_NE(added.error().to_string().find(c.error), std::string::npos) << c.what << ": " << added.error().to_string();
    }
    // The bound is inclusive: a title of exactly 4096 bytes is taken. The bookmark made here also
    // gives the rename below an existing id, so that the rename can fail on the length alone.
    auto at_bound = change_store_appending(
        dir.path(), [&](Appending& s) { return add_entry(s, "https://a.test", std::string(MAX_TITLE_BYTES, 't'), {}); });
    ASSERT_TRUE(at_bound) << at_bound.error().to_string();
    auto renamed = change_store(dir.path(),
        [&](BookmarksSnapshot& s) { return rename_entry_op(s.entries, at_bound->entry.id, std::string(MAX_TITLE_BYTES + 1, 'r')); });
    ASSERT_FALSE(renamed);
    EXPECT_NE(renamed.error().to_string().find("bookmark title is too long"), std::string::npos);
}

// Works on a snapshot in memory with no file involved, so the errors compared are those of the
// operation itself.
TEST(BookmarkStore, AddingFindsTheSamePageAndTitlesNewBookmarksByHost)
{
    BookmarksSnapshot s;
    s.groups.push_back({ "g1", "News" });
    auto first = add_entry(s, "https://Shop.test:8443/a/b?c=D", std::nullopt, std::nullopt);
    ASSERT_TRUE(first);
    // Without a title the host is used as it was typed, with its capital letter and its port.
    EXPECT_EQ(first->entry.title, "Shop.test:8443");
    // These count as the same page: blanks are trimmed, scheme and host compare without regard to
    // case, and the fragment and then the trailing slash are dropped, even when the slash follows
    // the query. The new title is ignored, and the unknown group goes unnoticed because the match
    // comes first.
    auto again = add_entry(s, " HTTPS://shop.TEST:8443/a/b?c=D/#frag ", "Other", "no-such-group");
    ASSERT_TRUE(again) << "an existing page is returned before the group is looked at";
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->entry, first->entry);
    auto blank = add_entry(s, "https://blank.test", "   ", "g1");
    ASSERT_TRUE(blank);
    EXPECT_EQ(blank->entry.title, "") << "a title given is kept trimmed, also when nothing is left of it";
    EXPECT_EQ(blank->entry.group_id, "g1");
    struct Refusal {
        std::string_view url;
        std::optional<std::string> group;
        std::string_view text;
    };
    // The URL is checked before the group, and blanks alone count as empty. A host without a
    // scheme is refused rather than completed.
    for (auto const& [url, group, text] : std::initializer_list<Refusal> {
             { "  ", std::nullopt, "bookmark url must not be empty" },
             { "ftp://files.test", std::nullopt, "bookmark url must be an http or https URL with a host" },
             { "example.test", std::nullopt, "bookmark url must be an http or https URL with a host" },
             { "https://new.test", "g9", "bookmark group not found: g9" },
         }) {
        auto refused = add_entry(s, url, std::nullopt, group);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().text(), text);
    }
    // None of the four refusals left a partial entry behind.
    EXPECT_EQ(s.entries.size(), 2u);
    // Two ids asked for one after the other must differ, even when both are made within the same
    // moment.
    auto a = next_id('b'), b = next_id('b');
    EXPECT_NE(a, b);
    // The letter passed in is the first character of the id.
    EXPECT_EQ(a.substr(0, a.find('-')).substr(0, 1), "b");
}

TEST(BookmarkStore, GroupsAreRenamedDeletedAndReorderedWithoutLosingBookmarks)
{
    BookmarksSnapshot s;
    s.groups = { { "g1", "A" }, { "g2", "B" } };
    s.entries = { { "b1", "https://1.test", "1", "g1", 0 }, { "b2", "https://2.test", "2", "g2", 0 },
        { "b3", "https://3.test", "3", "g1", 0 }, { "b4", "https://4.test", "4", "g2", 0 },
        { "b5", "https://5.test", "5", "g1", 0 } };
    // The new name is trimmed to "A", which is the group's own present name. A group does not
    // clash with itself, so this succeeds.
    EXPECT_TRUE(rename_group_op(s.groups, "g1", " A "));
    EXPECT_EQ(rename_group_op(s.groups, "g1", "B").error().text(), "group already exists: B");
    // The check for a taken name comes before the search for the group: an unknown id with the
    // name "B" reports the clash, and with the free name "C" the missing group.
    EXPECT_EQ(rename_group_op(s.groups, "g9", "B").error().text(), "group already exists: B");
    EXPECT_EQ(rename_group_op(s.groups, "g9", "C").error().text(), "bookmark group not found: g9");
    EXPECT_EQ(rename_group_op(s.groups, "g1", " \t").error().text(), "group name must not be empty");
    EXPECT_EQ(rename_entry_op(s.entries, "b9", "x").error().text(), "bookmark not found: b9");

    // Group g1 holds positions 0, 2 and 4 of the common list. The reordered ids go into those same
    // positions, b5 to 0, b1 to 2 and b3 to 4, while b2 and b4 of the other group stay at 1 and 3.
    ASSERT_TRUE(reorder_entries(s.entries, "g1", { "b5", "b1", "b3" }));
    std::vector<std::string> order;
    for (auto const& e : s.entries)
        order.push_back(e.id);
    EXPECT_EQ(order, (std::vector<std::string> { "b5", "b2", "b1", "b4", "b3" }));
    // One id too few, one id twice at the right length, and one id from another group. The second
    // case shows that comparing lengths is not enough.
    for (auto const& bad : std::vector<std::vector<std::string>> { { "b5", "b1" }, { "b5", "b5", "b1" }, { "b5", "b1", "b3", "b2" } })
        EXPECT_EQ(reorder_entries(s.entries, "g1", bad).error().text(), "orderedIds must be a permutation of the group's bookmarks");
    // No bookmark is without a group at this point, so the empty list is the one valid order for
    // them.
    EXPECT_TRUE(reorder_entries(s.entries, std::nullopt, {}));
    EXPECT_EQ(reorder_groups(s.groups, { "g2" }).error().text(), "orderedIds must be a permutation of all group ids");
    ASSERT_TRUE(reorder_groups(s.groups, { "g2", "g1" }));
    EXPECT_EQ(s.groups.front().id, "g2");

    EXPECT_EQ(move_entry_op(s, "b2", "g7").error().text(), "bookmark group not found: g7");
    // After this move b4 is the last bookmark in g2. Deleting g1 then takes the group from b5, b1
    // and b3 but keeps them. Finding g2 at index 3 shows that neither step shifted the list.
    ASSERT_TRUE(move_entry_op(s, "b2", std::nullopt));
    ASSERT_TRUE(delete_group_op(s, "g1"));
    EXPECT_EQ(delete_group_op(s, "g1").error().text(), "bookmark group not found: g1");
    EXPECT_EQ(s.entries.size(), 5u);
    EXPECT_EQ(s.entries[0].group_id, std::nullopt);
    EXPECT_EQ(s.entries[3].group_id, "g2");
}

// An error returned by the edit has to stop the change before both of its effects, the write and
// the announcement.
TEST(BookmarkStore, AFailedChangeWritesAndAnnouncesNothing)
{
    TempDir dir;
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://a.test", {}, {}); }));
    ASSERT_TRUE(flush());
    auto before = dir.read("app_state/browser-bookmarks.json");
    // Subscribed after the first change, so that its announcement is not mistaken for one from the
    // failed change.
    auto receiver = channel().subscribe();
    auto failed = change_store(dir.path(), [](BookmarksSnapshot& s) { return delete_group_op(s, "nope"); });
    ASSERT_FALSE(failed);
    ASSERT_TRUE(flush());
    EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), before);
    EXPECT_TRUE(std::holds_alternative<base::Broadcast<StoreSaved>::Empty>(receiver.try_recv()));
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://b.test", {}, {}); }));
    ASSERT_TRUE(std::holds_alternative<StoreSaved>(receiver.try_recv()));
    // One successful change sends one announcement, so the receiver is empty again after a single
    // receive.
    EXPECT_TRUE(std::holds_alternative<base::Broadcast<StoreSaved>::Empty>(receiver.try_recv()));
    EXPECT_EQ(load(dir.path())->entries.size(), 2u);
}

// Both obstacles are of the wrong kind rather than forbidden by permissions, so they also stop a
// user who may write anywhere.
TEST(BookmarkStore, AnUnwritableStoreReportsTheStepThatFailed)
{
    TempDir dir;
    dir.write("app_state", "a file where the folder belongs");
    auto saved = save(dir.path(), {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("mkdir " + (dir / "app_state").string() + ": ")) << saved.error().text();
    TempDir other;
    // A folder with the temporary file's name cannot be opened for writing, so here the folder
    // step passes and the write step fails.
    std::filesystem::create_directories(other / "app_state" / "browser-bookmarks.json.tmp");
    saved = save(other.path(), {});
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().text().starts_with("write ")) << saved.error().text();
}

}
}

namespace velmora::browser_shell::bookmarks {
namespace {

// How many bookmarks a question asked without waiting sees; -1 when it could read nothing.
int asked_count(std::filesystem::path const& dir)
{
    int count = -1;
    // The callback fills a local by reference, so it has to run before the call returns.
    read_without_waiting(dir, [&](BookmarksSnapshot const& s) { count = int(s.entries.size()); });
    return count;
}

TEST(BookmarkStore, AReaderThatMustNotWaitGetsTheLastStoreWhileAnotherThreadHoldsIt)
{
    TempDir dir;
    // A store that was never written still answers: the callback runs with an empty snapshot, so
    // the count is 0 and not -1.
    EXPECT_EQ(asked_count(dir.path()), 0);
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://a.test", {}, {}); }));
    ASSERT_EQ(latest_without_waiting(dir.path())->entries.size(), 1u);
    // A long change (an import) holds the store; the user interface's read does not wait for it.
    std::promise<void> held, release;
    // The edit runs while the store is held. It first signals that it is inside and then waits,
    // which keeps the store busy for exactly as long as the reads need to be tried.
    std::thread importer([&] {
        (void)change_store(dir.path(), [&](BookmarksSnapshot& s) {
            held.set_value();
            release.get_future().wait();
            return add_entry(s, "https://b.test", {}, {});
        });
    });
    held.get_future().wait();
    // Each read has a thread of its own, so one that blocks shows up as a timeout instead of
    // stopping the test.
    auto read = std::async(std::launch::async, [&] { return latest_without_waiting(dir.path()); });
    auto asked = std::async(std::launch::async, [&] { return asked_count(dir.path()); });
    bool const answered = read.wait_for(std::chrono::seconds(60)) == std::future_status::ready
        && asked.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    // The importer is released and joined before any assertion. Returning earlier would destroy a
    // joinable thread, which ends the program, and the futures from std::async would wait in their
    // destructors for reads that might still be blocked.
    release.set_value();
    importer.join();
    ASSERT_TRUE(answered) << "a read waited for the store lock";
    // The running change is not visible yet: both readers see the one bookmark of the last
    // completed change.
    EXPECT_EQ(read.get()->entries.size(), 1u);
    EXPECT_EQ(asked.get(), 1);
    // A question once the store is free reads the store itself, not the copy published before.
    EXPECT_EQ(asked_count(dir.path()), 2);
    EXPECT_EQ(latest_without_waiting(dir.path())->entries.size(), 2u);
}

// Follows the store's memory and its file in both directions: changes must get to the file, and a
// file rewritten from outside must replace what is held, along with the lookup of known URLs.
TEST(BookmarkStore, ChangesReachTheFileAndAFileChangedByAnotherIsReadAgain)
{
    TempDir dir;
    for (auto const* url : { "https://a.test", "https://b.test", "https://c.test" })
        ASSERT_TRUE(change_store(dir.path(), [&](BookmarksSnapshot& s) { return add_entry(s, url, {}, {}); }));
    ASSERT_TRUE(flush());
    auto written = parse_file_text(dir.read("app_state/browser-bookmarks.json"));
    ASSERT_TRUE(written);
    EXPECT_EQ(written->entries.size(), 3u);
    // Another directory first gets this one's changes written.
    TempDir other;
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://d.test", {}, {}); }));
    // The load of the other folder finds nothing of the first one: the bookmarks of two folders do
    // not mix.
    ASSERT_EQ(load(other.path())->entries.size(), 0u);
    EXPECT_EQ(parse_file_text(dir.read("app_state/browser-bookmarks.json"))->entries.size(), 4u);
    // A file replaced from outside is what the store holds next.
    ASSERT_EQ(load(dir.path())->entries.size(), 4u);
    // The new text is written straight to the file, without the store, and has a single bookmark
    // that was not held before.
    dir.write("app_state/browser-bookmarks.json", R"({"entries": [{"id": "b1", "url": "https://e.test"}]})");
    auto reread = load(dir.path());
    ASSERT_TRUE(reread);
    ASSERT_EQ(reread->entries.size(), 1u);
    // The index follows it: the new file's URL is known, a removed one is not.
    auto again = change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://e.test/", {}, {}); });
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->created);
    // Clearing the list edits the snapshot directly, with no operation that could tell the lookup
    // of known URLs. The add at the end must still count its URL as new.
    ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
        s.entries.clear();
        return {};
    }));
    // The shorter text leaves nothing of the longer one before it in the file.
    EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), to_file_text(*load(dir.path())));
    EXPECT_EQ(parse_file_text(dir.read("app_state/browser-bookmarks.json"))->entries.size(), 0u);
    auto readded = change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://e.test", {}, {}); });
    ASSERT_TRUE(readded);
    EXPECT_TRUE(readded->created);
}

}
}

namespace velmora::browser_shell::bookmarks {
namespace {

// The listener that counts here stays in place when its test ends, so the counter lives at
// namespace scope. Tests compare it with a value taken beforehand, not with zero.
std::atomic<int> g_listener_calls { 0 };

// Looks at the file itself and not at the store, so it tells what would survive the process. A
// file that is missing or does not parse gives an empty list, which its callers see as bookmarks
// that are not there.
std::vector<std::string> urls_in_file(TempDir const& dir)
{
    std::vector<std::string> urls;
    if (!std::filesystem::exists(file_of(dir)))
        return urls;
    auto parsed = parse_file_text(dir.read("app_state/browser-bookmarks.json"));
    if (parsed)
        for (auto const& entry : parsed->entries)
            urls.push_back(entry.url);
    return urls;
}

// The file form is the JSON writer's indented form of the store, whatever its texts hold.
TEST(BookmarkStore, TheFileFormIsTheJsonWritersIndentedForm)
{
    BookmarksSnapshot empty;
    BookmarksSnapshot full;
    // The snapshot takes values to their edges: the largest 32-bit version, the largest 64-bit
    // creation time, quotes, backslashes and control characters that need escaping, text outside
    // ASCII, and an entry whose group does not exist.
    full.version = 4294967295u;
    full.groups = { { "g1", "Quotes \" and \\ back\\slash" }, { "g2", "tab\tnew\nline\r\b\f \x01\x1f\x7f" } };
    full.entries = { { "b1", "https://a.test/?q=\"x\"", "日本語 ☕ 🦊", "g1", 18446744073709551615ull },
        { "b2", "https://b.test", "", std::nullopt, 0 }, { "b3", "https://c.test/\\", "</script>", "g-gone", 42 } };
    BookmarksSnapshot no_groups = full;
    no_groups.groups.clear();
    for (auto const* snapshot : { &empty, &full, &no_groups }) {
        EXPECT_EQ(to_file_text(*snapshot), to_json(*snapshot).dump(2));
        // Reading the text back must give an equal snapshot, which also shows that the entry with
        // the unknown group keeps its group id.
        EXPECT_EQ(parse_file_text(to_file_text(*snapshot)), *snapshot);
        // Pinned ids are tried both empty and with "gone", which no entry has. The direct writer
        // and the general one must agree on it.
        for (auto const& pinned : { std::vector<std::string> {}, std::vector<std::string> { "b1", "gone" } }) {
            BookmarksView view { *snapshot, pinned };
            EXPECT_EQ(to_view_text(view), json::write_compact(to_json(view)));
        }
    }
    // The watchers' view of a text that is not UTF-8 is the JSON writer's, with U+FFFD in its place.
    BookmarksView broken { full, {} };
    // The view puts U+FFFD in place of the bad byte, while saving the same kind of title fails, as
    // the failed-write test shows with its JSON Processing Error.
    broken.snapshot.entries[1].title = "bad \xff byte";
    EXPECT_EQ(to_view_text(broken), json::write_compact(to_json(broken)));
}

// A change answers only once the file holds it: a process killed right after the answer has
// lost nothing. The child is this test program started anew for this test alone; its second
// add only appends its own bookmark's text to the first's.
TEST(BookmarkStore, AnAnsweredChangeOutlivesTheProcessKilledRightAfterIt)
{
    // The same test body serves both processes: with the variable set it is the child, which makes
    // its changes and returns to no assertion. The parent sets the URL variable too, and the next
    // line relies on that, as a string cannot be made from a null pointer.
    if (auto const* child_dir = std::getenv("VELMORA_BOOKMARKS_KILLED_DIR")) {
        std::string const url = std::getenv("VELMORA_BOOKMARKS_KILLED_URL");
        auto added = change_store(child_dir, [&](BookmarksSnapshot& s) { return add_entry(s, url, {}, {}); });
        // The append is tried only when the first add succeeded, so "saved" stands for both
        // changes.
        if (added)
            added = change_store_appending(child_dir, [&](Appending& s) { return add_entry(s, url + "appended", {}, {}); });
        std::printf("%s\n", added ? "saved" : ("failed: " + added.error().to_string()).c_str());
        // Output to a pipe is buffered, so without the flush the parent would wait in vain for the
        // answer.
        std::fflush(stdout);
        // Killed here; a child left alone ends without the exit's own work.
        std::this_thread::sleep_for(std::chrono::seconds(60));
        std::_Exit(1);
    }
    char self[4096];
    // The link's text comes without a terminating zero. One byte of the buffer is held back for
    // it, and it is set once the length is known to be positive.
    auto const length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(length, 0);
    self[length] = '\0';
    TempDir dir;
    for (int i = 0; i < 20; ++i) {
        auto const url = fmt::format("https://killed{}.test/", i);
        // The filter must name this very test, so it has to change along with the test's name. The
        // sharding variables are set to a single shard, because values inherited from a sharded
        // run could leave the child with no test to run.
        auto child = testing::Child::spawn(
            { self, "--gtest_filter=BookmarkStore.AnAnsweredChangeOutlivesTheProcessKilledRightAfterIt" },
            { "VELMORA_BOOKMARKS_KILLED_DIR=" + dir.path().string(), "VELMORA_BOOKMARKS_KILLED_URL=" + url,
                "GTEST_TOTAL_SHARDS=1", "GTEST_SHARD_INDEX=0" });
        ASSERT_TRUE(child.wait_for_output("saved\n", std::chrono::seconds(30))) << child.output;
        ::kill(child.pid, SIGKILL);
        // Death by a signal is reported as 128 plus its number, here 137. A child that had ended
        // by itself would report another code and prove nothing about a killed process.
        ASSERT_EQ(child.wait_exit(std::chrono::seconds(10)), 128 + SIGKILL) << child.output;
        auto const urls = urls_in_file(dir);
        // All twenty tries share one folder, so each child also has to read what the killed ones
        // before it left. Two bookmarks come from each: 2 after the first try and 40 after the
        // last.
        ASSERT_EQ(urls.size(), std::size_t(2 * (i + 1))) << "try " << i << ": an answered change is not in the file";
        EXPECT_EQ(urls[urls.size() - 2], url);
        EXPECT_EQ(urls.back(), url + "appended");
    }
}

// A write that fails is the error of the changes it carried: nothing is announced, and the
// store holds what its file holds, so the next change does not bring the failed one back.
TEST(BookmarkStore, AFailedWriteFailsItsChangeAnnouncesNothingAndTheStoreKeepsWhatTheFileHolds)
{
    install_change_listener([](platform::BookmarksChange const&) { g_listener_calls.fetch_add(1); });
    struct Case {
        std::string_view what;
        std::optional<std::string> title;
        bool temp_is_a_folder;
        BrowserShellError::Kind kind;
        std::string_view text_starts;
    };
    // The two cases fail at different places: the first when the temporary file is opened, the
    // second when the text is made from the store. Each has its own error kind.
    for (auto const& c : std::initializer_list<Case> {
             { "the temporary file cannot be written", std::nullopt, true, BrowserShellError::Kind::Io, "write " },
             { "a title that is not UTF-8", "\xff title", false, BrowserShellError::Kind::Bridge, "JSON Processing Error: " },
         }) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://kept.test", {}, {}); }));
        auto const before = dir.read("app_state/browser-bookmarks.json");
        auto receiver = channel().subscribe();
        // The listener is told once for the first change as well, so the count is taken after it.
        int const told = g_listener_calls.load();
        auto const temp = file_of(dir).string() + ".tmp";
        if (c.temp_is_a_folder)
            std::filesystem::create_directories(temp);
        auto failed = change_store(dir.path(), [&](BookmarksSnapshot& s) { return add_entry(s, "https://lost.test", c.title, {}); });
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().kind(), c.kind);
        // When the temporary file is the obstacle, the message has to name its full path, which is
        // known only here and not in the table.
        EXPECT_TRUE(failed.error().text().starts_with(c.temp_is_a_folder ? "write " + temp + ": " : std::string(c.text_starts)))
            << failed.error().text();
        EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), before);
        EXPECT_TRUE(std::holds_alternative<base::Broadcast<StoreSaved>::Empty>(receiver.try_recv()));
        EXPECT_EQ(g_listener_calls.load(), told);
        // Both the ordinary load and the read that does not wait must have dropped the failed
        // bookmark, since each could be answered from its own copy in memory.
        EXPECT_EQ(load(dir.path())->entries.size(), 1u);
        EXPECT_EQ(latest_without_waiting(dir.path())->entries.size(), 1u);

        // Clears the way for the next write by removing the empty folder. In the other case there
        // is nothing at this path, and the call just returns false.
        std::filesystem::remove(temp);
        ASSERT_TRUE(change_store(dir.path(), [](BookmarksSnapshot& s) { return add_entry(s, "https://next.test", {}, {}); }));
        EXPECT_EQ(urls_in_file(dir), (std::vector<std::string> { "https://kept.test", "https://next.test" }));
        EXPECT_TRUE(std::holds_alternative<StoreSaved>(receiver.try_recv()));
        EXPECT_EQ(g_listener_calls.load(), told + 1);
    }
}

// Changes from many threads at once share writes, and each answers only once the file holds it.
TEST(BookmarkStore, ChangesMadeTogetherAnswerOnlyOnceTheFileHoldsThem)
{
    TempDir dir;
    constexpr int THREADS = 8, ADDS = 10;
    std::atomic<int> missing { 0 };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            // Each thread looks in the file right after its own answer. A miss is counted and not
            // asserted on the spot, since a fatal assertion would leave just the thread's
            // function.
            for (int i = 0; i < ADDS; ++i) {
                auto const url = fmt::format("https://t{}.test/{}", t, i);
                auto added = change_store(dir.path(), [&](BookmarksSnapshot& s) { return add_entry(s, url, {}, {}); });
                auto const urls = urls_in_file(dir);
                if (!added || std::ranges::find(urls, url) == urls.end())
                    missing.fetch_add(1);
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(missing.load(), 0);
    // Eight threads with ten adds each make 80 distinct URLs, so a bookmark overwritten by a
    // shared write would lower the number.
    EXPECT_EQ(urls_in_file(dir).size(), std::size_t(THREADS * ADDS));
}

}
}

namespace velmora::browser_shell::bookmarks {
namespace {

// An add writes only its own bookmark's text after the last write's, which is right only while
// nothing before it changed: after whatever came before, the file is the whole store's text.
TEST(BookmarkStore, AfterEveryChangeTheFileIsTheWholeTextOfTheStore)
{
    using Step = std::function<void(TempDir const&)>;
    // The returned step outlives this call, so it holds copies of the URL and the group. The inner
    // function can use references, as it is done before the change returns.
    auto const add = [](std::string url, std::optional<std::string> group = {}) -> Step {
        return [=](TempDir const& dir) {
            auto added = change_store_appending(dir.path(), [&](Appending& s) { return add_entry(s, url, {}, group); });
            ASSERT_TRUE(added) << added.error().to_string();
        };
    };
    // Hands the edit the whole snapshot, in contrast to the steps that append, so the bytes
    // already in the file may no longer fit what is held.
    auto const change = [](std::function<void(BookmarksSnapshot&)> edit) -> Step {
        return [=](TempDir const& dir) {
            ASSERT_TRUE(change_store(dir.path(), [&](BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
                edit(s);
                return {};
            }));
        };
    };
    // Addresses at their bound, added `count` at a time: ten take more than a piece of the
    // file's text, which is made and written a piece at a time.
    auto const add_long = [](int first, int count) -> Step {
        return [=](TempDir const& dir) {
            ASSERT_TRUE(change_store_appending(dir.path(), [&](Appending& s) -> std::expected<void, BrowserShellError> {
                for (int n = first; n < first + count; ++n)
                    VELMORA_TRY_VOID(add_entry(s, fmt::format("https://long.test/{}/", n) + std::string(MAX_URL_BYTES - 40, 'a'), {}, {}));
                return {};
            }));
        };
    };
    // This changes text near the start of the file and moves all that follows it, so the next add
    // cannot simply continue from the old end.
    auto const rename_first = change([](BookmarksSnapshot& s) { s.entries.front().title = "Renamed"; });
    auto const remove_second = change([](BookmarksSnapshot& s) { s.entries.erase(s.entries.begin() + 1); });
    // A toggle that finds its page takes the whole store to remove it; this one also adds another.
    Step const toggle_first_off_and_add = [](TempDir const& dir) {
        ASSERT_TRUE(change_store_appending(dir.path(), [](Appending& s) {
            // Asking for the whole store inside an appending change ends the assumption that only
            // new entries were added. The erase needs at least one bookmark to be there.
            s.edit().entries.erase(s.edit().entries.begin());
            return add_entry(s, "https://toggled.test", {}, {});
        }));
    };
    auto const new_group = change([](BookmarksSnapshot& s) { s.groups.push_back({ "g1", "Reading" }); });
    auto const rename_group = change([](BookmarksSnapshot& s) { s.groups.front().name = "Read later and longer"; });
    auto const clear = change([](BookmarksSnapshot& s) { s.entries.clear(); });
    Step const add_two_and_one_known = [](TempDir const& dir) {
        ASSERT_TRUE(change_store_appending(dir.path(), [](Appending& s) -> std::expected<void, BrowserShellError> {
            // The last URL is the first one with a trailing slash, so it finds its page and adds
            // nothing. The step leaves two new bookmarks, not three.
            for (auto const* url : { "https://two.test/1", "https://two.test/2", "https://two.test/1/" })
                if (auto added = add_entry(s, url, {}, {}); !added)
                    return std::unexpected(added.error());
            return {};
        }));
    };
    // The add fails after it was made in memory. The store has to forget both the bookmark and its
    // text, or the next append would carry it into the file.
    Step const failed_write = [](TempDir const& dir) {
        auto const temp = file_of(dir).string() + ".tmp";
        std::filesystem::create_directories(temp);
        EXPECT_FALSE(change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://lost.test", {}, {}); }));
        std::filesystem::remove(temp);
    };
    Step const not_utf8 = [](TempDir const& dir) {
        EXPECT_FALSE(change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://lost.test", "\xff", {}); }));
    };
    // Another process renames the first bookmark and drops the last, replacing the file.
    Step const changed_by_another = [](TempDir const& dir) {
        auto other = parse_file_text(dir.read("app_state/browser-bookmarks.json"));
        ASSERT_TRUE(other);
        other->entries.front().title = "Renamed elsewhere";
        other->entries.pop_back();
        // The replacement is finished under another name and then renamed, so the store's path
        // passes from one complete file to another.
        auto const replacement = file_of(dir).string() + ".other";
        dir.write("app_state/browser-bookmarks.json.other", to_file_text(*other));
        std::filesystem::rename(replacement, file_of(dir));
    };

    struct Case {
        std::string_view what;
        std::vector<Step> steps;
    };
    // Each disturbing step is followed by a further add, because an append that trusts an outdated
    // file shows its damage only then.
    for (auto const& c : std::initializer_list<Case> {
             { "an early bookmark renamed", { add("https://a.test"), add("https://b.test"), rename_first, add("https://c.test") } },
             { "a bookmark removed",
                 { add("https://a.test"), add("https://b.test"), add("https://c.test"), remove_second, add("https://d.test"),
                     toggle_first_off_and_add, add("https://e.test") } },
             { "a group made and renamed",
                 { add("https://a.test"), new_group, add("https://b.test", "g1"), rename_group, add("https://c.test") } },
             { "a failed write", { add("https://a.test"), add("https://b.test"), failed_write, add("https://c.test") } },
             { "the file replaced by another",
                 { add("https://a.test"), add("https://b.test"), add("https://c.test"), changed_by_another, add("https://d.test") } },
             { "a text that is not UTF-8", { add("https://a.test"), not_utf8, add("https://c.test") } },
             { "texts of many pieces",
                 { add_long(0, 12), add_long(12, 1), rename_first, add_long(13, 12), remove_second, add_long(25, 1) } },
             { "every bookmark removed",
                 { add("https://a.test"), clear, add("https://b.test"), add_two_and_one_known, clear, add_two_and_one_known } },
         }) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        auto receiver = channel().subscribe();
        for (std::size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE(fmt::format("after step {}", i + 1));
            c.steps[i](dir);
            // Loading must not repair anything here: the comparison is between what the store
            // holds after the step and the bytes the step left in the file.
            auto const held = load(dir.path());
            ASSERT_TRUE(held);
            EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), to_file_text(*held));
            // Watchers are told of every save, and then read the store as saved.
            bool told = false;
            // Takes out all waiting announcements, so that the next step starts with none. The
            // steps that fail send nothing and skip the check of the saved view.
            for (auto sent = receiver.try_recv(); std::holds_alternative<StoreSaved>(sent); sent = receiver.try_recv())
                told = true;
            if (told) {
                EXPECT_EQ(saved_view_text(dir.path(), { "b1" }), to_view_text({ *held, { "b1" } }));
            }
        }
    }
}

// Adds and renames from several threads, some of them taken while a write runs, still leave the
// file the whole store's text.
TEST(BookmarkStore, AddsAndOtherChangesMadeTogetherLeaveTheWholeTextOfTheStore)
{
    TempDir dir;
    // The renaming threads edit the front bookmark, and there is no front in an empty list, so one
    // has to exist before they start. Adds go to the end, so it stays in front.
    ASSERT_TRUE(change_store_appending(dir.path(), [](Appending& s) { return add_entry(s, "https://first.test", {}, {}); }));
    constexpr int THREADS = 6, CHANGES = 15;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < CHANGES; ++i) {
                // Threads with odd numbers append and those with even numbers edit the whole
                // store, three of each, so that both kinds of change meet in the same writes.
                if (t % 2) {
                    auto const url = fmt::format("https://t{}.test/{}", t, i);
                    (void)change_store_appending(dir.path(), [&](Appending& s) { return add_entry(s, url, {}, {}); });
                } else {
                    (void)change_store(dir.path(), [&](BookmarksSnapshot& s) -> std::expected<void, BrowserShellError> {
                        s.entries.front().title = fmt::format("title {} {}", t, i);
                        return {};
                    });
                }
            }
        });
    for (auto& thread : threads)
        thread.join();
    ASSERT_TRUE(flush());
    auto const held = load(dir.path());
    ASSERT_TRUE(held);
    // The renames add nothing: one first bookmark and 3 threads with 15 adds each make 46.
    EXPECT_EQ(held->entries.size(), std::size_t(1 + THREADS / 2 * CHANGES));
    EXPECT_EQ(dir.read("app_state/browser-bookmarks.json"), to_file_text(*held));
}

}
}
