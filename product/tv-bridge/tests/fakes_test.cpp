// The bridge from a logic script's side, against a fake television reached over both protocols
// at 127.0.0.1 and a second one, reached over the television protocol only, at 127.0.0.2.

#include "pairing_tv.h"
#include "tv_context.h"

#include <brevon/tv_bridge/tv_namespace.h>

#include <fake_adbd.h>
#include <run_program.h>

#include <velmora/app_context/paths.h>
#include <velmora/host/observe.h>
#include <velmora/nyapp/package/authority.h>
#include <velmora/platform/platform.h>
#include <velmora/script/engine/context.h>
#include <velmora/script/engine/engine.h>
#include <velmora/script/engine/event_loop.h>
#include <velmora/script/engine/runtime.h>
#include <velmora/testing/temp_dir.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <condition_variable>
#include <fstream>
#include <thread>

namespace brevon::tv_bridge {
namespace {

using namespace std::chrono_literals;
using testing_peers::FakeAdbd;

constexpr char APK_PACKAGE[] = "com.example.hello";

bool aapt_present()
{
    if (testing_peers::find_program("aapt") && std::filesystem::exists("/usr/share/android-framework-res/framework-res.apk"))
        return true;
    if (char const* ci = std::getenv("CI"); ci && std::string_view(ci) == "true")
        ADD_FAILURE() << "Debian's aapt and android-framework-res are not installed; CI must have them";
    return false;
}

// A real package, compiled by Debian's aapt against the framework.
std::filesystem::path build_apk(std::filesystem::path const& dir)
{
    std::ofstream(dir / "AndroidManifest.xml") << "<manifest xmlns:android=\"http://schemas.android.com/apk/res/android\" package=\""
                                               << APK_PACKAGE << "\"><application android:label=\"Hello\"/></manifest>\n";
    auto out = dir / "hello.apk";
    auto built = testing_peers::run_program({ *testing_peers::find_program("aapt"), "package", "-f", "-M", (dir / "AndroidManifest.xml").string(), "-I",
                                                "/usr/share/android-framework-res/framework-res.apk", "-F", out.string() },
        {}, 60s);
    EXPECT_EQ(built.status, 0) << built.output;
    // Padding makes the push long enough to be seen under way.
    std::ofstream(dir / "pad.bin") << std::string(2 * 1024 * 1024, 'x');
    auto padded = testing_peers::run_program({ "/bin/sh", "-c", "cd '" + dir.string() + "' && aapt add -0 bin hello.apk pad.bin" }, {}, 60s);
    EXPECT_EQ(padded.status, 0) << padded.output;
    return out;
}

struct World {
    velmora::testing::TempDir data { "tv-bridge" };
    // Before the fakes, whose threads use them until the fakes are gone.
    std::atomic<bool> installed { false };
    // While held, the package manager takes its time: an install stays under way until the
    // test lets it go or the device vanishes.
    std::mutex hold_lock;
    std::condition_variable hold_changed;
    bool holding = false;
    int held = 0;
    // What the device had seen when the hold began: a cancelled install's flow ends on the
    // device with the removal of its package, and reaches the package manager before that or
    // never.
    std::size_t installs_before_hold = 0;
    std::size_t removals_before_hold = 0;

    FakeAdbd adbd { [] {
        FakeAdbd::Options options;
        options.auth = FakeAdbd::Auth::KeysOrUser;
        options.user_delay = 20ms;
        return options;
    }() };
    FakeTv one;
    PairingTv two { "127.0.0.2", one.port() };

    void hold_install()
    {
        std::unique_lock lock(hold_lock);
        if (!holding)
            return;
        ++held;
        hold_changed.notify_all();
        hold_changed.wait_for(lock, 20s, [&] { return !holding; });
    }
    static std::size_t count_starting(std::vector<std::string> const& lines, std::string_view prefix)
    {
        return std::size_t(std::ranges::count_if(lines, [&](auto const& line) { return line.starts_with(prefix); }));
    }
    // How many installs started since the hold began have reached the package manager, once
    // the first of them has finished with the device (-1 if it has not in time). An install
    // cancelled in the package manager's hands stays held there like any other.
    int settled_installs()
    {
        auto const by = std::chrono::steady_clock::now() + 20s;
        while (count_starting(adbd.commands(), "rm -f ") <= removals_before_hold) {
            if (std::chrono::steady_clock::now() >= by)
                return -1;
            std::this_thread::sleep_for(5ms);
        }
        // Its package manager's shell, if any, was opened before its removal was.
        return int(count_starting(adbd.opened_services(), "shell:pm install") - installs_before_hold);
    }
    // The device goes away while `installs` installs are in the package manager's hands.
    void vanish(int installs)
    {
        {
            std::unique_lock lock(hold_lock);
            EXPECT_TRUE(hold_changed.wait_for(lock, 20s, [&] { return held >= installs; }));
        }
        adbd.drop_connections();
        std::lock_guard lock(hold_lock);
        holding = false;
        hold_changed.notify_all();
    }
    ~World()
    {
        vanish(0);
        if (platform_registered)
            velmora::nyapp::clear_platform();
    }
    velmora::testing::TempDir bundle { "tv-bundle" };
    bool platform_registered = false;

