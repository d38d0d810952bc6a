#pragma once

// The downloads store: the download history (records) and the request contexts that let a
// paused or failed download resume, kept in "<root>/app_state/downloads.db" (tables
// "downloads" and "download_requests", JSON values) with a complete copy in memory. One store
// per file in the process; every write goes to the database first, then to memory, then to the
// store's change events. Lookups and listings bring a record into line with the disk first
// (reconciling): a download whose files vanished reads as removed, an interrupted one as failed.

#include <velmora/base/threads/broadcast.h>
#include <velmora/transfer/download_control.h>
#include <velmora/transfer/download_manager.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    // Where the whole file goes once fetched (DownloadPersistence::destination), and whether the
    // server's Content-Disposition names it there (DownloadPersistence::server_names).
    std::optional<std::string> destination;
    bool server_names = false;
    bool operator==(DownloadRequestContext const&) const = default;
};

// The store's change events and listing. They live apart from the engine's transfer events,
// which share the name DownloadEvent one namespace up.
namespace store {

enum class DownloadEventKind : std::uint8_t { Started, Progress, Paused, Completed, Failed, Removed, Cleared };

struct DownloadEvent {
    DownloadEventKind kind = DownloadEventKind::Started;
    std::optional<DownloadRecord> download; // started, progress, paused, completed, failed
    std::optional<std::string> task_id;     // removed
    std::optional<std::uint64_t> removed_count; // cleared
    bool operator==(DownloadEvent const&) const = default;
};

struct DownloadsSnapshot {
    std::optional<std::string> download_dir;
    bool has_active_downloads = false;
    // Reconciled; newest update first, then newest creation, then task id.
    std::vector<DownloadRecord> downloads;
};

using EventReceiver = base::Broadcast<DownloadEvent>::Receiver;

std::string event_to_json(DownloadEvent const& event);
std::string snapshot_to_json(DownloadsSnapshot const& snapshot);

}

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

    // Copies from memory, as stored (not reconciled).
    std::optional<DownloadRecord> get_record(std::string const& task_id) const;
    std::optional<DownloadRequestContext> get_request_context(std::string const& task_id) const;
    std::vector<DownloadRecord> records() const;
    // Writes the record, then sends the change event of the kind with the record as stored.
    std::expected<void, DownloadsError> upsert_record(DownloadRecord const& record, store::DownloadEventKind kind);
    std::expected<void, DownloadsError> upsert_request_context(std::string const& task_id,
        DownloadRequestContext const& context);

    // A change to the stored value, given it and whether the store held one (when not, the
    // value is empty but for the task id).
    using RecordChange = std::function<void(DownloadRecord& record, bool stored)>;
    using ContextChange = std::function<void(DownloadRequestContext& context, bool stored)>;
    // Reads the task's record, changes it and writes it as one step, with every other write
    // of the store held off, then sends the change event of the kind: a removal, a clearing
    // or another writer's change cannot land between the read and the write, to be undone or
    // to lose its fields. A task with no record (never made, or removed meanwhile) is left
    // without one unless `create` is set. The change runs with the store's writes held off,
    // so it must not call the store itself. A Progress change is written Soon (below).
    std::expected<void, DownloadsError> update_record(std::string const& task_id, store::DownloadEventKind kind,
        bool create, RecordChange const& change);
    // How far a write has travelled when it returns: to the disk, or, for a figure written
    // again soon (a running download's progress), to the system, reaching the disk with the
    // next flushed write. A crash of brevon loses neither; a power failure may lose the latest
    // Soon writes, never a part of one. Each flushed write waits for the disk, and on a file
    // system that orders data before its journal, for the download's own part file too.
    enum class Write : bool { Flushed, Soon };
    // As update_record, for the task's request context, which is made when there is none.
    std::expected<void, DownloadsError> update_request_context(std::string const& task_id,
        ContextChange const& change, Write write = Write::Flushed);
    // Writes the record without touching memory or sending an event.
    std::expected<void, DownloadsError> persist_record(DownloadRecord const& record);

    // The record brought into line with its target and part files, the active downloads and
    // the stored request context; saved (without an event) only when that changed it. The
    // stored record is the one reconciled, not the copy given, which may be older; a record the
    // store no longer holds is reconciled for the answer only and not written back.
    // `now_ms`: milliseconds since the Unix epoch.
    std::expected<DownloadRecord, DownloadsError> reconcile_record(DownloadRecord const& record, std::uint64_t now_ms);

    // Deletes the task's record and request context; sends "removed" when there was a record.
    // A running download is refused ("active downloads cannot be removed from history").
    // Answers whether anything was deleted.
    std::expected<bool, DownloadsError> remove_download(std::string const& task_id);
    // Deletes every completed record with its request context; sends "cleared" with the count
    // when there was any.
    std::expected<std::uint64_t, DownloadsError> clear_completed();

    // Every event sent after this call.
    store::EventReceiver subscribe();

