/*
 * Runs the package downloader against a loopback HTTP server with scripted failures and checks
 * what reaches the disk, which ranges were requested and which waits were asked for. Bytes collect
 * in a partial file beside the destination; if a stored entity tag vouches for them, a later
 * attempt asks for the rest from that offset. The fixture records the waits in place of sleeping.
 * The cancellation tests call off a transfer by destination or by label, and the final ones check
 * error classification and partial file names alone.
 */
#include <velmora/base/text/strings.h>
#include <velmora/transfer/network_scope.h>
#include <velmora/transfer/package_download.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include "loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace velmora::transfer::package_download {
namespace {

namespace fs = std::filesystem;

// Gives 65536 bytes of the repeated alphabet. Half of that, 32768, is not a multiple of 26, so the
// second half begins with i and not a. A resume that appended the package from its start would
// therefore not compare equal to the body.
std::string package_bytes()
{
    std::string bytes;
    for (int i = 0; i < 64 * 1024; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// A loopback server whose behaviour each test sets: each request takes the next step of a
// script (a status, or the package cut off after half of it); with the script used up the
// package is served whole, honouring ranges. Every answer carries the package's entity tag,
// which is what lets a partial file be resumed.
class PackageServer {
public:
    // A script step that is no HTTP status. Step 0 serves the package, 1 cuts it off, and other
    // values are sent as the status.
    static constexpr int CUT = 1;

    PackageServer()
    {
        m_server.Get("/pkg.zip", [this](httplib::Request const& request, httplib::Response& response) {
            // Handlers run on server threads while the test sets a script or reads the ranges, so
            // both vectors are used under the mutex.
            std::lock_guard lock(m_mutex);
            // Recorded before the script step is looked at, so refused and cut requests count too.
            // A dash stands for a request without a Range header.
            m_ranges.push_back(request.has_header("Range") ? request.get_header_value("Range") : "-");
            response.set_header("ETag", "\"pkg-1\"");
            int step = 0;
            if (!m_script.empty()) {
                step = m_script.front();
                m_script.erase(m_script.begin());
            }
            if (step == CUT) {
                // The provider runs after this handler has returned and released the lock, so it
                // holds its own copy of the body. Announcing the full size but sending half makes
                // the client see a broken transfer: the first call sends 32768 bytes from offset
                // 0, and the next one, at offset 32768, returns false.
                auto const body = m_body;
                response.set_content_provider(body.size(), "application/zip",
                    [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset >= body.size() / 2)
                            return false; // drop the connection mid-body
                        sink.write(body.data() + offset, body.size() / 2 - offset);
                        return true;
                    });
                return;
            }
            if (step != 0) {
                response.status = step;
                return;
            }
            response.set_content(m_body, "application/zip");
        });
        // A package that trickles in for far longer than any test waits, until the server stops.
        m_server.Get("/slow.zip", [this](httplib::Request const&, httplib::Response& response) {
            // 64 MiB in chunks of 1 KiB with 10 ms before each makes 65536 chunks, or at least 655
            // seconds. This handler records no range, so requests for the slow package do not show
            // up in ranges().
            response.set_content_provider(64 * 1024 * 1024, "application/zip",
                [this](std::size_t, std::size_t, httplib::DataSink& sink) {
                    // Read without the mutex, which is why the flag is atomic.
                    if (m_stopping)
                        return false;
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                    std::string const chunk(1024, 's');
                    return sink.write(chunk.data(), chunk.size());
                });
        });
        m_port = service::testing_support::start_loopback(m_server, m_thread);
    }
    ~PackageServer()
    {
        // The flag is set first so that a slow transfer still in progress gives up at its next
        // chunk; otherwise shutting down could take minutes. The join is needed because destroying
        // a joinable thread ends the program.
        m_stopping = true;
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/pkg.zip"; }
    std::string slow_url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/slow.zip"; }
    // Replaces any steps that are left. The recorded ranges stay and go on growing.
    void script(std::vector<int> steps)
    {
        std::lock_guard lock(m_mutex);
        m_script = std::move(steps);
    }
    // Returns a copy, so the test can inspect it while the server goes on recording.
    std::vector<std::string> ranges()
    {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }
    // Needs no lock, because the body does not change after construction.
    std::string const& body() const { return m_body; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::atomic<bool> m_stopping { false };
    std::mutex m_mutex;
    std::string m_body = package_bytes();
    std::vector<int> m_script;
    std::vector<std::string> m_ranges;
};

// Tells how much of a body arrived and how it ended. ended stays at -1 until on_end sets it to 1
// or 0, so an unfinished transfer differs from a failed one.
class CountingObserver final : public BodyObserver {
public:
    void on_chunk(std::uint64_t length) override { received += length; }
    void on_end(bool success) override { ended = success ? 1 : 0; }
    std::atomic<std::uint64_t> received { 0 };
    std::atomic<int> ended { -1 };
};

struct DownloadFixture : ::testing::Test {
    // The hooks record: offsets and observers gain an entry when a body is about to arrive, waits
    // gains one for a pause between attempts. The resume state lives below dir, so a second call
    // in the same test can continue what the first one left.
    std::expected<void, std::string> download(std::string_view sha256)
    {
        return download_package(server.url(), dest, sha256,
            [this](std::uint64_t offset) {
                offsets.push_back(offset);
                observers.push_back(std::make_shared<CountingObserver>());
                return observers.back();
            },
            { .facility = nullptr,
                .sleep = [this](std::chrono::seconds delay) { waits.push_back(delay.count()); },
                .resume_root = dir / "state" });
    }

    // A run cut off halfway whose retries the server refuses: the first half stays in the
    // partial file, vouched for by the stored entity tag.
    void leave_half_a_partial_file()
    {
        // Three attempts use up the script: the first stores 32768 bytes, the two 503 answers
        // leave them in place, and the download gives up. The next download therefore meets a
        // server that answers normally.
        server.script({ PackageServer::CUT, 503, 503 });
        ASSERT_FALSE(download(digest));
        ASSERT_EQ(fs::file_size(partial_path(dest)), server.body().size() / 2);
        // Cleared so that the test sees the callbacks of the later run alone. The server's ranges
        // are not cleared and still include these three requests.
        offsets.clear();
        observers.clear();
        waits.clear();
    }

    PackageServer server;
    testing::TempDir dir;
    // Built from dir, which therefore has to be declared first. The partial file beside it is
    // app_1.2.0_pkg.tar.part, the name that some tests write to directly.
    fs::path dest = dir / "updates" / "app_1.2.0_pkg.tar.zst";
    std::vector<std::uint64_t> offsets;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    std::vector<long> waits;
    // The digest of package_bytes().
    std::string digest = *[] {
        // sha256_hex reads a file, so the bytes go to a scratch directory first. The lambda is
        // called on the spot and the star in front of it unwraps the result.
        testing::TempDir scratch;
        scratch.write("p", package_bytes());
        return sha256_hex(scratch / "p");
    }();
};

TEST_F(DownloadFixture, ADroppedConnectionIsResumedWithARangeRequest)
{
    server.script({ PackageServer::CUT });
    std::string upper = digest;
    for (auto& c : upper)
        c = base::to_ascii_upper(c);
    ASSERT_TRUE(download(upper)) << "an upper-case digest matches";

    // After one wait of 2 seconds the second request asks for bytes=32768-. Its observer counts
    // the 32768 bytes that were still missing, not the size of the package.
    auto const half = server.body().size() / 2;
    EXPECT_EQ(server.ranges(), (std::vector<std::string> { "-", "bytes=" + std::to_string(half) + "-" }));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { 0, half }));
    EXPECT_EQ(waits, (std::vector<long> { 2 }));
    EXPECT_EQ(observers[1]->received, server.body().size() - half);
    EXPECT_EQ(observers[1]->ended, 1);
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
    EXPECT_FALSE(fs::exists(partial_path(dest)));
}

TEST_F(DownloadFixture, AWrongChecksumOnAFreshDownloadFailsAtOnceAndLeavesNothing)
{
    // A mismatch on a package fetched from offset 0 is final: one body and no second attempt. When
    // part of it came from an earlier run, a mismatch leads to a fresh start instead.
    std::string const wrong(64, '0');
    auto result = download(wrong);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "checksum mismatch: expected " + wrong + ", got " + digest);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(offsets.size(), 1u);
    EXPECT_TRUE(download(""))  << "an empty digest accepts any content";
}

TEST_F(DownloadFixture, APartialFileNothingVouchesForIsNotResumed)
{
    // Left by something else: no stored validator says which package these bytes belong to.
    dir.write("updates/app_1.2.0_pkg.tar.part", std::string(1000, 'z'));
    // The 1000 stray bytes are neither continued nor kept: the request carries no Range, and the
    // finished file equals the package.
    ASSERT_TRUE(download(digest));
    EXPECT_EQ(server.ranges(), (std::vector<std::string> { "-" }));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { 0 }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
}

TEST_F(DownloadFixture, ALaterRunResumesAndAWrongChecksumAfterTheResumeStartsOver)
{
    leave_half_a_partial_file();
    ASSERT_TRUE(download(digest)) << "the later run resumes the good half";
    auto const half = server.body().size() / 2;
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { half }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());

