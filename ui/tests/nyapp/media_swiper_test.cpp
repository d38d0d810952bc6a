// The media swiper without a display: its props over the earlier ones, its items and colours,
// where its pages lie, how it moves (commands, wrap-around, autoplay) and the events it sends,
// which video plays, and what a page draws and reports.

#include "fake_views.h"

#include <velmora/ui/nyapp/media/media_swiper.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the fake pages and the fake surface write down. It is shared because the swiper owns the
// surface and the pages, while the test has to read the log from outside. `frames` keeps just the
// latest frame of each index, and `calls` keeps the order across all pages.
struct PageLog {
    std::vector<std::string> calls;
    std::map<std::int64_t, ComponentRect> frames;
    std::vector<SwiperPageEvents> events;
};

// A page that draws nothing and logs what the swiper asks of it under its own index.
class FakePage final : public SwiperPage {
public:
    FakePage(std::int64_t index, MediaSwiperItem item, std::shared_ptr<PageLog> log)
        : m_index(index)
        , m_video(item.kind == MediaSwiperItem::Kind::Video)
        , m_log(std::move(log))
    {
    }
    void bind() override { note("bind"); }
    void apply_config(MediaSwiperConfig const&) override { }
    // The frame is recorded on every call, but a line is logged only for an animated move, so
    // plain layout doesn't clutter `calls`.
    void set_frame(ComponentRect const& frame, bool animated) override
    {
        m_log->frames[m_index] = frame;
        if (animated)
            note("animate");
    }
    void on_visible() override { note("visible"); }
    void detach() override { note("detach"); }
    // Only video items count as having a player, which is why the tests of playback build their
    // items with the type "video".
    bool has_player() const override { return m_video; }
    void play() override { note("play"); }
    void pause() override { note("pause"); }

private:
    // Gives entries such as "play 2": the call and then the page's index.
    void note(std::string const& what) { m_log->calls.push_back(what + " " + std::to_string(m_index)); }
    std::int64_t m_index;
    bool m_video;
    std::shared_ptr<PageLog> m_log;
};

// Makes the fake pages and reports a host size taken from the last frame it was given. Until
// `set_frame` is called the size is 0 by 0, so pages have no room to be laid out in.
class FakeSurface final : public SwiperSurface {
public:
    explicit FakeSurface(std::shared_ptr<PageLog> log)
        : m_log(std::move(log))
    {
    }
    std::unique_ptr<SwiperPage> make_page(std::int64_t index, MediaSwiperItem const& item, MediaSwiperConfig const&,
        SwiperPageEvents events) override
    {
        // The callbacks are kept in the order the pages were made, and a page made again adds
        // another entry, so a position here isn't a page index.
        m_log->events.push_back(std::move(events));
        return std::make_unique<FakePage>(index, item, m_log);
    }
    std::pair<double, double> page_host_size() const override { return size; }
    void show_dots(std::size_t count, std::size_t current, MediaSwiperConfig const&) override
    {
        // Writes the count and then the current index, so "dots 3@2" means three dots with the
        // third one lit.
        m_log->calls.push_back("dots " + std::to_string(count) + "@" + std::to_string(current));
    }
    void mount() override { }
    void set_frame(ComponentRect const& frame) override { size = { frame.width, frame.height }; }
    void set_corner_radius(double) override { }
    void set_visible(bool) override { }
    void unmount() override { }

    std::pair<double, double> size { 0, 0 };

private:
    std::shared_ptr<PageLog> m_log;
};

// Builds sources p0.png, p1.png and so on, without ids, so the swiper has to derive them.
json items(int count, char const* type = "image")
{
    json list = json::array();
    for (int i = 0; i < count; ++i)
        list.push_back({ { "type", type }, { "src", std::string("p").append(std::to_string(i)).append(".png") } });
    return list;
}