    World()
    {
        one.reply("/request?isAlive", 200, R"({"status":0,"msg":"ok","data":{"version":10}})");
        one.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"devicename":"Living room","deviceid":"TV-ONE"}})");
        // A first-generation television, which takes a package in one upload without a code.
        two.http.reply("/request?isAlive", 200, R"({"status":0,"msg":"ok","data":{"version":16777490}})");
        two.http.reply("/phoneAppInstall?getSessionId", 200, R"({"session_id":"s1"})");
        two.http.reply("/phoneAppInstall?closeSessionDialogue", 200, "{}");
        two.http.m_post = [](httplib::Request const&) { return FakeTv::Reply { 200, "installed" }; };
        two.http.reply("/controller?getsysteminfo", 200, R"({"status":0,"data":{"devicename":"Bedroom","deviceid":"TV-TWO"}})");
        two.http.reply("/controller?keyevent", 200, R"({"status":0,"msg":"ok"})");
        two.http.reply("/controller?startapp", 200, "");
        two.http.reply("/controller?gettopappinfo", 200, R"({"status":0,"data":{"AppName":"Hello","ActivityName":"com.example.hello.Main"}})");
        two.http.reply("/controller?capturescreen", 200, R"({"status":0,"msg":"ok","data":{"code":0,"url":"/shot.png"}})");
        two.http.on("/shot.png", [](httplib::Request const&) {
            return FakeTv::Reply { 200, std::string("\x89PNG\r\n\x1a\nbedroom", 15), "image/png" };
        });
        adbd.set_packages({ "package:/data/app/com.example.other-1/base.apk=com.example.other" });
        adbd.on_command([this](std::string const& line) -> std::optional<std::string> {
            if (line.starts_with("pm install")) {
                hold_install();
                installed = true;
            }
            if (line == std::string("pm uninstall ") + APK_PACKAGE)
                return installed.exchange(false) ? "Success\n" : "Failure [DELETE_FAILED_INTERNAL_ERROR]\n";
            if (line.starts_with("dumpsys window"))
                return std::string("  mCurrentFocus=Window{1f u0 ") + APK_PACKAGE + "/.MainActivity}\n";
            return std::nullopt;
        });
        auto network = nlohmann::json {
            { "hosts", { "127.0.0.1", "127.0.0.2" } },
            { "adbPorts", { adbd.port() } },
            { "controlPort", one.port() },
        };
        ::setenv("BREVON_TV_NETWORK", network.dump().c_str(), 1);
        // The firmware's texts come from the product's configuration in the bundle.
        bundle.write("app.json",
            nlohmann::json { { "productName", "Brevon" },
                { "tvProtocol",
                    { { "derivationText", PAIRING_TEXT }, { "signingKey", "00112233445566778899aabbccddeeff" },
                        { "captureToken", "ffeeddccbbaa99887766554433221100" } } } }
                .dump());
        if (!velmora::nyapp::get_platform())
            platform_registered = velmora::nyapp::register_platform(velmora::platform::Platform::create({ .data_dir = data.path().string(),
                .cache_dir = (data / "cache").string(), .market_name = "test", .bundle_dirs = { bundle.path() } }));
    }
};

// One logic context with `ny.brevon.tv` and a `fixture` object for what the script cannot do.
struct Script {
    std::unique_ptr<velmora::script::Runtime> runtime = *velmora::script::Runtime::create();
    std::shared_ptr<velmora::script::Context> context = *runtime->create_context({ .name = "tv" });