    // The same again, but the kept half went bad on disk: the resumed package fails its
    // checksum, and the next attempt starts from nothing.
    fs::remove(dest);
    leave_half_a_partial_file();
    // The damaged half has the same length as the real one, so the resume goes ahead and the
    // checksum at the end reveals the damage. The attempt from 32768 fails, a wait of 2 seconds
    // follows, and the attempt from 0 succeeds.
    dir.write("updates/app_1.2.0_pkg.tar.part", std::string(half, 'z'));
    ASSERT_TRUE(download(digest));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { half, 0 }));
    EXPECT_EQ(waits, (std::vector<long> { 2 }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
}

TEST_F(DownloadFixture, RefusedAnswersFailOrRetryByStatus)
{
    // A 404 is final after one request, whereas 500 is tried three times, with waits of 2 and 5
    // seconds in between. The 4 ranges counted further down are the sum of both downloads, 1 + 3.
    server.script({ 404 });
    auto missing = download(digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "download failed: http status: 404");
    EXPECT_EQ(server.ranges().size(), 1u) << "no retry";

    server.script({ 500, 500, 500 });
    auto broken = download(digest);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "download failed: http status: 500");
    EXPECT_EQ(server.ranges().size(), 4u);
    EXPECT_EQ(waits, (std::vector<long> { 2, 5 }));
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_TRUE(offsets.empty()) << "no body, no progress";
}

