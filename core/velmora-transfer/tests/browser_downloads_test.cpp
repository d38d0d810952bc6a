// Downloads started in the browser: engine events as browser events, what recording them does
// to the downloads store, a browser download run end to end with pause and retry, and the
// retry of a mini-app's stored download.

#include "loopback_server.h"

#include <velmora/transfer/browser_downloads.h>

#include <velmora/testing/persons_umask.h>
#include <velmora/base/threads/host_executor.h>
#include <velmora/testing/own_process.h>
#include <velmora/testing/test_again.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velmora::transfer::download {
namespace {

namespace fs = std::filesystem;
using testing::LoopbackServer;
using testing::pattern_bytes;
using testing::part_of;
using testing::read_file;
using velmora::testing::mode_of;
using namespace std::chrono_literals;

TEST(BrowserDownloadEvents, EachEngineEventHasItsBrowserEvent)
{
    DownloadRequest request;
    request.url = "https://example.test/a.zip";
    request.user_agent = "UA/1";
    request.source_page_url = "https://example.test/";
    DownloadBehavior const behavior { .request_timeout = 1500ms, .connect_timeout = std::nullopt, .max_retries = 2, .retry_delay = 750ms };
    std::string const url = "https://example.test/a.zip";
    // A target whose name is not valid UTF-8 is published with a replacement character.
    fs::path const target(std::string("/dl/a\xff.zip"));
    struct Case {
        DownloadEvent event;
        char const* name;
        char const* payload;
    };
    Case const cases[] = {
        { event::Started { url, std::nullopt, "a.zip", target, std::nullopt, 5 }, "BrowserDownloadStarted",
            R"({"taskId":"t1","tabId":"tab-2","url":"https://example.test/a.zip","fileName":"a.zip","targetPath":"/dl/a)"
            "\xEF\xBF\xBD"
            R"(.zip","mimeType":null,"totalBytes":null,"resumedBytes":5,"userAgent":"UA/1","suggestedFilename":null,)"
            R"("sourcePageUrl":"https://example.test/","cookie":null,"behavior":{"request_timeout":{"secs":1,"nanos":500000000},)"
            R"("connect_timeout":null,"max_retries":2,"retry_delay":{"secs":0,"nanos":750000000}}})" },
        { event::Progress { url, 100, 40 }, "BrowserDownloadProgress",
            R"({"taskId":"t1","tabId":"tab-2","url":"https://example.test/a.zip","downloadedBytes":40,"totalBytes":100})" },
        { event::Paused { url, std::nullopt, 40 }, "BrowserDownloadPaused",
            R"({"taskId":"t1","tabId":"tab-2","url":"https://example.test/a.zip","downloadedBytes":40,"totalBytes":null})" },
        { event::Completed { url, 100, "a.zip", "/dl/a.zip", 100 }, "BrowserDownloadCompleted",
            R"({"taskId":"t1","tabId":"tab-2","url":"https://example.test/a.zip","path":"/dl/a.zip","fileName":"a.zip",)"
            R"("downloadedBytes":100,"totalBytes":100})" },
        { event::Failed { url, 100, "http status 404", 0 }, "BrowserDownloadFailed",
            R"({"taskId":"t1","tabId":"tab-2","url":"https://example.test/a.zip","error":"http status 404",)"
            R"("downloadedBytes":0,"totalBytes":100})" },
    };
    for (auto const& c : cases) {
        auto const mapped = map_browser_download_event("t1", "tab-2", request, behavior, c.event);
        EXPECT_EQ(mapped.name, c.name);
        EXPECT_EQ(mapped.payload, c.payload) << c.name;
    }
}

// A name that is not UTF-8, or that holds a NUL, made the event's text throw: the download had
// no record and no word. Each such byte stands as the replacement character.
TEST(BrowserDownloadEvents, ANameOfAnyBytesStillGivesARecord)
{
    velmora::testing::TempDir dir("browser-events-bytes");
    DownloadRequest request;
    request.url = "https://example.test/a";
    request.suggested_filename = std::string("r\xff\xfe", 3) + std::string(1, '\0') + "port.pdf";
    auto const mapped = map_browser_download_event("t-bytes", "tab-1", request, {},
        event::Started { request.url, 10, "r_port.pdf", dir.path() / "r_port.pdf", std::nullopt, 0 });
    EXPECT_EQ(mapped.name, "BrowserDownloadStarted");
    EXPECT_NE(mapped.payload.find("\"suggestedFilename\":\"r\xEF\xBF\xBD\xEF\xBF\xBD\\u0000port.pdf\""), std::string::npos)
        << mapped.payload;
    ASSERT_TRUE(record_bridge_event(dir.path(), mapped.name, mapped.payload));
    auto const record = (*downloads_store(dir.path()))->get_record("t-bytes");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->file_name, "r_port.pdf");
}

class BridgeRecording : public ::testing::Test {
protected:
    velmora::testing::TempDir m_dir { "browser-downloads" };
    std::shared_ptr<DownloadsStore> m_store = *downloads_store(m_dir.path());

