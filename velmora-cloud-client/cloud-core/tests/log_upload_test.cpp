/*
 * Checks how log records leave the journal for the server: which ones a batch takes, what an
 * export's outcome does to the journal's cursor, and how the background service queues, drops and
 * closes. The batch tests call detail::select_batch on an in-memory journal, the worker tests
 * drive LogUploadWorker on the test's own thread, and the last two run LogUploadService with its
 * thread. Worker and service reach the outside through the hooks of WorkerFixture, whose exporter
 * is FakeExporter, so nothing is sent. The hooks point into the fixture, which has to outlive
 * whatever is built from it.
 */
#include "log_upload_worker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <regex>

namespace {

using namespace velmora::cloud::logs;
using namespace std::chrono_literals;
using velmora::provider::ProviderError;
using velmora::provider::ProviderErrorCode;

// The defaults give an ordinary record, so a test names only what it checks. No id is set here:
// the tests count journal ids from 1 in the order of append.
NetworkLogEntry entry(LogSeverity level, std::uint64_t timestamp_ms = 1000000, std::string message = "m")
{
    NetworkLogEntry e;
    e.timestamp_ms = timestamp_ms;
    e.level = level;
    e.tag = "Native";
    e.message = std::move(message);
    return e;
}

// An exporter that records every call and answers from a queue of outcomes (success when none
// is left); it can be held back to keep an upload in flight.
struct FakeExporter {
    struct Call {
        std::vector<NetworkLogEntry> entries;
        UploadReason reason;
        std::optional<std::string> collection_id;
    };
    std::mutex mutex;
    // Serves two waits, a test waiting for calls and an exporter waiting for hold to end. That is
    // why both sides use notify_all: notify_one could wake the wrong one.
    std::condition_variable changed;
    std::vector<Call> calls;
    std::deque<ExportResult> outcomes;
    bool hold = false;

    LogExporter exporter()
    {
        return [this](std::string_view, std::vector<NetworkLogEntry> const& entries, UploadReason reason,
                   std::optional<std::string> const& collection_id, std::stop_token) -> ExportResult {
            std::unique_lock lock(mutex);
            // Recorded before the hold, so a test can see an upload that has begun but not
            // finished. The entries are copied because the reference belongs to the caller.
            calls.push_back({ entries, reason, collection_id });
            changed.notify_all();
            // The wait gives up the mutex, which lets a test look at calls and release the hold
            // meanwhile. With hold false it returns at once; without a release the answer comes 20
            // seconds late instead of never.
            changed.wait_for(lock, 20s, [&] { return !hold; });
            if (outcomes.empty())
                return ExportAnswer {};
            auto outcome = outcomes.front();
            outcomes.pop_front();
            return outcome;
        };
    }
    // True once count calls have begun since the fake was made, false after 20 seconds. Waiting
    // for 2 includes the first call.
    bool wait_for_calls(std::size_t count)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, 20s, [&] { return calls.size() >= count; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
};

struct WorkerFixture {
    FakeExporter fake;
    std::vector<std::string> warnings;
    // Only has to be present, since the fake exporter ignores the URL it is given.
    std::optional<std::string> server = "http://127.0.0.1:9";
    std::shared_ptr<std::atomic<std::uint64_t>> dropped = std::make_shared<std::atomic<std::uint64_t>>(0);

