// The native video component without a display: props read into the player's configuration
// (sources before "src", locations through the core, tolerant numbers and booleans, cleared
// props), later updates that leave out a volume or mute the player already has, and page
// commands with their many shapes of seek time.

#include "fake_views.h"
#include "media_fake_engine.h"

#include <velmora/ui/nyapp/media/video_component.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;
using namespace video_props;

// The core reads "media/..." and "ny://userdata/..." as files of the app and knows nothing
// else: no other path is the app's to read.
std::optional<std::string> resolve(std::string const& text)
{
    // The prefix stays in the result: "media/clip.mp4" becomes "/apps/demo/media/clip.mp4". This
    // is a plain path and not a file URL, so the code under test has to cope with both forms
    // coming from the core.
    if (text.starts_with("media/"))
        return "/apps/demo/" + text;
    if (text.starts_with("ny://userdata/"))
        return "file:///data/demo/" + text.substr(14);
    // An address of the app may also stand for a web address. This is how a source of type "file"
    // can end up as a url source.
    if (text == "ny://remote")
        return "https://cdn.example/remote.mp4";
    // An empty answer means the text is not the app's. The rows with "/etc/passwd" and
    // "relative/clip.mp4" depend on it.
    return std::nullopt;
}

// An explicit source that can be used wins and leaves src empty, even when the props hold a valid
// "src". One that cannot be used gives way to "src", so "nowhere" with "media/clip.mp4" yields
// only the file URL of the clip.
TEST(VideoProps, SourcesPreferAnExplicitSourceAndResolveThroughTheCore)
{
    struct Case {
        json props;
        std::optional<NyMediaSource> source;
        std::optional<std::string> src;
        // Holds the trimmed text of a location that led to nothing playable. It stays empty when
        // "src" could stand in for a bad source, and also when the value is no text at all, as
        // with 42. The default lets the other rows leave it out.
        std::optional<std::string> refused = std::nullopt;
    };
    // The two fields carry different forms of the same file: a source of type "file" keeps a plain
    // path with its space, "/apps/demo/media/a b.mp4", while src is a file URL.
    for (auto const& c : std::vector<Case> {
             { { { "source", { { "type", "url" }, { "value", " https://a.example/v.mp4 " } } }, { "src", "https://b.example/x.mp4" } },
                 NyMediaSource::url("https://a.example/v.mp4"), std::nullopt },
             { { { "source", { { "type", "url" }, { "value", "nowhere" } } }, { "src", "media/clip.mp4" } },
                 std::nullopt, "file:///apps/demo/media/clip.mp4" },
             { { { "source", { { "type", "file" }, { "value", " odd name " } } } }, std::nullopt, std::nullopt, "odd name" },
             { { { "source", { { "type", "file" }, { "value", "media/a b.mp4" } } } }, NyMediaSource::file("/apps/demo/media/a b.mp4"), std::nullopt },
             { { { "source", { { "type", "file" }, { "value", "ny://remote" } } } }, NyMediaSource::url("https://cdn.example/remote.mp4"), std::nullopt },
             { { { "source", { { "type", "stream" }, { "value", "x" } } }, { "src", "/abs/clip.mp4" } }, std::nullopt, std::nullopt,
                 "/abs/clip.mp4" },
             { { { "source", { { "type", "file" }, { "value", "/etc/passwd" } } }, { "src", "media/clip.mp4" } }, std::nullopt,
                 "file:///apps/demo/media/clip.mp4" },
             { { { "src", "ny://userdata/pipe" } }, std::nullopt, "file:///data/demo/pipe" },
             { { { "src", "relative/clip.mp4" } }, std::nullopt, std::nullopt, "relative/clip.mp4" },
             { { { "src", 42 } }, std::nullopt, std::nullopt },
         }) {
        auto config = make_config(c.props, resolve);
        EXPECT_EQ(config.source, c.source) << c.props.dump();
        EXPECT_EQ(config.src, c.src) << c.props.dump();
        EXPECT_EQ(config.refused_source, c.refused) << c.props.dump();
    }
}

