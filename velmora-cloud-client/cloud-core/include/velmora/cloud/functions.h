#pragma once

// Cloud functions of a mini-app's cloud worker: the envelope the function endpoint answers
// with, how an answer or a transport failure becomes a script error with its outcome ("notRun",
// "unknown", "ran"), one HTTP attempt over libcurl, and the call itself with at most two
// attempts around one token refresh.

#include <velmora/cloud/state.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::cloud::functions {

// Trimmed of white space at both ends; none when nothing remains.
std::optional<std::string> normalize_function_name(std::string_view name);

enum class FunctionEffect : std::uint8_t { Read, Write, Sensitive };
// Exactly "read", "write" or "sensitive".
std::optional<FunctionEffect> parse_function_effect(std::string_view text);

// The message of the first rule a delegated entry breaks: an object, a known "effect", and
// "delegate" true.
std::optional<std::string> validate_delegated_entry(json::Value const& entry, std::string_view label);

// The functions (and the upload entry) a delegate may use: entries that break a rule, carry a
// name with blanks around it or share their name with another are left out, each with a message.
struct DelegateManifest {
    std::vector<std::string> left_out;
    json::Value document;
    // The "upload" entry, none when absent or null.
    std::optional<json::Value> upload() const;
};
// The message that rejects the whole document: no JSON, no object root, no "functions" array.
std::expected<DelegateManifest, std::string> validate_delegate_manifest(std::string_view body);

struct InvokeError {
    std::optional<std::string> kind;
    std::optional<std::string> message;
    std::optional<std::string> code;
    std::optional<std::uint16_t> status;
    std::optional<std::string> locale;
    // A "details" given as null stays a present null.
    std::optional<json::Value> details;
    std::optional<bool> retryable;
    std::optional<std::string> request_id;
    std::optional<bool> not_started;
};

struct InvokeEnvelope {
    bool ok = false;
    std::optional<json::Value> result;
    std::optional<InvokeError> error;
};

// The reader's message when the body is no envelope (a member given twice or of the wrong
// type, no "ok", text after the value).
std::expected<InvokeEnvelope, std::string> parse_envelope(std::string_view body);

enum class CallOutcome : std::uint8_t { NotRun, Unknown, Ran };
std::string_view outcome_text(CallOutcome outcome);

// A cloud function's failure as native callers classify it.
enum class FunctionFailureClass : std::uint8_t {
    InvalidArgument, NotFound, PermissionDenied, DelegateNotAllowed, Timeout, Network, NotSupported, Internal, Other
};
FunctionFailureClass failure_class_from_error_code(std::string_view code);
enum class FailureKind : std::uint8_t { Unspecified, Business, Platform };
struct FunctionFailure {
    std::string message;
    FunctionFailureClass failure_class = FunctionFailureClass::Other;
    FailureKind kind = FailureKind::Unspecified;
    std::optional<std::string> function;
    std::optional<std::string> code;
    std::optional<std::string> locale;
    std::optional<json::Value> details;
    std::optional<bool> retryable;
    std::optional<CallOutcome> outcome;
};
FunctionFailure function_failure_from(Error const& error);

// Adds {"outcome": ...} to the error's data unless it already has one; a thrown script value and
// data that is no object stay as they are.
Error with_entry_outcome(Error error, CallOutcome outcome);

using StatusPair = std::optional<std::uint16_t>;

std::string_view classify_function_failure(std::optional<InvokeError> const& record, StatusPair status);
CallOutcome answered_outcome(std::optional<InvokeError> const& record, StatusPair status);
Error function_failed_error(std::string_view name, std::optional<InvokeError> const& record, StatusPair status);
Error unavailable_function_error(std::string_view name, std::optional<InvokeError> const& record);
Error entry_forbidden_error(std::string_view name, std::string_view body, std::string_view label);
// A plain 403: logged with the start of its body, "Cloud service denied this request.".
Error permission_denied_error(std::string_view body, std::string_view label);
Error entry_transport_error(std::string_view text, std::string unreachable);
Error deadline_spent_error();
Error cancelled_error(CallOutcome outcome);
// The business error record of a body that declares one.
std::optional<InvokeError> business_response_error(std::string_view body);

