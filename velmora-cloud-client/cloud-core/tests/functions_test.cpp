// What the cloud function endpoint's answers and the HTTP client's failures mean for a script:
// the error kind, message, data and the outcome that tells whether the function ran.

#include "cloud_fixture.h"

#include <velmora/cloud/functions.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

using namespace velmora::cloud;
using namespace velmora::cloud::functions;
using namespace std::chrono_literals;

using J = velmora::json::Value;

namespace {

// A loopback HTTP/1.1 server serving one connection at a time and keeping it open between
// requests: every request is answered {"ok":true,"result":<its number>}, except the request
// `unanswered` of a connection (counted from 1 on each), read whole and met by a close.
class KeepAliveServer {
public:
    // The default of 0 matches no request, since requests are counted from 1 on each connection,
    // so such a server answers all of them.
    explicit KeepAliveServer(int unanswered = 0)
        : m_unanswered(unanswered)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        // The steps depend on their order: the address asks for port 0, bind makes the kernel pick
        // a free port, and getsockname then writes the chosen one back into address. Any failure
        // throws before the thread exists.
        if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
            || ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            throw std::runtime_error("no loopback listener");
        m_port = ntohs(address.sin_port);
        // Started last, because serve uses the listener straight away.
        m_thread = std::thread([this] { serve(); });
    }
    // The thread sees the flag once its current poll returns, at most about 100 ms later when
    // idle. The listener is closed only after the join, so the thread never polls a descriptor
    // that has been closed under it.
    ~KeepAliveServer()
    {
        m_stop = true;
        m_thread.join();
        ::close(m_listener);
    }
    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/functions"; }
    int connections() const { return m_connections; }
    int requests() const { return m_requests; }

private:
    // Waits up to 100 ms for `fd` to be readable; false when the server stops meanwhile.
    bool readable(int fd)
    {
        while (!m_stop) {
            // One poll lasts at most 100 ms, but an idle one is repeated, so the wait as a whole
            // ends with an event or with m_stop. A hang-up also counts as an event; the read that
            // follows then reports the end of the connection.
            pollfd one { fd, POLLIN, 0 };
            if (::poll(&one, 1, 100) > 0)
                return true;
        }
        return false;
    }

    void serve()
    {
        // A second connection is not accepted until talk returns for the first. A client that
        // opened one while keeping the first open would wait in the listen queue.
        while (readable(m_listener)) {
            int const connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0)
                continue;
            ++m_connections;
            talk(connection);
            ::close(connection);
        }
    }

    // Serves the requests of one connection until the client closes it or one goes unanswered.
    void talk(int connection)
    {
        // Lives across requests, because a read may bring in bytes of the next request along with
        // the current one.
        std::string pending;
        char buffer[4096];
        for (int on_connection = 1;; ++on_connection) {
            std::size_t head_end;
            while ((head_end = pending.find("\r\n\r\n")) == std::string::npos) {
                // The size limit applies only while the blank line that ends the headers has not
                // arrived; it does not bound the body.
                if (pending.size() > 64 * 1024 || !readable(connection))
                    return;
                auto const got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                pending.append(buffer, static_cast<std::size_t>(got));
            }
            // The header name with its colon and space is 16 characters long, and stoul stops at
            // the carriage return after the digits. Requiring the match to lie before head_end
            // keeps the same words inside a body from being taken for the header. Without the
            // header the body counts as empty.
            std::size_t body = 0;
            if (auto at = pending.find("Content-Length: "); at != std::string::npos && at < head_end)
                body = std::stoul(pending.substr(at + 16));
            // The 4 is the blank line's own length: with head_end at 120 and a body of 30, the
            // request is complete at 154 bytes.
            while (pending.size() < head_end + 4 + body) {
                if (!readable(connection))
                    return;
                auto const got = ::read(connection, buffer, sizeof buffer);
                if (got <= 0)
                    return;
                pending.append(buffer, static_cast<std::size_t>(got));
            }
            // Removes just this request, so bytes already read for the next one stay at the front
            // of pending.
            pending.erase(0, head_end + 4 + body);
            // Counted over all connections, and before the unanswered check, so a request that
            // gets no reply still shows in requests(). Counting before the reply also means a
            // client holding its answer finds the count up to date.
            int const number = ++m_requests;
            // Returning makes serve close the connection, so the client sees its request taken and
            // then the end of the stream.
            if (on_connection == m_unanswered)
                return;
            auto const answer = "{\"ok\":true,\"result\":" + std::to_string(number) + "}";
            auto const reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: "
                + std::to_string(answer.size()) + "\r\n\r\n" + answer;
            if (::write(connection, reply.data(), reply.size()) != static_cast<ssize_t>(reply.size()))
                return;
        }
    }

    int m_unanswered;
    int m_listener = -1;
    int m_port = 0;
    // The flag and the two counters are atomic because the test's thread and the server's thread
    // both use them.
    std::atomic<bool> m_stop { false };
    std::atomic<int> m_connections { 0 };
    std::atomic<int> m_requests { 0 };
    std::thread m_thread;
};

