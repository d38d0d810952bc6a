#pragma once

// Writing through a temporary file and moving files atomically: a file being written or moved
// is never seen half-done under its final name. Temporary files are hidden siblings of their
// target (same directory, so same file system), named ".{name}.velmora-tmp-{nanos}-{seq}".

#include <filesystem>
#include <system_error>

namespace velmora::logic::fs::storage {

// A new temporary name beside the target; creates nothing.
std::filesystem::path sibling_temp_path(std::filesystem::path const& target);

// Removes its file when dropped while armed (a failed operation); `disarm` keeps it.
class TempCleanup {
public:
    explicit TempCleanup(std::filesystem::path path) : m_path(std::move(path)) { }
    ~TempCleanup();
    TempCleanup(TempCleanup const&) = delete;
    TempCleanup& operator=(TempCleanup const&) = delete;
    void disarm() { m_armed = false; }
    std::filesystem::path const& path() const { return m_path; }

private:
    std::filesystem::path m_path;
    bool m_armed = true;
};

// Copies `source` to `temp` as a file of the owner's alone, whatever mode the source had: a
// mini-app's files are as private as the rest of its data.
std::error_code copy_into(std::filesystem::path const& source, std::filesystem::path const& temp);

// The errors of an occupied destination.
std::error_code destination_is_directory();
std::error_code destination_already_exists();
// "destination is a directory" / "destination already exists" for those, else the system's text.
std::string error_text(std::error_code const& error);

bool is_dir_no_follow(std::filesystem::path const& path);
bool path_exists_no_follow(std::filesystem::path const& path);

// Puts the finished temporary file in place of the target; an existing target is kept as a
// backup until the new file is in place, and restored when that fails.
std::error_code replace_with_temp(std::filesystem::path const& temp, std::filesystem::path const& target, bool overwrite);
// Moves by renaming, or by copying through a temporary sibling when renaming is not possible
// (another file system) or an existing target is replaced. The target's parent directories
// are created.
std::error_code move_file_atomic(std::filesystem::path const& source, std::filesystem::path const& target);
std::error_code move_file_atomic_with_overwrite(std::filesystem::path const& source, std::filesystem::path const& target,
    bool overwrite);

}
