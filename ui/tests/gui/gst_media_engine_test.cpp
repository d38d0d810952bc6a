// The GStreamer player behind the media player, on clips rendered for the test: what it
// reports of a good clip (its size and length, playing, positions, the end and the pause after
// it), that a seek is told when it lands, that a file that is no movie is a failed item, and
// that a FIFO or a device is refused without waiting for a writer; that the picture is drawn
// only inside a window of the program's, never in one the sink opens for itself; that what a
// playlist names is opened only beside it and never holds the main loop, and that an address
// meets the network rule.

#include "video_clips.h"
#include "gtk/media/gst_media_engine.h"

#include <velmora/media/pipeline_sources.h>
#include <velmora/testing/loopback_http_peer.h>
#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <openssl/evp.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <cstdlib>
#include <fcntl.h>
#include <netdb.h>
#include <arpa/inet.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ui::nyapp::gtk {
namespace {

namespace fs = std::filesystem;
using velmora::testing::pump_until;
using namespace std::chrono_literals;
using TimeControl = MediaEngineReports::TimeControl;

// A network rule that admits what `judge` admits, wherever the client's lookup leads.
media::NetworkRule admitting(std::function<bool(std::string const&)> judge)
{
    return [judge = std::move(judge)](std::string const& url) -> std::optional<std::vector<std::string>> {
        if (judge(url))
            return std::vector<std::string> {};
        return std::nullopt;
    };
}

// What a rule was asked, held by the rule: an engine lets its pipeline go on a thread of its own,
// after the engine itself, and a demuxer's download may ask the rule until then.
struct Asked {
    std::mutex mutex;
    std::vector<std::string> urls;

    void add(std::string const& url)
    {
        std::lock_guard lock(mutex);
        urls.push_back(url);
    }
    std::vector<std::string> all()
    {
        std::lock_guard lock(mutex);
        return urls;
    }
};

class GstEngine : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
        gst_init(nullptr, nullptr);
        dir = fs::temp_directory_path() / ("velmora-gst-engine-test-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        ASSERT_TRUE(velmora::media::testing::make_clip(dir / "clip.mp4", 160, 90, 30));
        std::ofstream(dir / "broken.mp4") << "this is no movie";
    }
    static void TearDownTestSuite() { fs::remove_all(dir); }

    static std::string uri(char const* name)
    {
        gchar* text = g_filename_to_uri((dir / name).c_str(), nullptr, nullptr);
        std::string out = text;
        g_free(text);
        return out;
    }

    // Every report, in order, as a word.
    MediaEngineReports recording()
    {
        MediaEngineReports reports;
        reports.ready = [this](double w, double h, double d) {
            size = { w, h };
            duration = d;
            log.push_back("ready");
        };
        reports.failed = [this](std::optional<std::string> message) { log.push_back("failed " + message.value_or("")); };
        reports.time_control = [this](TimeControl status) {
            log.push_back(status == TimeControl::playing ? "playing" : status == TimeControl::paused ? "paused" : "waiting");
        };
        reports.tick = [this](double) { ++ticks; };
        reports.ended = [this] { log.push_back("ended"); };
        reports.failed_to_end = [this](std::optional<std::string>) { log.push_back("failed to end"); };
        return reports;
    }
    bool logged(std::string const& word) const { return std::ranges::find(log, word) != log.end(); }

    // The engine's picture inside a window of the test's, as a player puts it into the app's.
    std::unique_ptr<GstMediaEngine> engine_in_window()
    {
        auto engine = GstMediaEngine::create();
        put_in_window(*engine);
        return engine;
    }
    void put_in_window(GstMediaEngine& engine)
    {
        GtkWidget* window = gtk_offscreen_window_new();
        gtk_container_add(GTK_CONTAINER(window), engine.widget());
        gtk_widget_show_all(window);
        windows.push_back(window);
    }
    void TearDown() override
    {
        for (auto* window : windows)
            gtk_widget_destroy(window);
    }

    // The program's top-level windows but the test's own.
    std::vector<std::string> other_windows() const
    {
        std::vector<std::string> titles;
        GList* all = gtk_window_list_toplevels();
        for (GList* at = all; at; at = at->next)
            if (std::ranges::find(windows, GTK_WIDGET(at->data)) == windows.end()) {
                char const* title = gtk_window_get_title(GTK_WINDOW(at->data));
                titles.push_back(title ? title : "");
            }
        g_list_free(all);
        return titles;
    }