TEST(VideoProps, ReadersAreTolerantWhereThePropsSaySo)
{
    // Each value probes one reader. A duration of 0 counts as absent, so 1500 ms gives 1.5 s. The
    // number 1 is a boolean but the string "true" is not, and a volume may be a padded string.
    // "Contain" fails on its capital, 90.9 loses its fraction, and only real numbers stay in the
    // rates, so "1" and true drop out. A non-string entry in "__clearProps" is ignored.
    auto config = make_config(json::parse(R"({
        "duration": 0, "durationMs": 1500, "muted": 1, "autoplay": "true", "volume": " 0.25 ",
        "objectFit": "Contain", "contentRotate": 90.9, "playbackRates": [0.5, "1", 2, true],
        "qualities": [{"label": "HD", "url": "https://m/hd.mp4"}, {"url": "https://m/x.mp4"}, {"label": "bad", "url": "::"},
                      {"label": "own", "url": "media/hd.mp4"}, {"label": "elsewhere", "url": "file:///etc/passwd"}],
        "__clearProps": ["poster", 3]
    })"),
        resolve);
    EXPECT_EQ(config.duration, 1.5);
    EXPECT_EQ(config.muted, true);
    EXPECT_EQ(config.autoplay, std::nullopt);
    EXPECT_EQ(config.volume, 0.25);
    EXPECT_EQ(config.object_fit, std::nullopt);
    EXPECT_EQ(config.rotate_degrees, 90);
    EXPECT_EQ(config.speeds, (std::vector<double> { 0.5, 2 }));
    // An entry without a label is dropped, while one with a label and an unusable address is kept
    // with no url. "HD", "bad", "own" and "elsewhere" therefore keep their order, and two of them
    // have nothing to load.
    EXPECT_EQ(config.qualities, (std::vector<NyMediaQuality> { { "HD", "https://m/hd.mp4" }, { "bad", std::nullopt },
                                     { "own", "file:///apps/demo/media/hd.mp4" }, { "elsewhere", std::nullopt } }));
    EXPECT_EQ(config.clear_props, (std::set<std::string> { "poster" }));

    // A name in "__clearProps" beats a value for the same prop in the same call, so neither the
    // fit nor the rotation is set here. The duration, which is not listed, is still read from its
    // string.
    auto cleared = make_config({ { "__clearProps", { "objectFit", "contentRotate" } }, { "objectFit", "contain" }, { "contentRotate", 90 },
                                   { "duration", "2" } },
        resolve);
    EXPECT_EQ(cleared.object_fit, std::nullopt);
    EXPECT_EQ(cleared.rotate_degrees, std::nullopt);
    EXPECT_EQ(cleared.duration, 2.0);

    // make_config sets clear_props to an empty set even when the props do not mention it. An
    // expected value left at its default would hold no set and compare unequal.
    NyMediaPlayerConfig only_radius;
    only_radius.corner_radius = 12;
    only_radius.clear_props = std::set<std::string> {};
    // Comparing the whole configuration shows that one prop fills one field and that no other
    // reader invents a default. The empty object below shows the same for no props.
    EXPECT_EQ(make_config({ { "cornerRadius", 12 } }, resolve), only_radius);
    NyMediaPlayerConfig nothing;
    nothing.clear_props = std::set<std::string> {};
    EXPECT_EQ(make_config(json::object(), resolve), nothing);
}

