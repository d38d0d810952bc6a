// The media player without a display: what its controls show and when they hide, how a
// configuration is applied (once per URL), the commands with the player's own additions, the
// playlist with its change and end reports, the poster, full screen, rotation and the
// settings panel, over a scripted platform player and a recording view.

#include "fake_views.h"
#include "media_fake_engine.h"

#include <velmora/ui/nyapp/media/media_player.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using TimeControl = MediaEngineReports::TimeControl;

// The view the player under test draws into. Each render replaces `shown`, so a test reads the
// outcome of a call from the latest state, while the full-screen calls are kept in order in
// `calls`.
class RecordingPlayerView final : public MediaPlayerView {
public:
    void render(MediaPlayerControls const& controls) override { shown = controls; }
    void bind_player(MediaEngine* engine) override { bound = engine; }
    // Refuses exactly the bytes "junk", in place of a real image decoder. The return comes before
    // the assignment, so a refused image leaves the earlier poster as it was.
    bool set_poster_image(std::string const& bytes) override
    {
        if (bytes == "junk")
            return false;
        poster = bytes;
        return true;
    }
    void clear_poster_image() override { poster.clear(); }
    // The call is logged before the answer is given, so a refused attempt still leaves an "enter"
    // in `calls`.
    bool enter_fullscreen() override
    {
        calls.push_back("enter");
        return has_screen;
    }
    void exit_fullscreen() override { calls.push_back("exit"); }
    double width() const override { return 400; }
    double height() const override { return 300; }

    MediaPlayerControls shown;
    MediaEngine* bound = nullptr;
    std::string poster;
    bool has_screen = true;
    std::vector<std::string> calls;
};

// Wires one player to a hand-driven clock, a scripted engine and the recording view. Nothing timed
// happens until a test calls `advance`. The player is declared last because its initializer uses
// the engine and the scheduler and its callbacks write to `posters` and `events`. It is therefore
// also destroyed first, while all of these and the view still exist.
struct PlayerFixture : ::testing::Test {
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<FakeEngineState> engine = std::make_shared<FakeEngineState>();
    // Poster downloads by URL, each with the callback that completes it. Running the callback
    // leaves the entry in place; only cancelling the subscription removes it.
    std::map<std::string, std::function<void(std::optional<std::string>)>> posters;
    int poster_fetches = 0;
    std::vector<json> events;
    RecordingPlayerView view;
    NyMediaPlayer player {
        { fake_engine_factory(engine), scheduler,
            [this](std::string const& url, std::function<void(std::optional<std::string>)> done) {
                ++poster_fetches;
                posters[url] = std::move(done);
                // Cancelling a download erases its entry, so a test can tell from the map whether
                // the player dropped it.
                return Subscription([this, url] { posters.erase(url); });
            } },
        [this](json const& event) { events.push_back(event); },
    };

    PlayerFixture() { player.attach_view(&view); }

    // The names of the events since the last call, playlist reports with their details.
    std::vector<std::string> take()
    {
        std::vector<std::string> names;
        // The exchange empties `events` before the loop starts, so the next call returns only what
        // was sent after this one. Tests also call it just to throw away events they don't
        // compare.
        for (auto const& event : std::exchange(events, {})) {
            auto name = event["event"].get<std::string>();
            // Only playlist reports get their detail appended, as in `playlistend
            // {"index":2,...}`; other events compare by name alone.
            if (name.starts_with("playlist"))
                name.append(" ").append(event["detail"].dump());
            names.push_back(name);
        }
        return names;
    }
    // The engine's load and play calls in the order they were made. Other calls are left out, so
    // an expectation doesn't depend on them.
    std::vector<std::string> loads() const
    {
        std::vector<std::string> out;
        for (auto const& call : engine->calls)
            if (call.starts_with("load ") || call.starts_with("play "))
                out.push_back(call);
        return out;
    }
    // Ends the current item and then lets 200 ms pass, because an autoplay is started through the
    // scheduler and not within the call. Without the advance, the next item's "playrequest" and
    // "play" would be missing.
    void finish_item()
    {
        engine->current().ended();
        scheduler->advance(200ms);
    }
};