    std::vector<GtkWidget*> windows;

    static inline fs::path dir;
    std::vector<std::string> log;
    std::pair<double, double> size;
    double duration = NAN;
    int ticks = 0;
};

TEST_F(GstEngine, AClipPlaysToItsEndAndStopsThere)
{
    auto engine = engine_in_window();
    ASSERT_NE(engine->widget(), nullptr);
    engine->load(uri("clip.mp4"), recording());
    ASSERT_TRUE(pump_until([&] { return logged("ready"); }, 20s));
    EXPECT_EQ(size, std::make_pair(160.0, 90.0));
    EXPECT_NEAR(duration, 1.0, 0.1);
    engine->play_at_rate(1.0);
    ASSERT_TRUE(pump_until([&] { return logged("ended"); }, 20s));
    ASSERT_TRUE(pump_until([&] { return log.back() == "paused"; }, 60s));
    EXPECT_EQ(log, (std::vector<std::string> { "ready", "playing", "ended", "paused" }));
    EXPECT_GT(ticks, 0);

    bool landed = false;
    engine->seek(0.5, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(pump_until([&] { return landed; }, 60s));
    EXPECT_NEAR(engine->current_time(), 0.5, 0.1);

    // A seek asked for before the item is ready lands once it is.
    log.clear();
    landed = false;
    engine->load(uri("clip.mp4"), recording());
    engine->seek(0.25, [&](bool finished) { landed = finished; });
    ASSERT_TRUE(pump_until([&] { return landed; }, 20s));
    EXPECT_TRUE(logged("ready"));
}

TEST_F(GstEngine, AFileThatIsNoMovieFailsToLoad)
{
    auto engine = engine_in_window();
    engine->load(uri("broken.mp4"), recording());
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log.front().starts_with("failed ")) << log.front();
    engine->play_at_rate(1.0);
    pump_until([] { return false; }, 300ms);
    EXPECT_EQ(log.size(), 1u) << "one failure per item";

    engine->load(uri("missing.mp4"), recording());
    ASSERT_TRUE(pump_until([&] { return log.size() == 2; }, 20s));
    EXPECT_TRUE(log.back().starts_with("failed "));
}

// A FIFO or a device named as the clip is refused at once, where the file source's open inside
// the state change waited on the main thread for a writer that may never come. Should a load
// wait so, a writer comes after a while to let it go, and says so.
TEST_F(GstEngine, APipeOrADeviceIsRefusedWithoutWaitingForAWriter)
{
    auto const fifo = dir / "pipe.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto engine = engine_in_window();
    std::atomic<bool> loaded { false };
    std::atomic<bool> rescued { false };
    std::thread rescuer([&] {
        for (int i = 0; i < 200 && !loaded; ++i)
            std::this_thread::sleep_for(50ms);
        if (loaded)
            return;
        if (int const fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0) {
            rescued = true;
            ::close(fd);
        }
    });
    engine->load(uri("pipe.mp4"), recording());
    loaded = true;
    rescuer.join();
    EXPECT_FALSE(rescued) << "the load waited in the FIFO's open for a writer";
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    EXPECT_EQ(log, (std::vector<std::string> { "failed the media file is not a regular file" }));
    // Nothing holds the FIFO open for reading: a writer that does not wait finds no reader.
    int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    int const why = errno;
    EXPECT_EQ(writer, -1);
    EXPECT_EQ(why, ENXIO);
    if (writer >= 0)
        ::close(writer);

    engine->load("file:///dev/null", recording());
    ASSERT_TRUE(pump_until([&] { return log.size() == 2; }, 20s));
    EXPECT_EQ(log.back(), "failed the media file is not a regular file");
    // A clip after them plays as ever, from the file that was looked at.
    engine->load(uri("clip.mp4"), recording());
    ASSERT_TRUE(pump_until([&] { return logged("ready"); }, 20s));
    EXPECT_EQ(size, std::make_pair(160.0, 90.0));
}

