#pragma once

// One batch of journal records sent to the cloud server's log ingestion as an OpenTelemetry
// logs export: a Protocol Buffers ExportLogsServiceRequest, gzip-compressed, posted to
// "/v1/logs". Every answer becomes the receiver's partial-success report or a failure the
// upload worker either retries or drops. Nothing is kept between calls.

#include <velmora/cloud/log_journal.h>
#include <velmora/provider/provider.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::cloud::logs {

// "continuous", "error_trigger", "manual".
enum class UploadReason : std::uint8_t { Continuous, ErrorTrigger, Manual };
std::string_view reason_name(UploadReason reason);

// What the resource attributes describe; read afresh for every export.
struct ExportEnvironment {
    std::optional<std::string> velmora_id;
    std::optional<std::string> product_version;
    std::optional<std::string> fingerprint;
    // Present when the platform object is installed.
    struct Device {
        std::string system_name;
        std::string system_version;
        std::string brand;
        std::string model_identifier;
    };
    std::optional<Device> device;
};
ExportEnvironment current_export_environment();

struct ExportAnswer {
    std::int64_t rejected_log_records = 0;
    std::string error_message;
    bool operator==(ExportAnswer const&) const = default;
};

struct ExportFailure {
    provider::ProviderError error;
    bool retryable = false;
    bool operator==(ExportFailure const&) const = default;
};

using ExportResult = std::expected<ExportAnswer, ExportFailure>;

// `base_url` without its trailing "/" characters, then "/v1/logs".
std::string logs_url(std::string_view base_url);
// "os.type" of a system name: "windows", "darwin", "linux" or "unknown".
std::string_view os_type_of(std::string_view system_name);

// The encoded ExportLogsServiceRequest before compression; the encoder's text on failure.
std::expected<std::string, std::string> encode_logs_request(std::vector<NetworkLogEntry> const& entries, UploadReason reason,
    std::optional<std::string> const& collection_id, ExportEnvironment const& environment, std::uint64_t observed_time_unix_nano);
std::expected<std::string, std::string> gzip_fastest(std::string_view bytes);

// What the server answered, or the transport's text when no answer came.
struct ExportOutcome {
    std::optional<std::uint16_t> status;
    std::string body;
    std::string transport_error;
    // The answer passed its size bound: the server answered, and would answer the same again.
    bool answer_too_large = false;
};
ExportResult interpret_export_outcome(ExportOutcome const& outcome);

// Sends the batch. A stop request ends a transfer under way as a transport failure.
ExportResult export_logs(std::string_view base_url, std::vector<NetworkLogEntry> const& entries, UploadReason reason,
    std::optional<std::string> const& collection_id, std::stop_token stop = {});

}
