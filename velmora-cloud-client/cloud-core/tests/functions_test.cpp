// What the cloud function endpoint's answers and the HTTP client's failures mean for a script:
// the error kind, message, data and the outcome that tells whether the function ran.

#include <velmora/cloud/functions.h>

#include <gtest/gtest.h>

#include <thread>

using namespace velmora::cloud;
using namespace velmora::cloud::functions;
using namespace std::chrono_literals;

using J = velmora::json::Value;

namespace {

// ["answered", value], or [kind, message, data] of the error, or ["unauthorized", body].
J attempt_of(std::uint16_t status, std::string body, bool* dispatched_after = nullptr)
{
    std::atomic<bool> dispatched { true };
    auto attempt = invoke_answer(" pay ", status, std::move(body), dispatched);
    if (dispatched_after)
        *dispatched_after = dispatched.load();
    auto error_json = [](Error const& error) {
        return J { error.code.value_or(""), error.message, error.data ? *error.data : J() };
    };
    if (auto* failed = std::get_if<AttemptFailed>(&attempt))
        return error_json(failed->error);
    if (auto* answered = std::get_if<AttemptAnswered>(&attempt)) {
        if (answered->value)
            return { "answered", *answered->value };
        return error_json(answered->value.error());
    }
    return { "unauthorized", std::get<AttemptUnauthorized>(attempt).body };
}

}

TEST(CloudFunctionAnswers, EachAnswerBecomesItsResultOrErrorWithTheOutcome)
{
    struct Case {
        std::uint16_t status;
        char const* body;
        J expected;
    };
    Case const cases[] = {
        { 200, R"({"ok": true, "result": [1, 2]})", { "answered", { 1, 2 } } },
        { 200, R"({"ok": true})", { "answered", nullptr } },
        { 200, R"({"ok": true, "result": null})", { "answered", nullptr } },
        { 200, R"({"ok": false, "error": {"kind": "business", "message": " Too late ", "code": "LATE"}})",
            { "E_ERROR", "Too late", { { "function", "pay" }, { "code", "LATE" }, { "kind", "business" }, { "outcome", "ran" } } } },
        { 400, R"({"ok": false, "error": {"kind": "platform", "code": "INVALID_ACT"}})",
            { "E_INVALID_ARG", "Cloud function failed.", { { "function", "pay" }, { "code", "INVALID_ACT" }, { "kind", "platform" }, { "outcome", "notRun" } } } },
        // The record's own status disagrees with the answer's: no refusal.
        { 400, R"({"ok": false, "error": {"kind": "platform", "code": "INVALID_ACT", "status": 409}})",
            { "E_ERROR", "Cloud function failed.", { { "function", "pay" }, { "code", "INVALID_ACT" }, { "kind", "platform" }, { "outcome", "unknown" } } } },
        { 200, R"({"ok": false, "error": {"kind": "platform", "code": "INVALID_ACT", "status": 400}})",
            { "E_ERROR", "Cloud function failed.", { { "function", "pay" }, { "code", "INVALID_ACT" }, { "kind", "platform" }, { "outcome", "unknown" } } } },
        { 502, "<html>bad gateway</html>", { "E_INTERNAL", "Cloud function failed.", { { "function", "pay" }, { "outcome", "unknown" } } } },
        { 503, R"({"ok": false, "error": {"kind": "platform", "notStarted": true, "retryable": true}})",
            { "E_INTERNAL", "Cloud function failed.", { { "function", "pay" }, { "kind", "platform" }, { "retryable", true }, { "outcome", "notRun" } } } },
        { 200, R"({"ok": false, "error": {"status": 504}})", { "E_TIMEOUT", "Cloud function failed.", { { "function", "pay" }, { "outcome", "unknown" } } } },
        { 200, R"({"ok": false, "error": {"retryable": true, "details": null}})",
            { "E_ERROR", "Cloud function failed.", { { "function", "pay" }, { "details", nullptr }, { "outcome", "unknown" } } } },
        { 200, R"({"ok": false, "error": {"kind": "business", "notStarted": true}})",
            { "E_ERROR", "Cloud function failed.", { { "function", "pay" }, { "kind", "business" }, { "outcome", "ran" } } } },
        { 404, "", { "E_NOT_FOUND", "Cloud function 'pay' is unavailable.", nullptr } },
        { 404, R"({"ok": false, "error": {"kind": "platform", "code": "NO_SUCH"}})", { "E_NOT_FOUND", "Cloud function 'pay' is unavailable.", { { "code", "NO_SUCH" } } } },
        { 403, R"({"ok": false, "error": {"kind": " platform ", "code": "DELEGATE_NOT_ALLOWED"}})",
            { "E_PERMISSION_DENIED", "Cloud function 'pay' is not available to delegates.", { { "function", "pay" }, { "code", "DELEGATE_NOT_ALLOWED" }, { "kind", "platform" } } } },
        { 403, "go away", { "E_PERMISSION_DENIED", "Cloud service denied this request.", nullptr } },
        { 401, R"({"ok": false, "error": {"kind": "business", "message": "Locked"}})",
            { "E_ERROR", "Locked", { { "function", "pay" }, { "kind", "business" }, { "outcome", "ran" } } } },
        { 401, R"({"error": "expired"})", { "unauthorized", R"({"error": "expired"})" } },
        // Unreadable answers: a member twice, a status out of range or of the wrong type.
        { 200, R"({"ok": true, "ok": true})", { "E_INTERNAL", "Cloud service returned an invalid Orbane function response. (duplicate field `ok`)", { { "outcome", "unknown" } } } },
        { 200, R"({"ok": false, "error": {"status": 70000}})",
            { "E_INTERNAL", "Cloud service returned an invalid Orbane function response. (invalid value for `status`, expected a status from 0 to 65535)", { { "outcome", "unknown" } } } },
        { 200, R"({"result": 1})", { "E_INTERNAL", "Cloud service returned an invalid Orbane function response. (missing field `ok`)", { { "outcome", "unknown" } } } },
    };
    for (auto const& c : cases)
        EXPECT_EQ(attempt_of(c.status, c.body), c.expected) << c.status << " " << c.body;

    bool dispatched = true;
    attempt_of(401, "{}", &dispatched);
    EXPECT_FALSE(dispatched) << "credentials refused, so the function did not run";
    attempt_of(401, R"({"ok": false, "error": {"kind": "business"}})", &dispatched);
    EXPECT_TRUE(dispatched);
}