    std::expected<void, DownloadsError> apply(std::string_view name, std::string const& payload)
    {
        return record_bridge_event(m_dir.path(), name, payload);
    }
};

TEST_F(BridgeRecording, OnlyProgressLeavesATaskWithoutARecordUnrecorded)
{
    auto progress = apply("BrowserDownloadProgress", R"({"taskId":"x","tabId":"tab-7","url":"u","downloadedBytes":1})");
    EXPECT_TRUE(progress);
    EXPECT_FALSE(m_store->get_record("x"));
    // A download that failed before it started, or was paused before, is recorded all the same.
    struct Case { char const* name; DownloadStatus status; std::optional<std::string> error; };
    for (auto const& c : { Case { "BrowserDownloadPaused", DownloadStatus::Paused, std::nullopt },
             Case { "BrowserDownloadFailed", DownloadStatus::Failed, "request failed: too many redirects" } }) {
        SCOPED_TRACE(c.name);
        auto const id = std::string("early-") + c.name;
        ASSERT_TRUE(apply(c.name, R"({"taskId":")" + id + R"(","tabId":"tab-7","url":"https://site.test/files/report.pdf",)"
                R"("downloadedBytes":0,"error":"request failed: too many redirects"})"));
        auto recorded = m_store->get_record(id);
        ASSERT_TRUE(recorded);
        EXPECT_EQ(recorded->status, c.status);
        EXPECT_EQ(recorded->error, c.error);
        EXPECT_EQ(recorded->url, "https://site.test/files/report.pdf");
        EXPECT_EQ(recorded->file_name, "report.pdf");
        EXPECT_EQ(recorded->owner, (DownloadOwner { DownloadOwnerKind::Browser, "app.velmora.browser", "/tabs/tab-7", "tab-7" }));
        EXPECT_EQ(recorded->created_at_ms, recorded->updated_at_ms);
    }
    EXPECT_TRUE(apply("SomethingElse", "not even JSON"));

    auto missing = apply("BrowserDownloadProgress", R"({"taskId":"x","tabIdent":"tab-7"})");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, DownloadsError::Kind::Json);

    ASSERT_TRUE(apply("BrowserDownloadCompleted",
        R"({"taskId":"c","tabId":"tab-7","url":"u","fileName":"f.bin","path":"/dl/f.bin","downloadedBytes":9,"extra":1})"));
    auto completed = m_store->get_record("c");
    ASSERT_TRUE(completed);
    EXPECT_EQ(completed->status, DownloadStatus::Completed);
    EXPECT_EQ(completed->target_path, "/dl/f.bin");
    EXPECT_FALSE(completed->mime_type);
    EXPECT_EQ(completed->resumed_bytes, 0u);
    EXPECT_EQ(completed->completed_at_ms, completed->updated_at_ms);
    // No tab path lookup is installed: the owner's page path is made from the tab id.
    EXPECT_EQ(completed->owner, (DownloadOwner { DownloadOwnerKind::Browser, "app.velmora.browser", "/tabs/tab-7", "tab-7" }));
}

TEST_F(BridgeRecording, AStartedEventRewritesTheContextButKeepsItsResumeAndTheRecordsBirth)
{
    DownloadRecord old;
    old.task_id = "s";
    old.created_at_ms = 42;
    old.total_bytes = 7;
    ASSERT_TRUE(m_store->upsert_record(old, store::DownloadEventKind::Started));
    DownloadRequestContext earlier;
    earlier.headers = { { "x-old", "1" } };
    earlier.resume.etag = "\"v1\"";
    earlier.resume.downloaded = 30;
    ASSERT_TRUE(m_store->upsert_request_context("s", earlier));

    ASSERT_TRUE(apply("BrowserDownloadStarted",
        R"({"taskId":"s","tabId":"tab-1","url":"u","fileName":"f","targetPath":"/dl/f","resumedBytes":30,"cookie":"k=v"})"));
    auto record = m_store->get_record("s");
    ASSERT_TRUE(record);
    EXPECT_EQ(record->created_at_ms, 42u);
    EXPECT_EQ(record->status, DownloadStatus::Downloading);
    EXPECT_EQ(record->downloaded_bytes, 30u);
    EXPECT_FALSE(record->total_bytes);
    auto context = m_store->get_request_context("s");
    ASSERT_TRUE(context);
    EXPECT_TRUE(context->headers.empty());
    EXPECT_EQ(context->resume, earlier.resume);
    EXPECT_EQ(context->cookie, "k=v");
    EXPECT_EQ(context->behavior, DownloadBehavior {}) << "no behaviour in the payload: the default";

    ASSERT_TRUE(apply("BrowserDownloadProgress", R"({"taskId":"s","downloadedBytes":31,"totalBytes":99})"));
    EXPECT_EQ(m_store->get_record("s")->total_bytes, 99u);
    ASSERT_TRUE(apply("BrowserDownloadProgress", R"({"taskId":"s","downloadedBytes":32})"));
    EXPECT_FALSE(m_store->get_record("s")->total_bytes) << "a progress without a total drops the total";
}

class BrowserRun : public ::testing::Test {
protected:
    velmora::testing::TempDir m_dir { "browser-run" };
    LoopbackServer m_server;
    std::mutex m_mutex;
    std::vector<BrowserDownloadEvent> m_published;

    BrowserRecording recording(fs::path data_dir)
    {
        return { std::move(data_dir), [this](BrowserDownloadEvent const& event) {
                    std::lock_guard lock(m_mutex);
                    m_published.push_back(event);
                } };
    }
    std::vector<std::string> names()
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (auto const& event : m_published)
            if (out.empty() || out.back() != event.name)
                out.push_back(event.name);
        return out;
    }
};

