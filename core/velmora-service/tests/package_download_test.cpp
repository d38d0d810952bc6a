#include <velmora/transfer/package_download.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include "loopback_server.h"

#include <httplib.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace velmora::transfer::package_download {
namespace {

namespace fs = std::filesystem;

std::string package_bytes()
{
    std::string bytes;
    for (int i = 0; i < 64 * 1024; ++i)
        bytes += static_cast<char>('a' + i % 26);
    return bytes;
}

// A loopback server whose behaviour each test sets: the package, served whole or cut
// after half of it, or a fixed status.
class PackageServer {
public:
    PackageServer()
    {
        m_server.Get("/pkg.zip", [this](httplib::Request const& request, httplib::Response& response) {
            std::lock_guard lock(m_mutex);
            m_ranges.push_back(request.has_header("Range") ? request.get_header_value("Range") : "-");
            if (!m_statuses.empty()) {
                response.status = m_statuses.front();
                if (m_statuses.size() > 1)
                    m_statuses.erase(m_statuses.begin());
                response.set_content("refused", "text/plain");
                return;
            }
            if (m_cut_next && !request.has_header("Range")) {
                m_cut_next = false;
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
            response.set_content(m_body, "application/zip");
        });
        m_port = service::testing_support::start_loopback(m_server, m_thread);
    }
    ~PackageServer()
    {
        m_server.stop();
        m_thread.join();
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/pkg.zip"; }
    void cut_next() { m_cut_next = true; }
    void answer(std::vector<int> statuses) { m_statuses = std::move(statuses); }
    std::vector<std::string> ranges()
    {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }
    std::string const& body() const { return m_body; }

private:
    httplib::Server m_server;
    std::thread m_thread;
    int m_port = 0;
    std::mutex m_mutex;
    std::string m_body = package_bytes();
    std::atomic<bool> m_cut_next { false };
    std::vector<int> m_statuses;
    std::vector<std::string> m_ranges;
};

class CountingObserver final : public BodyObserver {
public:
    void on_chunk(std::uint64_t length) override { received += length; }
    void on_end(bool success) override { ended = success ? 1 : 0; }
    std::atomic<std::uint64_t> received { 0 };
    std::atomic<int> ended { -1 };
};

struct DownloadFixture : ::testing::Test {
    std::expected<void, std::string> download(std::string_view sha256)
    {
        return download_package(server.url(), dest, sha256,
            [this](std::uint64_t offset) {
                offsets.push_back(offset);
                observers.push_back(std::make_shared<CountingObserver>());
                return observers.back();
            },
            { .facility = nullptr, .sleep = [this](std::chrono::seconds delay) { waits.push_back(delay.count()); } });
    }

    PackageServer server;
    testing::TempDir dir;
    fs::path dest = dir / "updates" / "app_1.2.0_pkg.tar.zst";
    std::vector<std::uint64_t> offsets;
    std::vector<std::shared_ptr<CountingObserver>> observers;
    std::vector<long> waits;
    // The digest of package_bytes().
    std::string digest = *[] {
        testing::TempDir scratch;
        scratch.write("p", package_bytes());
        return sha256_hex(scratch / "p");
    }();
};

TEST_F(DownloadFixture, ADroppedConnectionIsResumedWithARangeRequest)
{
    server.cut_next();
    std::string upper = digest;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ASSERT_TRUE(download(upper)) << "an upper-case digest matches";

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
    std::string const wrong(64, '0');
    auto result = download(wrong);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "checksum mismatch: expected " + wrong + ", got " + digest);
    EXPECT_FALSE(fs::exists(dest));
    EXPECT_EQ(offsets.size(), 1u);
    EXPECT_TRUE(download(""))  << "an empty digest accepts any content";
}

TEST_F(DownloadFixture, AWrongChecksumAfterAResumeStartsOverFromNothing)
{
    // A stale partial file from an older package: resuming yields the wrong bytes.
    dir.write("updates/app_1.2.0_pkg.tar.part", std::string(1000, 'z'));
    ASSERT_TRUE(download(digest));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { 1000, 0 }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
}

TEST_F(DownloadFixture, RefusedAnswersFailOrRetryByStatus)
{
    server.answer({ 404 });
    auto missing = download(digest);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "download failed: http status: 404");
    EXPECT_EQ(offsets.size(), 1u) << "no retry";

    offsets.clear();
    server.answer({ 500 });
    auto broken = download(digest);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error(), "download failed: http status: 500");
    EXPECT_EQ(offsets.size(), 3u);
    EXPECT_EQ(waits, (std::vector<long> { 2, 5 }));
    EXPECT_FALSE(fs::exists(dest));
}

TEST_F(DownloadFixture, AnUnsatisfiableRangeDropsThePartialFileAndStartsOver)
{
    dir.write("updates/app_1.2.0_pkg.tar.part", std::string(server.body().size() + 10, 'z'));
    ASSERT_TRUE(download(digest));
    EXPECT_EQ(offsets, (std::vector<std::uint64_t> { server.body().size() + 10, 0 }));
    EXPECT_EQ(dir.read("updates/app_1.2.0_pkg.tar.zst"), server.body());
}

TEST_F(DownloadFixture, NothingListeningIsATransientFailure)
{
    auto result = download_package("http://127.0.0.1:1/pkg.zip", dest, digest, {}, { .facility = nullptr, .sleep = [](std::chrono::seconds) {} });
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("download failed: request failed")) << result.error();
    auto ftp = download_package("ftp://127.0.0.1/pkg.zip", dest, digest, {}, { .facility = nullptr, .sleep = [](std::chrono::seconds) {} });
    ASSERT_FALSE(ftp);
}

TEST(PackageDownload, ClassifiesFacilityErrors)
{
    struct Case {
        std::string_view error;
        bool permanent;
    };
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
    EXPECT_EQ(partial_path("/d/pkg.tar.zst"), fs::path("/d/pkg.tar.part"));
    EXPECT_EQ(partial_path("/d/pkg"), fs::path("/d/pkg.part"));
}

}
}