// A clip loaded and played while its picture is in no window yet (a player loads before its
// view is placed) opened a 640x480 window of the sink's own, titled for the sink, one per video.
// It waits for a window instead, and plays once its picture is inside one, in no other.
TEST_F(GstEngine, AClipWhosePictureIsInNoWindowOpensNoneAndPlaysOnceItIsInOne)
{
    auto engine = GstMediaEngine::create();
    engine->load(uri("clip.mp4"), recording());
    engine->play_at_rate(1.0);
    EXPECT_EQ(other_windows(), std::vector<std::string> {});
    put_in_window(*engine);
    ASSERT_TRUE(pump_until([&] { return logged("ended"); }, 20s));
    EXPECT_EQ(log.front(), "ready");
    EXPECT_TRUE(logged("playing"));
    EXPECT_EQ(other_windows(), std::vector<std::string> {});

    // Taken out of its window and loaded again, it waits again.
    log.clear();
    gtk_container_remove(GTK_CONTAINER(windows.back()), engine->widget());
    engine->load(uri("clip.mp4"), recording());
    EXPECT_EQ(other_windows(), std::vector<std::string> {});
    gtk_container_add(GTK_CONTAINER(windows.back()), engine->widget());
    ASSERT_TRUE(pump_until([&] { return logged("ready"); }, 20s));
    EXPECT_EQ(other_windows(), std::vector<std::string> {});
}

// A playlist is the item, but its items are opened by the pipeline itself: each is refused
// unless it is a regular file beside the playlist, with one error whether it is there or not,
// and nothing of it holds the main loop. The unload after it returns at once, where the stop of
// a pipeline reading a terminal or a FIFO waited on the main thread for a read that never ends;
// should it wait so, a helper lets the FIFO and the pty go after a while, and says so.
TEST_F(GstEngine, APlaylistsItemsAreRefusedUnlessBesideItAndNeverHoldTheMainLoop)
{
    auto const lists = dir / "lists";
    fs::create_directories(lists);
    fs::copy_file(dir / "clip.mp4", lists / "inner.mp4", fs::copy_options::overwrite_existing);
    int const terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    std::string const pty = ::ptsname(terminal);
    auto const fifo = dir / "item.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto const write_list = [&](std::string const& item) {
        std::ofstream(lists / "list.m3u8") << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" << item
                                           << "\n#EXT-X-ENDLIST\n";
    };
    auto const refused = "failed " + std::string(media::REFUSED_SOURCE_TEXT);
    auto engine = engine_in_window();
    // The terminal multiplexer comes last: nothing could let a read of a new pty go.
    for (auto const& item : { "file://" + fifo.string(), std::string("../item.fifo"), "file://" + pty,
             "file://" + (dir / "clip.mp4").string(), "file://" + (dir / "missing.mp4").string(), std::string("file:///dev/ptmx") }) {
        SCOPED_TRACE(item);
        write_list(item);
        log.clear();
        engine->load(uri("lists/list.m3u8"), recording());
        EXPECT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
        EXPECT_EQ(log, (std::vector<std::string> { refused }));
        std::atomic<bool> unloaded { false };
        std::atomic<bool> rescued { false };
        std::thread rescuer([&] {
            for (int i = 0; i < 400 && !unloaded; ++i)
                std::this_thread::sleep_for(50ms);
            if (unloaded)
                return;
            rescued = true;
            if (int const fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                ::close(fd);
            ::write(terminal, "\n", 1);
        });
        engine->unload();
        unloaded = true;
        rescuer.join();
        EXPECT_FALSE(rescued) << "the unload waited on a read of the item";
    }
    ::close(terminal);

    // Beside the playlist, by its address or by a name relative to it, the item plays.
    for (auto const& item : { "file://" + (lists / "inner.mp4").string(), std::string("inner.mp4") }) {
        SCOPED_TRACE(item);
        write_list(item);
        log.clear();
        engine->load(uri("lists/list.m3u8"), recording());
        ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
        EXPECT_EQ(log, (std::vector<std::string> { "ready" }));
    }
}

