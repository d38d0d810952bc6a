// The downloads store: reconciling records with the disk, listing, change events and deletion,
// and the default download folder.

#include <velmora/transfer/download_manager.h>
#include <velmora/transfer/downloads_store.h>

#include <velmora/base/threads/async.h>
#include <velmora/kv/store.h>
#include <velmora/settings/settings.h>
#include <velmora/testing/odd_entries.h>
#include <velmora/testing/set_asides_heard.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <fstream>
#include <iterator>

namespace velmora::transfer::download {
namespace {

namespace fs = std::filesystem;
using store::DownloadEvent;
using store::DownloadEventKind;

constexpr std::uint64_t BEFORE = 1'000;
constexpr std::uint64_t NOW = 5'000;

class DownloadsStoreTest : public ::testing::Test {
protected:
    velmora::testing::TempDir m_dir { "downloads-store" };
    std::shared_ptr<DownloadsStore> m_store = *downloads_store(m_dir / "root");

    DownloadRecord record(std::string id, DownloadStatus status, std::string file = "report.pdf") const
    {
        DownloadRecord r;
        r.task_id = std::move(id);
        r.status = status;
        r.url = "https://example.test/" + file;
        r.file_name = file;
        r.target_path = (m_dir / "dl" / file).string();
        r.downloaded_bytes = 3;
        r.total_bytes = 100;
        r.error = "network down";
        r.created_at_ms = BEFORE;
        r.updated_at_ms = BEFORE;
        r.completed_at_ms = 900;
        return r;
    }

