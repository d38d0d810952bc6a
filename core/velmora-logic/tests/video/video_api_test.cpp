// The video file members over a recording user interface: what each call hands the user
// interface, how its answers become script values, the checks of the written file, and the
// compression task's progress, result and cancellation.

#include "fs_fixture.h"
#include "video/video_members.h"
#include "video/video_output.h"

#include <velmora/base/threads/host_executor.h>
#include <velmora/media/pipeline_sources.h>
#include <velmora/messaging/callback_registry.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

namespace velmora::logic::testing {
namespace {

namespace stdfs = std::filesystem;
using platform::testing::RecordingUi;

// Drives the video members of `ny` from script against a recording user interface that gives
// canned answers and keeps the calls it gets, so no real video is decoded. A test sets the answer
// first, runs the script, then compares the script's value with the recorded arguments.
// Information and thumbnail calls answer through one promise, and their hook may run on other
// threads; compression hands out callback ids, which the tests invoke to play the reports and the
// end of a job. Files that a job is said to have written must really exist, because they are
// checked on disk.
class VideoApi : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        // The temporary stream closes at the end of the statement, so the source is on disk before
        // a test uses it. Its content need not be a video, since the recorder's answers are
        // canned.
        std::ofstream(userdata() / "clip.mp4") << "movie";
    }
    // The cast to a reference throws std::bad_cast if the platform holds another kind of user
    // interface, instead of yielding a null to trip over later.
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // Copies the matching calls in the order they were recorded, so the tests can take `[0]` as
    // the first and `back()` as the latest.
    std::vector<RecordingUi::Call> calls_of(std::string const& name)
    {
        std::vector<RecordingUi::Call> out;
        for (auto const& call : ui().calls())
            if (call.name == name)
                out.push_back(call);
        return out;
    }
    // weakly_canonical also accepts a path whose last parts do not exist yet, and resolves links
    // in the part that does. Expected paths then match even when the temporary directory lies
    // behind a link.
    std::string canonical(stdfs::path const& path) { return stdfs::weakly_canonical(path).string(); }
};

TEST(VideoCodecNames, ReportedCodecsBecomeTheirScriptTypes)
{
    struct Case {
        std::string_view reported;
        std::optional<std::string> type;
    };
    // Names are trimmed and compared without regard to case, then short names map to a type. A
    // name already in `video/` form is kept in lower case, unless its second half is empty or
    // holds a space. An unknown short name such as theora gives no type rather than a made-up one.
    for (auto const& c : {
             Case { "avc1", "video/avc" },
             Case { "  H.264 ", "video/avc" },
             Case { "hvc1", "video/hevc" },
             Case { "VP09", "video/x-vnd.on2.vp9" },
             Case { "av01", "video/av01" },
             Case { "mjpeg", "video/mjpeg" },
             Case { "Video/X-Custom", "video/x-custom" },
             Case { "", std::nullopt },
             Case { "video/", std::nullopt },
             Case { "video/a b", std::nullopt },
             Case { "theora", std::nullopt },
         }) {
        EXPECT_EQ(video::normalize_video_codec(c.reported), c.type) << c.reported;
    }
}

