#pragma once

// The upload engine: one local file sent to an HTTP server as a multipart/form-data body (the
// form fields first, then the file part) or as the raw body, streamed from the file in chunks,
// with progress events, cancellation, and the server's answer or a classified failure. A run
// blocks its calling thread until the exchange ends.

#include <velmora/transfer/download_manager.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace velmora::transfer::upload {

enum class UploadMethod : std::uint8_t { Post, Put, Patch };

struct UploadRequest {
    std::string url;
    std::filesystem::path file_path;
    std::string field_name = "file";
    download::Headers headers;
    download::Headers form_data;
    std::optional<std::string> file_name;
    std::optional<std::string> mime_type;
    std::optional<std::string> user_agent;
    bool raw = false;
    UploadMethod method = UploadMethod::Post;
};

struct UploadSettings {
    std::optional<download::Millis> connect_timeout;
    std::optional<download::Millis> request_timeout; // 60 s when absent
    std::size_t chunk_size = 65536;                  // at least 16 KiB
    // The server's answer is kept whole for the caller: a longer one ends the upload with
    // "upload response exceeds the {} byte limit" as soon as it passes this size.
    std::size_t max_response_bytes = 16 * 1024 * 1024;
};

namespace event {
struct Started {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::string url;
    std::string file_name;
};
struct Progress {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::string url;
};
struct Completed {
    std::uint16_t status = 0;
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::string url;
};
struct Failed {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::string url;
    std::string message;
};
struct Canceled {
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::string url;
};
}
using UploadEvent = std::variant<event::Started, event::Progress, event::Completed, event::Failed, event::Canceled>;

struct UploadResult {
    std::uint16_t status = 0;
    std::string body;
};

// Kinds: 0 invalid request, 1 file, 2 time-out, 3 network, 4 HTTP status, 5 connection,
// 6 access denied, 7 aborted, 8 internal.
struct UploadFailure {
    std::string url;
    std::string message;
    std::uint64_t uploaded = 0;
    std::uint64_t total = 0;
    std::uint8_t kind = 8;
};

// Set to true to abort the request.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;

std::expected<UploadResult, UploadFailure> upload_file_with_behavior(UploadRequest request, UploadSettings settings,
    CancelFlag cancel, std::function<void(UploadEvent const&)> const& on_event);

std::string escape_multipart_value(std::string_view text);
bool invalid_multipart_value(std::string_view text);
std::uint8_t classify_transport_upload_failure(std::string_view text);

}
