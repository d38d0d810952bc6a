#pragma once

// What the transfer engine offers for controlling a managed download that it may or may not
// be running: a command to a live transfer, and the stored record of the task. The engine
// implements it; until it exists, callers are handed no implementation.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace velmora::transfer::download {

// Continue is the value of a running task's channel until a command replaces it.
enum class ActiveDownloadCommand : std::uint8_t { Continue, Pause, Cancel };

enum class DownloadOwnerKind : std::uint8_t { Browser, NyApp };

// Who started a download: a browser tab, or a mini-app with its app id.
struct DownloadOwner {
    DownloadOwnerKind kind = DownloadOwnerKind::Browser;
    std::string appid;
    std::optional<std::string> page_path;
    std::optional<std::string> tab_id;
    bool operator==(DownloadOwner const&) const = default;
};

enum class DownloadStatus : std::uint8_t { Downloading, Paused, Completed, Failed, Removed };

// One row of the download history. Its JSON form (downloads_store.h) orders the keys its own
// way; the fields here keep their first three in place for the callers that list them.
struct DownloadRecord {
    std::string task_id;
    DownloadStatus status = DownloadStatus::Downloading;
    std::uint64_t updated_at_ms = 0;
    DownloadOwner owner;
    std::string tab_id;
    std::string url;
    std::string file_name;
    std::string target_path;
    std::optional<std::string> mime_type;
    std::uint64_t downloaded_bytes = 0;
    std::optional<std::uint64_t> total_bytes;
    std::uint64_t resumed_bytes = 0;
    bool retry = false;
    std::optional<std::string> error;
    std::uint64_t created_at_ms = 0;
    std::optional<std::uint64_t> completed_at_ms;
    bool operator==(DownloadRecord const&) const = default;
};

// The errors of downloads and their store. Store errors pass through with their own text.
struct DownloadError {
    enum class Kind : std::uint8_t { NotFound, InvalidState, Store };
    Kind kind = Kind::Store;
    std::string message;

    static DownloadError not_found(std::string message) { return { Kind::NotFound, std::move(message) }; }
    static DownloadError invalid_state(std::string message) { return { Kind::InvalidState, std::move(message) }; }
    bool operator==(DownloadError const&) const = default;
};

class DownloadControl {
public:
    virtual ~DownloadControl() = default;
    // Sends the command to the live transfer of the task (the registry of active downloads);
    // false when the task is not active or its transfer has just ended.
    virtual bool send_command(std::string const& task_id, ActiveDownloadCommand command) = 0;
    // The stored record reconciled with the disk, none, or a store error.
    virtual std::expected<std::optional<DownloadRecord>, DownloadError> get_record(
        std::filesystem::path const& state_dir, std::string const& task_id)
        = 0;
    // Marks the stored record paused at the given byte counts, updated now, to be resumed and
    // without an error or a completion time; success also when there is no record.
    virtual std::expected<void, DownloadError> record_managed_download_paused(std::filesystem::path const& state_dir,
        std::string const& task_id, std::uint64_t downloaded_bytes, std::optional<std::uint64_t> total_bytes)
        = 0;
};

}