struct Answered {
    json::Value value;
};
struct Failed {
    std::optional<InvokeError> record;
    StatusPair status;
};
struct Unavailable {
    std::optional<InvokeError> record;
};
struct Invalid {
    Error error;
};
using EntryResponse = std::variant<Answered, Failed, Unavailable, Invalid>;
EntryResponse read_entry_response(std::uint16_t status, std::string_view body, std::string_view label);

// Bytes of an upload sent so far and its size when known.
struct UploadProgress {
    std::uint64_t uploaded = 0;
    std::optional<std::uint64_t> total;
};

// The options of one call. Every remaining time counts from `started_at`, so discovery, a
// refresh and a first attempt spend the same deadline. `abort` drops a running attempt.
struct EntryOptions {
    std::optional<std::chrono::milliseconds> deadline;
    std::shared_ptr<std::atomic<bool>> dispatched = std::make_shared<std::atomic<bool>>(false);
    std::chrono::steady_clock::time_point started_at = std::chrono::steady_clock::now();
    AbortHandle abort;
    // The display language sent as "accept-language".
    std::string language;
    // Told every step of an upload's progress, on the uploading thread; it never waits.
    std::function<void(UploadProgress)> progress;

    Result<std::chrono::nanoseconds> remaining_deadline(std::chrono::nanoseconds fallback) const;
};

inline constexpr std::chrono::seconds INVOKE_DEFAULT_DEADLINE { 30 };
inline constexpr std::chrono::seconds UPLOAD_DEFAULT_DEADLINE { 300 };
inline constexpr std::size_t UPLOAD_PAYLOAD_LIMIT = 4096;

// "orbane:{kind}:{endpoint without trailing slashes}".
std::string orbane_resource_key(std::string_view kind, std::string_view endpoint);

struct AttemptFailed {
    Error error;
};
// The service accepted the credentials: a value or its refusal.
struct AttemptAnswered {
    Result<json::Value> value;
};
struct AttemptUnauthorized {
    std::string body;
};
using EntryAttempt = std::variant<AttemptFailed, AttemptAnswered, AttemptUnauthorized>;

// What one invoke answer means; a 401 without a business error clears `dispatched`.
EntryAttempt invoke_answer(std::string_view name, std::uint16_t status, std::string body, std::atomic<bool>& dispatched);

// One POST to {endpoint}/_orbane/invoke; it sends at most one request and retries nothing.
EntryAttempt invoke_over_http(std::string_view access_token, CloudAppContext const& ctx, std::string_view endpoint,
    std::string_view name, std::string_view payload, EntryOptions const& options);

// What one upload answer means: the invoke rules with the upload's labels and messages.
EntryAttempt upload_answer(std::uint16_t status, std::string body, std::atomic<bool>& dispatched);

// One POST of the file's bytes, streamed, to {endpoint}/_orbane/upload; the payload travels in
// the "x-orbane-upload-payload" header.
EntryAttempt upload_over_http(std::string_view access_token, CloudAppContext const& ctx, std::string_view endpoint,
    std::filesystem::path const& file, std::string_view payload, EntryOptions const& options);

// Where a call's upload file lies: the canonical path of a regular file, or the refusal.
using UploadFileResolver = std::function<Result<std::filesystem::path>(std::string_view path)>;

// The upload of a mini-app: the payload's size, the tenant, the file, then the attempts as for
// an invoke.
Result<json::Value> upload_for_ctx(CloudState const& state, CloudAppContext const& ctx, UploadFileResolver const& resolve,
    std::string_view path, std::string_view payload, EntryOptions const& options);

// The attempts of a call for a tenant the caller already has (the host's own calls, which wait
// for no sign-in): discovery and the function endpoint, then at most two attempts around one
// token refresh. The upload's file is already resolved.
Result<json::Value> invoke_with_tenant(CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant,
    std::string_view name, std::string_view payload, EntryOptions const& options);
Result<json::Value> upload_with_tenant(CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant,
    std::filesystem::path const& file, std::string_view payload, EntryOptions const& options);

// The call of a mini-app: the tenant (waiting for a running sign-in within the deadline),
// discovery and the function endpoint, and at most two attempts around one token refresh.
Result<json::Value> invoke_for_ctx(CloudState const& state, CloudAppContext const& ctx, std::string_view name,
    std::string_view payload, EntryOptions const& options);

}
