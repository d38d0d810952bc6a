#include <velmora/cloud/log_export.h>

#include "http.h"

#include <velmora/app_context/access.h>
#include <velmora/base/curl_easy.h>
#include <velmora/cloud/fingerprint.h>
#include <velmora/nyapp/app/runtime_registry.h>
#include <velmora/platform/platform.h>

#include <opentelemetry/proto/collector/logs/v1/logs_service.pb.h>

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

namespace otlp_common = opentelemetry::proto::common::v1;
namespace otlp_logs = opentelemetry::proto::logs::v1;
namespace otlp_collector = opentelemetry::proto::collector::logs::v1;
using provider::ProviderErrorCode;

constexpr std::string_view OTLP_VERSION = "0.30.0";

std::string trimmed(std::string_view text)
{
    auto const first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos)
        return {};
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n\f\v") + 1 - first));
}

std::string lower(std::string text)
{
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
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

std::string upper_severity(LogSeverity level)
{
    std::string name(severity_name(level));
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return static_cast<char>(c - 32); });
    return name;
}

void set_string_attribute(otlp_common::KeyValue* attribute, std::string_view key, std::string_view value)
{
    attribute->set_key(std::string(key));
    attribute->mutable_value()->set_string_value(std::string(value));
}

template<typename List>
void push_string(List* list, std::string_view key, std::string_view value)
{
    set_string_attribute(list->Add(), key, value);
}

// Trims the value and leaves the attribute out when nothing is left.
template<typename List>
void push_nonempty(List* list, std::string_view key, std::string_view value)
{
    auto text = trimmed(value);
    if (!text.empty())
        push_string(list, key, text);
}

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