TEST_F(DownloadFixture, AnUnsatisfiableRangeDropsThePartialFileAndStartsOver)
{
    leave_half_a_partial_file();
    // The kept file grew past the package: the server cannot serve the rest (416).
    dir.write("updates/app_1.2.0_pkg.tar.part", std::string(server.body().size() + 10, 'z'));
    // The preparing run's requests are still in the list, so the new ones are found by position.
    // The first asks for bytes=65546- of a 65536 byte package and is refused without a body, so it
    // adds nothing to offsets. classify calls 416 permanent, yet after a resume it leads to a
    // fresh request.
    auto const before = server.ranges().size();
    ASSERT_TRUE(download(digest));
    auto const ranges = server.ranges();
    ASSERT_EQ(ranges.size(), before + 2);
    EXPECT_EQ(ranges[before], "bytes=" + std::to_string(server.body().size() + 10) + "-");
    EXPECT_EQ(ranges[before + 1], "-");
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { 0 }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
}

TEST_F(DownloadFixture, TheCallersAccessCheckGuardsTheTransfer)
{
    // This object is not passed to the download: it takes effect by being alive, so it must be a
    // named variable that lasts until the call returns. The refusal comes before a request reaches
    // the server, as the empty ranges show.
    NetworkAccessScope refuse([](std::string_view) -> std::expected<std::vector<std::string>, std::string> {
        return std::unexpected(std::string("access denied: not allowed"));
    });
    auto refused = download(digest);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "download failed: access denied: not allowed") << "final at once";
    EXPECT_TRUE(server.ranges().empty());
    EXPECT_TRUE(waits.empty());
}

TEST_F(DownloadFixture, NothingListeningIsATransientFailure)
{
    // Relies on port 1 having no listener. The sleep does nothing, so retries after a refused
    // connection cost no waiting time, and the empty observer factory shows that progress
    // reporting is optional.
    auto result = download_package("http://127.0.0.1:1/pkg.zip", dest, digest, {}, { .facility = nullptr, .sleep = [](std::chrono::seconds) {} });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("download failed: request failed")) << result.error();
    // A scheme other than HTTP fails too; the wording of that error is left open.
    auto ftp = download_package("ftp://127.0.0.1/pkg.zip", dest, digest, {}, { .facility = nullptr, .sleep = [](std::chrono::seconds) {} });
    ASSERT_FALSE(ftp);
}

// A running transfer can be called off: the download ends as cancelled, not as failed, and is
// not tried again.
TEST_F(DownloadFixture, ACancelledTransferEndsTheDownloadAsCancelled)
{
    // The promise carries the result out of the thread and permits a wait with a time limit, which
    // join does not offer.
    std::promise<std::expected<void, DownloadFailure>> ended;
    auto outcome = ended.get_future();
    std::thread running([&] {
        ended.set_value(fetch_package(server.slow_url(), dest, digest, {},
            { .facility = nullptr, .sleep = [this](std::chrono::seconds delay) { waits.push_back(delay.count()); },
                .resume_root = {} }));
    });
    // The cancel has to meet a transfer in progress, so the loop waits until bytes have been
    // stored. The limit of 20 seconds keeps a stalled transfer from hanging the test here.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (partial_download_len(dest) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_GT(partial_download_len(dest), 0u);
    EXPECT_TRUE(cancel_package_download(dest));
    bool const answered = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered)
        std::abort(); // the thread would outlive the fixture it writes to
    // The join has to come before waits is read, because the sleep callback would write to it from
    // the other thread.
    running.join();
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadFailure::Kind::Cancelled);
    EXPECT_EQ(result.error().text(), "download task cancelled");
    EXPECT_TRUE(waits.empty());
    EXPECT_FALSE(cancel_package_download(dest)); // nothing runs any more
}

