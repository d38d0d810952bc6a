// The GStreamer player behind the media player, on clips rendered for the test: what it
// reports of a good clip (its size and length, playing, positions, the end and the pause after
// it), that a seek is told when it lands, that a file that is no movie is a failed item, and
// that a FIFO or a device is refused without waiting for a writer; and that the picture is drawn
// only inside a window of the program's, never in one the sink opens for itself.

#include "video_clips.h"
#include "gtk/media/gst_media_engine.h"

#include <velmora/testing/main_loop.h>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::ui::nyapp::gtk {
namespace {

namespace fs = std::filesystem;
using velmora::testing::pump_until;
using namespace std::chrono_literals;
using TimeControl = MediaEngineReports::TimeControl;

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

}
}