std::string valid_utf8_or_replaced(std::string_view bytes)
{
    // The JSON library replaces every invalid sequence with U+FFFD when asked to.
    nlohmann::json text = std::string(bytes);
    auto quoted = text.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

std::uint64_t now_unix_nano()
{
    auto const since = std::chrono::system_clock::now().time_since_epoch();
    if (since.count() < 0)
        return 0;
    auto const nanos = std::chrono::duration_cast<std::chrono::duration<long double, std::nano>>(since).count();
    if (nanos >= static_cast<long double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(nanos);
}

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
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    detail::collect_bounded(h, received.body);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_transfer_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &received);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    auto const code = curl.perform();
    if (detail::too_large(code, received.body))
        return { std::nullopt, {}, detail::too_large_text(received.body.limit) };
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

std::string logs_url(std::string_view base_url)
{
    while (!base_url.empty() && base_url.back() == '/')
        base_url.remove_suffix(1);
    return std::string(base_url) + "/v1/logs";
}

std::string_view os_type_of(std::string_view system_name)
{
    auto const name = lower(trimmed(system_name));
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
    otlp_collector::ExportLogsServiceRequest request;
    auto* resource_logs = request.add_resource_logs();
    auto* resource = resource_logs->mutable_resource()->mutable_attributes();
    push_string(resource, "service.namespace", "velmora");
    push_string(resource, "service.name", environment.velmora_id.value_or("velmora-runtime"));
    push_string(resource, "telemetry.sdk.name", "velmora");
    push_string(resource, "telemetry.sdk.language", "cpp");
    push_string(resource, "telemetry.sdk.version", OTLP_VERSION);
    push_string(resource, "velmora.runtime.version", OTLP_VERSION);
    if (environment.product_version)
        push_string(resource, "service.version", *environment.product_version);
    if (environment.fingerprint)
        push_string(resource, "service.instance.id", sha256_hex(*environment.fingerprint));
    if (auto const& device = environment.device) {
        push_nonempty(resource, "os.name", device->system_name);
        push_string(resource, "os.type", os_type_of(device->system_name));
        push_nonempty(resource, "os.version", device->system_version);
        push_nonempty(resource, "device.manufacturer", device->brand);
        push_nonempty(resource, "device.model.identifier", device->model_identifier);
    }

    // Byte-wise name order puts the scopes in a stable order for the receiver.
    std::map<std::string, std::vector<otlp_logs::LogRecord>> scopes;
    auto const max_ms = std::numeric_limits<std::uint64_t>::max() / 1000000;
    for (auto const& entry : entries) {
        otlp_logs::LogRecord record;
        record.set_time_unix_nano(entry.timestamp_ms > max_ms ? std::numeric_limits<std::uint64_t>::max() : entry.timestamp_ms * 1000000);
        record.set_severity_number(static_cast<otlp_logs::SeverityNumber>(static_cast<int>(entry.level) * 4 + 1));
        record.set_severity_text(upper_severity(entry.level));
        record.mutable_body()->set_string_value(entry.message);
        auto* attributes = record.mutable_attributes();
        push_string(attributes, "velmora.upload.reason", reason_name(reason));
        if (collection_id)
            push_string(attributes, "velmora.collection.id", *collection_id);
        if (entry.nyapp_id)
            push_string(attributes, "velmora.nyapp.id", *entry.nyapp_id);
        if (entry.path)
            push_string(attributes, "velmora.path", *entry.path);
        if (entry.target)
            push_string(attributes, "velmora.target", *entry.target);
        record.set_observed_time_unix_nano(observed_time_unix_nano);
        scopes[std::string(scope_name_of(entry.tag))].push_back(std::move(record));
    }
    for (auto& [name, records] : scopes) {
        auto* scope_logs = resource_logs->add_scope_logs();
        scope_logs->mutable_scope()->set_name(name);
        scope_logs->mutable_scope()->set_version(std::string(OTLP_VERSION));
        for (auto& record : records)
            *scope_logs->add_log_records() = std::move(record);
    }
    std::string bytes;
    bytes.resize(request.ByteSizeLong());
    if (!request.SerializeToArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::unexpected(std::string("the request does not serialise"));
    return bytes;
}

std::expected<std::string, std::string> gzip_fastest(std::string_view bytes)
{
    z_stream stream {};
    // 16 over the largest window asks zlib for the gzip wrapper.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::unexpected(std::string("gzip set-up failed"));
    std::string out;
    out.resize(deflateBound(&stream, static_cast<uLong>(bytes.size())) + 32);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    auto const status = deflate(&stream, Z_FINISH);
    auto const produced = stream.total_out;
    deflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::unexpected(std::string("gzip compression failed"));
    out.resize(produced);
    return out;
}

ExportResult interpret_export_outcome(ExportOutcome const& outcome)
{
    if (!outcome.status) {
        auto const text = lower(outcome.transport_error);
        bool const timed_out = text.find("timeout") != std::string::npos || text.find("timed out") != std::string::npos;
        return std::unexpected(failure(timed_out ? ProviderErrorCode::Timeout : ProviderErrorCode::Network,
            "OTLP log request failed: " + outcome.transport_error, true));
    }
    auto const status = *outcome.status;
    if (status >= 200 && status <= 299) {
        otlp_collector::ExportLogsServiceResponse response;
        if (!response.ParseFromString(outcome.body))
            return std::unexpected(failure(ProviderErrorCode::Internal,
                "decode OTLP log response failed: the body is no ExportLogsServiceResponse", false));
        return ExportAnswer { response.partial_success().rejected_log_records(), response.partial_success().error_message() };
    }
    auto message = trimmed(valid_utf8_or_replaced(outcome.body));
    if (message.empty())
        message = fmt::format("OTLP log export returned HTTP {} {}", status, reason_phrase(status));
    auto code = ProviderErrorCode::Internal;
    bool retryable = false;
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
    auto encoded = encode_logs_request(entries, reason, collection_id, current_export_environment(), now_unix_nano());
    if (!encoded)
        return std::unexpected(failure(ProviderErrorCode::Internal, "encode OTLP logs failed: " + encoded.error(), false));
    auto body = gzip_fastest(*encoded);
    if (!body)
        return std::unexpected(failure(ProviderErrorCode::Internal, "encode OTLP logs failed: " + body.error(), false));
    return interpret_export_outcome(post_body(logs_url(base_url), *body, std::move(stop)));
}

}
