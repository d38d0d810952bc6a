#include "peer.h"
#include "temp_dir.h"

#include <fake_adbd.h>

#include <pelidu/apps.h>
#include <pelidu/client.h>
#include <pelidu/device.h>
#include <pelidu/install.h>
#include <pelidu/sync.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace pelidu;
using namespace std::chrono_literals;
using testing_peers::FakeAdbd;

namespace {

client::Client make_client(std::optional<net::Duration> idle = std::nullopt)
{
    client::ClientOptions options;
    options.idle_timeout = idle;
    options.connect_timeout = 2s;
    options.reply_timeout = 2s;
    return client::Client(test_key(), options);
}

std::vector<std::uint8_t> bytes_of(std::string_view s) { return { s.begin(), s.end() }; }

// A device that asks its user about an unknown key, who accepts after `delay`.
FakeAdbd::Options user_accepts_after(std::chrono::milliseconds delay)
{
    FakeAdbd::Options options;
    options.auth = FakeAdbd::Auth::KeysOrUser;
    options.user_delay = delay;
    return options;
}

TEST(AdbQuoting, ShellQuote)
{
    struct Case {
        std::string_view in, out;
    } cases[] = { { "com.example.app", "com.example.app" }, { "/data/local/tmp/x.png", "/data/local/tmp/x.png" }, { "-p", "-p" },
        { "", "''" }, { "a b", "'a b'" }, { "a;b", "'a;b'" }, { "it's", "'it'\\''s'" }, { "caf\xc3\xa9", "'caf\xc3\xa9'" }, { "$HOME", "'$HOME'" } };
    for (auto c : cases)
        EXPECT_EQ(device::shell_quote(c.in), c.out) << c.in;
}

TEST(AdbQuoting, PaddedService)
{
    using namespace std::string_literals;
    struct Case {
        std::string prefix, arg, out;
    } cases[] = { { "shell:", "ls", "shell:ls \0"s }, { "shell:", "ls ", "shell:ls \0"s }, { "exec:", "screencap -p", "exec:screencap -p \0"s },
        { "shell:", "", "shell: \0"s }, { "shell:", "ls\n", "shell:ls\n\0"s }, { "shell:", "ls\0\0"s, "shell:ls \0"s } };
    for (auto const& c : cases)
        EXPECT_EQ(device::padded_service(c.prefix, c.arg), c.out) << c.arg;
}

TEST(AdbDevice, SameAddressSameDeviceAndOneHandshake)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto a = client.device(adbd.addr());
    auto b = client.device(adbd.addr());
    EXPECT_EQ(a.inner(), b.inner());
    auto f1 = std::async(std::launch::async, [&] { return a.shell_raw("echo one"); });
    auto f2 = std::async(std::launch::async, [&] { return b.shell_raw("echo two"); });
    EXPECT_EQ(*f1.get(), "one\n");
    EXPECT_EQ(*f2.get(), "two\n");
    EXPECT_EQ(adbd.connections_accepted(), 1u);
}

TEST(AdbDevice, FreshStateAfterEveryHandleWentAway)
{
    FakeAdbd adbd;
    auto client = make_client();
    std::weak_ptr<device::DeviceInner> first;
    {
        auto d = client.device(adbd.addr());
        first = d.inner();
        ASSERT_TRUE(d.connect());
    }
    EXPECT_TRUE(first.expired());
    auto d = client.device(adbd.addr());
    EXPECT_TRUE(d.connection_now() && !*d.connection_now());
}