// Holds the log, the clock and the sent events that the swipers of one test share. A test that
// makes a second swiper has to clear what the first one left.
class MediaSwiper : public ::testing::Test {
protected:
    std::unique_ptr<MediaSwiperComponent> make(json props)
    {
        auto component = std::make_unique<MediaSwiperComponent>("s", props,
            [this](json event) {
                // Flattens an event to name:index:source, for example "change:1:api". A missing
                // index becomes -1 and a missing source becomes empty. The detail itself has to be
                // an object, since `value` throws on any other type.
                auto const& detail = event["detail"];
                sent.push_back(event["event"].get<std::string>() + ":" + detail.value("index", json(-1)).dump() + ":"
                    + detail.value("source", std::string()));
            },
            std::make_unique<FakeSurface>(log), scheduler);
        // Pages get their places from this frame, so it is set before a test sees the swiper. The
        // numbers in the layout test follow from its 300 by 200.
        component->set_frame({ 0, 0, 300, 200 });
        return component;
    }

    std::shared_ptr<PageLog> log = std::make_shared<PageLog>();
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::vector<std::string> sent;
};

// Each case parses a single key over the same earlier configuration, so the cases don't affect one
// another.
TEST(MediaSwiperProps, KeysOverTheEarlierValues)
{
    struct Case {
        json props;
        std::function<bool(MediaSwiperConfig const&)> holds;
        char const* what;
    };
    // Three treatments are told apart here. A number out of range is corrected, as 200 becomes 500
    // or a peek of -10 becomes 0. A value of the wrong type or an unknown name keeps what was
    // there, as the text "90" leaves 180. A null takes the value away. The colour's last two
    // digits are its opacity: hex 80 is 128, hence 128/255.
    std::vector<Case> const cases {
        { { { "interval", 200 } }, [](auto& c) { return c.interval == 500; }, "a short interval is 500 ms" },
        { { { "animationDuration", -5 } }, [](auto& c) { return c.animation_duration == 0; }, "no negative duration" },
        { { { "contentRotate", 45 } }, [](auto& c) { return c.rotate == 0; }, "an odd angle is 0" },
        { { { "contentRotate", "90" } }, [](auto& c) { return c.rotate == 180; }, "a text angle keeps the earlier one" },
        { { { "objectFit", "CONTAIN" } }, [](auto& c) { return c.object_fit == MediaObjectFit::Contain; }, "fit in capitals" },
        { { { "direction", "Vertical" } }, [](auto& c) { return !c.vertical(); }, "direction is exact" },
        { { { "peek", -10 } }, [](auto& c) { return c.peek_previous == 0 && c.peek_next == 0; }, "no negative peek" },
        { { { "peek", { { "next", 40 } } } }, [](auto& c) { return c.peek_previous == 5 && c.peek_next == 40; }, "one side of the peek" },
        { { { "peek", nullptr } }, [](auto& c) { return c.peek_previous == 0 && c.peek_next == 0; }, "null peek" },
        { { { "index", 2.9 } }, [](auto& c) { return c.index == 2; }, "an index is cut to its integer" },
        { { { "index", nullptr } }, [](auto& c) { return !c.index; }, "null ends the index" },
        { { { "loop", 1 } }, [](auto& c) { return !c.loop; }, "a number is no boolean" },
        { { { "dots", { { "color", "#ff000080" } } } },
            [](auto& c) { return c.dots_enabled && c.dots_color == SwiperColour { 1, 0, 0, 128 / 255.0 }; }, "dots with a colour" },
        { { { "dots", { { "color", "whitte" } } } },
            [](auto& c) { return c.dots_enabled && c.dots_color == SwiperColour { 1, 1, 1, 0.4 }; }, "a misspelt colour keeps it" },
    };
    // The earlier values differ from what a bad or null key would give, so a kept value can't be
    // mistaken for a reset one. The rotation of 180, for example, separates the text angle, which
    // keeps it, from the odd angle, which gives 0.
    MediaSwiperConfig previous;
    previous.rotate = 180;
    previous.peek_previous = 5;
    previous.index = 1;
    for (auto const& c : cases)
        EXPECT_TRUE(c.holds(MediaSwiperConfig::parse(c.props, previous))) << c.what;
}

