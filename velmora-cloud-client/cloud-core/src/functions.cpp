/*
 * Sends function calls and file uploads over HTTP and turns each reply into a JSON value or an
 * error that may say whether the work ran. A call sets up a limit for its waits, takes or finds a
 * tenant and the endpoint, then hands an attempt to with_user_token, which repeats it once if the
 * token is refused and refreshed. Each attempt goes through post(), and status and body are then
 * read as an envelope. Calls share idle HTTP clients and the token refusals kept by CloudState.
 * Delegate manifests are checked here too.
 */
#include <velmora/base/text/strings.h>
#include <velmora/cloud/functions.h>

#include "http.h"
#include "state_inner.h"

#include <velmora/base/try.h>
#include <velmora/cloud/session.h>
#include <velmora/base/text/base64.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/json/text.h>
#include <velmora/log/plain.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace velmora::cloud {

// True means the lock was free at one moment: it is released at once, so the caller holds nothing
// and another sign-in may start right after. The lock is tried before the clock is read, so a zero
// `within` still gets one try. With 12 ms the tries fall at about 0, 5, 10 and 15 ms, and the
// failed one at 15 returns false, so the wait can overrun by about one sleep.
bool CloudState::wait_for_auth_operation(std::chrono::nanoseconds within) const
{
    // The lock is polled rather than waited on, so a sign-in that never ends costs the call
    // its own deadline only.
    auto const until = std::chrono::steady_clock::now() + within;
    for (;;) {
        if (m_inner->auth_operation.try_lock()) {
            m_inner->auth_operation.unlock();
            return true;
        }
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}

namespace velmora::cloud::functions {

namespace {

constexpr auto TARGET = "velmora_cloud_client::runtime::orbane";
constexpr std::string_view INVOKE_LABEL = "Orbane invoke";
constexpr std::string_view UPLOAD_LABEL = "Orbane upload";

// Absent and blank text are the same to the callers: both give nullopt, so a code made of spaces
// does not reach an error's data.
std::optional<std::string> trimmed(std::optional<std::string> const& text)
{
    if (!text)
        return std::nullopt;
    auto value = trim_unicode(*text);
    if (value.empty())
        return std::nullopt;
    return value;
}

// False for a missing record or one without a kind, so callers need no check of their own.
// Whitespace around the kind is ignored, its case is not.
bool kind_is(std::optional<InvokeError> const& record, std::string_view kind)
{
    return record && record->kind && trim_unicode(*record->kind) == kind;
}

// A refusal counts only when the HTTP status is the expected one and the record does not
// contradict it. For INVALID_ACT with 400: HTTP 400 and a record without a status match, HTTP 400
// with a record status of 422 does not, and a missing HTTP status does not either.
bool is_platform_refusal(InvokeError const& record, std::string_view code, std::uint16_t expected, StatusPair status)
{
    return record.kind && trim_unicode(*record.kind) == "platform" && record.code && trim_unicode(*record.code) == code
        && status && *status == expected && (!record.status || *record.status == *status);
}

// Replaces the error's data as a whole instead of merging into it. Empty data leaves the error as
// it was.
Error with_data(Error error, json::Value data)
{
    if (!data.empty())
        error.data = std::make_shared<json::Value const>(std::move(data));
    return error;
}

// Passes on what the record states and nothing doubtful: a blank code or locale, or a kind other
// than business and platform, is left out. function_failure_from reads the same keys back, so a
// key renamed here has to be renamed there.
json::Value function_failure_data(std::string_view name, std::optional<InvokeError> const& record)
{
    json::Value data = json::Value::object();
    if (auto function = normalize_function_name(name))
        data["function"] = *function;
    if (!record)
        return data;
    if (auto code = trimmed(record->code))
        data["code"] = *code;
    if (record->kind) {
        auto const kind = trim_unicode(*record->kind);
        if (kind == "business" || kind == "platform")
            data["kind"] = kind;
    }
    if (auto locale = trimmed(record->locale))
        data["locale"] = *locale;
    if (record->details)
        data["details"] = *record->details;
    // An explicit true from a record that names a kind is passed on; false, a missing value or a
    // missing kind gives no `retryable` key at all.
    if (record->retryable == true && record->kind)
        data["retryable"] = true;
    return data;
}

// The status shown is the record's own if it has one, else the HTTP status, else a dash. A refusal
// sent with HTTP 200 and a record status of 422 is therefore logged as 422.
void log_entry_failure(std::string_view label, std::string_view kind, std::optional<InvokeError> const& record, StatusPair status)
{
    auto or_dash = [](std::optional<std::string> const& text) { return text ? *text : std::string("-"); };
    std::string shown = "-";
    if (record && record->status)
        shown = std::to_string(*record->status);
    else if (status)
        shown = std::to_string(*status);
    VELMORA_LOG_WARN(TARGET, "[velmora-cloud] {} failed: {} status={} code={} kind={} requestId={}", label, kind, shown,
        or_dash(record ? record->code : std::nullopt), or_dash(record ? record->kind : std::nullopt),
        or_dash(record ? record->request_id : std::nullopt));
}

// The empty record used for replies whose envelope gave none. Being a named object, it lets both
// arms of the conditionals in read_entry_response have the same type. Nothing may assign to it,
// since calls on all threads read from it.
std::optional<InvokeError> unread_record;

// Separates three cases: an absent or null member gives an empty optional, a member of the wrong
// type gives an error text, and otherwise the value comes back. Types other than string and bool
// fall to the last branch, which reads a status, so a new type needs a branch of its own.
template<typename T>
std::expected<std::optional<T>, std::string> member(json::Value const& object, char const* key)
{
    auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string())
            return std::unexpected(fmt::format("invalid type for `{}`, expected a string", key));
        return it->template get<std::string>();
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean())
            return std::unexpected(fmt::format("invalid type for `{}`, expected a boolean", key));
        return it->template get<bool>();
    } else {
        // Only whole numbers of zero or more are held as unsigned after parsing, so -1 and 404.0
        // are refused here along with 65536. The upper limit keeps the cast to 16 bits from
        // wrapping.
        if (!it->is_number_unsigned() || it->template get<std::uint64_t>() > 65535)
            return std::unexpected(fmt::format("invalid value for `{}`, expected a status from 0 to 65535", key));
        return static_cast<std::uint16_t>(it->template get<std::uint64_t>());
    }
}

// The first member of a wrong type ends the reading and fails the whole record, and with it the
// envelope in parse_envelope. `details` is the exception: it is free-form and taken as it comes.
std::expected<InvokeError, std::string> read_record(json::Value const& object)
{
    if (!object.is_object())
        return std::unexpected("invalid type for `error`, expected an object");
    InvokeError record;
    record.kind = VELMORA_TRY(member<std::string>(object, "kind"));
    record.message = VELMORA_TRY(member<std::string>(object, "message"));
    record.code = VELMORA_TRY(member<std::string>(object, "code"));
    record.status = VELMORA_TRY(member<std::uint16_t>(object, "status"));
    record.locale = VELMORA_TRY(member<std::string>(object, "locale"));
    record.retryable = VELMORA_TRY(member<bool>(object, "retryable"));
    record.request_id = VELMORA_TRY(member<std::string>(object, "requestId"));
    record.not_started = VELMORA_TRY(member<bool>(object, "notStarted"));
    if (auto it = object.find("details"); it != object.end())
        record.details = *it;
    return record;
}

