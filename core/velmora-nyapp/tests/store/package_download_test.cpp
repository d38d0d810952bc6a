#include <velmora/nyapp/store/archive.h>
#include <velmora/nyapp/store/package_download.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
namespace nyapp = velmora::nyapp;

namespace {

std::string read_drop(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

// A loopback server for package bodies. "/drop" cuts its first answer off halfway and honours
// ranges afterwards (it names its entity tag); "/whole" ignores ranges; "/missing" is a 404 and "/busy" a 503.
class DropServer {
public:
    explicit DropServer(std::string body)
        : m_body(std::move(body))
    {
        m_server.Get("/drop", [this](httplib::Request const& request, httplib::Response& response) {
            record(request);
            // The entity tag is what lets the engine resume the partial file.
            response.set_header("ETag", "\"drop-1\"");
            // The server library answers a range request from this provider itself.
            auto const first = m_drops.fetch_add(1) == 0;
            response.set_content_provider(m_body.size(), "application/octet-stream",
                [this, first](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    if (first && offset >= m_body.size() / 2)
                        return false; // the connection drops
                    sink.write(m_body.data() + offset, std::min<std::size_t>(length, 64 * 1024));
                    return true;
                });
        });
        m_server.Get("/whole", [this](httplib::Request const& request, httplib::Response& response) {
            record(request);
            response.set_content(m_body, "application/octet-stream");
        });
        // Announces the whole body, sends its first 10 bytes, then nothing until the test ends.
        m_server.Get("/stall", [this](httplib::Request const& request, httplib::Response& response) {
            record(request);
            response.set_content_provider(m_body.size(), "application/octet-stream",
                [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                    if (offset == 0)
                        return sink.write(m_body.data(), 10);
                    std::unique_lock lock(m_mutex);
                    m_stop.wait_for(lock, std::chrono::seconds(30), [this] { return m_stopping; });
                    return false;
                });
        });
        // A body of no announced length that goes on for as long as it is read (a bound only
        // ends the test's server).
        m_server.Get("/endless", [this](httplib::Request const& request, httplib::Response& response) {
            record(request);
            response.set_chunked_content_provider("application/octet-stream", [this](std::size_t offset, httplib::DataSink& sink) {
                if (offset >= (std::size_t { 256 } << 20))
                    return false;
                std::string const chunk(64 * 1024, 'e');
                m_sent += chunk.size();
                return sink.write(chunk.data(), chunk.size());
            });
        });
        for (auto [path, status] : { std::pair { "/missing", 404 }, std::pair { "/busy", 503 } }) {
            m_server.Get(path, [this, status](httplib::Request const& request, httplib::Response& response) {
                record(request);
                response.status = status;
            });
        }
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // A stop that came before the listening loop started would not end it.
        while (!m_server.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~DropServer()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_stop.notify_all();
        m_server.stop();
        m_thread.join();
    }
    std::string url(std::string const& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }
    std::size_t sent() const { return m_sent.load(); }
    std::vector<std::string> ranges()
    {
        std::lock_guard lock(m_mutex);
        return m_ranges;
    }

private:
    void record(httplib::Request const& request)
    {
        std::lock_guard lock(m_mutex);
        m_ranges.push_back(request.get_header_value("Range"));
    }

    std::string m_body;
    httplib::Server m_server;
    int m_port = 0;
    std::thread m_thread;
    std::atomic<int> m_drops { 0 };
    std::atomic<std::size_t> m_sent { 0 };
    std::mutex m_mutex;
    std::condition_variable m_stop;
    bool m_stopping = false;
    std::vector<std::string> m_ranges;
};

std::string body()
{
    std::string text(700 * 1024, '\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>((i * 131) ^ (i >> 9));
    return text;
}

class PackageDownload : public ::testing::Test {
protected:
    std::string digest(std::string const& bytes)
    {
        auto const path = m_dir.path() / "digest-input";
        std::ofstream(path, std::ios::binary) << bytes;
        return nyapp::sha256_hex(path).value();
    }
    velmora::testing::TempDir m_dir { "velmora-download" };
    fs::path m_destination = m_dir.path() / "download" / "pkg.tar.zst";
    fs::path m_partial = m_dir.path() / "download" / "pkg.tar.part";
    // The waits between attempts, recorded instead of slept.
    std::vector<std::chrono::seconds> m_waits;
    nyapp::PackageDownloadOptions m_options { .sleep = [this](std::chrono::seconds wait) { m_waits.push_back(wait); },
        .resume_root = m_dir.path() / "state" };
};

TEST_F(PackageDownload, ADroppedConnectionResumesAndTheFileIsVerified)
{
    auto const bytes = body();
    DropServer server(bytes);
    auto result = nyapp::download_package(server.url("/drop"), m_destination, digest(bytes), m_options);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(read_drop(m_destination), bytes);
    EXPECT_FALSE(fs::exists(m_partial));
    auto const ranges = server.ranges();
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[0], "");
    EXPECT_TRUE(ranges[1].starts_with("bytes=")) << "the second attempt resumes: " << ranges[1];
    EXPECT_NE(ranges[1], "bytes=0-");
    EXPECT_EQ(m_waits, std::vector<std::chrono::seconds> { std::chrono::seconds(2) });
}

TEST_F(PackageDownload, AServerIgnoringRangesStartsOver)
{
    auto const bytes = body();
    DropServer server(bytes);
    fs::create_directories(m_partial.parent_path());
    std::ofstream(m_partial, std::ios::binary) << "stale leftover";
    auto result = nyapp::download_package(server.url("/whole"), m_destination, digest(bytes), m_options);
    ASSERT_TRUE(result) << result.error().to_string();
    EXPECT_EQ(read_drop(m_destination), bytes);
}

TEST_F(PackageDownload, AWrongChecksumLeavesNothingBehind)
{
    auto const bytes = body();
    DropServer server(bytes);
    std::string wrong(64, '0');
    auto mismatch = nyapp::download_package(server.url("/whole"), m_destination, wrong, m_options);
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().text().find("checksum mismatch: expected " + wrong), std::string::npos)
        << mismatch.error().text();
    EXPECT_FALSE(fs::exists(m_destination));
    EXPECT_FALSE(fs::exists(m_partial));
}

TEST_F(PackageDownload, OnlyTransientFailuresAreTriedAgain)
{
    auto const bytes = body();
    DropServer server(bytes);
    // A refused package is final at once.
    auto missing = nyapp::download_package(server.url("/missing"), m_destination, digest(bytes), m_options);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
        nyapp::NyAppError::io("Failed to download " + server.url("/missing") + ": download failed: http status: 404"));
    EXPECT_EQ(server.ranges().size(), 1u);
    EXPECT_TRUE(m_waits.empty());
    EXPECT_FALSE(fs::exists(m_destination));

    // A busy server is asked three times, 2 s and then 5 s apart.
    auto busy = nyapp::download_package(server.url("/busy"), m_destination, digest(bytes), m_options);
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error(),
        nyapp::NyAppError::io("Failed to download " + server.url("/busy") + ": download failed: http status: 503"));
    EXPECT_EQ(server.ranges().size(), 4u);
    EXPECT_EQ(m_waits, (std::vector<std::chrono::seconds> { std::chrono::seconds(2), std::chrono::seconds(5) }));
    EXPECT_FALSE(fs::exists(m_destination));
}

