/*
 * Runs browser downloads against an HTTP server on the loopback address and checks the files, the
 * stored records, the published events and the list of running downloads. A first download runs on
 * the calling thread until it has ended, so its record can be read at once, whereas a retry goes
 * on after its call returns and has to be waited for. Settings and records live in a temporary
 * directory, but the running list, its watcher and the context provider belong to the process.
 * Tests must therefore compare with what was there before, or take down what they installed.
 */
#include <velmora/browser/downloads.h>

#include <velmora/testing/persons_umask.h>
#include <velmora/nyapp/package/error.h>
#include <velmora/settings/settings.h>
#include <velmora/testing/temp_dir.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <set>
#include <thread>

namespace velmora::browser {
namespace {

namespace download = transfer::download;
using namespace std::chrono_literals;
using velmora::testing::mode_of;

// Holds the server, the directories and the published events. The events are guarded by a mutex,
// since a retry publishes while the test thread waits.
class BrowserDownloadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server.Get("/report.pdf", [](httplib::Request const&, httplib::Response& response) {
            response.set_content(std::string(4096, 'r'), "application/pdf");
        });
        // A quarter megabyte in four parts, 20 ms apart.
        m_server.Get("/slow.bin", [](httplib::Request const&, httplib::Response& response) {
            response.set_header("Content-Disposition", "attachment; filename=\"slow.bin\"");
            // The length is 256 * 1024 = 262144 bytes. The provider sends at most 65536 per call,
            // which makes the four parts.
            response.set_content_provider(std::size_t { 256 } << 10, "application/octet-stream",
                [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                    static std::string const part(64 * 1024, 's');
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    // The smaller of the two lengths keeps the last part from running past the
                    // announced body.
                    return sink.write(part.data(), std::min(length, part.size()));
                });
        });
        // Binding happens before the listener thread starts, so the port is known when url()
        // builds an address from it.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        ASSERT_GT(m_port, 0);
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Waits until the listener runs, so that a test's first request finds it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        settings::Settings chosen;
        // The downloads learn their folder from the saved settings. It is named here but not
        // created, and the umask test relies on a download making it.
        chosen.download_dir = (m_dir.path() / "Downloads").string();
        ASSERT_TRUE(settings::save(data_dir(), chosen));
    }
    void TearDown() override
    {
        // The thread sits in the listen call until the server is stopped, so the join has to come
        // second.
        m_server.stop();
        m_thread.join();
    }
    std::filesystem::path data_dir() const { return m_dir.path() / "data"; }
    std::string url(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path); }
    // The returned context publishes into this fixture, so downloads started with it must have
    // ended before the fixture goes away.
    BrowserDownloadContext context()
    {
        return { data_dir(), "Velmora-Test", [this](std::string const& name, std::string const& payload) {
                    // Appending and notifying under the lock pairs with the wait in the retry
                    // test, which looks at the last event.
                    std::lock_guard lock(m_mutex);
                    m_events.emplace_back(name, payload);
                    m_changed.notify_all();
                } };
    }
    // Copies under the lock. A caller that already holds m_mutex must read m_events directly
    // instead.
    std::vector<std::pair<std::string, std::string>> events()
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }

    testing::TempDir m_dir { "browser-downloads" };
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::pair<std::string, std::string>> m_events;
};

// The web view's own name won over what the server named: `filename*=UTF-8''"report.pdf"` was
// saved as "_report.pdf_". The server's name, read by the transfer's one rule, decides; the
// view's suggestion (a link's download attribute) stands where the header names nothing.
TEST(BrowserDownloadNaming, TheServersNameReachesABrowserDownload)
{
    struct Case {
        char const* disposition;
        char const* suggested;
        char const* saved;
    };
    // In the second row the two quotes are part of a plain filename and mark no character set, so
    // they stay. In the third the server's leading dot is kept, although the view suggests "part".
    // The last two name nothing, one by a bare header and one by having none, and fall back to the
    // suggestion.
    for (auto const& c : { Case { "attachment; filename*=UTF-8''\"report.pdf\"", "_report.pdf_", "report.pdf" },
             Case { "attachment; filename=\"a''b.txt\"", "a''b.txt", "a''b.txt" },
             Case { "attachment; filename=\".part\"", "part", ".part" }, Case { "attachment", "linked.txt", "linked.txt" },
             Case { nullptr, "linked.txt", "linked.txt" } }) {
        SCOPED_TRACE(c.disposition ? c.disposition : "no header");
        webview::DownloadRequest handed;
        handed.url = "https://site.test/get";
        // A null entry leaves the field unset, which is the case of a response without the header.
        if (c.disposition)
            handed.content_disposition = c.disposition;
        handed.suggested_file_name = c.suggested;
        EXPECT_EQ(download::suggest_filename(download_request_of(handed)), c.saved);
    }
}

