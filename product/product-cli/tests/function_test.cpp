/*
 * Tests cloud functions from both ends: the host handler, which checks arguments, asks for consent
 * and calls the installed client, and the command, which turns its arguments into requests and
 * prints the replies. FakeFunctions plays the cloud and logs the calls that reach it. InProcess
 * joins the two ends by passing a command's request straight to the handler, so a test can follow
 * one call from its arguments to the printed text. The FunctionHost fixture installs the client
 * and a consent prompt and resets both afterwards.
 */
#include <brevon/product_cli/function.h>

#include <velmora/control_commands/transport.h>
#include <velmora/testing/temp_dir.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <iostream>
#include <map>
#include <sstream>

namespace brevon::product_cli::function {
namespace {

using velmora::cloud::functions::FunctionFailureClass;
using velmora::json::Value;

// Sets the members by name and leaves the rest at their defaults. A missing code and an empty one
// are different arguments here, and the rendering cases use both.
FunctionFailure failure(FunctionFailureClass failure_class, std::string message, std::optional<std::string> code = {})
{
    FunctionFailure made;
    made.message = std::move(message);
    made.failure_class = failure_class;
    made.code = std::move(code);
    return made;
}

// A cloud whose manifest the test writes; records every call that reached it.
class FakeFunctions final : public FunctionsClient {
public:
    // Like the other calls of this fake, it is logged before the check, so a refused call still
    // shows up in calls.
    Outcome<ListedManifest> delegate_manifest(std::string const& app_id) override
    {
        calls.push_back("manifest " + app_id);
        if (auto refused = check(app_id))
            return std::unexpected(*refused);
        return ListedManifest { app_id, manifest };
    }
    Outcome<Value> delegate_info(std::string const& app_id, std::string const& name) override
    {
        calls.push_back("info " + app_id + " " + name);
        if (auto refused = check(app_id))
            return std::unexpected(*refused);
        // The upload declaration sits beside the functions array and not in it, so it is looked up
        // by its reserved name first. If the manifest has none, the search below treats "upload"
        // like an ordinary name.
        if (name == "upload" && manifest.contains("upload"))
            return manifest["upload"];
        // The default empty array lets a manifest without functions end in NotFound.
        for (auto const& entry : manifest.value("functions", Value::array()))
            if (entry.value("name", "") == name)
                return entry;
        // This class matters to invoke: the host takes it as an undeclared effect and goes on to
        // ask, whereas another failure ends the call.
        return std::unexpected(failure(FunctionFailureClass::NotFound, "Cloud function '" + name + "' was not found."));
    }
    Outcome<Value> invoke(std::string const& app_id, std::string const& name, std::string const& payload) override
    {
        calls.push_back("invoke " + app_id + " " + name + " " + payload);
        if (auto refused = check(app_id))
            return std::unexpected(*refused);
        // Echoes the name, so a result shows which function ran.
        return Value { { "ran", name } };
    }
    Outcome<Value> upload(std::string const& app_id, std::string const& file, std::string const& payload) override
    {
        calls.push_back("upload " + app_id + " " + file + " " + payload);
        if (auto refused = check(app_id))
            return std::unexpected(*refused);
        return Value { { "uploaded", file } };
    }

    // Decides whether a call is refused. A blank app id takes precedence over the refusal a test
    // has set; an empty optional lets the call through.
    std::optional<FunctionFailure> check(std::string const& app_id) const
    {
        // An id that is empty or made only of spaces has no character other than a space, so the
        // search returns npos.
        if (app_id.find_first_not_of(' ') == std::string::npos)
            return failure(FunctionFailureClass::InvalidArgument, "Orbane nyappId cannot be empty.", "E_INVALID_ARG");
        return refusal;
    }

