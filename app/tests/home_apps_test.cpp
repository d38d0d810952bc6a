// Home as a person starts from it: the running application with a cloud server configured and
// a mini-app installed in its store; Home lists that app and opens it with one click. And in a
// signed-in run the Control app's directory is read back, in process and by `brevon --cli apps`,
// and `brevon --cli function` calls a write function only after the consent card over the window.

#include "brevon_env.h"
#include "store_fixture.h"
#include "ui_step_builders.h"

#include <velmora/testing/child_process.h>
#include <velmora/testing/cloud_test_server.h>
#include <velmora/testing/temp_dir.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>

#include "x_click.h"

using namespace brevon_steps;
using velmora::testing::CloudTestServer;
using velmora::testing::SessionBus;
using velmora::testing::TempDir;

namespace {

// The shipped bundle of a build that talks to `server`, with another home mini-app if given.
void bundle_for(TempDir const& home, std::string const& server, std::optional<std::string> const& home_app = {})
{
    brevon_steps::configured_bundle(home.path(), [&](nlohmann::json& config) {
        config["velmoraServer"] = server;
        if (home_app) {
            config["homeAppId"] = *home_app;
            config["velmoraId"] = "velmora.test.cloud";
        }
    }, home_app ? std::optional(brevon_steps::main_only_declaration(*home_app)) : std::nullopt);
}

struct Ran {
    std::optional<int> status;
    std::string output;
};

Ran brevon_function(SessionBus const& bus, TempDir const& home, std::vector<std::string> args)
{
    args.insert(args.begin(), { BREVON_BIN, "--cli", "function" });
    auto cli = velmora::testing::Child::spawn(args, brevon_env(bus, home.path(), {}));
    cli.wait_for_output("\x01never", std::chrono::seconds(30));
    auto status = cli.wait_exit(std::chrono::seconds(10));
    return { status, cli.output };
}

}

TEST(HomeApps, HomeListsTheInstalledMiniAppsAndOpensOneWithAClick)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    server.set_interactive(false);
    TempDir home("brevon-home-apps");
    bundle_for(home, server.base_url());
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app + '=' + b.querySelector('.name').textContent).join()" },
            { "expect", "app.test.second=Second" } },
        { { "eval", "document.getElementById('installed-section').hidden" }, { "expect", false } },
        // No identity is signed in, so there is no directory to show.
        { { "eval", "document.getElementById('directory-section').hidden" }, { "expect", true } },
        // The configuration names a cloud server: Home offers to sign in and says what it found
        // of an update.
        { { "eval", "[document.getElementById('account-section').hidden, document.getElementById('sign-in').textContent,"
                    " document.getElementById('update-section').hidden, document.getElementById('update-text').textContent !== '']" },
            { "expect", { false, "Sign in", false, true } } },
        { { "control", "brevon.apps.list" }, { "contains", R"("code":"unavailable")" } },
        // Signed in, Home offers another account and says what that does.
        { { "eval", "(document.getElementById('sign-in').click(), true)" }, { "expect", true } },
        { { "eval", "[document.getElementById('sign-in').textContent, document.getElementById('sign-in-more').hidden]" },
            { "expect", { "Add another account", false } } },
        { { "eval", "(document.querySelector('#installed button[data-app=\"app.test.second\"]').click(), true)" },
            { "expect", true } },
        page_is("second"),
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home",
                "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
    // The app directory is tied to the cloud client: no warning that it has no identity source.
    EXPECT_EQ(brevon.output.find("has no identity source"), std::string::npos) << brevon.output;
}

// Home as a person keeps it open: an app is listed under the name the registry gives it, one
// installed while Home was away is listed when Home shows again.
TEST(HomeApps, HomeListsUnderTheRegistrysNameAndAgainWhenItShowsAfterAnInstall)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    server.set_registry_record("app.test.second",
        { { "appId", "app.test.second" }, { "status", "published" }, { "name", "The Second" } });
    TempDir home("brevon-home-relist");
    bundle_for(home, server.base_url());
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    record_registry_name(home.path(), "app.test.second", "The Second");
    auto const listed = "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app + '=' + "
                        "b.querySelector('.name').textContent).join()";
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", listed }, { "expect", "app.test.second=The Second" } },
        { { "eval", "document.getElementById('update-text').textContent" }, { "expect", "Brevon is up to date." } },
        // 2: meanwhile another app is installed; the person goes to the browser and back.
        { { "eval", "(document.getElementById('open-browser').click(), true)" }, { "expect", true } },
        { { "mapped", "velmora-browser-address" }, { "expect", true } },
        { { "pointer", "click" }, { "on", "velmora-sidebar-main-home" } },
        { { "eval", listed }, { "expect", "app.test.nologic=No Logic,app.test.second=The Second" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home",
                "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI step 1 done", std::chrono::seconds(120))) << brevon.output;
    install_fixture_app(home.path(), BREVON_NO_LOGIC_FIXTURE);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