TEST_F(BrowserRun, APausedDownloadIsRecordedFromItsEventsAndResumesOnRetry)
{
    auto const body = pattern_bytes(1024 * 1024);
    m_server.set_body(body, "\"b1\"");
    m_server.set_chunk_delay(10ms);
    auto const data = m_dir.path() / "browser";
    auto const target = m_dir.path() / "dl" / "big.bin";
    auto task = DownloadTask::create(m_server.url(), target.parent_path())
                    .with_target_path(target)
                    .with_browser_persistence(data, "b-1");
    task.request.source_page_url = "https://site.test/page";
    task.behavior.max_retries = 0;

    auto commands = register_active_download("b-1");
    std::promise<void> progressed;
    std::once_flag once;
    auto rec = recording(data);
    auto const publish = rec.publish;
    rec.publish = [&](BrowserDownloadEvent const& event) {
        publish(event);
        if (event.name == "BrowserDownloadProgress")
            std::call_once(once, [&] { progressed.set_value(); });
    };
    auto running = std::async(std::launch::async, [&] { return run_browser_download_task(std::move(task), commands, "b-1", "tab-3", rec); });
    ASSERT_EQ(progressed.get_future().wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(send_active_download_command("b-1", ActiveDownloadCommand::Pause));
    auto paused = running.get();
    unregister_active_download("b-1");
    ASSERT_FALSE(paused);
    EXPECT_EQ(paused.error().message, "Download paused");
    EXPECT_EQ(names(), (std::vector<std::string> { "BrowserDownloadStarted", "BrowserDownloadProgress", "BrowserDownloadPaused" }));

    auto stored = get_record(data, "b-1");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, DownloadStatus::Paused);
    EXPECT_TRUE((*stored)->retry);
    EXPECT_EQ((*stored)->owner.tab_id, "tab-3") << "the record comes from the browser's events, not the engine's own";
    auto const kept = (*stored)->downloaded_bytes;
    ASSERT_GT(kept, 0u);
    EXPECT_EQ(fs::file_size(part_of(target)), kept);

    {
        std::lock_guard lock(m_mutex);
        m_published.clear();
    }
    m_server.set_chunk_delay(0ms);
    ASSERT_TRUE(retry_stored_download("b-1", recording(data)));
    EXPECT_EQ(read_file(target), body);
    EXPECT_EQ(names(), (std::vector<std::string> { "BrowserDownloadStarted", "BrowserDownloadProgress", "BrowserDownloadCompleted" }));
    {
        std::lock_guard lock(m_mutex);
        EXPECT_NE(m_published.front().payload.find("\"resumedBytes\":" + std::to_string(kept)), std::string::npos)
            << m_published.front().payload;
        EXPECT_NE(m_published.front().payload.find("\"sourcePageUrl\":\"https://site.test/page\""), std::string::npos);
    }
    EXPECT_EQ(m_server.requests().back().range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ((*get_record(data, "b-1"))->status, DownloadStatus::Completed);
}

// A download that never starts (its address redirects for ever) is still on the downloads
// page: its only event records it as failed with the reason.
TEST_F(BrowserRun, ADownloadThatFailsBeforeItStartsIsRecordedAsFailed)
{
    auto const data = m_dir.path() / "browser";
    auto task = DownloadTask::create(m_server.url("/loop"), m_dir.path() / "dl").with_browser_persistence(data, "b-loop");
    task.behavior.max_retries = 0;
    auto commands = register_active_download("b-loop");
    auto outcome = run_browser_download_task(std::move(task), commands, "b-loop", "tab-4", recording(data));
    unregister_active_download("b-loop");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(names(), std::vector<std::string> { "BrowserDownloadFailed" });
    auto stored = (*downloads_store(data))->get_record("b-loop");
    ASSERT_TRUE(stored) << "the failure left no record";
    EXPECT_EQ(stored->status, DownloadStatus::Failed);
    EXPECT_EQ(stored->error, outcome.error().message);
    EXPECT_EQ(stored->owner.tab_id, "tab-4");
    EXPECT_EQ(stored->url, m_server.url("/loop"));
    // The downloads page lists it as the failure it is, with its reason: it never made a file,
    // so none was removed.
    auto listed = list_downloads(data);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->downloads.size(), 1u);
    EXPECT_EQ(listed->downloads.front().task_id, "b-loop");
    EXPECT_EQ(listed->downloads.front().status, DownloadStatus::Failed);
    EXPECT_EQ(listed->downloads.front().error, outcome.error().message);
}

// A download from a server that never ends its body (one byte a second keeps it moving, so no
// stall bound ends it) is paused when the application quits: the executor's shutdown, which
// joins the thread the download runs on, returns, and the download is recorded as paused with
// what it got so far in its part file. The shutdown is the process's, once.
TEST_F(BrowserRun, QuittingPausesADownloadThatNeverEnds)
{
    VELMORA_NEEDS_OWN_PROCESS("it shuts the process-wide executor down");
    auto const data = m_dir.path() / "browser";
    auto const target = m_dir.path() / "dl" / "endless.bin";
    auto task = DownloadTask::create(m_server.url("/trickle.bin"), target.parent_path())
                    .with_target_path(target)
                    .with_browser_persistence(data, "b-endless");
    auto commands = register_active_download("b-endless");
    auto progressed = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    BrowserRecording rec { data, [progressed, once](BrowserDownloadEvent const& event) {
                              if (event.name == "BrowserDownloadProgress")
                                  std::call_once(*once, [&] { progressed->set_value(); });
                          } };
    base::host_executor()->spawn_blocking([task = std::move(task), commands = std::move(commands), rec]() mutable {
        (void)run_browser_download_task(std::move(task), std::move(commands), "b-endless", "tab-5", rec);
    });
    ASSERT_EQ(progressed->get_future().wait_for(20s), std::future_status::ready) << "the download never made progress";
    // The shutdown on a thread of its own, so that a join that never returns fails the test.
    auto shut = std::make_shared<std::promise<void>>();
    std::thread([shut] {
        base::shut_host_executor_down();
        shut->set_value();
    }).detach();
    ASSERT_EQ(shut->get_future().wait_for(20s), std::future_status::ready) << "the exit waited for the download";
    auto stored = get_record(data, "b-endless");
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->status, DownloadStatus::Paused);
    EXPECT_GT((*stored)->downloaded_bytes, 0u);
    EXPECT_EQ(fs::file_size(part_of(target)), (*stored)->downloaded_bytes);
}

