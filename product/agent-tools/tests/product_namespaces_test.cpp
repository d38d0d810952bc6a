// The app and function tools against the product's own control namespaces, as the running
// application dispatches them: the app directory's listing and the function host service
// with its consent check, over a cloud the test writes.

#include "test_helpers.h"

#include <brevon/agent_tools/tools.h>
#include <brevon/product_cli/app.h>
#include <brevon/product_cli/consent.h>
#include <brevon/product_cli/function.h>

#include <velmora/control_runtime/extra.h>

#include <fmt/format.h>

#include <mutex>
#include <vector>

namespace brevon::agent_tools {
namespace {

using testing::parsed;
using testing::SignedIn;
using testing::tool_named;
using velmora::cloud::functions::FunctionFailure;

// Gives the whole result as compact JSON, so one comparison covers the status, the text and any
// approval request.
std::string run(std::string_view name, std::string_view args, bool approved)
{
    return velmora::json::write_compact(to_json(run_call(tool_named(name), parsed(args), "tovani", approved, nullptr)));
}

// Stands in for the cloud. Only `invoke` and `upload` are noted in `calls`, because they are the
// ones that must not happen before approval; manifest and info lookups leave no trace.
class FakeFunctions final : public product_cli::function::FunctionsClient {
public:
    product_cli::function::Outcome<product_cli::function::ListedManifest> delegate_manifest(std::string const& app) override
    {
        return product_cli::function::ListedManifest { app, manifest };
    }
    product_cli::function::Outcome<Value> delegate_info(std::string const&, std::string const& name) override
    {
        // The name "upload" selects the manifest's separate upload entry, which is not in the
        // `functions` list. A name found in neither gives null, not a failure.
        if (name == "upload")
            return manifest["upload"];
        for (auto const& entry : manifest["functions"])
            if (entry["name"] == name)
                return entry;
        return Value();
    }
    product_cli::function::Outcome<Value> invoke(std::string const& app, std::string const& name, std::string const& payload) override
    {
        // The payload arrives as JSON text and is noted as it is, so a call without one is noted
        // as "invoke notes list_notes null".
        note(fmt::format("invoke {} {} {}", app, name, payload));
        // A list holding one pair that starts with a string builds an object, here
        // {"ran":"list_notes"}.
        return Value { { "ran", name } };
    }
    product_cli::function::Outcome<Value> upload(std::string const& app, std::string const& file, std::string const&) override
    {
        note(fmt::format("upload {} {}", app, file));
        return Value { { "uploaded", file } };
    }
    void note(std::string call)
    {
        std::lock_guard guard(lock);
        calls.push_back(std::move(call));
    }

    // One function for each effect, and an upload declared as write. The expected statuses in the
    // test below follow from these declarations.
    Value manifest = parsed(R"j({"functions":[{"name":"list_notes","effect":"read"},{"name":"save_note","effect":"write"},
        {"name":"wipe","effect":"sensitive"}],"upload":{"effect":"write"}})j");
    std::mutex lock;
    std::vector<std::string> calls;
};

class ProductNamespaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        product_cli::function::install_functions_client(cloud);
        product_cli::function::install_host_api();
        // An agent's call never shows the consent card: its approval answers instead.
        product_cli::consent::install_prompt([this](product_cli::consent::ConsentRequest const& request) -> std::expected<bool, std::string> {
            // Agreeing lets the call go on, so a prompt would not show up as a failed call; the
            // record is what gives it away.
            prompted.push_back(request.function_name);
            return true;
        });
    }
    // The installed prompt captures `this`, so it must be removed before the fixture is destroyed.
    void TearDown() override
    {
        product_cli::function::reset_for_testing();
        product_cli::consent::reset_for_testing();
        velmora::control_runtime::extra::clear_for_testing();
    }

    // Shared with the installed client, so the test can read what reached the cloud through its
    // own handle.
    std::shared_ptr<FakeFunctions> cloud = std::make_shared<FakeFunctions>();
    std::vector<std::string> prompted;
};