    // The entries differ on purpose: a description with a line break and repeated spaces, a
    // summary in place of a description, neither of them, and no effect at all. The upload
    // declaration stands outside the array.
    Value manifest = Value::parse(R"({"functions":[
        {"name":"list_notes","effect":"read","description":"Lists\nthe   notes"},
        {"name":"save_note","effect":"write","summary":"Saves one"},
        {"name":"wipe","effect":"sensitive"},
        {"name":"odd"}],
        "upload":{"effect":"write","description":"Attach a file"}})");
    // Set by a test to make calls with a usable app id fail.
    std::optional<FunctionFailure> refusal;
    // One line per call in order of arrival, with the operation first, such as "info notes wipe".
    std::vector<std::string> calls;
};

class FunctionHost : public ::testing::Test {
protected:
    void SetUp() override
    {
        install_functions_client(cloud);
        // The prompt reads allow at the moment it is asked, so a test can change the answer after
        // SetUp. It logs each question as app, function and effect, for example "notes wipe
        // sensitive".
        consent::install_prompt([this](consent::ConsentRequest const& request) -> std::expected<bool, std::string> {
            prompted.push_back(request.app_id + " " + request.function_name + " " + std::string(consent::to_string(request.effect)));
            return allow;
        });
    }
    // Consent keeps its prompt apart from the function host's state, so each needs its own reset;
    // the prompt also points at this fixture and must not outlive it.
    void TearDown() override
    {
        reset_for_testing();
        consent::reset_for_testing();
    }

    // Flattens the handler's two layers into one: an unclaimed method fails the test, a failure
    // becomes its text, and an answer becomes the value.
    std::expected<Value, std::string> call(std::string_view method, std::optional<Value> params)
    {
        // An absent parameter and a JSON null stay distinct on the way to the handler, so both can
        // be tested.
        auto outcome = handle_function_command(method, params ? velmora::control_runtime::OptionalValue(std::move(*params)) : velmora::control_runtime::OptionalValue());
        EXPECT_TRUE(outcome.has_value()) << method;
        if (!outcome)
            return std::unexpected(std::string("not handled"));
        if (!*outcome)
            return std::unexpected(velmora::control_runtime::failure_text(outcome->error()));
        return **outcome;
    }

    // Shared with the host, so a test can swap the manifest or set a refusal after installation.
    std::shared_ptr<FakeFunctions> cloud = std::make_shared<FakeFunctions>();
    std::vector<std::string> prompted;
    bool allow = true;
};

// The app is checked ahead of the other arguments: an invoke with a name but no app complains
// about --app. A wrong type for app reads as missing, while a wrong type for name has a message of
// its own.
TEST_F(FunctionHost, ChecksTheArgumentsBeforeAnyCloudWork)
{
    struct Case {
        std::string_view method;
        std::optional<Value> params;
        std::string error;
    };
    std::vector<Case> const cases {
        { "function.list", std::nullopt, "(usage): --app is required and cannot be empty" },
        { "function.list", Value(), "(usage): --app is required and cannot be empty" },
        { "function.list", Value::array(), "(usage): --app is required and cannot be empty" },
        { "function.invoke", Value { { "name", "save_note" } }, "(usage): --app is required and cannot be empty" },
        { "function.list", Value { { "app", "" } }, "(usage): --app is required and cannot be empty" },
        { "function.list", Value { { "app", 7 } }, "(usage): --app is required and cannot be empty" },
        { "function.info", Value { { "app", "notes" } }, "(usage): invalid args for function.info: missing field `name`" },
        { "function.invoke", Value { { "app", "notes" }, { "name", 3 } },
            "(usage): invalid args for function.invoke: invalid type for `name`: expected a string" },
        { "function.upload", Value { { "app", "notes" } }, "(usage): invalid args for function.upload: missing field `file`" },
        { "function.rename", Value { { "app", "notes" } }, "unknown function handler: function.rename" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.params ? c.params->dump() : "absent"));
        EXPECT_EQ(call(c.method, c.params), std::unexpected(c.error));
    }
    // Not even the effect lookup may happen for a request with bad arguments.
    EXPECT_TRUE(cloud->calls.empty());
    // Methods outside the function namespace are left unclaimed, and "functions.list" shows that a
    // similar beginning is not enough.
    EXPECT_FALSE(handle_function_command("brevon.apps.list", {}).has_value());
    EXPECT_FALSE(handle_function_command("functions.list", {}).has_value());
}