TEST(CloudFunctionAnswers, UploadAnswersUseTheUploadsOwnWords)
{
    struct Case {
        std::uint16_t status;
        char const* body;
        J expected;
    };
    Case const cases[] = {
        { 404, R"({"ok": false, "error": {"kind": "platform", "code": "OFF"}})", { "E_NOT_FOUND", "Cloud upload is unavailable.", { { "code", "OFF" } } } },
        { 200, R"({"ok": false, "error": {"kind": "business"}})",
            { "E_ERROR", "Cloud upload failed.", { { "function", "upload" }, { "kind", "business" }, { "outcome", "ran" } } } },
        { 403, R"({"ok": false, "error": {"kind": "platform", "code": "DELEGATE_NOT_ALLOWED"}})",
            { "E_PERMISSION_DENIED", "Cloud upload is not available to delegates.",
                { { "function", "upload" }, { "code", "DELEGATE_NOT_ALLOWED" }, { "kind", "platform" } } } },
        { 200, "[]", { "E_INTERNAL", "Cloud service returned an invalid Orbane upload response. (invalid type, expected an envelope object)", { { "outcome", "unknown" } } } },
    };
    for (auto const& c : cases) {
        std::atomic<bool> dispatched { true };
        auto attempt = upload_answer(c.status, c.body, dispatched);
        auto* failed = std::get_if<AttemptFailed>(&attempt);
        auto* answered = std::get_if<AttemptAnswered>(&attempt);
        ASSERT_TRUE(failed || (answered && !answered->value)) << c.body;
        auto const& error = failed ? failed->error : answered->value.error();
        EXPECT_EQ((J { error.code.value_or(""), error.message, error.data ? *error.data : J() }), c.expected) << c.body;
    }
}

TEST(CloudFunctionAnswers, TransportFailuresTellWhetherTheRequestMayHaveRun)
{
    struct Case {
        char const* text;
        char const* kind;
        char const* outcome;
    };
    Case const cases[] = {
        { "Connection Refused", "E_NETWORK", "notRun" },
        { "connect timeout", "E_NETWORK", "notRun" },
        { "request failed: client error (Connect)", "E_NETWORK", "notRun" },
        { "the connection refused to go on", "E_INTERNAL", "unknown" },
        { "operation timed out", "E_TIMEOUT", "unknown" },
        { "request failed: Timeout was reached", "E_TIMEOUT", "unknown" },
        { "request failed: Failure when receiving data from the peer", "E_INTERNAL", "unknown" },
    };
    for (auto const& c : cases) {
        auto error = entry_transport_error(c.text, "Cannot reach the cloud service.");
        EXPECT_EQ(error.code, c.kind) << c.text;
        ASSERT_TRUE(error.data) << c.text;
        EXPECT_EQ((*error.data)["outcome"], c.outcome) << c.text;
    }
}

TEST(CloudFunctionAnswers, AnOutcomeAlreadyMarkedStays)
{
    auto error = with_entry_outcome(with_entry_outcome(cloud_error("E_X", "x"), CallOutcome::Ran), CallOutcome::NotRun);
    EXPECT_EQ(*error.data, J({ { "outcome", "ran" } }));
    auto thrown = cloud_error("E_X", "x");
    thrown.kind = velmora::script::ErrorKind::Thrown;
    EXPECT_FALSE(with_entry_outcome(thrown, CallOutcome::NotRun).data);
}