TEST_F(VideoApi, InfoIsShapedFromTheUserInterfacesRecord)
{
    // The duration is 2^53 + 1, the first whole number a double cannot hold; as a plain number it
    // would turn into 9007199254740992. The bitrate is filled in but flagged as absent, so the
    // flag and not the value must decide whether the script sees it.
    ui().video_info = { .success = true, .width = 1920, .height = 1080, .duration_ms = 9007199254740993ULL, .size = 5,
        .rotation = 0, .has_rotation = true, .bitrate = 800, .has_bitrate = false, .fps = 29.97f, .has_fps = true,
        .mime_type = "video/mp4", .video_codec = " AVC1 ", .has_audio = false, .audio_codec = "" };
    // The duration is turned into a string inside the script because JSON has no form for a BigInt
    // and could not carry it out.
    auto info = run(R"(const i = await ny.getVideoInfo({ path: " ny://userdata/clip.mp4 " });
        return { keys: Object.keys(i), big: typeof i.durationMs, i: { ...i, durationMs: String(i.durationMs) } };)");
    // Object.keys keeps insertion order, so this fixes the order of the members as well as which
    // ones exist. Neither bitrate nor audioCodec may appear.
    EXPECT_EQ(info["keys"], json::Value::parse(R"(["width","height","durationMs","size","rotation","fps","type","videoCodec","hasAudio","path"])"));
    EXPECT_EQ(info["big"], "bigint");
    EXPECT_EQ(info["i"]["durationMs"], "9007199254740993");
    EXPECT_EQ(info["i"]["videoCodec"], "video/avc");
    EXPECT_EQ(info["i"]["path"], "ny://userdata/clip.mp4") << "the caller's text, trimmed";
    // The rate starts as a float, and widening it to a double does not give exactly 29.97, hence
    // the tolerance.
    EXPECT_NEAR(info["i"]["fps"].get<double>(), 29.97, 1e-5);
    EXPECT_EQ(calls_of("get_video_info"), (std::vector<RecordingUi::Call> { { "get_video_info", { canonical(userdata() / "clip.mp4") } } }));

    // Assigning a whole new record sets the fields not named here back to their defaults, so
    // nothing carries over from the first half of the test.
    ui().video_info = { .success = true, .rotation = -90, .has_rotation = true, .has_audio = true, .audio_codec = "audio/opus" };
    // Dumping the path as JSON gives a quoted and escaped literal that can be pasted into the
    // script.
    auto absolute = run("return await ny.getVideoInfo({ path: " + json::Value(canonical(userdata() / "clip.mp4")).dump() + " });");
    EXPECT_FALSE(absolute.contains("rotation")) << "a negative rotation is left out";
    EXPECT_EQ(absolute["hasAudio"], true);
    EXPECT_EQ(absolute["audioCodec"], "audio/opus");
    EXPECT_EQ(absolute["path"], "ny://userdata/clip.mp4") << "a file path comes back as the app's address";
}