    // Records the part file the download holds, as its engine does; the file itself only when
    // `made`.
    fs::path hold_part(DownloadRecord const& r, bool made = true)
    {
        auto const part = new_part_path(r.target_path);
        DownloadRequestContext context;
        context.resume.part = part.string();
        EXPECT_TRUE(m_store->upsert_request_context(r.task_id, context));
        if (made)
            m_dir.write(fs::relative(part, m_dir.path()).string(), std::string(10, 'p'));
        return part;
    }
};

std::vector<DownloadEvent> drain(store::EventReceiver& receiver)
{
    std::vector<DownloadEvent> out;
    while (true) {
        auto got = receiver.try_recv();
        auto const* event = std::get_if<DownloadEvent>(&got);
        if (!event)
            return out;
        out.push_back(*event);
    }
}

TEST_F(DownloadsStoreTest, ReconcilingFollowsTheFilesOnDisk)
{
    struct Case {
        char const* what;
        DownloadStatus status;
        bool target, part;
        bool active;
        std::optional<std::string> error; // the stored error going in
        DownloadStatus expected;
        std::optional<std::string> expected_error;
        std::uint64_t expected_downloaded;
        std::uint64_t expected_updated;
        std::optional<std::uint64_t> expected_completed;
        std::size_t target_bytes = 100;
        // The download holds a part file (made or not): a download the disk's reserve stopped,
        // or one that never wrote, let go of it.
        bool holds = true;
    };
    // Part files hold 10 bytes, target files the records' whole 100 unless the case says: a file
    // of another length is another file of that name (the person's), never the download.
    Case const cases[] = {
        { "running download", DownloadStatus::Downloading, false, true, true, "x", DownloadStatus::Downloading, "x", 10, BEFORE, 900 },
        { "running, never failed whatever the disk", DownloadStatus::Downloading, false, false, true, "x", DownloadStatus::Downloading, "x", 3, BEFORE, 900 },
        { "finished, then interrupted before it was told", DownloadStatus::Downloading, true, false, false, "x", DownloadStatus::Completed, std::nullopt, 100, NOW, 900 },
        { "interrupted with its part beside a whole file of its name", DownloadStatus::Downloading, true, true, false, "x", DownloadStatus::Failed, "Download interrupted", 10, NOW, std::nullopt },
        { "interrupted with its part beside the person's file", DownloadStatus::Downloading, true, true, false, "x", DownloadStatus::Failed, "Download interrupted", 10, NOW, std::nullopt, 5 },
        { "interrupted without its part, the person's file there", DownloadStatus::Downloading, true, false, false, "x", DownloadStatus::Removed, "File removed from disk", 3, NOW, std::nullopt, 5 },
        { "interrupted with a part file", DownloadStatus::Downloading, false, true, false, "x", DownloadStatus::Failed, "Download interrupted", 10, NOW, std::nullopt },
        { "interrupted with nothing", DownloadStatus::Downloading, false, false, false, "x", DownloadStatus::Removed, "File removed from disk", 3, NOW, std::nullopt },
        { "paused with its part", DownloadStatus::Paused, true, true, false, "x", DownloadStatus::Paused, std::nullopt, 10, BEFORE, std::nullopt },
        { "paused, finished meanwhile", DownloadStatus::Paused, true, false, false, "x", DownloadStatus::Completed, std::nullopt, 100, NOW, 900 },
        { "paused, its part gone, the person's file there", DownloadStatus::Paused, true, false, false, "x", DownloadStatus::Removed, "File removed from disk", 3, NOW, std::nullopt, 5 },
        { "paused, files gone", DownloadStatus::Paused, false, false, false, "x", DownloadStatus::Removed, "File removed from disk", 3, NOW, std::nullopt },
        { "completed and present", DownloadStatus::Completed, true, false, false, std::nullopt, DownloadStatus::Completed, std::nullopt, 3, BEFORE, 900 },
        { "completed, deleted by the user", DownloadStatus::Completed, false, false, false, std::nullopt, DownloadStatus::Removed, "File removed from disk", 3, NOW, 900 },
        { "failed with its part", DownloadStatus::Failed, false, true, false, "x", DownloadStatus::Failed, "x", 3, BEFORE, 900 },
        { "failed, files gone, reason kept", DownloadStatus::Failed, false, false, false, "http status 404", DownloadStatus::Removed, "http status 404", 3, NOW, 900 },
        { "failed, files gone, blank reason", DownloadStatus::Failed, false, false, false, "  ", DownloadStatus::Removed, "File removed from disk", 3, NOW, 900 },
        { "failed by the disk's reserve, its bytes given back", DownloadStatus::Failed, false, false, false, "not enough free disk space: 256 MB must stay free", DownloadStatus::Failed, "not enough free disk space: 256 MB must stay free", 3, BEFORE, 900, 100, false },
        { "removed stays removed", DownloadStatus::Removed, true, false, false, "gone", DownloadStatus::Removed, "gone", 3, BEFORE, 900 },
    };
    int n = 0;
    for (auto const& c : cases) {
        auto const id = "task-" + std::to_string(n);
        auto const file = "file" + std::to_string(n++) + ".bin";
        auto r = record(id, c.status, file);
        r.error = c.error;
        if (c.target)
            m_dir.write("dl/" + file, std::string(c.target_bytes, 't'));
        if (c.holds)
            hold_part(r, c.part);
        if (c.active)
            register_active_download(id);
        ASSERT_TRUE(m_store->upsert_record(r, DownloadEventKind::Started));
        auto reconciled = m_store->reconcile_record(r, NOW);
        unregister_active_download(id);
        ASSERT_TRUE(reconciled) << c.what;
        EXPECT_EQ(reconciled->status, c.expected) << c.what;
        EXPECT_EQ(reconciled->error, c.expected_error) << c.what;
        EXPECT_EQ(reconciled->downloaded_bytes, c.expected_downloaded) << c.what;
        EXPECT_EQ(reconciled->updated_at_ms, c.expected_updated) << c.what;
        EXPECT_EQ(reconciled->completed_at_ms, c.expected_completed) << c.what;
        EXPECT_EQ(reconciled->retry, c.holds && (c.expected == DownloadStatus::Paused || c.expected == DownloadStatus::Failed))
            << c.what << ": its request is kept";
        EXPECT_EQ(m_store->get_record(id), reconciled) << c.what << ": memory holds what was saved";
    }
}

// A download that failed before it wrote anything made no file: after a restart it still reads
// as the failure it was, not as a file that was removed.
TEST_F(DownloadsStoreTest, AFailureBeforeAnyFileWasMadeKeepsItsFailure)
{
    auto r = record("never-made", DownloadStatus::Failed, "never.bin");
    r.downloaded_bytes = 0;
    r.error = "open temp file failed: the downloads folder cannot be written: Permission denied (os error 13)";
    ASSERT_TRUE(m_store->upsert_record(r, DownloadEventKind::Failed));
    auto reconciled = m_store->reconcile_record(r, NOW);
    ASSERT_TRUE(reconciled);
    EXPECT_EQ(reconciled->status, DownloadStatus::Failed);
    EXPECT_EQ(reconciled->error, r.error);
    EXPECT_EQ(reconciled->updated_at_ms, BEFORE);
}

TEST_F(DownloadsStoreTest, AWholeTargetCompletesWithItsTimeAndRetryFollowsTheRequestContext)
{
    auto paused = record("p", DownloadStatus::Paused);
    paused.total_bytes = 40;
    m_dir.write("dl/report.pdf", std::string(40, 't'));
    auto completed = m_store->reconcile_record(paused, NOW);
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, DownloadStatus::Completed);
    EXPECT_EQ(completed->downloaded_bytes, 40u);
    EXPECT_EQ(completed->completed_at_ms, 900u) << "an existing completion time stays";

