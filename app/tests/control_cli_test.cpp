// brevon started as the command-line client, against a control server this test runs in its
// own process with the application's data directory layout.

#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/control_runtime/framework_routes.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/platform/app_screenshot.h>
#include <velmora/platform/desktop_services.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using velmora::testing::Child;
using velmora::testing::TempDir;

namespace {

namespace fs = std::filesystem;
namespace local_control = velmora::control_runtime::local_control;

class OneWindow : public velmora::platform::AppScreenshot {
public:
    void list_app_windows(velmora::platform::WindowDone<std::vector<velmora::platform::WindowInfo>> done) override
    {
        done(std::vector<velmora::platform::WindowInfo> { { "3", "Brevon", true, true, true, 1024, 768 } });
    }
    void take_app_screenshot(std::optional<std::string>, velmora::platform::WindowDone<std::string> done) override
    {
        done(std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x02\0\0\0\x01", 24));
    }

protected:
    void raise_window(std::int64_t, bool, velmora::platform::WindowDone<void> done) override { done({}); }
};

struct Outcome {
    int status;
    std::string output;
};

Outcome brevon_cli(fs::path const& home, std::vector<std::string> args)
{
    args.insert(args.begin(), { BREVON_BIN, "--cli" });
    auto child = Child::spawn(args, { "XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string() });
    child.wait_for_output("\x01never", std::chrono::seconds(20));
    auto status = child.wait_exit(std::chrono::seconds(10));
    return { status.value_or(-1), child.output };
}

// The control server of an application that declares app use, in this process, in the data
// directory of `home`; the socket it listens on.
fs::path serve_control(fs::path const& home)
{
    auto const data_dir = home / "data" / "app.brevon";
    velmora::app_context::AppConfig config;
    config.capabilities = velmora::app_context::CapabilitiesConfig {};
    config.capabilities->app_use = true;
    EXPECT_TRUE(velmora::app_context::install_app_config(config));
    velmora::platform::install_desktop_services({ .windows = std::make_shared<OneWindow>() });
    velmora::control_runtime::install_framework_routes();
    fs::create_directories(data_dir / "app_state");
    EXPECT_TRUE(local_control::install(data_dir / "app_state"));
    EXPECT_TRUE(local_control::switch_server(true));
    return data_dir / "velmora/control/control.sock";
}

constexpr char const* DOCTOR = "platform     linux\ncoordinates  window_content_points\nwindows      yes\nscreenshot   yes\n"
                               "mouse        yes\nkeyboard     yes\nmodifiers    native\n";

TEST(ControlCli, BrevonDrivesTheApplicationOverItsControlSocket)
{
    TempDir home("brevon-cli");
    auto const data_dir = home.path() / "data" / "app.brevon";

    // Nothing listens yet: the client names the default socket and fails as "failed".
    auto unreachable = brevon_cli(home.path(), { "windows" });
    EXPECT_EQ(unreachable.status, 10);
    EXPECT_EQ(unreachable.output,
        "Error: failed to reach the control socket at " + (data_dir / "velmora/control/control.sock").string() + "\n");

    serve_control(home.path());
    auto doctor = brevon_cli(home.path(), { "doctor" });
    EXPECT_EQ(doctor.status, 0);
    EXPECT_EQ(doctor.output, DOCTOR);

    auto windows = brevon_cli(home.path(), { "windows" });
    EXPECT_EQ(windows.status, 0);
    EXPECT_EQ(windows.output, "ID            FOCUS  MAIN   VISIBLE  SIZE       TITLE\n"
                              "3             yes    yes    yes      1024x768   Brevon\n");

    auto const picture = home.path() / "shot.png";
    auto shot = brevon_cli(home.path(), { "screenshot", "-o", picture.string() });
    EXPECT_EQ(shot.status, 0);
    EXPECT_EQ(shot.output, picture.string() + "  (24 bytes)\n");
    EXPECT_EQ(fs::file_size(picture), 24u);

    // The product declares appUse only: keyboard input is admitted, but nothing serves it here.
    auto key = brevon_cli(home.path(), { "key", "type", "hello" });
    EXPECT_EQ(key.status, 10);
    EXPECT_NE(key.output.find("Error: app.keyboard failed (request_failed): "), std::string::npos) << key.output;

    auto usage = brevon_cli(home.path(), { "mouse" });
    EXPECT_EQ(usage.status, 2);

    // Switched off, the endpoint file is withdrawn and clients find nobody again.
    ASSERT_TRUE(local_control::switch_server(false));
    EXPECT_EQ(brevon_cli(home.path(), { "doctor" }).status, 10);
}

// Programs that send a request and never read its answer, larger than their socket holds, each
// held one of the server's threads while the answer waited to be written, up to 30 s: forty made
// `brevon --cli doctor` take 25 s, and 170 made it give up. Beside 170 of them it answers now
// as it does alone.
TEST(ControlCli, PeersThatNeverReadTheirAnswersDoNotHoldUpTheDoctor)
{
    TempDir home("brevon-cli-unread");
    auto const socket = serve_control(home.path());
    auto const request = R"({"type":"request","id":"unread","method":"echo","params":")" + std::string(512 * 1024, 'x') + "\"}\n";
    std::vector<int> peers;
    for (int i = 0; i < 170; ++i) {
        int const fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, socket.c_str(), socket.string().size() + 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << i;
        peers.push_back(fd);
        // Sent whole (the server reads every request it is sent), never read.
        for (std::string_view rest = request; !rest.empty();) {
            auto const sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                break;
            rest.remove_prefix(std::size_t(sent));
        }
    }
    auto doctor = brevon_cli(home.path(), { "doctor" });
    EXPECT_EQ(doctor.status, 0) << doctor.output;
    EXPECT_EQ(doctor.output, DOCTOR);
    for (int fd : peers)
        ::close(fd);
    ASSERT_TRUE(local_control::switch_server(false));
}


// A FIFO in the endpoint file's place held `brevon --cli --help` and every command until
// someone wrote to it: the help is answered without the file, and a command falls back to the
// default socket at once.
TEST(ControlCli, AFifoInPlaceOfTheEndpointFileHoldsNoCommand)
{
    TempDir home("brevon-cli-fifo");
    auto const control = home.path() / "data" / "app.brevon" / "velmora" / "control";
    fs::create_directories(control);
    ASSERT_EQ(::mkfifo((control / "endpoint").c_str(), 0600), 0);

    auto help = brevon_cli(home.path(), { "--help" });
    EXPECT_EQ(help.status, 0) << help.output;
    EXPECT_NE(help.output.find("Usage: brevon --cli"), std::string::npos) << help.output;
    auto windows = brevon_cli(home.path(), { "windows" });
    EXPECT_EQ(windows.status, 10);
    EXPECT_EQ(windows.output, "Error: failed to reach the control socket at " + (control / "control.sock").string() + "\n");
}
}

// What `brevon --help` tells a person who has only the program: the command-line client and the
// variables of a development run, without a display.
TEST(ControlCli, HelpNamesTheCommandLineClientAndTheDevelopmentVariables)
{
    TempDir home("brevon-help");
    auto help = Child::spawn({ BREVON_BIN, "--help" }, { "HOME=" + home.path().string() });
    help.wait_for_output("\x01never", std::chrono::seconds(10));
    EXPECT_EQ(help.wait_exit(std::chrono::seconds(10)), 0) << help.output;
    for (auto const* named : { "--cli", "VELMORA_NYAPP_PATH", "VELMORA_DEV_WS_URL", "VELMORA_LOG_LEVEL" })
        EXPECT_NE(help.output.find(named), std::string::npos) << named << "\n" << help.output;
    // A product command's help names it as the person types it.
    for (std::string command : { "apps", "function" }) {
        auto usage = Child::spawn({ BREVON_BIN, "--cli", command, "--help" }, { "HOME=" + home.path().string() });
        usage.wait_for_output("\x01never", std::chrono::seconds(10));
        EXPECT_EQ(usage.wait_exit(std::chrono::seconds(10)), 0) << usage.output;
        EXPECT_NE(usage.output.find("Usage: brevon --cli " + command + " [OPTIONS]"), std::string::npos) << usage.output;
    }
    auto version = Child::spawn({ BREVON_BIN, "--version" }, { "HOME=" + home.path().string() });
    version.wait_for_output("\x01never", std::chrono::seconds(10));
    EXPECT_EQ(version.wait_exit(std::chrono::seconds(10)), 0);
    EXPECT_EQ(version.output, "brevon 0.1.0\n");
}
