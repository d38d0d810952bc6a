// The media player's values and its core without a display: raw names and data of events,
// object fits, and the order of events and callbacks the core makes of a scripted platform
// player, with its quiet windows after pause, stop and seek, the seek filter on time ticks,
// the end of an item with and without looping, quality switches and stale reports.

#include "fake_views.h"
#include "media_fake_engine.h"

#include <velmora/ui/nyapp/media/media_player_core.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using TimeControl = MediaEngineReports::TimeControl;

// The text must match letter for letter: another case or a blank at either end gives no fit at
// all, and nothing falls back to a default.
TEST(MediaTypes, ObjectFitsMatchTheirRawTextsExactly)
{
    struct Case {
        char const* text;
        std::optional<NyMediaObjectFit> fit;
    };
    for (auto const& c : std::vector<Case> {
             { "cover", NyMediaObjectFit::cover },
             { "contain", NyMediaObjectFit::contain },
             { "fill", NyMediaObjectFit::fill },
             { "fit", NyMediaObjectFit::fit },
             { "Contain", std::nullopt },
             { " cover", std::nullopt },
             { "cover ", std::nullopt },
             { "", std::nullopt },
         }) {
        EXPECT_EQ(object_fit_from_raw(c.text), c.fit) << c.text;
        // Where a fit is known, turning it back into text must give the same word.
        if (c.fit) {
            EXPECT_EQ(raw_value(*c.fit), c.text);
        }
    }
}

// Each row holds an event, its name and its data. An event without data gives an empty object, not
// null, and a quality without an address gives an empty "url" and keeps the key.
TEST(MediaTypes, EventsReportTheirRawNamesAndData)
{
    using namespace media_event;
    struct Case {
        NyMediaEvent event;
        char const* name;
        json data;
    };
    // Numbers are compared by value, so the whole 10 written here equals the 10.0 an event may
    // hold.
    for (auto const& c : std::vector<Case> {
             { TimeUpdate { 1.5, 10 }, "timeupdate", { { "currentTime", 1.5 }, { "duration", 10 } } },
             { FullscreenChange { true, "" }, "fullscreenchange", { { "fullScreen", true }, { "direction", "" } } },
             { QualityChange { "HD", std::nullopt }, "qualitychange", { { "quality", "HD" }, { "url", "" } } },
             { PlaylistChange { 2, "https://a/b", "ended" }, "playlistchange", { { "index", 2 }, { "url", "https://a/b" }, { "reason", "ended" } } },
             { Error { "load_failed", "gone" }, "error", { { "code", "load_failed" }, { "message", "gone" } } },
             { Raw { "seeking", { { "time", 3 } } }, "seeking", { { "time", 3 } } },
             { LoadedMetadata { 320, 180, 2 }, "loadedmetadata", { { "width", 320 }, { "height", 180 }, { "duration", 2 } } },
             { Ended {}, "ended", json::object() },
             { Waiting {}, "waiting", json::object() },
         }) {
        EXPECT_EQ(c.event.raw_name(), c.name);
        EXPECT_EQ(c.event.raw_data(), c.data) << c.name;
    }
    EXPECT_EQ(NyMediaPlayerConfig {}, NyMediaPlayerConfig {});
}

// A core over a fake engine whose events and callbacks land in one journal, in order.
struct CoreFixture : ::testing::Test {
    // The scheduler and the engine state come before the core, whose construction uses both.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngineState> engine = std::make_shared<FakeEngineState>();
    NyMediaPlayerCore core { fake_engine_factory(engine), scheduler };
    std::vector<std::string> journal;