TEST_F(BrowserDownloadsTest, StoresTabDownloadsAsBrowserDownloadsUnderTheirOwnIds)
{
    webview::DownloadRequest handed;
    handed.url = url("/report.pdf");
    handed.source_page_url = "http://127.0.0.1/page";
    // The same request is made twice on purpose: ids, records and files must all come out
    // separate.
    auto first = browser_download_resource(context(), "tab-4", download_request_of(handed));
    auto second = browser_download_resource(context(), "tab-4", download_request_of(handed));
    EXPECT_NE(first, second);

    std::vector<std::string> names;
    // Runs of equal names are folded into one, as the number of progress events is not fixed. What
    // counts is that the first is a start and the last a completion.
    for (auto const& [name, payload] : events())
        if (names.empty() || names.back() != name)
            names.push_back(name);
    EXPECT_EQ(names.front(), "BrowserDownloadStarted");
    EXPECT_EQ(names.back(), "BrowserDownloadCompleted");

    std::set<std::string> paths;
    for (auto const& id : { first, second }) {
        auto record = download::get_record(data_dir(), id);
        // Two checks in one: the store could be read, and it holds a record for this id.
        ASSERT_TRUE(record && *record) << id;
        EXPECT_EQ((*record)->status, download::DownloadStatus::Completed);
        EXPECT_EQ((*record)->owner.kind, download::DownloadOwnerKind::Browser);
        EXPECT_EQ((*record)->owner.appid, "app.velmora.browser");
        EXPECT_EQ((*record)->tab_id, "tab-4");
        // 4096 is the length of the body served for /report.pdf, so the whole file arrived.
        EXPECT_EQ(std::filesystem::file_size((*record)->target_path), 4096u);
        paths.insert((*record)->target_path);
        EXPECT_FALSE(download::is_active_download(id));
    }
    // A set drops duplicates, so a shared target path would leave one entry.
    EXPECT_EQ(paths.size(), 2u) << "two downloads of one URL must not share a file";
    auto started = nlohmann::json::parse(events().front().second);
    EXPECT_EQ(started["tabId"], "tab-4");
    EXPECT_EQ(started["sourcePageUrl"], "http://127.0.0.1/page");
}

// The browser window shows a download while it runs: it is among the running downloads from its
// start, with its name, its length and how far it came, and gone once it completed.
TEST_F(BrowserDownloadsTest, ADownloadIsAmongTheRunningOnesFromItsStartToItsEnd)
{
    std::mutex mutex;
    std::vector<std::vector<RunningDownload>> seen;
    // The watcher takes its snapshot before it locks the local mutex, so it does not hold that
    // mutex while calling into the running list.
    watch_running_downloads([&] {
        auto running = running_downloads();
        std::lock_guard lock(mutex);
        seen.push_back(std::move(running));
    });
    webview::DownloadRequest handed;
    handed.url = url("/slow.bin");
    auto const id = browser_download_resource(context(), "tab-2", download_request_of(handed));
    // The watcher refers to local variables, so it is replaced by an empty one before they go out
    // of scope.
    watch_running_downloads({});

    std::lock_guard lock(mutex);
    ASSERT_FALSE(seen.empty());
    // Looks for a snapshot strictly between start and end, for example 65536 of 262144 bytes. The
    // pauses in /slow.bin are there to give the watcher time to see one.
    auto const under_way = std::ranges::find_if(seen, [](auto const& running) {
        return running.size() == 1 && running[0].downloaded_bytes > 0 && running[0].downloaded_bytes < (256u << 10);
    });
    ASSERT_NE(under_way, seen.end());
    EXPECT_EQ((*under_way)[0].task_id, id);
    EXPECT_EQ((*under_way)[0].file_name, "slow.bin");
    EXPECT_EQ((*under_way)[0].total_bytes, std::optional<std::uint64_t>(256u << 10));
    // The watcher is told of the removal as well, so its last snapshot is empty.
    EXPECT_TRUE(seen.back().empty());
    EXPECT_TRUE(running_downloads().empty());
}