// Lets a request path be appended with exactly one slash, and makes endpoints that differ only in
// trailing slashes share one resource key.
std::string strip_trailing_slashes(std::string_view endpoint)
{
    while (endpoint.ends_with('/'))
        endpoint.remove_suffix(1);
    return std::string(endpoint);
}

// The text of a failure the way a reader of it tells "could not connect" from "timed out".
std::string transport_text(CURLcode code)
{
    // entry_transport_error matches on these words, so they decide what the caller sees:
    // "connection refused" becomes E_NETWORK with notRun, "operation timed out" becomes E_TIMEOUT
    // with unknown, and a text with neither wording becomes E_INTERNAL with unknown.
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return "connection refused";
    case CURLE_OPERATION_TIMEDOUT:
        return "operation timed out";
    default:
        return std::string("request failed: ") + curl_easy_strerror(code);
    }
}

// A reply that arrived in full, whatever its HTTP status; refusals such as 401 or 500 are sorted
// out by invoke_answer and upload_answer.
struct Posted {
    std::uint16_t status = 0;
    std::string body;
};
// The call's abort ended the transfer before its answer was complete.
struct Dropped { };
struct TooLarge {
    std::size_t limit = 0;
};

// One POST that the abort handle ends at once; the multi interface lets the wait wake up for it.
struct Streamed {
    // Borrowed from upload_over_http, which keeps the file open until post() has returned.
    std::FILE* file = nullptr;
    std::function<void(UploadProgress)> const* progress = nullptr;
    std::optional<std::uint64_t> total;
    // The byte count reported last. It starts at zero, so a report of nothing sent does not go
    // out.
    std::uint64_t last = 0;
};

// A client kept for one server between calls: the connection cache of a multi handle, which
// keeps the connection of a finished call open for the next one, and its easy handle. One call
// uses it at a time.
struct KeptClient {
    // The order of the members matters: they are destroyed in reverse, so the easy handle goes
    // before the multi handle that holds the connections.
    base::curl::MultiPtr multi;
    base::curl::EasyPtr easy;
};

// The clients kept per server (scheme, host and port), a few each, for a few servers: a second
// call to a server goes out on the connection the first one opened, without a new handshake.
class KeptClients {
public:
    static KeptClients& instance()
    {
        static auto* clients = new KeptClients(); // used by calls on any thread until the end
        return *clients;
    }

    // An idle client of the server, or a new one; none when libcurl cannot make one.
    std::unique_ptr<KeptClient> take(std::string const& server)
    {
        {
            std::lock_guard lock(m_mutex);
            if (auto found = m_idle.find(server); found != m_idle.end() && !found->second.empty()) {
                // The client returned last is taken first, so the connection reused is the one
                // that has been idle for the shortest time.
                auto client = std::move(found->second.back());
                found->second.pop_back();
                // The previous call left pointers to its own header list, body and answer buffer
                // in the handle, and all of those are gone by now; the reset drops them. The open
                // connection belongs to the multi handle and survives.
                curl_easy_reset(client->easy.get());
                return client;
            }
        }
        // The lock is already released here, so making new handles does not hold up calls to other
        // servers.
        base::curl::global_init();
        auto client = std::make_unique<KeptClient>(KeptClient { base::curl::MultiPtr(curl_multi_init()),
            base::curl::EasyPtr(curl_easy_init()) });
        if (!client->multi || !client->easy)
            return nullptr;
        return client;
    }

    // Keeps a client whose call ended cleanly for the server's next call.
    void give_back(std::string const& server, std::unique_ptr<KeptClient> client)
    {
        std::lock_guard lock(m_mutex);
        // A ninth server pushes out the one whose key sorts first in the map, not the one unused
        // for longest, and its idle connections close with it. A server already in the map needs
        // no new place, even when its list is empty.
        if (!m_idle.contains(server) && m_idle.size() >= MAX_SERVERS)
            m_idle.erase(m_idle.begin());
        auto& idle = m_idle[server];
        // With four clients already idle, a fifth is not stored, and its connection closes when
        // `client` goes out of scope.
        if (idle.size() < MAX_PER_SERVER)
            idle.push_back(std::move(client));
    }

private:
    static constexpr std::size_t MAX_SERVERS = 8;
    static constexpr std::size_t MAX_PER_SERVER = 4;
    std::mutex m_mutex;
    std::map<std::string, std::vector<std::unique_ptr<KeptClient>>> m_idle;
};

// The scheme, host and port of a URL: what names the server a connection is kept for.
std::string server_of(std::string const& url)
{
    auto const scheme = url.find("://");
    if (scheme == std::string::npos)
        return url;
    // The search starts after the three characters of the scheme mark, so its slashes are not
    // taken for the start of the path. When nothing follows the host, the result is npos and the
    // whole URL is the key.
    return url.substr(0, url.find_first_of("/?#", scheme + 3));
}

// The JSON body of a call, handed to libcurl through a read callback with no way back: when a
// kept connection turns out closed after the request went out, libcurl would send it again on a
// new one, and the function might run twice. Without a rewind the call fails instead, its
// outcome unknown.
struct OnceBody {
    std::string_view rest;
};

