#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace velmora::base {

enum class AtomicWriteStep { TempWritten, TempSynced, Renamed, DirectorySynced };

struct AtomicWriteOptions {
    // Permissions of the new file; owner-only unless a caller has reason to share it.
    std::filesystem::perms mode = std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
    // The temporary file's path; empty means the target's path with ".tmp" appended.
    std::filesystem::path temp_path;
    // Observes each finished step; tests use it to interrupt a write between two steps.
    std::function<void(AtomicWriteStep)> after_step;
};

// Replaces `target` with `bytes` so that a reader, or the file system after a crash, sees
// either the old content or the new one, never a mix: the bytes go to a temporary file in the
// same directory, which is flushed to disk and renamed over the target, and the directory
// entry is flushed too. On failure the target is untouched and the temporary file removed.
std::expected<void, std::error_code> write_file_atomically(std::filesystem::path const& target,
    std::string_view bytes, AtomicWriteOptions const& options = {});

// Reads a whole file.
std::expected<std::string, std::error_code> read_file(std::filesystem::path const& path);

// Creates a directory and its missing ancestors with owner-only permissions for those created.
std::expected<void, std::error_code> create_private_directories(std::filesystem::path const& dir);

}