    CoreFixture()
    {
        // Moves the clock 10 s off its zero, so that a moment still at zero lies well outside the
        // quiet windows tested here, the longest being two seconds.
        scheduler->advance(10s);
        core.on_event = [this](NyMediaEvent const& event) {
            // Events without data are written as a bare name. Others add their data as JSON, where
            // the keys come out in alphabetical order: duration, height, width.
            auto data = event.raw_data();
            journal.push_back(data.empty() ? event.raw_name() : event.raw_name() + " " + data.dump());
        };
        // Gives "state playing" while playing, "state -" when neither flag is set and "state -
        // buffering" during a stall.
        core.on_playback_state_change = [this](bool playing, bool buffering) {
            journal.push_back(std::string("state ") + (playing ? "playing" : "-") + (buffering ? " buffering" : ""));
        };
        core.on_ready_to_play = [this] { journal.push_back("ready"); };
        // The message is left out; the error event written next to it has it.
        core.on_error = [this](std::string const& code, std::string const&) { journal.push_back("onError " + code); };
        core.on_ended = [this] { journal.push_back("onEnded"); };
        core.on_time_update = [this](double t, double d) {
            journal.push_back("progress " + FakeEngine::format(t) + "/" + FakeEngine::format(d));
        };
    }
    // Empties the journal while handing it over, so each check sees what happened since the last
    // one.
    std::vector<std::string> take() { return std::exchange(journal, {}); }
    void load_ready(double duration = 10)
    {
        core.load_video("file:///clip.mp4");
        // The engine must know the duration before ready is reported, since the core may ask for
        // it from then on.
        engine->duration = duration;
        engine->current().ready(320, 180, duration);
        // Drops the metadata and ready entries, so tests begin with an empty journal.
        take();
    }
};

using MediaPlayerCore = CoreFixture;

// A whole run from load to end, with the engine's answers given by hand. Events come before their
// callbacks: "timeupdate" before "progress", "ended" before "onEnded".
TEST_F(MediaPlayerCore, PlaysThroughItsCycleInOrder)
{
    core.load_video("file:///clip.mp4");
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "load file:///clip.mp4" }));
    EXPECT_TRUE(journal.empty()) << "loading does not start playback";
    engine->duration = 2;
    engine->current().ready(320, 180, 2);
    // Asking to play and playing are told apart: the request tells "playrequest" and "play", and
    // "playing" waits until the engine says so.
    core.play();
    engine->current().time_control(TimeControl::playing);
    engine->current().tick(1.0);
    engine->current().ended();
    EXPECT_EQ(take(), (std::vector<std::string> {
                          R"(loadedmetadata {"duration":2.0,"height":180.0,"width":320.0})", "ready",
                          "playrequest", "play", "playing", "state playing",
                          R"(timeupdate {"currentTime":1.0,"duration":2.0})", "progress 1/2",
                          "ended", "onEnded",
                      }));
    // The end alone clears this; the engine has not reported a pause.
    EXPECT_FALSE(core.is_playing);

    // Play after the end starts again from 0, at the rate current when the seek lands.
    engine->calls.clear();
    // Seeks first and holds the play back until the seek completes. That is why the rate changed
    // in between shows up as "play 1.5" and not as a call of its own.
    core.play();
    core.set_playback_rate(1.5);
    // Even a seek that did not finish lets the restart go on.
    engine->finish_seek(false);
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "seek 0", "play 1.5" }));
}

// A width of 0 means no picture, and an infinite or unknown duration has no number to report. In
// these cases the metadata event is left out, while ready is still told.
TEST_F(MediaPlayerCore, MetadataNeedsAPictureAndAFiniteDuration)
{
    struct Case {
        double width;
        double duration;
        bool metadata;
    };
    for (auto const& c : std::vector<Case> { { 320, 2, true }, { 0, 2, false }, { 320, INFINITY, false }, { 320, NAN, false } }) {
        core.load_video("file:///a.mp4");
        engine->current().ready(c.width, 180, c.duration);
        auto got = take();
        EXPECT_EQ(got.back(), "ready");
        // Two entries with metadata, "loadedmetadata" and then "ready"; one without it.
        EXPECT_EQ(got.size(), c.metadata ? 2u : 1u) << c.width << " " << c.duration;
    }
}

// A failure before playback gives "load_failed" and one that cuts the item short gives
// "play_failed". The event precedes the callback in both cases.
TEST_F(MediaPlayerCore, FailuresBecomeErrorEventsThenCallbacks)
{
    core.load_video("file:///broken.mp4");
    // With no text from the engine the message becomes "unknown error".
    engine->current().failed(std::nullopt);
    EXPECT_EQ(take(), (std::vector<std::string> { R"(error {"code":"load_failed","message":"unknown error"})", "onError load_failed" }));
    load_ready();
    engine->current().failed_to_end(std::string("cut off"));
    EXPECT_EQ(take(), (std::vector<std::string> { R"(error {"code":"play_failed","message":"cut off"})", "onError play_failed" }));
}