TEST(AdbDevice, UntrustedKeyIsUnauthorizedUntilTheUserAccepts)
{
    FakeAdbd adbd(user_accepts_after(50ms));
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto c = d.connect();
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().kind(), error::ErrorKind::Unauthorized);
    EXPECT_EQ(c.error().message(), fmt::format("{} does not trust this client's key; call authorize() and confirm on the device", adbd.addr().to_string()));
    auto prompt = d.authorize();
    ASSERT_TRUE(prompt) << prompt.error().display();
    ASSERT_TRUE(prompt->has_value());
    ASSERT_TRUE(std::move(**prompt).wait_timeout(3s));
    EXPECT_EQ(adbd.offered_keys().size(), 1u);
    EXPECT_EQ(adbd.offered_keys()[0], *test_key()->android_pubkey_string());
    EXPECT_EQ(*d.shell_raw("echo in"), "in\n");
    // Now trusted: a new client signs and is let in without asking.
    auto other = make_client();
    auto again = other.device(adbd.addr()).authorize();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->has_value());
    EXPECT_EQ(adbd.signatures_accepted(), 1u);
}

TEST(AdbDevice, ACancelledAuthorizationStopsWaitingForTheUserAndTrustsNothing)
{
    // The user would accept long after the cancel, well within the wait's bound.
    FakeAdbd adbd(user_accepts_after(30s));
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto prompt = d.authorize();
    ASSERT_TRUE(prompt) << prompt.error().display();
    ASSERT_TRUE(prompt->has_value());
    auto const cancelled = [&] { return adbd.offered_keys().size() == 1; };
    auto answered = std::async(std::launch::async, [&] { return std::move(**prompt).wait_timeout(60s, cancelled); });
    ASSERT_EQ(answered.wait_for(5s), std::future_status::ready) << "the wait outlived its cancel";
    auto const outcome = answered.get();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().kind(), error::ErrorKind::Cancelled);
    auto const now = d.connection_now();
    EXPECT_TRUE(now && !*now) << "the device has a connection";
}

TEST(AdbDevice, OperationsSendTheirCommandLines)
{
    FakeAdbd adbd;
    adbd.on_command([](std::string const& cmd) -> std::optional<std::string> {
        if (cmd.starts_with("monkey"))
            return "  bash arg: -p\n** No activities found to run, monkey aborted.\n";
        if (cmd.starts_with("am start -a"))
            return "Error: Activity not started, unable to resolve Intent\n";
        if (cmd.starts_with("am start -n com.example.tv/com.bad"))
            return "Starting: Intent\nError: Activity class does not exist.\n";
        return std::nullopt;
    });
    auto client = make_client();
    auto d = client.device(adbd.addr());
    ASSERT_TRUE(d.force_stop("com.example.app"));
    auto launch = d.launch("com.example.tv");
    ASSERT_FALSE(launch);
    EXPECT_EQ(launch.error().display(), "com.example.tv has no launcher activity (rejected)");
    ASSERT_TRUE(d.launch_activity("com.example.tv", ".ui.Main"));
    ASSERT_TRUE(d.launch_activity("com.example.tv", "com.other.Main"));
    ASSERT_TRUE(d.launch_activity("com.example.tv", "Main$Inner"));
    auto bad = d.launch_activity("com.example.tv", "com.bad.Main");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "am start com.example.tv/com.bad.Main: Starting: Intent\nError: Activity class does not exist. (rejected)");
    std::vector<device::DeviceKey> keys { device::DeviceKey::Up, device::DeviceKey::Up, device::DeviceKey::Enter };
    ASSERT_TRUE(d.press_seq(keys));
    auto opened = adbd.opened_services();
    std::vector<std::string> expected { "shell:am force-stop com.example.app ",
        "shell:monkey -p com.example.tv -c android.intent.category.LAUNCHER 1 ",
        "shell:am start -a android.intent.action.MAIN -c android.intent.category.LAUNCHER -p com.example.tv ",
        "shell:am start -n com.example.tv/com.example.tv.ui.Main ", "shell:am start -n com.example.tv/com.other.Main ",
        "shell:am start -n 'com.example.tv/Main$Inner' ", "shell:am start -n com.example.tv/com.bad.Main ",
        "shell:input keyevent 19 ", "shell:input keyevent 19 ", "shell:input keyevent 66 " };
    EXPECT_EQ(opened, expected);
}