TEST_F(FunctionHost, ListsTheManifestWithItsAppFunctionsAndUpload)
{
    auto listed = call("function.list", Value { { "app", "notes" } });
    ASSERT_TRUE(listed) << listed.error();
    // Comparing the dumped text checks the order of the keys as well: app, functions, upload.
    EXPECT_EQ(listed->dump(), Value({ { "app", "notes" }, { "functions", cloud->manifest["functions"] }, { "upload", cloud->manifest["upload"] } }).dump());

    // With an empty manifest the functions key is still present as an empty array, but upload is
    // left out.
    cloud->manifest = Value::object();
    listed = call("function.list", Value { { "app", "notes" } });
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->dump(), R"({"app":"notes","functions":[]})");
}

// The read case sets allow to false, so it could not succeed if the prompt were asked. A function
// that is not in the manifest and one without an effect are both asked as unknown, and both run
// once allowed.
TEST_F(FunctionHost, AsksForConsentByTheDeclaredEffect)
{
    struct Case {
        char const* what;
        std::string_view method;
        Value params;
        bool allow;
        std::vector<std::string> prompted;
        std::expected<Value, std::string> result;
    };
    std::vector<Case> const cases {
        { "a read function never asks", "function.invoke", { { "app", "notes" }, { "name", "list_notes" } }, false, {},
            Value { { "ran", "list_notes" } } },
        { "a write function asks and runs when allowed", "function.invoke",
            { { "app", "notes" }, { "name", "save_note" }, { "payload", { { "text", "hi" } } } }, true, { "notes save_note write" },
            Value { { "ran", "save_note" } } },
        { "a denied call does not run", "function.invoke", { { "app", "notes" }, { "name", "wipe" } }, false,
            { "notes wipe sensitive" }, std::unexpected(std::string(consent::DECLINED)) },
        { "a function missing from the manifest is asked as unknown", "function.invoke",
            { { "app", "notes" }, { "name", "ghost" } }, true, { "notes ghost unknown" }, Value { { "ran", "ghost" } } },
        { "a function without an effect is asked as unknown", "function.invoke", { { "app", "notes" }, { "name", "odd" } },
            true, { "notes odd unknown" }, Value { { "ran", "odd" } } },
        { "an upload asks under the name upload", "function.upload", { { "app", "notes" }, { "file", "/tmp/a.txt" } }, true,
            { "notes upload write" }, Value { { "uploaded", "/tmp/a.txt" } } },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so both logs are emptied before each call.
        prompted.clear();
        cloud->calls.clear();
        allow = c.allow;
        EXPECT_EQ(call(c.method, c.params), c.result);
        EXPECT_EQ(prompted, c.prompted);
        // Looking up the effect reaches the cloud too, so the log is not empty after a denied
        // call. Only invoke and upload lines count as having run.
        bool const ran = std::ranges::any_of(cloud->calls, [](auto const& line) {
            return line.starts_with("invoke ") || line.starts_with("upload ");
        });
        // The function must run exactly when a value is expected, so a denial that came after the
        // call would be caught.
        EXPECT_EQ(ran, c.result.has_value());
    }
}

TEST_F(FunctionHost, SendsThePayloadAsCompactJsonAndNullWhenAbsent)
{
    ASSERT_TRUE(call("function.invoke", Value { { "app", "notes" }, { "name", "list_notes" } }));
    ASSERT_TRUE(call("function.invoke", Value { { "app", "notes" }, { "name", "list_notes" }, { "payload", { { "b", 1 }, { "a", 2 } } } }));
    // Each invocation logs two calls, the effect lookup and then the invoke, which puts the
    // invokes at 1 and 3. The keys keep the order they were given in, "b" before "a".
    EXPECT_EQ(cloud->calls[1], "invoke notes list_notes null");
    EXPECT_EQ(cloud->calls[3], R"(invoke notes list_notes {"b":1,"a":2})");
}

