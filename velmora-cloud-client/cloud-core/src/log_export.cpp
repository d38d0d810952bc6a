/*
 * Turns a batch of log entries into one OTLP logs request, posts it gzip-compressed, and turns the
 * answer into the receiver's partial-success data or a failure marked as worth a retry or not.
 * export_logs runs the steps in order, encode, compress, post and interpret, and ends early if
 * encoding or compression fails. Encoding works from the inside out, because each embedded message
 * is preceded by its length and so has to be complete before its parent can take it in. Transport
 * errors and HTTP statuses travel in one ExportOutcome, so their classification needs no network.
 * No mutable state is kept between calls.
 */
#include <velmora/cloud/log_export.h>

#include "http.h"

#include <velmora/app_context/access.h>
#include <velmora/base/net/curl_easy.h>
#include <velmora/base/text/strings.h>
#include <velmora/cloud/fingerprint.h>
#include <velmora/json/lenient.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/platform.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <map>
#include <memory>

namespace velmora::cloud::logs {

namespace {

using provider::ProviderErrorCode;

constexpr std::string_view OTLP_VERSION = "0.30.0";

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") + 1 - first));
}

std::string_view scope_name_of(std::string_view tag)
{
    if (tag == "NYView" || tag == "web_view_console")
        return "velmora.nyview.console";
    if (tag == "NYLogic" || tag == "ny_app_service_console")
        return "velmora.nylogic.console";
    if (tag == "Browser" || tag == "browser_console")
        return "velmora.browser.console";
    return "velmora.native";
}

// Subtracting 32 is right for the letters a to z only ('i' is 105 and becomes 73, 'I'), so
// severity_name has to return nothing but lower-case ASCII letters.
std::string upper_severity(LogSeverity level)
{
    std::string name(severity_name(level));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(c - 32); });
    return name;
}

// The messages are written in the protocol buffers' wire format by hand: the export sends one
// request kind and reads one answer kind, and the general library cost every start of the
// application its loading and the registration of all its descriptors. Fields go out in field
// number order and a proto3 scalar at its default is left out, as the generated code writes
// them, so the bytes are the same.
namespace wire {

enum Type : std::uint8_t { VARINT = 0, FIXED64 = 1, LENGTH = 2, START_GROUP = 3, END_GROUP = 4, FIXED32 = 5 };

// Writes seven bits at a time, lowest first, with the top bit set on all bytes but the last. 300
// gives 0xAC and then 0x02; the largest 64-bit value takes ten bytes.
void put_varint(std::string& out, std::uint64_t value)
{
    while (value >= 0x80) {
        out += static_cast<char>(static_cast<std::uint8_t>(value) | 0x80);
        value >>= 7;
    }
    out += static_cast<char>(value);
}

// The wire type fills the low three bits: field 5 with LENGTH is 5 * 8 + 2 = 42, the byte 0x2A.
// The field is widened before the shift so that no high bits are lost.
void put_tag(std::string& out, std::uint32_t field, Type type) { put_varint(out, (std::uint64_t { field } << 3) | type); }

// A length-delimited field: a string, bytes or an embedded message already written.
void put_bytes(std::string& out, std::uint32_t field, std::string_view bytes)
{
    put_tag(out, field, LENGTH);
    put_varint(out, bytes.size());
    out += bytes;
}

// A proto3 string outside a oneof: absent when empty.
void put_string(std::string& out, std::uint32_t field, std::string_view text)
{
    if (!text.empty())
        put_bytes(out, field, text);
}

// Shifting gives little-endian bytes, as the format requires, whatever the byte order of the
// machine.
void put_fixed64(std::string& out, std::uint32_t field, std::uint64_t value)
{
    if (value == 0)
        return;
    put_tag(out, field, FIXED64);
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>(static_cast<std::uint8_t>(value >> (8 * i)));
}

void put_enum(std::string& out, std::uint32_t field, int value)
{
    if (value == 0)
        return;
    put_tag(out, field, VARINT);
    // A negative enum value goes out sign-extended to ten bytes, as an int32 does.
    put_varint(out, static_cast<std::uint64_t>(static_cast<std::int64_t>(value)));
}

// A reader of one message's fields, which fails on anything truncated or malformed.
class Reader {
public:
    // Holds a view and no copy, so the bytes must outlive the reader and the views that take
    // returns.
    explicit Reader(std::string_view bytes)
        : m_rest(bytes)
    {
    }
    bool done() const { return m_rest.empty(); }