// Answers can arrive after their item was replaced. The core must know which load a report belongs
// to, or an old failure would end the new item.
TEST_F(MediaPlayerCore, ReportsOfAReplacedItemOrAfterCleanupAreDropped)
{
    core.load_video("file:///first.mp4");
    // A copy, because the next load may move the stored reports.
    auto first = engine->current();
    core.load_video("file:///second.mp4");
    EXPECT_EQ(engine->made, 1) << "one player serves every load";
    first.ready(320, 180, 5);
    first.time_control(TimeControl::playing);
    first.ended();
    first.failed(std::string("late"));
    EXPECT_TRUE(take().empty());

    auto second = engine->current();
    // Lets the player go, so the reports of the second load are stale as well, although no third
    // one has replaced them.
    core.cleanup();
    EXPECT_EQ(core.player(), nullptr);
    second.ready(320, 180, 5);
    second.tick(1);
    EXPECT_TRUE(take().empty());
    // Playing does not bring the player back after a cleanup; it takes a new load to do that.
    core.play();
    EXPECT_EQ(take(), (std::vector<std::string> { "playrequest" })) << "without a player only the request is told";
    core.load_video("file:///third.mp4");
    EXPECT_EQ(engine->made, 2) << "a load after cleanup makes a new player";
}

TEST_F(MediaPlayerCore, SeeksAreClampedAndTheirStaleTicksHeldBack)
{
    load_ready(10);
    struct Case {
        double to;
        double duration;
        std::optional<double> override_duration;
        char const* target;
    };
    // Past the end goes to the end and below zero goes to 0. With an unknown duration 25 stays 25,
    // unless an override of 12 gives the limit.
    for (auto const& c : std::vector<Case> {
             { 25, 10, std::nullopt, "10" },
             { -3, 10, std::nullopt, "0" },
             { 25, NAN, std::nullopt, "25" },
             { 25, NAN, 12.0, "12" },
         }) {
        engine->duration = c.duration;
        core.override_duration_seconds = c.override_duration;
        engine->calls.clear();
        core.seek(c.to);
        EXPECT_EQ(engine->calls, (std::vector<std::string> { std::string("seek ") + c.target }));
        // Completes each seek, so the next row does not begin with one still waiting.
        engine->finish_seek();
        take();
    }
    core.override_duration_seconds.reset();
    // A target that is not a number is ignored: no "seeking" and no progress.
    core.seek(NAN);
    EXPECT_TRUE(take().empty());

    engine->duration = 10;
    core.seek(8);
    // The progress callback jumps to the target at once, before the engine has landed.
    EXPECT_EQ(take(), (std::vector<std::string> { R"(seeking {"time":8.0})", "progress 8/10" }));
    scheduler->advance(100ms);
    engine->current().tick(1.0);
    EXPECT_TRUE(take().empty()) << "ticks right after a seek are dropped";
    scheduler->advance(500ms);
    engine->current().tick(1.2);
    EXPECT_TRUE(take().empty()) << "a tick short of the target is held";
    // 100, 500 and 1500 ms add up to 2100, just past the two seconds after which ticks count
    // again.
    scheduler->advance(1500ms);
    engine->current().tick(1.4);
    EXPECT_EQ(take(), (std::vector<std::string> { R"(timeupdate {"currentTime":1.4,"duration":10.0})", "progress 1.4/10" }))
        << "after two seconds it is reported anyway";
    // The fake had moved to 8 when the seek was asked. Setting 7.9 shows that "seeked" reports
    // where the player stands, not where it was sent.
    engine->position = 7.9;
    engine->finish_seek();
    EXPECT_EQ(take(), (std::vector<std::string> { "progress 7.9/10", R"(seeked {"time":7.9})" }));

    // A seek replaced before it lands reports nothing.
    core.seek(3);
    take();
    // An unfinished seek stays silent; a "seeked" here would tell the page of a place it did not
    // reach.
    engine->finish_seek(false);
    EXPECT_TRUE(take().empty());
}