TEST(MediaSwiperProps, ItemsAndColours)
{
    // Six entries go in and three come out. The number isn't an object, "Image" doesn't match
    // because types are exact, and the video's source is blank once trimmed. That leaves positions
    // 0, 4 and 5.
    auto const config = MediaSwiperConfig::parse({ { "items",
                                                     json::array({ { { "type", "image" }, { "src", " cat.png\n" } }, 7,
                                                         { { "type", "Image" }, { "src", "x" } }, { { "type", "video" }, { "src", "  " } },
                                                         { { "type", "image" }, { "src", "cat.png" }, { "poster", 3 }, { "muted", false } },
                                                         { { "type", "video" }, { "src", "v.mp4" }, { "id", "mine" }, { "controls", true } } }) } },
        {});
    ASSERT_EQ(config.items.size(), 3u);
    // An item without an id gets one made of its type, its trimmed source and its position. The
    // position is what keeps the two entries for cat.png apart.
    EXPECT_EQ(config.items[0].id, "image:cat.png:0");
    EXPECT_EQ(config.items[1].id, "image:cat.png:4") << "the position counts the entries dropped";
    // The poster of 3 isn't text and is dropped. Values that were never given stay out of the
    // payload, while an explicit false for `muted` stays in.
    EXPECT_EQ(config.items[1].to_payload(), json({ { "id", "image:cat.png:4" }, { "type", "image" }, { "src", "cat.png" }, { "muted", false } }));
    EXPECT_EQ(config.items[2].to_payload(), json({ { "id", "mine" }, { "type", "video" }, { "src", "v.mp4" }, { "controls", true } }));

    struct Colour {
        char const* text;
        std::optional<SwiperColour> expect;
    };
    // Surrounding spaces, a missing # and capitals are accepted. Three-digit colours aren't, and
    // neither are six characters that aren't hex digits. These give no value at all, so a caller
    // can keep the colour it had.
    for (auto const& c : std::vector<Colour> { { " #00FF00 ", SwiperColour { 0, 1, 0, 1 } }, { "0000ff", SwiperColour { 0, 0, 1, 1 } },
             { "Transparent", SwiperColour { 0, 0, 0, 0 } }, { "#fff", std::nullopt }, { "", std::nullopt }, { "zzzzzz", std::nullopt } })
        EXPECT_EQ(swiper_colour_from_hex_or_name(c.text), c.expect) << c.text;
}

TEST_F(MediaSwiper, PagesLieSideBySideAroundTheCurrentOne)
{
    // The two peeks leave 300 - 20 - 30 = 250 for a page. The current page starts after the
    // previous peek, at 20, and its neighbours lie one page width away, at 20 - 250 = -230 and 20
    // + 250 = 270.
    auto swiper = make({ { "items", items(3) }, { "peek", { { "previous", 20 }, { "next", 30 } } }, { "initialIndex", 1 } });
    EXPECT_EQ(swiper->current_index(), 1);
    EXPECT_EQ(log->frames[0], (ComponentRect { -230, 0, 250, 200 }));
    EXPECT_EQ(log->frames[1], (ComponentRect { 20, 0, 250, 200 }));
    EXPECT_EQ(log->frames[2], (ComponentRect { 270, 0, 250, 200 }));
    // Without a peek a page fills the whole 300 by 200, and the vertical direction moves the
    // offset to y: page 2 is one page after page 1, so it lies at 200.
    swiper->update({ { "direction", "vertical" }, { "peek", 0 } });
    EXPECT_EQ(log->frames[2], (ComponentRect { 0, 200, 300, 200 })) << "later items lie below";
    EXPECT_TRUE(sent.empty()) << "an update sends nothing";
}

