/*
 * Checks the log journal, a JSON-lines file of records with a separate cursor file for the last
 * acknowledged id. The tests write files by hand or through append, open the journal and compare
 * its memory state with the text on disk. The two may differ: appended records can still be
 * buffered, and records dropped from memory stay in the file as stale lines until it is rewritten.
 * The last test kills a real child process in mid-append to check recovery.
 */
#include <velmora/cloud/log_journal.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace {

using namespace velmora::cloud::logs;
namespace fs = std::filesystem;

// Gives each test a directory of its own and deletes it with all its contents at the end of the
// scope. A journal in use has to live in the same scope or an inner one.
struct TempDir {
    fs::path path;
    TempDir()
    {
        auto templ = (fs::temp_directory_path() / "log-journal-XXXXXX").string();
        path = mkdtemp(templ.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

// A file that cannot be opened reads as an empty string, so a comparison with "" does not tell a
// missing file from an empty one.
std::string read_text(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before a
    // journal opens the file.
    std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line, and a last line without one is still returned: "a\nb"
    // and "a\nb\n" both give two lines. A torn tail is therefore visible to the tests.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

NetworkLogEntry entry(std::string message, LogSeverity level = LogSeverity::Info)
{
    NetworkLogEntry e;
    e.timestamp_ms = 1700000000000;
    e.level = level;
    e.tag = "Native";
    e.message = std::move(message);
    return e;
}

// Gives the text of one stored record without its newline, which callers must add themselves.
std::string line_for(std::uint64_t id, std::string const& message)
{
    return *serialize_stored({ id, entry(message) });
}

TEST(LogJournal, LinesCarryTheSevenKeysInOrderAndReadBack)
{
    NetworkLogEntry e = entry("hello \"there\"", LogSeverity::Warn);
    e.nyapp_id = "app.one";
    e.target = "velmora::x";
    auto line = serialize_stored({ 3, e });
    ASSERT_TRUE(line);
    // Optional fields that are unset are written as null and not left out, as path shows here, so
    // each line has the same keys in the same order.
    EXPECT_EQ(*line,
        R"({"id":3,"log":{"timestamp_ms":1700000000000,"level":"warn","tag":"Native","nyappId":"app.one","path":null,"target":"velmora::x","message":"hello \"there\""}})");
    auto back = parse_stored(*line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, 3u);
    EXPECT_EQ(back->log, e);
    // The estimate adds the string lengths to a fixed 128: 6 for the tag, 13 for the message, 7
    // and 10 for the app id and target, 164 in all.
    EXPECT_EQ(e.approx_bytes(), e.tag.size() + e.message.size() + 7 + 10 + 128);
}

TEST(LogJournal, ReadsOnlyWellFormedRecords)
{
    struct Case {
        char const* line;
        bool reads;
    };
    // Unknown keys are ignored and the optional ones may be missing. An unknown level, a missing
    // message, a repeated key, a negative time, a wrong type, a cut line or invalid UTF-8 each
    // reject the whole record.
    Case const cases[] = {
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"debug","tag":"NYView","message":"m"}})", true },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"debug","tag":"NYView","message":"m","appid":"old","extra":1}})", true },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"loud","tag":"NYView","message":"m"}})", false },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"info","tag":"NYView"}})", false },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"info","tag":"NYView","message":"m","message":"n"}})", false },
        { R"({"id":1,"log":{"timestamp_ms":-5,"level":"info","tag":"NYView","message":"m"}})", false },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"info","tag":"NYView","message":"m","path":3}})", false },
        { R"({"id":1,"log":{"timestamp_ms":5,"level":"info","tag":"NYVi)", false },
        { "{\"id\":1,\"log\":{\"timestamp_ms\":5,\"level\":\"info\",\"tag\":\"\xff\",\"message\":\"m\"}}", false },
        { "not json", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(parse_stored(c.line).has_value(), c.reads) << c.line;
    // Uses the second case by its index, so that entry must keep its place. Its "appid" key is an
    // accepted older spelling of "nyappId".
    auto old = parse_stored(cases[1].line);
    ASSERT_TRUE(old);
    EXPECT_EQ(old->log.nyapp_id, "old");
}

TEST(LogJournal, MissingFilesGiveAnEmptyJournalAndNothingIsWrittenBeforeAnAppend)
{
    TempDir dir;
    auto const path = dir.path / "logs" / "records.jsonl";
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal);
    EXPECT_TRUE(journal->entries().empty());
    EXPECT_EQ(journal->next_id(), 1u);
    EXPECT_EQ(journal->acked_id(), 0u);
    // Opening creates the directory but not the journal file.
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(journal->append(entry("first")), 1u);
}

TEST(LogJournal, TheCursorSetsTheAcknowledgementAndTheNextId)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    write_text(dir.path / "records.cursor", "42\n");
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->acked_id(), 42u);
    // No records exist, yet the next id is 43: ids continue after the acknowledged one, otherwise
    // new records would count as already acknowledged.
    EXPECT_EQ(journal->append(entry("a")), 43u);

    // A cursor that is not a number does not make opening fail; it counts as nothing acknowledged.
    write_text(dir.path / "records.cursor", "forty");
    EXPECT_EQ(LogJournal::open(path)->acked_id(), 0u);
}

