// The video capability against clips GStreamer renders for the run: facts, thumbnails and
// compression with its progress, outcome and cancellation, and what a bad file gives.

#include <velmora/media/pipeline_sources.h>
#include <velmora/media/video_files.h>

#include "gst_support.h"
#include "video_clips.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <future>
#include <sys/stat.h>
#include <unistd.h>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::media::video {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

class VideoFiles : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gst_init(nullptr, nullptr);
        s_dir = new velmora::testing::TempDir("video-files");
    }
    static void TearDownTestSuite()
    {
        delete s_dir;
        s_dir = nullptr;
    }
    // A clip of the run, made the first time a test asks for it.
    static stdfs::path clip(std::string const& name)
    {
        auto const path = s_dir->path() / name;
        if (stdfs::exists(path) || name == "missing.mp4")
            return path;
        if (name == "plain.mp4")
            EXPECT_TRUE(testing::make_clip(path, 640, 360, 30));
        else if (name == "sound.mp4")
            EXPECT_TRUE(testing::make_clip(path, 160, 120, 30, { .with_sound = true }));
        else if (name == "long.mp4")
            EXPECT_TRUE(testing::make_clip(path, 800, 600, 45));
        else if (name == "noise.mp4")
            // Noise squeezed into a tiny rate: any fair re-encoding of it is larger.
            EXPECT_TRUE(testing::make_clip(path, 320, 240, 30, { .pattern = "snow", .encoder = "bitrate=32" }));
        else if (name == "corrupt.mp4") {
            // A box header that promises a movie, then text; the zeros are part of it.
            static constexpr char corrupt[] = "\0\0\0\x18" "ftypmp42 this is no movie at all";
            std::ofstream(path) << std::string(corrupt, sizeof corrupt - 1);
        }
        return path;
    }

    static velmora::testing::TempDir* s_dir;
};
velmora::testing::TempDir* VideoFiles::s_dir = nullptr;

// What a compression reported, in order, with a deadline on every wait.
struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::pair<std::uint64_t, std::string>> seen;

    Report sink()
    {
        return [this](std::uint64_t id, bool ok, std::string text) {
            EXPECT_TRUE(ok) << "every report carries the success flag";
            std::lock_guard lock(mutex);
            seen.emplace_back(id, std::move(text));
            changed.notify_all();
        };
    }
    std::optional<nlohmann::json> outcome(std::uint64_t id, std::chrono::milliseconds limit = 60s)
    {
        std::unique_lock lock(mutex);
        std::optional<nlohmann::json> found;
        changed.wait_for(lock, limit, [&] {
            for (auto const& [reported, text] : seen)
                if (reported == id)
                    found = nlohmann::json::parse(text);
            return found.has_value();
        });
        return found;
    }
    std::vector<std::pair<std::uint64_t, std::string>> all()
    {
        std::lock_guard lock(mutex);
        return seen;
    }
};

TEST_F(VideoFiles, FactsOfAClipComeFromItsVideoAndSoundStreams)
{
    auto plain = get_video_info(clip("plain.mp4").string());
    ASSERT_TRUE(plain.success) << plain.error;
    EXPECT_EQ(plain.width, 640u);
    EXPECT_EQ(plain.height, 360u);
    EXPECT_NEAR(double(plain.duration_ms), 1000, 50);
    EXPECT_EQ(plain.size, stdfs::file_size(clip("plain.mp4")));
    EXPECT_TRUE(plain.has_rotation);
    EXPECT_EQ(plain.rotation, 0);
    EXPECT_TRUE(plain.has_fps);
    EXPECT_NEAR(plain.fps, 30, 0.01);
    EXPECT_EQ(plain.mime_type, "video/mp4");
    EXPECT_EQ(plain.video_codec, "video/avc");
    EXPECT_FALSE(plain.has_audio);
    EXPECT_EQ(plain.audio_codec, "");

    auto sound = get_video_info(clip("sound.mp4").string());
    ASSERT_TRUE(sound.success) << sound.error;
    EXPECT_TRUE(sound.has_audio);
    EXPECT_EQ(sound.audio_codec, "audio/mp4a-latm");
}