TEST(AdbDevice, InvalidActivityNamesSendNothing)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    for (std::string name : std::vector<std::string> { "a..b", "1abc", "", std::string(300, 'a'), "a." }) {
        auto r = d.launch_activity("com.example.tv", name);
        ASSERT_FALSE(r) << name;
        EXPECT_EQ(r.error().display(), fmt::format("invalid activity name '{}' (invalid argument)", name));
    }
    EXPECT_TRUE(adbd.opened_services().empty());
}

TEST(AdbDevice, UninstallTellsSystemAppsApart)
{
    FakeAdbd adbd;
    adbd.set_packages({ "package:/system/app/TvSettings/TvSettings.apk=com.android.tv.settings" });
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto system = d.uninstall("com.android.tv.settings");
    ASSERT_FALSE(system);
    EXPECT_EQ(system.error().display(), "'com.android.tv.settings' is a system app; the device does not allow uninstalling it (system app)");
    for (auto pkg : { "com.example.app", "com.android.tv" }) {
        auto other = d.uninstall(pkg);
        ASSERT_FALSE(other);
        EXPECT_EQ(other.error().display(), "pm uninstall failed: Failure [DELETE_FAILED_INTERNAL_ERROR] (rejected)");
    }
}

TEST(AdbDevice, ForegroundParsing)
{
    struct Case {
        std::string output;
        std::optional<device::Foreground> result;
    } cases[] = {
        { "  mCurrentFocus=Window{1a2b u0 com.example.tv/com.example.tv.MainActivity}\n  mFocusedApp=ActivityRecord{3c4d u0 com.example.tv/.MainActivity t12}\n",
            device::Foreground { "com.example.tv", "com.example.tv.MainActivity" } },
        { "  mFocusedApp=ActivityRecord{3c4d u0 com.example.tv/.MainActivity t12}\r\n", device::Foreground { "com.example.tv", "com.example.tv.MainActivity" } },
        { "  mCurrentFocus=Window{1a2b u0 StatusBar}\n", device::Foreground { "StatusBar", std::nullopt } },
        { "  mCurrentFocus=null u0 null\n", std::nullopt },
        { "nothing here\n", std::nullopt },
    };
    for (auto const& c : cases)
        EXPECT_EQ(device::parse_foreground(c.output), c.result) << c.output;
}

TEST(AdbDevice, KeyNames)
{
    using device::DeviceKey;
    struct Case {
        std::string_view name;
        DeviceKey key;
    } cases[] = { { "VolUp", DeviceKey::VolumeUp }, { "v+", DeviceKey::VolumeUp }, { "select", DeviceKey::Enter }, { "ESC", DeviceKey::Back },
        { "v-", DeviceKey::VolumeDown }, { "-", DeviceKey::VolumeDown }, { "volume-down", DeviceKey::VolumeDown },
        { "Volume_Up", DeviceKey::VolumeUp }, { "  HOME ", DeviceKey::Home }, { "vol up", DeviceKey::VolumeUp } };
    for (auto c : cases) {
        auto k = device::parse_key(c.name);
        ASSERT_TRUE(k) << c.name;
        EXPECT_EQ(*k, c.key) << c.name;
    }
    auto mute = device::parse_key("mute");
    ASSERT_FALSE(mute);
    EXPECT_EQ(mute.error().message(), "unknown key 'mute' (expected one of: up, down, left, right, enter, back, home, menu, volumeup, volumedown, power)");
    EXPECT_EQ(device::key_code(DeviceKey::Enter), 66u);
}

TEST(AdbSync, PushPullAndFailures)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    std::vector<std::uint8_t> data(200000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = std::uint8_t(i * 31);
    ASSERT_TRUE(d.push_bytes_with_mode(data, "/data/local/tmp/blob", sync::MODE_PLAIN));
    EXPECT_EQ(adbd.file("/data/local/tmp/blob"), data);
    auto back = d.pull_bytes("/data/local/tmp/blob");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, data);
    auto empty = d.push_bytes_with_mode({}, "/data/local/tmp/empty", sync::MODE_PLAIN);
    ASSERT_TRUE(empty);
    EXPECT_EQ(d.pull_bytes("/data/local/tmp/empty")->size(), 0u);
    auto ro = d.push_bytes_with_mode(bytes_of("x"), "/readonly/x", sync::MODE_PLAIN);
    ASSERT_FALSE(ro);
    EXPECT_EQ(ro.error().display(), "Push failed on device: couldn't create file: Read-only file system (rejected)");
    auto missing = d.pull_bytes("/nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().display(), "Pull failed on device: remote object '/nope' does not exist (rejected)");
}