using MediaPlayer = PlayerFixture;

// The timeline: moves at 0 and 2900 ms put the hiding at 5900 ms, so the controls are still there
// at 5800 and gone at 6000.
TEST_F(MediaPlayer, ControlsShowOnMovementAndHideAfterThreeQuietSeconds)
{
    player.mouse_moved();
    EXPECT_TRUE(view.shown.overlay_shown && view.shown.controls_visible);
    scheduler->advance(2900ms);
    player.mouse_moved();
    scheduler->advance(2900ms);
    EXPECT_TRUE(view.shown.controls_visible) << "each move starts the three seconds again";
    // At 6000 ms the fade has run for 100 ms and isn't over, so the controls are already off while
    // the overlay is still on.
    scheduler->advance(200ms);
    EXPECT_FALSE(view.shown.controls_visible);
    EXPECT_TRUE(view.shown.overlay_shown) << "fading out";
    // Entering in the middle of the fade has to cancel its end as well. If that end still ran, the
    // overlay would vanish within the next second.
    player.mouse_entered();
    scheduler->advance(1s);
    EXPECT_TRUE(view.shown.overlay_shown && view.shown.controls_visible) << "showing again during the fade keeps them";
    player.mouse_exited();
    // 3300 ms leaves room for the three quiet seconds and for the fade that follows them.
    scheduler->advance(3300ms);
    EXPECT_FALSE(view.shown.overlay_shown);
}

TEST_F(MediaPlayer, TheFirstClickShowsTheControlsAndTheSecondTogglesPlayback)
{
    player.update({ .src = "file:///clip.mp4" });
    player.overlay_clicked();
    EXPECT_FALSE(player.core().is_playing);
    EXPECT_TRUE(view.shown.controls_visible);
    // Drops whatever loading and the first click sent, so that the next check sees the second
    // click alone.
    take();
    player.overlay_clicked();
    EXPECT_EQ(take(), (std::vector<std::string> { "playrequest", "play" }));

    // Switching the controls off hides them within the update, with no wait for the timer. The
    // move and the two clicks that follow must neither bring them back nor reach playback.
    player.update({ .controls = false });
    EXPECT_FALSE(view.shown.controls_visible);
    player.mouse_moved();
    player.overlay_clicked();
    player.overlay_clicked();
    EXPECT_FALSE(view.shown.controls_visible);
    EXPECT_TRUE(take().empty()) << "without controls a click on the video does nothing";
}

TEST_F(MediaPlayer, TheSameConfigurationLoadsAndAutoplaysOnce)
{
    NyMediaPlayerConfig const config { .src = "https://media/clip.mp4", .autoplay = true };
    player.update(config);
    EXPECT_TRUE(view.shown.spinner);
    // The view must be bound to the very engine the player holds, or to none if no engine was
    // made.
    EXPECT_EQ(view.bound, engine->made ? player.core().player() : nullptr);
    // The second update comes while the autoplay is still pending. One load and one play in the
    // list show that it neither reloaded the clip nor queued another start.
    player.update(config);
    scheduler->advance(150ms);
    EXPECT_EQ(loads(), (std::vector<std::string> { "load https://media/clip.mp4", "play 1" }));

    // A file source plays the file's own URL, spaces escaped.
    player.update({ .source = NyMediaSource::file("/tmp/my clip.mp4") });
    EXPECT_EQ(engine->calls.back(), "load file:///tmp/my%20clip.mp4");
}