    // Reads at most ten bytes, with shifts 0 to 63, so the shift stays below the width of the
    // type. Input that ends early, or a tenth byte that still announces another one, gives
    // nullopt. The bytes read are consumed even then, so a failed reader must not be used further.
    std::optional<std::uint64_t> varint()
    {
        std::uint64_t value = 0;
        for (int shift = 0; shift < 64 && !m_rest.empty(); shift += 7) {
            auto const byte = static_cast<std::uint8_t>(m_rest.front());
            m_rest.remove_prefix(1);
            value |= std::uint64_t { byte & 0x7fu } << shift;
            if (!(byte & 0x80))
                return value;
        }
        return std::nullopt;
    }

    std::optional<std::string_view> take(std::uint64_t size)
    {
        // Compared in 64 bits before anything is cut, so a huge length from the input is refused
        // and does not reach past the end.
        if (size > m_rest.size())
            return std::nullopt;
        auto const bytes = m_rest.substr(0, size);
        m_rest.remove_prefix(size);
        return bytes;
    }

    // Passes over a field this reader does not read (a group whole, up to its end tag).
    bool skip(std::uint32_t field, std::uint32_t type, int depth = 0)
    {
        switch (type) {
        case VARINT:
            return varint().has_value();
        case FIXED64:
            return take(8).has_value();
        case FIXED32:
            return take(4).has_value();
        case LENGTH: {
            auto const size = varint();
            return size && take(*size);
        }
        case START_GROUP:
            // Groups can nest, and each level is one more call of skip; the bound keeps input made
            // of start tags from using up the stack. A group also fails if it runs out of input or
            // if its end tag carries another field number.
            if (depth >= 100)
                return false;
            while (auto const tag = varint()) {
                auto const inner_field = static_cast<std::uint32_t>(*tag >> 3);
                auto const inner_type = static_cast<std::uint32_t>(*tag & 7);
                if (inner_type == END_GROUP)
                    return inner_field == field;
                if (inner_field == 0 || !skip(inner_field, inner_type, depth + 1))
                    return false;
            }
            return false;
        default:
            return false;
        }
    }

private:
    std::string_view m_rest;
};

// Reads every field of `bytes` with `read(field, type, reader)`, which answers false for a
// malformed value; fields it declines (nullopt) are passed over.
template<typename Read>
bool read_fields(std::string_view bytes, Read&& read)
{
    Reader reader(bytes);
    while (!reader.done()) {
        auto const tag = reader.varint();
        // Field numbers run from 1 to 536870911 (0x1fffffff), and the test on the 64-bit tag comes
        // before the cast that would cut off higher bits.
        if (!tag || (*tag >> 3) == 0 || (*tag >> 3) > 0x1fffffff)
            return false;
        auto const field = static_cast<std::uint32_t>(*tag >> 3);
        auto const type = static_cast<std::uint32_t>(*tag & 7);
        if (type == END_GROUP)
            return false;
        // Three answers are possible: true means the value was consumed, false ends the whole
        // read, and nullopt leaves the value to skip. A callback that returns nullopt must not
        // have moved the reader, or skip would start in the wrong place.
        std::optional<bool> const known = read(field, type, reader);
        if (known ? !*known : !reader.skip(field, type))
            return false;
    }
    return true;
}

}

// AnyValue { string_value = 1 }: a oneof member, written even when empty.
std::string string_value(std::string_view text)
{
    std::string value;
    wire::put_bytes(value, 1, text);
    return value;
}