// Runs the transfer on the caller's thread and returns one of four results: a reply, an abort, an
// answer over the limit, or the text of a failure. This call owns the client, so any return before
// give_back destroys it and closes its connection; an unfinished exchange is thus not left for the
// next call. With `upload` set, `body` is not used and the file is streamed instead.
std::variant<Posted, Dropped, TooLarge, std::string> post(std::string const& url, std::vector<std::string> const& headers,
    std::string_view body, std::chrono::milliseconds timeout, AbortHandle const& abort, Streamed* upload = nullptr)
{
    auto const server = server_of(url);
    auto client = KeptClients::instance().take(server);
    if (!client)
        return std::string("request failed: no HTTP client");
    // The header list, the answer buffer and the body view have to outlive the transfer, because
    // libcurl keeps plain pointers to them.
    base::curl::SlistPtr lines;
    for (auto const& header : headers)
        base::curl::append(lines, header.c_str());
    base::curl::append(lines, upload ? "content-type: application/octet-stream" : "content-type: application/json");
    base::curl::append(lines, "accept: application/json");
    detail::BoundedBody answer;
    answer.limit = detail::FUNCTION_ANSWER_LIMIT;
    auto* h = client->easy.get();
    auto* multi = &client->multi;
    detail::set_request_basics(h, url);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    if (upload) {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t count, void* user) {
            auto* streamed = static_cast<Streamed*>(user);
            auto const read = std::fread(buffer, 1, size * count, streamed->file);
            // fread gives 0 both at the end of the file and on a read error. Passing that 0 on
            // would tell libcurl that the body is complete, so an error aborts the transfer
            // instead of ending it as a shortened file.
            if (read == 0 && std::ferror(streamed->file))
                return static_cast<std::size_t>(CURL_READFUNC_ABORT);
            return read;
        });
        curl_easy_setopt(h, CURLOPT_READDATA, upload);
        if (upload->total)
            curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(*upload->total));
        // libcurl calls the progress function only with NOPROGRESS turned off, and it does so
        // often, also when nothing has moved; the comparison with `last` lets only changed counts
        // through. The callback runs inside curl_multi_perform, so a slow one holds up its own
        // transfer. Returning 0 lets the transfer go on.
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, +[](void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
            auto* streamed = static_cast<Streamed*>(user);
            auto const now = static_cast<std::uint64_t>(sent);
            if (now != streamed->last && streamed->progress && *streamed->progress) {
                streamed->last = now;
                (*streamed->progress)(UploadProgress { now, streamed->total });
            }
            return 0;
        });
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, upload);
    }
    OnceBody once { body };
    if (!upload) {
        curl_easy_setopt(h, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t count, void* user) {
            auto& rest = static_cast<OnceBody*>(user)->rest;
            // Each read hands over at most what libcurl's buffer holds and shortens `rest`. A body
            // of 40000 bytes with a buffer of 16384 goes out as 16384, 16384 and 7232 bytes, and a
            // further read returns 0 for the end.
            auto const length = std::min(rest.size(), size * count);
            std::memcpy(buffer, rest.data(), length);
            rest.remove_prefix(length);
            return length;
        });
        curl_easy_setopt(h, CURLOPT_READDATA, &once);
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    detail::collect_bounded(h, answer);
    curl_multi_add_handle(multi->get(), h);
    // Starts at 1 so that the loop is entered; curl_multi_perform sets the real count from then
    // on.
    int running = 1;
    bool performed = true;
    CURLcode result = CURLE_OK;
    while (running) {
        // Looked at before each round, the first included, so a call aborted before its transfer
        // starts sends nothing. The easy handle has to leave the multi handle before the two are
        // destroyed.
        if (is_aborted(abort)) {
            curl_multi_remove_handle(multi->get(), h);
            return Dropped {};
        }
        if (curl_multi_perform(multi->get(), &running) != CURLM_OK) {
            performed = false;
            break;
        }
        // Sleeps until the connection has something to do, but for 20 ms at most, which is about
        // how long an abort can go unnoticed here.
        if (running)
            curl_multi_poll(multi->get(), nullptr, 0, 20, nullptr);
    }
    int left = 0;
    // The result of the transfer itself comes only through these messages; curl_multi_perform
    // reports just the state of the multi handle. They are read before the easy handle is removed,
    // because removal invalidates them.
    while (auto* message = curl_multi_info_read(multi->get(), &left))
        if (message->msg == CURLMSG_DONE)
            result = message->data.result;
    curl_multi_remove_handle(multi->get(), h);
    // Asked ahead of the general result, so that an answer over the limit is told as such and not
    // as a transport failure.
    if (detail::too_large(result, answer))
        return TooLarge { answer.limit };
    if (result != CURLE_OK)
        return upload ? "upload request failed: " + transport_text(result) : transport_text(result);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A client whose multi handle reported a failure is not kept, even if no transfer error was
    // recorded.
    if (performed)
        KeptClients::instance().give_back(server, std::move(client));
    return Posted { static_cast<std::uint16_t>(status), std::move(answer.body) };
}

}

// The service's own text goes to the log alone, cut to its first 512 bytes; the caller gets a
// fixed message.
Error permission_denied_error(std::string_view body, std::string_view label)
{
    auto detail = trim_unicode(body.substr(0, std::min<std::size_t>(body.size(), 512)));
    if (detail.empty())
        detail = "no detail";
    VELMORA_LOG_WARN(TARGET, "[velmora-cloud] {} was refused (403): {}", label, detail);
    return cloud_error("E_PERMISSION_DENIED", "Cloud service denied this request.");
}

std::optional<FunctionEffect> parse_function_effect(std::string_view text)
{
    if (text == "read")
        return FunctionEffect::Read;
    if (text == "write")
        return FunctionEffect::Write;
    if (text == "sensitive")
        return FunctionEffect::Sensitive;
    return std::nullopt;
}

// Returns what is wrong, so an empty result means that the entry passed. `delegate` must be the
// JSON boolean true: false, 1 and the string "true" are refused just like a missing member.
std::optional<std::string> validate_delegated_entry(json::Value const& entry, std::string_view label)
{
    if (!entry.is_object())
        return fmt::format("{} must be an object", label);
    auto effect = entry.find("effect");
    if (effect == entry.end() || !effect->is_string() || !parse_function_effect(effect->get<std::string>()))
        return fmt::format("{}.effect must be \"read\", \"write\" or \"sensitive\"", label);
    auto delegate = entry.find("delegate");
    if (delegate == entry.end() || !delegate->is_boolean() || !delegate->get<bool>())
        return fmt::format("{}.delegate must be true", label);
    return std::nullopt;
}

std::optional<json::Value> DelegateManifest::upload() const
{
    // A null `upload` reads as none, like a missing one. validate_delegate_manifest erases a
    // broken entry, so for a manifest it returned, the value given here has passed the check.
    auto it = document.find("upload");
    if (it == document.end() || it->is_null())
        return std::nullopt;
    return *it;
}