TEST(LogJournal, DamagedLinesAreDroppedAndTheFileRewrittenAtOpen)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    auto const good1 = line_for(1, "one");
    auto const good3 = line_for(3, "three");
    // Between two good records lie a line cut after 20 characters and one that is not JSON. The
    // first record ends in \r\n, which must still read and comes back as a plain \n after the
    // rewrite.
    write_text(path, good1 + "\r\n" + good1.substr(0, 20) + "\nnot json\n" + good3 + "\n");
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal);
    ASSERT_EQ(journal->entries().size(), 2u);
    EXPECT_EQ(journal->entries()[0].log.message, "one");
    EXPECT_EQ(journal->entries()[1].id, 3u);
    EXPECT_EQ(journal->next_id(), 4u);
    EXPECT_EQ(read_text(path), good1 + "\n" + good3 + "\n");
    // The byte count covers each kept line plus its newline, so it equals the size of the
    // rewritten file.
    EXPECT_EQ(journal->bytes(), good1.size() + 1 + good3.size() + 1);
}

TEST(LogJournal, RecordsBeyondTheLimitLeaveMemoryAndTheFileIsRewrittenAfter512)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal);
    // One append more than the limit pushes record 1 out of memory, but its line remains on disk
    // and is counted as stale.
    for (std::size_t i = 1; i <= LogJournal::MAX_RECORDS + 1; ++i)
        ASSERT_TRUE(journal->append(entry("r" + std::to_string(i))));
    EXPECT_EQ(journal->entries().size(), LogJournal::MAX_RECORDS);
    EXPECT_EQ(journal->entries().front().id, 2u);
    EXPECT_EQ(journal->stale_lines(), 1u);
    ASSERT_TRUE(journal->flush());
    EXPECT_EQ(lines_of(read_text(path)).size(), LogJournal::MAX_RECORDS + 1);

    // With the one stale line from before, 511 more make 512, and that append rewrites the file.
    // Memory then begins at id 513, and the file holds exactly the records in memory.
    for (std::size_t i = 0; i < 511; ++i)
        ASSERT_TRUE(journal->append(entry("more")));
    EXPECT_EQ(journal->stale_lines(), 0u);
    auto const lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), LogJournal::MAX_RECORDS);
    EXPECT_EQ(parse_stored(lines.front())->id, journal->entries().front().id);
    EXPECT_EQ(parse_stored(lines.back())->id, journal->entries().back().id);

    // The next append reopens the rewritten file.
    ASSERT_TRUE(journal->append(entry("after")));
    ASSERT_TRUE(journal->flush());
    EXPECT_EQ(lines_of(read_text(path)).size(), LogJournal::MAX_RECORDS + 1);
}

TEST(LogJournal, ARecordLargerThanTheByteLimitEmptiesMemory)
{
    for (bool file_backed : { true, false }) {
        TempDir dir;
        auto journal = file_backed ? *LogJournal::open(dir.path / "records.jsonl") : LogJournal::in_memory();
        ASSERT_TRUE(journal.append(entry("small")));
        ASSERT_TRUE(journal.append(entry("small")));
        // The record alone is over the byte limit, so making room removes both small records and
        // then the large one itself. Its id 3 is still used up, and the next append gets 4.
        auto const id = journal.append(entry(std::string(LogJournal::MAX_BYTES + 10, 'x')));
        ASSERT_TRUE(id);
        EXPECT_EQ(*id, 3u);
        EXPECT_TRUE(journal.entries().empty());
        EXPECT_EQ(journal.bytes(), 0u);
        EXPECT_EQ(journal.stale_lines(), 3u);
        EXPECT_EQ(journal.append(entry("next")), 4u);
    }
}

TEST(LogJournal, AcknowledgementOnlyMovesForwardAndPersistsTheCursor)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal->acknowledge(7));
    EXPECT_EQ(read_text(dir.path / "records.cursor"), "7");
    // The unchanged modification time shows that a lower acknowledgement succeeds without writing
    // the cursor at all; comparing the text alone would not prove that.
    auto const written = fs::last_write_time(dir.path / "records.cursor");
    ASSERT_TRUE(journal->acknowledge(5));
    EXPECT_EQ(journal->acked_id(), 7u);
    EXPECT_EQ(read_text(dir.path / "records.cursor"), "7");
    EXPECT_EQ(fs::last_write_time(dir.path / "records.cursor"), written);
    // No temporary file may be left beside the cursor once it has been written.
    EXPECT_FALSE(fs::exists(dir.path / "records.cursor.tmp"));

    auto reopened = LogJournal::open(path);
    EXPECT_EQ(reopened->acked_id(), 7u);
    EXPECT_EQ(reopened->next_id(), 8u);
}