// Without an animation each "transitionend" comes straight after its "change", with no need to
// advance the clock. Stepping past either end reports "endreached" and stays put until looping is
// switched on. The repeated index 2 and the index 9 send nothing.
TEST_F(MediaSwiper, CommandsMoveAndTellThePage)
{
    auto swiper = make({ { "items", items(3) }, { "animation", "none" } });
    swiper->handle_command("previous", std::nullopt);
    swiper->handle_command("next", std::nullopt);
    swiper->handle_command("goToIndex", json { { "index", 2 } });
    swiper->handle_command("goToIndex", json { { "index", 2 } });
    swiper->handle_command("goToIndex", json { { "index", 9 } });
    swiper->handle_command("next", std::nullopt);
    swiper->update({ { "loop", true } });
    swiper->handle_command("next", std::nullopt);
    EXPECT_EQ(sent, (std::vector<std::string> { "endreached:0:api", "change:1:api", "transitionend:1:api", "change:2:api",
                        "transitionend:2:api", "endreached:2:api", "change:0:api", "transitionend:0:api" }));

    auto single = make({ { "items", items(1) }, { "loop", true } });
    // The first swiper wrote to the same list, so its events are removed before the second one is
    // checked.
    sent.clear();
    single->handle_command("next", std::nullopt);
    EXPECT_EQ(sent, (std::vector<std::string> { "endreached:0:api" })) << "one item does not wrap";
}

// Steps fall at 1000 and 2000 ms. The end of a move comes later than its change, so the first
// "transitionend" is looked for after another 300 ms.
TEST_F(MediaSwiper, AutoplayStepsToTheLastItemAndStops)
{
    auto swiper = make({ { "items", items(3) }, { "autoplay", true }, { "interval", 1000 } });
    scheduler->advance(1000ms);
    EXPECT_EQ(sent, (std::vector<std::string> { "change:1:autoplay" }));
    scheduler->advance(300ms);
    EXPECT_EQ(sent.back(), "transitionend:1:autoplay");
    // 300 and 700 ms add up to one interval since the change to item 1. Reaching the last item
    // sends "endreached" at once, before that move's own "transitionend".
    scheduler->advance(700ms); // each countdown starts at the last move
    EXPECT_EQ(sent, (std::vector<std::string> { "change:1:autoplay", "transitionend:1:autoplay", "change:2:autoplay",
                        "endreached:2:autoplay" }));
    // Five more intervals pass and only the outstanding "transitionend" is added, which makes five
    // events in all.
    scheduler->advance(5000ms);
    EXPECT_EQ(sent.back(), "transitionend:2:autoplay") << "no further step at the last item without loop";
    EXPECT_EQ(sent.size(), 5u);
}

TEST_F(MediaSwiper, OnlyTheLatestMoveStartsTheVideo)
{
    auto swiper = make({ { "items", items(3, "video") }, { "animationDuration", 200 } });
    // Forgets the calls from building the swiper, so that only what the two moves cause is
    // counted.
    log->calls.clear();
    // The second move begins before the first has finished its 200 ms. Both changes are sent at
    // once, and no video starts while a move is still running.
    swiper->handle_command("next", std::nullopt);
    swiper->handle_command("next", std::nullopt);
    EXPECT_EQ(sent, (std::vector<std::string> { "change:1:api", "change:2:api" }));
    auto plays = [&] { return std::ranges::count_if(log->calls, [](auto const& c) { return c.starts_with("play"); }); };
    EXPECT_EQ(plays(), 0);
    // Both moves now finish and both are reported, but only page 2 may play. If the overtaken move
    // also started its video, page 1 would be playing out of sight.
    scheduler->advance(200ms);
    EXPECT_EQ(sent, (std::vector<std::string> { "change:1:api", "change:2:api", "transitionend:1:api", "transitionend:2:api" }));
    EXPECT_EQ(plays(), 1);
    EXPECT_NE(std::ranges::find(log->calls, "play 2"), log->calls.end());
    // Losing focus pauses the current page. Regaining it tells the page that it is visible and
    // doesn't call `play` directly.
    swiper->blur();
    EXPECT_EQ(log->calls.back(), "pause 2");
    swiper->focus();
    EXPECT_EQ(log->calls.back(), "visible 2");
    swiper->handle_command("pause", std::nullopt);
    EXPECT_EQ(log->calls.back(), "visible 2") << "the manager's play, pause and stop are not the swiper's";
}