// KeyValue { key = 1, value = 2 }.
std::string string_attribute(std::string_view key, std::string_view text)
{
    std::string attribute;
    wire::put_string(attribute, 1, key);
    wire::put_bytes(attribute, 2, string_value(text));
    return attribute;
}

// A list of key-value attributes of a message, all under one field number.
struct Attributes {
    // The number that the parent message gives its attribute list: 1 in a Resource, 6 in a
    // LogRecord. Each entry in bytes already carries its own tag and length, so the whole string
    // can be appended to the parent as it is.
    std::uint32_t field;
    std::string bytes;

    void push(std::string_view key, std::string_view value) { wire::put_bytes(bytes, field, string_attribute(key, value)); }
    // Trims the value and leaves the attribute out when nothing is left.
    void push_nonempty(std::string_view key, std::string_view value)
    {
        auto text = trimmed(value);
        if (!text.empty())
            push(key, text);
    }
};

std::string sha256_hex(std::string_view text)
{
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest {};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    std::string hex;
    for (unsigned int i = 0; i < length; ++i)
        hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

std::string_view reason_phrase(std::uint16_t status)
{
    static std::map<std::uint16_t, std::string_view> const phrases {
        { 100, "Continue" }, { 200, "OK" }, { 204, "No Content" }, { 301, "Moved Permanently" }, { 302, "Found" },
        { 304, "Not Modified" }, { 400, "Bad Request" }, { 401, "Unauthorized" }, { 403, "Forbidden" },
        { 404, "Not Found" }, { 405, "Method Not Allowed" }, { 408, "Request Timeout" }, { 409, "Conflict" },
        { 413, "Payload Too Large" }, { 415, "Unsupported Media Type" }, { 429, "Too Many Requests" },
        { 500, "Internal Server Error" }, { 501, "Not Implemented" }, { 502, "Bad Gateway" },
        { 503, "Service Unavailable" }, { 504, "Gateway Timeout" },
    };
    auto it = phrases.find(status);
    return it == phrases.end() ? std::string_view("<unknown status code>") : it->second;
}

ExportFailure failure(ProviderErrorCode code, std::string message, bool retryable)
{
    return { provider::ProviderError { std::move(message), code }, retryable };
}

std::uint64_t now_unix_nano()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 gives 0, which put_fixed64 then leaves out of the record. The
    // conversion goes through floating point so that the upper bound can be tested before the
    // narrowing cast.
    if (since.count() < 0)
        return 0;
    auto const nanos = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since).count();
    if (nanos >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanos);
}

// Serves the body collection and the progress callback of one transfer. curl keeps pointers to it,
// so it has to stay in place until perform returns.
struct Received {
    detail::BoundedBody body;
    std::stop_token stop;
};

int on_transfer_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<Received*>(user)->stop.stop_requested() ? 1 : 0;
}

ExportOutcome post_body(std::string const& url, std::string const& body, std::stop_token stop)
{
    base::curl::Easy curl;
    if (!curl)
        return { std::nullopt, {}, "cannot create an HTTP transfer" };
    for (auto const* header : { "content-type: application/x-protobuf", "content-encoding: gzip", "accept: application/x-protobuf" })
        curl.add_header(header);
    curl.keep_error_detail();
    Received received { { .limit = detail::EXPORT_ANSWER_LIMIT }, std::move(stop) };
    auto* h = curl.get();
    detail::set_request_basics(h, url);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 8000L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // curl does not copy the data, so body must live until perform returns. The explicit size is
    // needed because gzip output contains zero bytes, and without it curl would take the length up
    // to the first one.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    detail::collect_bounded(h, received.body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &received);
    // Progress calls are off by default, and without this line on_transfer_progress would not run
    // and a stop request would have to wait for the timeout. Its return value 1 makes curl abort.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    auto const code = curl.perform();
    // Comes before the general error test so that the outcome is marked as too large, which
    // interpret_export_outcome uses to rule out a retry.
    if (detail::too_large(code, received.body))
        return { std::nullopt, {}, detail::too_large_text(received.body.limit), true };
    if (code != CURLE_OK)
        return { std::nullopt, {}, curl.error_text(code) };
    return { static_cast<std::uint16_t>(curl.response_code()), std::move(received.body.body), {} };
}

}