TEST(AdbSync, ChunkSizes)
{
    EXPECT_EQ(sync::data_chunk_size(4096), 4088u);
    EXPECT_EQ(sync::data_chunk_size(100), 512u);
    EXPECT_EQ(sync::data_chunk_size(1 << 20), 65536u);
}

TEST(AdbSync, UnexpectedReplyWordAfterDone)
{
    ScriptedPeer peer;
    auto client = make_client();
    auto d = client.device(peer.addr());
    auto f = std::async(std::launch::async, [&] { return d.push_bytes_with_mode(bytes_of("abc"), "/x", 420); });
    auto s = peer.accept();
    ASSERT_TRUE(s);
    (void)recv(*s);
    send(*s, packet::A_CNXN, 0x01000001, 4096, "device::");
    auto open = recv(*s);
    send(*s, packet::A_OKAY, 5, open->arg0);
    // SEND, DATA, DONE arrive as three WRTEs; each is acknowledged.
    for (int i = 0; i < 3; ++i) {
        auto w = recv(*s);
        ASSERT_TRUE(w);
        ASSERT_EQ(w->command, packet::A_WRTE);
        if (i == 0) {
            EXPECT_EQ(std::string(w->payload.begin() + 8, w->payload.end()), "/x,420");
        }
        send(*s, packet::A_OKAY, 5, open->arg0);
    }
    send(*s, packet::A_WRTE, 5, open->arg0, std::string_view("DENT\0\0\0\0", 8));
    auto r = f.get();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "Unexpected response to ID_DONE: 0x544e4544 (rejected)");
}

TEST(AdbInstall, PushesRunsPmAndRemoves)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    TempDir dir;
    std::string apk = "PK\x03\x04" + std::string(70000 - 4, 'z');
    write_file(dir / "app.apk", apk);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> seen;
    install::InstallRequest request { dir / "app.apk", d, std::make_shared<device::Progress>([&](std::uint64_t a, std::uint64_t b) { seen.emplace_back(a, b); }) };
    auto r = request.run();
    ASSERT_TRUE(r) << r.error().display();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front(), (std::pair<std::uint64_t, std::uint64_t>(0, 70000)));
    EXPECT_EQ(seen.back(), (std::pair<std::uint64_t, std::uint64_t>(70000, 70000)));
    auto commands = adbd.commands();
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_TRUE(commands[0].starts_with("pm install -r /data/local/tmp/pelidu_pkg_"));
    EXPECT_TRUE(commands[1].starts_with("rm -f /data/local/tmp/pelidu_pkg_"));
    EXPECT_TRUE(adbd.files().empty());
}

TEST(AdbInstall, ACancelEndsThePushAndNeverAsksThePackageManager)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    TempDir dir;
    write_file(dir / "app.apk", "PK\x03\x04" + std::string(400000, 'z'));
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    install::InstallRequest request { dir / "app.apk", d,
        std::make_shared<device::Progress>([cancelled](std::uint64_t sent, std::uint64_t) { cancelled->store(sent > 0); }) };
    request.cancelled = [cancelled] { return cancelled->load(); };
    auto r = request.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "the install was cancelled (cancelled)");
    for (auto const& command : adbd.commands())
        EXPECT_FALSE(command.starts_with("pm ")) << command;
}

TEST(AdbInstall, FailuresStillRemoveTheFile)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    TempDir dir;
    write_file(dir / "bad.apk", "not a zip");
    auto r = install::InstallRequest { dir / "bad.apk", d, nullptr }.run();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "pm install failed: Failure [INSTALL_PARSE_FAILED_NOT_APK] (install failed)");
    EXPECT_TRUE(adbd.files().empty());

    auto missing = install::InstallRequest { dir / "none.apk", d, nullptr }.run();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), error::ErrorKind::InvalidArg);
    EXPECT_TRUE(missing.error().message().starts_with("cannot open "));
}

