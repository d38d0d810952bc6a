#pragma once

// The downloads store: the download history (records) and the request contexts that let a
// paused or failed download resume, kept in "<root>/app_state/downloads.db" (tables
// "downloads" and "download_requests", JSON values) with a complete copy in memory. One store
// per file in the process; every write goes to the database first, then to memory.

#include <velmora/transfer/download_control.h>
#include <velmora/transfer/download_manager.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace velmora::transfer::download {

// "invalid parameter: ", "resource not found: ", "runtime error: ", "i/o error: ", "json error: "
// and the text.
struct DownloadsError {
    enum class Kind : std::uint8_t { InvalidParameter, NotFound, Unsupported, Runtime, Io, Json, Settings };
    Kind kind;
    std::string text;
    std::string display() const;
};

struct DownloadRequestContext {
    DownloadOwner owner;
    Headers headers;
    std::optional<std::string> user_agent;
    std::optional<std::string> suggested_filename;
    std::optional<std::string> source_page_url;
    std::optional<std::string> cookie;
    DownloadBehavior behavior;
    ResumeMetadata resume;
    bool operator==(DownloadRequestContext const&) const = default;
};

// The JSON forms of records and contexts, with the key order and omissions of the history.
std::string record_to_json(DownloadRecord const& record);
std::expected<DownloadRecord, std::string> record_from_json(std::string_view text);
std::string request_context_to_json(DownloadRequestContext const& context);
std::expected<DownloadRequestContext, std::string> request_context_from_json(std::string_view text);

class DownloadsStore {
public:
    struct Impl;
    explicit DownloadsStore(std::unique_ptr<Impl> impl);
    ~DownloadsStore();

    std::optional<DownloadRecord> get_record(std::string const& task_id) const;
    std::optional<DownloadRequestContext> get_request_context(std::string const& task_id) const;
    std::expected<void, DownloadsError> upsert_record(DownloadRecord const& record);
    std::expected<void, DownloadsError> upsert_request_context(std::string const& task_id,
        DownloadRequestContext const& context);

private:
    std::unique_ptr<Impl> m_impl;
};

// The store of `root`, opened on first use.
std::expected<std::shared_ptr<DownloadsStore>, DownloadsError> downloads_store(std::filesystem::path const& root);

// Resume data of a task with persistence: none stored reads as empty; store errors are ignored.
ResumeMetadata load_resume_metadata(DownloadTask const& task);
void save_resume_metadata(DownloadTask const& task, ResumeMetadata const& metadata);
void clear_resume_metadata(DownloadTask const& task);

// The record of a managed task at each stage; failures are logged and otherwise ignored.
void record_started_for_persistence(DownloadTask const& task, std::string const& file_name,
    std::filesystem::path const& target, std::optional<std::string> const& mime_type,
    std::optional<std::uint64_t> total, std::uint64_t resumed);
void record_progress_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void record_completed_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void record_paused_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void record_failed_for_persistence(DownloadTask const& task, std::string const& error, std::uint64_t downloaded,
    std::optional<std::uint64_t> total);

// The engine's answer to DownloadControl: commands to live tasks and the stored records.
std::shared_ptr<DownloadControl> engine_download_control();

}