    UploadHooks hooks()
    {
        UploadHooks h;
        // Reads server when the hook is called, not when it is built, so a later change to the
        // fixture still counts.
        h.base_url = [this] { return server; };
        h.exporter = fake.exporter();
        h.warn = [this](std::string const& text) { warnings.push_back(text); };
        // A fixed clock lets the timestamp of the dropped notice be compared exactly.
        h.now_ms = [] { return std::uint64_t { 777 }; };
        return h;
    }
};

// No batch reads as an empty list, so cases with and without a batch compare in the same way.
std::vector<std::uint64_t> ids_of(std::optional<detail::Batch> const& batch) { return batch ? batch->ids : std::vector<std::uint64_t> {}; }

TEST(LogUpload, RetryDelaysGrowWithConsecutiveFailures)
{
    // Counts 0 and 1 both give 2 s, then the delay climbs to 5 s, 15 s and 30 s. The 40 checks a
    // count far past the last step, which has to stay at 30 s.
    std::pair<std::uint64_t, std::chrono::milliseconds> const cases[] = { { 0, 2s }, { 1, 2s }, { 2, 5s }, { 3, 15s }, { 4, 30s }, { 40, 30s } };
    for (auto [failures, delay] : cases)
        EXPECT_EQ(detail::delay_for(failures), delay) << failures;
}

// Without an error past the cursor, a batch takes the warnings after it. With one, it takes that
// error and earlier records as context; Info is left out either way. The acknowledge value is the
// batch's last id, so acknowledging it also passes over the records that were skipped.
TEST(LogUpload, BatchesTakeWarningsContinuouslyAndTheContextOfAnError)
{
    struct Case {
        char const* name;
        std::uint64_t acked;
        std::vector<NetworkLogEntry> records;
        std::vector<std::uint64_t> ids;
        std::uint64_t acknowledge;
        UploadReason reason;
    };
    auto const minute = 60000u;
    // Ten minutes from zero, so that the record six minutes earlier keeps a positive unsigned
    // timestamp: 600000 - 360000 = 240000.
    auto const base = 10 * minute;
    std::vector<NetworkLogEntry> many_errors_context;
    // 70 Debug records and one error make ids 1 to 71. The newest 64 start at 71 - 63 = 8 and
    // include the error, so ids 1 to 7 fall out.
    for (int i = 0; i < 70; ++i)
        many_errors_context.push_back(entry(LogSeverity::Debug, base));
    many_errors_context.push_back(entry(LogSeverity::Error, base));
    std::vector<std::uint64_t> newest_64;
    for (std::uint64_t id = 71 - 63; id <= 71; ++id)
        newest_64.push_back(id);
    // In the first case the cursor stands at 2, so of ids 1 to 6 only the warnings 4 and 6 are
    // taken. In the error cases four minutes back is inside the window and six is outside. The
    // warning after the error, id 5, is left for a later batch. With the cursor at 1, error 3
    // triggers and brings 1 and 2 along, while error 4 stays behind.
    std::vector<Case> const cases = {
        { "continuous after the cursor", 2,
            { entry(LogSeverity::Warn), entry(LogSeverity::Warn), entry(LogSeverity::Info), entry(LogSeverity::Warn),
                entry(LogSeverity::Debug), entry(LogSeverity::Warn) },
            { 4, 6 }, 6, UploadReason::Continuous },
        { "error context", 0,
            { entry(LogSeverity::Debug, base - 4 * minute), entry(LogSeverity::Info, base), entry(LogSeverity::Warn, base),
                entry(LogSeverity::Error, base), entry(LogSeverity::Warn, base + 1) },
            { 1, 3, 4 }, 4, UploadReason::ErrorTrigger },
        { "out of the window is skipped, not an end", 0,
            { entry(LogSeverity::Debug, base - 1), entry(LogSeverity::Debug, base - 6 * minute), entry(LogSeverity::Verbose, base),
                entry(LogSeverity::Error, base) },
            { 1, 3, 4 }, 4, UploadReason::ErrorTrigger },
        { "the oldest error after the cursor triggers, with context from before the cursor", 1,
            { entry(LogSeverity::Error, base), entry(LogSeverity::Warn, base), entry(LogSeverity::Error, base), entry(LogSeverity::Error, base) },
            { 1, 2, 3 }, 3, UploadReason::ErrorTrigger },
        { "at most 64 records of context", 0, many_errors_context, newest_64, 71, UploadReason::ErrorTrigger },
        { "nothing to upload", 0, { entry(LogSeverity::Info), entry(LogSeverity::Debug) }, {}, 0, UploadReason::Continuous },
    };
    for (auto const& c : cases) {
        auto journal = LogJournal::in_memory();
        for (auto const& record : c.records)
            ASSERT_TRUE(journal.append(record));
        // Acknowledging 0 on a fresh journal has to succeed too, for the cases that start at the
        // beginning.
        ASSERT_TRUE(journal.acknowledge(c.acked));
        auto batch = detail::select_batch(journal);
        EXPECT_EQ(ids_of(batch), c.ids) << c.name;
        if (!c.ids.empty() && batch) {
            EXPECT_EQ(batch->acknowledge, c.acknowledge) << c.name;
            EXPECT_EQ(batch->reason, c.reason) << c.name;
        }
    }
}

// Record 1, with 70000 characters, goes alone: the first record is taken whatever its size, or it
// would block those behind it for good. After it, records 2 and 3 hold 5 + 40000 characters and
// fit, while record 4 would bring the text to 80005 and is left.
TEST(LogUpload, ABatchStopsAtTheSizeLimitButAlwaysTakesItsFirstRecord)
{
    auto journal = LogJournal::in_memory();
    ASSERT_TRUE(journal.append(entry(LogSeverity::Warn, 1, std::string(70000, 'a'))));
    ASSERT_TRUE(journal.append(entry(LogSeverity::Warn, 1, "small")));
    EXPECT_EQ(ids_of(detail::select_batch(journal)), (std::vector<std::uint64_t> { 1 }));
    ASSERT_TRUE(journal.acknowledge(1));
    ASSERT_TRUE(journal.append(entry(LogSeverity::Warn, 1, std::string(40000, 'b'))));
    ASSERT_TRUE(journal.append(entry(LogSeverity::Warn, 1, std::string(40000, 'c'))));
    EXPECT_EQ(ids_of(detail::select_batch(journal)), (std::vector<std::uint64_t> { 2, 3 }));
}

// A delivered batch, even a partly rejected one, moves the cursor to 2 and clears the failure
// count. A permanent refusal does the same, so it cannot hold up later records. A retryable
// failure leaves the cursor at 0 and raises the count to 3.
TEST(LogUpload, OutcomesDecideAcknowledgementAndFailures)
{
    struct Case {
        char const* name;
        ExportResult outcome;
        std::uint64_t acked;
        std::uint64_t failures;
        std::vector<std::string> warnings;
    };
    auto const fail = [](ProviderErrorCode code, bool retryable) -> ExportResult {
        return std::unexpected(ExportFailure { { "no", code }, retryable });
    };
    std::vector<Case> const cases = {
        { "delivered", ExportAnswer {}, 2, 0, {} },
        { "partly rejected", ExportAnswer { 3, "bad" }, 2, 0, { "OTLP receiver rejected 3 log records: bad" } },
        { "warned without rejection", ExportAnswer { 0, "slow down" }, 2, 0, { "OTLP receiver rejected 0 log records: slow down" } },
        { "retryable", fail(ProviderErrorCode::Server, true), 0, 3, { "OTLP log export failed: [server] no" } },
        { "permanent", fail(ProviderErrorCode::PermissionDenied, false), 2, 0,
            { "dropping permanently rejected OTLP log batch: [permission_denied] no" } },
    };
    for (auto const& c : cases) {
        WorkerFixture fixture;
        auto journal = LogJournal::in_memory();
        ASSERT_TRUE(journal.append(entry(LogSeverity::Warn)));
        ASSERT_TRUE(journal.append(entry(LogSeverity::Warn)));
        detail::LogUploadWorker worker(std::move(journal), fixture.hooks(), fixture.dropped);
        // Two retryable failures before, so a reset shows.
        fixture.fake.outcomes = { fail(ProviderErrorCode::Network, true), fail(ProviderErrorCode::Network, true), c.outcome };
        worker.flush_once();
        worker.flush_once();
        // The first two flushes used up the network failures, and only the warnings of the third
        // are compared.
        fixture.warnings.clear();
        worker.flush_once();
        EXPECT_EQ(worker.journal().acked_id(), c.acked) << c.name;
        EXPECT_EQ(worker.failures(), c.failures) << c.name;
        EXPECT_EQ(fixture.warnings, c.warnings) << c.name;
        EXPECT_EQ(fixture.fake.calls.size(), 3u) << c.name;
        // The last call still has both records, so the failed flushes took nothing out of the
        // journal.
        EXPECT_EQ(fixture.fake.calls.back().entries.size(), 2u) << c.name;
    }
}

TEST(LogUpload, WithoutAServerNothingIsUploadedAndACollectionIsNotFound)
{
    WorkerFixture fixture;
    fixture.server.reset();
    auto journal = LogJournal::in_memory();
    ASSERT_TRUE(journal.append(entry(LogSeverity::Error)));
    detail::LogUploadWorker worker(std::move(journal), fixture.hooks(), fixture.dropped);
    // A missing server is no failure for a flush: the error record stays unacknowledged for a
    // later one. A collection, by contrast, has to tell its caller.
    worker.flush_once();
    EXPECT_TRUE(fixture.fake.calls.empty());
    EXPECT_EQ(worker.journal().acked_id(), 0u);
    auto collected = worker.collect_logs();
    ASSERT_FALSE(collected);
    EXPECT_EQ(collected.error(), (ProviderError { "velmoraServer is not configured for OTLP log export", ProviderErrorCode::NotFound }));
}

TEST(LogUpload, ACollectionSendsTheNewestRecordsBesidesInfoWithACollectionId)
{
    WorkerFixture fixture;
    auto journal = LogJournal::in_memory();
    // The 200 records with an index divisible by 3 are Info, which leaves 400, from index 1 to
    // index 599.
    for (int i = 0; i < 600; ++i)
        ASSERT_TRUE(journal.append(entry(i % 3 == 0 ? LogSeverity::Info : LogSeverity::Debug, 1, std::to_string(i))));
    // Puts the cursor at the end first: a collection sends acknowledged records too, and leaves
    // the cursor where it is.
    ASSERT_TRUE(journal.acknowledge(600));
    detail::LogUploadWorker worker(std::move(journal), fixture.hooks(), fixture.dropped);
    ASSERT_TRUE(worker.collect_logs());
    ASSERT_EQ(fixture.fake.calls.size(), 1u);
    auto const& call = fixture.fake.calls[0];
    EXPECT_EQ(call.reason, UploadReason::Manual);
    ASSERT_TRUE(call.collection_id);
    // The form of a version 4 UUID in lower case: the third group starts with 4, the fourth with
    // 8, 9, a or b.
    EXPECT_TRUE(std::regex_match(*call.collection_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
    ASSERT_EQ(call.entries.size(), 400u);
    EXPECT_EQ(call.entries.front().message, "1");
    EXPECT_EQ(call.entries.back().message, "599");
    EXPECT_EQ(worker.journal().acked_id(), 600u);

    // An empty journal is a success with nothing sent, unlike a missing server.
    WorkerFixture empty;
    detail::LogUploadWorker idle(LogJournal::in_memory(), empty.hooks(), empty.dropped);
    EXPECT_TRUE(idle.collect_logs());
    EXPECT_TRUE(empty.fake.calls.empty());
}

// The notice is an ordinary Warn record in the journal, so it travels like other warnings. Writing
// it sets the shared counter back to 0, so the same drops are not reported twice; a count of 0
// writes nothing.
TEST(LogUpload, DroppedRecordsAreReportedByOneNotice)
{
    WorkerFixture fixture;
    detail::LogUploadWorker worker(LogJournal::in_memory(), fixture.hooks(), fixture.dropped);
    worker.emit_dropped_notice_if_needed();
    EXPECT_TRUE(worker.journal().entries().empty());
    fixture.dropped->store(52);
    worker.emit_dropped_notice_if_needed();
    ASSERT_EQ(worker.journal().entries().size(), 1u);
    auto const& notice = worker.journal().entries().back().log;
    EXPECT_EQ(notice.message, "Dropped 52 log records before journaling because the command queue was full");
    EXPECT_EQ(notice.level, LogSeverity::Warn);
    EXPECT_EQ(notice.tag, "Native");
    EXPECT_EQ(notice.target, "velmora.cloud.logs");
    EXPECT_EQ(notice.timestamp_ms, 777u);
    EXPECT_FALSE(notice.nyapp_id);
    EXPECT_EQ(fixture.dropped->load(), 0u);
}

// The service's own thread and queue: an error record is uploaded at once, a full queue counts
// what it drops, and the count reaches the server as a warning.
TEST(LogUpload, TheServiceUploadsErrorsAtOnceAndCountsWhatAFullQueueDrops)
{
    WorkerFixture fixture;
    // Set before the service starts, so that its thread stops in the first upload and takes
    // nothing more from the queue.
    fixture.fake.hold = true;
    auto service = LogUploadService::start(LogJournal::in_memory(), fixture.hooks());
    service->record(entry(LogSeverity::Error, 1000, "failed"));
    // The queue may be filled only once the error record has left it and the thread is held;
    // otherwise the number of drops would depend on timing.
    ASSERT_TRUE(fixture.fake.wait_for_calls(1));
    EXPECT_EQ(fixture.fake.calls[0].reason, UploadReason::ErrorTrigger);
    // With 52 drops reported out of 2100 records, 2048 found room in the queue.
    for (int i = 0; i < 2100; ++i)
        service->record(entry(LogSeverity::Info, 1000, "queued"));
    fixture.fake.release();
    ASSERT_TRUE(fixture.fake.wait_for_calls(2));
    // Keeps the service's thread from adding to calls while notice refers into it. Declared after
    // service, the lock is released before the service is destroyed.
    std::lock_guard lock(fixture.fake.mutex);
    auto const& notice = fixture.fake.calls[1];
    EXPECT_EQ(notice.reason, UploadReason::Continuous);
    // The queued Info records are no part of a continuous batch, so the notice stands alone.
    ASSERT_EQ(notice.entries.size(), 1u);
    EXPECT_EQ(notice.entries[0].message, "Dropped 52 log records before journaling because the command queue was full");
}

TEST(LogUpload, ClosingTheQueueMakesALastPassAndACollectionAnswers)
{
    WorkerFixture fixture;
    auto service = LogUploadService::start(LogJournal::in_memory(), fixture.hooks());
    // A Debug record triggers no upload by itself, so the first call can only be the collection's.
    service->record(entry(LogSeverity::Debug, 1000, "context"));
    EXPECT_TRUE(service->collect(20s));
    ASSERT_TRUE(fixture.fake.wait_for_calls(1));
    EXPECT_EQ(fixture.fake.calls[0].reason, UploadReason::Manual);
    service->record(entry(LogSeverity::Warn, 1000, "last words"));
    service->close();
    std::lock_guard lock(fixture.fake.mutex);
    // Checked without waiting, because close returns only after the last pass. Whether the warning
    // went out before or during the close, it is sent once.
    ASSERT_EQ(fixture.fake.calls.size(), 2u);
    EXPECT_EQ(fixture.fake.calls[1].entries.at(0).message, "last words");
    // A collection after close is an error, not an empty success.
    EXPECT_EQ(service->collect(1s).error().code, ProviderErrorCode::Internal);
}

}