TEST(AdbInstall, ExpectSuccess)
{
    EXPECT_TRUE(install::expect_success("line\nSuccess\n", error::ErrorKind::InstallFailed, "pm install"));
    auto blank = install::expect_success("  \n ", error::ErrorKind::InstallFailed, "pm install");
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error().message(), "pm install failed: ");
    auto trimmed = install::expect_success("\n\nFailure [X]\n\n", error::ErrorKind::InstallFailed, "pm install");
    EXPECT_EQ(trimmed.error().message(), "pm install failed: Failure [X]");
    auto a = install::remote_package_path();
    EXPECT_TRUE(a.starts_with("/data/local/tmp/pelidu_pkg_"));
    EXPECT_TRUE(a.ends_with(".apk"));
}

TEST(AdbDevice, ScreencapFastPathAndFilePath)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto png = d.screencap();
    ASSERT_TRUE(png);
    EXPECT_EQ(png->size(), 12u);
    EXPECT_TRUE(adbd.files().empty());

    // The exec path answers late: the file path is taken and the file removed afterwards.
    adbd.on_command([](std::string const& cmd) -> std::optional<std::string> {
        if (cmd == "screencap -p") {
            std::this_thread::sleep_for(1800ms);
            return "late";
        }
        return std::nullopt;
    });
    auto slow = d.screencap();
    ASSERT_TRUE(slow) << slow.error().display();
    EXPECT_EQ(*slow, *png);
    auto commands = adbd.commands();
    ASSERT_GE(commands.size(), 3u);
    EXPECT_TRUE(commands[commands.size() - 2].starts_with("screencap -p /data/local/tmp/pelidu_shot_"));
    EXPECT_TRUE(commands.back().starts_with("rm -f /data/local/tmp/pelidu_shot_"));
    EXPECT_TRUE(adbd.files().empty());
}

TEST(AdbDevice, AppListFromPackageManager)
{
    FakeAdbd adbd;
    adbd.set_packages({ "package:/data/app/com.zz-1/base.apk=com.zz", "package:/data/app/com.example-1/base.apk=com.example",
        "package:/system/app/Foo/Foo.apk=com.foo" });
    auto client = make_client();
    auto apps = client.device(adbd.addr()).apps(false);
    ASSERT_TRUE(apps);
    std::vector<apps::App> expected { { "com.example", std::nullopt, false }, { "com.zz", std::nullopt, false } };
    EXPECT_EQ(*apps, expected);
}

TEST(AdbApps, Parsing)
{
    auto helper = apps::parse_helper_list("com.example.tv\t1\tExample TV\ncom.example.b\t0\t   \ncom.example.c\t1\n1com.example\t0\tX\ncom..example\t0\tX\ncom.t\t0\tA\tB\r\n");
    std::vector<apps::App> h { { "com.example.tv", "Example TV", true }, { "com.example.b", std::nullopt, false }, { "com.t", "A\tB", false } };
    EXPECT_EQ(helper, h);
    auto pm = apps::parse_pm_list("package:/data/app/com.example-1/base.apk=com.example\npackage:/system/app/Foo/Foo.apk=com.foo\npackage:com.bar\n   package:/data/app/a=b/base.apk=com.c  \nnoise\n");
    std::vector<apps::App> p { { "com.example", std::nullopt, false }, { "com.foo", std::nullopt, true }, { "com.bar", std::nullopt, true }, { "com.c", std::nullopt, false } };
    EXPECT_EQ(pm, p);
    EXPECT_TRUE(types::is_java_ident("_a1", false));
    EXPECT_FALSE(types::is_java_ident("a$b", false));
    EXPECT_TRUE(types::is_java_ident("a$b", true));
    EXPECT_FALSE(types::is_java_ident("1a", false));
    EXPECT_FALSE(types::is_java_ident("", false));
    EXPECT_FALSE(types::is_java_ident("\xc3\xa9", false));
    std::string p255 = "a." + std::string(253, 'b');
    EXPECT_TRUE(types::is_package_name(p255));
    EXPECT_FALSE(types::is_package_name(p255 + "c"));
}