    Script(World& world, std::filesystem::path apk)
    {
        auto ctx = velmora::script::global_context(*context);
        JSObjectRef brevon = JSObjectMake(ctx, nullptr, nullptr);
        EXPECT_TRUE(install_tv_member(*context, brevon, nullptr));
        JSObjectRef ny = JSObjectMake(ctx, nullptr, nullptr);
        EXPECT_TRUE(velmora::script::set_property(ctx, ny, "brevon", brevon));
        EXPECT_TRUE(velmora::script::set_property(ctx, JSContextGetGlobalObject(ctx), "ny", ny));
        set_path_resolver(*context, [apk](std::string const& path) -> std::expected<std::filesystem::path, std::string> {
            if (path == "ny://userdata/hello.apk")
                return apk;
            return std::unexpected("no such file: " + path);
        });
        JSObjectRef fixture = JSObjectMake(ctx, nullptr, nullptr);
        EXPECT_TRUE(velmora::script::define_function(ctx, fixture, "hold", 0, [&world](velmora::script::CallArgs const& call) {
            world.installs_before_hold = World::count_starting(world.adbd.opened_services(), "shell:pm install");
            world.removals_before_hold = World::count_starting(world.adbd.commands(), "rm -f ");
            std::lock_guard lock(world.hold_lock);
            world.holding = true;
            return std::expected<JSValueRef, velmora::script::ScriptError>(JSValueMakeUndefined(call.ctx));
        }));
        EXPECT_TRUE(velmora::script::define_function(ctx, fixture, "waitHeld", 1, [&world](velmora::script::CallArgs const& call) {
            int const installs = int(JSValueToNumber(call.ctx, call.arg(0), nullptr));
            std::unique_lock lock(world.hold_lock);
            bool const held = world.hold_changed.wait_for(lock, 20s, [&] { return world.held >= installs; });
            return std::expected<JSValueRef, velmora::script::ScriptError>(JSValueMakeBoolean(call.ctx, held));
        }));
        EXPECT_TRUE(velmora::script::define_function(ctx, fixture, "settledInstalls", 0, [&world](velmora::script::CallArgs const& call) {
            return std::expected<JSValueRef, velmora::script::ScriptError>(JSValueMakeNumber(call.ctx, world.settled_installs()));
        }));
        EXPECT_TRUE(velmora::script::define_function(ctx, fixture, "vanish", 1, [&world](velmora::script::CallArgs const& call) {
            world.vanish(int(JSValueToNumber(call.ctx, call.arg(0), nullptr)));
            return std::expected<JSValueRef, velmora::script::ScriptError>(JSValueMakeUndefined(call.ctx));
        }));
        EXPECT_TRUE(velmora::script::set_property(ctx, JSContextGetGlobalObject(ctx), "fixture", fixture));
    }

    velmora::json::Value run(std::string const& source, std::chrono::seconds limit)
    {
        std::optional<std::expected<velmora::json::Value, velmora::script::ScriptError>> outcome;
        context->evaluate_async(source, "tv-test.js", [&](auto result) { outcome = std::move(result); });
        bool const done = context->loop().run_for([&] { return outcome.has_value(); }, limit);
        if (!done) {
            ADD_FAILURE() << "the script did not finish in time";
            return nullptr;
        }
        if (!*outcome) {
            ADD_FAILURE() << outcome->error().text();
            return nullptr;
        }
        return **outcome;
    }
};