// Once a download ends, the browser window tells how: the last end names the file and, for a
// failure, the engine's reason; a canceled download is told apart from one that failed. The end
// of a download that never ran, or never said it started, names nothing.
TEST_F(BrowserDownloadsTest, TheLastEndNamesTheFileAndHowItEnded)
{
    // The events are passed in by hand, with no server or store involved. An empty ended marks a
    // case that must leave the last end untouched.
    struct Case {
        char const* what;
        std::vector<std::pair<char const*, char const*>> events;
        std::optional<EndedDownload> ended;
    };
    // Each case has a task id of its own because the list is shared. The completed case ends as "a
    // (1).zip", so the name in the completion wins over the one in the start. Failure and pause
    // events carry no name, so theirs comes from the start. The error text "Download canceled"
    // yields Canceled with no reason, while another error text is kept as the reason. A pause
    // counts as an end too.
    std::vector<Case> const cases {
        { "completed",
            { { "BrowserDownloadStarted", R"({"taskId":"e1","fileName":"a.zip","totalBytes":10,"resumedBytes":0})" },
                { "BrowserDownloadProgress", R"({"taskId":"e1","downloadedBytes":5,"totalBytes":10})" },
                { "BrowserDownloadCompleted", R"({"taskId":"e1","fileName":"a (1).zip","downloadedBytes":10})" } },
            EndedDownload { .task_id = "e1", .file_name = "a (1).zip", .end = DownloadEnd::Completed } },
        { "stopped for room",
            { { "BrowserDownloadStarted", R"({"taskId":"e2","fileName":"endless.bin","totalBytes":null})" },
                { "BrowserDownloadFailed",
                    R"({"taskId":"e2","error":"not enough free disk space: 256 MB must stay free","downloadedBytes":9})" } },
            EndedDownload { .task_id = "e2",
                .file_name = "endless.bin",
                .end = DownloadEnd::Failed,
                .reason = "not enough free disk space: 256 MB must stay free" } },
        { "canceled",
            { { "BrowserDownloadStarted", R"({"taskId":"e3","fileName":"c.iso"})" },
                { "BrowserDownloadFailed", R"({"taskId":"e3","error":"Download canceled","downloadedBytes":1})" } },
            EndedDownload { .task_id = "e3", .file_name = "c.iso", .end = DownloadEnd::Canceled } },
        { "paused",
            { { "BrowserDownloadStarted", R"({"taskId":"e4","fileName":"p.bin"})" },
                { "BrowserDownloadPaused", R"({"taskId":"e4","downloadedBytes":1})" } },
            EndedDownload { .task_id = "e4", .file_name = "p.bin", .end = DownloadEnd::Paused } },
        { "never started", { { "BrowserDownloadCompleted", R"({"taskId":"e5","fileName":"stray.bin"})" } }, std::nullopt },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The last end outlives each case, and other tests in the process may have left one, so
        // every case is measured against what it finds.
        auto const before = downloads_now().last_ended;
        for (auto const& [name, payload] : c.events)
            note_running_download(name, payload);
        auto const now = downloads_now();
        EXPECT_TRUE(now.running.empty());
        if (!c.ended) {
            // A completion without a start before it is ignored altogether: neither the name nor
            // the serial changes.
            EXPECT_EQ(now.last_ended, before);
            continue;
        }
        ASSERT_TRUE(now.last_ended);
        auto expected = *c.ended;
        // The serial rises by one with each end and begins at 1. After an end with serial 3, for
        // instance, the next must carry 4.
        expected.serial = before ? before->serial + 1 : 1;
        EXPECT_EQ(*now.last_ended, expected);
    }
}

// What brevon saves for the person takes the person's own umask, as every other program's files
// do, where the process's narrowed one made a download 0600 and the Downloads folder made for it
// 0700; brevon's own records of it stay owner-only.
TEST_F(BrowserDownloadsTest, ADownloadAndTheFolderMadeForItTakeThePersonsUmask)
{
    struct Case {
        mode_t persons_umask;
        mode_t file;
        mode_t folder;
    };
    velmora::testing::NarrowedUmask umasks;
    // The expected modes are the usual 0666 for files and 0777 for folders less the umask: 022
    // gives 0644 and 0755, 027 gives 0640 and 0750.
    for (auto const& c : { Case { 022, 0644, 0755 }, Case { 027, 0640, 0750 } }) {
        SCOPED_TRACE(c.persons_umask);
        // The folder must be made anew in each round, or the second would find the one made under
        // the first umask with mode 0755.
        std::filesystem::remove_all(m_dir.path() / "Downloads");
        umasks.set_persons(c.persons_umask);
        webview::DownloadRequest handed;
        handed.url = url("/report.pdf");
        auto const id = browser_download_resource(context(), "tab-1", download_request_of(handed));
        auto record = download::get_record(data_dir(), id);
        ASSERT_TRUE(record && *record) << id;
        EXPECT_EQ(mode_of((*record)->target_path), c.file);
        EXPECT_EQ(mode_of(m_dir.path() / "Downloads"), c.folder);
        // Masking with 077 keeps the bits of group and others: 0600 gives 0 and passes, 0644 would
        // give 044 and fail. The walk covers folders as well as files.
        for (auto const& entry : std::filesystem::recursive_directory_iterator(data_dir()))
            EXPECT_EQ(mode_of(entry.path()) & 077, 0u) << entry.path();
    }
}