// Faults at the root, such as a missing `functions` array, fail the whole manifest. A fault in one
// entry leaves out that entry and adds a line to `left_out`, so a successful result can still be a
// partial one and `left_out` is the place to learn of it.
std::expected<DelegateManifest, std::string> validate_delegate_manifest(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected("invalid manifest JSON: " + parsed.error().message);
    if (!parsed->is_object())
        return std::unexpected("manifest root must be an object");
    auto functions = parsed->find("functions");
    if (functions == parsed->end() || !functions->is_array())
        return std::unexpected("manifest functions must be an array");
    auto plain_name = [](json::Value const& element) -> std::optional<std::string> {
        if (!element.is_object())
            return std::nullopt;
        auto name = element.find("name");
        if (name == element.end() || !name->is_string())
            return std::nullopt;
        return name->get<std::string>();
    };
    // Names are counted over the raw list, before the entries are checked, so a name is a
    // duplicate even when one of its copies is broken. If "a" is listed twice and one copy has a
    // bad effect, that copy is reported for its effect, the other as listed more than once, and
    // neither is kept.
    std::map<std::string, int> counts;
    for (auto const& element : *functions)
        if (auto name = plain_name(element); name && !name->empty() && trim_unicode(*name) == *name)
            ++counts[*name];
    DelegateManifest manifest;
    std::vector<json::Value> accepted;
    for (std::size_t i = 0; i < functions->size(); ++i) {
        auto const& element = (*functions)[i];
        auto const label = fmt::format("functions[{}]", i);
        auto name = plain_name(element);
        if (!name || trim_unicode(*name).empty()) {
            manifest.left_out.push_back(label + ".name must be a non-empty string");
            continue;
        }
        if (trim_unicode(*name) != *name) {
            manifest.left_out.push_back(fmt::format("{}.name '{}' must not contain surrounding whitespace", label, *name));
            continue;
        }
        if (auto broken = validate_delegated_entry(element, fmt::format("{} ('{}')", label, *name))) {
            manifest.left_out.push_back(std::move(*broken));
            continue;
        }
        accepted.push_back(element);
    }
    json::Value kept = json::Value::array();
    for (auto& element : accepted) {
        auto const name = element["name"].get<std::string>();
        // Accepted names met the same conditions as the counted ones, so the count is at least 1
        // at the first meeting. Zero marks a duplicate that was already reported: three good
        // copies of one name give one message, not three.
        auto& count = counts[name];
        if (count == 1) {
            kept.push_back(std::move(element));
        } else if (count > 1) {
            manifest.left_out.push_back(fmt::format("function '{}' is listed more than once", name));
            count = 0;
        }
    }
    *functions = std::move(kept);
    // A broken upload entry is removed instead of failing the manifest, so the functions stay
    // usable and upload() finds none.
    if (auto upload = parsed->find("upload"); upload != parsed->end() && !upload->is_null()) {
        if (auto broken = validate_delegated_entry(*upload, "upload")) {
            manifest.left_out.push_back(std::move(*broken));
            parsed->erase("upload");
        }
    }
    for (auto const& message : manifest.left_out)
        VELMORA_LOG_WARN(TARGET, "[velmora-cloud] delegate manifest entry left out: {}", message);
    manifest.document = std::move(*parsed);
    return manifest;
}

// Compares the whole code exactly. Codes that are not in the table, E_ABORT and E_ERROR among
// them, give Other, and so does the empty text of an error without a code.
FunctionFailureClass failure_class_from_error_code(std::string_view code)
{
    using C = FunctionFailureClass;
    static constexpr std::pair<std::string_view, C> table[] = { { "E_INVALID_ARG", C::InvalidArgument }, { "E_NOT_FOUND", C::NotFound },
        { "E_PERMISSION_DENIED", C::PermissionDenied }, { "E_TIMEOUT", C::Timeout }, { "E_NETWORK", C::Network },
        { "E_NOT_SUPPORTED", C::NotSupported }, { "E_INTERNAL", C::Internal } };
    for (auto const& [text, value] : table)
        if (text == code)
            return value;
    return C::Other;
}

// Turns an error into typed fields by reading back what function_failure_data and
// with_entry_outcome stored in its data. A text member of another type, or a blank one, is
// skipped, so unexpected data leaves a field at its default instead of failing the conversion.
FunctionFailure function_failure_from(Error const& error)
{
    FunctionFailure failure;
    // A thrown value without a code has no fields to read, so its text is all that is kept.
    if (error.kind == script::ErrorKind::Thrown && !error.code) {
        failure.message = error.text();
        return failure;
    }
    failure.message = error.message;
    failure.failure_class = failure_class_from_error_code(error.code.value_or(""));
    if (error.data && error.data->is_object()) {
        auto const& data = *error.data;
        auto text = [&](char const* key) -> std::optional<std::string> {
            auto it = data.find(key);
            if (it == data.end() || !it->is_string())
                return std::nullopt;
            return trimmed(it->get<std::string>());
        };
        failure.function = text("function");
        failure.code = text("code");
        failure.locale = text("locale");
        auto const kind = text("kind");
        failure.kind = kind == "business" ? FailureKind::Business : kind == "platform" ? FailureKind::Platform : FailureKind::Unspecified;
        if (auto it = data.find("details"); it != data.end())
            failure.details = *it;
        if (auto it = data.find("retryable"); it != data.end() && it->is_boolean() && it->get<bool>())
            failure.retryable = true;
        // These words have to match those of outcome_text; another text leaves the field at its
        // default.
        auto const outcome = text("outcome");
        if (outcome == "notRun")
            failure.outcome = CallOutcome::NotRun;
        else if (outcome == "unknown")
            failure.outcome = CallOutcome::Unknown;
        else if (outcome == "ran")
            failure.outcome = CallOutcome::Ran;
    }
    // entry_forbidden_error reports a delegate refusal as E_PERMISSION_DENIED with the platform
    // kind and this code. The three together give it a class of its own, so the test has to wait
    // until kind and code have been read.
    if (failure.failure_class == FunctionFailureClass::PermissionDenied && failure.kind == FailureKind::Platform
        && failure.code == "DELEGATE_NOT_ALLOWED")
        failure.failure_class = FunctionFailureClass::DelegateNotAllowed;
    return failure;
}

// A blank name gives nullopt, which entry_forbidden_error uses to tell an upload from a function
// call.
std::optional<std::string> normalize_function_name(std::string_view name)
{
    auto value = trim_unicode(name);
    if (value.empty())
        return std::nullopt;
    return value;
}

// `ok` is the one required member and must be a boolean. A null `result` or `error` counts as
// absent, while an `error` of the wrong shape fails the whole envelope, so callers do not act on a
// reply that was only half understood.
std::expected<InvokeEnvelope, std::string> parse_envelope(std::string_view body)
{
    auto parsed = json::parse(body);
    if (!parsed)
        return std::unexpected(parsed.error().message);
    if (!parsed->is_object())
        return std::unexpected("invalid type, expected an envelope object");
    InvokeEnvelope envelope;
    auto ok = parsed->find("ok");
    if (ok == parsed->end())
        return std::unexpected("missing field `ok`");
    if (!ok->is_boolean())
        return std::unexpected("invalid type for `ok`, expected a boolean");
    envelope.ok = ok->get<bool>();
    if (auto it = parsed->find("result"); it != parsed->end() && !it->is_null())
        envelope.result = *it;
    if (auto it = parsed->find("error"); it != parsed->end() && !it->is_null()) {
        auto record = VELMORA_TRY(read_record(*it));
        envelope.error = std::move(record);
    }
    return envelope;
}

std::string_view outcome_text(CallOutcome outcome)
{
    switch (outcome) {
    case CallOutcome::NotRun:
        return "notRun";
    case CallOutcome::Unknown:
        return "unknown";
    case CallOutcome::Ran:
        return "ran";
    }
    // Reached only by a value that has no case above.
    return "unknown";
}