// An item that fails to load (refused, or no media) before its autoplay came still played:
// the page heard "playrequest" and "play" after the error. It hears the error alone.
TEST_F(MediaPlayer, AnAutoplayedItemThatFailsToLoadIsNotPlayed)
{
    player.update({ .src = "file:///pipe.mp4", .autoplay = true });
    // The failure arrives before the clock has moved, so the autoplay is still waiting and has to
    // be dropped. The 150 ms after it are enough for a surviving one to show up.
    engine->current().failed(std::string("the media file is not a regular file"));
    scheduler->advance(150ms);
    EXPECT_EQ(take(), (std::vector<std::string> { "error" }));
    EXPECT_EQ(loads(), (std::vector<std::string> { "load file:///pipe.mp4" }));

    // A refused source likewise, with an autoplay asked of the item before it.
    player.update({ .src = "https://media/clip.mp4", .autoplay = true });
    // The autoplay still pending here belongs to the clip of the update before. The refusal must
    // cancel it too, or that clip would start after the error.
    player.update({ .autoplay = true, .refused_source = "/elsewhere/clip.mp4" });
    scheduler->advance(150ms);
    EXPECT_EQ(take(), (std::vector<std::string> { "error" }));
}

TEST_F(MediaPlayer, ALoopingPlaylistWrapsAndAPlainOneEnds)
{
    std::vector<std::string> const urls { "https://m/0.mp4", "https://m/1.mp4", "https://m/2.mp4" };
    player.update({ .playlist = urls, .autoplay = true, .loop = true });
    EXPECT_FALSE(player.core().loop_enabled) << "the player loops the playlist itself";
    scheduler->advance(200ms);
    EXPECT_EQ(loads(), (std::vector<std::string> { "load https://m/0.mp4" })) << "the first entry is not auto-played";
    for (int i = 0; i < 3; ++i)
        finish_item();
    // Three ends walk the playlist from 0 to 1 to 2 and back to 0. For each, the change is
    // reported before the next item's play events, so a listener knows the new index by the time
    // playback starts.
    EXPECT_EQ(take(), (std::vector<std::string> {
                          "ended", R"(playlistchange {"index":1,"reason":"ended","url":"https://m/1.mp4"})", "playrequest", "play",
                          "ended", R"(playlistchange {"index":2,"reason":"ended","url":"https://m/2.mp4"})", "playrequest", "play",
                          "ended", R"(playlistchange {"index":0,"reason":"ended","url":"https://m/0.mp4"})", "playrequest", "play",
                      }));
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::previous));
    EXPECT_EQ(player.playlist_index(), 2) << "previous on the first entry wraps to the last";

    // An update that sets only `loop` keeps the playlist and the place in it: the index is still
    // 2, which now makes the next end the last one.
    player.update({ .loop = false });
    // Lets anything still pending from the step back to the last entry run, and then discards its
    // events.
    scheduler->advance(200ms);
    take();
    finish_item();
    EXPECT_EQ(take(), (std::vector<std::string> { "ended", R"(playlistend {"index":2,"url":"https://m/2.mp4"})" }));
    // This is a real move, from 2 to 0, so its reports are discarded. The two commands after it,
    // stepping back from the first entry and going to the entry already current, must both stay
    // silent.
    player.handle(NyMediaCommand::go_to_index(0));
    take();
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::previous));
    player.handle(NyMediaCommand::go_to_index(0));
    EXPECT_TRUE(take().empty()) << "nothing before the first entry without looping";
    player.handle(NyMediaCommand::go_to_index(99));
    EXPECT_EQ(player.playlist_index(), 2) << "clamped to the last entry";
}

TEST_F(MediaPlayer, APlaylistOfOneIsASingleSource)
{
    // With a single entry, looping is handed to the core, in contrast to a longer playlist, where
    // the core's own loop stays off so that an item can end and the next one follow.
    player.update({ .playlist = std::vector<std::string> { "https://m/only.mp4" }, .loop = true });
    scheduler->advance(200ms);
    EXPECT_EQ(loads(), (std::vector<std::string> { "load https://m/only.mp4" }));
    EXPECT_TRUE(player.core().loop_enabled);
    EXPECT_TRUE(player.playlist().empty());
}