TEST(AdbDevice, IdleConnectionIsReapedButNotWhileAStreamIsOpen)
{
    FakeAdbd adbd;
    adbd.on_command([](std::string const& cmd) -> std::optional<std::string> {
        if (cmd == "sleep") {
            std::this_thread::sleep_for(600ms);
            return "woke\n";
        }
        return std::nullopt;
    });
    auto client = make_client(200ms);
    auto d = client.device(adbd.addr());
    auto sleeping = std::async(std::launch::async, [&] { return d.shell_raw("sleep"); });
    std::this_thread::sleep_for(450ms);
    std::optional<std::shared_ptr<connection::AdbConnection>> conn;
    for (int i = 0; i < 100 && !conn; ++i)
        if (!(conn = d.connection_now()))
            std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(conn && *conn && (*conn)->alive()) << "a stream open past the 200 ms idle time keeps the connection";
    std::weak_ptr<connection::AdbConnection> weak = *conn;
    conn.reset();
    EXPECT_EQ(*sleeping.get(), "woke\n");
    auto deadline = net::Clock::now() + 3s;
    while (!weak.expired() && net::Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(weak.expired());
    EXPECT_EQ(*d.shell_raw("echo again"), "again\n");
    EXPECT_EQ(adbd.connections_accepted(), 2u);
}

TEST(AdbDevice, SilentPeerMidStreamEndsWithinTheLimit)
{
    auto released = std::make_shared<std::atomic<bool>>(false);
    FakeAdbd adbd;
    adbd.on_command([released](std::string const& cmd) -> std::optional<std::string> {
        auto until = net::Clock::now() + 30s;
        while (cmd.starts_with("rm") && !released->load() && net::Clock::now() < until)
            std::this_thread::sleep_for(10ms);
        return std::nullopt;
    });
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto start = net::Clock::now();
    sync::remove_remote(d, "/data/local/tmp/x");
    auto took = net::Clock::now() - start;
    released->store(true);
    EXPECT_GE(took, 9s);
    EXPECT_LT(took, 12s);
}

}

namespace {

TEST(AdbDevice, DeviceThatFallsSilentEndsTimedOperationsInTime)
{
    FakeAdbd adbd;
    auto client = make_client();
    auto d = client.device(adbd.addr());
    auto conn = d.connection();
    ASSERT_TRUE(conn);
    adbd.go_silent_after(0);
    std::this_thread::sleep_for(350ms);
    auto start = net::Clock::now();
    EXPECT_FALSE((*conn)->answers(300ms)) << "a silent device does not open sync: in time";
    EXPECT_LT(net::Clock::now() - start, 1s);
    // A deadline bounds the opening too, not only the reading: 300 ms, not the 2 s open time-out.
    start = net::Clock::now();
    auto fast = d.exec_raw("screencap -p", net::Clock::now() + 300ms);
    ASSERT_FALSE(fast);
    EXPECT_EQ(fast.error().kind(), error::ErrorKind::Timeout);
    EXPECT_LT(net::Clock::now() - start, 1500ms);
    start = net::Clock::now();
    auto shot = d.screencap();
    ASSERT_FALSE(shot);
    EXPECT_EQ(shot.error().kind(), error::ErrorKind::Timeout);
    EXPECT_LT(net::Clock::now() - start, 5s) << "the fast path gives up after 1.5 s, the file path's open after 2 s";
    // A stream that opened and then hears nothing ends at its deadline.
    start = net::Clock::now();
    auto late = d.shell_raw("echo x", net::Clock::now() + 200ms);
    ASSERT_FALSE(late);
    EXPECT_LT(net::Clock::now() - start, 3s);
}

}