// A mini-app's download into its own folders, running when the application quits: nothing can
// resume it after the exit (no record lists it), and its staging part was left behind at each
// quit. The exit lets go of it; a download of the person's keeps its part (above).
TEST_F(BrowserRun, QuittingLetsGoOfAMiniAppsStagingPart)
{
    VELMORA_NEEDS_OWN_PROCESS("it shuts the process-wide executor down");
    auto const data = m_dir.path() / "data";
    auto const staging = m_dir.path() / "temp" / ".download-staging" / "session" / "download_1";
    fs::create_directories(staging.parent_path());
    DownloadPersistence const persistence { .store_root = data, .task_id = "m-quit",
        .owner = { DownloadOwnerKind::NyApp, "app.test", std::nullopt, std::nullopt }, .managed = false };
    auto progressed = std::make_shared<std::promise<void>>();
    auto once = std::make_shared<std::once_flag>();
    auto url = m_server.url("/trickle.bin");
    base::host_executor()->spawn_blocking([=] {
        (void)download_to_path_with_behavior(staging, { url, {} }, persistence, std::nullopt, DownloadBehavior {},
            [progressed, once](std::uint64_t, std::optional<std::uint64_t>) { std::call_once(*once, [&] { progressed->set_value(); }); });
    });
    ASSERT_EQ(progressed->get_future().wait_for(20s), std::future_status::ready) << "the download never made progress";
    ASSERT_FALSE(part_of(staging).empty());
    auto shut = std::make_shared<std::promise<void>>();
    std::thread([shut] {
        base::shut_host_executor_down();
        shut->set_value();
    }).detach();
    ASSERT_EQ(shut->get_future().wait_for(20s), std::future_status::ready) << "the exit waited for the download";
    std::vector<std::string> left;
    for (auto const& entry : fs::directory_iterator(staging.parent_path()))
        left.push_back(entry.path().filename().string());
    EXPECT_TRUE(left.empty()) << left.front();
    auto const context = (*downloads_store(data))->get_request_context("m-quit");
    EXPECT_FALSE(context && context->resume.part) << "the resume data still names a part";
}

TEST_F(BrowserRun, EventsReachThePagesWhenTheStoreCannotBeOpened)
{
    m_server.set_body("small body", "\"s\"");
    // "app_state" taken by a file: the store cannot be made.
    velmora::testing::TempDir broken;
    broken.write("app_state", "not a folder");
    auto const target = m_dir.path() / "dl" / "small.txt";
    auto task = DownloadTask::create(m_server.url(), target.parent_path())
                    .with_target_path(target)
                    .with_browser_persistence(broken.path(), "b-2");
    auto commands = register_active_download("b-2");
    auto done = run_browser_download_task(std::move(task), commands, "b-2", "tab-1", recording(broken.path()));
    unregister_active_download("b-2");
    ASSERT_TRUE(done);
    EXPECT_EQ(read_file(target), "small body");
    EXPECT_EQ(names(), (std::vector<std::string> { "BrowserDownloadStarted", "BrowserDownloadProgress", "BrowserDownloadCompleted" }));
}

TEST_F(BrowserRun, AMiniAppsStoredDownloadRetriesWithoutBrowserEvents)
{
    m_server.set_body("app body", "\"a\"");
    auto const data = m_dir.path() / "data";
    auto const target = m_dir.path() / "dl" / "app.txt";
    m_server.cut_next_after(3);
    DownloadPersistence const persistence { data, "m-1", { DownloadOwnerKind::NyApp, "app.test", std::nullopt, std::nullopt }, true };
    DownloadBehavior once;
    once.max_retries = 0;
    auto failed = download_to_path_with_behavior(target, { m_server.url(), {} }, persistence, std::nullopt, once, {});
    ASSERT_FALSE(failed);
    ASSERT_EQ((*get_record(data, "m-1"))->status, DownloadStatus::Failed);

    ASSERT_TRUE(retry_stored_download("m-1", recording(data)));
    EXPECT_EQ(read_file(target), "app body");
    EXPECT_TRUE(names().empty());
    EXPECT_EQ((*get_record(data, "m-1"))->status, DownloadStatus::Completed);
    EXPECT_EQ(m_server.requests().back().range, "bytes=3-");

    auto again = retry_stored_download("m-1", recording(data));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "download is not paused or failed");
    EXPECT_EQ(retry_stored_download("nobody", recording(data)).error(), "download not found: nobody");
}