    auto failed = record("f", DownloadStatus::Failed, "other.bin");
    m_dir.write("dl/other.part", "p");
    ASSERT_TRUE(m_store->upsert_record(failed, DownloadEventKind::Failed));
    EXPECT_FALSE(m_store->reconcile_record(failed, NOW)->retry);
    ASSERT_TRUE(m_store->upsert_request_context("f", DownloadRequestContext {}));
    EXPECT_TRUE(m_store->reconcile_record(failed, NOW)->retry);

    // The change was saved: a fresh look-up through the root sees it.
    auto looked_up = get_record(m_dir / "root", "f");
    ASSERT_TRUE(looked_up && *looked_up);
    EXPECT_TRUE((*looked_up)->retry);
}

// A listing copies the records and reconciles them one by one: a copy that has grown old
// meanwhile must not write its older state over the newer record.
TEST_F(DownloadsStoreTest, ReconcilingAnOlderCopyLeavesTheNewerRecordInPlace)
{
    auto running = record("r", DownloadStatus::Downloading, "r.bin");
    hold_part(running);
    ASSERT_TRUE(m_store->upsert_record(running, DownloadEventKind::Progress));
    auto const listed = m_store->records();
    ASSERT_EQ(listed.size(), 1u);

    auto paused = running;
    paused.status = DownloadStatus::Paused;
    paused.downloaded_bytes = 10;
    paused.error.reset();
    paused.completed_at_ms.reset();
    paused.updated_at_ms = BEFORE + 1;
    paused.retry = true;
    ASSERT_TRUE(m_store->upsert_record(paused, DownloadEventKind::Paused));

    auto reconciled = m_store->reconcile_record(listed.front(), NOW);
    ASSERT_TRUE(reconciled);
    EXPECT_EQ(reconciled->status, DownloadStatus::Paused);
    EXPECT_EQ(reconciled->error, std::nullopt);
    EXPECT_EQ(m_store->get_record("r"), paused);

    // A record removed meanwhile is answered but not brought back.
    ASSERT_EQ(m_store->remove_download("r"), true);
    EXPECT_TRUE(m_store->reconcile_record(listed.front(), NOW));
    EXPECT_FALSE(m_store->get_record("r"));
}

// A pause marks the record where the transfer stood: its byte counts, to be resumed, with no
// error or completion time left from an earlier attempt.
TEST_F(DownloadsStoreTest, APausedManagedDownloadKeepsItsByteCountsAndIsResumable)
{
    auto running = record("m", DownloadStatus::Downloading, "m.bin");
    ASSERT_TRUE(m_store->upsert_record(running, DownloadEventKind::Progress));
    auto receiver = m_store->subscribe();
    auto control = engine_download_control();
    ASSERT_TRUE(control->record_managed_download_paused(m_dir / "root", "m", 42, std::nullopt));
    auto paused = m_store->get_record("m");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->status, DownloadStatus::Paused);
    EXPECT_EQ(paused->downloaded_bytes, 42u);
    EXPECT_EQ(paused->total_bytes, std::nullopt);
    EXPECT_TRUE(paused->retry);
    EXPECT_EQ(paused->error, std::nullopt);
    EXPECT_EQ(paused->completed_at_ms, std::nullopt);
    EXPECT_GT(paused->updated_at_ms, BEFORE);
    auto events = drain(receiver);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, DownloadEventKind::Paused);

    EXPECT_TRUE(control->record_managed_download_paused(m_dir / "root", "none", 1, 2)) << "no record: nothing to mark";
    EXPECT_FALSE(m_store->get_record("none"));
}

