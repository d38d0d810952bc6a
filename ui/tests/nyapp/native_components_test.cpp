// The native component manager and router without a display: mounting by type, frames that
// follow the page's scrolling, events held until the page is ready, playback events for the
// core, hidden pages paused and later stopped, and the core's commands found by component id.

#include "fake_views.h"

#include <velmora/ui/nyapp/components/native_components.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A component that writes down what it was asked and lets the test report its events.
struct Recorded {
    std::vector<std::string> calls;
    std::vector<ComponentRect> frames;
    ComponentEventSink sink;
};

// Arguments are written into the entries, so a test can compare both the order of calls and what
// each one carried, as in "update {}".
class RecordingComponent final : public NativeComponent {
public:
    explicit RecordingComponent(std::shared_ptr<Recorded> log)
        : m_log(std::move(log))
    {
    }
    void mount() override { m_log->calls.push_back("mount"); }
    void update(json const& props) override { m_log->calls.push_back("update " + props.dump()); }
    void set_frame(ComponentRect const& frame) override { m_log->frames.push_back(frame); }
    // The fraction is cut off, so 7.9 would be logged as "radius 7".
    void set_corner_radius(double radius) override { m_log->calls.push_back("radius " + std::to_string(int(radius))); }
    void set_visible(bool visible) override { m_log->calls.push_back(visible ? "show" : "hide"); }
    void focus() override { m_log->calls.push_back("focus"); }
    void blur() override { m_log->calls.push_back("blur"); }
    void handle_command(std::string const& name, std::optional<json> const& params) override
    {
        // Missing parameters leave the bare name, while an empty object adds "{}". That separates
        // a page command sent without parameters ("play") from the core's command ("play {}").
        m_log->calls.push_back(params ? std::string(name).append(" ").append(params->dump()) : name);
    }
    void unmount() override { m_log->calls.push_back("unmount"); }

private:
    std::shared_ptr<Recorded> m_log;
};

class RecordingFactory final : public NativeComponentFactory {
public:
    std::map<std::string, std::shared_ptr<Recorded>> made;
    std::unique_ptr<NativeComponent> make(std::string const& id, json const&, ComponentEventSink sink) override
    {
        auto log = std::make_shared<Recorded>();
        log->sink = std::move(sink);
        // A later mount of the same id replaces this entry even when another manager asked for it,
        // since the managers of a test share one factory.
        made[id] = log;
        return std::make_unique<RecordingComponent>(log);
    }
};

class NativeComponents : public ::testing::Test {
protected:
    // The page id is a parameter so that one test can run two managers for different pages side by
    // side.
    std::shared_ptr<NativeComponentManager> make_manager(std::string page = "app:pages/home")
    {
        // The core receives text, which is parsed here so that tests compare values rather than
        // key order or spacing. Text that is not JSON would throw.
        return NativeComponentManager::create({
            .default_page_id = std::move(page),
            .page_sink = [this](json const& payload) { page_events.push_back(payload); },
            .core_sink = [this](std::uint64_t id, std::string const& text) { core_events.emplace_back(id, json::parse(text)); },
            .scheduler = scheduler,
            .factories = { { "video.native", factory } },
        });
    }
    // The width is given as text on purpose of the frame test, which expects it to be read as the
    // number 320.
    static json mount(std::string const& id, json rect = { { "x", 10 }, { "y", 100 }, { "width", "320" }, { "height", 180 } })
    {
        return { { "action", "component.mount" }, { "id", id }, { "type", "video.native" }, { "rect", rect } };
    }
    // Throws for an id that was not made, where the map's brackets would add an empty pointer and
    // then follow it.
    std::vector<std::string>& calls(std::string const& id) { return factory->made.at(id)->calls; }

    // Delays pass only when a test advances this scheduler, so the minute-long waits below cost no
    // real time.
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<RecordingFactory> factory = std::make_shared<RecordingFactory>();
    std::vector<json> page_events;
    std::vector<std::pair<std::uint64_t, json>> core_events;
};

TEST_F(NativeComponents, AMountPlacesTheComponentAtItsScrolledRectangle)
{
    auto manager = make_manager();
    // Scrolling before the mount shows that the manager remembers the offset: the first frame is
    // already at 100 - 40 = 60.
    manager->update_scroll_offset(0, 40);
    manager->handle(mount("v1"));
    manager->handle(mount("v1", { { "x", 0 } })); // a second mount changes nothing
    manager->handle({ { "action", "component.mount" }, { "id", "x" }, { "type", "unknown.native" }, { "rect", json::object() } });
    EXPECT_EQ(factory->made.size(), 1u);
    // The first update holds only properties left over once the action, id, type and rectangle are
    // taken out, here none.
    EXPECT_EQ(calls("v1"), (std::vector<std::string> { "mount", "update {}" }));
    manager->update_scroll_offset(5, 60);
    // A new rectangle replaces the old one whole instead of merging with it. Only y is given, so
    // x, width and height become 0, and the offset of 5 and 60 then yields -5 and 10.
    manager->handle({ { "action", "component.update" }, { "id", "v1" }, { "cornerRadius", 0 }, { "rect", { { "y", 70 } } } });
    EXPECT_EQ(factory->made["v1"]->frames, (std::vector<ComponentRect> {
        { 10, 60, 320, 180 }, { 5, 40, 320, 180 }, { -5, 10, 0, 0 } }));
    EXPECT_EQ(calls("v1").back(), R"(update {"cornerRadius":0})");
}