TEST_F(VideoFiles, WhatIsNoReadableVideoIsAnErrorAnswer)
{
    std::ofstream(clip("notes.txt")) << "plain words";
    struct Case {
        std::string uri;
        std::string error;
    };
    for (auto const& c : {
             Case { "", "URI is empty" },
             Case { "https://example.com/a.mp4", "Unsupported URI scheme: https" },
             Case { clip("corrupt.mp4").string(), "No video track found" },
             Case { clip("missing.mp4").string(), "No video track found" },
             Case { clip("notes.txt").string(), "No video track found" },
         }) {
        SCOPED_TRACE(c.uri);
        auto info = get_video_info(c.uri);
        EXPECT_FALSE(info.success);
        EXPECT_EQ(info.error, c.error);
        EXPECT_EQ(info, (platform::VideoInfoResult { .error = c.error })) << "nothing else is filled in";
    }
}

// A fifo that no one writes: opening it for reading waits for a writer, reading it waits for
// data. Each operation ends at once with an error answer instead of holding its thread.
TEST_F(VideoFiles, ASourceThatNeverSendsDataEndsEveryOperation)
{
    auto const fifo = s_dir->path() / "silent.mp4";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer that comes and goes at once: a reader still waiting sees the end, so a thread
    // left waiting by a failed check ends too.
    auto const release = [&] {
        int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0)
            ::close(writer);
    };
    auto const within = [&](auto operation) {
        auto answer = std::make_shared<std::promise<std::string>>();
        auto future = answer->get_future();
        std::thread([operation, answer] { answer->set_value(operation()); }).detach();
        if (future.wait_for(15s) != std::future_status::ready) {
            release();
            return std::string("no answer within 15 s");
        }
        return future.get();
    };
    auto const source = fifo.string();
    EXPECT_EQ(within([source] { return get_video_info(source).error; }), "No video track found");
    auto const thumbnail = (s_dir->path() / "out" / "silent.jpg").string();
    EXPECT_EQ(within([source, thumbnail] { return extract_video_thumbnail(source, 80, 0, 0, 0, thumbnail).error; }),
        "Failed to decode frame: not a regular file");

    Reports reports;
    {
        Compressions compressions(reports.sink());
        auto const output = (s_dir->path() / "out" / "silent.mp4").string();
        ASSERT_TRUE(compressions.compress({ .source_uri = source, .output_path = output, .callback_id = 70 }));
        auto outcome = reports.outcome(70, 15s);
        if (!outcome)
            release();
        ASSERT_TRUE(outcome) << "no report within 15 s";
        EXPECT_EQ(*outcome,
            (nlohmann::json { { "success", false }, { "error", "Failed to open source video: not a regular file" } }));
    }
}

namespace {

// A playlist of one item, in `folder`.
stdfs::path playlist(stdfs::path const& folder, std::string const& name, std::string const& item)
{
    stdfs::create_directories(folder);
    auto const path = folder / name;
    std::ofstream(path) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:1.0,\n" << item << "\n#EXT-X-ENDLIST\n";
    return path;
}

// How many of this process's descriptors are terminals or `fifo`.
std::size_t terminals_and(stdfs::path const& fifo)
{
    std::size_t count = 0;
    std::error_code failed;
    for (auto const& entry : stdfs::directory_iterator("/proc/self/fd", failed)) {
        auto const target = stdfs::read_symlink(entry.path(), failed).string();
        if (!failed && (target.starts_with("/dev/pts") || target == "/dev/ptmx" || target.starts_with("/dev/tty") || target == fifo.string()))
            ++count;
    }
    return count;
}

}