TEST_F(DownloadsStoreTest, ListingReconcilesAndOrdersNewestFirst)
{
    auto a = record("a", DownloadStatus::Completed, "a.bin");
    auto b = record("b", DownloadStatus::Completed, "b.bin");
    auto c = record("c", DownloadStatus::Downloading, "c.bin");
    a.updated_at_ms = b.updated_at_ms = 2'000;
    c.updated_at_ms = 3'000;
    m_dir.write("dl/a.bin", "a");
    m_dir.write("dl/b.bin", "b");
    register_active_download("c");
    for (auto const& r : { b, a, c })
        ASSERT_TRUE(m_store->upsert_record(r, DownloadEventKind::Started));
    auto snapshot = list_downloads(m_dir / "root");
    unregister_active_download("c");
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->downloads.size(), 3u);
    EXPECT_EQ(snapshot->downloads[0].task_id, "c");
    EXPECT_EQ(snapshot->downloads[1].task_id, "a") << "equal times list by task id";
    EXPECT_EQ(snapshot->downloads[2].task_id, "b");
    EXPECT_TRUE(snapshot->has_active_downloads);
    ASSERT_TRUE(snapshot->download_dir);

    velmora::testing::TempDir empty_root;
    auto empty = list_downloads(empty_root.path());
    ASSERT_TRUE(empty);
    EXPECT_EQ(store::snapshot_to_json(*empty).substr(0, 14), "{\"downloadDir\"");
    EXPECT_NE(store::snapshot_to_json(*empty).find("\"hasActiveDownloads\":false,\"downloads\":[]}"), std::string::npos);
}

TEST_F(DownloadsStoreTest, WritesAndDeletionsAreAnnouncedAndSurviveReopening)
{
    auto receiver = m_store->subscribe();
    auto done = record("done", DownloadStatus::Completed, "done.bin");
    auto running = record("running", DownloadStatus::Downloading, "running.bin");
    auto paused = record("paused", DownloadStatus::Paused, "paused.bin");
    for (auto const& r : { done, running, paused })
        ASSERT_TRUE(m_store->upsert_record(r, DownloadEventKind::Progress));
    ASSERT_TRUE(m_store->upsert_request_context("paused", DownloadRequestContext {}));

    // A running transfer is never removed, also while its record still reads "paused" (it was
    // resumed a moment ago).
    for (auto const* id : { "running", "paused" }) {
        register_active_download(id);
        auto refused = m_store->remove_download(id);
        unregister_active_download(id);
        ASSERT_FALSE(refused) << id;
        EXPECT_EQ(refused.error().display(), "invalid parameter: active downloads cannot be removed from history");
    }

    EXPECT_EQ(m_store->remove_download("paused"), true);
    EXPECT_FALSE(m_store->get_request_context("paused")) << "the context goes with the record";
    EXPECT_EQ(m_store->remove_download("paused"), false);
    EXPECT_EQ(m_store->clear_completed(), 1u);
    EXPECT_EQ(m_store->clear_completed(), 0u) << "nothing left to clear, nothing announced";

    auto const events = drain(receiver);
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(store::event_to_json(events[0]).substr(0, 32), "{\"kind\":\"progress\",\"download\":{\"");
    EXPECT_EQ(store::event_to_json(events[3]), "{\"kind\":\"removed\",\"taskId\":\"paused\"}");
    EXPECT_EQ(store::event_to_json(events[4]), "{\"kind\":\"cleared\",\"removedCount\":1}");

    // What the database holds after the deletions, read by a store of its own: the same file
    // opened through a second root that names it by another path.
    fs::create_directory_symlink(m_dir / "root", m_dir / "alias");
    auto reopened = downloads_store(m_dir / "alias");
    ASSERT_TRUE(reopened);
    ASSERT_NE(reopened->get(), m_store.get());
    EXPECT_EQ((*reopened)->records().size(), 1u);
    EXPECT_TRUE((*reopened)->get_record("running"));
}

