// The page end of the native components without a display: a bridge admits messages and
// delivers events only while the web view still shows the page it was made for, reads bodies
// given as objects or JSON text, stamps its own page id, follows the page's scrolling, carries
// the page's lifecycle to the manager and loses its components with the content process.

#include "fake_views.h"

#include <velmora/ui/nyapp/components/native_bridge.h>

#include <gtest/gtest.h>

namespace velmora::ui::nyapp::testing {
namespace {

using nlohmann::json;

// The log a component shares with its test. It is held through a shared pointer on both sides, so
// the test can still read "unmount" after the component itself is gone. Calls and frames sit in
// separate lists, so their order relative to each other is not kept.
struct Made {
    std::vector<std::string> calls;
    std::vector<ComponentRect> frames;
    // Calling this lets the test report an event as if the component had raised it.
    ComponentEventSink sink;
};

// Updates, corner radius and focus are dropped here, so the expected call lists in these tests
// hold only mounting, visibility, blur, commands and unmounting.
class LoggingComponent final : public NativeComponent {
public:
    explicit LoggingComponent(std::shared_ptr<Made> made)
        : m_made(std::move(made))
    {
    }
    void mount() override { m_made->calls.push_back("mount"); }
    void update(json const&) override { }
    void set_frame(ComponentRect const& frame) override { m_made->frames.push_back(frame); }
    void set_corner_radius(double) override { }
    void set_visible(bool visible) override { m_made->calls.push_back(visible ? "show" : "hide"); }
    void focus() override { }
    void blur() override { m_made->calls.push_back("blur"); }
    // Keeps the name and drops the parameters. The "pause" that the lifecycle test expects arrives
    // this way, as a command rather than as a method of its own.
    void handle_command(std::string const& name, std::optional<json> const&) override { m_made->calls.push_back(name); }
    void unmount() override { m_made->calls.push_back("unmount"); }

private:
    std::shared_ptr<Made> m_made;
};

class LoggingFactory final : public NativeComponentFactory {
public:
    // Keyed by component id. Making the same id again replaces the entry, so a test that needs the
    // earlier log must copy its pointer first.
    std::map<std::string, std::shared_ptr<Made>> made;
    std::unique_ptr<NativeComponent> make(std::string const& id, json const&, ComponentEventSink sink) override
    {
        auto log = std::make_shared<Made>();
        log->sink = std::move(sink);
        made[id] = log;
        return std::make_unique<LoggingComponent>(log);
    }
};

// A web view showing page-1 of app.one, which the core holds in that very web view.
struct World {
    // Sets up the state in which a bridge admits messages: the labels name page-1, and the core
    // maps page-1 to 42, the same identity the fake view is built with. Tests break one of these
    // agreements at a time.
    World()
    {
        view->labels.app_id = "app.one";
        view->labels.current_path = "pages/home";
        view->labels.native_component_page_instance = "page-1";
        view->labels.attachment_generation = 1;
        core["page-1"] = 42;
    }

    // The binding is taken from the view's labels at this moment, so labels changed afterwards
    // make the bridge stale rather than rebinding it. Both callbacks hold a plain pointer to this
    // World, which therefore has to outlive any call the bridge makes to them.
    std::shared_ptr<NativeComponentBridge> make_bridge()
    {
        auto bridge = NativeComponentBridge::create({
            .view = view,
            .binding = native_component_surface_binding(*view),
            .core_web_view = [this](std::string_view id) {
                auto it = core.find(std::string(id));
                // Zero stands for a page the core does not know. It cannot match a bound page,
                // since a binding with identity zero is refused.
                return it == core.end() ? std::uintptr_t(0) : it->second;
            },
            .at_top = [this](PageWebView&, bool at_top) { tops.push_back(at_top); },
        });
        bridge->install({ .scheduler = scheduler, .factories = { { "video.native", factory } } });
        return bridge;
    }