TEST_F(MediaPlayer, RotationTakesQuarterTurnsAndScalesByTheFit)
{
    struct Turn {
        std::int64_t given;
        int stored;
    };
    // The turns are applied in order to the same player, and the order matters. -90 is stored as
    // 270, and 45, not being a quarter turn, leaves that 270 in place. 720 is two full turns and
    // gives 0.
    for (auto const& turn : std::vector<Turn> { { 90, 90 }, { -90, 270 }, { 45, 270 }, { 720, 0 }, { 180, 180 } }) {
        player.update({ .rotate_degrees = turn.given });
        EXPECT_EQ(view.shown.rotation_degrees, turn.stored) << turn.given;
    }
    player.update({ .rotate_degrees = 90 });
    player.update({ .rotate_degrees = 180, .clear_props = std::set<std::string> { "rotate" } });
    EXPECT_EQ(view.shown.rotation_degrees, 0) << "a cleared rotation wins over a new one";

    struct Scale {
        int degrees;
        VideoGravity gravity;
        std::pair<double, double> scale;
    };
    // A quarter turn makes the 400 by 300 picture 300 wide and 400 high. Filling the view takes
    // the larger factor, 400/300, on both axes, and fitting inside it takes the smaller, 300/400.
    // Plain resizing stretches each axis by its own factor. A half turn keeps the sides, so its
    // scale is 1.
    for (auto const& c : std::vector<Scale> {
             { 90, VideoGravity::resize_aspect_fill, { 4.0 / 3, 4.0 / 3 } },
             { 270, VideoGravity::resize, { 4.0 / 3, 3.0 / 4 } },
             { 90, VideoGravity::resize_aspect, { 3.0 / 4, 3.0 / 4 } },
             { 180, VideoGravity::resize, { 1, 1 } },
         }) {
        auto scale = NyMediaPlayer::rotation_scale(c.degrees, 400, 300, c.gravity);
        EXPECT_DOUBLE_EQ(scale.first, c.scale.first);
        EXPECT_DOUBLE_EQ(scale.second, c.scale.second);
    }
    // A view without width has no usable ratio, so the scale stays at 1 instead of dividing by
    // zero.
    EXPECT_EQ(NyMediaPlayer::rotation_scale(90, 0, 300, VideoGravity::resize), std::make_pair(1.0, 1.0));

    // The fit is kept in the core even before there is an engine to pass it to; the engine's
    // gravity therefore still has its initial value.
    player.update({ .object_fit = NyMediaObjectFit::fill });
    EXPECT_EQ(engine->gravity, VideoGravity::resize_aspect_fill) << "no player yet";
    EXPECT_EQ(player.core().layer_gravity(), VideoGravity::resize);
    // As with the rotation, clearing wins over a value in the same update, and the fit returns to
    // its default, aspect fill.
    player.update({ .object_fit = NyMediaObjectFit::contain, .clear_props = std::set<std::string> { "objectFit" } });
    EXPECT_EQ(view.shown.gravity, VideoGravity::resize_aspect_fill);
}

TEST_F(MediaPlayer, TimesAndVolumesShowAsTheControlsDrawThem)
{
    struct Time {
        double seconds;
        char const* text;
    };
    // Minutes aren't split into hours: 3725 s is 62 times 60 plus 5. Fractions are cut and not
    // rounded, so 59.9 stays at 0:59, and times that aren't finite show as zero.
    for (auto const& c : std::vector<Time> { { 3725, "62:05" }, { 59.9, "0:59" }, { 0, "0:00" }, { NAN, "0:00" }, { INFINITY, "0:00" } })
        EXPECT_EQ(NyMediaPlayer::format_time(c.seconds), c.text) << c.seconds;
    // 1e300 is finite but far beyond any integer type, so it isn't caught with NAN and INFINITY.
    // Only some text is asked for, not a particular one.
    EXPECT_FALSE(NyMediaPlayer::format_time(1e300).empty());

    struct Volume {
        double volume;
        bool muted;
        char const* symbol;
    };
    // Being muted wins over the volume, as 0.8 shows, and a volume as small as 0.005 already
    // counts as silent. The second wave is there at 0.5 and not yet at 0.3.
    for (auto const& c : std::vector<Volume> {
             { 0.3, false, "speaker.wave.1.fill" }, { 0.005, false, "speaker.slash.fill" }, { 0.8, true, "speaker.slash.fill" },
             { 0.5, false, "speaker.wave.2.fill" } }) {
        player.update({ .muted = c.muted, .volume = c.volume });
        EXPECT_EQ(view.shown.volume_symbol, c.symbol) << c.volume;
    }
}