TEST_F(BrowserDownloadsTest, RetriesOnlyStoredPausedOrFailedDownloads)
{
    webview::DownloadRequest handed;
    handed.url = url("/report.pdf");
    auto done = browser_download_resource(context(), "tab-1", download_request_of(handed));
    // A completed download is refused for its status, an unknown id for having no record, and the
    // two texts tell them apart.
    EXPECT_EQ(retry_browser_owned_download(context(), done).error().text, "download is not retryable");
    EXPECT_EQ(retry_browser_owned_download(context(), "missing").error().text, "download not found: missing");

    // A download that failed part-way, as its browser events left it in the store.
    auto target = (m_dir.path() / "Downloads" / "part.bin").string();
    std::filesystem::create_directories(m_dir.path() / "Downloads");
    download::DownloadRequest request;
    request.url = url("/report.pdf");
    // Turns an engine event into the browser's named event and stores it, which builds the record
    // of "t-9" without running a download.
    auto record_event = [&](download::DownloadEvent const& event) {
        auto mapped = download::map_browser_download_event("t-9", "tab-1", request, {}, event);
        return download::record_bridge_event(data_dir(), mapped.name, mapped.payload).has_value();
    };
    // The URL and the length 4096 are those of the server's /report.pdf, so the later retry has
    // something real to fetch.
    ASSERT_TRUE(record_event(download::event::Started { request.url, 4096, "part.bin", target, std::nullopt, 0 }));
    ASSERT_TRUE(record_event(download::event::Failed { request.url, 4096, "connection reset", 10 }));
    auto record = download::get_record(data_dir(), "t-9");
    ASSERT_TRUE(record && *record);
    ASSERT_EQ((*record)->status, download::DownloadStatus::Failed);
    // The record must have kept what a retry needs, since the retry below is given nothing but the
    // id.
    ASSERT_TRUE((*record)->retry);
    {
        // Registering the id makes the download look as if it were running, so the retry is
        // refused. It must be unregistered again, or the real retry below would be refused too.
        auto commands = download::register_active_download("t-9");
        EXPECT_EQ(retry_browser_owned_download(context(), "t-9").error().text, "download is already active");
        download::unregister_active_download("t-9");
    }
    // Drops the events of the first download, so that front() below is the retry's own start.
    m_events.clear();
    ASSERT_TRUE(retry_browser_owned_download(context(), "t-9"));
    std::unique_lock lock(m_mutex);
    // The condition is checked before waiting, so a retry that has already completed is not
    // missed. After ten seconds without completion the test fails.
    ASSERT_TRUE(m_changed.wait_for(lock, 10s, [this] {
        return !m_events.empty() && m_events.back().first == "BrowserDownloadCompleted";
    }));
    // The lock is still held here, hence the direct read instead of a call to events().
    EXPECT_EQ(m_events.front().first, "BrowserDownloadStarted");
}

TEST_F(BrowserDownloadsTest, RetriesByTaskIdRunInTheRunningBrowsersContext)
{
    using Kind = download::DownloadsError::Kind;
    // With no provider there is no browser to run in, so the retry fails before any record is
    // looked up.
    install_browser_download_context_provider(nullptr);
    auto none = retry_browser_owned_download("t-any");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, Kind::Runtime);
    EXPECT_EQ(none.error().text, "the browser is not available");

    struct Case {
        nyapp::NyAppError error;
        Kind kind;
    };
    // Each kind of runtime error has to come out as the matching kind of download error, with its
    // text unchanged.
    for (auto const& [error, kind] : std::initializer_list<Case> {
             { nyapp::NyAppError::resource_not_found("no browser"), Kind::NotFound },
             { nyapp::NyAppError::invalid_parameter("bad"), Kind::InvalidParameter },
             { nyapp::NyAppError::unsupported_operation("off"), Kind::Unsupported },
             { nyapp::NyAppError::runtime("broken"), Kind::Runtime },
         }) {
        // The host passes the runtime's failure on whole.
        install_browser_download_context_provider([error]() -> std::expected<BrowserDownloadContext, BrowserError> {
            // The error is wrapped as a browser error, so the retry has to look inside it to find
            // the kind.
            return std::unexpected(BrowserError::app(error));
        });
        auto refused = retry_browser_owned_download("t-any");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, kind) << error.to_string();
        EXPECT_EQ(refused.error().text, error.text());
    }

    install_browser_download_context_provider(
        [this]() -> std::expected<BrowserDownloadContext, BrowserError> { return context(); });
    // The text now comes from the record lookup, which shows that the retry by id reached the
    // store through the provided context.
    EXPECT_EQ(retry_browser_owned_download("missing").error().text, "download not found: missing");
    // The provider captures this fixture, so it must not stay installed after the test.
    install_browser_download_context_provider(nullptr);
}

}
}
