// Home as a person waits on it while a mini-app installs from the cloud: a package server that
// answers the request and then sends nothing leaves Home saying so under the form, with a
// Cancel that the person clicks with the real pointer; the cancel ends the download (the
// server sees its connection closed), nothing is installed and no partial file stays.

#include "ui_step_builders.h"

#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/package_publisher.h>
#include <velmora/testing/temp_dir.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <sstream>
#include <thread>

using velmora::testing::CloudTestServer;
using velmora::testing::Publisher;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

constexpr auto STALLED_APP = "app.test.stalled";

std::string sha256_hex(std::string const& bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i) {
        static constexpr char digits[] = "0123456789abcdef";
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    return hex;
}

// A package server on 127.0.0.1 that answers the first request's headers (a 200 with the
// package's length) and then sends nothing, and notes when the client closes the connection.
class StalledPackageServer {
public:
    explicit StalledPackageServer(std::size_t announced)
        : m_announced(announced)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int const yes = 1;
        ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 4) != 0)
            return;
        socklen_t length = sizeof address;
        ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~StalledPackageServer()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        ::close(m_listener);
    }

    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/stalled.tar.zst"; }
    int requests() const { return m_requests; }
    bool closed_by_client() const { return m_closed; }

private:
    // Ends with the test, whatever the client does: every wait is a short poll on the stop flag.
    void serve()
    {
        while (!m_stop) {
            pollfd listening { m_listener, POLLIN, 0 };
            if (::poll(&listening, 1, 100) <= 0)
                continue;
            int const peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0)
                continue;
            ++m_requests;
            std::string request;
            char buffer[4096];
            while (!m_stop && request.find("\r\n\r\n") == std::string::npos) {
                pollfd reading { peer, POLLIN, 0 };
                if (::poll(&reading, 1, 100) <= 0)
                    continue;
                auto const got = ::recv(peer, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                request.append(buffer, std::size_t(got));
            }
            auto const head = "HTTP/1.1 200 OK\r\nContent-Type: application/zstd\r\nContent-Length: " + std::to_string(m_announced)
                + "\r\n\r\n";
            (void)::send(peer, head.data(), head.size(), MSG_NOSIGNAL);
            // Nothing more: the body never comes. The client's close reads as the end of input.
            while (!m_stop) {
                pollfd reading { peer, POLLIN, 0 };
                if (::poll(&reading, 1, 100) <= 0)
                    continue;
                if (::recv(peer, buffer, sizeof buffer, 0) <= 0) {
                    m_closed = true;
                    break;
                }
            }
            ::close(peer);
        }
    }

    std::size_t m_announced;
    int m_listener = -1;
    int m_port = 0;
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_requests { 0 };
    std::atomic<bool> m_closed { false };
    std::thread m_thread;
};

// The package of a small mini-app, made with the tar and zstd programs.
std::string stalled_app_package(TempDir const& home)
{
    auto const dir = std::string(STALLED_APP) + "-1.0.0";
    home.write(dir + "/nyapp.json", std::string(R"({"appId":")") + STALLED_APP
            + R"(","appName":"Stalled","version":"1.0.0","pages":[{"name":"home","path":"pages/home/index.html"}]})");
    home.write(dir + "/pages/home/index.html", "<!DOCTYPE html><p>stalled</p>");
    auto const archive = home / (dir + ".tar.zst");
    auto const command = "tar --zstd -cf " + archive.string() + " -C " + (home / dir).string() + " nyapp.json pages";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(archive, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The update check's answer offering the package at `url`, its signed manifest naming the
// package's digest.
nlohmann::json offer_at(Publisher const& publisher, std::string const& bytes, std::string const& url)
{
    auto const digest = sha256_hex(bytes);
    auto const text = std::string(R"({"v":1,"kind":"nyapp","targetId":")") + STALLED_APP
        + R"(","channel":"release","platform":"any","version":"1.0.0","sha256":")" + digest + R"("})";
    return { { "updateInfo",
        { { "version", "1.0.0" }, { "downloadUrl", url }, { "sha256", digest }, { "packageSize", bytes.size() },
            { "authentication",
                { { "signed", velmora::testing::base64url(text) }, { "signatures", { publisher.sign(text) } } } } } } };
}