TEST_F(MediaPlayer, StopShowsThePosterAgainAndResetsTheTime)
{
    player.update({ .src = "https://m/clip.mp4", .poster = "https://m/poster.png" });
    // Completes the download by hand. `at` throws if the player never asked for this URL, which
    // fails the test here.
    posters.at("https://m/poster.png")(std::string("png bytes"));
    EXPECT_TRUE(view.shown.poster_shown);
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::play));
    engine->current().tick(0.5);
    EXPECT_FALSE(view.shown.poster_shown) << "the first position above 0 hides it";
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::stop));
    EXPECT_TRUE(view.shown.poster_shown);
    EXPECT_EQ(view.shown.time_label, "0:00 / 0:00");
    EXPECT_EQ(view.shown.play_symbol, "play.fill");
    EXPECT_TRUE(player.stopped_by_user);

    // With a duration of 90 s, a seek to 200 is clamped to 90, which shows as 1:30. No tick has to
    // arrive for the label to change. Seeking also takes back the mark that the user stopped
    // playback.
    engine->duration = 90;
    player.handle(NyMediaCommand::seek(200));
    EXPECT_EQ(view.shown.time_label, "1:30 / 1:30") << "the bar jumps to the clamped target at once";
    EXPECT_FALSE(player.stopped_by_user);
}

TEST_F(MediaPlayer, OnlyTheNewestPosterIsShown)
{
    player.update({ .poster = "https://m/old.png" });
    // A copy of the callback, since the next update cancels this download and erases its map
    // entry. It plays the part of a download that completes although it was cancelled.
    auto old_done = posters.at("https://m/old.png");
    player.update({ .poster = "https://m/new.png" });
    EXPECT_FALSE(posters.contains("https://m/old.png")) << "the older download is cancelled";
    old_done(std::string("old"));
    EXPECT_EQ(view.poster, "");
    posters.at("https://m/new.png")(std::string("junk"));
    EXPECT_FALSE(view.shown.poster_shown) << "bytes that are no image leave it hidden";
    // The URL is the same as before, so the count stays at 2, one for the old poster and one for
    // the new, even though the view refused the new one's bytes.
    player.update({ .poster = "https://m/new.png" });
    EXPECT_EQ(poster_fetches, 2) << "an unchanged poster is not fetched again";
    player.update({ .poster = "https://m/third.png" });
    posters.at("https://m/third.png")(std::string("third"));
    EXPECT_EQ(view.poster, "third");
    player.clear_poster();
    EXPECT_EQ(view.poster, "");
    EXPECT_FALSE(view.shown.poster_shown);
}

TEST_F(MediaPlayer, FullScreenComesAndGoesWithItsReports)
{
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::enter_fullscreen));
    // The toggle leaves full screen, so the exit after it finds nothing to leave and adds neither
    // a call nor a report.
    player.toggle_fullscreen();
    player.exit_fullscreen();
    EXPECT_EQ(view.calls, (std::vector<std::string> { "enter", "exit" }));
    std::vector<json> details;
    for (auto const& event : events)
        if (event["event"] == "fullscreenchange")
            details.push_back(event["detail"]);
    EXPECT_EQ(details, (std::vector<json> { { { "fullScreen", true }, { "direction", "" } }, { { "fullScreen", false }, { "direction", "" } } }));
    EXPECT_EQ(view.shown.fullscreen_symbol, "arrow.up.left.and.arrow.down.right");

    view.has_screen = false;
    events.clear();
    // When the view can't enter, the player must not take itself for full screen or report a
    // change that never happened.
    player.enter_fullscreen();
    EXPECT_FALSE(player.is_fullscreen());
    EXPECT_TRUE(events.empty());
}