// Adds the outcome without losing what the error already carries. An outcome already present
// stays, so the first one set wins; thrown values and data that is not an object are returned
// unchanged.
Error with_entry_outcome(Error error, CallOutcome outcome)
{
    if (error.kind == script::ErrorKind::Thrown)
        return error;
    if (!error.data || error.data->is_null()) {
        error.data = std::make_shared<json::Value const>(json::Value { { "outcome", outcome_text(outcome) } });
        return error;
    }
    if (!error.data->is_object() || error.data->contains("outcome"))
        return error;
    // The data is held as const, so it is copied, extended and put in place of the old object.
    auto data = *error.data;
    data["outcome"] = outcome_text(outcome);
    error.data = std::make_shared<json::Value const>(std::move(data));
    return error;
}

// The order of the tests decides. A business error is E_ERROR whatever its status, the record's
// status goes ahead of the HTTP one, and 504 is caught as a timeout before the test for 500 and
// above. A platform record with status 504 thus gives E_TIMEOUT, with 503 E_INTERNAL and with 422
// E_ERROR, while a bare HTTP 422 without a record gives E_INTERNAL.
std::string_view classify_function_failure(std::optional<InvokeError> const& record, StatusPair status)
{
    if (kind_is(record, "business"))
        return "E_ERROR";
    if (record && is_platform_refusal(*record, "INVALID_ACT", 400, status))
        return "E_INVALID_ARG";
    StatusPair const effective = record && record->status ? record->status : status;
    if (effective && (*effective == 408 || *effective == 504))
        return "E_TIMEOUT";
    if (effective && *effective >= 500)
        return "E_INTERNAL";
    return record ? "E_ERROR" : "E_INTERNAL";
}

// Claims something definite only on evidence. A business error shows that the function itself
// answered; to count as not run, a platform record must say `notStarted` or be the INVALID_ACT
// refusal. The rest, a reply without a record included, stays unknown, so that a caller does not
// take repeating it for harmless.
CallOutcome answered_outcome(std::optional<InvokeError> const& record, StatusPair status)
{
    if (kind_is(record, "business"))
        return CallOutcome::Ran;
    if (!record)
        return CallOutcome::Unknown;
    if (record->not_started == true && kind_is(record, "platform"))
        return CallOutcome::NotRun;
    if (is_platform_refusal(*record, "INVALID_ACT", 400, status))
        return CallOutcome::NotRun;
    return CallOutcome::Unknown;
}

Error function_failed_error(std::string_view name, std::optional<InvokeError> const& record, StatusPair status)
{
    auto const kind = classify_function_failure(record, status);
    log_entry_failure(trim_unicode(name), kind, record, status);
    auto message = record ? trimmed(record->message) : std::nullopt;
    // The data is attached first and the outcome added to it afterwards; in the other order
    // with_data would overwrite the outcome.
    auto error = with_data(cloud_error(kind, message.value_or("Cloud function failed.")), function_failure_data(name, record));
    return with_entry_outcome(std::move(error), answered_outcome(record, status));
}

// Of the record only the code is carried along. Its message is not used, because the text names
// the function that could not be found.
Error unavailable_function_error(std::string_view name, std::optional<InvokeError> const& record)
{
    log_entry_failure(trim_unicode(name), "E_NOT_FOUND", record, 404);
    auto error = cloud_error("E_NOT_FOUND", fmt::format("Cloud function '{}' is unavailable.", normalize_function_name(name).value_or("")));
    if (record)
        if (auto code = trimmed(record->code))
            error = with_data(std::move(error), json::Value { { "code", *code } });
    return error;
}

// Picks out an error that the function itself returned. The handling of 401 and 403 asks this
// first, because such a status from the function says nothing about the user's token and must not
// start a refresh.
std::optional<InvokeError> business_response_error(std::string_view body)
{
    auto envelope = parse_envelope(body);
    if (!envelope || envelope->ok || !envelope->error || !kind_is(envelope->error, "business"))
        return std::nullopt;
    return envelope->error;
}

// Tries the readings from the most specific to the least: an error of the function's own, then the
// platform's refusal of a delegate, then a general refusal whose body is only logged.
Error entry_forbidden_error(std::string_view name, std::string_view body, std::string_view label)
{
    if (auto record = business_response_error(body))
        return function_failed_error(name, record, 403);
    auto envelope = parse_envelope(body);
    if (envelope && !envelope->ok && envelope->error && is_platform_refusal(*envelope->error, "DELEGATE_NOT_ALLOWED", 403, 403)) {
        // An upload has no function name of its own: its log line and data name it "upload".
        auto const normalized = normalize_function_name(name);
        std::string const subject = normalized ? trim_unicode(name) : std::string("upload");
        log_entry_failure(subject, "E_PERMISSION_DENIED", envelope->error, 403);
        auto message = normalized ? fmt::format("Cloud function '{}' is not available to delegates.", *normalized)
                                  : std::string("Cloud upload is not available to delegates.");
        return with_data(cloud_error("E_PERMISSION_DENIED", std::move(message)), function_failure_data(subject, envelope->error));
    }
    return permission_denied_error(body, label);
}

Error entry_transport_error(std::string_view text, std::string unreachable)
{
    std::string lower(text);
    lower = base::to_ascii_lower(lower);
    // These are matches of the whole text for a connection that was not made, the one case here
    // where nothing can have run. They come first because "connect timeout" also contains
    // "timeout" and would otherwise be reported as a timeout with an unknown outcome.
    if (lower == "request failed: client error (connect)" || lower == "connection refused" || lower == "connect timeout")
        return with_entry_outcome(cloud_error("E_NETWORK", std::move(unreachable)), CallOutcome::NotRun);
    if (lower.find("timeout") != std::string::npos || lower.find("timed out") != std::string::npos)
        return with_entry_outcome(cloud_error("E_TIMEOUT", "Cloud service did not respond in time."), CallOutcome::Unknown);
    return with_entry_outcome(cloud_error("E_INTERNAL", "Cloud request failed; the operation may have completed."), CallOutcome::Unknown);
}

// The function ran and answered, so what it did stands; only its answer is refused.
Error answer_too_large_error(TooLarge const& over)
{
    // The qualified name picks the error built in the outer namespace, whose data already holds
    // the code ANSWER_TOO_LARGE. The outcome is added beside that code, so is_answer_too_large
    // still recognises the result.
    return with_entry_outcome(cloud::answer_too_large_error(fmt::format("Cloud service {}.", detail::too_large_text(over.limit))),
        CallOutcome::Unknown);
}

// The data ends up with `retryable` true and `outcome` notRun, which together tell the caller that
// the call may be made again with a new deadline.
Error deadline_spent_error()
{
    auto error = with_data(cloud_error("E_TIMEOUT", "The call's deadline passed before its request could be sent."),
        json::Value { { "retryable", true } });
    return with_entry_outcome(std::move(error), CallOutcome::NotRun);
}