// Removing a download that did not end lets go of its part file, which nothing would list or
// resume from once the record is gone (it lay in the person's Downloads folder for good); a
// finished download's file stays, and so does whatever a link in the part file's place points
// at.
TEST_F(DownloadsStoreTest, RemovingADownloadThatDidNotEndRemovesItsPartFile)
{
    struct Case {
        char const* what;
        DownloadStatus status;
        bool part_is_link;
        bool part_kept;
    };
    m_dir.write("elsewhere.bin", "not a part");
    int n = 0;
    for (auto const& c : { Case { "failed", DownloadStatus::Failed, false, false },
             Case { "paused", DownloadStatus::Paused, false, false },
             Case { "interrupted", DownloadStatus::Downloading, false, false },
             Case { "a link where the part was", DownloadStatus::Failed, true, true } }) {
        SCOPED_TRACE(c.what);
        auto const file = "gone" + std::to_string(n) + ".bin";
        auto const r = record("gone-" + std::to_string(n++), c.status, file);
        ASSERT_TRUE(m_store->upsert_record(r, DownloadEventKind::Failed));
        auto const part = hold_part(r, !c.part_is_link);
        if (c.part_is_link)
            fs::create_symlink(m_dir / "elsewhere.bin", part);
        ASSERT_EQ(m_store->remove_download(r.task_id), true);
        EXPECT_EQ(fs::symlink_status(part).type() != fs::file_type::not_found, c.part_kept);
    }
    EXPECT_EQ(m_dir.read("elsewhere.bin"), "not a part");

    auto const done = record("done-whole", DownloadStatus::Completed, "whole.bin");
    m_dir.write("dl/whole.bin", "the person's now");
    ASSERT_TRUE(m_store->upsert_record(done, DownloadEventKind::Completed));
    ASSERT_EQ(m_store->remove_download("done-whole"), true);
    EXPECT_TRUE(fs::exists(done.target_path));
}

// A write that comes from another thread while a record is being changed lands before the
// change reads the record or after it is written, never between: a removal or a clearing is
// not undone by a late progress write, and another writer's change keeps its fields.
TEST_F(DownloadsStoreTest, AWriteThatComesWhileARecordIsChangedIsNeitherUndoneNorLost)
{
    struct Case {
        char const* what;
        DownloadStatus stored;
        std::function<void(DownloadsStore&, std::string const&)> competing;
        std::optional<DownloadStatus> expected; // none: no record is left
    };
    Case const cases[] = {
        { "removed from the list", DownloadStatus::Paused,
            [](DownloadsStore& s, std::string const& id) { EXPECT_EQ(s.remove_download(id), true); }, std::nullopt },
        { "list cleared", DownloadStatus::Completed,
            [](DownloadsStore& s, std::string const&) { EXPECT_EQ(s.clear_completed(), 1u); }, std::nullopt },
        { "paused by another thread", DownloadStatus::Downloading,
            [](DownloadsStore& s, std::string const& id) {
                EXPECT_TRUE(s.update_record(id, DownloadEventKind::Paused, false,
                    [](DownloadRecord& r, bool) { r.status = DownloadStatus::Paused; }));
            },
            DownloadStatus::Paused },
    };
    int n = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        auto const id = "task-" + std::to_string(n++);
        ASSERT_TRUE(m_store->upsert_record(record(id, c.stored), DownloadEventKind::Started));
        std::optional<base::Async<void>> competitor;
        auto const changed = m_store->update_record(id, DownloadEventKind::Progress, false,
            [&](DownloadRecord& r, bool stored) {
                EXPECT_TRUE(stored);
                // The other write is given the time it needs to land; held off, it lands
                // once this change is written.
                competitor = base::run_async({ .name = "competing-write" }, [&] { c.competing(*m_store, id); });
                (void)competitor->wait_for(std::chrono::milliseconds(200));
                r.downloaded_bytes = 50;
            });
        ASSERT_TRUE(changed);
        ASSERT_EQ(competitor->wait_for(std::chrono::seconds(10)), std::future_status::ready);
        auto const now = m_store->get_record(id);
        if (!c.expected) {
            EXPECT_FALSE(now);
            continue;
        }
        ASSERT_TRUE(now);
        EXPECT_EQ(now->status, *c.expected) << "the other writer's field";
        EXPECT_EQ(now->downloaded_bytes, 50u) << "the change's own field";
    }

    // The file holds what memory holds, read by a store of its own through a second root.
    fs::create_directory_symlink(m_dir / "root", m_dir / "alias");
    auto reopened = downloads_store(m_dir / "alias");
    ASSERT_TRUE(reopened);
    EXPECT_EQ((*reopened)->records(), m_store->records());
}