// Home as a person reads it without a cloud server: each tile's tooltip is the app's whole name,
// an app installed while Home is on screen is listed without leaving Home, and an id that names
// no installed app is answered in a person's words: it is not installed, and installing needs a
// server this configuration does not name.
TEST(HomeApps, WithoutACloudServerHomeNamesItsAppsListsAnInstallAndSaysWhyAnIdDoesNotOpen)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-home-serverless");
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    auto const listed = "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app + '=' + "
                        "b.querySelector('.name').textContent + '=' + b.title).join()";
    nlohmann::json const steps = nlohmann::json::array({
        { { "eval", listed }, { "expect", "app.test.second=Second=Second" } },
        { { "eval", "document.getElementById('account-section').hidden" }, { "expect", true } },
        // 2: meanwhile another app is installed, and Home stays on screen.
        { { "eval", listed }, { "expect", "app.test.nologic=No Logic=No Logic,app.test.second=Second=Second" } },
        { { "eval", "(document.getElementById('app-id').value = 'com.example.absent',"
                    " document.querySelector('#open button').click(), true)" },
            { "expect", true } },
        { { "eval", "document.getElementById('status').textContent" },
            { "expect", "No mini-app with the id com.example.absent is installed. Installing one needs a cloud server, "
                        "and this configuration names none (velmoraServer in app.json)." } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home", "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI step 1 done", std::chrono::seconds(120))) << brevon.output;
    install_fixture_app(home.path(), BREVON_NO_LOGIC_FIXTURE);
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

// Open clicked with the real pointer while the field is empty says what Open needs, and the keys
// the person then types go into the field: it did nothing and said nothing.
TEST(HomeApps, OpenWithAnEmptyFieldSaysToTypeAnIdAndTheKeysGoThere)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-home-open-empty");
    auto const status = "document.getElementById('status').textContent";
    nlohmann::json const steps = nlohmann::json::array({
        // Home drew its logic's data (its last line of facts is the data's), so the form is
        // where it stays: a point taken before that is where the form was before Home's
        // sections showed.
        { { "eval", std::string(status) + " + '|' + document.getElementById('app-id').value + '|' + "
                                          "(document.getElementById('facts').textContent !== '')" },
            { "expect", "||true" } },
        // 1: where Open is; the test clicks there.
        { { "screenPoint", "#open button" }, { "in", "velmora-content-card" } },
        { { "eval", status }, { "expect", "Type a mini-app's id to open it, such as com.example.notes." } },
        { { "realKey", "a" } },
        { { "eval", "document.activeElement.id + '=' + document.getElementById('app-id').value" }, { "expect", "app-id=a" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home", "BREVON_UI_STEPS=" + steps_file.string() }));
    click_where_step_points(brevon, 1, std::chrono::seconds(120));
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(90));
}

// An index of the installed apps that another program damaged keeps no one from starting: it is
// set aside under a name of its own, the apps whose folders are still there are listed on Home
// as before, and a banner tells the person what happened and where the file as it was is kept.
TEST(HomeApps, ADamagedIndexIsSetAsideAndRebuiltFromTheInstalledFolders)
{
    std::string noise(16384, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<char>((i * 2654435761u) >> 13);
    // An empty file is damage too beside an installed app: every index is made with its tables.
    for (auto const& bytes : { noise, std::string() }) {
        SCOPED_TRACE(bytes.size());
        SessionBus bus;
        ASSERT_TRUE(bus.ok());
        TempDir home("brevon-home-damaged-index");
        install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
        auto const index = velmora::nyapp::metadata::database_path(brevon_data_dirs(home.path()).data);
        std::filesystem::remove(index.string() + "-wal");
        std::filesystem::remove(index.string() + "-shm");
        std::ofstream(index, std::ios::binary | std::ios::trunc) << bytes;
        nlohmann::json const steps = nlohmann::json::array({
            { { "eval", "[...document.querySelectorAll('#installed button')].map((b) => b.dataset.app).join()" },
                { "expect", "app.test.second" } },
            { { "labels", "velmora-banner" },
                { "startWith",
                    { "The list of installed mini-apps was damaged",
                        "It was rebuilt from the installed apps. The file as it was is kept as " + index.string() + ".corrupt-" } } },
        });
        auto const steps_file = home.path() / "steps.json";
        std::ofstream(steps_file) << steps.dump();
        auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
            brevon_env(bus, home.path(),
                { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home", "BREVON_UI_STEPS=" + steps_file.string() }));
        expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
        std::vector<std::string> copies;
        for (auto const& item : std::filesystem::directory_iterator(index.parent_path())) {
            auto const name = item.path().filename().string();
            if (name.starts_with("nyapp-index.db.corrupt-") && !name.ends_with("-wal")) {
                std::ifstream in(item.path(), std::ios::binary);
                copies.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
        }
        EXPECT_EQ(copies, std::vector<std::string> { bytes }) << brevon.output;
        EXPECT_NE(brevon.output.find("[NyAppIndex] " + index.string() + ": "), std::string::npos) << brevon.output;
        EXPECT_NE(brevon.output.find("set aside as"), std::string::npos) << brevon.output;
    }
}

// A FIFO, folder or link where brevon keeps a file, or a file or link where it keeps a folder,
// no longer hangs it before any window or stops its start: each is set aside whole, made again,
// the person is told, and a SIGTERM ends brevon as ever.
TEST(HomeApps, OddEntriesWhereTheStoresBelongAreSetAsideAndBrevonStartsAndEnds)
{
    namespace fs = std::filesystem;
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    TempDir home("brevon-home-odd-entries");
    auto const dirs = brevon_data_dirs(home.path());
    auto const state = dirs.data / "app_state";
    auto const velmora_dir = dirs.data / "velmora";
    auto const elsewhere = home.path() / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directories(state / "browser-profile");
    fs::create_directories(velmora_dir);
    fs::create_directories(dirs.cache);
    enum class Odd { Fifo, Folder, File, Link };
    struct Planted {
        fs::path path;
        Odd odd;
        bool folder; // what belongs there
    };
    std::vector<Planted> const planted = {
        { state / "settings.json", Odd::Fifo, false },
        { state / "browser-profile" / "cookies.sqlite", Odd::Fifo, false },
        { dirs.data / "instance.lock", Odd::Folder, false },
        { velmora::nyapp::metadata::database_path(dirs.data), Odd::Folder, false },
        { dirs.cache / "browser-cache", Odd::File, true },
        { velmora_dir / "nyapps", Odd::File, true },
        { velmora_dir / "storage", Odd::File, true },
        { velmora_dir / "userdata", Odd::Link, true },
    };
    for (auto const& p : planted) {
        switch (p.odd) {
        case Odd::Fifo:
            ASSERT_EQ(::mkfifo(p.path.c_str(), 0600), 0) << p.path;
            break;
        case Odd::Folder:
            fs::create_directories(p.path);
            break;
        case Odd::File:
            std::ofstream(p.path) << "in the way";
            break;
        case Odd::Link:
            // A link to a file, where a folder belongs: a link to a folder of the person's own
            // would be theirs to keep.
            std::ofstream(elsewhere / "a-file") << "left alone";
            fs::create_symlink(elsewhere / "a-file", p.path);
            break;
        }
    }
    nlohmann::json const steps = nlohmann::json::array({
        { { "shown", "velmora-banner" }, { "expect", true } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home", "BREVON_UI_STEPS=" + steps_file.string() }));
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));

    for (auto const& p : planted) {
        SCOPED_TRACE(p.path.string());
        auto const status = fs::symlink_status(p.path);
        if (p.folder)
            EXPECT_TRUE(fs::is_directory(status)) << "made again";
        else
            EXPECT_FALSE(fs::is_fifo(status) || fs::is_directory(status) || fs::is_symlink(status));
        std::vector<fs::file_type> copies;
        for (auto const& item : fs::directory_iterator(p.path.parent_path()))
            if (item.path().filename().string().starts_with(p.path.filename().string() + ".corrupt-"))
                copies.push_back(fs::symlink_status(item.path()).type());
        auto const kind = p.odd == Odd::Fifo ? fs::file_type::fifo
            : p.odd == Odd::Folder          ? fs::file_type::directory
            : p.odd == Odd::File            ? fs::file_type::regular
                                            : fs::file_type::symlink;
        EXPECT_EQ(copies, std::vector<fs::file_type> { kind }) << "set aside whole, as it was\n" << brevon.output;
        EXPECT_NE(brevon.output.find(p.path.string() + ": a "), std::string::npos) << brevon.output;
    }
    std::vector<fs::path> left;
    for (auto const& item : fs::directory_iterator(elsewhere))
        left.push_back(item.path().filename());
    EXPECT_EQ(left, std::vector<fs::path> { "a-file" }) << "what a link led to is left alone";
    std::ifstream kept(elsewhere / "a-file");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "left alone");
}

// A mini-app its registry keeps closed for maintenance does not open from its sidebar tile: the
// person is told why in a dialog over the window, dismisses it with its button, and stays on Home.
TEST(HomeApps, AnAppUnderMaintenanceIsNotOpenedAndThePersonIsToldWhy)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    server.set_registry_record("app.test.second",
        { { "appId", "app.test.second" }, { "status", "maintain" }, { "name", "Second" }, { "description", "The second app" } });
    TempDir home("brevon-home-maintained");
    bundle_for(home, server.base_url());
    install_fixture_app(home.path(), BREVON_SECOND_FIXTURE);
    // The app was pinned to the sidebar before its registry closed it.
    home.write("data/app.brevon/shell-pins-v1.json", R"({"version":1,"items":[{"kind":"nyapp","key":"app.test.second"}]})");
    nlohmann::json const steps = nlohmann::json::array({
        { { "pointer", "click" }, { "on", "velmora-sidebar-pin-nyapp:app.test.second" } },
        { { "labels", "velmora-nyapp-unavailable-alert" },
            { "expect", { "This App Is Unavailable", "The app is under maintenance. Try again later.", "OK" } } },
        { { "pointer", "click" }, { "label", "OK" } },
        { { "mapped", "velmora-nyapp-unavailable-alert" }, { "expect", false } },
        { { "eval", "document.getElementById('installed-section').hidden" }, { "expect", false } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_RESOURCES + "/app.brevon.home",
                "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(), "BREVON_UI_STEPS=" + steps_file.string() }));
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}

TEST(HomeApps, SignedInTheDirectoryIsReadBackAndAWriteFunctionCalledFromTheCommandLineWaitsForTheCard)
{
    SessionBus bus;
    ASSERT_TRUE(bus.ok());
    CloudTestServer server;
    server.set_app_delegate_manifest("app.test.second",
        nlohmann::json::parse(R"({"functions":[{"name":"echo","effect":"write","delegate":true,"description":"Says it back"}]})"));
    server.set_registry_record("app.test.second",
        { { "appId", "app.test.second" }, { "status", "published" }, { "name", "Second" }, { "description", "The second app" } });
    TempDir home("brevon-function-card");
    bundle_for(home, server.base_url(), "app.test.cloud");
    nlohmann::json const steps = nlohmann::json::array({
        page_is("home"),
        run("signIn"),
        { { "eval", "document.getElementById('outcome').textContent.startsWith('tenant-a ')" }, { "expect", true } },
        // Signed in, the Control app's directory is stored and read back with the registry's names.
        run("directory"),
        outcome_is("app.test.cloud=app.test.cloud=-|app.test.second=Second=The second app"),
        { { "controlSocket", true } },
        // The cards of the two calls the test makes meanwhile.
        { { "click", "deny" } },
        { { "click", "allow" } },
    });
    auto const steps_file = home.path() / "steps.json";
    std::ofstream(steps_file) << steps.dump();
    auto brevon = velmora::testing::Child::spawn({ BREVON_BIN },
        brevon_env(bus, home.path(),
            { std::string("VELMORA_NYAPP_PATH=") + BREVON_CLOUD_FIXTURE, "VELMORA_BUNDLE_DIR=" + (home / "bundle").string(),
                "BREVON_UI_STEPS=" + steps_file.string() }));
    ASSERT_TRUE(brevon.wait_for_output("UI step 5 done", std::chrono::seconds(120))) << brevon.output;

    auto apps = velmora::testing::Child::spawn({ BREVON_BIN, "--cli", "apps", "list" }, brevon_env(bus, home.path(), {}));
    apps.wait_for_output("\x01never", std::chrono::seconds(30));
    EXPECT_EQ(apps.wait_exit(std::chrono::seconds(10)), 0) << apps.output;
    EXPECT_EQ(apps.output, "app.test.cloud\tapp.test.cloud\nSecond\tapp.test.second\tThe second app\n");

    auto const listed = brevon_function(bus, home, { "--app", "app.test.second", "list" });
    EXPECT_EQ(listed.status, 0) << listed.output;
    EXPECT_EQ(listed.output, "echo\twrite\tSays it back\n");
    auto const denied = brevon_function(bus, home, { "--app", "app.test.second", "invoke", "echo", R"({"n":1})" });
    EXPECT_EQ(denied.status, 6);
    EXPECT_EQ(denied.output, "Error: function.invoke failed (permission): The user declined this function call.\n");
    auto const allowed = brevon_function(bus, home, { "--app", "app.test.second", "invoke", "echo", R"({"n":1})" });
    EXPECT_EQ(allowed.status, 0) << allowed.output;
    auto const answer = nlohmann::json::parse(allowed.output, nullptr, false);
    EXPECT_EQ(answer.value("function", ""), "echo") << allowed.output;
    EXPECT_EQ(answer.value("payload", nlohmann::json()), nlohmann::json({ { "n", 1 } })) << allowed.output;
    expect_steps_ran_then_quit(brevon, std::chrono::seconds(150));
}