    // The top edge at 100 gives the scroll test its numbers: a page scrolled by 30 puts the
    // component at 70.
    static json mount(std::string const& id)
    {
        return { { "action", "component.mount" }, { "id", id }, { "type", "video.native" },
            { "rect", { { "x", 0 }, { "y", 100 }, { "width", 50 }, { "height", 50 } } } };
    }
    // Picks the scripts out of the view's action log, in the order they were run, and cuts off the
    // seven characters of "script " so that only the source text is left.
    std::vector<std::string> delivered() const
    {
        std::vector<std::string> out;
        for (auto const& action : view->actions)
            if (action.starts_with("script "))
                out.push_back(action.substr(7));
        return out;
    }

    std::shared_ptr<FakeWebView> view = std::make_shared<FakeWebView>(42);
    std::map<std::string, std::uintptr_t> core;
    std::shared_ptr<ManualScheduler> scheduler = std::make_shared<ManualScheduler>();
    std::shared_ptr<LoggingFactory> factory = std::make_shared<LoggingFactory>();
    // One entry for each at-top report that got through, which lets a test see that a malformed
    // report added none.
    std::vector<bool> tops;
};

// World is a base of its own so that a table of cases can also build a fresh one for each row,
// outside the fixture.
class NativeBridge : public ::testing::Test, public World { };

TEST(NativeComponentBinding, OnlyAFullRecordIsAPageBinding)
{
    struct Case {
        char const* id;
        std::uintptr_t identity;
        std::uint64_t generation;
        bool proven;
    };
    // A binding needs an id that is not blank, a nonzero identity and a nonzero generation. The
    // first row also shows trimming: " page-1 \n" is kept as "page-1", while two spaces trim to
    // nothing and are refused.
    for (auto const& c : std::vector<Case> { { " page-1 \n", 7, 1, true }, { "  ", 7, 1, false }, { "p", 0, 1, false }, { "p", 7, 0, false } }) {
        auto binding = NativeComponentPageBinding::make(c.id, c.identity, c.generation);
        EXPECT_EQ(binding.has_value(), c.proven) << c.id;
        if (binding) {
            EXPECT_EQ(binding->page_instance_id, "page-1");
        }
    }
    // With no labels set, the key falls back to "app" and "page" around the colon.
    EXPECT_EQ(native_component_page_key({}), "app:page");
    WebViewLabels labels;
    labels.app_id = "a";
    labels.current_path = "pages/x";
    EXPECT_EQ(native_component_page_key(labels), "a:pages/x");
}

TEST_F(NativeBridge, AdmitsOnlyWhileTheWebViewShowsItsPage)
{
    struct Case {
        char const* what;
        std::function<void(World&)> change;
        bool main_frame;
        bool admitted;
    };
    std::vector<Case> const cases {
        { "the bound page in the main frame", [](World&) { }, true, true },
        { "a message of another frame", [](World&) { }, false, false },
        { "the web view bound to another page", [](World& t) { t.view->labels.native_component_page_instance = "page-2"; }, true, false },
        { "the web view attached again", [](World& t) { t.view->labels.attachment_generation = 2; }, true, false },
        { "the core holds the page in another web view", [](World& t) { t.core["page-1"] = 43; }, true, false },
        { "the core no longer knows the page", [](World& t) { t.core.clear(); }, true, false },
        { "the web view lost its page", [](World& t) { t.view->labels.native_component_page_instance.reset(); }, true, false },
    };
    for (auto const& c : cases) {
        // A new World for each row keeps one change from leaking into the next. The bridge is made
        // before the change is applied, so its binding still describes page-1 at generation 1.
        World fresh;
        auto bridge = fresh.make_bridge();
        c.change(fresh);
        EXPECT_EQ(bridge->binding_is_current(c.main_frame), c.admitted) << c.what;
        // Checks the effect as well as the answer: a refused mount must not reach the factory.
        bridge->receive(mount("v"), c.main_frame);
        EXPECT_EQ(fresh.factory->made.contains("v"), c.admitted) << c.what;
    }

    auto bridge = make_bridge();
    // The labels and the core still agree here, so the refusal can only come from the
    // invalidation.
    bridge->invalidate();
    EXPECT_FALSE(bridge->binding_is_current(true)) << "an invalidated bridge admits nothing";
    // The core lookup answers 42 for whatever id it is given, yet without a binding nothing is
    // admitted.
    auto unproven = NativeComponentBridge::create({ .view = view, .binding = std::nullopt, .core_web_view = [](std::string_view) {
        return std::uintptr_t(42);
    } });
    EXPECT_FALSE(unproven->binding_is_current(true));
}

TEST_F(NativeBridge, ReadsBodiesAndStampsItsOwnPageId)
{
    auto bridge = make_bridge();
    // Wrapping the dumped text gives a JSON string value that contains an object, which the bridge
    // has to parse a second time. The three bodies after it (text of an array, broken text and a
    // bare number) are ignored without an exception.
    bridge->receive(json(mount("text").dump()), true); // JSON text of an object
    bridge->receive(json("[1,2]"), true);
    bridge->receive(json("{not json"), true);
    bridge->receive(json(42), true);
    EXPECT_EQ(factory->made.size(), 1u);
    ASSERT_TRUE(factory->made.contains("text"));

    auto message = mount("v");
    // The page claims another page's id. The envelope checked below must carry the key built from
    // the view's labels instead.
    message["pageId"] = "someone:else";
    bridge->receive(message, true);
    // Events are held until the page reports the component ready, so without this message the
    // script list would stay empty.
    bridge->receive({ { "action", "component.ready" }, { "id", "v" } }, true);
    factory->made["v"]->sink({ { "event", "playing" }, { "detail", json::object() } });
    scheduler->advance(NativeComponentBridge::EVENT_FRAME);
    auto scripts = delivered();
    ASSERT_EQ(scripts.size(), 1u);
    // The page function gets one string: the envelope's JSON text.
    std::string const head = "__VelmoraRecvMessage(";
    std::string const tail = ")";
    // This must hold before the cut below, because the length there is an unsigned subtraction
    // that would wrap on a shorter script.
    ASSERT_TRUE(scripts[0].starts_with(head) && scripts[0].ends_with(tail)) << scripts[0];
    // Two parses are needed: the first turns the quoted argument into plain text, the second turns
    // that text into the envelope.
    auto const literal = json::parse(scripts[0].substr(head.size(), scripts[0].size() - head.size() - tail.size()));
    ASSERT_TRUE(literal.is_string());
    auto const envelope = json::parse(literal.get<std::string>());
    EXPECT_EQ(envelope["type"], "event");
    EXPECT_EQ(envelope["name"], "nativecomponent");
    EXPECT_EQ(envelope["payload"]["event"], "playing");
    EXPECT_EQ(envelope["payload"]["pageId"], "app.one:pages/home");

    // Once the web view shows another page, the old bridge's events go nowhere.
    view->labels.attachment_generation = 2;
    factory->made["v"]->sink({ { "event", "pause" }, { "detail", json::object() } });
    scheduler->advance(NativeComponentBridge::EVENT_FRAME);
    EXPECT_EQ(delivered().size(), 1u);
}

// Forty players that tick and loop cost the page one script a frame, in which each player's
// latest position stands once and every other event stands in the order it came.
TEST_F(NativeBridge, PlayerEventsReachThePageOnceAFrame)
{
    auto bridge = make_bridge();
    constexpr int PLAYERS = 40;
    for (int i = 0; i < PLAYERS; ++i) {
        auto const id = "v" + std::to_string(i);
        bridge->receive(mount(id), true);
        bridge->receive({ { "action", "component.ready" }, { "id", id } }, true);
    }
    // Four rounds over forty players raise 160 time updates, of which the page should receive
    // forty, each with currentTime 3.
    for (int tick = 0; tick < 4; ++tick)
        for (int i = 0; i < PLAYERS; ++i)
            factory->made["v" + std::to_string(i)]->sink(
                { { "event", "timeupdate" }, { "detail", { { "currentTime", tick } } } });
    factory->made["v3"]->sink({ { "event", "ended" }, { "detail", json::object() } });
    factory->made["v3"]->sink({ { "event", "playing" }, { "detail", json::object() } });
    EXPECT_TRUE(delivered().empty()) << "nothing runs in the page before the frame ends";
    scheduler->advance(NativeComponentBridge::EVENT_FRAME);
    auto scripts = delivered();
    ASSERT_EQ(scripts.size(), 1u);
    std::vector<json> payloads;
    std::string_view rest = scripts[0];
    std::string const head = "__VelmoraRecvMessage(";
    while (!rest.empty()) {
        ASSERT_TRUE(rest.starts_with(head)) << rest.substr(0, 80);
        rest.remove_prefix(head.size());
        auto const end = rest.find(")");
        // The literal is a JSON string: its text holds no bare parenthesis closing it early.
        auto literal = json::parse(rest.substr(0, end));
        payloads.push_back(json::parse(literal.get<std::string>())["payload"]);
        rest.remove_prefix(end + 1);
        if (rest.starts_with(";"))
            rest.remove_prefix(1);
    }
    // Forty positions plus "ended" and "playing" make 42 payloads.
    ASSERT_EQ(payloads.size(), std::size_t(PLAYERS + 2));
    // The positions come in the order v0 to v39, ahead of the two events raised after them.
    for (int i = 0; i < PLAYERS; ++i) {
        EXPECT_EQ(payloads[i]["id"], "v" + std::to_string(i));
        EXPECT_EQ(payloads[i]["detail"]["currentTime"], 3) << "the latest position";
    }
    EXPECT_EQ(payloads[PLAYERS]["event"], "ended");
    EXPECT_EQ(payloads[PLAYERS + 1]["event"], "playing");
    scheduler->advance(NativeComponentBridge::EVENT_FRAME * 4);
    EXPECT_EQ(delivered().size(), 1u) << "a frame without events runs nothing";
}

TEST_F(NativeBridge, ScrollReportsMoveComponentsAndTellWhetherThePageIsAtItsTop)
{
    auto bridge = make_bridge();
    bridge->receive(mount("v"), true);
    bridge->receive({ { "action", "scroll.update" }, { "scrollY", 30 }, { "atTop", false } }, true);
    // Values of the wrong kind are passed over: the text "12" leaves the horizontal offset at 0,
    // as x would otherwise be -12, and "yes" is not taken as a boolean, so no second at-top report
    // follows.
    bridge->receive({ { "action", "scroll.update" }, { "scrollX", "12" }, { "scrollY", 0 }, { "atTop", "yes" } }, true);
    // One frame for the mount and one for each scroll report: 100 - 0, 100 - 30, then 100 - 0
    // again.
    EXPECT_EQ(factory->made["v"]->frames, (std::vector<ComponentRect> { { 0, 100, 50, 50 }, { 0, 70, 50, 50 }, { 0, 100, 50, 50 } }));
    EXPECT_EQ(tops, (std::vector<bool> { false }));

    // The script is only searched for its install flag and its action name; it is not run here.
    std::string const tracker = native_component_scroll_tracker_script();
    EXPECT_NE(tracker.find("__nyScrollTrackerInstalled"), std::string::npos);
    EXPECT_NE(tracker.find("scroll.update"), std::string::npos);
}

TEST_F(NativeBridge, LifecycleMarksReachTheManagerAndTheContentProcessTakesTheComponents)
{
    auto bridge = make_bridge();
    bridge->receive(mount("v"), true);
    // The reference stays valid through the unmount below because the factory's map still holds
    // the log.
    auto& calls = factory->made["v"]->calls;
    bridge->mark_page_inactive();
    EXPECT_EQ(calls, (std::vector<std::string> { "mount", "blur", "hide", "pause" }));
    bridge->mark_page_active();
    // Nothing told this component to play before the page went inactive, so showing it is the last
    // step and no "play" follows.
    EXPECT_EQ(calls.back(), "show");

    bridge->renderer_terminated();
    EXPECT_EQ(calls.back(), "unmount");
    EXPECT_TRUE(bridge->active()) << "the bridge stays and admits the next document's messages";
    // A new id shows that the same bridge, without being installed again, mounts components after
    // the content process ended.
    bridge->receive(mount("w"), true);
    ASSERT_TRUE(factory->made.contains("w"));

    view->labels.current_path = "pages/other";
    bridge->mark_page_destroyed();
    EXPECT_EQ(factory->made["w"]->calls.back(), "unmount");
    // The key follows the view's path as it stands now, not the path the bridge was created under.
    EXPECT_EQ(bridge->page_key(), "app.one:pages/other");
}

}
}