// A store file that is no database, or a database of another program's, no longer fails every
// download event for good: it is set aside, kept whole, a fresh store takes the records, and
// the person is told once.
TEST(DownloadsStoreDamage, ADamagedStoreFileIsSetAsideAndRecordingGoesOn)
{
    struct Case {
        std::string_view what;
        std::string bytes;
    };
    std::string noise(8192, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    std::string foreign = "SQLite format 3";
    foreign.push_back('\0');
    for (auto const& c : std::initializer_list<Case> {
             { "random bytes", noise },
             { "a file cut short after its header", foreign + std::string(84, '\x01') },
         }) {
        SCOPED_TRACE(c.what);
        velmora::testing::TempDir dir { "downloads-damaged" };
        fs::create_directories(dir / "root" / "app_state");
        auto const file = dir / "root" / "app_state" / "downloads.db";
        {
            std::ofstream out(file, std::ios::binary);
            out << c.bytes;
        }
        velmora::testing::SetAsidesHeard heard;
        auto opened = downloads_store(dir / "root");
        ASSERT_TRUE(opened) << opened.error().display();
        DownloadRecord r;
        r.task_id = "after";
        r.status = DownloadStatus::Completed;
        r.url = "https://example.test/after.bin";
        ASSERT_TRUE((*opened)->upsert_record(r, DownloadEventKind::Completed));
        EXPECT_TRUE((*opened)->get_record("after"));
        auto const told = heard.take(velmora::base::DamagedStore::Downloads);
        ASSERT_EQ(told.size(), 1u) << "told once";
        auto const notice = told.front();
        EXPECT_TRUE(notice.starts_with("downloads.db.corrupt-")) << notice;
        std::ifstream in(file.parent_path() / notice, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.bytes) << "kept whole";
    }
}

// A FIFO, folder or link in the store file's place is met like damaged bytes: it hung the open
// (a FIFO) or failed every download's record, with nothing set aside.
TEST(DownloadsStoreDamage, AnEntryOfTheWrongKindIsSetAsideAndRecordingGoesOn)
{
    for (auto const odd : velmora::testing::ODD_ENTRIES) {
        SCOPED_TRACE(velmora::testing::odd_entry_name(odd));
        velmora::testing::TempDir dir { "downloads-odd" };
        auto const file = dir / "root" / "app_state" / "downloads.db";
        ASSERT_TRUE(velmora::testing::plant_odd_entry(file, odd));
        velmora::testing::SetAsidesHeard heard;
        auto opened = velmora::testing::ends_within([&] { return downloads_store(dir / "root"); }, file);
        ASSERT_TRUE(opened) << "the open waited";
        ASSERT_TRUE(*opened) << opened->error().display();
        DownloadRecord r;
        r.task_id = "after";
        r.status = DownloadStatus::Completed;
        r.url = "https://example.test/after.bin";
        ASSERT_TRUE((**opened)->upsert_record(r, DownloadEventKind::Completed));
        EXPECT_TRUE((**opened)->get_record("after"));
        auto const told = heard.take(velmora::base::DamagedStore::Downloads);
        ASSERT_EQ(told.size(), 1u) << "told once";
        auto const notice = told.front();
        EXPECT_TRUE(notice.starts_with("downloads.db.corrupt-")) << notice;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
    }
}

// One stored record that does not read (a wrong type, as a damaged store or another version's
// may hold) is set aside on its own, kept as it was stored, and the rest of the list reads: it
// cost the whole Downloads page before.
TEST(DownloadsStoreDamage, AnUnreadableRecordIsSetAsideAndTheOthersRead)
{
    velmora::testing::TempDir written { "downloads-record-source" };
    std::string good;
    {
        auto source = downloads_store(written / "root");
        ASSERT_TRUE(source) << source.error().display();
        DownloadRecord r;
        r.task_id = "good";
        r.status = DownloadStatus::Completed;
        r.url = "https://example.test/good.bin";
        ASSERT_TRUE((*source)->upsert_record(r, DownloadEventKind::Completed));
        auto raw = velmora::kv::Store::open(written / "root" / "app_state" / "downloads.db");
        ASSERT_TRUE(raw) << raw.error().message();
        auto read = (*raw)->begin_read();
        auto value = read->open_table("downloads")->get("good");
        ASSERT_TRUE(value && *value);
        good = **value;
    }
    auto bad = good;
    auto const url = bad.find("\"https://example.test/good.bin\"");
    ASSERT_NE(url, std::string::npos) << good;
    bad.replace(url, std::string_view("\"https://example.test/good.bin\"").size(), "7");

    velmora::testing::TempDir dir { "downloads-record-damaged" };
    auto const file = dir / "root" / "app_state" / "downloads.db";
    fs::create_directories(file.parent_path());
    {
        auto raw = velmora::kv::Store::create(file);
        ASSERT_TRUE(raw) << raw.error().message();
        auto write = (*raw)->begin_write();
        auto table = write->open_table("downloads");
        ASSERT_TRUE(table->insert("good", good));
        ASSERT_TRUE(table->insert("bad", bad));
        ASSERT_TRUE(write->commit());
    }
    velmora::testing::SetAsidesHeard heard;
    auto opened = downloads_store(dir / "root");
    ASSERT_TRUE(opened) << opened.error().display();
    auto const records = (*opened)->records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].task_id, "good");
    auto const told = heard.take(velmora::base::DamagedStore::Downloads);
    ASSERT_EQ(told.size(), 1u) << "told once";
    auto const notice = told.front();
    EXPECT_TRUE(notice.starts_with("downloads.db.corrupt-")) << notice;
    std::ifstream in(file.parent_path() / notice, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bad) << "kept as it was stored";
    EXPECT_TRUE(fs::exists(file)) << "the store itself stays";
}