constexpr char SCRIPT[] = R"JS(
(async () => {
    const report = {};
    try {
    const settle = (p) => p.then((v) => ({ ok: v === undefined ? 'undefined' : v }), (e) => ({ error: e.message, code: e.code }));
    const read = async (events) => { const all = []; for await (const e of events) all.push(e); return all; };
    try { new TvDevice(); } catch (e) { report.construct = [e.name, e.code, e.message]; }
    try { TvDevice.prototype.screenshot.call({}); } catch (e) { report.foreign = [e.code, e.message]; }

    const devices = await ny.brevon.tv.scan({ timeoutMs: 3000 });
    report.devices = devices.map((d) => ({ id: d.id, name: d.name, transport: d.transport, authorized: d.authorized,
        unresponsive: d.unresponsive, endpoints: d.endpoints }));
    const [bedroom, living] = devices;
    living.endpoints.push('changed');
    report.endpointsCopied = living.endpoints.length;

    report.beforeAuthorization = await settle(living.key('home'));
    const adbAuth = living.authorize({ timeoutMs: 5000 });
    report.adbAuthorize = [await settle(adbAuth.result), await read(adbAuth.events), living.authorized,
        await settle(adbAuth.submitCode('1'))];

    report.keys = await settle(living.key(['up', ' OK ', 'v-']));
    report.badKey = await settle(living.key(['up', 'nope']));
    report.noKey = await settle(living.key());
    report.emptyKeys = await settle(bedroom.key([]));
    report.launch = await settle(living.launch('com.example.hello'));
    report.badActivity = await settle(living.launch('com.example.hello', 5));
    report.current = await settle(living.currentApp());
    report.stop = await settle(living.stopApp({ packageName: 'com.example.hello' }));
    report.stopNoName = await settle(living.stopApp({}));
    const shot = await living.screenshot({ maxWidth: 10 });
    report.shot = Array.from(new Uint8Array(shot).slice(0, 8));

    const install = living.install('ny://userdata/hello.apk');
    const events = await read(install.events);
    report.install = [await settle(install.result), events.length > 0 && events.every((e) => e.kind === 'progress'),
        events[0], events[events.length - 1].sent === events[events.length - 1].total];
    report.apps = await settle(living.apps());
    report.uninstall = await settle(living.uninstall({ packageName: 'com.example.hello' }));
    report.uninstallAgain = await settle(living.uninstall('com.example.hello'));
    report.missingFile = await settle(living.install('ny://userdata/none.apk').result);

    const upload = bedroom.install('ny://userdata/hello.apk');
    const uploaded = await read(upload.events);
    report.bedroomInstall = [await settle(upload.result), uploaded.length > 1 && uploaded.every((e) => e.kind === 'progress'),
        uploaded[uploaded.length - 1].sent === uploaded[uploaded.length - 1].total];
    report.bedroomStop = await settle(bedroom.stopApp('com.example.hello'));
    report.bedroomKey = await settle(bedroom.key('home'));
    report.bedroomLaunch = await settle(bedroom.launch({ packageName: 'com.example.hello' }, null));
    report.bedroomCurrent = await settle(bedroom.currentApp());
    report.bedroomShot = String.fromCharCode(...new Uint8Array(await bedroom.screenshot({ quality: 5 })));
    const early = bedroom.authorize();
    const shown = (await early.events.next()).value;
    await early.cancel();
    report.pinCancelled = [shown, await settle(early.result)];

    const pin = bedroom.authorize();
    const pinEvents = [];
    const iterator = pin.events[Symbol.asyncIterator]();
    pinEvents.push((await iterator.next()).value);
    await pin.resendCode();
    pinEvents.push((await iterator.next()).value);
    await pin.submitCode('135790');
    pinEvents.push((await iterator.next()).value);
    await pin.submitCode('  246810 \n');
    report.pin = [await settle(pin.result), pinEvents, bedroom.authorized, await settle(pin.submitCode('246810'))];
    try { pin.submitCode(246810); } catch (e) { report.pinNumber = e.name; }

    fixture.hold();
    const long = living.install('ny://userdata/hello.apk');
    const first = await long.events.next();
    await long.cancel();
    await long.cancel();
    report.cancelled = [first.value.kind, await settle(long.result), (await read(long.events)).every((e) => e.kind === 'progress')];
    // The cancel does not wait for the flow to let go of the device, and its package may have
    // reached the package manager before the cancel: it is counted once the flow let go.
    const cancelledHeld = fixture.settledInstalls();
    report.cancelledSettled = cancelledHeld >= 0;

    // Installs waiting on the device do not hold up other calls, however many there are.
    const crowd = Array.from({ length: 8 }, () => living.install('ny://userdata/hello.apk'));
    report.crowdHeld = fixture.waitHeld(cancelledHeld + 8);
    report.whileHeld = await settle(living.key('back'));

    const doomed = living.install('ny://userdata/hello.apk');
    fixture.vanish(cancelledHeld + 9);
    report.crowd = (await Promise.all(crowd.map((t) => settle(t.result)))).map((r) => r.error).join();
    report.vanished = await settle(doomed.result);
    } catch (e) { report.thrown = e.message; }
    return report;
})()
)JS";