// A mini-app's download into the person's Downloads folder that was cut off (as when brevon
// ended under it), retried from the downloads page, is fetched into its stored target (its
// staging file) and ends in that folder as the person's file, with their umask as the first
// run's had, where the process's narrowed umask made it 0600; a file that took its name
// meanwhile stays, and it takes a free name beside it. The staging folders and the records stay
// brevon's, owner-only.
TEST_F(BrowserRun, AMiniAppsRetriedDownloadIsThePersonsFileInBrevonsOwnFolder)
{
    struct Case {
        mode_t persons_umask;
        mode_t file;
    };
    velmora::testing::NarrowedUmask umasks;
    m_server.set_body("app body", "\"a\"");
    auto const data = m_dir.path() / "data";
    auto const temp = m_dir.path() / "temp";
    DownloadBehavior once;
    once.max_retries = 0;
    for (auto const& c : { Case { 022, 0644 }, Case { 027, 0640 } }) {
        SCOPED_TRACE(c.persons_umask);
        umasks.set_persons(c.persons_umask);
        auto const id = "m-person-" + std::to_string(c.persons_umask);
        auto const staging = temp / ".download-staging" / "session";
        auto const target = staging / id;
        auto const downloads = m_dir.path() / "Downloads";
        m_server.cut_next_after(3);
        DownloadPersistence const persistence { .store_root = data, .task_id = id,
            .owner = { DownloadOwnerKind::NyApp, "app.test", std::nullopt, std::nullopt }, .managed = true,
            .destination = downloads / "app.txt" };
        ASSERT_FALSE(download_to_path_with_behavior(target, { m_server.url(), {} }, persistence, std::nullopt, once, {}));
        ASSERT_EQ((*get_record(data, id))->status, DownloadStatus::Failed);
        // The first case takes the name; the second finds the first's file there and takes a free
        // name beside it.
        auto const saved = downloads / (c.persons_umask == 022 ? "app.txt" : "app (1).txt");

        auto retried = retry_stored_download(id, recording(data));
        ASSERT_TRUE(retried) << retried.error();
        EXPECT_EQ(read_file(saved), "app body");
        EXPECT_EQ(mode_of(saved), c.file);
        EXPECT_FALSE(fs::exists(target)) << "the file stayed in the staging folder";
        EXPECT_FALSE(fs::exists(part_of(saved)));
        auto const record = *get_record(data, id);
        EXPECT_EQ(record->status, DownloadStatus::Completed);
        EXPECT_EQ(record->target_path, saved.string());
        EXPECT_EQ(record->file_name, saved.filename().string());
        for (auto const& folder : { temp, temp / ".download-staging", staging })
            EXPECT_EQ(mode_of(folder), 0700u) << folder;
        for (auto const& entry : fs::recursive_directory_iterator(data))
            EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
    }
}

// A mini-app's download into Downloads that named no file is named by its server, retried from
// the downloads page too: it ended under the URL's name, where its first run would have taken
// the server's.
TEST_F(BrowserRun, AMiniAppsRetriedDownloadThatNamedNoFileTakesTheServersName)
{
    m_server.set_body("app body", "\"a\"");
    m_server.set_disposition("attachment; filename*=UTF-8''server%20named.txt");
    auto const data = m_dir.path() / "data";
    auto const target = m_dir.path() / "temp" / ".download-staging" / "session" / "m-served";
    auto const downloads = m_dir.path() / "Downloads";
    DownloadBehavior once;
    once.max_retries = 0;
    m_server.cut_next_after(3);
    DownloadPersistence const persistence { .store_root = data, .task_id = "m-served",
        .owner = { DownloadOwnerKind::NyApp, "app.test", std::nullopt, std::nullopt }, .managed = true,
        .destination = downloads / "get", .server_names = true };
    ASSERT_FALSE(download_to_path_with_behavior(target, { m_server.url(), {} }, persistence, std::nullopt, once, {}));

    auto retried = retry_stored_download("m-served", recording(data));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_EQ(read_file(downloads / "server named.txt"), "app body");
    EXPECT_FALSE(fs::exists(downloads / "get"));
    EXPECT_EQ((*get_record(data, "m-served"))->file_name, "server named.txt");
}