// Damage that shows only after the store opened (its list was read whole then, so a later
// change is what meets it): the file is set aside, the list the store holds is written to a
// fresh one, and the change goes in, where every later change of the list failed.
TEST(DownloadsStoreDamage, DamageMetByALaterChangeIsSetAsideAndTheListGoesOnInAFreshFile)
{
    velmora::testing::TempDir dir { "downloads-later-damage" };
    auto const file = dir / "root" / "app_state" / "downloads.db";
    fs::create_directories(file.parent_path());
    std::string const padding(1000, 'p');
    constexpr int STORED = 6000;
    {
        // More than a connection caches, so that the first rows' pages are read from the file
        // again when a change reaches them.
        auto raw = velmora::kv::Store::create(file);
        ASSERT_TRUE(raw) << raw.error().message();
        auto write = (*raw)->begin_write();
        auto table = write->open_table("downloads");
        ASSERT_TRUE(write->open_table("download_requests"));
        for (int i = 0; i < STORED; ++i) {
            DownloadRecord r;
            r.task_id = fmt::format("r{:04}", i);
            r.status = DownloadStatus::Completed;
            r.url = "https://example.test/" + padding;
            ASSERT_TRUE(table->insert(r.task_id, record_to_json(r)));
        }
        ASSERT_TRUE(write->commit());
    }
    auto opened = downloads_store(dir / "root");
    ASSERT_TRUE(opened) << opened.error().display();
    ASSERT_EQ((*opened)->records().size(), std::size_t(STORED));

    std::string bytes;
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_GT(bytes.size(), 1000 * 4096u);
    for (std::size_t i = 8 * 4096; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    {
        std::ofstream out(file, std::ios::binary | std::ios::in);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    velmora::testing::SetAsidesHeard heard;

    DownloadRecord after;
    after.task_id = "after";
    after.status = DownloadStatus::Completed;
    after.url = "https://example.test/after.bin";
    auto written = (*opened)->upsert_record(after, DownloadEventKind::Completed);
    ASSERT_TRUE(written) << written.error().display();
    EXPECT_EQ((*opened)->records().size(), std::size_t(STORED + 1));

    auto const told = heard.take(velmora::base::DamagedStore::Downloads);
    ASSERT_EQ(told.size(), 1u) << "the damaged file set aside, told once";
    auto const notice = told.front();
    std::ifstream in(file.parent_path() / notice, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), bytes) << "kept as it was met";
    auto fresh = velmora::kv::Store::open(file);
    ASSERT_TRUE(fresh) << fresh.error().message();
    auto read = (*fresh)->begin_read();
    auto rows = read->open_table("downloads")->entries();
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(rows->size(), std::size_t(STORED + 1)) << "the whole list, and the change, in the fresh file";
}

TEST(DownloadRequestContextJson, StoredDurationsCarryTheirNanosecondsAndRefuseValuesThatDoNotFit)
{
    struct Case {
        std::string_view duration;
        std::optional<long long> millis;
    };
    Case const cases[] = {
        { R"({"secs":1,"nanos":1500000000})", 2500 },
        { R"([1,1500000000])", 2500 },
        { R"({"secs":9223372036854775,"nanos":807000000})", 9223372036854775807LL },
        // The carried second no longer fits the seconds.
        { R"({"secs":18446744073709551615,"nanos":1500000000})", std::nullopt },
        // The seconds fit, the milliseconds a duration is kept in do not.
        { R"({"secs":9223372036854776,"nanos":0})", std::nullopt },
        { R"({"secs":9223372036854775,"nanos":808000000})", std::nullopt },
        { R"({"secs":9223372036854775,"nanos":1000000000})", std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.duration);
        auto const text = fmt::format(R"({{"behavior":{{"request_timeout":{0},"max_retries":1,"retry_delay":{0}}},)"
                                      R"("resume":{{"downloaded":0}}}})",
            c.duration);
        auto const context = request_context_from_json(text);
        if (!c.millis) {
            ASSERT_FALSE(context);
            EXPECT_EQ(context.error(), "overflow deserializing Duration");
            continue;
        }
        ASSERT_TRUE(context) << context.error();
        EXPECT_EQ(context->behavior.request_timeout.count(), *c.millis);
        EXPECT_EQ(context->behavior.retry_delay.count(), *c.millis);
    }
}

TEST(DownloadRoot, TheChosenFolderComesFirstThenHomeThenTheRoot)
{
    velmora::testing::TempDir data;
    velmora::testing::TempDir chosen;
    std::string const home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_TRUE(settings::save(data.path(), settings::Settings { .download_dir = chosen.path().string() }));
    EXPECT_EQ(download_root(data.path()), chosen.path());

    velmora::testing::TempDir unset;
    ::setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(download_root(unset.path()), fs::path("/home/someone/Downloads"));
    ::setenv("HOME", "", 1);
    EXPECT_EQ(download_root(unset.path()), unset.path() / "downloads");
    ::setenv("HOME", home.c_str(), 1);
}

}
}
