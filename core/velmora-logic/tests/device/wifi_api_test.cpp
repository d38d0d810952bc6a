// The Wi-Fi members of `ny` over a recording user interface: the loose network descriptions in
// the script's shape, the answers and failures of each request, the connection event payloads,
// and the one listener a context shares.

#include "fs_fixture.h"

#include "device/device_members.h"

#include <velmora/messaging/callback_registry.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

namespace velmora::logic::testing {
namespace {

using platform::testing::RecordingUi;

// The two arguments beside the answer are defaults, used for strength and security when the answer
// has no usable value of its own.
TEST(WifiDescription, LooseNetworkDescriptionsTakeTheScriptsShape)
{
    struct Case {
        char const* answer;
        std::uint8_t strength;
        bool secure;
        char const* expected;
    };
    // Too large and unusable strengths differ: 250 is cut to 100 even when the default is 0, while
    // -40 and 55.5 fall back to the default. A present "ssid" wins over "SSID" even when empty. An
    // optional bssid or frequency of the wrong type or sign is left out, and an answer that is no
    // object yields the defaults throughout.
    Case const cases[] = {
        { R"({"SSID":"Home","signalStrength":250})", 100, true, R"({"ssid":"Home","secure":true,"signalStrength":100})" },
        { R"({"SSID":"Home","signalStrength":250})", 0, false, R"({"ssid":"Home","secure":false,"signalStrength":100})" },
        { R"({})", 0, false, R"({"ssid":"","secure":false,"signalStrength":0})" },
        { R"(7)", 0, false, R"({"ssid":"","secure":false,"signalStrength":0})" },
        { R"({"ssid":"","SSID":"Office"})", 0, false, R"({"ssid":"","secure":false,"signalStrength":0})" },
        { R"({"ssid":"A","signalStrength":-40})", 100, true, R"({"ssid":"A","secure":true,"signalStrength":100})" },
        { R"({"ssid":"A","signalStrength":55.5})", 0, true, R"({"ssid":"A","secure":true,"signalStrength":0})" },
        { R"({"ssid":"A","BSSID":"a4:2b:b0:12:34:56","secure":false,"signalStrength":42,"frequency":5180})", 0, true,
            R"({"ssid":"A","bssid":"a4:2b:b0:12:34:56","secure":false,"signalStrength":42,"frequency":5180})" },
        { R"({"ssid":"A","bssid":7,"frequency":-1})", 0, true, R"({"ssid":"A","secure":true,"signalStrength":0})" },
    };
    // Dumped texts are compared rather than values, so the order in which the keys are written is
    // compared as well.
    for (auto const& c : cases)
        EXPECT_EQ(wifi::parse_wifi_info_from_json(json::Value::parse(c.answer), c.strength, c.secure).dump(),
            json::Value::parse(c.expected).dump())
            << c.answer;
}

TEST(WifiDescription, ConnectionReportsBecomeEventPayloadsInTheirKeyOrder)
{
    struct Case {
        char const* report;
        char const* payload;
    };
    // Without a connected field, a non-empty ssid means connected. That result then supplies the
    // other defaults: a report with just "Lab" gets secure true, strength 100 and state
    // "connected", whereas "Lab" with connected false gets false and 0. A given state such as
    // "roaming" is kept. Here bssid and frequency come last, after state, unlike in a plain
    // description.
    Case const cases[] = {
        { R"({"ssid":"Lab"})", R"({"ssid":"Lab","secure":true,"signalStrength":100,"connected":true,"state":"connected"})" },
        { R"({})", R"({"ssid":"","secure":false,"signalStrength":0,"connected":false,"state":"disconnected"})" },
        { R"({"ssid":"Lab","connected":false,"state":"roaming"})",
            R"({"ssid":"Lab","secure":false,"signalStrength":0,"connected":false,"state":"roaming"})" },
        { R"({"frequency":2412,"BSSID":"aa:bb","SSID":"Lab","signalStrength":70,"secure":false})",
            R"({"ssid":"Lab","secure":false,"signalStrength":70,"connected":true,"state":"connected","bssid":"aa:bb","frequency":2412})" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(wifi::wifi_connected_payload(json::Value::parse(c.report)).dump(), json::Value::parse(c.payload).dump())
            << c.report;
}

// Answers Wi-Fi requests from a table keyed by the interface's function name. An answer stays in
// place until it is replaced, so it serves repeated calls.
class Wifi : public MiniAppFilesTest {
protected:
    void SetUp() override
    {
        MiniAppFilesTest::SetUp();
        // A function without an entry gets no answer and its callback stays registered. The
        // listener test relies on this, since it invokes the listener's callback by id itself.
        ui().on_callback_id = [this](std::string const& name, std::uint64_t id) {
            std::optional<messaging::CallbackResult> result;
            {
                std::lock_guard lock(m_mutex);
                auto it = m_answers.find(name);
                if (it == m_answers.end())
                    return;
                // The answer is copied under the lock and delivered after it is released, so that
                // code run by the callback does not hold m_mutex, which answer() also takes.
                result = it->second;
            }
            // The DROP code is never delivered as a failure: it makes the hook remove the callback
            // unanswered.
            if (result->if_failure() && result->if_failure()->code == DROP)
                messaging::remove_callback(id);
            else
                messaging::invoke_callback(id, *result);
        };
    }
    RecordingUi& ui() { return dynamic_cast<RecordingUi&>(m_platform->ui()); }
    // Replaces an earlier answer for the same function; a plain insert would keep the old one.
    void answer(std::string const& name, messaging::CallbackResult result)
    {
        std::lock_guard lock(m_mutex);
        m_answers.insert_or_assign(name, std::move(result));
    }
    // Matches by prefix and returns copies in the order of the calls. The record is never cleared
    // here, so counts include everything since the test began.
    std::vector<RecordingUi::Call> calls_named(std::string_view prefix)
    {
        std::vector<RecordingUi::Call> out;
        for (auto const& call : ui().calls())
            if (call.name.starts_with(prefix))
                out.push_back(call);
        return out;
    }

    // A marker, not a code of the interface: a test cannot script a real failure with this value.
    static constexpr std::uint32_t DROP = 0xffffffff;
    std::mutex m_mutex;
    std::map<std::string, messaging::CallbackResult> m_answers;
};

TEST_F(Wifi, EachRequestSettlesWithTheUserInterfacesAnswer)
{
    // These three requests ignore the payload of a success: the "{}" given here shows up in the
    // script as null.
    for (auto const* name : { "start_wifi", "stop_wifi", "connect_wifi" })
        answer(name, messaging::CallbackResult::success("{}"));
    answer("get_connected_wifi", messaging::CallbackResult::success(R"({"SSID":"Home","signalStrength":250})"));
    answer("get_wifi_list", messaging::CallbackResult::success(R"([{"SSID":"Home","signalStrength":250},{},5])"));

    EXPECT_EQ(run("return [await ny.stopWifi(), await ny.startWifi(), await ny.connectWifi({ ssid: 'Home' })];"),
        json::Value::parse("[null,null,null]"));
    // A connected network without a secure field counts as secure, while the same description in
    // the list below counts as open. Object.keys checks the order in which the script sees the
    // fields.
    auto const connected = run("const w = await ny.getConnectedWifi(); return [Object.keys(w), w];");
    EXPECT_EQ(connected[0], json::Value::parse(R"(["ssid","secure","signalStrength"])"));
    EXPECT_EQ(connected[1], json::Value::parse(R"({"ssid":"Home","secure":true,"signalStrength":100})"));
    // Entries that are empty or no objects are not skipped; each becomes a description with an
    // empty ssid, so the list keeps its length of three.
    EXPECT_EQ(run("return await ny.getWifiList();"),
        json::Value::parse(R"([{"ssid":"Home","secure":false,"signalStrength":100},{"ssid":"","secure":false,"signalStrength":0},
            {"ssid":"","secure":false,"signalStrength":0}])"));
    answer("get_wifi_list", messaging::CallbackResult::success("[]"));
    EXPECT_EQ(run("return await ny.getWifiList();"), json::Value::array());

    // A number is accepted as password and turned into its text, 1234 becoming "1234". Null counts
    // the same as leaving the password out.
    run("await ny.connectWifi({ ssid: 'Lab', password: 1234 }); await ny.connectWifi({ ssid: ' Lab ', password: null });");
    auto const joins = calls_named("connect_wifi");
    // Three joins, because the record still holds the one made with "Home" in the earlier script.
    ASSERT_EQ(joins.size(), 3u);
    EXPECT_EQ(joins[0].args.at(0), "Home");
    EXPECT_EQ(joins[0].args.at(1), "none") << "a missing password is absent, not empty";
    EXPECT_EQ(joins[1].args.at(1), "1234");
    EXPECT_EQ(joins[2].args.at(0), " Lab ") << "the ssid goes on unchanged";
    EXPECT_EQ(joins[2].args.at(1), "none");
}

TEST_F(Wifi, FailuresAndBadAnswersRejectWithTheirCodes)
{
    struct Case {
        char const* call;
        char const* function;
        messaging::CallbackResult result;
        json::Value expected;
    };
    // A callback that is dropped unanswered is reported as a timeout with code 5002, and the
    // message names the operation in words, not the interface's function.
    auto const timed_out = [](char const* operation) {
        return failure("E_TIMEOUT", 5002, fmt::format("{} callback timed out", operation));
    };
    // The last entry succeeds with valid JSON of the wrong shape: a list request must get an
    // array, and an object is refused with 1005 rather than read as an empty list.
    Case const cases[] = {
        { "ny.stopWifi()", "stop_wifi", messaging::CallbackResult::failure(DROP), timed_out("stop WiFi") },
        { "ny.getWifiList()", "get_wifi_list", messaging::CallbackResult::failure(DROP), timed_out("get WiFi list") },
        { "ny.connectWifi({ ssid: 'x' })", "connect_wifi", messaging::CallbackResult::failure(DROP), timed_out("connect WiFi") },
        { "ny.getWifiList()", "get_wifi_list", messaging::CallbackResult::success("{}"),
            failure("E_INTERNAL", 1005, "WiFi list is not an array") },
    };
    for (auto const& c : cases) {
        // Set anew on each round, since get_wifi_list occurs twice with different answers.
        answer(c.function, c.result);
        EXPECT_EQ(run(fmt::format("return await {};", c.call)), c.expected) << c.call;
    }
    struct Coded {
        std::uint32_t code;
        char const* kind;
    };
    // The code passes through unchanged while the kind is derived from it, and different codes may
    // share a kind, as 12001 and 12006 do with E_NETWORK.
    for (auto const& c : { Coded { 12000, "E_INVALID_STATE" }, Coded { 12001, "E_NETWORK" }, Coded { 12003, "E_TIMEOUT" },
             Coded { 12005, "E_NOT_SUPPORTED" }, Coded { 12006, "E_NETWORK" }, Coded { 12010, "E_NOT_FOUND" } }) {
        answer("get_connected_wifi", messaging::CallbackResult::failure(c.code));
        auto const got = run("return await ny.getConnectedWifi();");
        ASSERT_TRUE(got.contains("error")) << got.dump();
        EXPECT_EQ(got["error"][0], c.kind) << c.code;
        EXPECT_EQ(got["error"][1], c.code);
    }
    answer("get_connected_wifi", messaging::CallbackResult::success("not json"));
    auto const broken = run("return await ny.getConnectedWifi();");
    ASSERT_TRUE(broken.contains("error")) << broken.dump();
    EXPECT_TRUE(broken["error"][2].get<std::string>().starts_with("Failed to parse WiFi info: ")) << broken.dump();

    // The power check asks the system, which may take long: it never runs on the logic thread.
    std::optional<std::thread::id> asked_on;
    std::mutex asked_mutex;
    // The hook may run on another thread, so what it notes is guarded by a mutex and read under
    // the same one below.
    ui().on_wifi_power = [&] {
        std::lock_guard lock(asked_mutex);
        asked_on = std::this_thread::get_id();
    };
    ui().flags["is_wifi_enabled"] = false;
    // A success is ready for the start itself, so the rejection that follows can come from the
    // power check alone.
    answer("start_wifi", messaging::CallbackResult::success("{}"));
    auto const off = run("return await ny.startWifi();");
    ASSERT_TRUE(off.contains("error")) << off.dump();
    EXPECT_EQ(off["error"][1], 12009);
    EXPECT_TRUE(calls_named("start_wifi").empty()) << "a switched-off Wi-Fi is never asked to start";
    {
        std::lock_guard lock(asked_mutex);
        ASSERT_TRUE(asked_on);
        // The script is driven from the thread that runs this test, so a check made on the logic
        // thread would have noted this same id.
        EXPECT_NE(*asked_on, std::this_thread::get_id());
    }
    // A system that does not answer the check is a system error, not a switched-off Wi-Fi.
    ui().flags["wifi_power_unknown"] = true;
    // is_wifi_enabled is still false from above, so getting 12001 and not 12009 shows that an
    // unanswered check takes precedence over the switched-off state.
    auto const unknown = run("return await ny.startWifi();");
    ASSERT_TRUE(unknown.contains("error")) << unknown.dump();
    EXPECT_EQ(unknown["error"][1], 12001);
    ui().flags.erase("wifi_power_unknown");
    // The hook refers to locals of this test, so it is cleared before they go out of scope.
    ui().on_wifi_power = nullptr;

    // The script calls connectWifi without await and catches the error in place. Bad options are
    // therefore thrown by the call itself; a rejected promise would have made the script return
    // 'returned'. The doubled braces are format escapes that become single ones in the script.
    for (auto const& [options, message] : { std::pair { "'Home'", "Not JS Object" }, std::pair { "{}", "Required field 'ssid' is missing" } })
        EXPECT_EQ(run(fmt::format("try {{ ny.connectWifi({}); return 'returned'; }} catch (e) {{ return e.message; }}", options)),
            json::Value(message));
}

TEST_F(Wifi, OneListenerServesAContextsHandlersAndGoesWithTheLastOrWithTheContext)
{
    // The functions returned by onWifiConnected are kept on globalThis because later scripts of
    // this test call them to take the handlers away.
    run(R"(
        globalThis.first = ny.onWifiConnected(() => {});
        globalThis.second = ny.onWifiConnected(() => {});
    )");
    auto const added = calls_named("add_wifi_state_listener");
    ASSERT_EQ(added.size(), 1u);
    // The first recorded argument is the id of the listener's callback. It is still registered, as
    // no answer is set for this function.
    auto const id = std::stoull(added[0].args.at(0));

    // Reports reach the listener's entry; a failure report is no event (the payload shape is
    // the description tests' matter, delivery to the worker the event bus's). Each report that
    // came is recorded at info.
    CapturingLogger::installed().take();
    // True means that the id was still registered. Unlike a request's callback, the listener's
    // entry has to survive each report, a failure included, or the next report would find nothing.
    EXPECT_TRUE(messaging::invoke_callback(id, messaging::CallbackResult::failure(12001)));
    EXPECT_TRUE(messaging::invoke_callback(id, messaging::CallbackResult::success(R"({"ssid":"Lab"})")));
    auto const received = std::pair { log::plain::Level::Info,
        std::string(R"(velmora::logic::device::wifi: WifiConnected native callback received: {"ssid":"Lab"})") };
    auto const lines = CapturingLogger::installed().take_with_levels();
    // Other lines may have been logged in between, so the expected one is searched for with its
    // level instead of comparing the whole list.
    EXPECT_NE(std::ranges::find(lines, received), lines.end());

    // Taking a handler away twice must count once. If each call lowered the number of handlers,
    // two calls would bring it from two to zero and remove the listener while the second handler
    // still needs it.
    run("first(); first();");
    EXPECT_TRUE(calls_named("remove_wifi_state_listener").empty()) << "one handler is left";
    run("second();");
    auto const removed = calls_named("remove_wifi_state_listener");
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].args.at(0), std::to_string(id));
    // Once the listener is removed its id is no longer registered, so a late report is turned
    // away.
    EXPECT_FALSE(messaging::invoke_callback(id, messaging::CallbackResult::success("{}")));

    auto other = new_context();
    ASSERT_TRUE(other);
    ASSERT_TRUE(bind(*other, m_app));
    run_in(*other, "ny.onWifiConnected(() => {});");
    // Two in all: the one of the first context, already removed, and a new one for this context.
    ASSERT_EQ(calls_named("add_wifi_state_listener").size(), 2u);
    auto const second_id = calls_named("add_wifi_state_listener").back().args.at(0);
    // The handler was never taken away by the script, so the shutdown itself has to remove the
    // listener. The id comparison below makes sure that it is this context's own.
    other->shutdown();
    ASSERT_EQ(calls_named("remove_wifi_state_listener").size(), 2u) << "an ended context takes its listener along";
    EXPECT_EQ(calls_named("remove_wifi_state_listener").back().args.at(0), second_id);
}

}
}