std::string_view reason_name(UploadReason reason)
{
    switch (reason) {
    case UploadReason::Continuous:
        return "continuous";
    case UploadReason::ErrorTrigger:
        return "error_trigger";
    case UploadReason::Manual:
        return "manual";
    }
    return "continuous";
}

// Gathers what is known and leaves the rest unset: without a platform there is neither device nor
// fingerprint, and the fingerprint also needs a velmora id and a data directory.
ExportEnvironment current_export_environment()
{
    ExportEnvironment environment;
    environment.velmora_id = app_context::velmora_id();
    environment.product_version = app_context::product_version();
    if (auto platform = nyapp::runtime_registry::get_platform()) {
        auto const info = platform->device_info();
        environment.device = ExportEnvironment::Device { info.os_name, info.os_version, info.brand, info.model };
        if (environment.velmora_id && !platform->data_dir().empty())
            environment.fingerprint = fingerprint::compute_host_fingerprint(*environment.velmora_id, platform->data_dir());
    }
    return environment;
}

// Strips all trailing slashes, so a base ending in none, one or two of them gives the same
// address.
std::string logs_url(std::string_view base_url)
{
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    return std::string(base_url) + "/v1/logs";
}

std::string_view os_type_of(std::string_view system_name)
{
    auto const name = base::to_ascii_lower(trimmed(system_name));
    if (name == "windows")
        return "windows";
    if (name == "macos" || name == "ios")
        return "darwin";
    if (name == "android" || name == "harmony" || name == "harmonyos")
        return "linux";
    return "unknown";
}