// A playlist is the file a mini-app names, but its items are opened by the pipeline itself: each
// is read only beneath the playlist's folder and only as a regular file. An item outside (a clip
// or a photo of the person's, there or not), a pty, the terminal multiplexer or a FIFO is refused
// with the same answer, at once, and nothing of it stays open: no pty held, no reader waiting in
// a FIFO's open.
TEST_F(VideoFiles, APlaylistsItemsAreReadOnlyAsRegularFilesBesideIt)
{
    auto const app = s_dir->path() / "app-files";
    stdfs::create_directories(app / "media");
    stdfs::copy_file(clip("plain.mp4"), app / "media" / "inner.mp4", stdfs::copy_options::overwrite_existing);
    auto const photo = s_dir->path() / "photo.jpg";
    ASSERT_TRUE(testing::render_clip("videotestsrc num-buffers=1 ! video/x-raw,width=64,height=48 ! jpegenc ! filesink name=out", photo));
    int const terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(::grantpt(terminal), 0);
    ASSERT_EQ(::unlockpt(terminal), 0);
    std::string const pty = ::ptsname(terminal);
    auto const fifo = s_dir->path() / "person.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    auto const held = terminals_and(fifo);
    auto const refused_frame = "Failed to decode frame: " + std::string(REFUSED_SOURCE_TEXT);
    auto const output = s_dir->path() / "out" / "item.jpg";
    for (auto const& item : { "file://" + clip("plain.mp4").string(), "file://" + photo.string(), photo.string(),
             "file://" + (s_dir->path() / "missing.mp4").string(), std::string("file:///dev/ptmx"), "file://" + pty,
             "file://" + fifo.string(), std::string("../../person.fifo") }) {
        SCOPED_TRACE(item);
        auto const list = playlist(app / "media", "list.m3u8", item).string();
        EXPECT_EQ(extract_video_thumbnail(list, 80, 0, 0, 0, output.string()).error, refused_frame);
        auto info = get_video_info(list);
        EXPECT_FALSE(info.success);
        EXPECT_EQ(info.error, "No video track found");
        Reports reports;
        {
            Compressions compressions(reports.sink());
            auto const compressed = (s_dir->path() / "out" / "item.mp4").string();
            ASSERT_TRUE(compressions.compress({ .source_uri = list, .output_path = compressed, .callback_id = 90 }));
            auto outcome = reports.outcome(90);
            ASSERT_TRUE(outcome);
            EXPECT_EQ(*outcome, (nlohmann::json { { "success", false }, { "error", REFUSED_SOURCE_TEXT } }));
        }
        EXPECT_EQ(terminals_and(fifo), held) << "a terminal or the FIFO is held open";
        int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(writer, -1) << "a reader waits in the FIFO's open";
        if (writer >= 0)
            ::close(writer);
    }
    EXPECT_FALSE(stdfs::exists(output));

    // Beside the playlist, by its address or by a name relative to it, the item is read.
    for (auto const& item : { "file://" + (app / "media" / "inner.mp4").string(), std::string("inner.mp4") }) {
        SCOPED_TRACE(item);
        auto const list = playlist(app / "media", "list.m3u8", item).string();
        auto thumb = extract_video_thumbnail(list, 80, 0, 0, 0, output.string());
        EXPECT_TRUE(thumb.success) << thumb.error;
        EXPECT_EQ(thumb.width, 640u);
    }

    // A master playlist's variants are read by the demuxer's downloader, beside the pipeline, and
    // under the same rules: a variant beside the master is read, and one outside, the terminal
    // multiplexer or a FIFO is refused as an item is.
    stdfs::remove(output);
    playlist(app / "media", "list.m3u8", "inner.mp4");
    playlist(s_dir->path(), "outside.m3u8", "file://" + clip("plain.mp4").string());
    struct Case {
        std::string variant;
        bool read;
    };
    for (auto const& c : {
             Case { "list.m3u8", true },
             Case { "file://" + (app / "media" / "list.m3u8").string(), true },
             Case { "../../outside.m3u8", false },
             Case { "file://" + (s_dir->path() / "outside.m3u8").string(), false },
             Case { "file:///dev/ptmx", false },
             Case { "file://" + fifo.string(), false },
         }) {
        SCOPED_TRACE(c.variant);
        auto const master = app / "media" / "master.m3u8";
        std::ofstream(master) << "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\n" << c.variant << "\n";
        auto thumb = extract_video_thumbnail(master.string(), 80, 0, 0, 0, output.string());
        if (c.read) {
            EXPECT_TRUE(thumb.success) << thumb.error;
            EXPECT_EQ(thumb.width, 640u);
        } else {
            EXPECT_EQ(thumb.error, refused_frame);
        }
        EXPECT_EQ(stdfs::exists(output), c.read);
        stdfs::remove(output);
        EXPECT_EQ(terminals_and(fifo), held) << "a terminal or the FIFO is held open";
        int const writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        EXPECT_EQ(writer, -1) << "a reader waits in the FIFO's open";
        if (writer >= 0)
            ::close(writer);
    }
    ::close(terminal);
}

