// ny.createVideoContext over a recording user interface: one shared state per component, the
// player handler registered once and sent once, commands with their wire form, the player's
// reports, and the stream source that no provider on this desktop can serve.

#include "fs_fixture.h"

#include <velmora/media/playback.h>
#include <velmora/messaging/callback_registry.h>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;

// Scripts run through the mini app fixture, and the tests then read back the calls that the
// recording interface kept. A test also plays the part of the video player: it takes the handler's
// id from a recorded registration and invokes that callback with a report of its own.
class VideoContext : public MiniAppFilesTest {
protected:
    // The cast to a reference throws if the fixture's interface is of another type, so a wrong
    // setup ends the test here.
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // Copies the matching calls in the order they were made, so comparing the result with a list
    // checks order and count together. Calls made later don't change a list already taken.
    std::vector<RecordingUi::Call> calls_of(std::string const& name)
    {
        std::vector<RecordingUi::Call> out;
        for (auto const& call : ui().calls())
            if (call.name == name)
                out.push_back(call);
        return out;
    }
    // A registration carries the component id first and the handler's id second, as decimal text.
    // An index without a registration throws; index 1 is the second registration.
    std::uint64_t handler_id(std::size_t index = 0) { return std::stoull(calls_of("set_video_player_callback").at(index).args[1]); }
};

TEST_F(VideoContext, CommandsReachTheComponentInOrder)
{
    EXPECT_EQ(run(R"(const v = ny.createVideoContext(" clip-1 ");
        v.play(); v.pause(); v.stop(); v.seek(12.5); v.requestFullScreen(); v.exitFullScreen();
        return v instanceof JSVideoContext;)"), true);
    // The third argument is the command's value: only seek has one, sent as the text "12.5". The
    // two fullscreen methods go out under other names than the script uses.
    std::vector<RecordingUi::Call> const expected {
        { "dispatch_video_command", { "clip-1", "play", "" } },
        { "dispatch_video_command", { "clip-1", "pause", "" } },
        { "dispatch_video_command", { "clip-1", "stop", "" } },
        { "dispatch_video_command", { "clip-1", "seek", "12.5" } },
        { "dispatch_video_command", { "clip-1", "enterFullscreen", "" } },
        { "dispatch_video_command", { "clip-1", "exitFullscreen", "" } },
    };
    EXPECT_EQ(calls_of("dispatch_video_command"), expected);
    ASSERT_EQ(calls_of("set_video_player_callback").size(), 1u);
    EXPECT_EQ(calls_of("set_video_player_callback")[0].args[0], "clip-1") << "the trimmed id";
    EXPECT_TRUE(media::playback::stream_seek_callback("clip-1")) << "a seek callback waits for a stream";
}

TEST_F(VideoContext, ContextsOfOneComponentShareOneHandlerUntilItUnmounts)
{
    run(R"(globalThis.a = ny.createVideoContext("shared"); globalThis.b = ny.createVideoContext("shared");)");
    ASSERT_EQ(calls_of("set_video_player_callback").size(), 1u) << "the second context reuses the handler";
    auto const first = handler_id();
    // True tells only that the handler is still registered: even the report below that is not JSON
    // returns true and leaves it in place.
    EXPECT_TRUE(messaging::invoke_callback(first, messaging::CallbackResult::success(R"({"event":"playrequest"})")));
    EXPECT_TRUE(messaging::invoke_callback(first, messaging::CallbackResult::success("not json")));
    // The unmount report is itself still accepted. It removes the handler as it runs, so the next
    // call with the same id returns false.
    EXPECT_TRUE(messaging::invoke_callback(first, messaging::CallbackResult::success(R"({"event":"unmount","detail":{}})")));
    EXPECT_FALSE(messaging::invoke_callback(first, messaging::CallbackResult::success(R"({"event":"pause"})")))
        << "after unmount the handler is gone";
    EXPECT_FALSE(media::playback::stream_seek_callback("shared"));

    run(R"(globalThis.c = ny.createVideoContext("shared");)");
    ASSERT_EQ(calls_of("set_video_player_callback").size(), 2u) << "a new handler is registered and sent";
    // Because the id differs, a late report sent to the old handler can't reach the new one.
    EXPECT_NE(handler_id(1), first);
    EXPECT_EQ(run("a.play(); return 'sent';"), "sent") << "older contexts still send commands";
}

TEST_F(VideoContext, RefusalsAreScriptErrors)
{
    // An error reaches the test as an array of name, code and detail.
    struct Case {
        std::string call;
        json::Value error;
    };
    for (auto const& c : {
             Case { R"(ny.createVideoContext("   "))", json::Value::array({ "E_INVALID_ARG", 1002, "componentId required" }) },
             Case { R"(new JSVideoContext())", json::Value::array({ "E_INVALID_ARG", 1002, "Use ny.createVideoContext()" }) },
             Case { R"(ny.createVideoContext("s").setStreamSource({ provider: "  ", isLive: false }))",
                 json::Value::array({ "E_INVALID_ARG", 1002, "provider is required" }) },
             // Looked up with its blanks; the error model trims the detail's end.
             Case { R"(ny.createVideoContext("s").setStreamSource({ provider: " camera ", isLive: true }))",
                 json::Value::array({ "E_NOT_FOUND", 1003, "Stream provider not found:  camera" }) },
         }) {
        SCOPED_TRACE(c.call);
        EXPECT_EQ(run("return " + c.call + ";")["error"], c.error);
    }
    EXPECT_TRUE(calls_of("dispatch_video_command").empty()) << "nothing reaches the player";

    // With this flag off the interface refuses commands only, so creating the context for "s"
    // still succeeds and play is what fails.
    ui().flags["dispatch_video_command"] = false;
    EXPECT_EQ(run(R"(return ny.createVideoContext("s").play();)"), failure("E_INTERNAL", 1005, "Failed to dispatch play"));
    // Commands are still refused here, yet the error is a TypeError: the argument's type is
    // checked before anything is dispatched.
    EXPECT_EQ(run(R"(return ny.createVideoContext("s").seek("1");)")["error"][0], "TypeError");

    // This needs an id not used before, since a component that has its handler would not register
    // again and the refusal would not show.
    ui().flags["set_video_player_callback"] = false;
    EXPECT_EQ(run(R"(return ny.createVideoContext("fresh");)"), failure("E_INTERNAL", 1005, "Failed to set video player callback for fresh"));
    ui().flags["set_video_player_callback"] = true;
    EXPECT_EQ(run(R"(return typeof ny.createVideoContext("fresh");)"), "object");
    auto const sent = calls_of("set_video_player_callback");
    // The refused attempt was recorded too, so the last two calls are the refusal and the retry.
    // The check keeps the unsigned index size() - 2 from wrapping around.
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 1].args, sent[sent.size() - 2].args) << "a later call tries again with the same id";
}

}
}