TEST_F(MediaSwiper, NewItemsKeepTheCurrentOneAndAnIndexStaysInForce)
{
    auto swiper = make({ { "items", json::array({ { { "type", "image" }, { "src", "a" }, { "id", "a" } },
                                        { { "type", "image" }, { "src", "b" }, { "id", "b" } } }) },
        { "dots", true } });
    swiper->handle_command("next", std::nullopt);
    // The current item is found again by its id, so b moves from index 1 to 2. Had the swiper kept
    // the index instead, it would now show x.
    swiper->update({ { "items", json::array({ { { "type", "image" }, { "src", "c" }, { "id", "c" } },
                                    { { "type", "image" }, { "src", "x" }, { "id", "x" } }, { { "type", "image" }, { "src", "b" }, { "id", "b" } } }) } });
    EXPECT_EQ(swiper->current_index(), 2) << "b stays current at its new place";
    EXPECT_EQ(log->calls.back(), "dots 3@2");

    // An index given in the props is kept with the configuration and applied at each later update,
    // even one that only changes `loop`. The command to go to 1 therefore lasts only until the
    // next update.
    swiper->update({ { "index", 0 } });
    swiper->handle_command("goToIndex", json { { "index", 1 } });
    swiper->update({ { "loop", true } });
    EXPECT_EQ(swiper->current_index(), 0) << "the page's index comes back with any update";
    // Null removes the stored index, and from then on a position reached by command survives an
    // update.
    swiper->update({ { "index", nullptr } });
    swiper->handle_command("goToIndex", json { { "index", 1 } });
    swiper->update({ { "loop", false } });
    EXPECT_EQ(swiper->current_index(), 1);
}

TEST(MediaSwiperPage, RenderKeysAndReports)
{
    MediaSwiperItem item { "a", MediaSwiperItem::Kind::Image, "cat.png", std::nullopt, std::nullopt, std::nullopt };
    MediaSwiperConfig config;
    // The key begins with the page's index, so the same item at another place gets a different
    // key. After it come the id, the type and the source.
    EXPECT_EQ(swiper_render_key(0, item, config), "0|a|image|cat.png||false|true|cover|0");
    // A false set on the item has to be told apart from no setting at all, or the configuration's
    // true would override it.
    item.controls = false;
    config.controls = true;
    EXPECT_FALSE(swiper_effective_controls(item, config)) << "the item's own setting wins";

    struct Report {
        json report;
        std::optional<std::pair<std::string, json>> expect;
    };
    // Translates a player's report into the swiper's own event. "ended" becomes "videoended" with
    // an empty detail. Error codes are lowered, as DECODE to decode, and one that isn't known,
    // such as load_failed, becomes "unknown". A missing message or a missing detail gets the
    // default text, and a report like "playing" isn't passed on.
    for (auto const& c : std::vector<Report> {
             { { { "event", "ended" } }, std::pair { std::string("videoended"), json::object() } },
             { { { "event", "error" }, { "detail", { { "code", "DECODE" }, { "message", "bad" } } } },
                 std::pair { std::string("error"), json { { "code", "decode" }, { "message", "bad" } } } },
             { { { "event", "error" }, { "detail", { { "code", "load_failed" } } } },
                 std::pair { std::string("error"), json { { "code", "unknown" }, { "message", "video error" } } } },
             { { { "event", "error" } }, std::pair { std::string("error"), json { { "code", "unknown" }, { "message", "video error" } } } },
             { { { "event", "playing" } }, std::nullopt },
         })
        EXPECT_EQ(swiper_player_event(c.report), c.expect) << c.report.dump();
}

}
}