TEST(TvBridgeScript, ScanPairLaunchInstallShootAndCancelAgainstFakes)
{
    if (!aapt_present())
        GTEST_SKIP() << "Debian's aapt with android-framework-res is not installed: no real package to install";
    World world;
    auto apk = build_apk(world.data.path());

    // Before the application has its directories the clients cannot be made; they can later.
    {
        Script early(world, apk);
        auto refused = early.run("ny.brevon.tv.scan().then(() => 'found', (e) => e.message)", 10s);
        EXPECT_EQ(refused, "E_TV_IO: internal error: app data directory is not initialized");
    }
    ASSERT_TRUE(velmora::app::set_data_dir(world.data.path()));
    std::filesystem::create_directories(velmora::app_context::app_state_dir(world.data.path()));

    Script script(world, apk);
    auto report = script.run(SCRIPT, 60s);
    ASSERT_TRUE(report.is_object()) << report.dump();
    SCOPED_TRACE(report.dump(2));
    EXPECT_FALSE(report.contains("thrown"));

    EXPECT_EQ(report["construct"].dump(), R"x(["TypeError","E_ILLEGAL_CONSTRUCTOR","a TvDevice comes from ny.brevon.tv.scan()"])x");
    EXPECT_EQ(report["foreign"].dump(), R"(["E_TYPE","Not instance of brevon_tv_bridge::TvDevice"])");

    // One television over both protocols is one device, controlled over the debug bridge; the
    // merged one comes last, where its last sighting put it.
    auto const& devices = report["devices"];
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0].dump(), R"({"id":"airkan:TV-TWO","name":"Bedroom","transport":"airkan","authorized":false,"unresponsive":false,)"
                                 R"("endpoints":[{"ip":"127.0.0.2","transport":"airkan","port":)"
            + std::to_string(world.one.port()) + "}]}");
    EXPECT_EQ(devices[1]["id"], "airkan:TV-ONE");
    EXPECT_EQ(devices[1]["name"], "Living room");
    EXPECT_EQ(devices[1]["transport"], "adb");
    EXPECT_EQ(devices[1]["authorized"], false);
    EXPECT_EQ(devices[1]["endpoints"].dump(), velmora::json::Value::parse(fmt::format(
                                                   R"([{{"ip":"127.0.0.1","transport":"airkan","port":{}}},{{"ip":"127.0.0.1","transport":"adb","port":{}}}])",
                                                   world.one.port(), world.adbd.port()))
                                                  .dump());
    EXPECT_EQ(report["endpointsCopied"], 2);

    EXPECT_EQ(report["beforeAuthorization"]["code"], "E_ERROR");
    EXPECT_TRUE(report["beforeAuthorization"]["error"].get<std::string>().starts_with("E_TV_UNAUTHORIZED: ")) << report["beforeAuthorization"];
    EXPECT_EQ(report["adbAuthorize"].dump(), R"([{"ok":"undefined"},[],true,{"error":"E_TV_INVALID_ARG: the authorization has finished","code":"E_ERROR"}])");
    EXPECT_EQ(world.adbd.offered_keys().size(), 1u);

    EXPECT_EQ(report["keys"].dump(), R"({"ok":null})");
    EXPECT_TRUE(report["badKey"]["error"].get<std::string>().starts_with("E_TV_INVALID_ARG: unknown key 'nope'"));
    EXPECT_TRUE(report["noKey"]["error"].get<std::string>().starts_with("E_TV_INVALID_ARG: unknown key 'undefined'"));
    EXPECT_EQ(report["emptyKeys"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["launch"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["badActivity"]["error"], "E_TV_INVALID_ARG: invalid activity name '5'");
    EXPECT_EQ(report["current"].dump(), R"({"ok":{"packageName":"com.example.hello","activity":"com.example.hello.MainActivity","name":null}})");
    EXPECT_EQ(report["stop"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["stopNoName"]["error"], "E_TV_INVALID_ARG: expected a package name or { packageName }");
    // The fake device cannot run the helper program, so the picture is the screen capture tool's PNG.
    EXPECT_EQ(report["shot"].dump(), "[137,80,78,71,13,10,26,10]");

    auto const commands = world.adbd.commands();
    for (std::string expected : { "input keyevent 19", "input keyevent 66", "input keyevent 25", "am force-stop com.example.hello" })
        EXPECT_NE(std::ranges::find(commands, expected), commands.end()) << expected;
    EXPECT_EQ(std::ranges::find(commands, std::string("input keyevent 3")), commands.end()) << "nothing is pressed before a bad name";
    EXPECT_TRUE(std::ranges::any_of(commands, [](auto const& c) { return c.starts_with("monkey -p com.example.hello"); }));

    EXPECT_EQ(report["install"][0].dump(), R"({"ok":"undefined"})");
    EXPECT_EQ(report["install"][1], true);
    EXPECT_EQ(report["install"][2]["sent"], 0);
    EXPECT_EQ(report["install"][3], true);
    EXPECT_EQ(report["apps"].dump(), R"({"ok":[{"packageName":"com.example.other","name":null,"system":false}]})");
    EXPECT_EQ(report["uninstall"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["uninstallAgain"]["error"], "E_TV_REJECTED: pm uninstall failed: Failure [DELETE_FAILED_INTERNAL_ERROR]");
    EXPECT_EQ(report["missingFile"]["error"], "E_TV_INVALID_ARG: no such file: ny://userdata/none.apk");

    EXPECT_EQ(report["bedroomInstall"].dump(), R"([{"ok":"undefined"},true,true])");
    auto const posted = world.two.http.requests();
    EXPECT_NE(std::ranges::find(posted, "POST /phoneAppInstall?session=s1"), posted.end());
    EXPECT_EQ(report["bedroomStop"]["error"], "E_TV_UNSUPPORTED: stopApp is not available on this device");
    EXPECT_EQ(report["bedroomKey"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["bedroomLaunch"].dump(), R"({"ok":null})");
    EXPECT_EQ(report["bedroomCurrent"].dump(), R"({"ok":{"packageName":null,"activity":"com.example.hello.Main","name":"Hello"}})");
    // The television's own picture, downloaded from where its capture reply points.
    EXPECT_EQ(report["bedroomShot"], std::string("\xC2\x89PNG\r\n\x1a\nbedroom"));
    auto const asked = world.two.http.requests();
    EXPECT_EQ(std::ranges::count_if(asked, [](auto const& r) { return r.starts_with("/controller?action=keyevent"); }), 1) << "an empty list sends nothing";
    EXPECT_NE(std::ranges::find(asked, "/controller?action=keyevent&keycode=home"), asked.end());
    EXPECT_NE(std::ranges::find(asked, "/controller?action=startapp&type=packagename&packagename=com.example.hello"), asked.end());
    EXPECT_EQ(report["pinCancelled"].dump(), R"([{"kind":"code","code":"pin","retry":false},{"error":"E_TV_CANCELLED: authorization cancelled","code":"E_ERROR"}])");
    // A resend opens a new dialogue (its request says retry false); a wrong PIN keeps it open.
    EXPECT_EQ(report["pin"].dump(), R"([{"ok":"undefined"},[{"kind":"code","code":"pin","retry":false},{"kind":"code","code":"pin","retry":false},)"
                                    R"({"kind":"code","code":"pin","retry":true}],true,)"
                                    R"({"error":"E_TV_INVALID_ARG: the authorization has finished","code":"E_ERROR"}])");
    EXPECT_EQ(report["pinNumber"], "TypeError");
    EXPECT_FALSE(world.two.client_pub.empty());
    {
        std::lock_guard lock(world.two.mutex);
        EXPECT_EQ(world.two.request_ids.size(), 3u);
    }
    // The cancelled task's dialogue and the resent one were both closed on the television.
    auto const closed_by = std::chrono::steady_clock::now() + 10s;
    while (world.two.cancels.load() < 2 && std::chrono::steady_clock::now() < closed_by)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(world.two.cancels.load(), 2);

    EXPECT_EQ(report["cancelled"].dump(), R"(["progress",{"error":"E_TV_CANCELLED: install cancelled","code":"E_ERROR"},true])");
    EXPECT_EQ(report["cancelledSettled"], true) << "the cancelled install never let go of the device";
    // The shell whose package manager was at work ends with the connection, before any verdict:
    // that is a lost connection, not an empty answer.
    std::string const lost = "E_TV_DISCONNECTED: connection lost before the stream ended: early eof";
    EXPECT_EQ(report["vanished"]["error"], lost);
    EXPECT_EQ(report["crowdHeld"], true);
    EXPECT_EQ(report["whileHeld"].dump(), R"({"ok":null})");
    std::string crowd;
    for (int i = 0; i < 8; ++i)
        crowd += std::string(i ? "," : "") + lost;
    EXPECT_EQ(report["crowd"], crowd);
}

}
}
