// Home as a person waits on it while a mini-app installs from the cloud: a package server that
// answers the request and then sends nothing leaves Home saying so under the form, with a
// Cancel that the person clicks with the real pointer; the cancel ends the download (the
// server sees its connection closed), nothing is installed and no partial file stays.

#include "ui_step_builders.h"

#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/loopback_http_peer.h>
#include <velmora/testing/package_publisher.h>
#include <velmora/testing/temp_dir.h>

#include "x_click.h"

#include <fstream>
#include <thread>

using velmora::testing::CloudTestServer;
using velmora::testing::LoopbackHttpPeer;
using velmora::testing::Publisher;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

using namespace brevon_steps;

namespace {

constexpr auto STALLED_APP = "app.test.stalled";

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

}

TEST(HomeInstall, AStalledPackageDownloadSaysItWaitsAndIsCancelledWithThePointer)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    Publisher const publisher;
    TempDir home("brevon-home-stalled");
    auto const package = stalled_app_package(home);
    // A package server that answers the request's head (a 200 with the package's length) and
    // then sends nothing, and notes when the client closes the connection.
    LoopbackHttpPeer stalled([&](std::string const&) {
        return LoopbackHttpPeer::Answer { LoopbackHttpPeer::Act::Hold,
            "HTTP/1.1 200 OK\r\nContent-Type: application/zstd\r\nContent-Length: " + std::to_string(package.size()) + "\r\n\r\n" };
    });
    server.set_registry_record(STALLED_APP, { { "appId", STALLED_APP }, { "status", "published" }, { "name", "Stalled" } });
    server.set_update_answer(
        STALLED_APP, publisher.update_offer(STALLED_APP, "1.0.0", package, stalled.base() + "/stalled.tar.zst", package.size()));

    // The shipped bundle, Home and all, of a build that talks to the test server and trusts the
    // publisher's key.
    auto const bundle = configured_bundle(home.path(), [&](nlohmann::json& config) {
        config["velmoraServer"] = server.base_url();
        config["updateTrustedPublicKeys"] = { publisher.public_key() };
    });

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

    click_where_step_points(brevon, 3, std::chrono::seconds(120));
    ASSERT_TRUE(brevon.wait_for_output("UI step 5 done", std::chrono::seconds(60))) << brevon.output;

    // The cancel closed the connection: the server was asked once and heard the close.
    for (int i = 0; i < 300 && stalled.holds_closed() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stalled.holds_closed(), 1u);
    EXPECT_EQ(stalled.requests(), 1u);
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