// The outcome is left to the caller to state, since a cancelled request may or may not have
// reached the service.
Error cancelled_error(CallOutcome outcome)
{
    return with_data(cloud_error("E_ABORT", "The cloud call was cancelled."),
        json::Value { { "cancelled", true }, { "outcome", outcome_text(outcome) } });
}

// Gives one of four readings: Answered for a 2xx with `ok` true, Unavailable for a 404 without a
// business error, Invalid for a 2xx whose body is no envelope, and Failed for the rest. Outside
// 2xx an unreadable body is no error of its own; the failure is then told by its status alone.
EntryResponse read_entry_response(std::uint16_t status, std::string_view body, std::string_view label)
{
    auto envelope = parse_envelope(body);
    if (status == 404) {
        // A 404 with a business error came from a function that ran, so it is that function's
        // failure and not a sign that the function is missing.
        if (envelope && !envelope->ok && kind_is(envelope->error, "business"))
            return Failed { envelope->error, 404 };
        return Unavailable { envelope && !envelope->ok ? envelope->error : unread_record };
    }
    if (status < 200 || status > 299)
        return Failed { envelope ? envelope->error : unread_record, status };
    if (!envelope)
        return Invalid { with_entry_outcome(
            internal_error(fmt::format("Cloud service returned an invalid {}. ({})", label, envelope.error())), CallOutcome::Unknown) };
    // `ok` without a result is a valid answer and gives JSON null.
    if (envelope->ok)
        return Answered { envelope->result.value_or(json::Value()) };
    // The 2xx status is dropped, so the record alone classifies the failure: a platform record
    // with status 504 gives E_TIMEOUT, and one with no status at all gives E_ERROR.
    return Failed { envelope->error, std::nullopt };
}

// Counts from `started_at` and not from now, so waits and a refused first attempt use up the same
// budget: with 10 s in total and 4 s gone, 6 s are left. Less than 1 ms counts as spent, which
// keeps the whole milliseconds sent to the service at 1 or more.
Result<std::chrono::nanoseconds> EntryOptions::remaining_deadline(std::chrono::nanoseconds fallback) const
{
    auto const total = deadline ? std::chrono::nanoseconds(*deadline) : fallback;
    auto const elapsed = std::chrono::steady_clock::now() - started_at;
    auto const remaining = elapsed < total ? total - elapsed : std::chrono::nanoseconds(0);
    if (remaining < std::chrono::milliseconds(1))
        return std::unexpected(deadline_spent_error());
    return remaining;
}

// Names what a token refusal is remembered for. The kind is part of the key, so a refused upload
// does not suppress the refresh for a function call at the same endpoint.
std::string orbane_resource_key(std::string_view kind, std::string_view endpoint)
{
    return fmt::format("orbane:{}:{}", kind, strip_trailing_slashes(endpoint));
}

// Turns a reply into what with_user_token acts on: AttemptFailed ends the call, AttemptAnswered
// ends it and shows that the token was accepted, and AttemptUnauthorized leads to a refresh.
EntryAttempt invoke_answer(std::string_view name, std::uint16_t status, std::string body, std::atomic<bool>& dispatched)
{
    if (status == 401 || status == 403) {
        if (auto record = business_response_error(body))
            return AttemptFailed { function_failed_error(name, record, status) };
        if (status == 401) {
            // A request refused for its token no longer counts as sent, so the flag is down again
            // while the refresh is under way.
            dispatched.exchange(false);
            return AttemptUnauthorized { std::move(body) };
        }
        // This is an answer that holds an error. The service accepted the token and refused the
        // action, so a refresh would not help, and with_user_token clears the refusals noted for
        // the tenant before it returns the error.
        return AttemptAnswered { std::unexpected(entry_forbidden_error(name, body, INVOKE_LABEL)) };
    }
    auto reading = read_entry_response(status, body, "Orbane function response");
    if (auto* answered = std::get_if<Answered>(&reading))
        return AttemptAnswered { std::move(answered->value) };
    if (auto* failed = std::get_if<Failed>(&reading))
        return AttemptFailed { function_failed_error(name, failed->record, failed->status) };
    if (auto* unavailable = std::get_if<Unavailable>(&reading))
        return AttemptFailed { unavailable_function_error(name, unavailable->record) };
    return AttemptFailed { std::get<Invalid>(reading).error };
}

EntryAttempt invoke_over_http(std::string_view access_token, CloudAppContext const& ctx, std::string_view endpoint,
    std::string_view name, std::string_view payload, EntryOptions const& options)
{
    auto const url = strip_trailing_slashes(endpoint) + "/_orbane/invoke";
    // Worked out anew for each attempt, so a second one after a refresh gets what the first one
    // and the refresh left over.
    auto remaining = options.remaining_deadline(INVOKE_DEFAULT_DEADLINE);
    if (!remaining)
        return AttemptFailed { remaining.error() };
    auto const whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
    std::vector<std::string> const headers {
        fmt::format("authorization: Bearer {}", access_token),
        "x-velmora-id: " + ctx.velmora_id,
        "x-orbane-worker-id: " + ctx.app_id,
        fmt::format("x-function-name: {}", name),
        "accept-language: " + options.language,
        fmt::format("x-deadline-ms: {}", whole_ms.count()),
    };
    // Raised before the transfer starts, because from then on there is no telling how far the
    // request got, and an abort has to be reported as unknown. The pointer is used without a
    // check, so `options.dispatched` must be set.
    options.dispatched->exchange(true);
    // The service is told the real deadline while libcurl waits five seconds longer, which leaves
    // time for the service's own timeout answer to arrive. With 10 s left the header says 10000
    // and the transfer is cut off at 15000 ms.
    auto const timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining + std::chrono::seconds(5));
    auto sent = post(url, headers, payload, timeout, options.abort);
    if (std::holds_alternative<Dropped>(sent))
        return AttemptFailed { cancelled_error(options.dispatched->load() ? CallOutcome::Unknown : CallOutcome::NotRun) };
    if (auto* over = std::get_if<TooLarge>(&sent))
        return AttemptFailed { answer_too_large_error(*over) };
    if (auto* text = std::get_if<std::string>(&sent))
        return AttemptFailed { entry_transport_error(*text, "Cannot reach the cloud service.") };
    auto& answer = std::get<Posted>(sent);
    return invoke_answer(name, answer.status, std::move(answer.body), *options.dispatched);
}

namespace {

// Works like function_failed_error for a request without a function name: "upload" takes the
// name's place in the log line and the data.
Error upload_failed_error(std::optional<InvokeError> const& record, StatusPair status)
{
    auto const kind = classify_function_failure(record, status);
    log_entry_failure("upload", kind, record, status);
    auto message = record ? trimmed(record->message) : std::nullopt;
    auto error = with_data(cloud_error(kind, message.value_or("Cloud upload failed.")), function_failure_data("upload", record));
    return with_entry_outcome(std::move(error), answered_outcome(record, status));
}

}