TEST_F(NativeComponents, EventsWaitForReadyAndPlaybackEventsReachTheCore)
{
    auto manager = make_manager();
    manager->handle(mount("v1"));
    // The router is shared by the whole process and accepts a callback only for an id that is
    // mounted, hence the refusal for "nobody".
    EXPECT_TRUE(ComponentRouter::shared().set_callback("v1", 77));
    EXPECT_FALSE(ComponentRouter::shared().set_callback("nobody", 78));
    auto const& sink = factory->made["v1"]->sink;
    // Ten time updates and one "playing" make eleven events for a queue of eight. The oldest
    // three, numbered 0 to 2, are dropped, so the first one delivered is number 3 and "playing"
    // comes last.
    for (int i = 0; i < 10; ++i)
        sink({ { "event", "timeupdate" }, { "detail", { { "n", i } } } });
    sink({ { "event", "playing" }, { "detail", json::object() } });
    EXPECT_TRUE(page_events.empty()) << "held until the page is ready";
    manager->handle({ { "action", "component.ready" }, { "id", "v1" } });
    ASSERT_EQ(page_events.size(), 8u) << "the newest eight";
    EXPECT_EQ(page_events[0]["detail"]["n"], 3);
    EXPECT_EQ(page_events[7]["event"], "playing");
    EXPECT_EQ(page_events[7]["componentId"], "v1");
    EXPECT_EQ(page_events[7]["pageId"], "app:pages/home");
    ASSERT_EQ(core_events.size(), 1u) << "a time update is the page's alone";
    EXPECT_EQ(core_events[0].first, 77u);
    EXPECT_EQ(core_events[0].second["event"], "playing");

    manager->handle({ { "action", "component.unmount" }, { "id", "v1" } });
    // Repeating the unmount must be harmless: the component is already gone, and no second event
    // goes to the core.
    manager->handle({ { "action", "component.unmount" }, { "id", "v1" } });
    ASSERT_EQ(core_events.size(), 2u) << "the core hears of the unmount once";
    EXPECT_EQ(core_events[1].second, json::parse(R"({"action":"component.event","id":"v1","componentId":"v1","event":"unmount","detail":{}})"));
    EXPECT_FALSE(dispatch_video_command("v1", velmora::platform::VideoPlay {})) << "an unmounted id is refused";
}

TEST_F(NativeComponents, CoreCommandsFindTheLatestMount)
{
    auto first = make_manager("app:a");
    auto second = make_manager("app:b");
    first->handle(mount("shared"));
    // Copied before the second mount, which overwrites the factory's entry for "shared".
    auto const earlier = factory->made["shared"];
    second->handle(mount("shared"));
    // Both pages have the id mounted, and the command goes to the one mounted last. The whole 3
    // appears as 3.0 in the log because the time is passed on as a floating-point number.
    EXPECT_TRUE(dispatch_video_command("shared", velmora::platform::VideoSeek { 3 }));
    EXPECT_TRUE(dispatch_video_command("shared", velmora::platform::VideoSetDuration { 30.5 }));
    EXPECT_TRUE(dispatch_video_command("shared", velmora::platform::VideoPlay {}));
    EXPECT_EQ(calls("shared"),
        (std::vector<std::string> {
            "mount", "update {}", R"(seek {"time":3.0})", R"(setDuration {"duration":30.5})", "play {}" }));
    // Unmounting the earlier component must not take away the id that the later one now holds in
    // the router.
    first->handle({ { "action", "component.unmount" }, { "id", "shared" } });
    EXPECT_TRUE(dispatch_video_command("shared", velmora::platform::VideoPause {})) << "the later mount keeps the id";
    EXPECT_EQ(earlier->calls.back(), "unmount");
}

TEST_F(NativeComponents, AHiddenPageIsPausedThenStoppedAndResumesWhatPlayed)
{
    auto manager = make_manager();
    manager->handle(mount("v1"));
    // The manager takes note of this play command, and that is why the component is started again
    // when the page returns.
    manager->handle({ { "action", "component.command" }, { "id", "v1" }, { "name", "play" } });
    manager->handle({ { "action", "page.lifecycle" }, { "state", "inactive" } });
    // The repeated mark must not add a second blur, hide and pause.
    manager->handle({ { "action", "page.lifecycle" }, { "state", "inactive" } });
    scheduler->advance(59s);
    EXPECT_EQ(calls("v1"), (std::vector<std::string> { "mount", "update {}", "play", "blur", "hide", "pause" }));
    // After 59 seconds the component is only paused, and at 61 it has been stopped, so the delay
    // ends between the two.
    scheduler->advance(2s);
    EXPECT_EQ(calls("v1").back(), "stop");
    manager->handle({ { "action", "page.lifecycle" }, { "state", "active" } });
    // Even after the stop the component is shown first and then played, since it was playing when
    // the page was hidden.
    EXPECT_EQ(std::vector<std::string>(calls("v1").end() - 2, calls("v1").end()), (std::vector<std::string> { "show", "play" }));

    manager->handle({ { "action", "page.lifecycle" }, { "state", "inactive" } });
    manager->handle({ { "action", "page.lifecycle" }, { "state", "active" } });
    // Twice the time that led to a stop above passes, which proves that returning to the page
    // cancels the pending stop.
    scheduler->advance(120s);
    EXPECT_NE(calls("v1").back(), "stop") << "a page back within the delay is not stopped";
    manager->handle({ { "action", "page.lifecycle" }, { "state", "destroyed" } });
    EXPECT_EQ(calls("v1").back(), "unmount");
}

}
}