TEST_F(ProductNamespaces, FunctionToolsAskForWhatTheFunctionDeclaresAndRunOnceApproved)
{
    struct Case {
        std::string_view tool, args;
        bool approved;
        std::string_view result, reached;
    };
    // The declared effect decides, not the tool: `list_notes` is read and runs unapproved, while
    // `save_note` and `wipe` stop at needs-approval with effects write and sensitive. In those
    // rows `reached` is empty, as nothing may be invoked yet. The same `save_note` call with
    // approval runs and passes its payload on. The approval request names the app and the function
    // but not the payload.
    for (auto const& c : {
             Case { "brevon_function_invoke", R"j({"app":"notes","name":"list_notes"})j", false, R"j({"status":"ok","text":"{\"ran\":\"list_notes\"}"})j",
                 "invoke notes list_notes null" },
             Case { "brevon_function_invoke", R"j({"app":"notes","name":"save_note","payload":{"t":1}})j", false,
                 R"j({"status":"needs-approval","effect":"write","title":"Run a mini-app action","detail":"notes · save_note","action":{"id":"function.invoke","params":{"app":"notes","name":"save_note"},"values":{"app":"notes","name":"save_note"}}})j",
                 "" },
             Case { "brevon_function_invoke", R"j({"app":"notes","name":"wipe"})j", false,
                 R"j({"status":"needs-approval","effect":"sensitive","title":"Run a mini-app action","detail":"notes · wipe","action":{"id":"function.invoke","params":{"app":"notes","name":"wipe"},"values":{"app":"notes","name":"wipe"}}})j",
                 "" },
             Case { "brevon_function_invoke", R"j({"app":"notes","name":"save_note","payload":{"t":1}})j", true,
                 R"j({"status":"ok","text":"{\"ran\":\"save_note\"}"})j", R"j(invoke notes save_note {"t":1})j" },
             Case { "brevon_function_upload", R"j({"app":"notes","file":"/tmp/report.txt"})j", false,
                 R"j({"status":"needs-approval","effect":"write","title":"Run a mini-app action","detail":"Upload a file to notes","action":{"id":"function.upload","params":{"app":"notes"},"values":{"app":"notes"}}})j",
                 "" },
         }) {
        SCOPED_TRACE(std::string(c.args) + (c.approved ? " approved" : ""));
        // The rows share one fixture, so earlier calls are dropped to compare only what this row
        // caused.
        cloud->calls.clear();
        EXPECT_EQ(run(c.tool, c.args, c.approved), c.result);
        // An empty `reached` must become an empty list; a list holding one empty string would
        // never equal it.
        EXPECT_EQ(cloud->calls, c.reached.empty() ? std::vector<std::string> {} : std::vector<std::string> { std::string(c.reached) });
    }
    // Checked after all rows: neither the approved call nor the refused ones may have shown the
    // card.
    EXPECT_TRUE(prompted.empty());
}

TEST_F(ProductNamespaces, TheAppListingToolReadsTheDirectoryHomePublished)
{
    // The fixture doesn't reset the app namespace, so this test does it itself, before and after.
    product_cli::app::reset_for_testing();
    product_cli::app::install_identity_source(std::make_shared<SignedIn>());
    product_cli::app::install_host_api();
    // Until a directory is registered the tool answers with an error, not with an empty list.
    EXPECT_EQ(parsed(run("brevon_apps_list", "{}", false))["status"], "error");
    ASSERT_TRUE(product_cli::app::register_directory({ "shop" }));
    auto const listed = parsed(run("brevon_apps_list", "{}", false));
    EXPECT_EQ(listed["status"], "ok");
    // The listing is JSON inside the `text` string. Parsing the outer result has already removed
    // its escapes, so the entry can be searched for as plain JSON.
    EXPECT_NE(listed["text"].get<std::string>().find(R"j({"appId":"shop","name":"shop"})j"), std::string::npos) << listed;
    product_cli::app::reset_for_testing();
}

}
}
