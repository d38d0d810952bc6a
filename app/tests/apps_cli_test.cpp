// `brevon --cli apps` against the product's control namespace served by a control server this
// test runs in its own process, with the application's data directory layout and an identity
// the test signs in and out.

#include <brevon/product_cli/app.h>

#include <velmora/app_context/access.h>
#include <velmora/app_context/app_config.h>
#include <velmora/control_runtime/local_control.h>
#include <velmora/testing/child_process.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

namespace {

namespace app = brevon::product_cli::app;
namespace fs = std::filesystem;

// Each scope handed out remembers the generation it was made in and stays valid while that number
// is unchanged: a scope made at 0 answers true until the test raises the counter to 1, then false.
class Identity final : public app::IdentitySource {
public:
    std::expected<app::IdentityScope, std::string> home_identity(std::string const&) override
    {
        auto const at = generation.load();
        // The check captures a plain pointer to this object, so the source has to outlive the
        // scopes it gives out; the test keeps a shared_ptr to it until its end.
        return app::IdentityScope { [this, at] { return generation.load() == at; } };
    }
    std::atomic<int> generation { 0 };
};

class Registry final : public app::AppRegistry {
public:
    std::optional<app::RegistryRecord> info(std::string const& id) override
    {
        // The tab, the line break and the trailing space are there to tell the two output formats
        // apart. Any other id gets no record, which is how "notes" comes to be listed under its
        // bare id.
        if (id == "mail")
            return app::RegistryRecord { "Mail\tBox", "line one\nline two " };
        return std::nullopt;
    }
};

struct Outcome {
    int status;
    std::string output;
};

Outcome brevon_cli(fs::path const& home, std::vector<std::string> args)
{
    args.insert(args.begin(), { BREVON_BIN, "--cli", "apps" });
    auto child = velmora::testing::Child::spawn(args, { "XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string() });
    // The client is not expected to print this marker, so the call serves to collect output until
    // the client closes it or 20 seconds pass.
    child.wait_for_output("\x01never", std::chrono::seconds(20));
    auto status = child.wait_exit(std::chrono::seconds(10));
    // A client that has not exited in time gives -1, which matches none of the statuses expected
    // below.
    return { status.value_or(-1), child.output };
}

TEST(AppsCli, ListsTheSignedInIdentitysDirectoryHomeFirst)
{
    velmora::testing::TempDir home("brevon-apps-cli");
    auto const data_dir = home.path() / "data" / "app.brevon";
    velmora::app_context::AppConfig config;
    config.home_app_id = "app.brevon.home";
    ASSERT_TRUE(velmora::app_context::install_app_config(config));
    auto identity = std::make_shared<Identity>();
    app::install_identity_source(identity);
    app::install_app_registry(std::make_shared<Registry>());
    app::install_host_api();
    // The control server is installed into this folder, so it has to exist first. It lies under
    // the XDG_DATA_HOME given to the client, which is how both sides meet.
    fs::create_directories(data_dir / "app_state");
    ASSERT_TRUE(velmora::control_runtime::local_control::install(data_dir / "app_state"));
    ASSERT_TRUE(velmora::control_runtime::local_control::switch_server(true));

    std::string const not_ready = "Error: brevon.apps.list failed (unavailable): App directory is not ready for the "
                                  "current identity. Wait for Home to finish loading, then retry.\n";
    auto before = brevon_cli(home.path(), { "list" });
    EXPECT_EQ(before.status, 8);
    EXPECT_EQ(before.output, not_ready);

    // Home is registered last and "notes" with blanks around it, so the listing below shows both
    // the reordering and the trimming.
    ASSERT_TRUE(app::register_directory({ "mail", " notes ", "app.brevon.home" }));
    auto text = brevon_cli(home.path(), { "list" });
    EXPECT_EQ(text.status, 0);
    // In text form a tab separates the columns, so the tab and line break inside the record's own
    // fields become spaces.
    EXPECT_EQ(text.output, "app.brevon.home\tapp.brevon.home\nMail Box\tmail\tline one line two\nnotes\tnotes\n");
    auto json = brevon_cli(home.path(), { "list", "--json" });
    EXPECT_EQ(json.status, 0);
    // JSON keeps the fields as registered. In these raw strings \t and \n are two characters each,
    // the JSON escapes the client prints.
    EXPECT_EQ(json.output, R"([{"appId":"app.brevon.home","name":"app.brevon.home"},)"
                           R"({"appId":"mail","name":"Mail\tBox","description":"line one\nline two "},)"
                           R"({"appId":"notes","name":"notes"}])"
                           "\n");

    // Another identity signs in: the directory Home stored for the first one is gone.
    ++identity->generation;
    auto after = brevon_cli(home.path(), { "list", "--pretty" });
    EXPECT_EQ(after.status, 8);
    EXPECT_EQ(after.output, not_ready);

    // The server is switched off while its folder still exists; the temporary home is removed when
    // the test returns.
    ASSERT_TRUE(velmora::control_runtime::local_control::switch_server(false));
}

}