private:
    std::unique_ptr<Impl> m_impl;
};

// The store of `root`, opened on first use.
std::expected<std::shared_ptr<DownloadsStore>, DownloadsError> downloads_store(std::filesystem::path const& root);

// The task's record of the store of `root`, reconciled now; none when there is none.
std::expected<std::optional<DownloadRecord>, DownloadsError> get_record(
    std::filesystem::path const& root, std::string const& task_id);
std::expected<std::optional<DownloadRequestContext>, DownloadsError> get_request_context(
    std::filesystem::path const& root, std::string const& task_id);
// Every record of the store of `root`, reconciled, with the default download folder.
std::expected<store::DownloadsSnapshot, DownloadsError> list_downloads(std::filesystem::path const& root);
// The whole file of the task's download moved from where it was fetched to `now_at` (a mini-app's
// download, from its staging file into the person's Downloads folder): its record names the file
// there, where it would read as removed from disk. Success also when there is no record.
std::expected<void, DownloadsError> record_download_moved(
    std::filesystem::path const& root, std::string const& task_id, std::filesystem::path const& now_at);
// A mini-app's whole download, fetched into its staging file, becomes the person's file in their
// Downloads folder by place_persons_file (under a free name when `wanted` is taken), and its
// record follows it there (a record that cannot is logged). Answers where the file is; the
// failure's text otherwise.
std::expected<std::filesystem::path, std::string> place_persons_download(std::filesystem::path const& root,
    std::string const& task_id, std::filesystem::path const& whole, std::filesystem::path const& wanted);

// The length of the file (links followed); none when it cannot be read.
std::optional<std::uint64_t> file_len(std::filesystem::path const& path);

// Resume data of a task with persistence: none stored reads as empty; store errors are ignored.
// Lets go of the part file the task still holds, and of its resume data: a download that will
// not go on (cancelled, or its staging given up).
void discard_download_part(std::filesystem::path const& root, std::string const& task_id);

ResumeMetadata load_resume_metadata(DownloadTask const& task);
void save_resume_metadata(DownloadTask const& task, ResumeMetadata const& metadata);
// The same while the download runs, when only its count of bytes moved: written Soon.
void save_resume_progress(DownloadTask const& task, ResumeMetadata const& metadata);
void clear_resume_metadata(DownloadTask const& task);

// The record of a managed task at each stage; failures are logged and otherwise ignored.
void record_started_for_persistence(DownloadTask const& task, std::string const& file_name,
    std::filesystem::path const& target, std::optional<std::string> const& mime_type,
    std::optional<std::uint64_t> total, std::uint64_t resumed);
void record_progress_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total);
// The file as it was saved: its name and path, which a person's download may have changed.
void record_completed_for_persistence(DownloadTask const& task, std::string const& file_name,
    std::filesystem::path const& saved, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void record_paused_for_persistence(DownloadTask const& task, std::uint64_t downloaded, std::optional<std::uint64_t> total);
void record_failed_for_persistence(DownloadTask const& task, std::string const& error, std::uint64_t downloaded,
    std::optional<std::uint64_t> total);

// The engine's answer to DownloadControl: commands to live tasks and the stored records.
std::shared_ptr<DownloadControl> engine_download_control();

}