TEST(CloudFunctionAnswers, TheDeadlineCountsFromTheOptionsAndNamesAndKeysAreNormalised)
{
    EntryOptions options;
    options.started_at = std::chrono::steady_clock::now() - (30s - 500us);
    auto spent = options.remaining_deadline(30s);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().message, "The call's deadline passed before its request could be sent.");
    EXPECT_EQ(*spent.error().data, J({ { "retryable", true }, { "outcome", "notRun" } }));
    options.deadline = 2000ms;
    options.started_at = std::chrono::steady_clock::now();
    auto left = options.remaining_deadline(30s);
    ASSERT_TRUE(left);
    EXPECT_GT(*left, 1900ms);
    EXPECT_LE(*left, 2000ms);

    EXPECT_EQ(normalize_function_name("  pay "), "pay");
    EXPECT_EQ(normalize_function_name(" \t "), std::nullopt);
    EXPECT_EQ(orbane_resource_key("invoke", "http://h/fn//"), "orbane:invoke:http://h/fn");
}

TEST(CloudFunctionContract, TheDelegateManifestKeepsOnlyValidUniqueEntries)
{
    auto manifest = validate_delegate_manifest(R"({"version": 3, "functions": [
        {"name": "x", "effect": "read", "delegate": true},
        {"name": "x", "effect": "write"},
        {"name": " pad", "effect": "read", "delegate": true},
        {"name": 7},
        {"name": "y", "effect": "Read", "delegate": true},
        {"name": "z", "effect": "sensitive", "delegate": "true"},
        {"name": "ok", "effect": "write", "delegate": true, "extra": 1},
        {"name": "w", "effect": "read", "delegate": true},
        {"name": "w", "effect": "read", "delegate": true},
        {"name": "w", "effect": "read", "delegate": true}
    ], "upload": 5})");
    ASSERT_TRUE(manifest) << manifest.error();
    EXPECT_EQ(manifest->left_out, (std::vector<std::string> {
                                      "functions[1] ('x').delegate must be true",
                                      "functions[2].name ' pad' must not contain surrounding whitespace",
                                      "functions[3].name must be a non-empty string",
                                      "functions[4] ('y').effect must be \"read\", \"write\" or \"sensitive\"",
                                      "functions[5] ('z').delegate must be true",
                                      "function 'x' is listed more than once",
                                      "function 'w' is listed more than once",
                                      "upload must be an object",
                                  }));
    EXPECT_EQ(manifest->document, J::parse(R"({"version": 3, "functions": [{"name": "ok", "effect": "write", "delegate": true, "extra": 1}]})"));
    EXPECT_FALSE(manifest->upload());

    auto with_upload = validate_delegate_manifest(R"({"functions": [], "upload": {"effect": "write", "delegate": true}})");
    ASSERT_TRUE(with_upload);
    EXPECT_TRUE(with_upload->left_out.empty());
    EXPECT_TRUE(with_upload->upload());
    EXPECT_TRUE(validate_delegate_manifest(R"({"functions": [], "upload": null})")->left_out.empty());
    for (auto [body, message] : { std::pair { "[]", "manifest root must be an object" }, { "{}", "manifest functions must be an array" },
             { "{\"functions\": {}}", "manifest functions must be an array" } })
        EXPECT_EQ(validate_delegate_manifest(body).error(), message) << body;
    EXPECT_EQ(validate_delegate_manifest("{").error().rfind("invalid manifest JSON: ", 0), 0u);
}

TEST(CloudFunctionContract, AFailureIsClassifiedFromTheErrorItsCallGave)
{
    auto error = cloud_error("E_PERMISSION_DENIED", "no");
    error.data = std::make_shared<J const>(J { { "kind", " platform " }, { "code", "DELEGATE_NOT_ALLOWED" }, { "function", " f " },
        { "details", nullptr }, { "retryable", false }, { "outcome", "notRun" } });
    auto failure = function_failure_from(error);
    EXPECT_EQ(failure.failure_class, FunctionFailureClass::DelegateNotAllowed);
    EXPECT_EQ(failure.function, "f");
    EXPECT_EQ(failure.details, J());
    EXPECT_FALSE(failure.retryable);
    EXPECT_EQ(failure.outcome, CallOutcome::NotRun);
    auto business = error;
    business.data = std::make_shared<J const>(J { { "kind", "business" }, { "code", "DELEGATE_NOT_ALLOWED" } });
    EXPECT_EQ(function_failure_from(business).failure_class, FunctionFailureClass::PermissionDenied);
    EXPECT_EQ(failure_class_from_error_code("E_ERROR"), FunctionFailureClass::Other);
    EXPECT_EQ(failure_class_from_error_code("E_TIMEOUT"), FunctionFailureClass::Timeout);
}