TEST_F(VideoApi, InfoFailuresAreThrownOrRejectedByStep)
{
    stdfs::create_directories(m_app->nyapp_dir() / "media");
    std::ofstream(m_app->nyapp_dir() / "media" / "in-package.mp4") << "movie";
    // An error entry holds the code, the business code and the detail, in that order; the next
    // check reads the last of them by index 2.
    EXPECT_EQ(run("return ny.getVideoInfo({});")["error"][0], "E_MISSING_PROPERTY");
    EXPECT_EQ(run("return ny.getVideoInfo({});")["error"][2], "Required field 'path' is missing");
    auto const in_package = canonical(m_app->nyapp_dir() / "media" / "in-package.mp4");
    EXPECT_EQ(run("return await ny.getVideoInfo({ path: " + json::Value(in_package).dump() + " });"),
        failure("E_INTERNAL", 1005, "getVideoInfo failed to convert path to ny:// uri"));
    EXPECT_TRUE(calls_of("get_video_info").empty()) << "refused before the user interface is asked";
    // The text of the user interface becomes the detail when there is one. With an empty text, as
    // in the next record, the detail falls back to the name of the function that failed.
    ui().video_info = { .success = false, .error = "No video track found" };
    EXPECT_EQ(run(R"(return await ny.getVideoInfo({ path: "ny://userdata/clip.mp4" });)"), failure("E_INTERNAL", 1005, "No video track found"));
    ui().video_info = { .success = false };
    EXPECT_EQ(run(R"(return await ny.getVideoInfo({ path: "ny://userdata/clip.mp4" });)"), failure("E_INTERNAL", 1005, "get_video_info failed"));
    // A refused item says what was refused, where any other failure reads as an internal error.
    auto const message = [&](char const* call) {
        // Returns only the message, which is the display text; the detail checked above travels
        // separately in the error's data.
        return run(std::string("try { await ny.") + call + R"(({ path: "ny://userdata/clip.mp4" }); } catch (e) { return e.message; })");
    };
    EXPECT_EQ(message("getVideoInfo"), "Internal error");
    for (auto const refusal : { media::REFUSED_SOURCE_TEXT, media::REFUSED_ADDRESS_TEXT }) {
        ui().video_info = { .success = false, .error = std::string(refusal) };
        EXPECT_EQ(message("getVideoInfo"), "Internal error: " + std::string(refusal));
        // The refusal sits behind a prefix here, and the expected message drops that prefix: the
        // refusal is recognised inside a longer text and only its own words are shown.
        ui().thumbnail = { .success = false, .error = "Failed to decode frame: " + std::string(refusal) };
        EXPECT_EQ(message("extractVideoThumbnail"), "Internal error: " + std::string(refusal));
    }
}

// A source that is there but is no file is the caller's mistake, named as such, and the user
// interface is never asked to read it.
TEST_F(VideoApi, ASourceThatIsNotAFileIsAnInvalidArgument)
{
    // A directory with a video's suffix shows that the kind of the entry is looked at, not its
    // name.
    stdfs::create_directories(userdata() / "folder.mp4");
    auto const folder = canonical(userdata() / "folder.mp4");
    struct Case {
        std::string call;
        std::string api;
    };
    // compressVideo returns a task and not a promise, so its failure is awaited through `result`.
    for (auto const& c : {
             Case { R"(ny.getVideoInfo({ path: "ny://userdata/folder.mp4" }))", "getVideoInfo" },
             Case { R"(ny.extractVideoThumbnail({ path: "ny://userdata/folder.mp4" }))", "extractVideoThumbnail" },
             Case { R"(ny.compressVideo({ path: "ny://userdata/folder.mp4" }).result)", "compressVideo" },
         }) {
        SCOPED_TRACE(c.api);
        // With the await inside the try, a throw at the call and a later rejection end in the same
        // catch, so the three members can share one expectation.
        auto answer = run("try { return await " + c.call + "; } catch (e) { return [e.code, e.data?.bizCode ?? null, e.data?.detail ?? e.message]; }");
        EXPECT_EQ(answer, json::Value::array({ "E_INVALID_ARG", 1002, c.api + " path is not a file: " + folder }));
    }
    EXPECT_TRUE(calls_of("get_video_info").empty());
    EXPECT_TRUE(calls_of("extract_video_thumbnail").empty());
    EXPECT_TRUE(calls_of("compress_video").empty());
}

// A video the user interface is slow to read (a file whose reads do not return) does not hold
// the logic worker: the call returns its promise at once, the app's other script work goes on,
// the reading runs on another thread, and the promise settles once the answer comes.
TEST_F(VideoApi, AReadingThatDoesNotAnswerLeavesTheLogicWorkerFree)
{
    ui().video_info = { .success = true, .width = 640, .height = 360 };
    auto const thumbnail = userdata() / "slow.jpg";
    // The thumbnail has to exist before the canned answer names it, because a reported output is
    // checked on disk before its address reaches the script.
    std::ofstream(thumbnail) << "jpeg";
    ui().thumbnail = { .success = true, .path = canonical(thumbnail), .width = 8, .height = 6, .mime_type = "image/jpeg" };
    struct Case {
        std::string call;
        std::string ui_function;
        json::Value answer;
    };
    for (auto const& c : {
             Case { R"(ny.getVideoInfo({ path: "ny://userdata/clip.mp4" }).then((i) => i.width))", "get_video_info", 640 },
             Case { R"(ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4", outputPath: "ny://userdata/slow.jpg" }).then((t) => t.uri))",
                 "extract_video_thumbnail", "ny://userdata/slow.jpg" },
         }) {
        SCOPED_TRACE(c.ui_function);
        auto release = std::make_shared<std::promise<void>>();
        // A shared future can be copied into the hook, so the thread that waits holds its own
        // handle on the state.
        auto released = release->get_future().share();
        std::promise<std::thread::id> reader;
        auto read_on = reader.get_future();
        ui().on_call = [&, released](std::string const& name) {
            if (name != c.ui_function)
                return;
            // A promise can be set only once, so the name check above matters, and so does a fresh
            // promise in each round.
            reader.set_value(std::this_thread::get_id());
            // Bounded, so that a worker that waits here fails the test instead of hanging it.
            released.wait_for(5s);
        };
        auto const start = std::chrono::steady_clock::now();
        // The script stores the outcome in a global instead of awaiting it, so evaluate can return
        // while the reading is still held.
        ASSERT_TRUE(m_context->evaluate("globalThis.__read = undefined; " + c.call
            + ".then((v) => { __read = v; }, (e) => { __read = 'failed: ' + e.message; });"));
        EXPECT_EQ(run("return 6 * 7;"), 42);
        // The limit of 3 seconds lies below the 5 seconds for which the hook holds the reading, so
        // a worker that sat through the whole wait could not pass.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "the logic worker waited for the reading";
        ASSERT_EQ(read_on.wait_for(5s), std::future_status::ready);
        // This thread evaluates the scripts and runs the loop, so a different id shows that the
        // reading did not happen on it.
        EXPECT_NE(read_on.get(), std::this_thread::get_id());
        release->set_value();
        ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval_in(*m_context, "__read !== undefined") == json::Value(true); }, 5s));
        EXPECT_EQ(eval_in(*m_context, "__read"), c.answer);
        // The hook refers to locals of this round, so it is taken away before they go out of
        // scope.
        ui().on_call = nullptr;
    }
}

// Two hundred readings of one app that do not answer (as a refused or stalled playlist's may
// not, for seconds) hold two of the process's blocking threads: work the browser puts on the
// pool (a download's) runs while all of them are still held, and they are answered later, each
// in its turn, never more than two at once.
TEST_F(VideoApi, OneAppsReadingsTakeOnlyItsShareOfTheBlockingPool)
{
    ui().video_info = { .success = true, .width = 640, .height = 360 };
    auto release = std::make_shared<std::promise<void>>();
    auto released = release->get_future().share();
    // The hook can run on several threads at once, so both the current count and the peak are
    // atomic.
    std::atomic<int> inside { 0 };
    std::atomic<int> most_inside { 0 };
    ui().on_call = [&, released](std::string const& name) {
        if (name != "get_video_info")
            return;
        int const now = ++inside;
        int seen = most_inside.load();
        // Raises the peak without a lock. A failed exchange reloads `seen`, so with `now` at 2 and
        // `seen` at 1 a thread that finds 2 already stored leaves the loop, and a larger peak is
        // not overwritten by a smaller one.
        while (now > seen && !most_inside.compare_exchange_weak(seen, now)) { }
        // Bounded, so that a pool held by the readings fails the test instead of hanging it.
        released.wait_for(60s);
        --inside;
    };
    ASSERT_TRUE(m_context->evaluate("globalThis.__answered = 0; for (let i = 0; i < 200; ++i)"
                                    " ny.getVideoInfo({ path: 'ny://userdata/clip.mp4' }).then(() => { ++__answered; });"));
    std::promise<void> download;
    // The task goes straight to the shared executor, past the video members, so it competes with
    // the readings for threads as unrelated work would.
    base::host_executor()->spawn_blocking([&] { download.set_value(); });
    EXPECT_EQ(download.get_future().wait_for(30s), std::future_status::ready) << "the browser's work waited behind the app's readings";
    EXPECT_LE(most_inside.load(), 2);
    EXPECT_EQ(eval_in(*m_context, "__answered"), json::Value(0));
    // One release frees the held readings and lets the later ones pass their wait at once, since
    // they share the same state.
    release->set_value();
    ASSERT_TRUE(m_runtime->loop().run_for([&] { return eval_in(*m_context, "__answered") == json::Value(200); }, 60s));
    // The peak is checked again because the first check saw only the readings that started before
    // the release; the rest of the two hundred have run since.
    EXPECT_LE(most_inside.load(), 2);
    ui().on_call = nullptr;
}

TEST_F(VideoApi, ThumbnailRequestsCarryTheConvertedOptions)
{
    // Failing each request on purpose keeps the output checks out of the way; the test is about
    // what was sent.
    ui().thumbnail = { .success = false };
    struct Case {
        std::string options;
        std::vector<std::string> sent; // quality, width, height, time
    };
    // Numbers are cut and wrapped to 32 bits first: 4294967297 leaves 1 as a height. Quality is
    // clamped to 0 to 100 after that, so 4294967346 wraps to 50 instead of ending at 100, while
    // 255 becomes 100 and -3 becomes 0. A negative time is sent as -1, the same as none, and a
    // BigInt is accepted.
    for (auto const& c : {
             Case { "", { "80", "0", "0", "-1" } },
             Case { ", maxWidth: 0, timeMs: -5, quality: 255", { "100", "0", "0", "-1" } },
             Case { ", maxWidth: 320.7, maxHeight: 4294967297, timeMs: 1500.9, quality: -3", { "0", "320", "1", "1500" } },
             Case { ", timeMs: 12n, quality: 4294967346", { "50", "0", "0", "12" } },
         }) {
        SCOPED_TRACE(c.options);
        EXPECT_EQ(run(R"(return await ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4")" + c.options + " });"),
            failure("E_INTERNAL", 1005, "extract_video_thumbnail failed"));
        auto const sent = calls_of("extract_video_thumbnail").back().args;
        EXPECT_EQ(sent[0], canonical(userdata() / "clip.mp4"));
        // The end of the range is exclusive, so this takes entries 1 to 4, between the source path
        // and the output path.
        EXPECT_EQ(std::vector<std::string>(sent.begin() + 1, sent.begin() + 5), c.sent);
        // No outputPath was given, so the member made up a name of its own; the two numbers in it
        // are matched only by shape.
        EXPECT_TRUE(std::regex_match(sent[5], std::regex(".*/video-thumbnail/vx_[0-9]+_[0-9]+\\.jpg"))) << sent[5];
    }
    auto const first = calls_of("extract_video_thumbnail")[0].args[5];
    auto const second = calls_of("extract_video_thumbnail")[1].args[5];
    // Takes the digits after the last underscore; stoull stops at the dot, so a name ending in
    // `_4.jpg` gives 4.
    auto counter = [](std::string const& name) { return std::stoull(name.substr(name.rfind('_') + 1)); };
    EXPECT_EQ(counter(second), counter(first) + 1) << "a process-wide counter tells names apart";
}

TEST_F(VideoApi, AWrittenThumbnailIsCheckedAndAddressed)
{
    auto const written = userdata() / "thumbs" / "t.jpg";
    stdfs::create_directories(written.parent_path());
    std::ofstream(written) << "jpeg";
    // The empty type is deliberate: the script must still be told image/jpeg. The path is
    // canonical because it is compared with the resolved output path.
    ui().thumbnail = { .success = true, .path = canonical(written), .width = 32, .height = 18, .mime_type = "" };
    EXPECT_EQ(run(R"(return await ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4", outputPath: "  ny://userdata/thumbs/t.jpg " });)"),
        json::Value::parse(R"({"uri":"ny://userdata/thumbs/t.jpg","width":32,"height":18,"type":"image/jpeg"})"));

    // The other file really exists, so the refusal can come only from the path being different
    // from the one asked for.
    ui().thumbnail.path = canonical(userdata() / "thumbs" / "other.jpg");
    std::ofstream(userdata() / "thumbs" / "other.jpg") << "jpeg";
    EXPECT_EQ(run(R"(return await ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4", outputPath: "ny://userdata/thumbs/t.jpg" });)"),
        failure("E_INTERNAL", 1005, "video runtime returned unexpected output path: expected " + canonical(written) + ", got "
            + canonical(userdata() / "thumbs" / "other.jpg")));
    EXPECT_TRUE(stdfs::exists(userdata() / "thumbs" / "other.jpg")) << "another file is left in place";

    auto const before = calls_of("extract_video_thumbnail").size();
    // In a raw string the escape reaches the script engine untouched, which turns it into half of
    // a surrogate pair. The message names the field `output_path` although the script writes
    // `outputPath`.
    EXPECT_EQ(run(R"(return await ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4", outputPath: "t\uDC00.jpg" });)")["error"][2],
        "Failed to convert field 'output_path': must not contain lone surrogates");
    // A bare name is resolved inside the app's user data before the comparison, so `clip.mp4` is
    // recognised as the source although the two texts differ.
    EXPECT_EQ(run(R"(return await ny.extractVideoThumbnail({ path: "ny://userdata/clip.mp4", outputPath: "clip.mp4" });)"),
        failure("E_INVALID_ARG", 1002, "extractVideoThumbnail outputPath must be different from source path"));
    EXPECT_EQ(calls_of("extract_video_thumbnail").size(), before) << "refused before the user interface is asked";
}

