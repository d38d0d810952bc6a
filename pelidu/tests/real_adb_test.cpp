#include "hostile_device.h"
#include "peer.h"
#include "temp_dir.h"

#include <fake_adbd.h>

#include <pelidu/client.h>
#include <pelidu/device.h>

#include <gtest/gtest.h>

#include <cstdlib>

using namespace pelidu;
using namespace std::chrono_literals;
using testing_peers::FakeAdbd;
using testing_peers::run_program;

namespace {

// Debian's adb client with a server of its own: its own port, home and temporary folder, so it
// never meets another server or the user's keys; the server is ended when the test ends.
class AdbServer {
public:
    AdbServer(std::map<std::string, std::string> extra_env = {})
    {
        m_port = ScriptedPeer().port();
        m_env = { { "HOME", m_home.path.string() }, { "ANDROID_SDK_HOME", m_home.path.string() },
            { "ANDROID_USER_HOME", (m_home / ".android").string() }, { "TMPDIR", m_home.path.string() },
            { "ADB_MDNS", "0" }, { "ADB_LIBUSB", "0" }, { "ADB_VENDOR_KEYS", "" } };
        for (auto const& [k, v] : extra_env)
            m_env[k] = v;
    }
    ~AdbServer() { run({ "kill-server" }); }

    testing_peers::ProgramResult run(std::vector<std::string> args, std::chrono::milliseconds timeout = 30s)
    {
        std::vector<std::string> argv { *testing_peers::find_program("adb"), "-P", std::to_string(m_port) };
        argv.insert(argv.end(), args.begin(), args.end());
        return run_program(argv, m_env, timeout);
    }

    std::filesystem::path home() const { return m_home.path; }

private:
    TempDir m_home;
    std::uint16_t m_port;
    std::map<std::string, std::string> m_env;
};

bool adb_present()
{
    if (testing_peers::find_program("adb"))
        return true;
    char const* ci = std::getenv("CI");
    if (ci && std::string(ci) == "true")
        ADD_FAILURE() << "Debian's adb is not installed (package adb); CI must have it";
    return false;
}

std::string serial(FakeAdbd const& adbd) { return "127.0.0.1:" + std::to_string(adbd.port()); }

void connect(AdbServer& adb, FakeAdbd const& adbd)
{
    // A device that asks its user reports "failed to authenticate" first and comes online once
    // the key was accepted, as a real one does; wait-for-device sees it online either way.
    auto c = adb.run({ "connect", serial(adbd) });
    ASSERT_EQ(c.status, 0) << c.output;
    ASSERT_NE(c.output.find(serial(adbd)), std::string::npos) << c.output;
    auto w = adb.run({ "-s", serial(adbd), "wait-for-device" }, 20s);
    ASSERT_EQ(w.status, 0) << w.output;
}

TEST(RealAdb, TalksToTheFakeDaemonLikeOurClient)
{
    if (!adb_present())
        GTEST_SKIP() << "Debian's adb is not installed: the fake daemon is not checked against a real client";
    FakeAdbd::Options options;
    options.auth = FakeAdbd::Auth::KeysOrUser;
    FakeAdbd adbd(options);
    AdbServer adb;
    connect(adb, adbd);

    auto shell = adb.run({ "-s", serial(adbd), "shell", "echo", "hello", "world" });
    ASSERT_EQ(shell.status, 0) << shell.output;
    client::ClientOptions copts;
    copts.idle_timeout.reset();
    client::Client ours(test_key(), copts);
    auto device = ours.device(adbd.addr());
    auto prompt = device.authorize();
    ASSERT_TRUE(prompt) << prompt.error().display();
    if (prompt->has_value()) {
        ASSERT_TRUE(std::move(**prompt).wait_timeout(5s));
    }
    auto our_shell = device.shell_raw("echo hello world");
    ASSERT_TRUE(our_shell);
    EXPECT_EQ(shell.output, *our_shell);
    EXPECT_EQ(shell.output, "hello world\n");

    TempDir work;
    std::string content;
    for (int i = 0; i < 300000; ++i)
        content += char('a' + i % 26);
    write_file(work / "up.bin", content);
    auto push = adb.run({ "-s", serial(adbd), "push", (work / "up.bin").string(), "/data/local/tmp/up.bin" });
    ASSERT_EQ(push.status, 0) << push.output;
    auto stored = adbd.file("/data/local/tmp/up.bin");
    ASSERT_TRUE(stored);
    EXPECT_EQ(std::string(stored->begin(), stored->end()), content);

    auto pull = adb.run({ "-s", serial(adbd), "pull", "/data/local/tmp/up.bin", (work / "down.bin").string() });
    ASSERT_EQ(pull.status, 0) << pull.output;
    EXPECT_EQ(read_file(work / "down.bin"), content);
    auto our_pull = device.pull_bytes("/data/local/tmp/up.bin");
    ASSERT_TRUE(our_pull);
    EXPECT_EQ(std::string(our_pull->begin(), our_pull->end()), content);
}

TEST(RealAdb, AcceptsOurKeyFileAsAVendorKey)
{
    if (!adb_present())
        GTEST_SKIP() << "Debian's adb is not installed: our key file is not checked against a real client";
    TempDir keys;
    auto key = crypto::KeyPair::load_or_create(keys / "adbkey");
    ASSERT_TRUE(key);
    FakeAdbd::Options options;
    options.auth = FakeAdbd::Auth::Keys;
    options.trusted = { *(*key)->android_pubkey_string() };
    FakeAdbd adbd(options);
    AdbServer adb({ { "ADB_VENDOR_KEYS", (keys / "adbkey").string() } });
    connect(adb, adbd);
    auto shell = adb.run({ "-s", serial(adbd), "shell", "echo", "vendor" });
    EXPECT_EQ(shell.status, 0) << shell.output;
    EXPECT_EQ(shell.output, "vendor\n");
    EXPECT_GE(adbd.signatures_accepted(), 1u);
    EXPECT_TRUE(adbd.offered_keys().empty());
}

// The breaking device is one a real client talks to: it connects and reads the stream up to the
// refused packet. (Over the old shell protocol the real client then exits as if the command
// had ended; ours reports the broken stream.)
TEST(RealAdb, ReadsTheBreakingDevicesStreamUpToTheRefusedPacket)
{
    if (!adb_present())
        GTEST_SKIP() << "Debian's adb is not installed: the breaking device is not checked against a real client";
    HostileDevice device(HostileDevice::Mode::Break);
    AdbServer adb;
    auto const name = device.addr().to_string();
    auto c = adb.run({ "connect", name });
    ASSERT_EQ(c.status, 0) << c.output;
    auto shell = adb.run({ "-s", name, "shell", "echo", "partial" }, 20s);
    EXPECT_EQ(shell.output, "partial output\n");
}

}