// The pointer of the X display moves to the point and presses and releases its first button.
void click_at(int x, int y)
{
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XFlush(display);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    XCloseDisplay(display);
}

}

TEST(HomeInstall, AStalledPackageDownloadSaysItWaitsAndIsCancelledWithThePointer)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    Publisher const publisher;
    TempDir home("brevon-home-stalled");
    auto const package = stalled_app_package(home);
    StalledPackageServer stalled(package.size());
    server.set_registry_record(STALLED_APP, { { "appId", STALLED_APP }, { "status", "published" }, { "name", "Stalled" } });
    server.set_update_answer(STALLED_APP, offer_at(publisher, package, stalled.url()));

    // The shipped bundle, Home and all, of a build that talks to the test server and trusts the
    // publisher's key.
    auto const bundle = home / "bundle";
    std::filesystem::create_directories(bundle);
    for (auto const& entry : std::filesystem::directory_iterator(BREVON_RESOURCES))
        if (entry.path().filename() != "app.json")
            std::filesystem::copy(entry.path(), bundle / entry.path().filename(), std::filesystem::copy_options::recursive);
    std::ifstream shipped(std::filesystem::path(BREVON_RESOURCES) / "app.json");
    auto config = nlohmann::json::parse(shipped);
    config["velmoraServer"] = server.base_url();
    config["updateTrustedPublicKeys"] = { publisher.public_key() };
    home.write("bundle/app.json", config.dump());

    auto const status = "document.getElementById('status').textContent";
    auto const listed = "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app).join()";
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "document.getElementById('installed-section').hidden" }, { "expect", false } },
        { { "eval", std::string("(document.getElementById('app-id').value = '") + STALLED_APP
                        + "', document.getElementById('open').requestSubmit(), true)" },
            { "expect", true } },
        // 2: the server sent the headers and nothing since: Home says it waits, and offers Cancel.
        { { "eval", std::string("[") + status + ", document.getElementById('cancel-open').hidden]" },
            { "expect", { std::string("Opening ") + STALLED_APP + "\u2026 Waiting for the server\u2026", false } } },
        // 3: where Cancel is on the screen; the test clicks there with the real pointer.
        { { "screenPoint", "#cancel-open" }, { "in", "velmora-content-card" } },
        { { "eval", std::string("[") + status + ", document.getElementById('cancel-open').hidden]" },
            { "expect", { std::string("Cancelled: ") + STALLED_APP + " was not installed.", true } } },
        { { "eval", listed }, { "expect", "" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home",
                "VELMORA_BUNDLE_DIR=" + bundle.string(), "BREVON_UI_STEPS=" + steps_file.string() }));

    auto const needle = std::string("UI point 3 ");
    ASSERT_TRUE(brevon.wait_for_output(needle, std::chrono::seconds(120))) << brevon.output;
    std::istringstream rest(brevon.output.substr(brevon.output.find(needle) + needle.size()));
    int x = 0, y = 0;
    ASSERT_TRUE(rest >> x >> y) << brevon.output;
    click_at(x, y);
    ASSERT_TRUE(brevon.wait_for_output("UI step 5 done", std::chrono::seconds(60))) << brevon.output;

    // The cancel closed the connection: the server was asked once and heard the close.
    for (int i = 0; i < 300 && !stalled.closed_by_client(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(stalled.closed_by_client());
    EXPECT_EQ(stalled.requests(), 1);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(60));

    // Nothing installed, no archive or partial file left, and no record of a pending update.
    std::vector<std::string> left;
    std::error_code error;
    for (auto it = std::filesystem::recursive_directory_iterator(home / "data", error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error))
        if (it->path().string().find(STALLED_APP) != std::string::npos || it->path().extension() == ".part"
            || it->path().extension() == ".zst")
            left.push_back(it->path().string());
    EXPECT_EQ(left, std::vector<std::string> {}) << brevon.output;
    EXPECT_EQ(brevon.output.find("attempt 2/3"), std::string::npos) << "a cancelled download is not tried again\n" << brevon.output;
}