TEST_F(VideoApi, ReportedOutputsAreVerifiedBeforeAScriptSeesThem)
{
    auto const roots = video_output::storage_roots(*m_app);
    stdfs::create_directories(userdata() / "real");
    stdfs::create_directories(usercache());
    // The link leads to a folder that is itself inside the storage, so the refusal below is about
    // passing through a link and not about where it ends.
    stdfs::create_symlink(userdata() / "real", userdata() / "linked");
    std::ofstream(userdata() / "real" / "out.mp4") << "mp4";
    std::ofstream(userdata() / "plain.mp4") << "mp4";
    std::ofstream(m_dir.path() / "outside.mp4") << "mp4";
    stdfs::create_directories(userdata() / "folder.mp4");
    // With the base resolved once, `linked` is the only link left in the paths below, and the
    // expected texts can be built from it.
    auto const data = stdfs::canonical(userdata());
    struct Case {
        stdfs::path requested, reported;
        std::string detail;
    };
    // The rows also show which check answers first: `other.mp4` does not exist, yet the mismatch
    // is reported and not the missing file. `outside.mp4` is a regular file with matching paths,
    // so only its place can refuse it.
    for (auto const& c : {
             Case { data / "plain.mp4", data / "other.mp4",
                 "video runtime returned unexpected output path: expected " + (data / "plain.mp4").string() + ", got " + (data / "other.mp4").string() },
             Case { data / "gone.mp4", data / "gone.mp4",
                 "video runtime output is missing or unreadable at " + (data / "gone.mp4").string() + ": No such file or directory" },
             Case { data / "folder.mp4", data / "folder.mp4", "video runtime output is not a regular file: " + (data / "folder.mp4").string() },
             Case { data / "linked" / "out.mp4", data / "linked" / "out.mp4",
                 "video output path must not pass through a symlink: " + (data / "linked").string() },
             Case { m_dir.path() / "outside.mp4", m_dir.path() / "outside.mp4", "video output path is outside Velmora-managed storage" },
         }) {
        SCOPED_TRACE(c.reported.string());
        auto checked = video_output::ensure_output_quota(roots, c.requested, c.reported);
        // Stops here on an unexpected success, since the lines after it read the error.
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().code, "E_INTERNAL");
        ASSERT_TRUE(checked.error().data);
        EXPECT_EQ(checked.error().data->value("detail", json::Value()), c.detail);
    }
    EXPECT_TRUE(stdfs::exists(data / "real" / "out.mp4")) << "a refused file stays";
    EXPECT_TRUE(video_output::ensure_output_quota(roots, data / "plain.mp4", stdfs::path(data.string() + "//plain.mp4")))
        << "a repeated separator names the same file";
}

