// `brevon --cli function` against the product's function namespace served by a control server
// this test runs in its own process, with a cloud whose functions the test plays and a consent
// card it answers.

#include <brevon/product_cli/consent.h>
#include <brevon/product_cli/function.h>

#include <velmora/control_runtime/local_control.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <mutex>

namespace {

namespace consent = brevon::product_cli::consent;
namespace function = brevon::product_cli::function;
namespace fs = std::filesystem;
using velmora::json::Value;

// Plays the cloud side of function calls: every app id gets the same manifest, and the calls that
// reach invoke are recorded in ran, so the test can tell a call that was stopped from one that
// went through.
class Cloud final : public function::FunctionsClient {
public:
    function::Outcome<function::ListedManifest> delegate_manifest(std::string const& app) override
    {
        return function::ListedManifest { app, manifest };
    }
    function::Outcome<Value> delegate_info(std::string const&, std::string const& name) override
    {
        // Matches on the name alone; an unknown name falls through the loop to a NotFound failure.
        for (auto const& entry : manifest["functions"])
            if (entry["name"] == name)
                return entry;
        velmora::cloud::functions::FunctionFailure missing;
        missing.message = "Cloud function '" + name + "' is not available to delegates.";
        missing.failure_class = velmora::cloud::functions::FunctionFailureClass::NotFound;
        return std::unexpected(missing);
    }
    function::Outcome<Value> invoke(std::string const&, std::string const& name, std::string const& payload) override
    {
        std::lock_guard guard(lock);
        // Name and payload are joined by one space, so invoking save with {"text":"hi"} is
        // recorded as: save {"text":"hi"}
        ran.push_back(name + " " + payload);
        return Value { { "ok", name } };
    }
    function::Outcome<Value> upload(std::string const&, std::string const& file, std::string const&) override
    {
        return Value { { "file", file } };
    }

    // Inside the raw string \n is a JSON escape, so the parsed description holds a real line break
    // followed by a space. The listing must turn both into one space, giving "Counts notes", to
    // keep one function per line. The second function has no description, and its row ends after
    // the effect.
    Value manifest = Value::parse(R"({"functions":[{"name":"count","effect":"read","description":"Counts\n notes"},
        {"name":"save","effect":"write"}]})");
    // Guards ran, which invoke appends to and the test body reads; hold it for both.
    std::mutex lock;
    std::vector<std::string> ran;
};

struct Outcome {
    int status;
    std::string output;
};

Outcome brevon_cli(fs::path const& home, std::vector<std::string> args)
{
    args.insert(args.begin(), { BREVON_BIN, "--cli", "function" });
    // XDG_DATA_HOME must be the parent of the app.brevon folder the test installs the control
    // server under.
    auto child = velmora::testing::Child::spawn(args, { "XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string() });
    // No expected output contains this marker, so the wait serves to gather output, not to find a
    // match.
    child.wait_for_output("\x01never", std::chrono::seconds(20));
    auto status = child.wait_exit(std::chrono::seconds(10));
    // A child with no exit status in time yields -1, which matches none of the statuses expected
    // below (0, 2 and 6).
    return { status.value_or(-1), child.output };
}

TEST(FunctionCli, ListsInvokesAndUploadsThroughTheRunningApplication)
{
    velmora::testing::TempDir home("brevon-function-cli");
    auto const data_dir = home.path() / "data" / "app.brevon";
    auto cloud = std::make_shared<Cloud>();
    function::install_functions_client(cloud);
    // The prompt captures allow and cards by reference, so both have to outlive the calls that may
    // show a card.
    std::atomic<bool> allow = false;
    std::atomic<int> cards = 0;
    consent::install_prompt([&](consent::ConsentRequest const&) -> std::expected<bool, std::string> {
        ++cards;
        return allow.load();
    });
    function::install_host_api();
    fs::create_directories(data_dir / "app_state");
    ASSERT_TRUE(velmora::control_runtime::local_control::install(data_dir / "app_state"));
    ASSERT_TRUE(velmora::control_runtime::local_control::switch_server(true));

    auto listed = brevon_cli(home.path(), { "--app", "notes", "list" });
    EXPECT_EQ(listed.status, 0);
    EXPECT_EQ(listed.output, "count\tread\tCounts notes\nsave\twrite\n");

    // A read runs without a card; a write shows one, and Deny stops it.
    auto read = brevon_cli(home.path(), { "--app", "notes", "invoke", "count" });
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.output, "{\"ok\":\"count\"}\n");
    EXPECT_EQ(cards.load(), 0);
    auto denied = brevon_cli(home.path(), { "--app", "notes", "invoke", "save", "{\"text\":\"hi\"}" });
    EXPECT_EQ(denied.status, 6);
    EXPECT_NE(denied.output.find("The user declined this function call."), std::string::npos) << denied.output;
    allow = true;
    auto allowed = brevon_cli(home.path(), { "--app", "notes", "invoke", "save", "{\"text\":\"hi\"}" });
    EXPECT_EQ(allowed.status, 0);
    EXPECT_EQ(allowed.output, "{\"ok\":\"save\"}\n");
    // One card for the denied save and one for the allowed save; the read added none.
    EXPECT_EQ(cards.load(), 2);
    {
        std::lock_guard guard(cloud->lock);
        // The denied save is absent, so the refusal came before the cloud was called. Invoking
        // count without a payload arrives as the JSON text null.
        EXPECT_EQ(cloud->ran, (std::vector<std::string> { "count null", "save {\"text\":\"hi\"}" }));
    }

    home.write("report.txt", "numbers");
    auto uploaded = brevon_cli(home.path(), { "--app", "notes", "upload", (home / "report.txt").string(), "--pretty" });
    EXPECT_EQ(uploaded.status, 0);
    // The client receives the canonical path, and --pretty indents the answer by two spaces.
    EXPECT_EQ(uploaded.output, Value({ { "file", fs::canonical(home / "report.txt").string() } }).dump(2) + "\n");

    // A single space counts as empty, and this usage error exits with 2 where a declined call
    // exits with 6.
    auto blank = brevon_cli(home.path(), { "--app", " ", "list" });
    EXPECT_EQ(blank.status, 2);
    EXPECT_EQ(blank.output, "Error: (usage): --app is required and cannot be empty\n");

    ASSERT_TRUE(velmora::control_runtime::local_control::switch_server(false));
}

}