// The prompt would allow the call, so the refusal without approval shows that the token in the
// parameters decides. The refused effect is the one the manifest declares for wipe.
TEST_F(FunctionHost, AnAgentCallAnswersFromTheApprovalItsRequestCarries)
{
    for (bool const approved : { false, true }) {
        SCOPED_TRACE(approved);
        auto consent = consent::AgentConsent::open(approved);
        ASSERT_TRUE(consent);
        // The token travels as an ordinary parameter beside app and name.
        auto const outcome = handle_function_command("function.invoke",
            Value { { "app", "notes" }, { "name", "wipe" }, { "agent_consent", consent->token() } });
        ASSERT_TRUE(outcome);
        if (approved) {
            EXPECT_TRUE(*outcome);
        } else {
            EXPECT_EQ(*outcome, std::unexpected(velmora::control_runtime::command_failure(std::string(consent::NEEDS_APPROVAL))));
        }
        EXPECT_EQ(consent->refused(), approved ? std::nullopt : std::optional(consent::Effect::Sensitive));
    }
    EXPECT_TRUE(prompted.empty());
}

TEST_F(FunctionHost, RendersCloudFailuresWithTheirKind)
{
    struct Case {
        FunctionFailure failure;
        std::string text;
    };
    // NO_SESSION replaces the cloud's message altogether. Other codes go in front of the trimmed
    // message, a blank message leaves the code alone, and an empty code counts as none, so no
    // stray colon appears.
    std::vector<Case> const cases {
        { failure(FunctionFailureClass::PermissionDenied, "whatever it says", "NO_SESSION"),
            "(permission): Authentication required. Sign in from the app, then retry." },
        { failure(FunctionFailureClass::Network, " Cannot reach the cloud service. ", "E_NETWORK"),
            "(unavailable): E_NETWORK: Cannot reach the cloud service." },
        { failure(FunctionFailureClass::Timeout, "  ", "E_TIMEOUT"), "(timeout): E_TIMEOUT" },
        { failure(FunctionFailureClass::Other, "It broke."), "(failed): It broke." },
        { failure(FunctionFailureClass::DelegateNotAllowed, "Not for delegates.", ""), "(delegate_not_allowed): Not for delegates." },
        { failure(FunctionFailureClass::NotSupported, "No."), "(unsupported): No." },
        { failure(FunctionFailureClass::Internal, "Bad.", "E_INTERNAL"), "(internal): E_INTERNAL: Bad." },
    };
    for (auto const& c : cases)
        EXPECT_EQ(encode_error(c.failure), c.text);

    // An app of blanks passes the host's own check and is refused by the client.
    EXPECT_EQ(call("function.list", Value { { "app", "   " } }),
        std::unexpected(std::string("(usage): E_INVALID_ARG: Orbane nyappId cannot be empty.")));
    // A failure other than not-found while looking up the effect ends the call before consent.
    cloud->refusal = failure(FunctionFailureClass::PermissionDenied, "", "NO_SESSION");
    // The manifest does declare save_note, but the lookup is refused before its effect is known,
    // so there is nothing to ask about.
    EXPECT_EQ(call("function.invoke", Value { { "app", "notes" }, { "name", "save_note" } }),
        std::unexpected(std::string("(permission): Authentication required. Sign in from the app, then retry.")));
    EXPECT_TRUE(prompted.empty());
}

// Uses no fixture, because FunctionHost would install a client. The arguments are valid, so the
// failure can only come from the missing client.
TEST(FunctionHostUninstalled, EveryCallSaysTheCloudIsNotInitialized)
{
    reset_for_testing();
    auto outcome = handle_function_command("function.list", Value { { "app", "notes" } });
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, std::unexpected(
        velmora::control_runtime::command_failure("(unsupported): Cloud is not initialized.")));
}