// Two reasons to keep a stall quiet: a pause, which lasts until the next play, and a seek, whose
// window passes by itself.
TEST_F(MediaPlayerCore, WaitingIsQuietAfterAPauseAndShortlyAfterASeek)
{
    load_ready();
    core.play();
    engine->current().time_control(TimeControl::playing);
    core.pause();
    take();
    // Far longer than the seek window, so it is the pause that silences the report.
    scheduler->advance(5s);
    engine->current().time_control(TimeControl::waiting);
    EXPECT_TRUE(take().empty()) << "a user pause silences waiting until the next play";

    core.play();
    engine->current().time_control(TimeControl::playing);
    core.seek(4);
    take();
    // Still inside the window at 1 s; the next step makes 1.3 s, and the same report is told.
    scheduler->advance(1s);
    engine->current().time_control(TimeControl::waiting);
    EXPECT_TRUE(take().empty());
    scheduler->advance(300ms);
    engine->current().time_control(TimeControl::waiting);
    engine->current().time_control(TimeControl::playing);
    // In a stall the state callback comes before the event; on recovery the event comes first.
    EXPECT_EQ(take(), (std::vector<std::string> { "state - buffering", "waiting", "playing", "state playing" }));
    // Repeating the report gives the state again but no second event, since "playing" is told on a
    // change from waiting or from not playing.
    engine->current().time_control(TimeControl::playing);
    EXPECT_EQ(take(), (std::vector<std::string> { "state playing" })) << "no second playing without a stall";
}

// Stopping is a pause and a seek to 0, but the page hears no "seeking", just "stop" after the
// state and the progress.
TEST_F(MediaPlayerCore, StopGoesBackToTheStartAndQuietsTicks)
{
    load_ready(10);
    core.play();
    engine->current().time_control(TimeControl::playing);
    take();
    engine->calls.clear();
    core.stop();
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "pause", "seek 0" }));
    EXPECT_EQ(take(), (std::vector<std::string> { "state -", "progress 0/10", "stop" }));
    // The tick comes 200 ms after the stop and the stall report 900 ms after it; both fall into
    // the quiet time.
    scheduler->advance(200ms);
    engine->current().tick(3);
    scheduler->advance(700ms);
    engine->current().time_control(TimeControl::waiting);
    EXPECT_TRUE(take().empty());
}

// With looping on, the page hears the "ended" event, but onEnded is not called and the state does
// not drop to stopped. The restart waits for its seek and uses the rate in force, here 2.
TEST_F(MediaPlayerCore, LoopingRestartsWithoutEndingTheItem)
{
    load_ready(2);
    core.loop_enabled = true;
    core.set_playback_rate(2);
    core.play();
    engine->current().time_control(TimeControl::playing);
    take();
    engine->calls.clear();
    engine->current().ended();
    EXPECT_EQ(take(), (std::vector<std::string> { "ended" }));
    engine->finish_seek(true);
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "seek 0", "play 2" }));
    // The item does not count as ended, so a later play has no reason to start again from 0.
    EXPECT_FALSE(core.url_has_ended);
}

TEST_F(MediaPlayerCore, VolumeMuteAndRateReportWhatWasAsked)
{
    core.set_volume(0.5);
    EXPECT_EQ(take(), (std::vector<std::string> { R"(volumechange {"volume":0.5})" })) << "told even without a player";
    load_ready();
    core.set_volume(1.5);
    EXPECT_EQ(engine->volume, 1.0);
    // Muting is told as volume 0.0, and unmuting as the engine's actual 1.0, not the 1.5 asked for
    // earlier.
    core.set_muted(true);
    core.set_muted(false);
    EXPECT_EQ(take(), (std::vector<std::string> { R"(volumechange {"volume":1.5})", R"(volumechange {"volume":0.0})",
                          R"(volumechange {"volume":1.0})" }));

    engine->calls.clear();
    // The rate is remembered without a call, as setting it on the engine could start playback; the
    // next play uses it.
    core.set_playback_rate(1.25);
    EXPECT_TRUE(engine->calls.empty()) << "a paused player keeps still";
    core.play();
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "play 1.25" }));
}