TEST(VideoProps, CommandsTakeTheirParametersInEveryShapeThePageSends)
{
    using Kind = NyMediaCommand::Kind;
    struct Case {
        char const* name;
        json params;
        // Empty means that no command is made from this name and these parameters.
        std::optional<NyMediaCommand> command;
    };
    // A seek to 0 is weak: with "currentTime" 7 beside it the 7 wins, but alone it is still a seek
    // to the start. A negative time is refused. A "value" object is opened to look for a time
    // inside, but not without limit: four nested levels give nothing. Rate 0 is refused, and
    // command names are matched with their case, so "Play" is unknown.
    for (auto const& c : std::vector<Case> {
             { "seek", { { "time", 12.5 } }, NyMediaCommand::seek(12.5) },
             { "seek", { { "position", "12.5" } }, NyMediaCommand::seek(12.5) },
             { "seek", { { "value", { { "time", 12.5 } } } }, NyMediaCommand::seek(12.5) },
             { "seek", { { "time", 0 }, { "currentTime", 7 } }, NyMediaCommand::seek(7) },
             { "seek", { { "time", 0 } }, NyMediaCommand::seek(0) },
             { "seek", { { "time", -3 } }, std::nullopt },
             { "seek", { { "time", "8" } }, NyMediaCommand::seek(8) },
             { "seek", { { "value", { { "value", { { "value", { { "value", 4 } } } } } } } }, std::nullopt },
             { "seek", nullptr, std::nullopt },
             { "setPlaybackRate", { { "rate", 0 } }, std::nullopt },
             { "setPlaybackRate", { { "rate", "1.5" } }, NyMediaCommand::set_playback_rate(1.5) },
             { "setVolume", { { "volume", "loud" } }, std::nullopt },
             { "setVolume", { { "volume", 0.3 } }, NyMediaCommand::set_volume(0.3) },
             { "setMuted", { { "muted", 0 } }, NyMediaCommand::set_muted(false) },
             { "setMuted", { { "muted", "yes" } }, std::nullopt },
             { "play", nullptr, NyMediaCommand::simple(Kind::play) },
             { "exitFullscreen", nullptr, NyMediaCommand::simple(Kind::exit_fullscreen) },
             { "Play", nullptr, std::nullopt },
             { "notifyEnded", nullptr, std::nullopt },
         }) {
        // A null in the table stands for a command sent with no parameters, so it is passed as an
        // empty optional and not as a JSON null.
        auto params = c.params.is_null() ? std::nullopt : std::optional(c.params);
        EXPECT_EQ(make_command(c.name, params), c.command) << c.name << " " << c.params.dump();
    }
}

// Web addresses go as they are; any other text is a file only where the core reads it as the
// app's: an absolute path or file URL it does not know is no file at all.
TEST(VideoProps, MediaUrlsAreWebAddressesOrTheAppsOwnFiles)
{
    struct Case {
        char const* text;
        std::optional<std::string> url;
    };
    // The text is trimmed first, so blanks alone give nothing and a trailing newline is lost. The
    // scheme of a web address matches in capitals too, and the address is handed back unchanged.
    // "media/a b.mp4" goes through resolve to "/apps/demo/media/a b.mp4" and only then becomes a
    // URL with %20 for the space.
    for (auto const& c : std::vector<Case> {
             { "  ", std::nullopt },
             { "https://a.example/x.mp4\n", "https://a.example/x.mp4" },
             { "HTTPS://A.example/x.mp4", "HTTPS://A.example/x.mp4" },
             { "file:///tmp/x.mp4", std::nullopt },
             { "/tmp/a b.mp4", std::nullopt },
             { "/dev/stdin", std::nullopt },
             { "fd://0", std::nullopt },
             { "media/x.mp4", "file:///apps/demo/media/x.mp4" },
             { "media/a b.mp4", "file:///apps/demo/media/a%20b.mp4" },
             { "ny://userdata/a b.mp4", "file:///data/demo/a%20b.mp4" },
             { "ny://remote", "https://cdn.example/remote.mp4" },
             { "x.mp4", std::nullopt },
         })
        EXPECT_EQ(media_url(c.text, resolve), c.url) << c.text;
}

// The component over a scripted platform player, without a surface.
struct ComponentFixture : ::testing::Test {
    // Timed work waits here until a test drains the scheduler or advances its clock, so no test
    // sleeps.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    // Shared with the engine that the factory makes: a test reads the recorded calls here and
    // writes volume or mute as if the player had changed them.
    std::shared_ptr<FakeEngineState> engine = std::make_shared<FakeEngineState>();
    std::vector<json> events;
    // Must stay below scheduler and engine, because members are initialised in the order of their
    // declaration and this initialiser reads both.
    VideoComponentServices services { { fake_engine_factory(engine), scheduler, nullptr }, nullptr, resolve };
};

using VideoComponentUpdates = ComponentFixture;