TEST_F(VideoApi, CompressionOptionsAreRefusedBeforeAJobStarts)
{
    struct Case {
        std::string options;
        json::Value error;
    };
    // A bitrate of 0 still counts as given and clashes with quality. The lower bound of the
    // resolution is excluded, so 0 fails, and NaN is refused with the same text.
    for (auto const& c : {
             Case { R"({})", json::Value::array({ "E_MISSING_PROPERTY", nullptr, "Required field 'path' is missing" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", quality: "low", bitrate: 0 })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "compressVideo quality cannot be combined with bitrate, fps, or resolution" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", quality: "best" })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "compressVideo quality must be one of: low, medium, high" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", resolution: 0 })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "compressVideo resolution must be in range (0, 1]" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", resolution: NaN })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "compressVideo resolution must be in range (0, 1]" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", outputPath: "ny://userdata/clip.mp4" })",
                 json::Value::array({ "E_INVALID_ARG", 1002, "compressVideo outputPath must be different from source path" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", signal: {} })", json::Value::array({ "E_INVALID_ARG", 1002, "signal must be an AbortSignal" }) },
             Case { R"({ path: "ny://userdata/clip.mp4", outputPath: "ny://userdata/out\uD800.mp4" })",
                 json::Value::array({ "E_INVALID_ARG", nullptr, "Failed to convert field 'output_path': must not contain lone surrogates" }) },
         }) {
        SCOPED_TRACE(c.options);
        // Nothing is awaited, so only a throw from the call itself reaches the catch; a failure
        // that came later through the task would read as 'started'.
        auto thrown = run("try { ny.compressVideo(" + c.options + "); return 'started'; } catch (e) { return [e.code, e.data?.bizCode ?? null, e.data?.detail ?? e.message]; }");
        EXPECT_EQ(thrown[0], c.error[0]);
        EXPECT_EQ(thrown[2], c.error[2]);
    }
    EXPECT_TRUE(calls_of("compress_video").empty());
    auto bitrate = run(R"(try { ny.compressVideo({ path: "ny://userdata/clip.mp4", bitrate: "800" }); } catch (e) { return e.message; })");
    EXPECT_TRUE(bitrate.get<std::string>().starts_with("Failed to convert field 'bitrate': ")) << bitrate;
}

TEST_F(VideoApi, ACompressionTaskFollowsItsReports)
{
    // The reader of the progress is started before any report is sent. The closing string gives
    // eval a plain value to return instead of the task.
    EXPECT_EQ(eval(R"(globalThis.task = ny.compressVideo({ path: "ny://userdata/clip.mp4", quality: " High ", outputPath: " ny://userdata/out.mp4 " });
        globalThis.steps = []; (async () => { for await (const s of task.progress) steps.push(s.progress); steps.push("end"); })(); "started")"),
        "started");
    auto args = ui().last_compress();
    ASSERT_TRUE(args);
    // Quality was given as " High ", so it is trimmed and put in lower case before it is sent. The
    // bitrate, which was not given, goes out as 0.
    EXPECT_EQ(args->quality, "high");
    EXPECT_EQ(args->bitrate_kbps, 0u);
    EXPECT_EQ(args->output_path, canonical(userdata()) + "/out.mp4");
    // Of five reports two become steps: the first 10, then 300 cut down to 100. The repeated 10
    // adds nothing, 12.5 leaves no step, and 250 would be 100 again.
    for (auto const* report : { R"({"progress":10})", R"({"progress":10})", R"({"progress":300})", R"({"progress":12.5})", R"({"progress":250})" })
        messaging::invoke_callback(args->progress_callback_id, messaging::CallbackResult::success(report));
    // The file is written before success is reported, because the result is given only for an
    // output that exists.
    std::ofstream(userdata() / "out.mp4") << "mp4";
    // Height and duration are left out on purpose: the result fills them with 0, and adds the type
    // video/mp4.
    messaging::invoke_callback(args->callback_id, messaging::CallbackResult::success(nlohmann::json {
        { "success", true }, { "path", args->output_path }, { "width", 640 }, { "size", 3 } }.dump()));
    EXPECT_EQ(settle("task.result"), json::Value::parse(
        R"(["resolved", {"uri":"ny://userdata/out.mp4","width":640,"height":0,"durationMs":0,"size":3,"type":"video/mp4"}])"));
    // The progress loop ends by itself once the task has its result, so a script that iterates
    // over it is not left waiting.
    ASSERT_TRUE(run_until_true("steps.includes('end')"));
    EXPECT_EQ(eval("steps"), json::Value::parse(R"([10, 100, "end"])"));
    EXPECT_EQ(settle("task.cancel()"), json::Value::parse(R"(["resolved", "undefined"])")) << "cancel after the result does nothing";
    EXPECT_TRUE(calls_of("cancel_compress_video").empty());
    EXPECT_TRUE(stdfs::exists(userdata() / "out.mp4"));
}

TEST_F(VideoApi, ACancelledCompressionRejectsAndRemovesItsOutput)
{
    // The trailing empty string keeps the task from being eval's return value; the task itself
    // stays in a global for the later steps.
    eval(R"(globalThis.task = ny.compressVideo({ path: "ny://userdata/clip.mp4" }); "")");
    auto args = ui().last_compress();
    ASSERT_TRUE(args);
    EXPECT_TRUE(std::regex_match(args->output_path, std::regex(".*/video-compress/vx_comp_[0-9]+_[0-9]+\\.mp4")));
    // A partial file stands in for the work done so far, so that its removal can be seen below.
    std::ofstream(args->output_path) << "partial";
    EXPECT_EQ(settle("task.cancel()"), json::Value::parse(R"(["resolved", "undefined"])"));
    // The cancel call itself resolves; the abort is told through `result`, with no business code.
    EXPECT_EQ(settle("task.result"), json::Value::parse(R"(["E_ABORT", null, "compressVideo canceled"])"));
    EXPECT_FALSE(stdfs::exists(args->output_path));
    EXPECT_EQ(calls_of("cancel_compress_video").size(), 1u);
    EXPECT_EQ(settle("task.cancel()"), json::Value::parse(R"(["resolved", "undefined"])"));
    EXPECT_EQ(calls_of("cancel_compress_video").size(), 1u) << "a second cancel does nothing";
    // A false return means that the callback id is no longer registered, so an answer that arrives
    // after the cancel reaches nobody and cannot settle the task again.
    EXPECT_FALSE(messaging::invoke_callback(args->callback_id, messaging::CallbackResult::failure(7)));

    // Each failure needs a fresh task, since a task settles once. The code passed to the callback
    // shows up in the detail.
    eval(R"(globalThis.failing = ny.compressVideo({ path: "ny://userdata/clip.mp4" }); "")");
    messaging::invoke_callback(ui().last_compress()->callback_id, messaging::CallbackResult::failure(7));
    EXPECT_EQ(settle("failing.result"), json::Value::parse(R"(["E_INTERNAL", 1005, "compressVideo failed with code 7"])"));
    eval(R"(globalThis.refused = ny.compressVideo({ path: "ny://userdata/clip.mp4" }); "")");
    // The callback reports success here but its payload says otherwise; the payload decides, and
    // with no code to quote the detail stays general.
    messaging::invoke_callback(ui().last_compress()->callback_id, messaging::CallbackResult::success(R"({"success":false})"));
    EXPECT_EQ(settle("refused.result"), json::Value::parse(R"(["E_INTERNAL", 1005, "compressVideo failed"])"));
}

}
}