// A switch loads the other address, waits for ready, seeks back to the old position and plays
// again if it was playing. A paused player must stay paused.
TEST_F(MediaPlayerCore, QualitySwitchesResumeWhereTheyWere)
{
    core.set_qualities({ { "SD", "https://m/sd.mp4" }, { "HD", "https://m/hd.mp4" }, { "none", std::nullopt } });
    // The first entry becomes the current quality without being asked for.
    EXPECT_EQ(core.current_quality, "SD");
    for (bool playing : { true, false }) {
        load_ready();
        if (playing) {
            core.play();
            engine->current().time_control(TimeControl::playing);
        } else {
            core.pause();
        }
        // Set after loading and just before the switch, so 4.5 is the place to come back to.
        engine->position = 4.5;
        take();
        engine->calls.clear();
        core.switch_quality("HD");
        EXPECT_EQ(take(), (std::vector<std::string> { R"(qualitychange {"quality":"HD","url":"https://m/hd.mp4"})" }));
        EXPECT_EQ(core.current_quality, "HD");
        engine->current().ready(1280, 720, 10);
        engine->finish_seek(true);
        // Runs whatever was posted, so an unwanted play in the paused round would show up in the
        // list.
        scheduler->drain();
        std::vector<std::string> expected { "load https://m/hd.mp4", "seek 4.5" };
        if (playing)
            expected.push_back("play 1");
        EXPECT_EQ(engine->calls, expected) << (playing ? "playing" : "paused");
    }
    // "none" is listed without an address and "4K" is not listed; neither touches the engine, and
    // the current item goes on.
    engine->calls.clear();
    core.switch_quality("none");
    core.switch_quality("4K");
    EXPECT_TRUE(engine->calls.empty());
}

// Four hundred players mounted in one loop hold no more pipelines than the budget grants; the
// others make theirs when played. A play past the bound takes the pipeline of the player idle
// the longest, which the page hears stopped, and a play while every holder plays is refused in
// words; a player let go plays on from where it stood.
TEST(MediaPipelineBudgets, PlayersPastTheBoundWaitForAPlayAndTakeTheLongestIdlePipeline)
{
    // All players write into one engine state, so live counts them together and current is the
    // newest load of any of them.
    auto scheduler = std::make_shared<ManualScheduler>();
    auto engine = std::make_shared<FakeEngineState>();
    // Stands before the players so that it outlives them; each one gives its share back when
    // destroyed.
    MediaPipelineBudget budget(2);
    constexpr std::size_t PLAYERS = 400;
    std::vector<std::unique_ptr<NyMediaPlayerCore>> cores;
    // Sized in full beforehand, so each handler finds its own list by index.
    std::vector<std::vector<std::string>> heard(PLAYERS);
    for (std::size_t i = 0; i < PLAYERS; ++i) {
        auto core = std::make_unique<NyMediaPlayerCore>(fake_engine_factory(engine), scheduler, &budget);
        core->on_event = [&heard, i](NyMediaEvent const& event) {
            auto data = event.raw_data();
            heard[i].push_back(data.empty() ? event.raw_name() : event.raw_name() + " " + data.dump());
        };
        core->load_video("file:///clip.mp4");
        cores.push_back(std::move(core));
    }
    // The first two loads take the two places; the other 398 make no engine, not even a
    // short-lived one.
    EXPECT_EQ(engine->live, 2);
    EXPECT_EQ(engine->made, 2);
    EXPECT_TRUE(cores[399]->waits_for_pipeline());

    // Takes the place of player 0, idle the longest, and plays straight away. Players 1 and 10
    // hold the pipelines now.
    cores[10]->play();
    EXPECT_EQ(engine->live, 2);
    EXPECT_FALSE(cores[0]->player()) << "the first mounted, never played, was idle the longest";
    EXPECT_TRUE(cores[1]->player());
    ASSERT_TRUE(cores[10]->player());
    EXPECT_EQ(heard[0], (std::vector<std::string> { "stop" }));
    EXPECT_EQ(engine->calls.back(), "play 1");

    // Player 1 is the one idle holder left, so its place goes to 20. With 10 and 20 both playing,
    // 30 has nobody to take from and is refused.
    cores[20]->play();
    EXPECT_FALSE(cores[1]->player());
    cores[30]->play();
    EXPECT_FALSE(cores[30]->player()) << "both holders play";
    EXPECT_EQ(engine->live, 2);
    ASSERT_FALSE(heard[30].empty());
    // The page gets the refusal as an error event with its own code, its text made from the
    // budget's bound of 2.
    EXPECT_EQ(heard[30].back(), "error " + nlohmann::json({ { "code", "too_many_players" }, { "message", budget.refusal_text() } }).dump());
    EXPECT_EQ(budget.refusal_text(), "2 videos are already playing, the most that play at once here; pause one to play this one");

    // The paused one goes, and comes back where it stood.
    engine->position = 1.5;
    // A pause by itself gives nothing back; it makes the player one that can be taken from when 30
    // asks. The position at that moment, 1.5, is what player 10 must remember.
    cores[10]->pause();
    cores[30]->play();
    EXPECT_FALSE(cores[10]->player());
    EXPECT_TRUE(cores[30]->player());
    EXPECT_EQ(engine->live, 2);
    cores[20]->pause();
    engine->calls.clear();
    cores[10]->play();
    ASSERT_TRUE(cores[10]->player());
    EXPECT_FALSE(cores[20]->player());
    // The saved place can be sought once the new load is ready.
    engine->current().ready(320, 180, 3);
    // The first two calls let go of player 20, the rest bring back player 10. No play is listed
    // yet, because the seek has not completed.
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "pause", "unload", "load file:///clip.mp4", "seek 1.5" }));

    // Destroying the players must return every pipeline to the budget, held by a playing player or
    // a paused one.
    cores.clear();
    EXPECT_EQ(engine->live, 0);
    EXPECT_EQ(budget.held(), 0u);
}