// Follows invoke_answer step by step, so a change to how 401, 403 or 404 is read there usually
// belongs here as well.
EntryAttempt upload_answer(std::uint16_t status, std::string body, std::atomic<bool>& dispatched)
{
    if (status == 401 || status == 403) {
        if (auto record = business_response_error(body))
            return AttemptFailed { upload_failed_error(record, status) };
        if (status == 401) {
            dispatched.exchange(false);
            return AttemptUnauthorized { std::move(body) };
        }
        // The empty name is what makes entry_forbidden_error word its refusal for an upload.
        return AttemptAnswered { std::unexpected(entry_forbidden_error("", body, UPLOAD_LABEL)) };
    }
    auto reading = read_entry_response(status, body, "Orbane upload response");
    if (auto* answered = std::get_if<Answered>(&reading))
        return AttemptAnswered { std::move(answered->value) };
    if (auto* failed = std::get_if<Failed>(&reading))
        return AttemptFailed { upload_failed_error(failed->record, failed->status) };
    if (auto* unavailable = std::get_if<Unavailable>(&reading)) {
        log_entry_failure("upload", "E_NOT_FOUND", unavailable->record, 404);
        auto error = cloud_error("E_NOT_FOUND", "Cloud upload is unavailable.");
        if (unavailable->record)
            if (auto code = trimmed(unavailable->record->code))
                error = with_data(std::move(error), json::Value { { "code", *code } });
        return AttemptFailed { std::move(error) };
    }
    return AttemptFailed { std::get<Invalid>(reading).error };
}

EntryAttempt upload_over_http(std::string_view access_token, CloudAppContext const& ctx, std::string_view endpoint,
    std::filesystem::path const& file, std::string_view payload, EntryOptions const& options)
{
    auto const url = strip_trailing_slashes(endpoint) + "/_orbane/upload";
    auto remaining = options.remaining_deadline(UPLOAD_DEFAULT_DEADLINE);
    if (!remaining)
        return AttemptFailed { remaining.error() };
    auto const whole_ms = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining);
    // The request body is the file itself, so the payload travels in a header; base64 keeps out
    // line breaks and other bytes that a header cannot hold.
    std::vector<std::string> const headers {
        fmt::format("authorization: Bearer {}", access_token),
        "x-velmora-id: " + ctx.velmora_id,
        "x-orbane-worker-id: " + ctx.app_id,
        "x-orbane-upload-payload: " + base::base64_encode(payload, base::Base64Alphabet::url, false),
        "accept-language: " + options.language,
        fmt::format("x-deadline-ms: {}", whole_ms.count()),
    };
    options.dispatched->exchange(true);
    // The file is opened anew for each attempt, so a second one after a token refresh sends it
    // from its first byte.
    std::unique_ptr<std::FILE, decltype(&std::fclose)> opened(std::fopen(file.c_str(), "rb"), &std::fclose);
    if (!opened)
        return AttemptFailed { entry_transport_error("cannot open the upload file", "Cannot upload to the cloud service.") };
    Streamed streamed { opened.get(), &options.progress, std::nullopt, 0 };
    std::error_code ec;
    // A size that cannot be read is no failure: the upload goes on, and its progress reports carry
    // no total.
    if (auto size = std::filesystem::file_size(file, ec); !ec)
        streamed.total = size;
    auto const timeout = std::chrono::duration_cast<std::chrono::milliseconds>(*remaining + std::chrono::seconds(5));
    auto sent = post(url, headers, {}, timeout, options.abort, &streamed);
    if (std::holds_alternative<Dropped>(sent))
        return AttemptFailed { cancelled_error(options.dispatched->load() ? CallOutcome::Unknown : CallOutcome::NotRun) };
    if (auto* over = std::get_if<TooLarge>(&sent))
        return AttemptFailed { answer_too_large_error(*over) };
    if (auto* text = std::get_if<std::string>(&sent)) {
        // entry_transport_error compares whole texts, so the prefix added by post() has to come
        // off first. "upload request failed: connection refused" becomes "connection refused" and
        // is reported as E_NETWORK with notRun; with the prefix left on it would end as E_INTERNAL
        // with unknown.
        std::string_view rest(*text);
        if (rest.starts_with("upload request failed: "))
            rest.remove_prefix(std::string_view("upload request failed: ").size());
        return AttemptFailed { entry_transport_error(rest, "Cannot upload to the cloud service.") };
    }
    auto& answer = std::get<Posted>(sent);
    return upload_answer(answer.status, std::move(answer.body), *options.dispatched);
}