// Carries each request to the host service in process, as the control server would.
class InProcess final : public velmora::control_commands::Transport {
public:
    std::expected<velmora::control_commands::Result, velmora::control_commands::CommandError> request(
        std::string_view method, std::optional<Value> params) override
    {
        // The request is written down before its parameters are moved into the handler; afterwards
        // they could no longer be dumped reliably.
        sent.push_back(std::string(method) + " " + (params ? params->dump() : "absent"));
        auto outcome = handle_function_command(method, params ? velmora::control_runtime::OptionalValue(std::move(*params)) : velmora::control_runtime::OptionalValue());
        // A method the handler does not claim turns into an ordinary command error, so run sees it
        // as a failed request.
        if (!outcome)
            return std::unexpected(velmora::control_commands::CommandError { "(not_found): no handler", {}, false });
        // The failure crosses as text alone, with its kind in parentheses, and the command has to
        // work out its exit status from that.
        if (!*outcome)
            return std::unexpected(
                velmora::control_commands::CommandError { velmora::control_runtime::failure_text(outcome->error()), {}, false });
        return std::make_shared<Value const>(**outcome);
    }
    std::vector<std::string> sent;
};

struct Ran {
    int status;
    std::string out;
    std::string err;
};

// Captures both streams as text. The original buffers go back before the local ones are destroyed,
// so that later test output does not write through dangling pointers.
Ran run_function(velmora::control_commands::Transport& transport, std::vector<std::string> const& args)
{
    std::stringstream out;
    std::stringstream err;
    auto* old_out = std::cout.rdbuf(out.rdbuf());
    auto* old_err = std::cerr.rdbuf(err.rdbuf());
    int const status = run(transport, args);
    std::cout.rdbuf(old_out);
    std::cerr.rdbuf(old_err);
    return { status, out.str(), err.str() };
}

// Runs the whole path from arguments to output. The kind of a failure sets the status: (usage)
// gives 2 and (not_found) gives 3, while a payload that does not parse gives 10.
TEST_F(FunctionHost, TheCommandPrintsEachAnswerAndEndsWithItsStatus)
{
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // The text listing tidies what the JSON listing keeps: white space in a description collapses
    // only in text, and a missing effect prints as "write" but stays absent in JSON. In both forms
    // a summary fills in for a description. The option --app may stand before or after the
    // subcommand, and " notes " is trimmed.
    std::vector<Case> const cases {
        { { "--app", "notes", "list" }, 0,
            "list_notes\tread\tLists the notes\nsave_note\twrite\tSaves one\nwipe\tsensitive\nodd\twrite\nupload\twrite\tAttach a file\n", "" },
        { { "list", "--app", " notes ", "--json" }, 0,
            R"({"functions":[{"name":"list_notes","effect":"read","description":"Lists\nthe   notes"},{"name":"save_note","effect":"write","description":"Saves one"},{"name":"wipe","effect":"sensitive"},{"name":"odd"}],"app":"notes","upload":{"name":"upload","effect":"write","description":"Attach a file"}})"
            "\n",
            "" },
        { { "--app", "notes", "info", "wipe" }, 0, "{\"name\":\"wipe\",\"effect\":\"sensitive\"}\n", "" },
        { { "--app", "notes", "info", "wipe", "--json" }, 0, "{\"name\":\"wipe\",\"effect\":\"sensitive\"}\n", "" },
        { { "--app", "notes", "info", "wipe", "--pretty" }, 0, "{\n  \"name\": \"wipe\",\n  \"effect\": \"sensitive\"\n}\n", "" },
        { { "--app", "notes", "invoke", "save_note", "{\"t\":1}" }, 0, "{\"ran\":\"save_note\"}\n", "" },
        { { "--app", "notes", "invoke", "save_note", "{oops" }, 10, "", "Error: function payload is not valid JSON\n" },
        { { "--app", "  ", "list" }, 2, "", "Error: (usage): --app is required and cannot be empty\n" },
        { { "list" }, 2, "", "Error: (usage): --app is required and cannot be empty\n" },
        { { "--app", "notes", "info", "ghost" }, 3, "", "Error: (not_found): Cloud function 'ghost' was not found.\n" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        InProcess transport;
        auto const ran = run_function(transport, c.args);
        EXPECT_EQ(ran.status, c.status);
        EXPECT_EQ(ran.out, c.out);
        EXPECT_EQ(ran.err, c.err);
    }
}

// Missing subcommands, missing operands, unknown names and conflicting output options are all
// settled by the parser, so nothing is sent.
TEST_F(FunctionHost, TheCommandRefusesWhatItsParserRejects)
{
    for (auto const& args : std::vector<std::vector<std::string>> {
             {}, { "--app", "notes" }, { "--app", "notes", "list", "--json", "--pretty" }, { "--app", "notes", "info" },
             { "--app", "notes", "upload" }, { "--app", "notes", "rename" } }) {
        SCOPED_TRACE(testing::PrintToString(args));
        InProcess transport;
        auto const ran = run_function(transport, args);
        EXPECT_EQ(ran.status, 2);
        EXPECT_TRUE(transport.sent.empty());
    }
    // A new transport for the help call, which succeeds with status 0 where the rejected arguments
    // end with 2.
    InProcess transport;
    auto const help = run_function(transport, { "--help" });
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Call Orbane functions through this product's logged-in session"), std::string::npos);
}

// The text form says so in words instead of printing nothing, and the call still counts as a
// success.
TEST_F(FunctionHost, TheCommandListsAnEmptyManifestAsNoPublicFunctions)
{
    cloud->manifest = Value::parse(R"({"functions":[]})");
    InProcess transport;
    auto const ran = run_function(transport, { "--app", "notes", "list" });
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.out, "No public functions.\n");
}