std::expected<std::string, std::string> encode_logs_request(std::vector<NetworkLogEntry> const& entries, UploadReason reason,
    std::optional<std::string> const& collection_id, ExportEnvironment const& environment, std::uint64_t observed_time_unix_nano)
{
    // Resource { attributes = 1 }.
    Attributes resource { 1, {} };
    resource.push("service.namespace", "velmora");
    resource.push("service.name", environment.velmora_id.value_or("velmora-runtime"));
    resource.push("telemetry.sdk.name", "velmora");
    resource.push("telemetry.sdk.language", "cpp");
    resource.push("telemetry.sdk.version", OTLP_VERSION);
    resource.push("velmora.runtime.version", OTLP_VERSION);
    if (environment.product_version)
        resource.push("service.version", *environment.product_version);
    // Only the hash is sent, 64 hex digits, and not the fingerprint itself.
    if (environment.fingerprint)
        resource.push("service.instance.id", sha256_hex(*environment.fingerprint));
    if (auto const& device = environment.device) {
        resource.push_nonempty("os.name", device->system_name);
        // Sent even when the system name is blank, in which case it is "unknown", while the blank
        // os.name is left out.
        resource.push("os.type", os_type_of(device->system_name));
        resource.push_nonempty("os.version", device->system_version);
        resource.push_nonempty("device.manufacturer", device->brand);
        resource.push_nonempty("device.model.identifier", device->model_identifier);
    }

    // Byte-wise name order puts the scopes in a stable order for the receiver; each scope's value
    // is its LogRecord messages, each as ScopeLogs' field 2.
    std::map<std::string, std::string> scopes;
    // The largest number of milliseconds that still fits after multiplying by 1000000, which is
    // 18446744073709. Later timestamps are set to the largest 64-bit value, as the product would
    // otherwise wrap round to a much earlier time.
    auto const max_ms = std::numeric_limits<std::uint64_t>::max() / 1000000;
    for (auto const& entry : entries) {
        // LogRecord { time_unix_nano = 1, severity_number = 2, severity_text = 3, body = 5,
        // attributes = 6, observed_time_unix_nano = 11 }.
        std::string record;
        wire::put_fixed64(record, 1, entry.timestamp_ms > max_ms ? std::numeric_limits<std::uint64_t>::max() : entry.timestamp_ms * 1000000);
        // OTLP gives each severity a block of four numbers starting at 1, and this picks the first
        // of the block: level value 0 becomes 1, value 2 becomes 9. The order of the LogSeverity
        // values is therefore part of the format. The result is never 0 for these values, so
        // put_enum does not drop it.
        wire::put_enum(record, 2, static_cast<int>(entry.level) * 4 + 1);
        wire::put_string(record, 3, upper_severity(entry.level));
        wire::put_bytes(record, 5, string_value(entry.message));
        Attributes attributes { 6, {} };
        attributes.push("velmora.upload.reason", reason_name(reason));
        if (collection_id)
            attributes.push("velmora.collection.id", *collection_id);
        if (entry.nyapp_id)
            attributes.push("velmora.nyapp.id", *entry.nyapp_id);
        if (entry.path)
            attributes.push("velmora.path", *entry.path);
        if (entry.target)
            attributes.push("velmora.target", *entry.target);
        record += attributes.bytes;
        wire::put_fixed64(record, 11, observed_time_unix_nano);
        // The first record of a scope creates its empty string and later ones are appended, so
        // within a scope the records keep the order of entries.
        wire::put_bytes(scopes[std::string(scope_name_of(entry.tag))], 2, record);
    }
    // ResourceLogs { resource = 1, scope_logs = 2 }; ScopeLogs { scope = 1, log_records = 2 };
    // InstrumentationScope { name = 1, version = 2 }.
    std::string resource_logs;
    wire::put_bytes(resource_logs, 1, resource.bytes);
    // Each scope becomes one ScopeLogs message. records already holds complete field 2 entries and
    // is appended without a further tag. With no entries the loop does nothing and the request
    // carries the resource alone.
    for (auto const& [name, records] : scopes) {
        std::string scope;
        wire::put_string(scope, 1, name);
        wire::put_string(scope, 2, OTLP_VERSION);
        std::string scope_logs;
        wire::put_bytes(scope_logs, 1, scope);
        scope_logs += records;
        wire::put_bytes(resource_logs, 2, scope_logs);
    }
    // ExportLogsServiceRequest { resource_logs = 1 }.
    std::string request;
    wire::put_bytes(request, 1, resource_logs);
    return request;
}

std::expected<std::string, std::string> gzip_fastest(std::string_view bytes)
{
    z_stream stream {};
    // 16 over the largest window asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(std::string("gzip set-up failed"));
    std::string out;
    // The buffer covers the worst case, so one deflate call with Z_FINISH can complete the stream.
    // Anything but Z_STREAM_END means that it did not, and the partial output is thrown away.
    out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    auto const status = deflate(&stream, Z_FINISH);
    auto const produced = stream.total_out;
    // Called before the status is examined, so zlib's memory is released on the failure path as
    // well.
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::unexpected(std::string("gzip compression failed"));
    out.resize(produced);
    return out;
}

namespace {

// ExportLogsServiceResponse { partial_success = 1 }; ExportLogsPartialSuccess
// { rejected_log_records = 1, error_message = 2 }. As the generated parser reads them: a field
// of another wire type than its own is an unknown one, a repeated embedded message merges into
// the one before, a repeated scalar replaces it, and a string must be UTF-8.
std::optional<ExportAnswer> decode_logs_response(std::string_view bytes)
{
    // An empty body is a valid message: no field is read and the answer keeps its defaults, which
    // stands for full success.
    ExportAnswer answer;
    auto read_partial = [&](std::uint32_t field, std::uint32_t type, wire::Reader& reader) -> std::optional<bool> {
        if (field == 1 && type == wire::VARINT) {
            auto const value = reader.varint();
            if (value)
                answer.rejected_log_records = static_cast<std::int64_t>(*value);
            return value.has_value();
        }
        if (field == 2 && type == wire::LENGTH) {
            auto const size = reader.varint();
            auto const text = size ? reader.take(*size) : std::nullopt;
            if (!text || !base::is_valid_utf8(*text))
                return false;
            answer.error_message = std::string(*text);
            return true;
        }
        return std::nullopt;
    };
    bool const read = wire::read_fields(bytes, [&](std::uint32_t field, std::uint32_t type, wire::Reader& reader) -> std::optional<bool> {
        if (field != 1 || type != wire::LENGTH)
            return std::nullopt;
        auto const size = reader.varint();
        auto const partial = size ? reader.take(*size) : std::nullopt;
        // read_partial writes to the one answer, so a second partial_success overwrites only the
        // fields it contains; that is how repeated messages merge.
        return partial && wire::read_fields(*partial, read_partial);
    });
    if (!read)
        return std::nullopt;
    return answer;
}

}