TEST_F(VideoComponentUpdates, LeaveOutAVolumeOrMuteThePlayerAlreadyHas)
{
    VideoComponent component("clip", { { "volume", 0.6 } }, [this](json const& event) { events.push_back(event); }, services);
    EXPECT_EQ(component.player().controls().volume, 0.6) << "the first configuration is taken whole";
    // Drops whatever the construction reported, so that the checks below see events of the updates
    // alone.
    events.clear();
    // 0.60004 differs from the current 0.6 by 0.00004, which is close enough to count as the same
    // volume. Without that tolerance a page repeating a rounded value would cause an event each
    // time.
    component.update({ { "volume", 0.60004 }, { "muted", false } });
    EXPECT_TRUE(events.empty()) << "before any media, an equal volume and mute false are no change";
    component.update({ { "muted", true } });
    EXPECT_EQ(events.size(), 1u);

    component.update({ { "src", "media/clip.mp4" } });
    // With media loaded, the comparison is against the player's own values. Setting them directly
    // makes them differ from the 0.6 and true that the props gave earlier, so a comparison with
    // the old props would fail below.
    engine->volume = 0.5;
    engine->muted = true;
    events.clear();
    component.update({ { "volume", 0.50004 }, { "muted", true } });
    EXPECT_TRUE(events.empty());
    // Both values now differ from the player's, 0.6 against 0.5 and false against true, so both
    // have to reach the engine.
    component.update({ { "volume", 0.6 }, { "muted", false } });
    EXPECT_EQ(engine->volume, 0.6);
    EXPECT_FALSE(engine->muted);
}

// A source the app may not read reaches no player: the page hears one failed load for it, and
// the app's own clip then loads as ever.
TEST_F(VideoComponentUpdates, ASourceThatIsNotTheAppsFailsOnceAndIsNeverLoaded)
{
    VideoComponent component("clip", { { "src", "/etc/passwd" }, { "autoplay", true } }, [this](json const& event) { events.push_back(event); },
        services);
    // The same refused source comes a second time, as when a page renders again. It must not
    // produce a second error.
    component.update({ { "src", "/etc/passwd" } });
    scheduler->drain();
    // Gives delayed work, such as the autoplay asked for above, time to run before events and
    // engine calls are counted.
    scheduler->advance(std::chrono::seconds(1));
    std::vector<json> errors;
    for (auto const& event : events)
        if (event.value("event", "") == "error")
            errors.push_back(event["detail"]);
    // Asserted and not merely expected, since the next line reads the first element.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].value("code", ""), "load_failed");
    // front() is evaluated only when the check fails, and then the list has an element.
    EXPECT_TRUE(engine->calls.empty()) << engine->calls.front();

    // The list is compared whole, so this load is the first call the engine ever received.
    component.update({ { "src", "media/clip.mp4" } });
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "load file:///apps/demo/media/clip.mp4" }));
}

TEST_F(VideoComponentUpdates, DurationCommandsSetOrClearTheOverride)
{
    // No event callback is given, so commands must also work for a component that nobody listens
    // to.
    VideoComponent component("clip", json::object(), nullptr, services);
    component.handle_command("setDuration", json { { "duration", "30" } });
    EXPECT_EQ(component.player().core().override_duration_seconds, 30.0);
    // Zero removes the override instead of setting a length of 0 s. The string "30" above was read
    // as a number.
    component.handle_command("setDuration", json { { "duration", 0 } });
    EXPECT_EQ(component.player().core().override_duration_seconds, std::nullopt);
    // Sets a value again first, as otherwise the command without parameters would have nothing to
    // clear and the check would pass by itself.
    component.handle_command("setDuration", json { { "duration", 5 } });
    component.handle_command("setDuration", std::nullopt);
    EXPECT_EQ(component.player().core().override_duration_seconds, std::nullopt);
}

TEST_F(VideoComponentUpdates, UnmountLetsThePlayerGo)
{
    VideoComponent component("clip", { { "src", "media/clip.mp4" }, { "autoplay", true } }, nullptr, services);
    // Shows that the player exists before unmount, which gives the null check further down its
    // meaning.
    ASSERT_NE(component.player().core().player(), nullptr);
    // Losing focus leaves a timer that will hide the controls. Unmount has to cancel it, or it
    // would still be pending on a component that is gone.
    component.blur();
    EXPECT_TRUE(component.player().controls_hide_pending());
    component.unmount();
    EXPECT_EQ(component.player().core().player(), nullptr);
    EXPECT_FALSE(component.player().controls_hide_pending());
    scheduler->advance(std::chrono::seconds(1));
    // The list is exact and ends with "unload", so a "play" from the delayed autoplay anywhere in
    // it would fail the test.
    EXPECT_EQ(engine->calls, (std::vector<std::string> { "load file:///apps/demo/media/clip.mp4", "pause", "pause", "unload" }))
        << "the pending autoplay does not start a player that is gone";
}

}
}