// A browser download whose name the person took for a file of their own while it was paused or
// after it failed (a copy, another program's file) ends beside that file under a free name, the
// person's file untouched and the record and the pages' event naming where the download is. A
// failed one whose part file is gone really downloads again: it was answered "ok", did
// nothing, and took the person's file for its own.
TEST_F(BrowserRun, AResumedOrRetriedDownloadEndsBesideThePersonsFileOfItsName)
{
    auto const body = pattern_bytes(1024 * 1024);
    m_server.set_body(body, "\"p1\"");
    auto const data = m_dir.path() / "browser";
    struct Case {
        char const* what;
        bool pause; // paused part way; else cut off, and failed
        bool keep_part;
    };
    int n = 0;
    for (auto const& c : { Case { "paused, then resumed", true, true }, Case { "failed, then retried from its part", false, true },
             Case { "failed, its part gone, then retried", false, false } }) {
        SCOPED_TRACE(c.what);
        auto const id = "b-person-" + std::to_string(n);
        auto const dir = m_dir.path() / ("dl-" + std::to_string(n++));
        auto const target = dir / "x.bin";
        auto task = DownloadTask::create(m_server.url(), dir).with_target_path(target).with_browser_persistence(data, id);
        task.behavior.max_retries = 0;
        auto rec = recording(data);
        if (c.pause) {
            m_server.set_chunk_delay(10ms);
            auto const publish = rec.publish;
            rec.publish = [publish, id](BrowserDownloadEvent const& event) {
                publish(event);
                if (event.name == "BrowserDownloadProgress")
                    send_active_download_command(id, ActiveDownloadCommand::Pause);
            };
        } else {
            m_server.cut_next_after(1000);
        }
        auto commands = register_active_download(id);
        auto first = run_browser_download_task(std::move(task), commands, id, "tab-6", rec);
        unregister_active_download(id);
        ASSERT_FALSE(first);
        ASSERT_EQ((*get_record(data, id))->status, c.pause ? DownloadStatus::Paused : DownloadStatus::Failed);
        ASSERT_TRUE(fs::exists(part_of(target)));
        if (!c.keep_part)
            fs::remove(part_of(target));
        std::ofstream(target) << "mine";

        m_server.set_chunk_delay(0ms);
        {
            std::lock_guard lock(m_mutex);
            m_published.clear();
        }
        auto retried = retry_stored_download(id, recording(data));
        ASSERT_TRUE(retried) << retried.error();
        auto const saved = dir / "x (1).bin";
        EXPECT_TRUE(read_file(target) == "mine") << "the person's file was written over";
        EXPECT_TRUE(read_file(saved) == body) << "the download is not whole beside the person's file";
        for (auto const& stray : { part_of(target), part_of(saved) })
            EXPECT_FALSE(fs::exists(stray)) << stray;
        auto const record = *get_record(data, id);
        EXPECT_EQ(record->status, DownloadStatus::Completed);
        EXPECT_EQ(record->target_path, saved.string());
        EXPECT_EQ(record->file_name, "x (1).bin");
        std::lock_guard lock(m_mutex);
        ASSERT_FALSE(m_published.empty());
        EXPECT_EQ(m_published.back().name, "BrowserDownloadCompleted");
        EXPECT_NE(m_published.back().payload.find("\"fileName\":\"x (1).bin\""), std::string::npos) << m_published.back().payload;
    }
}

// A download named "x.part" had its part file at its own name: the search for a free name found
// its own reservation there, removed it and tried the next, for ever, and the exit waited on
// it. Each such name is saved under a name of its own, twice. Run in a process of its own (the
// test program started again, as a fork of a process with threads may hang on a lock one of
// them held), with an alarm, so that a search without end fails the test rather than holding it.
namespace {

[[noreturn]] void download_names_like_part_files(LoopbackServer& server, fs::path const& root)
{
    ::alarm(60);
    server.set_body("whole", "\"n1\"");
    auto const data = root / "browser";
    auto const dir = root / "dl";
    int n = 0;
    for (auto const* name : { "x.part", "x (1).part", ".part" })
        for (int twice = 0; twice < 2; ++twice) {
            auto const id = "b-named-" + std::to_string(n++);
            auto task = DownloadTask::create(server.url(), dir).with_browser_persistence(data, id);
            task.request.suggested_filename = name;
            auto commands = register_active_download(id);
            auto done = run_browser_download_task(std::move(task), commands, id, "tab-9", BrowserRecording { data, {} });
            unregister_active_download(id);
            if (!done) {
                std::fprintf(stderr, "a download failed: %s\n", done.error().message.c_str());
                ::_exit(2);
            }
        }
    std::set<std::string> saved;
    for (auto const& entry : fs::directory_iterator(dir)) {
        saved.insert(entry.path().filename().string());
        if (read_file(entry.path()) != "whole") {
            std::fprintf(stderr, "%s is not whole\n", entry.path().c_str());
            ::_exit(3);
        }
    }
    std::set<std::string> const wanted { "x.part", "x (1).part", "x (1) (1).part", "x (1) (2).part", ".part", ".part (1)" };
    if (saved != wanted) {
        for (auto const& name : saved)
            std::fprintf(stderr, "saved as: %s\n", name.c_str());
        ::_exit(4);
    }
    // Ended at once, past every destructor: the process's threads (the server's, the host's)
    // are still running, and the temporary folder is its own.
    std::error_code ignored;
    fs::remove_all(root, ignored);
    ::_exit(0);
}

}

TEST_F(BrowserRun, DownloadsNamedLikePartFilesAreSavedUnderNamesOfTheirOwn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(download_names_like_part_files(m_server, m_dir.path()), ::testing::ExitedWithCode(0), "");
}