// One invoke of "echo" against the server; the answered value or the error.
Result<J> invoke_at(KeepAliveServer const& server)
{
    // Context, host and options are new for each invoke, so a connection that is reused must be
    // kept by something that outlives them.
    auto const ctx = cloud_test::context_for(std::make_shared<cloud_test::MemoryHost>(), server.endpoint());
    EntryOptions options;
    options.deadline = 5000ms;
    auto attempt = invoke_over_http("token", ctx, server.endpoint(), "echo", R"({"n":1})", options);
    // The answered value is itself a result and may hold an error, which passes through unchanged.
    if (auto* answered = std::get_if<AttemptAnswered>(&attempt))
        return answered->value;
    if (auto* failed = std::get_if<AttemptFailed>(&attempt))
        return std::unexpected(failed->error);
    // An unauthorized attempt has no error of its own here, so it gets a code that no test
    // expects.
    return std::unexpected(cloud_error("E_TEST", "unauthorized"));
}

// ["answered", value], or [kind, message, data] of the error, or ["unauthorized", body].
J attempt_of(std::uint16_t status, std::string body, bool* dispatched_after = nullptr)
{
    // Starts as true, as for a request that has gone out, so a false afterwards can only come from
    // invoke_answer. The name is padded on purpose: the expected texts say 'pay', which shows that
    // it is trimmed.
    std::atomic<bool> dispatched { true };
    auto attempt = invoke_answer(" pay ", status, std::move(body), dispatched);
    if (dispatched_after)
        *dispatched_after = dispatched.load();
    // A missing code becomes an empty string and missing data becomes null, so a row expecting
    // nullptr in third place says that the error carries no data.
    auto error_json = [](Error const& error) {
        return J { error.code.value_or(""), error.message, error.data ? *error.data : J() };
    };
    if (auto* failed = std::get_if<AttemptFailed>(&attempt))
        return error_json(failed->error);
    // An error inside an answered attempt is flattened to the same triple as a failed attempt, so
    // the table does not tell the two apart.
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
    // A business error counts as ran, even with notStarted set. A platform error is notRun when it
    // says notStarted, or when INVALID_ACT comes with a 400 that its own status does not
    // contradict; otherwise the outcome is unknown. The record's status can decide the kind: 504
    // inside a 200 answer gives E_TIMEOUT. The retryable flag survives in the 503 row, whose
    // outcome is notRun, and is dropped in the row whose outcome is unknown. A null details is
    // kept as null.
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

    // Set to true first, so the check below passes only if the call really cleared it.
    bool dispatched = true;
    attempt_of(401, "{}", &dispatched);
    EXPECT_FALSE(dispatched) << "credentials refused, so the function did not run";
    // A 401 that carries a business error comes from the function itself, so it is not taken for
    // refused credentials and the flag stays true.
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
    // The same rules as for a function call, but the texts speak of an upload and the data names
    // the function "upload", though no name is passed in.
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
        // Admits an error from either alternative. An unauthorized attempt or a successful value
        // stops the test here, before the next line would read an error that is not there.
        ASSERT_TRUE(failed || (answered && !answered->value)) << c.body;
        auto const& error = failed ? failed->error : answered->value.error();
        // The extra parentheses keep the macro from splitting the braced list at its commas.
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
    // A failure to connect means the request never left, so it is notRun, even when it was a
    // timeout: compare "connect timeout" with "operation timed out". Letter case does not matter,
    // but the phrase has to fit as a whole, as "the connection refused to go on" shows by ending
    // up unknown.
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
        // Must stop the test on missing data, since the next line dereferences it.
        ASSERT_TRUE(error.data) << c.text;
        EXPECT_EQ((*error.data)["outcome"], c.outcome) << c.text;
    }
}