TEST_F(MediaPlayer, TheSettingsPanelOffersQualitiesAndSpeeds)
{
    // One quality and one speed leave nothing to choose, so the button is hidden. Several speeds
    // are enough to bring it back, and the single quality then stays out of the panel.
    player.update({ .qualities = std::vector<NyMediaQuality> { { "SD", "https://m/sd.mp4" } }, .speeds = std::vector<double> { 1 } });
    EXPECT_TRUE(view.shown.settings_button_hidden);
    player.update({ .speeds = std::vector<double> { 0.5, 1, 1.25, 2 } });
    EXPECT_FALSE(view.shown.settings_button_hidden);
    // The move starts the hide timer first, so the check after opening the panel shows that
    // opening it stopped a running timer.
    player.mouse_moved();
    player.show_settings_menu();
    EXPECT_FALSE(player.controls_hide_pending()) << "the controls stay while the panel is open";
    using Kind = MediaSettingsEntry::Kind;
    ASSERT_TRUE(view.shown.settings_panel);
    EXPECT_EQ(*view.shown.settings_panel, (std::vector<MediaSettingsEntry> {
                                              { Kind::header, "ny_video_speed" },
                                              { Kind::speed, "0.5x", false, 0.5 },
                                              { Kind::speed, "1x", true, 1 },
                                              { Kind::speed, "1.25x", false, 1.25 },
                                              { Kind::speed, "2x", false, 2 },
                                          }));
    // The index counts every entry, the header included: 0 is the header and 3 is 1.25x. A choice
    // closes the panel and starts the hide timer again.
    player.settings_entry_clicked(3);
    EXPECT_EQ(player.core().current_playback_rate, 1.25);
    EXPECT_FALSE(view.shown.settings_panel);
    EXPECT_TRUE(player.controls_hide_pending());

    // The speeds set earlier stay in force, so the panel now has both groups: a header at 0, SD at
    // 1, HD at 2 and the separator at 3. Entry 2 therefore loads the HD address.
    player.update({ .qualities = std::vector<NyMediaQuality> { { "SD", "https://m/sd.mp4" }, { "HD", "https://m/hd.mp4" } } });
    player.show_settings_menu();
    ASSERT_TRUE(view.shown.settings_panel);
    EXPECT_EQ(view.shown.settings_panel->at(3).kind, Kind::separator);
    player.settings_entry_clicked(2);
    EXPECT_EQ(engine->calls.back(), "load https://m/hd.mp4");
}

TEST_F(MediaPlayer, BufferingShowsTheSpinnerOnlyOncePlaybackWasAskedFor)
{
    player.update({ .src = "https://m/clip.mp4" });
    // Being ready ends the loading, and as nobody has asked for playback yet, no spinner shows.
    // The picture's width reaches the view with the same report.
    engine->current().ready(320, 180, 10);
    EXPECT_FALSE(view.shown.spinner);
    EXPECT_EQ(view.shown.video_width, 320);
    player.handle(NyMediaCommand::simple(NyMediaCommand::Kind::play));
    engine->current().time_control(TimeControl::waiting);
    EXPECT_TRUE(view.shown.spinner);
    engine->current().time_control(TimeControl::playing);
    EXPECT_FALSE(view.shown.spinner);
    EXPECT_EQ(view.shown.play_symbol, "pause.fill");
    // Playback breaks off before its end, here without a message. The spinner must stay off, as
    // nothing more is coming.
    engine->current().failed_to_end(std::nullopt);
    EXPECT_FALSE(view.shown.spinner);
}

}
}