namespace {

// The waits of a call before its request goes out (a running sign-in, another caller's refresh,
// discovery, its own refresh and their retries) end with the call's abort and at its deadline:
// a refresh whose service never answers costs the call its deadline, not the service's time.
std::shared_ptr<AbortSource> waits_of(EntryOptions const& options, std::chrono::nanoseconds fallback)
{
    // This source is separate from the call's own abort, which post() looks at. Its deadline ends
    // the waiting only, while a running request is ended by libcurl's timeout with the five extra
    // seconds. The deadline counts from the start of the call, like remaining_deadline, so both
    // agree on when the time is up.
    auto waits = std::make_shared<AbortSource>();
    auto const total = options.deadline ? std::chrono::nanoseconds(*options.deadline) : fallback;
    waits->set_deadline(options.started_at + std::chrono::duration_cast<AbortSource::Clock::duration>(total));
    if (options.abort)
        options.abort->link(waits);
    return waits;
}

// A wait that the deadline ended is told as the deadline, not as the abort it looks like: the
// waits end only with the call's abort or at its deadline, so an abort of theirs that the call's
// abort did not make is the deadline's.
Error after_waits(Error error, EntryOptions const& options)
{
    if (error_kind(error) == "E_ABORT" && !is_aborted(options.abort))
        return deadline_spent_error();
    return error;
}

// With an active tenant in the store there is no wait for a sign-in. Without one, the call waits
// until no sign-in is running and then goes on even if nobody has signed in;
// ensure_active_tenant_session has the last word on that.
Result<StoredTenant> tenant_for_call(CloudState const& state, CloudAppContext const& ctx, EntryOptions const& options,
    std::chrono::nanoseconds fallback, AbortHandle const& waits)
{
    auto read = VELMORA_TRY(auth_store::read_auth_store_counted(ctx));
    if (!read.data.active_tenant()) {
        // A sign-in may be running: its identity is the one to call for, within the deadline.
        auto remaining = VELMORA_TRY(options.remaining_deadline(fallback));
        if (!state.wait_for_auth_operation(remaining))
            return std::unexpected(deadline_spent_error());
    }
    // The session starts from this read rather than a second one, unless a sign-in, a refresh
    // or a sign-out wrote a store since.
    auto ensured = state.ensure_active_tenant_session(ctx, std::move(read), {}, waits);
    if (!ensured)
        return std::unexpected(after_waits(ensured.error(), options));
    return std::move(ensured->tenant);
}

// The attempts of one call: a second one only after the first token was refused and refreshed,
// and none after a refresh of that same token was refused a short while ago.
Result<json::Value> with_user_token(CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant,
    std::string const& key, std::string_view label, EntryOptions const& options, AbortHandle const& waits,
    std::function<EntryAttempt(StoredTenant const&)> const& attempt_with)
{
    auto attempt = attempt_with(tenant);
    // A failure proves nothing about the token, so refusals noted earlier stay as they are.
    if (auto* failed = std::get_if<AttemptFailed>(&attempt))
        return std::unexpected(std::move(failed->error));
    if (auto* answered = std::get_if<AttemptAnswered>(&attempt)) {
        // Done even when the answer holds an error, such as a 403: reaching this point means that
        // the token itself was accepted.
        state.clear_resource_auth_rejection(key, tenant.id);
        return std::move(answered->value);
    }
    auto const& first = std::get<AttemptUnauthorized>(attempt);
    // Asked only after a refusal, so a token that works again is not held back. Suppose a call
    // gets 401, refreshes and gets 401 again, and that refusal is recorded: while it is in force,
    // the next call sends one request, gets 401 and fails without another refresh.
    if (state.should_suppress_resource_refresh(key, tenant))
        return std::unexpected(resource_auth_rejected_error(label, first.body, tenant));
    auto refreshed = state.refresh_tenant_after_unauthorized_for_app(ctx, tenant, waits);
    if (!refreshed)
        return std::unexpected(after_waits(refreshed.error(), options));
    auto second = attempt_with(*refreshed);
    if (auto* failed = std::get_if<AttemptFailed>(&second))
        return std::unexpected(std::move(failed->error));
    if (auto* answered = std::get_if<AttemptAnswered>(&second)) {
        state.clear_resource_auth_rejection(key, refreshed->id);
        return std::move(answered->value);
    }
    // Noted for the refreshed tenant, since its token is the one that was refused last and the one
    // a later call would start with.
    state.record_resource_auth_rejection(key, *refreshed);
    return std::unexpected(resource_auth_rejected_error(label, std::get<AttemptUnauthorized>(second).body, *refreshed));
}

Result<std::string> function_endpoint(CloudState const& state, CloudAppContext const& ctx, EntryOptions const& options,
    AbortHandle const& waits)
{
    auto config = state.ensure_discovery(ctx, {}, waits);
    if (!config)
        return std::unexpected(after_waits(config.error(), options));
    // Discovery that succeeds without naming an endpoint is E_NOT_FOUND, kept apart from discovery
    // that failed or ran out of time.
    auto endpoint = config->orbane_endpoint();
    if (!endpoint)
        return std::unexpected(cloud_error("E_NOT_FOUND", "Cloud functions are unavailable."));
    return *endpoint;
}

}

// For a caller that already holds the tenant: the store is not read here and no running sign-in is
// waited for, yet a refused token is still refreshed. The fallback deadline has to be the one
// invoke_over_http uses, or the waits and the request would count towards different totals.
Result<json::Value> invoke_with_tenant(CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant,
    std::string_view name, std::string_view payload, EntryOptions const& options)
{
    auto const waits = waits_of(options, INVOKE_DEFAULT_DEADLINE);
    auto endpoint = VELMORA_TRY(function_endpoint(state, ctx, options, waits));
    // The tenant is a parameter of the attempt because the second one carries the refreshed token.
    // The lambda captures by reference, which holds because with_user_token calls it only before
    // it returns.
    return with_user_token(state, ctx, tenant, orbane_resource_key("invoke", endpoint), INVOKE_LABEL, options, waits,
        [&](StoredTenant const& who) { return invoke_over_http(who.access_token, ctx, endpoint, name, payload, options); });
}

// Takes a file whose path is already resolved. Invoke and upload differ in their default deadline
// and resource key; the handling of a refused token is shared.
Result<json::Value> upload_with_tenant(CloudState const& state, CloudAppContext const& ctx, StoredTenant const& tenant,
    std::filesystem::path const& file, std::string_view payload, EntryOptions const& options)
{
    auto const waits = waits_of(options, UPLOAD_DEFAULT_DEADLINE);
    auto endpoint = VELMORA_TRY(function_endpoint(state, ctx, options, waits));
    return with_user_token(state, ctx, tenant, orbane_resource_key("upload", endpoint), UPLOAD_LABEL, options, waits,
        [&](StoredTenant const& who) { return upload_over_http(who.access_token, ctx, endpoint, file, payload, options); });
}

Result<json::Value> invoke_for_ctx(CloudState const& state, CloudAppContext const& ctx, std::string_view name,
    std::string_view payload, EntryOptions const& options)
{
    // One source covers the search for the tenant, discovery and a refresh, so these steps draw on
    // the same deadline instead of getting a full one each.
    auto const waits = waits_of(options, INVOKE_DEFAULT_DEADLINE);
    auto tenant = VELMORA_TRY(tenant_for_call(state, ctx, options, INVOKE_DEFAULT_DEADLINE, waits));
    auto endpoint = VELMORA_TRY(function_endpoint(state, ctx, options, waits));
    return with_user_token(state, ctx, tenant, orbane_resource_key("invoke", endpoint), INVOKE_LABEL, options, waits,
        [&](StoredTenant const& who) { return invoke_over_http(who.access_token, ctx, endpoint, name, payload, options); });
}

Result<json::Value> upload_for_ctx(CloudState const& state, CloudAppContext const& ctx, UploadFileResolver const& resolve,
    std::string_view path, std::string_view payload, EntryOptions const& options)
{
    // Checked on the raw payload before the call waits for anything. Base64 then makes the header
    // about a third longer: 3000 bytes become 4000 characters.
    if (payload.size() > UPLOAD_PAYLOAD_LIMIT)
        return std::unexpected(cloud_error("E_INVALID_ARG", fmt::format("Cloud upload payload must not exceed {} bytes.", UPLOAD_PAYLOAD_LIMIT)));
    auto const waits = waits_of(options, UPLOAD_DEFAULT_DEADLINE);
    auto tenant = VELMORA_TRY(tenant_for_call(state, ctx, options, UPLOAD_DEFAULT_DEADLINE, waits));
    // Looked at only after the tenant, so a caller without a session learns of that first, and no
    // path is resolved for a call that has nobody to act for.
    if (!resolve)
        return std::unexpected(cloud_error("E_NOT_SUPPORTED", "Cloud upload is not available here."));
    auto file = VELMORA_TRY(resolve(path));
    auto endpoint = VELMORA_TRY(function_endpoint(state, ctx, options, waits));
    return with_user_token(state, ctx, tenant, orbane_resource_key("upload", endpoint), UPLOAD_LABEL, options, waits,
        [&](StoredTenant const& who) { return upload_over_http(who.access_token, ctx, endpoint, file, payload, options); });
}

}
