/*
 * Tests how a page address becomes an origin, a cache key and a stored icon, and when an icon is
 * fetched again. Request tests replace spawning, fetching and the clock through FetchHooks, so a
 * fetch happens only when run_tasks() is called and retry time moves only when now is changed. The
 * age of an icon is separate from that clock: it comes from the file's write time, which age()
 * sets back. The final test runs the real fetch against a loopback server.
 */
#include <velmora/service/favicon.h>

#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include "loopback_server.h"

#include <httplib.h>

#include <thread>

namespace velmora::service::favicon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string const PNG = std::string("\x89PNG\r\n\x1a\n", 8) + "body";
// The explicit length is needed because the literal begins with a zero byte; without it the string
// would be empty.
std::string const ICO = std::string("\x00\x00\x01\x00", 4) + "body";

TEST(Favicon, OriginsKeysAndImageTypes)
{
    struct Case {
        std::string_view url;
        std::optional<std::string> origin;
    };
    Case const cases[] = {
        { "  HTTPS://Example.COM:8443/a/b?q=1#f ", "https://example.com:8443" },
        { "https://example.com/other", "https://example.com" },
        { "http://example.com/", "http://example.com" },
        { "https://example.com:443/", "https://example.com:443" },
        { "https://user@example.com/", "https://user@example.com" },
        { "ftp://example.com/", std::nullopt },
        { "example.com/path", std::nullopt },
        { "https:///path", std::nullopt },
        { "https://exa mple.com/", std::nullopt },
        { "not a url", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(normalized_origin(c.url), c.origin) << c.url;

    auto const key = cache_key("https://example.com");
    EXPECT_EQ(key.size(), 32u);
    EXPECT_EQ(key, cache_key(*normalized_origin("https://EXAMPLE.com/x?y")));
    EXPECT_NE(key, cache_key("http://example.com"));
    EXPECT_NE(key, cache_key("https://example.com:443"));

    EXPECT_EQ(image_extension("", PNG), "png");
    EXPECT_EQ(image_extension("", ICO), "ico");
    EXPECT_EQ(image_extension("", "\xFF\xD8\xFF\xE0"), "jpg");
    EXPECT_EQ(image_extension("", "GIF89a..."), "gif");
    // The length is given because the literal contains zero bytes and would otherwise end after
    // five characters. RIFF alone is not enough to count as an image: the WAVE data on the next
    // line has the same start and is rejected.
    EXPECT_EQ(image_extension("", std::string_view("RIFF\x10\x00\x00\x00WEBPVP8 ", 16)), "webp");
    EXPECT_EQ(image_extension("", std::string_view("RIFF\x10\x00\x00\x00WAVE", 12)), std::nullopt);
    // SVG has to be declared by the content type; the same kind of markup without one is refused.
    // Even with the type, a tag that comes after 300 spaces is not recognised.
    EXPECT_EQ(image_extension("image/svg+xml", "<?xml?><svg></svg>"), "svg");
    EXPECT_EQ(image_extension("", "<svg></svg>"), std::nullopt);
    EXPECT_EQ(image_extension("image/svg+xml", std::string(300, ' ') + "<svg>"), std::nullopt);
}

TEST(Favicon, StoringKeepsOneIconPerOriginWithinTheSizeLimit)
{
    testing::TempDir root;
    auto png = store_for_url(root.path(), "https://site.test/page", PNG);
    ASSERT_TRUE(png);
    EXPECT_EQ(png->extension(), ".png");
    // This address differs in case, path and query but has the same origin, so it shares the cache
    // key and replaces the PNG.
    auto ico = store_for_url(root.path(), "https://SITE.test/other?x", ICO);
    ASSERT_TRUE(ico);
    EXPECT_EQ(ico->extension(), ".ico");
    EXPECT_FALSE(fs::exists(*png)) << "storing another type removes the old icon";
    EXPECT_EQ(ico->parent_path(), cache_directory(root.path()));

    // The markup is refused here because this call passes no content type that could declare it as
    // SVG.
    EXPECT_FALSE(store_for_url(root.path(), "https://svg.test/", "<svg></svg>"));
    EXPECT_FALSE(store_for_url(root.path(), "https://empty.test/", ""));
    EXPECT_FALSE(store_for_url(root.path(), "file:///x", PNG));
    // Padded to exactly MAX_ICON_BYTES, which is still accepted; one more byte is not.
    std::string limit = PNG + std::string(MAX_ICON_BYTES - PNG.size(), 'x');
    EXPECT_TRUE(store_for_url(root.path(), "https://big.test/", limit));
    EXPECT_FALSE(store_for_url(root.path(), "https://bigger.test/", limit + "x"));
}

struct RequestFixture : ::testing::Test {
    // The request state is the process's: start and end each test with nothing in flight and
    // no failure on record.
    RequestFixture() { clear_failures(); }
    // Tasks run first because a drained fetch may fail and leave a record, which clear_failures()
    // then removes. The members the tasks use are still alive in this body.
    ~RequestFixture() override
    {
        run_tasks();
        clear_failures();
    }
    // The hooks capture the fixture, so a change to fail or now takes effect even for hooks made
    // earlier. They must not outlive the fixture.
    FetchHooks hooks()
    {
        return {
            .spawn = [this](base::Task task) { tasks.push_back(std::move(task)); },
            .fetch =
                [this](fs::path const& root, std::string const& origin, std::string const& key) -> std::expected<void, std::string> {
                    // Recorded before the failure check, so fetched counts failed attempts too.
                    fetched.push_back(origin);
                    if (fail)
                        return std::unexpected(std::string("HTTP 404 Not Found"));
                    return store(root, key, "png", PNG);
                },
            .now = [this] { return now; },
        };
    }
    void run_tasks()
    {
        // The list is emptied before the tasks run. A task that spawns another therefore adds to
        // the new list, not to the one being iterated, and the new task waits for the next call.
        for (auto& task : std::exchange(tasks, {}))
            task();
    }
    void age(fs::path const& path, std::chrono::hours hours)
    {
        fs::last_write_time(path, fs::file_time_type::clock::now() - hours);
    }

    testing::TempDir root;
    std::vector<base::Task> tasks;
    std::vector<std::string> fetched;
    bool fail = false;
    std::chrono::steady_clock::time_point now {};
};

TEST_F(RequestFixture, FreshIconsAreServedStaleOnesServedAndRefreshed)
{
    auto const page = "https://fresh.test/a";
    // An address without an http or https origin yields no icon and queues no fetch.
    EXPECT_FALSE(cached_or_request(root.path(), "ftp://fresh.test/", {}, hooks()));
    EXPECT_TRUE(tasks.empty());

    int announced = 0;
    // Both calls miss, but the second finds the fetch already in flight. Only one task is queued
    // and only one of the two callbacks fires.
    EXPECT_FALSE(cached_or_request(root.path(), page, [&] { ++announced; }, hooks()));
    EXPECT_FALSE(cached_or_request(root.path(), page, [&] { ++announced; }, hooks())) << "one fetch per origin";
    ASSERT_EQ(tasks.size(), 1u);
    run_tasks();
    EXPECT_EQ(announced, 1);

    auto const icon = cached_or_request(root.path(), page, {}, hooks());
    ASSERT_TRUE(icon);
    age(*icon, std::chrono::hours(24 * 6));
    EXPECT_EQ(cached_or_request(root.path(), page, {}, hooks()), icon);
    EXPECT_TRUE(tasks.empty()) << "six days old is fresh";
    // Eight days is past the freshness limit, so the old icon is returned at once and a refresh is
    // queued behind it. The fixture's destructor runs that task.
    age(*icon, std::chrono::hours(24 * 8));
    EXPECT_EQ(cached_or_request(root.path(), page, {}, hooks()), icon) << "a stale icon is still shown";
    EXPECT_EQ(tasks.size(), 1u);
}

TEST_F(RequestFixture, AFailedFetchIsNotRetriedForFiveMinutes)
{
    fail = true;
    auto const page = "https://failing.test/";
    cached_or_request(root.path(), page, {}, hooks());
    run_tasks();
    // At 299 seconds the failure still blocks a new fetch. One second more makes exactly 300, and
    // the retry is allowed.
    now += 299s;
    cached_or_request(root.path(), page, {}, hooks());
    EXPECT_TRUE(tasks.empty());
    now += 1s;
    cached_or_request(root.path(), page, {}, hooks());
    EXPECT_EQ(tasks.size(), 1u);
    run_tasks();
    // The second failure has just been recorded and the clock has not moved, so only clearing the
    // record lets the next request through.
    clear_failures();
    cached_or_request(root.path(), page, {}, hooks());
    EXPECT_EQ(tasks.size(), 1u);
    run_tasks();
    // The first attempt, the one at 300 seconds and the one after clearing; the call at 299
    // seconds added none.
    EXPECT_EQ(fetched.size(), 3u);
}

TEST(FaviconFetch, StoresWhatTheSiteServesAndReportsRefusals)
{
    httplib::Server server;
    // A wrong Accept header is answered with 400, so the successful fetch below also proves the
    // header that was sent. The mixed-case content type must still lead to an .svg file.
    server.Get("/favicon.ico", [](httplib::Request const& request, httplib::Response& response) {
        auto const host = request.get_header_value("Host");
        if (request.get_header_value("Accept") != "image/png,image/x-icon,image/*;q=0.8,*/*;q=0.1")
            response.status = 400;
        else if (request.has_param("x"))
            response.status = 500;
        else
            response.set_content("<svg xmlns=\"http://www.w3.org/2000/svg\"></svg>", "Image/SVG+XML");
    });
    server.Get("/missing/favicon.ico", [](httplib::Request const&, httplib::Response& response) { response.status = 404; });
    server.Get("/big/favicon.ico", [](httplib::Request const&, httplib::Response& response) {
        response.set_content(PNG + std::string(MAX_ICON_BYTES, 'x'), "image/png");
    });
    std::thread thread;
    auto const port = testing_support::start_loopback(server, thread);

    testing::TempDir root;
    auto const origin = "http://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(fetch_and_store(root.path(), origin, "k1"));
    EXPECT_TRUE(fs::exists(cache_directory(root.path()) / "k1.svg"));
    // The fetch appends /favicon.ico to whatever origin it is given, so a suffix here selects
    // another route of the same server.
    EXPECT_EQ(fetch_and_store(root.path(), origin + "/missing", "k2"), std::unexpected(std::string("HTTP 404 Not Found")));
    EXPECT_EQ(fetch_and_store(root.path(), origin + "/big", "k3"), std::unexpected(std::string("empty or oversized image")));
    // No HTTP answer comes back from this port, so the error carries the "request: " prefix and
    // not a status line.
    auto refused = fetch_and_store(root.path(), "http://127.0.0.1:1", "k4");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("request: ")) << refused.error();

    // The server must stop before the join, which would otherwise wait on a thread that is still
    // serving.
    server.stop();
    thread.join();
}

}
}
