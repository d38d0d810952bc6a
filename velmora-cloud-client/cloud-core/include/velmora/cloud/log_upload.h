#pragma once

// Moves log records to the cloud server's log ingestion without ever holding up the code that
// logs. Records go into a bounded queue (a full queue drops and counts them); one worker
// thread owns the journal, appends every record and uploads: warnings and errors in small
// batches every couple of seconds, the recent context of an error at once, and the newest
// records on a manual collection. Retryable failures wait longer and longer and never lose
// the journal.

#include <velmora/cloud/log_export.h>
#include <velmora/cloud/log_journal.h>
#include <velmora/provider/provider.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace velmora::cloud::logs {

using LogExporter = std::function<ExportResult(std::string_view base_url, std::vector<NetworkLogEntry> const& entries,
    UploadReason reason, std::optional<std::string> const& collection_id, std::stop_token stop)>;

// What the worker asks of the rest of the system; the defaults are the running host's.
struct UploadHooks {
    // The configured cloud server's base address, none without one.
    std::function<std::optional<std::string>()> base_url;
    LogExporter exporter;
    // Warnings of the upload path never go through the log system, which may feed it.
    std::function<void(std::string const&)> warn;
    std::function<std::uint64_t()> now_ms;
};
UploadHooks default_upload_hooks();

// "[velmora-cloud] " and the message on standard error.
void internal_warn(std::string const& message);

class LogUploadService {
public:
    static constexpr std::size_t QUEUE_CAPACITY = 2048;

    // The journal under `velmora-cloud/logs/` of the data folder (in memory without one), the
    // running host's hooks, and the worker started.
    static std::shared_ptr<LogUploadService> create_default(std::optional<std::filesystem::path> const& data_dir);
    static std::shared_ptr<LogUploadService> start(LogJournal journal, UploadHooks hooks);
    // Stops the worker, which writes out the journal's buffer and ends.
    ~LogUploadService();

    // Never waits: a full queue drops the record and counts it.
    void record(NetworkLogEntry entry);
    // Uploads the newest records now and reports the outcome; an internal error when no answer
    // comes within `timeout`.
    std::expected<void, provider::ProviderError> collect(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Closes the queue: the worker writes out the journal, makes one last upload pass and ends.
    // Waits for that.
    void close();

private:
    LogUploadService() = default;
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// The process's service, kept for the life of the process once start-up made it.
void install_log_upload_service(std::shared_ptr<LogUploadService> service);

}
