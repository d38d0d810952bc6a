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

enum class ActiveDownloadCommand : std::uint8_t { Pause, Cancel };

enum class DownloadStatus : std::uint8_t { Downloading, Paused, Completed, Failed, Removed };

struct DownloadRecord {
    std::string task_id;
    DownloadStatus status = DownloadStatus::Downloading;
    std::uint64_t updated_at_ms = 0;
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
    // Marks the stored record paused, updated now; success also when there is no record.
    virtual std::expected<void, DownloadError> record_managed_download_paused(
        std::filesystem::path const& state_dir, std::string const& task_id)
        = 0;
};

}
