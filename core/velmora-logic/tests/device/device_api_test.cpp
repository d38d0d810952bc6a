// The device members of `ny` over a recording user interface: the machine's facts, the screen,
// the system switches, the network description in its one shape, and the services a desktop
// does not have.

#include "fs_fixture.h"

#include "device/device_members.h"

#include <velmora/messaging/callback_registry.h>
#include <velmora/nyapp/app/lifecycle_events.h>
#include <velmora/platform/desktop_services.h>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;

class Device : public MiniAppFilesTest {
protected:
    // The desktop services are installed for the whole process, so a screen left here would be
    // seen by the next test, which may expect none.
    void TearDown() override
    {
        platform::install_desktop_services({});
        MiniAppFilesTest::TearDown();
    }
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
};

// Answers with whatever `screen` holds at the time of the call. While the optional is empty it
// reports no main screen.
class FixedScreen final : public platform::ScreenService {
public:
    std::optional<platform::ScreenInfo> screen;
    std::optional<platform::ScreenInfo> main_screen() override { return screen; }
};

// The type is trimmed and lowercased, and an unlisted one such as "cellular" becomes "unknown". An
// explicit `isConnected: false` clears the addresses and forces "none", whereas the type "none" on
// its own changes nothing else. A non-boolean `isConnected` counts as absent, which means
// connected, and an answer that isn't an object gives the plain defaults.
TEST(NetworkDescription, TheLooseAnswerTakesItsOneShape)
{
    struct Case {
        char const* answer;
        char const* expected;
    };
    Case const cases[] = {
        { R"({"networkType":"  WiFi "})", R"({"isConnected":true,"networkType":"wifi","ipv4":[],"ipv6":[]})" },
        { R"({"networkType":"cellular"})", R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":[]})" },
        { R"({"networkType":"wifi","isConnected":false,"ipv4":["10.0.0.2"]})",
            R"({"isConnected":false,"networkType":"none","ipv4":[],"ipv6":[]})" },
        { R"({"networkType":"none","isConnected":true,"ipv4":["10.0.0.2"]})",
            R"({"isConnected":true,"networkType":"none","ipv4":["10.0.0.2"],"ipv6":[]})" },
        { R"({})", R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":[]})" },
        { R"(5)", R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":[]})" },
        { R"({"networkType":"ethernet","isConnected":"yes"})", R"({"isConnected":true,"networkType":"ethernet","ipv4":[],"ipv6":[]})" },
        { R"({"ipv4":["192.168.1.5","10.0.0.2","127.0.0.1","0.0.0.0","10.0.0.2"," ",7,"abc","9.9.9.9","169.254.10.1"]})",
            R"({"isConnected":true,"networkType":"unknown","ipv4":["10.0.0.2","169.254.10.1","192.168.1.5","9.9.9.9"],"ipv6":[]})" },
        { R"({"ipv6":["fe80::1","::1","ff02::1","2001:DB8::0:1","fd00::5","2001:db8:0::1","::","::ffff:10.0.0.1"]})",
            R"({"isConnected":true,"networkType":"unknown","ipv4":[],"ipv6":["2001:db8::1","::ffff:10.0.0.1","fd00::5"]})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(device::normalize_network_info(json::Value::parse(c.answer)), json::Value::parse(c.expected)) << c.answer;
}

TEST_F(Device, FactsComeFromThePlatformOnEveryCall)
{
    auto const info = run("return ny.getDeviceInfo();");
    auto const own = m_platform->device_info();
    EXPECT_EQ(info, (json::Value { { "brand", own.brand }, { "model", own.model }, { "marketName", "test" },
                        { "osName", own.os_name }, { "osVersion", own.os_version } }));

    EXPECT_EQ(run("return ny.getScreenInfo();"), json::Value::parse(R"({"width":0,"height":0,"scale":1})"))
        << "without a screen service the desktop has no screen";
    auto screens = std::make_shared<FixedScreen>();
    screens->screen = platform::ScreenInfo { 1280, 800, 2 };
    // The same script gives another answer once the service is installed, so the screen is looked
    // up at each call and not kept from the first.
    platform::install_desktop_services({ .screens = screens });
    EXPECT_EQ(run("return ny.getScreenInfo();"), json::Value::parse(R"({"width":1280,"height":800,"scale":2})"));

    ui().flags["is_wifi_enabled"] = false;
    auto settings = run("return ny.getSystemSetting();");
    EXPECT_EQ(settings["bluetoothEnabled"], false);
    EXPECT_EQ(settings["wifiEnabled"], false);
    // Just the type is checked: the test sets no flag for the location switch, so its value is not
    // fixed here.
    EXPECT_TRUE(settings["locationEnabled"].is_boolean());
    ui().flags["is_wifi_enabled"] = true;
    EXPECT_EQ(run("return ny.getSystemSetting().wifiEnabled;"), json::Value(true));
}

// A numeric phone number passes the options check and gets as far as the "not supported" error. A
// missing field or a non-object argument fails earlier, with the error of that check. The plain
// `try` without `await` catches both, so they are thrown by the call itself. The missing field is
// named in its native spelling, `phone_number`.
TEST_F(Device, VibrationAndPhoneCallsAreNotSupportedAndCheckTheirOptionsFirst)
{
    EXPECT_EQ(run("ny.vibrateShort();"), failure("E_NOT_SUPPORTED", 6000, "Vibration not available on Linux"));
    EXPECT_EQ(run("ny.vibrateLong();"), failure("E_NOT_SUPPORTED", 6000, "Vibration not available on Linux"));
    EXPECT_EQ(run("ny.makePhoneCall({ phoneNumber: 5551234 });"),
        failure("E_NOT_SUPPORTED", 6000, "makePhoneCall is not supported on Linux"));
    EXPECT_EQ(run("try { ny.makePhoneCall({}); } catch (e) { return [e.name, e.code, e.message]; }"),
        json::Value::parse(R"(["TypeError","E_MISSING_PROPERTY","Required field 'phone_number' is missing"])"));
    EXPECT_EQ(run("try { ny.makePhoneCall('5551234'); } catch (e) { return [e.code, e.message]; }"),
        json::Value::parse(R"(["E_TYPE","Not JS Object"])"));
}

TEST_F(Device, NetworkInformationIsTheUserInterfacesAnswerNormalised)
{
    std::string answer = R"({"networkType":"Ethernet","ipv4":["10.1.2.3","127.0.0.1"],"extra":1})";
    // The hook reads `answer` by reference, so assigning to it between runs chooses the next
    // outcome: "drop" removes the callback without calling it, "code" fails it with 6000, and
    // other text is delivered as the payload.
    ui().on_callback_id = [&answer](std::string const& name, std::uint64_t id) {
        if (name != "get_network_info")
            return;
        if (answer == "drop")
            messaging::remove_callback(id);
        else if (answer == "code")
            messaging::invoke_callback(id, messaging::CallbackResult::failure(6000));
        else
            messaging::invoke_callback(id, messaging::CallbackResult::success(answer));
    };
    EXPECT_EQ(run("return await ny.getNetworkInfo();"),
        json::Value::parse(R"({"isConnected":true,"networkType":"ethernet","ipv4":["10.1.2.3"],"ipv6":[]})"));
    answer = "{broken";
    auto const broken = run("return await ny.getNetworkInfo();");
    ASSERT_TRUE(broken.contains("error")) << broken.dump();
    EXPECT_EQ(broken["error"][1], 1005);
    // The prefix alone is compared, since what follows is the JSON parser's own wording.
    EXPECT_TRUE(broken["error"][2].get<std::string>().starts_with("Failed to parse network info: ")) << broken.dump();
    answer = "code";
    EXPECT_EQ(run("return await ny.getNetworkInfo();"), failure("E_NOT_SUPPORTED", 6000, "business error"));
    // A callback that is removed unanswered must still settle the promise; here it rejects with
    // 1006 instead of leaving the script waiting.
    answer = "drop";
    EXPECT_EQ(run("return await ny.getNetworkInfo();"), failure("E_INTERNAL", 1006, "callback dropped"));
}

TEST_F(Device, OneUserInterfaceListenerServesEveryNetworkHandlerOfAContext)
{
    // Matching on the ending collects both the add and the remove calls in the order they were
    // made.
    auto listeners = [this] {
        std::vector<std::string> out;
        for (auto const& call : ui().calls())
            if (call.name.ends_with("network_change_listener"))
                out.push_back(call.name);
        return out;
    };
    EXPECT_EQ(run(R"(
        globalThis.first = ny.onNetworkChange(() => {});
        globalThis.second = ny.onNetworkChange(() => {});
        return [typeof first, first.length];
    )"), json::Value::parse(R"(["function",0])"));
    EXPECT_EQ(listeners(), (std::vector<std::string> { "add_network_change_listener" }));
    // Calling the same remover twice must count once. If the second call counted too, the two
    // handlers would seem to be gone and the shared listener would be removed while `second` still
    // needs it.
    run("first(); first();");
    EXPECT_EQ(listeners(), (std::vector<std::string> { "add_network_change_listener" })) << "one handler is left";
    run("second();");
    EXPECT_EQ(listeners(), (std::vector<std::string> { "add_network_change_listener", "remove_network_change_listener" }));
    EXPECT_EQ(run("try { ny.onNetworkChange(5); } catch (e) { return [e.code, e.message]; }"),
        json::Value::parse(R"(["E_NOT_FUNCTION","Not JS Function"])"));
}

TEST_F(Device, AContextThatEndsWithNetworkHandlersTakesItsListenerAlong)
{
    // A second script context bound to the same app, so that one can end while the fixture's own
    // context goes on.
    auto other = new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(bind(*other, m_app));
    run_in(*other, "globalThis.off = ny.onNetworkChange(() => {}); ny.onNetworkChange(() => {});");
    std::optional<std::uint64_t> id;
    // The id of the registered callback is the first argument of the add call. The loop keeps the
    // last match, so it has to run before `mine` is registered below, or it would pick up the
    // other context's id.
    for (auto const& call : ui().calls())
        if (call.name == "add_network_change_listener")
            id = std::stoull(call.args.at(0));
    ASSERT_TRUE(id);
    run("globalThis.mine = ny.onNetworkChange(() => {});");

    other->shutdown();
    std::vector<std::string> removed;
    for (auto const& call : ui().calls())
        if (call.name == "remove_network_change_listener")
            removed.push_back(call.args.at(0));
    // Two handlers were registered in the ended context, but they shared one listener, so one
    // removal is expected, with that listener's id.
    EXPECT_EQ(removed, (std::vector<std::string> { std::to_string(*id) }));
    EXPECT_FALSE(messaging::invoke_callback(*id, messaging::CallbackResult::success("{}")))
        << "the ended context's listener is gone from the registry";

    auto const before = ui().calls().size();
    run("mine();");
    // Comparing the total shows that `mine()` caused one call and nothing beyond it.
    EXPECT_EQ(ui().calls().size(), before + 1) << "the living context still removes its own listener";
    EXPECT_EQ(ui().calls().back().name, "remove_network_change_listener");
}

TEST_F(Device, OrientationIsKeptToldAndCheckedAndKeyHandlersAreCounted)
{
    // A new handler is told the current value during its registration, which is why `seen` can be
    // read right after the returned remover has been called.
    EXPECT_EQ(run("return ny.onDeviceOrientationChange((o) => { globalThis.seen = o.value; })(), seen;"), json::Value("portrait"))
        << "an app that never set one is portrait";
    EXPECT_EQ(run("ny.setDeviceOrientation('landscape'); const off = ny.onDeviceOrientationChange((o) => { globalThis.now = o.value; }); off(); return now;"),
        json::Value("landscape"));
    // The word has to match exactly: neither case nor surrounding space is forgiven, and the
    // message repeats it as given.
    for (auto const* word : { "auto", "Portrait", " landscape", "reverse-portrait" })
        EXPECT_EQ(run(fmt::format("ny.setDeviceOrientation('{}');", word)),
            failure("E_INVALID_ARG", 1002, fmt::format("Invalid orientation value: {} (expected portrait or landscape)", word)));

    auto const session = m_app->session().id();
    run("globalThis.downA = ny.onKeyDown(() => {}); globalThis.downB = ny.onKeyDown(() => {});");
    // The first count is for key-down handlers; the second stays 0 because the script registers no
    // other kind.
    EXPECT_EQ(nyapp::key_events::get(m_app->appid(), session), (nyapp::key_events::ListenerCounts { 2, 0 }));
    // Calling one remover twice lowers the count once, from 2 to 1, so `downB` is still counted.
    run("downA(); downA();");
    EXPECT_EQ(nyapp::key_events::get(m_app->appid(), session), (nyapp::key_events::ListenerCounts { 1, 0 }));
    run("downB();");
    // When the last handler goes the entry disappears altogether, so the lookup gives nullopt and
    // not a pair of zeros.
    EXPECT_EQ(nyapp::key_events::get(m_app->appid(), session), std::nullopt);
}

}
}