TEST_F(VideoFiles, ThumbnailsAreJpegsScaledDownToTheLimits)
{
    struct Case {
        std::string source;
        std::int32_t max_width, max_height;
        std::uint32_t width, height;
    };
    for (auto const& c : {
             Case { "plain.mp4", 320, 0, 320, 180 },
             Case { "plain.mp4", 0, 90, 160, 90 },
             Case { "plain.mp4", 100, 100, 100, 56 },
             Case { "plain.mp4", 4000, 4000, 640, 360 },
             Case { "plain.mp4", 0, 0, 640, 360 },
         }) {
        SCOPED_TRACE(c.source + " " + std::to_string(c.max_width) + "x" + std::to_string(c.max_height));
        auto const output = s_dir->path() / "thumbs" / "deep" / "frame.jpg";
        auto thumb = extract_video_thumbnail(clip(c.source).string(), 80, c.max_width, c.max_height, 500, output.string());
        ASSERT_TRUE(thumb.success) << thumb.error;
        EXPECT_EQ(thumb.path, output.string());
        EXPECT_EQ(thumb.width, c.width);
        EXPECT_EQ(thumb.height, c.height);
        EXPECT_EQ(thumb.mime_type, "image/jpeg");
        std::ifstream file(output, std::ios::binary);
        char magic[3] {};
        file.read(magic, 3);
        EXPECT_EQ(std::string(magic, 3), "\xFF\xD8\xFF");
    }
    EXPECT_EQ(std::distance(stdfs::directory_iterator(s_dir->path() / "thumbs" / "deep"), {}), 1) << "no temporary file is left";
}

TEST_F(VideoFiles, ThumbnailFailuresNameTheirStep)
{
    auto const out = (s_dir->path() / "t.jpg").string();
    struct Case {
        std::string source, output, error_prefix;
    };
    for (auto const& c : {
             Case { "", out, "source_uri is empty" },
             Case { clip("plain.mp4").string(), "", "output_path is empty" },
             Case { "https://example.com/a.mp4", out, "Only local file URLs are supported for thumbnail extraction" },
             Case { clip("corrupt.mp4").string(), out, "Failed to decode frame: " },
             Case { clip("plain.mp4").string(), (clip("plain.mp4") / "x.jpg").string(), "Failed to prepare output path: " },
         }) {
        SCOPED_TRACE(c.source + " -> " + c.output);
        auto thumb = extract_video_thumbnail(c.source, 80, 0, 0, -1, c.output);
        EXPECT_FALSE(thumb.success);
        EXPECT_TRUE(thumb.error.starts_with(c.error_prefix)) << thumb.error;
        EXPECT_EQ(thumb.path, "");
    }
}

TEST_F(VideoFiles, PresetsFollowTheQualityWordThenTheRatioThenTheRates)
{
    struct Case {
        std::string quality;
        std::uint32_t bitrate, fps;
        float ratio;
        std::string preset;
    };
    for (auto const& c : {
             Case { "LOW", 0, 0, 0, "640x480" },
             Case { "high", 0, 0, 0, "highest" },
             Case { "medium", 5000, 0, 0.1f, "medium" },
             Case { "", 0, 0, 0.4f, "640x480" },
             Case { "", 0, 0, 0.75f, "medium" },
             Case { "", 0, 0, 0.76f, "highest" },
             Case { "", 900, 0, 0, "640x480" },
             Case { "", 901, 0, 0, "medium" },
             Case { "", 0, 23, 0, "medium" },
             Case { "", 0, 24, 0, "highest" },
             Case { "", 0, 0, 0, "highest" },
         }) {
        SCOPED_TRACE(c.quality + "/" + std::to_string(c.bitrate) + "/" + std::to_string(c.fps) + "/" + std::to_string(c.ratio));
        EXPECT_EQ(select_export_preset(c.quality, c.bitrate, c.fps, c.ratio).name, c.preset);
    }
}