ExportResult interpret_export_outcome(ExportOutcome const& outcome)
{
    if (!outcome.status) {
        auto const text = base::to_ascii_lower(outcome.transport_error);
        // The kind of failure is read from the error text, in lower case, so both "Timeout was
        // reached" and "Operation timed out" count. A transfer ended by the stop token also
        // arrives here, without a status.
        bool const timed_out = text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
        return std::unexpected(failure(timed_out ? ProviderErrorCode::Timeout : ProviderErrorCode::Network,
            "OTLP log request failed: " + outcome.transport_error, !outcome.answer_too_large));
    }
    auto const status = *outcome.status;
    if (status >= 200 && status <= 299) {
        // A success status with an undecodable body is not worth a retry: the receiver has
        // answered 2xx, and sending again could store the same records twice.
        auto answer = decode_logs_response(outcome.body);
        if (!answer)
            return std::unexpected(failure(ProviderErrorCode::Internal,
                "decode OTLP log response failed: the body is no ExportLogsServiceResponse", false));
        return std::move(*answer);
    }
    auto message = trimmed(base::utf8_lossy(outcome.body));
    if (message.empty())
        message = fmt::format("OTLP log export returned HTTP {} {}", status, reason_phrase(status));
    auto code = ProviderErrorCode::Internal;
    bool retryable = false;
    // Single statuses are tested before the ranges that contain them, so 429 must stay above the
    // general 4xx case and 502 to 504 above the 5xx one. Only 429, 502, 503 and 504 allow a retry;
    // 408 and 500 do not. What matches nothing, such as a 3xx, stays Internal.
    if (status == 401 || status == 403)
        code = ProviderErrorCode::PermissionDenied;
    else if (status == 404)
        code = ProviderErrorCode::NotFound;
    else if (status == 408)
        code = ProviderErrorCode::Timeout;
    else if (status == 429)
        code = ProviderErrorCode::InvalidRequest, retryable = true;
    else if (status >= 400 && status <= 499)
        code = ProviderErrorCode::InvalidRequest;
    else if (status == 502 || status == 503)
        code = ProviderErrorCode::Server, retryable = true;
    else if (status == 504)
        code = ProviderErrorCode::Timeout, retryable = true;
    else if (status >= 500 && status <= 599)
        code = ProviderErrorCode::Server;
    return std::unexpected(failure(code, std::move(message), retryable));
}

ExportResult export_logs(std::string_view base_url, std::vector<NetworkLogEntry> const& entries, UploadReason reason,
    std::optional<std::string> const& collection_id, std::stop_token stop)
{
    // The environment and the clock are read once per call, so all records of a batch carry the
    // same observed time.
    auto encoded = encode_logs_request(entries, reason, collection_id, current_export_environment(), now_unix_nano());
    if (!encoded)
        return std::unexpected(failure(ProviderErrorCode::Internal, "encode OTLP logs failed: " + encoded.error(), false));
    auto body = gzip_fastest(*encoded);
    if (!body)
        return std::unexpected(failure(ProviderErrorCode::Internal, "encode OTLP logs failed: " + body.error(), false));
    return interpret_export_outcome(post_body(logs_url(base_url), *body, std::move(stop)));
}

}