// The path is resolved on the command's side, so the host receives an absolute path that does not
// depend on its own working directory.
TEST_F(FunctionHost, TheCommandUploadsTheCanonicalPathOfARegularFile)
{
    velmora::testing::TempDir dir;
    dir.write("notes.txt", "hello");
    // Needed twice: as the directory that must be refused, and as a real component of
    // "./folder/../notes.txt", which could not be resolved on POSIX if it did not exist.
    std::filesystem::create_directory(dir / "folder");
    auto const previous = std::filesystem::current_path();
    // Relative paths resolve against the working directory, which belongs to the whole process. It
    // is put back right after the three runs, ahead of the assertions that could leave the test
    // early and before the temporary directory goes away.
    std::filesystem::current_path(dir.path());
    InProcess transport;
    auto const relative = run_function(transport, { "--app", "notes", "upload", "./folder/../notes.txt" });
    auto const folder = run_function(transport, { "--app", "notes", "upload", "folder" });
    auto const missing = run_function(transport, { "--app", "notes", "upload", "gone.txt" });
    std::filesystem::current_path(previous);

    auto const canonical = std::filesystem::canonical(dir / "notes.txt").string();
    EXPECT_EQ(relative.status, 0);
    // Three runs but one request: the folder and the missing file are turned down before the
    // transport is used.
    ASSERT_EQ(transport.sent.size(), 1u);
    // The file is sent with its dots and parent steps resolved, and an omitted payload goes out as
    // an explicit null.
    EXPECT_EQ(transport.sent[0], "function.upload " + Value({ { "app", "notes" }, { "file", canonical }, { "payload", nullptr } }).dump());
    EXPECT_EQ(folder.err, "Error: upload path must refer to a file\n");
    EXPECT_EQ(folder.status, 10);
    // The missing file cannot be made canonical itself, so the expected text joins its name to the
    // canonical directory. This matters where the temporary directory is reached through a
    // symbolic link.
    EXPECT_EQ(missing.err, "Error: Cloud upload file does not exist (" + (std::filesystem::canonical(dir.path()) / "gone.txt").string() + ")\n");
}

}
}