TEST_F(PackageDownload, UncheckedOrNonWebPackagesAreRefused)
{
    auto const bytes = body();
    DropServer server(bytes);
    auto unchecked = nyapp::download_package(server.url("/whole"), m_destination, " ", m_options);
    ASSERT_FALSE(unchecked);
    EXPECT_EQ(unchecked.error().kind(), nyapp::NyAppError::Kind::InvalidParameter);

    auto file_scheme = nyapp::download_package("file:///etc/hostname", m_destination, digest(bytes), m_options);
    ASSERT_FALSE(file_scheme);
    EXPECT_FALSE(fs::exists(m_destination));
}

// A peer that sends a few bytes and then nothing ends each attempt at the stall limit, long
// before the request's own hour; the attempts are tried again and the download fails naming the
// stall.
TEST_F(PackageDownload, APeerThatGoesSilentEndsTheDownloadAtItsStallLimit)
{
    auto const bytes = body();
    DropServer server(bytes);
    m_options.stall_timeout = std::chrono::milliseconds(400);
    auto const started = std::chrono::steady_clock::now();
    auto stalled = nyapp::fetch_package(server.url("/stall"), m_destination, digest(bytes), m_options);
    auto const waited = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(stalled);
    EXPECT_EQ(stalled.error().text(), "download failed: request timeout: the download stalled: no byte arrived for 400 ms");
    EXPECT_EQ(server.ranges().size(), 3u);
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(m_destination));
}

// A body that does not end is stopped at the size its announcer gave, and what came of it is
// removed: an endless answer filled the disk.
TEST_F(PackageDownload, ABodyPastItsAnnouncedSizeIsEndedAndLeavesNothing)
{
    auto const bytes = body();
    DropServer server(bytes);
    m_options.announced_size = bytes.size();
    auto endless = nyapp::fetch_package(server.url("/endless"), m_destination, digest(bytes), m_options);
    ASSERT_FALSE(endless);
    EXPECT_EQ(endless.error().text(), "download failed: download exceeds the limit of " + std::to_string(bytes.size()) + " bytes");
    EXPECT_EQ(server.ranges().size(), 1u) << "a body past its bound is not tried again";
    EXPECT_LT(server.sent(), std::size_t { 32 } << 20) << "the transfer went on past the bound";
    EXPECT_FALSE(fs::exists(m_destination));
    EXPECT_FALSE(fs::exists(m_partial));

    // A plain download (a registry's icon) is held to its bound the same way.
    auto const icon = m_dir.path() / "icons" / "icon.png";
    auto bounded = nyapp::download_file(server.url("/endless"), icon, std::chrono::seconds(20), std::chrono::seconds(10), 4096);
    ASSERT_FALSE(bounded);
    EXPECT_EQ(bounded.error(), "download exceeds the limit of 4096 bytes");
    EXPECT_FALSE(fs::exists(icon));

    // Announced, the same package still arrives whole.
    auto whole = nyapp::fetch_package(server.url("/whole"), m_destination, digest(bytes), m_options);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(read_drop(m_destination), bytes);
}

}