TEST_F(VideoFiles, ACompressionReportsProgressThenItsMp4)
{
    Reports reports;
    Compressions compressions(reports.sink());
    auto const output = s_dir->path() / "out" / "small.mp4";
    ASSERT_TRUE(compressions.compress({ .source_uri = clip("long.mp4").string(), .quality = "Low",
        .output_path = output.string(), .progress_callback_id = 11, .callback_id = 12 }));
    auto outcome = reports.outcome(12);
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["success"], true) << outcome->dump();
    EXPECT_EQ((*outcome)["path"], output.string());
    EXPECT_EQ((*outcome)["mimeType"], "video/mp4");
    EXPECT_EQ((*outcome)["size"], stdfs::file_size(output));
    // Smaller than the source, so the re-encoded file itself: fitted into 640 x 480.
    EXPECT_EQ((*outcome)["width"], 640);
    EXPECT_EQ((*outcome)["height"], 480);
    EXPECT_NEAR(double((*outcome)["durationMs"]), 1500, 100);
    auto const all = reports.all();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2], std::make_pair(std::uint64_t(11), std::string(R"({"progress":100})")));
    EXPECT_EQ(all.back().first, 12u);
    for (auto const& [id, text] : all) {
        if (id != 11)
            continue;
        EXPECT_TRUE(nlohmann::json::parse(text)["progress"].is_number_integer()) << text;
    }
}

TEST_F(VideoFiles, ACompressionThatCannotShrinkTheFileHandsBackTheSource)
{
    Reports reports;
    Compressions compressions(reports.sink());
    auto const output = s_dir->path() / "out" / "same.mp4";
    ASSERT_TRUE(compressions.compress({ .source_uri = clip("noise.mp4").string(), .quality = "high",
        .output_path = output.string(), .callback_id = 21 }));
    auto outcome = reports.outcome(21);
    ASSERT_TRUE(outcome);
    EXPECT_EQ((*outcome)["success"], true) << outcome->dump();
    EXPECT_EQ((*outcome)["size"], stdfs::file_size(clip("noise.mp4")));
    EXPECT_EQ(stdfs::file_size(output), stdfs::file_size(clip("noise.mp4")));
    for (auto const& [id, text] : reports.all()) {
        EXPECT_EQ(id, 21u) << "no progress id, no progress";
    }
}

TEST_F(VideoFiles, ACancelledCompressionIsSilentAndLeavesNoFile)
{
    Reports reports;
    Compressions compressions(reports.sink());
    auto const output = s_dir->path() / "out" / "cancelled.mp4";
    ASSERT_TRUE(compressions.compress({ .source_uri = clip("long.mp4").string(), .quality = "high",
        .output_path = output.string(), .progress_callback_id = 31, .callback_id = 32 }));
    EXPECT_TRUE(compressions.cancel(32));
    EXPECT_FALSE(compressions.cancel(32)) << "nothing runs under the id any more";
    EXPECT_FALSE(compressions.cancel(99));
    EXPECT_FALSE(reports.outcome(32, 1500ms)) << "a cancelled job reports nothing";
    EXPECT_FALSE(stdfs::exists(output));
}