// An address is fetched only where the engine's network rule admits it: without one, nothing
// reaches the server. And what a served playlist names is never a file: its file item is refused
// as one outside the app's files is.
TEST_F(GstEngine, AnAddressMeetsTheNetworkRuleAndWhatItServesNamesNoFile)
{
    std::string clip;
    {
        std::ifstream in(dir / "clip.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto const media_list = [](std::string const& head, std::string const& item) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n" + head + "#EXTINF:1.0,\n" + item + "\n#EXT-X-ENDLIST\n";
    };
    auto const list = media_list("", uri("clip.mp4"));
    // The playlists a master names, by the path they are served at.
    std::map<std::string, std::string> lists;
    std::vector<std::string> served;
    std::mutex served_lock;
    velmora::testing::LoopbackHttpPeer peer([&](std::string const& head) {
        auto const path_at = head.find(' ') + 1;
        auto const path = head.substr(path_at, head.find(' ', path_at) - path_at);
        std::lock_guard lock(served_lock);
        served.push_back(head);
        auto const named = lists.find(path);
        bool const playlist = path == "/list.m3u8" || named != lists.end();
        auto const& body = path == "/list.m3u8" ? list : named != lists.end() ? named->second : clip;
        return velmora::testing::LoopbackHttpPeer::Answer { .reply = std::string("HTTP/1.1 200 OK\r\nContent-Type: ")
                + (playlist ? "application/vnd.apple.mpegurl" : "video/mp4") + "\r\nContent-Length: " + std::to_string(body.size())
                + "\r\nConnection: close\r\n\r\n" + body };
    });

    auto closed = GstMediaEngine::create();
    put_in_window(*closed);
    closed->load(peer.base() + "/clip.mp4", recording());
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    EXPECT_EQ(log, (std::vector<std::string> { "failed " + std::string(media::REFUSED_ADDRESS_TEXT) }));
    EXPECT_EQ(peer.requests(), 0u);

    auto const asked = std::make_shared<Asked>();
    auto open = GstMediaEngine::create(admitting([asked](std::string const& url) {
        asked->add(url);
        return true;
    }));
    put_in_window(*open);
    log.clear();
    open->load(peer.base() + "/clip.mp4", recording());
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    EXPECT_EQ(log, (std::vector<std::string> { "ready" }));
    log.clear();
    open->load(peer.base() + "/list.m3u8", recording());
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    EXPECT_EQ(log, (std::vector<std::string> { "failed " + std::string(media::REFUSED_SOURCE_TEXT) }));
    {
        // The demuxer may fetch its playlist again once an item of it failed; no other address is
        // asked of the rule.
        std::vector<std::string> distinct;
        for (auto const& url : asked->all())
            if (std::ranges::find(distinct, url) == distinct.end())
                distinct.push_back(url);
        EXPECT_EQ(distinct, (std::vector<std::string> { peer.base() + "/clip.mp4", peer.base() + "/list.m3u8" }));
    }

}

// The clip, encrypted as a stream's segment is: AES-128 in CBC mode with PKCS#7 padding.
std::string encrypted(std::string const& clear, std::string const& key, std::string const& iv)
{
    std::string out(clear.size() + 16, '\0');
    EVP_CIPHER_CTX* cipher = EVP_CIPHER_CTX_new();
    int written = 0;
    int last = 0;
    EVP_EncryptInit_ex(cipher, EVP_aes_128_cbc(), nullptr, reinterpret_cast<unsigned char const*>(key.data()),
        reinterpret_cast<unsigned char const*>(iv.data()));
    EVP_EncryptUpdate(cipher, reinterpret_cast<unsigned char*>(out.data()), &written,
        reinterpret_cast<unsigned char const*>(clear.data()), int(clear.size()));
    EVP_EncryptFinal_ex(cipher, reinterpret_cast<unsigned char*>(out.data()) + written, &last);
    EVP_CIPHER_CTX_free(cipher);
    out.resize(std::size_t(written + last));
    return out;
}

// A stream as people publish it: a master playlist naming two variants, each naming its key and
// its encrypted segment. The demuxer fetches the variant and the key by a downloader of its own,
// beside the pipeline, and the segment inside it; every one of them meets the rule the master
// met, and is fetched only once the rule admitted it, and the stream plays. Where the rule admits
// this server by its address only, a variant or a key named by another name of the loopback host
// is refused and never fetched, a variant that is a file is refused as a served item is, and each
// refusal reads the rule's words, not the framework's.
TEST_F(GstEngine, AMasterPlaylistWithVariantsAndAKeyPlaysEachItemUnderTheRule)
{
    std::string clip;
    {
        std::ifstream in(dir / "clip.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), {});
    }
    std::string const key = "0123456789abcdef";
    std::string const iv(15, '\0');
    auto const segment = encrypted(clip, key, iv + '\x01');
    auto const media_list = [](std::string const& key_uri, std::string const& item) {
        return "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-KEY:METHOD=AES-128,URI=\"" + key_uri
            + "\",IV=0x00000000000000000000000000000001\n#EXTINF:1.0,\n" + item + "\n#EXT-X-ENDLIST\n";
    };
    auto const master = [](std::string const& low, std::string const& high) {
        return "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" + low + "\n#EXT-X-STREAM-INF:BANDWIDTH=200000\n" + high + "\n";
    };
    std::map<std::string, std::string> bodies;
    std::vector<std::string> served;
    std::mutex served_lock;
    velmora::testing::LoopbackHttpPeer peer([&](std::string const& head) {
        auto const path_at = head.find(' ') + 1;
        auto const path = head.substr(path_at, head.find(' ', path_at) - path_at);
        std::lock_guard lock(served_lock);
        served.push_back(head);
        auto const found = bodies.find(path);
        std::string const body = found == bodies.end() ? std::string() : found->second;
        return velmora::testing::LoopbackHttpPeer::Answer { .reply = std::string("HTTP/1.1 ")
                + (found == bodies.end() ? "404 Not Found" : "200 OK") + "\r\nContent-Type: "
                + (path.ends_with(".m3u8") ? "application/vnd.apple.mpegurl" : "application/octet-stream")
                + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body };
    });
    auto const elsewhere = "http://localhost:" + std::to_string(peer.port());
    {
        std::lock_guard lock(served_lock);
        bodies["/low.m3u8"] = media_list("key.bin", "segment.ts");
        bodies["/high.m3u8"] = media_list(peer.base() + "/key.bin", peer.base() + "/segment.ts");
        bodies["/keyed-elsewhere.m3u8"] = media_list(elsewhere + "/key.bin", "segment.ts");
        bodies["/key.bin"] = key;
        bodies["/segment.ts"] = segment;
    }
    std::ofstream(dir / "variant.m3u8") << media_list("key.bin", "segment.ts");
    struct Case {
        std::string low;
        std::string high;
        std::string outcome;
    };
    for (auto const& c : {
             Case { "low.m3u8", "high.m3u8", "ready" },
             Case { peer.base() + "/low.m3u8", peer.base() + "/high.m3u8", "ready" },
             Case { elsewhere + "/low.m3u8", elsewhere + "/high.m3u8", "failed " + std::string(media::REFUSED_ADDRESS_TEXT) },
             Case { "keyed-elsewhere.m3u8", "keyed-elsewhere.m3u8", "failed " + std::string(media::REFUSED_ADDRESS_TEXT) },
             Case { uri("variant.m3u8"), uri("variant.m3u8"), "failed " + std::string(media::REFUSED_SOURCE_TEXT) },
         }) {
        SCOPED_TRACE(c.low);
        {
            std::lock_guard lock(served_lock);
            bodies["/master.m3u8"] = master(c.low, c.high);
            served.clear();
        }
        auto const record = std::make_shared<Asked>();
        // An engine of its own for each, as each player has.
        auto ruled = GstMediaEngine::create(
            [record, base = peer.base()](std::string const& url) -> std::optional<std::vector<std::string>> {
                record->add(url);
                if (!url.starts_with(base + "/"))
                    return std::nullopt;
                return std::vector<std::string> { "127.0.0.1" };
            });
        put_in_window(*ruled);
        log.clear();
        ruled->load(peer.base() + "/master.m3u8", recording());
        ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
        EXPECT_EQ(log, (std::vector<std::string> { c.outcome }));
        ruled->unload();
        ruled.reset();
        auto const asked = record->all();
        std::lock_guard served_held(served_lock);
        // Nothing was fetched that the rule was not asked of first.
        for (auto const& head : served) {
            auto const path_at = head.find(' ') + 1;
            auto const path = head.substr(path_at, head.find(' ', path_at) - path_at);
            EXPECT_NE(std::ranges::find(asked, peer.base() + path), asked.end()) << head;
        }
        if (c.outcome == "ready") {
            // The master, one of its variants, its key and its segment were each asked of the rule.
            auto const was_asked = [&](std::string const& path) {
                return std::ranges::find(asked, peer.base() + path) != asked.end();
            };
            EXPECT_TRUE(was_asked("/master.m3u8"));
            EXPECT_TRUE(was_asked("/low.m3u8") || was_asked("/high.m3u8"));
            EXPECT_TRUE(was_asked("/key.bin"));
            EXPECT_TRUE(was_asked("/segment.ts"));
        }
    }
    std::lock_guard lock(served_lock);
    EXPECT_EQ(std::ranges::count_if(served, [](std::string const& head) { return head.find("localhost") != std::string::npos; }), 0);
}

// The rule looks an address's host up as it judges it, and the source then connects to the
// addresses it looked up, not to where the name turns meanwhile: here the rule finds this
// machine's own name at a loopback address of the test's, and the system's lookup at the fetch
// would find it at 127.0.0.1, where a server counts what reaches it.
TEST_F(GstEngine, AnAddressIsFetchedFromTheHostTheRuleLookedUp)
{
    std::string const name = g_get_host_name();
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0 || !found)
        GTEST_SKIP() << "this machine's name " << name << " does not resolve";
    char turned[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, turned, sizeof turned);
    ::freeaddrinfo(found);
    if (!std::string_view(turned).starts_with("127."))
        GTEST_SKIP() << "this machine's name " << name << " is not on loopback";
    std::string clip;
    {
        std::ifstream in(dir / "clip.mp4", std::ios::binary);
        clip.assign(std::istreambuf_iterator<char>(in), {});
    }
    auto const answer = [&](std::string const&) {
        return velmora::testing::LoopbackHttpPeer::Answer { .reply = "HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nContent-Length: "
                + std::to_string(clip.size()) + "\r\nConnection: close\r\n\r\n" + clip };
    };
    velmora::testing::LoopbackHttpPeer where_it_turned(answer, 4096, turned);
    velmora::testing::LoopbackHttpPeer checked(answer, 4096, "127.61.0.2", where_it_turned.port());
    if (!checked.listening())
        GTEST_SKIP() << "port " << where_it_turned.port() << " of 127.61.0.2 is taken";
    auto const address = "http://" + name + ":" + std::to_string(checked.port()) + "/clip.mp4";
    auto const asked = std::make_shared<Asked>();
    auto engine = GstMediaEngine::create([asked](std::string const& url) -> std::optional<std::vector<std::string>> {
        asked->add(url);
        return std::vector<std::string> { "127.61.0.2" };
    });
    put_in_window(*engine);
    engine->load(address, recording());
    ASSERT_TRUE(pump_until([&] { return !log.empty(); }, 20s));
    EXPECT_EQ(log, (std::vector<std::string> { "ready" }));
    EXPECT_EQ(asked->all(), (std::vector<std::string> { address }));
    EXPECT_GT(checked.requests(), 0u);
    EXPECT_EQ(where_it_turned.requests(), 0u) << "the fetch went where the name turned after the check";
}

// An item loaded as the last one is told of its failure (a player going on to the next item) is
// told of its own outcome: the refused address's later error (the framework's own, for the start
// that failed), when it still waits on the bus as the clip is loaded, is the refused item's
// alone, and the clip after it plays. Whether it still waits is up to the threads; ten rounds
// give it its chance.
TEST_F(GstEngine, AnItemLoadedAfterAFailedOneIsToldItsOwnOutcome)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        auto engine = GstMediaEngine::create([](std::string const&) -> std::optional<std::vector<std::string>> { return std::nullopt; });
        put_in_window(*engine);
        log.clear();
        auto reports = recording();
        reports.failed = [&](std::optional<std::string> message) {
            log.push_back("failed " + message.value_or(""));
            engine->load(uri("clip.mp4"), recording());
        };
        engine->load("http://127.0.0.1:9/refused.mp4", reports);
        ASSERT_TRUE(pump_until([&] { return log.size() >= 2; }, 20s));
        pump_until([] { return false; }, 100ms);
        EXPECT_EQ(log, (std::vector<std::string> { "failed " + std::string(media::REFUSED_ADDRESS_TEXT), "ready" }));
    }
}

}
}