// A paused download's part file replaced by a link to the person's file (as a sync or dedup tool
// may) was resumed through the link, the person's file growing to the download's length and the
// "completed" file being the link; a FIFO there held the download and the exit. Neither is the
// download's part: it is met as gone, and the download starts over in a part of its own. (The
// Downloads page lists such a download as removed; a run that goes on meets it as here.)
TEST_F(BrowserRun, APausedDownloadsPartReplacedByALinkOrAFifoIsNeverWrittenThrough)
{
    auto const body = pattern_bytes(512 * 1024);
    m_server.set_body(body, "\"s1\"");
    auto const data = m_dir.path() / "browser";
    auto const victim = m_dir.path() / "victim.txt";
    std::ofstream(victim) << "the person's 19 B!!";
    int n = 0;
    for (auto const* swapped : { "link", "fifo" }) {
        SCOPED_TRACE(swapped);
        auto const id = "b-swap-" + std::to_string(n);
        auto const dir = m_dir.path() / ("dl-swap-" + std::to_string(n++));
        auto const target = dir / "s.bin";
        auto const run = [&](BrowserRecording const& rec) {
            auto task = DownloadTask::create(m_server.url(), dir).with_target_path(target).with_browser_persistence(data, id);
            task.behavior.max_retries = 0;
            auto commands = register_active_download(id);
            auto outcome = run_browser_download_task(std::move(task), commands, id, "tab-10", rec);
            unregister_active_download(id);
            return outcome;
        };
        m_server.set_chunk_delay(10ms);
        auto rec = recording(data);
        auto const publish = rec.publish;
        rec.publish = [publish, id](BrowserDownloadEvent const& event) {
            publish(event);
            if (event.name == "BrowserDownloadProgress")
                send_active_download_command(id, ActiveDownloadCommand::Pause);
        };
        ASSERT_FALSE(run(rec));
        ASSERT_EQ((*downloads_store(data))->get_record(id)->status, DownloadStatus::Paused);
        // The part is the one entry beside the target.
        std::vector<fs::path> parts;
        for (auto const& entry : fs::directory_iterator(dir))
            parts.push_back(entry.path());
        ASSERT_EQ(parts.size(), 1u);
        auto const part = parts.front();
        fs::remove(part);
        if (std::string_view(swapped) == "link")
            fs::create_symlink(victim, part);
        else
            ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);

        m_server.set_chunk_delay(0ms);
        auto retried = std::async(std::launch::async, [&] { return run(recording(data)); });
        if (retried.wait_for(60s) != std::future_status::ready) {
            // Let a writer held on the FIFO go, so that the test ends.
            int const reader = ::open(part.c_str(), O_RDONLY | O_NONBLOCK);
            (void)retried.wait_for(60s);
            ::close(reader);
            FAIL() << "the resumed download waited on what took its part's name";
        }
        auto const resumed = retried.get();
        ASSERT_TRUE(resumed) << resumed.error().message;
        EXPECT_TRUE(read_file(victim) == "the person's 19 B!!") << fs::file_size(victim) << " bytes in the person's file";
        // Beside the target, or under a free name while what took the part's name holds it.
        EXPECT_EQ(resumed->path.parent_path(), dir);
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(resumed->path))) << "the download is not a file of its own";
        EXPECT_TRUE(read_file(resumed->path) == body);
        EXPECT_EQ(fs::symlink_status(part).type(), std::string_view(swapped) == "link" ? fs::file_type::symlink : fs::file_type::fifo)
            << "what took the part's name is not the download's to remove";
        EXPECT_EQ((*downloads_store(data))->get_record(id)->status, DownloadStatus::Completed);
    }
}

// A download the disk's reserve stopped mid-way gave its bytes back and was then listed as
// "removed", and Retry answered "unsupported operation" once room was made. It stays failed with
// its reason, and Retry downloads it. The reserve is set just under what a memory file system
// has free, so that it stops the download a few MiB in; the retry keeps the default reserve,
// which the file system has room for. The test runs itself again on a file system of its own (in
// a mount namespace): on a shared one, another program writing meanwhile (this test in another
// run of the suite among them) took the room before the first byte.
TEST_F(BrowserRun, ADownloadTheReserveStoppedIsRetriedWholeOnceThereIsRoom)
{
    constexpr char const* ROOM = "VELMORA_TEST_DOWNLOAD_ROOM";
    char const* room = std::getenv(ROOM);
    if (!room) {
        auto const own = m_dir.path() / "room";
        fs::create_directories(own);
        velmora::testing::expect_passes_again(velmora::testing::on_own_memory_file_system(own, "512m"),
            { std::string(ROOM) + "=" + own.string() }, 60s);
        return;
    }
    struct statvfs shm {};
    ASSERT_EQ(::statvfs(room, &shm), 0);
    // A body of no announced length, which only the reserve met on the way stops.
    std::string const body(std::size_t { 64 } << 20, 's');
    m_server.set_stream(body.size());
    auto const data = m_dir.path() / "browser";
    auto const dir = fs::path(room) / "downloads";
    auto task = DownloadTask::create(m_server.url("/stream.bin"), dir).with_browser_persistence(data, "b-room");
    task.request.suggested_filename = "room.bin";
    task.behavior.max_retries = 0;
    auto const free = static_cast<std::uint64_t>(shm.f_bavail) * shm.f_frsize;
    task.behavior.keep_free_bytes = free - (std::uint64_t { 8 } << 20);
    auto commands = register_active_download("b-room");
    auto stopped = run_browser_download_task(std::move(task), commands, "b-room", "tab-11", recording(data));
    unregister_active_download("b-room");
    ASSERT_FALSE(stopped) << "the reserve never stopped the download";
    ASSERT_TRUE(stopped.error().message.starts_with(NO_ROOM_TEXT)) << stopped.error().message;
    ASSERT_GT(stopped.error().downloaded, 0u);

    auto const listed = *get_record(data, "b-room");
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->status, DownloadStatus::Failed);
    EXPECT_EQ(listed->error, stopped.error().message);
    EXPECT_TRUE(listed->retry);
    auto retried = retry_stored_download("b-room", recording(data));
    ASSERT_TRUE(retried) << retried.error();
    EXPECT_TRUE(read_file(dir / "room.bin") == body);
    EXPECT_EQ((*get_record(data, "b-room"))->status, DownloadStatus::Completed);
    fs::remove_all(dir);
}