TEST(CloudFunctionAnswers, AnOutcomeAlreadyMarkedStays)
{
    // The inner call marks Ran and the outer one tries NotRun; the first mark wins, so a general
    // outer layer cannot overwrite what an inner one knew.
    auto error = with_entry_outcome(with_entry_outcome(cloud_error("E_X", "x"), CallOutcome::Ran), CallOutcome::NotRun);
    EXPECT_EQ(*error.data, J({ { "outcome", "ran" } }));
    auto thrown = cloud_error("E_X", "x");
    // An error of the Thrown kind is left without an outcome, and so without any data.
    thrown.kind = velmora::script::ErrorKind::Thrown;
    EXPECT_FALSE(with_entry_outcome(thrown, CallOutcome::NotRun).data);
}

TEST(CloudFunctionAnswers, TheDeadlineCountsFromTheOptionsAndNamesAndKeysAreNormalised)
{
    EntryOptions options;
    // Leaves at most 500 microseconds of the 30 seconds. That is still more than zero, yet the
    // call must count as spent, so a remainder below one millisecond is not enough to send a
    // request.
    options.started_at = std::chrono::steady_clock::now() - (30s - 500us);
    auto spent = options.remaining_deadline(30s);
    ASSERT_FALSE(spent);
    EXPECT_EQ(spent.error().message, "The call's deadline passed before its request could be sent.");
    EXPECT_EQ(*spent.error().data, J({ { "retryable", true }, { "outcome", "notRun" } }));
    // The options' own deadline now takes precedence over the 30 seconds passed in, which serve
    // only when none is set.
    options.deadline = 2000ms;
    options.started_at = std::chrono::steady_clock::now();
    auto left = options.remaining_deadline(30s);
    ASSERT_TRUE(left);
    // The lower bound allows 100 ms for a slow machine; the upper one shows that the 2 seconds
    // were used and not the 30.
    EXPECT_GT(*left, 1900ms);
    EXPECT_LE(*left, 2000ms);

    EXPECT_EQ(normalize_function_name("  pay "), "pay");
    EXPECT_EQ(normalize_function_name(" \t "), std::nullopt);
    // All trailing slashes are dropped, so endpoints that differ only in them share one key.
    EXPECT_EQ(orbane_resource_key("invoke", "http://h/fn//"), "orbane:invoke:http://h/fn");
}

TEST(CloudFunctionContract, TheDelegateManifestKeepsOnlyValidUniqueEntries)
{
    // Of the ten entries only "ok" survives. The first "x" is valid by itself but falls with its
    // invalid namesake, because a repeated name makes every entry of that name ambiguous. The
    // effect is matched with its case, and delegate must be the boolean true, not the string
    // "true".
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
    // The order is part of the check: faults of single entries by index, then repeated names, then
    // the upload. The three entries named "w" give one message, not one per copy.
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
    // Members the check does not know, such as version and extra, stay in the document, while the
    // invalid upload is removed from it.
    EXPECT_EQ(manifest->document, J::parse(R"({"version": 3, "functions": [{"name": "ok", "effect": "write", "delegate": true, "extra": 1}]})"));
    EXPECT_FALSE(manifest->upload());

    auto with_upload = validate_delegate_manifest(R"({"functions": [], "upload": {"effect": "write", "delegate": true}})");
    ASSERT_TRUE(with_upload);
    EXPECT_TRUE(with_upload->left_out.empty());
    EXPECT_TRUE(with_upload->upload());
    // A null upload counts as absent, so unlike the 5 above it is not reported.
    EXPECT_TRUE(validate_delegate_manifest(R"({"functions": [], "upload": null})")->left_out.empty());
    // A wrong root or a wrong functions member fails the whole manifest, where a bad entry is
    // merely left out.
    for (auto [body, message] : { std::pair { "[]", "manifest root must be an object" }, { "{}", "manifest functions must be an array" },
             { "{\"functions\": {}}", "manifest functions must be an array" } })
        EXPECT_EQ(validate_delegate_manifest(body).error(), message) << body;
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the parser's own wording open.
    EXPECT_EQ(validate_delegate_manifest("{").error().rfind("invalid manifest JSON: ", 0), 0u);
}