// The person's cancel of a labelled download: while it runs its state tells what arrived, the
// cancel ends it as cancelled with no partial file left to resume, and a cancel that comes in
// the wait between two attempts starts no other.
TEST_F(DownloadFixture, ThePersonsCancelOfALabelledDownloadLeavesNothingToResume)
{
    std::promise<std::expected<void, DownloadFailure>> ended;
    auto outcome = ended.get_future();
    std::thread running([&] {
        ended.set_value(fetch_package(server.slow_url(), dest, digest, {},
            { .facility = nullptr, .sleep = [this](std::chrono::seconds delay) { waits.push_back(delay.count()); },
                .resume_root = dir / "state", .label = "app.test.slow" }));
    });
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (partial_download_len(dest) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The label finds the running download here, without its destination. An unknown label yields
    // neither a state nor a cancel.
    auto const state = package_download_state("app.test.slow");
    ASSERT_TRUE(state);
    EXPECT_GT(state->received, 0u);
    EXPECT_FALSE(package_download_state("app.test.other"));
    EXPECT_FALSE(cancel_labelled_package_download("app.test.other"));
    EXPECT_TRUE(cancel_labelled_package_download("app.test.slow"));
    bool const answered = outcome.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    if (!answered)
        std::abort(); // the thread would outlive the fixture it writes to
    running.join();
    auto result = outcome.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, DownloadFailure::Kind::Cancelled);
    EXPECT_TRUE(waits.empty());
    // A failed download keeps its half for the next run; this cancel removes the partial file
    // although a resume_root is given.
    EXPECT_EQ(partial_download_len(dest), 0u);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_FALSE(package_download_state("app.test.slow"));

    // Cut off mid-body, the download waits before its second attempt; the cancel then.
    server.script({ PackageServer::CUT });
    // This call runs on the test's own thread, and the sleep hook cancels from inside the wait.
    // That puts the cancel exactly between two attempts without depending on timing.
    auto between = fetch_package(server.url(), dest, digest, {},
        { .facility = nullptr,
            .sleep = [this](std::chrono::seconds delay) {
                waits.push_back(delay.count());
                EXPECT_TRUE(cancel_labelled_package_download("app.test.cut"));
            },
            .resume_root = dir / "state", .label = "app.test.cut" });
    ASSERT_FALSE(between);
    EXPECT_EQ(between.error().kind, DownloadFailure::Kind::Cancelled);
    // The first part ended without a wait, so the single entry belongs to this download. The slow
    // package leaves no range behind either, which makes the 1 request below this download's first
    // attempt.
    EXPECT_EQ(waits, std::vector<long> { 2 });
    EXPECT_EQ(server.ranges().size(), 1u) << "no attempt after the cancel";
    EXPECT_EQ(partial_download_len(dest), 0u);
}

TEST(PackageDownload, ClassifiesFacilityErrors)
{
    struct Case {
        std::string_view error;
        bool permanent;
    };
    // true means that another attempt is pointless. The statuses 408, 429 and 503 are transient,
    // even with text after the number, while 5 and abc are permanent. Timeouts and broken
    // connections are transient too; a message that fits none of these forms, such as disk full,
    // counts as permanent.
    Case const cases[] = {
        { "http status: 404", true },
        { "http status: 416", true },
        { "http status: 408", false },
        { "http status: 429", false },
        { "http status: 503 Service Unavailable", false },
        { "http status: 5", true },
        { "http status: abc", true },
        { "request timeout: 3600 s", false },
        { "read timeout", false },
        { "read frame: connection reset", false },
        { "stream task", false },
        { "request failed: refused", false },
        { "disk full", true },
    };
    for (auto const& c : cases)
        EXPECT_EQ(classify(c.error), c.permanent) << c.error;
}

TEST(PackageDownload, PartialPathReplacesOnlyTheLastExtension)
{
    // The last extension is swapped, so .tar stays in the name; a name without an extension gets
    // .part appended.
    EXPECT_EQ(partial_path("/d/pkg.tar.zst"), fs::path("/d/pkg.tar.part"));
    EXPECT_EQ(partial_path("/d/pkg"), fs::path("/d/pkg.part"));
}

}
}