// A player told to wait (a swiper's page not shown) makes its pipeline at its first play and
// gives it back when let go, keeping its volume for the next.
TEST(MediaPipelineBudgets, AWaitingPlayerMakesItsPipelineOnlyWhenPlayed)
{
    auto scheduler = std::make_shared<ManualScheduler>();
    auto engine = std::make_shared<FakeEngineState>();
    MediaPipelineBudget budget(4);
    NyMediaPlayerCore core(fake_engine_factory(engine), scheduler, &budget);
    // The budget of 4 has room, so it is this setting that keeps the load from making an engine.
    core.set_load_on_play(true);
    core.load_video("file:///clip.mp4");
    // Set while no engine exists; the core keeps it and applies it to the engine made at the first
    // play.
    core.set_volume(0.25);
    EXPECT_EQ(engine->made, 0);
    EXPECT_EQ(budget.held(), 0u);
    core.play();
    EXPECT_EQ(engine->live, 1);
    EXPECT_EQ(engine->volume, 0.25);
    core.pause();
    // Gives back both the engine and the place in the budget. The core keeps its item, so the play
    // below needs no new load.
    core.release_pipeline();
    EXPECT_EQ(engine->live, 0);
    EXPECT_EQ(budget.held(), 0u);
    core.play();
    EXPECT_EQ(engine->live, 1);
    EXPECT_EQ(budget.held(), 1u);
}

// Even with 0 processors, the number the standard library may give when it cannot tell, two
// players may run. The bound grows far more slowly than the count: 15 give 3 and 64 give 6.
TEST(MediaPipelineBudgets, TheBoundFollowsTheProcessors)
{
    EXPECT_EQ(MediaPipelineBudget::capacity_for(0), 2u);
    EXPECT_EQ(MediaPipelineBudget::capacity_for(2), 2u);
    EXPECT_EQ(MediaPipelineBudget::capacity_for(15), 3u);
    EXPECT_EQ(MediaPipelineBudget::capacity_for(64), 6u);
}

}
}