TEST(CloudFunctionContract, AFailureIsClassifiedFromTheErrorItsCallGave)
{
    auto error = cloud_error("E_PERMISSION_DENIED", "no");
    // The padding around kind and function is deliberate: the class below is found only if "
    // platform " is trimmed, and " f " must come back as "f".
    error.data = std::make_shared<J const>(J { { "kind", " platform " }, { "code", "DELEGATE_NOT_ALLOWED" }, { "function", " f " },
        { "details", nullptr }, { "retryable", false }, { "outcome", "notRun" } });
    auto failure = function_failure_from(error);
    EXPECT_EQ(failure.failure_class, FunctionFailureClass::DelegateNotAllowed);
    EXPECT_EQ(failure.function, "f");
    EXPECT_EQ(failure.details, J());
    EXPECT_FALSE(failure.retryable);
    EXPECT_EQ(failure.outcome, CallOutcome::NotRun);
    // The copy keeps the code E_PERMISSION_DENIED and replaces only the data. With a business kind
    // the same DELEGATE_NOT_ALLOWED no longer selects the delegate class, so the error's own code
    // decides.
    auto business = error;
    business.data = std::make_shared<J const>(J { { "kind", "business" }, { "code", "DELEGATE_NOT_ALLOWED" } });
    EXPECT_EQ(function_failure_from(business).failure_class, FunctionFailureClass::PermissionDenied);
    EXPECT_EQ(failure_class_from_error_code("E_ERROR"), FunctionFailureClass::Other);
    EXPECT_EQ(failure_class_from_error_code("E_TIMEOUT"), FunctionFailureClass::Timeout);
}

// Calls to one server go out on the connection the first call opened.
TEST(CloudFunctionCalls, ASecondCallToAServerReusesItsConnection)
{
    KeepAliveServer server;
    for (int call = 1; call <= 3; ++call) {
        auto answered = invoke_at(server);
        ASSERT_TRUE(answered) << answered.error().message;
        // The server answers with its running request number, so call 2 must return 2; a request
        // sent twice would shift the numbers.
        EXPECT_EQ(*answered, J(call));
    }
    EXPECT_EQ(server.requests(), 3);
    EXPECT_EQ(server.connections(), 1);
}

// A kept connection that the server closes once it has read the call may have run the function:
// the call fails with its outcome unknown and is not sent again on a new connection. The call
// after it goes out and is answered.
TEST(CloudFunctionCalls, ACallWhoseKeptConnectionClosesIsNotSentAgain)
{
    // The 2 counts within one connection, so the second call goes unanswered only if it reuses the
    // first call's connection. On a new one it would be request 1 and get its answer.
    KeepAliveServer server(2);
    ASSERT_TRUE(invoke_at(server));
    auto lost = invoke_at(server);
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error().code, "E_INTERNAL");
    ASSERT_TRUE(lost.error().data);
    EXPECT_EQ((*lost.error().data)["outcome"], "unknown");
    EXPECT_EQ(server.requests(), 2) << "the unanswered call reached the server once";

    // The server closed the old connection, so this call is the first on a new one and is
    // answered. Its value is 3 because the lost request was counted too.
    auto next = invoke_at(server);
    ASSERT_TRUE(next) << next.error().message;
    EXPECT_EQ(*next, J(3));
    EXPECT_EQ(server.requests(), 3);
}