TEST_F(VideoFiles, CompressionFailuresAreReportedOnTheResultId)
{
    Reports reports;
    Compressions compressions(reports.sink());
    auto const out = (s_dir->path() / "out" / "failed.mp4").string();
    struct Case {
        platform::CompressVideoArgs args;
        std::string error_prefix;
    };
    std::uint64_t id = 40;
    for (auto const& c : {
             Case { { .source_uri = "", .output_path = out }, "source_uri is empty" },
             Case { { .source_uri = clip("plain.mp4").string(), .output_path = "" }, "output_path is empty" },
             Case { { .source_uri = "https://example.com/a.mp4", .output_path = out }, "Invalid source URI" },
             Case { { .source_uri = clip("plain.mp4").string(), .output_path = (s_dir->path() / "." / "plain.mp4").string() },
                 "output_path must differ from source file" },
             Case { { .source_uri = clip("corrupt.mp4").string(), .output_path = out }, "" },
         }) {
        SCOPED_TRACE(c.args.source_uri + " -> " + c.args.output_path);
        auto args = c.args;
        args.callback_id = ++id;
        ASSERT_TRUE(compressions.compress(args));
        auto outcome = reports.outcome(id);
        ASSERT_TRUE(outcome);
        EXPECT_EQ((*outcome)["success"], false);
        EXPECT_TRUE((*outcome)["error"].get<std::string>().starts_with(c.error_prefix)) << outcome->dump();
        EXPECT_FALSE((*outcome)["error"].get<std::string>().empty());
    }
    EXPECT_FALSE(stdfs::exists(out)) << "a failed job leaves no output";
    EXPECT_TRUE(stdfs::exists(clip("plain.mp4"))) << "the source is never the output";
}

// A pipeline that cannot preroll (a source that never sends, as a playlist whose item was
// refused is) and whose bus holds an error ends its wait for the new state on that error, not
// at its deadline: a refused item lets its thread go at once.
TEST(BoundedMediaWork, AnErrorOnTheBusEndsTheWaitForAState)
{
    gst_init(nullptr, nullptr);
    GError* parse_error = nullptr;
    detail::GstPtr<GstElement> pipeline(gst_parse_launch("appsrc ! fakesink", &parse_error));
    ASSERT_TRUE(pipeline) << (parse_error ? parse_error->message : "");
    GError* refusal = g_error_new(GST_RESOURCE_ERROR, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "%s", "the item is refused");
    detail::GstPtr<GstBus> bus(gst_element_get_bus(pipeline.get()));
    gst_bus_post(bus.get(), gst_message_new_error(GST_OBJECT(pipeline.get()), refusal, nullptr));
    g_error_free(refusal);
    // The deadline is past any bound of the test: only the error can end the wait in time.
    auto waited = std::async(std::launch::async, [&] { return detail::change_state(pipeline.get(), GST_STATE_PAUSED, 90s); });
    EXPECT_EQ(waited.wait_for(60s), std::future_status::ready) << "the wait ran on to its deadline";
    EXPECT_EQ(waited.get(), std::optional<std::string>("the item is refused"));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
}

// Reading a video's facts or a frame is waited for at most its bound, from the source's
// opening to the answer: work that does not answer in time (a read that never returns holds a
// pipeline's stop for good) is given up, and its thread ends on its own once it can.
TEST(BoundedMediaWork, AnAnswerIsWaitedForAtMostItsBound)
{
    EXPECT_EQ(detail::run_bounded<int>("media-quick", 5s, [] { return 7; }), 7);
    auto release = std::make_shared<std::promise<void>>();
    auto const start = std::chrono::steady_clock::now();
    EXPECT_EQ(detail::run_bounded<int>("media-stuck", 200ms, [released = release->get_future().share()] {
        released.wait();
        return 1;
    }),
        std::nullopt);
    auto const waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 200ms);
    EXPECT_LT(waited, 5s);
    release->set_value();
}

// Work that never answers, waited for with a ten-minute bound, does not hold the process's exit:
// the wait ends once the host executor begins to shut down. An alarm fails the child instead of
// letting it hang.
[[noreturn]] void quit_while_media_work_hangs()
{
    ::alarm(60);
    auto never = std::make_shared<std::promise<void>>();
    std::promise<bool> answered;
    auto waited = answered.get_future();
    std::thread([&answered, never] {
        answered.set_value(detail::run_bounded<int>("media-stuck", 10min, [never = never->get_future().share()] {
            never.wait();
            return 1;
        }).has_value());
    }).detach();
    std::this_thread::sleep_for(100ms);
    velmora::base::shut_host_executor_down();
    auto const ended = waited.wait_for(10s) == std::future_status::ready && !waited.get();
    std::_Exit(ended ? 0 : 1);
}

TEST(BoundedMediaWorkDeathTest, WorkThatNeverAnswersDoesNotHoldTheExit)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(quit_while_media_work_hangs(), ::testing::ExitedWithCode(0), "");
}

}
}