TEST(LogJournal, InfoRecordsStayBufferedUntilAWarningFlushesThem)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal->append(entry("quiet")));
    // The append has succeeded but the record is still in the buffer. The warning that follows
    // must bring both to disk, in the order they were appended.
    EXPECT_EQ(read_text(path), "");
    ASSERT_TRUE(journal->append(entry("loud", LogSeverity::Warn)));
    auto const lines = lines_of(read_text(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(parse_stored(lines[0])->log.message, "quiet");
    EXPECT_EQ(parse_stored(lines[1])->log.message, "loud");
}

TEST(LogJournal, InMemoryJournalTouchesNoFile)
{
    auto journal = LogJournal::in_memory();
    EXPECT_EQ(journal.append(entry("a")), 1u);
    EXPECT_TRUE(journal.acknowledge(1));
    EXPECT_EQ(journal.acked_id(), 1u);
    EXPECT_TRUE(journal.compact());
    EXPECT_FALSE(journal.journal_path());
    for (std::size_t i = 0; i < LogJournal::MAX_RECORDS + 3; ++i)
        ASSERT_TRUE(journal.append(entry("b")));
    EXPECT_EQ(journal.entries().size(), LogJournal::MAX_RECORDS);
    // The journal took MAX_RECORDS + 4 records in all. The 4 stale ones are "a" and the first
    // three of "b", so acknowledging and compacting had not removed "a" from memory.
    EXPECT_EQ(journal.stale_lines(), 4u);
}

TEST(LogJournal, ReplaceFileOverwritesTheDestination)
{
    TempDir dir;
    write_text(dir.path / "a.tmp", "new");
    write_text(dir.path / "a", "old");
    ASSERT_TRUE(replace_file(dir.path / "a.tmp", dir.path / "a"));
    EXPECT_EQ(read_text(dir.path / "a"), "new");
    // A missing source is reported as failure.
    EXPECT_FALSE(replace_file(dir.path / "missing.tmp", dir.path / "none"));
}

// A process killed while appending leaves whole lines and possibly a torn last one; reading
// the journal back keeps every whole line, in order, and carries the ids on.
TEST(LogJournal, AJournalKilledWhileAppendingRepairsToEveryWholeLine)
{
    TempDir dir;
    auto const path = dir.path / "records.jsonl";
    pid_t const child = fork();
    ASSERT_GE(child, 0);
    // The child never leaves this block: it appends until it is killed, or ends through _exit.
    // Returning would run the rest of the test in a second process, including the destructor that
    // deletes the shared directory.
    if (child == 0) {
        auto journal = LogJournal::open(path);
        if (!journal)
            _exit(2);
        std::string const filler(300, 'f');
        // Each seventh record is a warning and so flushes, which keeps the file growing while the
        // records between them may be caught in the buffer by the kill.
        for (std::uint64_t i = 0;; ++i)
            (void)journal->append(entry(filler + std::to_string(i), i % 7 == 0 ? LogSeverity::Warn : LogSeverity::Info));
    }
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::error_code error;
    // The error-code overload matters because the file may not exist yet when the parent first
    // looks; the throwing one would end the test. With 300 filler characters per record, 256 KiB
    // takes fewer than 874 records.
    auto grown = [&] {
        auto const size = fs::file_size(path, error);
        return !error && size >= 256 * 1024;
    };
    while (!grown() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped, nothing else writes to the file. A child that ended by itself, for
    // example with code 2 after a failed open, fails the signal check below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_GE(fs::file_size(path), 256u * 1024);

    // A cut in the middle of a record, as a crash inside a write would leave it.
    auto raw = read_text(path);
    auto const torn = line_for(999999999, "torn");
    {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        // If the kill already left a partial line, a newline closes it first. Otherwise the torn
        // record would be glued to that line and the two would form a single damaged one.
        if (!raw.empty() && raw.back() != '\n')
            out << '\n';
        out << torn.substr(0, torn.size() / 2);
    }
    raw = read_text(path);
    std::vector<std::string> whole;
    // Collects the lines that parse before the journal is opened, because opening rewrites the
    // file and the evidence would be gone.
    for (auto const& line : lines_of(raw))
        if (parse_stored(line))
            whole.push_back(line);

    auto journal = LogJournal::open(path);
    ASSERT_TRUE(journal);
    auto const expected = std::min<std::size_t>(whole.size(), LogJournal::MAX_RECORDS);
    ASSERT_EQ(journal->entries().size(), expected);
    auto const first = whole.size() - expected;
    for (std::size_t i = 0; i < expected; ++i)
        ASSERT_EQ(serialize_stored(journal->entries()[i]), whole[first + i]);
    for (std::size_t i = 1; i < expected; ++i)
        ASSERT_EQ(journal->entries()[i].id, journal->entries()[i - 1].id + 1);
    auto const rewritten = lines_of(read_text(path));
    EXPECT_EQ(rewritten.size(), expected);
    // The next id follows the last whole record. Had the torn line been accepted, its id 999999999
    // would show up here.
    auto const next = journal->entries().empty() ? 1u : journal->entries().back().id + 1;
    EXPECT_EQ(journal->append(entry("after the crash")), next);
}

}