// "photo.jpg", "photo.png" and "photo" all had the part file "photo.part": removing the entry of
// an old "x.bin" that did not end deleted the person's own "x.part", or the part of another
// download running meanwhile (its "x.txt"), which then failed "commit failed" with what it had.
// A part's name is its download's own, and only the download that holds it removes it.
TEST_F(BrowserRun, RemovingAnOldEntryKeepsThePersonsPartFileAndAnotherDownloadsPart)
{
    auto const body = pattern_bytes(512 * 1024);
    m_server.set_body(body, "\"r1\"");
    m_server.set_chunk_delay(5ms);
    auto const data = m_dir.path() / "browser";
    auto const dir = m_dir.path() / "dl";
    fs::create_directories(dir);
    std::ofstream(dir / "x.part") << "the person's own";
    auto store = *downloads_store(data);
    DownloadRecord old;
    old.task_id = "b-old";
    old.status = DownloadStatus::Failed;
    old.url = m_server.url();
    old.file_name = "x.bin";
    old.target_path = (dir / "x.bin").string();
    old.downloaded_bytes = 10;
    old.error = "connection reset";
    ASSERT_TRUE(store->upsert_record(old, store::DownloadEventKind::Failed));
    ASSERT_TRUE(store->upsert_request_context("b-old", DownloadRequestContext {}));

    auto task = DownloadTask::create(m_server.url(), dir).with_browser_persistence(data, "b-running");
    task.request.suggested_filename = "x.txt";
    task.behavior.max_retries = 0;
    auto rec = recording(data);
    auto const publish = rec.publish;
    std::optional<std::expected<bool, DownloadsError>> removed;
    rec.publish = [&, publish](BrowserDownloadEvent const& event) {
        publish(event);
        // The old entry goes while the other download runs.
        if (event.name == "BrowserDownloadProgress" && !removed)
            removed = store->remove_download("b-old");
    };
    auto commands = register_active_download("b-running");
    auto done = run_browser_download_task(std::move(task), commands, "b-running", "tab-8", rec);
    unregister_active_download("b-running");
    ASSERT_TRUE(removed && *removed && **removed);
    EXPECT_EQ(read_file(dir / "x.part"), "the person's own");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->path, dir / "x.txt");
    EXPECT_TRUE(read_file(dir / "x.txt") == body) << "the running download lost its part";
    EXPECT_FALSE(store->get_record("b-old"));
}

// A first download whose name the person takes for a file while it runs is saved beside that
// file too: it failed with "target already exists" at its very end, or, where it could replace,
// wrote over the person's file.
TEST_F(BrowserRun, AFirstDownloadWhoseNameIsTakenWhileItRunsEndsBesideThatFile)
{
    m_server.set_body("downloaded", "\"f1\"");
    auto const data = m_dir.path() / "browser";
    auto const dir = m_dir.path() / "dl";
    auto task = DownloadTask::create(m_server.url("/file.bin"), dir).with_browser_persistence(data, "b-first");
    task.request.suggested_filename = "y.txt";
    auto rec = recording(data);
    auto const publish = rec.publish;
    rec.publish = [publish, &dir](BrowserDownloadEvent const& event) {
        if (event.name == "BrowserDownloadStarted")
            std::ofstream(dir / "y.txt") << "mine";
        publish(event);
    };
    auto commands = register_active_download("b-first");
    auto done = run_browser_download_task(std::move(task), commands, "b-first", "tab-7", rec);
    unregister_active_download("b-first");
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(done->path, dir / "y (1).txt");
    EXPECT_EQ(read_file(dir / "y.txt"), "mine");
    EXPECT_EQ(read_file(dir / "y (1).txt"), "downloaded");
    EXPECT_FALSE(fs::exists(dir / "y.part"));
    EXPECT_FALSE(fs::exists(dir / "y (1).part"));
    auto const record = *get_record(data, "b-first");
    EXPECT_EQ(record->status, DownloadStatus::Completed);
    EXPECT_EQ(record->file_name, "y (1).txt");
}

}
}

namespace velmora::transfer::download {
namespace {

TEST(BrowserRetryHandler, RetriesReachTheFirstInstalledHandlerOnly)
{
    VELMORA_NEEDS_OWN_PROCESS("the browser's retry handler is installed once per process and stays; this test "
                              "retries before it is installed and after");
    auto before = retry_browser_owned_download("b-7");
    ASSERT_FALSE(before);
    EXPECT_EQ(before.error().kind, DownloadsError::Kind::Unsupported);
    EXPECT_EQ(before.error().text, "browser download retry handler is unavailable");

    std::vector<std::string> first, second;
    EXPECT_TRUE(install_browser_retry_handler([&](std::string const& id) -> std::expected<void, DownloadsError> {
        first.push_back(id);
        if (id == "refused")
            return std::unexpected(DownloadsError { DownloadsError::Kind::Unsupported, "download is not retryable" });
        return {};
    }));
    EXPECT_FALSE(install_browser_retry_handler([&](std::string const& id) -> std::expected<void, DownloadsError> {
        second.push_back(id);
        return {};
    }));
    EXPECT_TRUE(retry_browser_owned_download("b-7"));
    auto refused = retry_browser_owned_download("refused");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "download is not retryable");
    EXPECT_EQ(first, (std::vector<std::string> { "b-7", "refused" }));
    EXPECT_TRUE(second.empty());
}

}
}
